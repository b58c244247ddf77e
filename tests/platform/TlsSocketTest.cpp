// The socket layer's TLS against a TLS server on loopback: TLS from the first byte and after STARTTLS, the
// certificate checked against a test CA given through SSL_CERT_FILE, and each failure told in words with
// nothing sent in clear.
#include "LoopbackServer.h"
#include "QtApplicationSuite.h"
#include "ScriptedDialogs.h"
#include "TransportRecorder.h"
#include "WaitUntil.h"
#include "platform/Socket.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <sys/socket.h>

using namespace telvara;
using namespace telvara::test;

namespace {

using Owner = TransportRecorder;

// The test's certificates, made with the openssl command line: a CA, a server certificate it signed for
// mail.test and 127.0.0.1, and a self-signed one nobody trusts.
struct Certificates {
    // Every key, request and certificate is written into this directory and removed with it.
    QTemporaryDir dir;
    // Set by the first failing Run; when it is non-empty, SetUp skips every test with it as the
    // reason.
    QString error;

    QString Path(const QString& name) const { return dir.filePath(name); }
    // Runs openssl in the directory so relative names resolve there. A run that takes over 30 s or
    // exits non-zero records the command line and its stderr, then returns false.
    bool Run(const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir.path());
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            error = QStringLiteral("openssl %1: %2")
                        .arg(arguments.join(u' '), QString::fromLocal8Bit(openssl.readAllStandardError()));
            return false;
        }
        return true;
    }
    // The steps stop at the first failure: P-256 parameters, a self-signed CA, a server key and
    // request, that request signed by the CA with the extensions from server.ext (written by the
    // suite first), and a self-signed rogue certificate. The rogue one still names mail.test, so
    // only its trust fails. Each certificate is valid for 2 days.
    bool Make() {
        const QString ec = QStringLiteral("ec:") + Path("params.pem");
        return Run({"ecparam", "-name", "prime256v1", "-out", "params.pem"}) &&
               Run({"req", "-x509", "-newkey", ec, "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                    "-subj", "/O=Telvara Test/CN=Telvara Test CA"}) &&
               Run({"req", "-new", "-newkey", ec, "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                    "/O=Telvara Test/CN=mail.test"}) &&
               Run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "2", "-out", "server.crt", "-extfile", "server.ext"}) &&
               Run({"req", "-x509", "-newkey", ec, "-nodes", "-keyout", "rogue.key", "-out", "rogue.crt", "-days", "2",
                    "-subj", "/CN=rogue.test", "-addext", "subjectAltName=DNS:mail.test"});
    }
};

// How the loopback server behaves.
struct ServerScript {
    // File names are relative to the certificates directory.
    QString certificate = QStringLiteral("server.crt");
    QString key = QStringLiteral("server.key");
    QByteArray clearGreeting = {}; // sent in clear first; then "STARTTLS" is awaited and answered
    bool plainOnly = false;        // answers every handshake with text, as a server without TLS would
    bool closeInHandshake = false; // reads the client's first handshake message and closes
    int maxVersion = 0;            // the newest TLS version the server speaks (0: any)
    QByteArray greeting = "+OK secure\r\n";
    QByteArray bigReply = {}; // sent after the first line received over TLS
};

// A TLS server on the loopback server's connection. It drives OpenSSL through memory buffers so that it records
// every byte the client put on the wire (`raw`) besides what it decrypted (`plain`).
class TlsServer {
public:
    // The security level is dropped to 0 and TLS 1.0 allowed only when maxVersion is set, so an
    // old version can actually be negotiated; otherwise the library defaults apply.
    TlsServer(const Certificates& certificates, ServerScript script) : script_(std::move(script)) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (script_.maxVersion) {
            SSL_CTX_set_security_level(context_, 0);
            SSL_CTX_set_min_proto_version(context_, TLS1_VERSION);
            SSL_CTX_set_max_proto_version(context_, script_.maxVersion);
        }
        SSL_CTX_use_certificate_chain_file(context_, certificates.Path(script_.certificate).toLocal8Bit());
        SSL_CTX_use_PrivateKey_file(context_, certificates.Path(script_.key).toLocal8Bit(), SSL_FILETYPE_PEM);
        // The session starts last, so it sees a finished context and script.
        server_.emplace([this](int fd) { Session(fd); });
    }
    // Finish comes before the context is freed, because the session may still be using it.
    ~TlsServer() {
        Finish();
        SSL_CTX_free(context_);
    }
    // Waits for the server's end; afterwards `raw` and `plain` are complete.
    void Finish() { server_->Finish(); }
    std::uint16_t Port() const { return server_->Port(); }

    QByteArray raw;   // every byte the client sent
    QByteArray plain; // what the server read in clear before TLS and decrypted after it
    bool handshakeDone = false;

private:
    // Reads one chunk from the socket, records it as wire bytes and hands it to OpenSSL's input
    // buffer. Returns false when the client closes or on error.
    bool Feed(int fd, BIO* in) {
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        raw.append(buffer, n);
        BIO_write(in, buffer, int(n));
        return true;
    }
    // Sends everything OpenSSL has queued for the wire, chunk by chunk, until its output buffer is
    // empty.
    static void Pump(int fd, BIO* out) {
        char buffer[16384];
        int n;
        while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) SendAll(fd, QByteArray(buffer, n));
    }
    // The session goes through an optional plain-only answer, an optional clear greeting with
    // STARTTLS, a memory-buffer handshake, the TLS greeting, reads until QUIT (with the big reply
    // sent once), and a closing line with shutdown.
    void Session(int fd) {
        // Records the client's first bytes, answers in text, then records everything until the
        // client closes.
        if (script_.plainOnly) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) raw.append(buffer, n);
            SendAll(fd, "220 no TLS spoken here\r\n");
            while (Drain(fd)) {
            }
            return;
        }
        if (!script_.clearGreeting.isEmpty()) {
            SendAll(fd, script_.clearGreeting);
            const QByteArray line = ReceiveLine(fd); // in clear
            raw += line;
            plain += line;
            // Any line other than STARTTLS ends the session without TLS.
            if (line != "STARTTLS\r\n") return;
            SendAll(fd, "220 go ahead\r\n");
        }
        SSL* ssl = SSL_new(context_);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        // Only the first chunk is fed in before the connection closes, so the client loses the
        // connection mid-handshake.
        if (script_.closeInHandshake) {
            Feed(fd, in);
            SSL_free(ssl);
            return;
        }
        // SSL_accept is retried after each chunk from the client. Each round first sends what it
        // produced, so a failing handshake's alert also reaches the client.
        for (;;) {
            const int result = SSL_accept(ssl);
            Pump(fd, out);
            if (result == 1) break;
            // An error other than needing more input, or the client closing, ends the handshake.
            // The remaining client bytes are still recorded, so the test can check that nothing
            // secret went out in clear.
            if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ || !Feed(fd, in)) {
                while (Drain(fd)) {
                } // whatever else the client sends is recorded
                SSL_free(ssl);
                return;
            }
        }
        handshakeDone = true;
        SSL_write(ssl, script_.greeting.constData(), int(script_.greeting.size()));
        Pump(fd, out);
        bool bigSent = false;
        char buffer[16384];
        // Takes everything OpenSSL can decrypt from what was fed, then waits for the next chunk.
        // It ends on QUIT or when the client closes.
        while (!plain.contains("QUIT\r\n")) {
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) plain.append(buffer, n);
            // The big reply goes out once, after the first full line, in 10000-byte writes flushed
            // one by one; for example, 25000 bytes go as 10000, 10000 and 5000.
            if (!bigSent && !script_.bigReply.isEmpty() && plain.contains("\r\n")) {
                bigSent = true;
                for (qsizetype at = 0; at < script_.bigReply.size(); at += 10000) {
                    SSL_write(ssl, script_.bigReply.constData() + at,
                              int(std::min<qsizetype>(10000, script_.bigReply.size() - at)));
                    Pump(fd, out);
                }
            }
            if (plain.contains("QUIT\r\n")) break;
            if (!Feed(fd, in)) break;
        }
        // 9 is the length of "+OK bye\r\n".
        SSL_write(ssl, "+OK bye\r\n", 9);
        SSL_shutdown(ssl);
        Pump(fd, out);
        SSL_free(ssl);
    }
    bool Drain(int fd) {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        raw.append(buffer, n);
        return true;
    }

    ServerScript script_;
    SSL_CTX* context_ = nullptr;
    std::optional<LoopbackServer> server_; // last: its script uses everything above
};

