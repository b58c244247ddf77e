#pragma once
// One running copy per user: a lock in the user's runtime folder decides which copy is first, and a local
// server there lets a later copy ask the first to come to the front.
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

    // `folder` holds the lock and the server; `name` is InstanceName of the program file.
    TPreviousInstance(const QString& folder, const QString& name);
    ~TPreviousInstance() override;

    bool PreviousInstance() const { return previous_; }
    QString LockPath() const { return lockPath_; }
    QString ServerPath() const { return serverPath_; }

    // For a later copy: sends "activate" to the first, waiting at most kAnswerMs in all; false when it could
    // not be delivered (the first copy hangs or its server is gone), which still ends this copy.
    bool ActivatePrevious();

    // For the first copy: called on the UI thread whenever a later copy asks for the window.
    void SetOnActivate(std::function<void()> onActivate) { onActivate_ = std::move(onActivate); }

private:
    void Listen();
    void Accept();

    QString lockPath_;
    QString serverPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    bool previous_ = false;
    std::function<void()> onActivate_;
};

// The main window's part of the guard: restores the window when it is minimized and brings it to the front.
class TJustOne32 {
public:
    static void Activate(QWidget& window);
};

} // namespace telvara
