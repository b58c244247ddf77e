#pragma once
// A scripted peer for the socket layer and the sessions above it: one connection on 127.0.0.1, at a port of the
// system's choice, served by a test's script on a thread of its own, with the few calls a script makes.
#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace telvara::test {

// Listens on 127.0.0.1 and hands the first connection to `script`, whose end closes it. The connection sends
// every write at once (no delay) and gives up a read or write that waits longer than a test's guard. Destroying
// the server (or Finish) ends an accept still waiting and a script's read that waits for more, then joins.
class LoopbackServer {
public:
    struct Options {
        int receiveBuffer = 0; // the listening socket's receive buffer in bytes, to make a peer read slowly
    };
    using Script = std::function<void(int fd)>;

    explicit LoopbackServer(Script script) : LoopbackServer(std::move(script), Options{}) {}
    LoopbackServer(Script script, Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Waits for the script's end; what the script recorded is complete afterwards.
    void Finish();

private:
    int listen_ = -1;
    std::atomic<int> connection_{-1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Sends all of `bytes`, `piece` bytes per call when given; stops quietly when the peer is gone.
void SendAll(int fd, const QByteArray& bytes, qsizetype piece = 0);
// Reads until `size` bytes came or the peer stopped, `piece` bytes at a time.
QByteArray ReceiveAll(int fd, qsizetype size, qsizetype piece = 65536);
// The bytes up to and including the next CR LF, read one at a time; without the CR LF when the peer stopped first.
QByteArray ReceiveLine(int fd);
// The next command line the client sent, without its CR LF; empty when the client closed.
QByteArray ReceiveCommand(int fd);
// A loopback port where nobody listens.
std::uint16_t ClosedLoopbackPort();

} // namespace telvara::test