// One set of certificates serves the whole suite. The socket, the owner recording its events and
// the scripted dialogs are made fresh for each test.
class TlsSocketTest : public QtApplicationSuite {
protected:
    // SSL_CERT_FILE is set only once the certificates exist. With SSL_CERT_DIR pointing at an
    // empty directory, the test CA is the only one found through OpenSSL's default paths.
    static void SetUpTestSuite() {
        QtApplicationSuite::SetUpTestSuite();
        certificates_ = std::make_unique<Certificates>();
        QFile ext(certificates_->Path("server.ext"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=DNS:mail.test,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        ext.close();
        // On failure the error stays in certificates_ and SetUp skips each test.
        if (!certificates_->Make()) return;
        // The program trusts the test's CA only, as a person's system trusts its store.
        qputenv("SSL_CERT_FILE", certificates_->Path("ca.crt").toLocal8Bit());
        QDir(certificates_->dir.path()).mkdir(QStringLiteral("nothing"));
        qputenv("SSL_CERT_DIR", certificates_->Path("nothing").toLocal8Bit());
    }
    static void TearDownTestSuite() {
        certificates_.reset();
        QtApplicationSuite::TearDownTestSuite();
    }
    void SetUp() override {
        if (!certificates_->error.isEmpty()) GTEST_SKIP() << certificates_->error.toStdString();
    }
    // The socket is destroyed first, then the scripted dialogs must return an empty list from
    // Finish.
    void TearDown() override {
        socket.reset();
        EXPECT_EQ(dialogs.Finish(), QStringList());
    }

    // Lookup is asynchronous: it waits for the owner's lookup event before taking the address and
    // connecting.
    void Connect(std::uint16_t port) {
        socket->LookupHost("127.0.0.1");
        ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("lookup")); }));
        ASSERT_TRUE(socket->TakeHostAddress());
        ASSERT_TRUE(socket->ConnectHost(port));
    }

    static inline std::unique_ptr<Certificates> certificates_;
    Owner owner;
    ScriptedDialogs dialogs;
    std::unique_ptr<TSocket> socket = std::make_unique<TSocket>(owner, dialogs);
};

