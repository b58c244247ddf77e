/*
 * The constructor opens a loopback listener and starts a thread that accepts one connection and
 * runs the script on it. Finish shuts the sockets down to wake that thread, then joins it. The
 * free functions are the blocking sends and reads a script makes on its descriptor.
 */
#include "LoopbackServer.h"
#include "WaitUntil.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvara::test {

namespace {

// Binds `fd` to 127.0.0.1 at a port of the system's choice and gives that port.
std::uint16_t BindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname reads back the port it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

LoopbackServer::LoopbackServer(Script script, Options options) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (options.receiveBuffer)
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    port_ = BindLoopback(listen_);
    ::listen(listen_, 4);
    thread_ = std::thread([this, script = std::move(script)] {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        // Kept so that Finish, on the test's thread, can shut the connection down under a blocked
        // read.
        connection_ = fd;
        // Whole seconds only, so a guard of 2500 ms becomes 2 s.
        timeval guard{kWaitGuardMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        script(fd);
        ::close(fd);
    });
}

LoopbackServer::~LoopbackServer() {
    Finish();
}

void LoopbackServer::Finish() {
    // listen_ is -1 after a first Finish, so the destructor's call does nothing.
    if (listen_ < 0) return;
    ::shutdown(listen_, SHUT_RDWR);                           // ends an accept that never got its connection
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR); // and a read that waits for more
    thread_.join();
    ::close(listen_);
    listen_ = -1;
}

void SendAll(int fd, const QByteArray& bytes, qsizetype piece) {
    if (piece <= 0) piece = bytes.size();
    for (qsizetype at = 0; at < bytes.size();) {
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
        const ssize_t n = ::send(fd, bytes.constData() + at, std::min(piece, bytes.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return;
        at += n;
    }
}

QByteArray ReceiveAll(int fd, qsizetype size, qsizetype piece) {
    QByteArray bytes;
    QByteArray buffer(piece, Qt::Uninitialized);
    while (bytes.size() < size) {
        // Never asks past `size`: with size 10 and 8 bytes read, it asks for 2.
        const ssize_t n = ::recv(fd, buffer.data(), std::min(piece, size - bytes.size()), 0);
        if (n <= 0) break;
        bytes.append(buffer.constData(), n);
    }
    return bytes;
}

QByteArray ReceiveLine(int fd) {
    QByteArray line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        line += c;
        if (line.endsWith("\r\n")) break;
    }
    return line;
}

QByteArray ReceiveCommand(int fd) {
    const QByteArray line = ReceiveLine(fd);
    // A line cut short by the peer's close lacks CR LF and gives empty.
    return line.endsWith("\r\n") ? line.chopped(2) : QByteArray();
}

// Bound and then closed, so nothing listens there unless the system hands the port out again.
std::uint16_t ClosedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = BindLoopback(fd);
    ::close(fd);
    return port;
}

} // namespace telvara::test
