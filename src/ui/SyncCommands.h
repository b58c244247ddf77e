#pragma once
// Keeping the book in step with the contacts server from the windows: the login from the settings, a sync run on a
// thread of its own (the windows keep answering, and the main window keeps the book read-only meanwhile), and the
// Test of Sync Settings, which finds the address book on a thread too. Nothing here shows a window but the boxes
// that say why a sync can't start and what it did.
#include "core/Settings.h"
#include "core/carddav/CardDavClient.h"
#include "core/carddav/Sync.h"
#include "ui/Services.h"
#include "ui/SettingsFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

namespace telvara {

// The address and login of the contacts server, as the settings hold them or the Sync Settings boxes show them.
struct SyncLogin {
    QString url, user, password;
};

class TSyncCommands : public QObject {
    Q_OBJECT
public:
    // What a Test or a sync talks through, made on the thread that talks; the program's own go over the network.
    using TransportMaker = std::function<std::unique_ptr<carddav::HttpTransport>(const SyncLogin& login)>;
    using ServerMaker = std::function<std::shared_ptr<carddav::CardServer>(const SyncLogin& login)>;

    // Syncs the book at `bookPath` with the server `settings` name; Sync Settings saves through `file`.
    TSyncCommands(Services& services, Settings& settings, TSettingsFile& file, QString bookPath, QObject* parent);
    ~TSyncCommands() override; // a sync that runs is waited for: the files are never left half-written

    Settings& CurrentSettings() { return settings_; }
    // Sync Settings' OK: the three lines set (a damaged one only when its box was changed), and the file written.
    void Save(const SyncLogin& login);

    // Tools > Sync Contacts: says why when no server is set or its settings are damaged; otherwise starts the sync
    // and answers true. A sync that runs already is not started again.
    bool Start();
    bool Running() const { return thread_ != nullptr; }

    // Finds the address book of `login` on a thread, and hands `done` (on this thread, unless `context` is gone by
    // then) what was found, or why nothing was, in words. A Test is not waited for at the end: it only reads.
    void Test(const SyncLogin& login, QObject* context, std::function<void(const QString& found, bool ok)> done);
    // What a Test says of a found address book.
    static QString FoundText(const carddav::DiscoveredBook& book);

    // For tests: other ways to the server.
    void SetTransportMaker(TransportMaker maker) { transportMaker_ = std::move(maker); }
    void SetServerMaker(ServerMaker maker) { serverMaker_ = std::move(maker); }

signals:
    // A sync began; the main window keeps the book read-only until SyncEnded.
    void SyncStarted();
    // The sync is over and its summary is shown next: the book's file may have changed.
    void SyncEnded(const carddav::SyncSummary& summary);

private:
    void Finish();

    Services& services_;
    Settings& settings_;
    TSettingsFile& file_;
    QString bookPath_;
    TransportMaker transportMaker_;
    ServerMaker serverMaker_;
    QThread* thread_ = nullptr;                    // the sync that runs
    QList<QThread*> tests_;                        // the Tests that run
    std::shared_ptr<carddav::SyncSummary> result_; // written by the sync's thread, read after it ended
};

} // namespace telvara