// The big reply has 20000 lines, a few hundred kilobytes, so it spans many TLS records and several
// reads on the client.
TEST_F(TlsSocketTest, EncryptsFromTheFirstByteAndTellsTheConnectOnceTheCertificateIsAccepted) {
    ServerScript script;
    // More than one read's worth, so that decrypted bytes wait inside the channel between reads.
    for (int i = 0; i < 20000; ++i) script.bigReply += "+OK line " + QByteArray::number(i) + "\r\n";
    script.bigReply += ".\r\n";
    TlsServer server(*certificates_, script);
    Connect(server.Port());
    ASSERT_TRUE(socket->StartTls("mail.test"));
    EXPECT_TRUE(socket->IsTls());
    socket->SendLine("USER secret-user"); // waits for the handshake
    ASSERT_TRUE(WaitUntil([&] { return owner.received.contains("+OK secure\r\n"); }))
        << owner.events.join(", ").toStdString();
    // The connect event comes only after the handshake and certificate check, so it follows the
    // lookup directly, before the first write.
    EXPECT_EQ(owner.events.mid(0, 3), QStringList({"lookup 0", "connected 0", "write"}));
    EXPECT_TRUE(socket->TlsEstablished());
    EXPECT_TRUE(socket->TlsVersion() == "TLSv1.2" || socket->TlsVersion() == "TLSv1.3")
        << socket->TlsVersion().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return owner.received.endsWith(".\r\n"); }));
    EXPECT_EQ(owner.received, "+OK secure\r\n" + script.bigReply);
    socket->SendLine("QUIT");
    ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("closed")); }));
    EXPECT_TRUE(owner.events.contains("closed 0")) << owner.events.join(", ").toStdString();
    EXPECT_TRUE(owner.received.endsWith("+OK bye\r\n"));
    server.Finish();
    EXPECT_TRUE(server.plain.startsWith("USER secret-user\r\n"));
    EXPECT_FALSE(server.raw.contains("secret")); // the wire only ever carried it encrypted
}

