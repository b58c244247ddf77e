#pragma once
// One running copy per user: a lock in the user's runtime folder decides which copy is first, and a local
// server there lets a later copy ask the first to come to the front, and hand it a link to open.
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace telvara {

// The name shared by every copy of the program: the program file's name without its folder and without
// anything from its first full stop on, every character after the first in lower case. Copies of one
// program file in different folders share it.
QString InstanceName(const QString& programPath);

// Where the lock and the server live: XDG_RUNTIME_DIR, or a folder of this user's own when it is not set.
QString InstanceFolder();

// Detects, once at program load and before any window or file is touched, whether another copy runs. The
// first copy keeps the lock and listens until it ends; a later copy asks the first to come forward and ends.
class TPreviousInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnswerMs = 1000; // a first copy that does not take the request by then is left alone
    static inline const QByteArray kActivate = QByteArrayLiteral("activate");
    // A link goes before the request to come forward, as "open " and its text in Base64 on a line of its own;
    // a copy that knows no links reads only the "activate" line after it.
    static inline const QByteArray kOpen = QByteArrayLiteral("open ");
    // The longest request a first copy reads; the rest of a longer link is cut off (and the link refused).
    static constexpr qsizetype kMaxRequest = 512 * 1024;

    // `folder` holds the lock and the server; `name` is InstanceName of the program file.
    TPreviousInstance(const QString& folder, const QString& name);
    ~TPreviousInstance() override;

    bool PreviousInstance() const { return previous_; }
    QString LockPath() const { return lockPath_; }
    QString ServerPath() const { return serverPath_; }

    // For a later copy: sends "activate" to the first, with `link` to open when there is one, waiting at most
    // kAnswerMs in all; false when it could not be delivered (the first copy hangs or its server is gone),
    // which still ends this copy.
    bool ActivatePrevious(const QString& link = QString());

    // For the first copy: called on the UI thread whenever a later copy asks for the window.
    void SetOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }
    // For the first copy: called on the UI thread, after the window was asked for, with the link a later
    // copy was started with.
    void SetOnOpen(std::function<void(const QString& link)> onOpen) { onOpen_ = std::move(onOpen); }

private:
    void Listen();
    void Accept();

    QString lockPath_;
    QString serverPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    bool previous_ = false;
    std::function<void()> onActivate_;
    std::function<void(const QString&)> onOpen_;
};

// The main window's part of the guard: restores the window when it is minimized and brings it to the front.
class TJustOne32 {
public:
    static void Activate(QWidget& window);
};

} // namespace telvara
