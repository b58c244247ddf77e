#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <memory>

#include <unistd.h>

namespace telvara {

QString InstanceName(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0) name.truncate(stop);
    if (name.isEmpty()) return QStringLiteral("Telvara"); // ".telvara" or an empty path: still one shared name
    return name.left(1) + name.mid(1).toLower();
}

QString InstanceFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    // Qt makes this folder private to the user (0700) when it has to create it.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QStringLiteral("/tmp/telvara-%1").arg(::getuid());
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder;
}

TPreviousInstance::TPreviousInstance(const QString& folder, const QString& name)
    : lockPath_(folder + QLatin1Char('/') + name + QStringLiteral(".lock")),
      serverPath_(folder + QLatin1Char('/') + name + QStringLiteral(".socket")),
      lock_(std::make_unique<QLockFile>(lockPath_)) {
    // No age limit: a lock is stale only when the copy that wrote it no longer runs (the PID check), so a
    // copy killed with SIGKILL does not keep the program from starting again.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        Listen();
        return;
    }
    // A lock that could not be read or taken for another reason than a running copy (an unwritable folder)
    // must not keep the program from running at all.
    previous_ = lock_->error() == QLockFile::LockFailedError;
}

TPreviousInstance::~TPreviousInstance() {
    if (server_) {
        server_->close(); // removes the socket file, while this copy still holds the lock
        delete server_;
        server_ = nullptr;
    }
    if (lock_->isLocked()) lock_->unlock();
}

void TPreviousInstance::Listen() {
    // Only the holder of the lock may clear a socket file a killed copy left behind.
    QLocalServer::removeServer(serverPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &TPreviousInstance::Accept);
    if (!server_->listen(serverPath_))
        qWarning("Telvara: no single-instance server at %s: %s", qPrintable(serverPath_),
                 qPrintable(server_->errorString()));
}

void TPreviousInstance::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The request may arrive in pieces, or together with the caller's hang-up. Its lines are read as they
        // come: a link to open, then the request to come forward, which ends the exchange.
        auto link = std::make_shared<QByteArray>();
        auto take = [this, socket, link] {
            bool done = socket->state() != QLocalSocket::ConnectedState;
            QByteArray request;
            while (socket->isOpen() && socket->canReadLine()) {
                const QByteArray line = socket->readLine(kMaxRequest).trimmed();
                if (line.startsWith(kOpen)) {
                    *link = line.mid(kOpen.size());
                } else {
                    request = line;
                    done = true;
                    break;
                }
            }
            // A line longer than the request may be is not waited for to its end.
            if (!done && socket->bytesAvailable() > kMaxRequest) done = true;
            if (!done) return;
            socket->disconnect(this); // once per caller, also when the hang-up below reports itself
            socket->abort();
            socket->deleteLater();
            if (request != kActivate) return;
            if (onActivate_) onActivate_();
            if (!link->isEmpty() && onOpen_) onOpen_(QString::fromUtf8(QByteArray::fromBase64(*link)));
        };
        connect(socket, &QLocalSocket::readyRead, this, take);
        connect(socket, &QLocalSocket::disconnected, this, take);
        // A caller that connects and never finishes its request is dropped after the same second it gives the answer.
        QTimer::singleShot(kAnswerMs, socket, [this, socket] {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        });
    }
}

bool TPreviousInstance::ActivatePrevious(const QString& link) {
    const QDeadlineTimer deadline(kAnswerMs);
    QLocalSocket socket;
    socket.connectToServer(serverPath_);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return false;
    // Base64 keeps the link on one line whatever it holds; one longer than a request may be is cut, and the
    // first copy, finding it cut, refuses it in words.
    if (!link.isEmpty()) socket.write(kOpen + link.toUtf8().toBase64().left(kMaxRequest - kOpen.size() - 1) + '\n');
    socket.write(kActivate + '\n');
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    socket.disconnectFromServer();
    return true;
}

void TJustOne32::Activate(QWidget& window) {
    if (window.isMinimized()) window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace telvara