// The onRead handler drives the exchange as a session would: STARTTLS on the greeting, then TLS
// and two lines at once on the go-ahead.
TEST_F(TlsSocketTest, StartsTlsInTheMiddleOfAnExchangeAndLinesAfterItGoOutEncrypted) {
    ServerScript script;
    script.clearGreeting = "220 ready\r\n";
    // With no greeting, the only line the server writes over TLS is "+OK bye", which the wait
    // below keys on.
    script.greeting = "";
    TlsServer server(*certificates_, script);
    owner.onRead = [&](QByteArrayView bytes) {
        if (bytes.startsWith("220 ready")) socket->SendLine("STARTTLS");
        if (bytes.startsWith("220 go ahead")) {
            EXPECT_TRUE(socket->StartTls("mail.test"));
            socket->SendLine("AUTH PLAIN c2VjcmV0"); // at once, as a session does: it waits for the handshake
            socket->SendLine("QUIT");
        }
    };
    Connect(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return owner.received.endsWith("+OK bye\r\n"); }))
        << owner.events.join(", ").toStdString();
    server.Finish();
    EXPECT_TRUE(server.handshakeDone);
    // plain holds the clear STARTTLS line followed by the decrypted lines, so this shows each line
    // arrived, in order.
    EXPECT_EQ(server.plain, "STARTTLS\r\nAUTH PLAIN c2VjcmV0\r\nQUIT\r\n");
    EXPECT_TRUE(server.raw.startsWith("STARTTLS\r\n"));
    EXPECT_FALSE(server.raw.contains("c2VjcmV0"));
    EXPECT_FALSE(server.raw.contains("QUIT"));
}

// Each case makes a fresh owner, socket and server, starts TLS, queues a secret line and waits for
// the failure. Only the lookup event and the failure may be recorded. For the plain-only and
// old-version cases only the fixed opening of the message is compared.
TEST_F(TlsSocketTest, EachFailureIsToldInWordsAndNothingGoesOutInClear) {
    const struct {
        const char* name;
        ServerScript script;
        QByteArray host;
        QStringList words;
    } cases[] = {
        {"a certificate no trusted CA signed",
         {.certificate = "rogue.crt", .key = "rogue.key"},
         "mail.test",
         {"The server's certificate is not trusted (self-signed certificate): CN=rogue.test."}},
        {"a certificate for another host",
         {},
         "pop.example.org",
         {"The server's certificate does not name the host pop.example.org: it was issued to "
          "CN=mail.test,O=Telvara Test."}},
        {"a server that speaks no TLS",
         {.plainOnly = true},
         "mail.test",
         {"The secure connection (TLS) to mail.test could not be set up: "}},
        {"a server of TLS 1.1 at most",
         {.maxVersion = TLS1_1_VERSION},
         "mail.test",
         {"The secure connection (TLS) to mail.test could not be set up: "}},
        {"a server that closes during the handshake",
         {.closeInHandshake = true},
         "mail.test",
         {"The server mail.test closed the connection during the secure connection's setup (TLS handshake)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so events and received bytes start empty.
        owner = Owner();
        socket = std::make_unique<TSocket>(owner, dialogs);
        TlsServer server(*certificates_, c.script);
        Connect(server.Port());
        ASSERT_TRUE(socket->StartTls(c.host));
        socket->SendLine("PASS secret");
        ASSERT_TRUE(WaitUntil([&] { return owner.Has(QStringLiteral("tls failed")); }))
            << owner.events.join(", ").toStdString();
        // events[0] is the lookup and events[1] the failure text checked below.
        ASSERT_EQ(owner.events.size(), 2) << owner.events.join(", ").toStdString(); // no connect, no close besides
        const QString told = owner.events[1];
        for (const QString& w : c.words) EXPECT_TRUE(told.contains(w)) << told.toStdString();
        EXPECT_FALSE(socket->IsOpen());
        server.Finish();
        // The queued PASS line must never reach the wire, even when the handshake fails.
        EXPECT_FALSE(server.raw.contains("secret")) << c.name;
        EXPECT_TRUE(owner.received.isEmpty());
    }
}

// Without a connected socket, StartTls refuses and TLS stays off.
TEST_F(TlsSocketTest, StartTlsNeedsAConnection) {
    EXPECT_FALSE(socket->StartTls("mail.test"));
    EXPECT_FALSE(socket->IsTls());
}

} // namespace
