// send-bench: sends one message with the compose window's SMTP session over the real socket layer, as the Send
// button does, and ends when the server has answered the end of the data. bench/send-bench.sh times it against
// curl sending the same file to the same server.
//
//   send-bench FILE TO [starttls]    FILE: a message (header lines, an empty line, the body; CR LF line ends)
//
// The server is $MAIL_HOST (port 25), the sender alice@$MAIL_DOMAIN; the body's lines go out as the message's
// lines (the session writes its own header), as the editor would hand them over. With starttls the message goes
// as a provider wants it: to $SUBMISSION_PORT with STARTTLS (the server's certificate signed by $MAIL_CA) and a
// login as $MAIL_USER with $MAIL_PASSWORD, from $MAIL_USER@$MAIL_DOMAIN. Prints the time from the Send button to
// the server's reply to the end of the data, in seconds of wall time and of the program's own processor time:
// "sent WALL CPU". Exits 0 when the message was accepted, 1 otherwise, saying why.
#include "core/Text.h"
#include "core/mail/SmtpSession.h"
#include "platform/Dialogs.h"
#include "platform/Socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include <sys/resource.h>

namespace {

using namespace telvara;

// The processor time of the program so far, user and system, in seconds.
double ProcessorSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The socket layer's error boxes, written to the error output.
class ErrorOutput : public Dialogs {
public:
    MsgButton Message(MsgKind, const QString& text, MsgButtons, const QString&, MsgButton) override {
        std::fprintf(stderr, "send-bench: %s\n", qPrintable(text));
        QCoreApplication::exit(1);
        return MsgButton::Ok;
    }
    bool InputBox(const QString&, const QString&, QString&) override { return false; }
    QString OpenFileName(const QString&, const QString&) override { return {}; }
    QString SaveFileName(const QString&, const QString&, const QString&) override { return {}; }
    bool ChoosePrinter(PrintTarget&) override { return false; }
};

// Stands where the compose window would: the first notice ends the run.
class Sender : public mail::SmtpObserver {
public:
    void SmtpStatus(const QString&) override {}
    void SmtpNotice(const QString& caption, const QString& text, bool) override {
        if (caption == QLatin1String("Message Sent")) return;
        std::fprintf(stderr, "send-bench: %s: %s\n", qPrintable(caption), qPrintable(text));
        QCoreApplication::exit(1);
    }
    void SmtpSettingsMissing(const QString& text) override {
        std::fprintf(stderr, "send-bench: %s\n", qPrintable(text));
        QCoreApplication::exit(1);
    }
    void SmtpSent() override {
        std::printf("sent %.3f %.3f\n", double(clock.nsecsElapsed()) / 1e9, ProcessorSeconds() - processorAtStart);
        QCoreApplication::exit(0);
    }

    QElapsedTimer clock;
    double processorAtStart = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool secure = argc == 4 && QByteArray(argv[3]) == "starttls";
    if (argc != 3 && !secure) {
        std::fprintf(stderr, "usage: send-bench FILE TO [starttls]\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "send-bench: %s: %s\n", argv[1], qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const qsizetype bodyAt = bytes.indexOf("\r\n\r\n");
    if (bodyAt < 0) {
        std::fprintf(stderr, "send-bench: %s has no empty line after its header\n", argv[1]);
        return 1;
    }
    QByteArray body = bytes.mid(bodyAt + 4);
    if (body.endsWith("\r\n")) body.chop(2);

    if (!StartSocketLayer()) {
        std::fprintf(stderr, "send-bench: no sockets\n");
        return 1;
    }
    mail::SmtpMessage message;
    message.server = qEnvironmentVariable("MAIL_HOST");
    message.userAddress = QStringLiteral("alice@") + qEnvironmentVariable("MAIL_DOMAIN");
    message.to = QString::fromLocal8Bit(argv[2]);
    message.subject = QStringLiteral("Bench");
    message.lines = FromStored(body).split(QStringLiteral("\r\n"));
    if (secure) {
        qputenv("SSL_CERT_FILE", qgetenv("MAIL_CA")); // the servers' own authority, as a system's store would hold it
        message.userAddress = qEnvironmentVariable("MAIL_USER") + u'@' + qEnvironmentVariable("MAIL_DOMAIN");
        message.port = std::uint16_t(qEnvironmentVariableIntValue("SUBMISSION_PORT"));
        message.security = MailSecurity::Upgrade;
        message.username = qEnvironmentVariable("MAIL_USER");
        message.password = qEnvironmentVariable("MAIL_PASSWORD");
    }

    ErrorOutput dialogs;
    Sender sender;
    mail::SmtpSession session(sender);
    TSocket socket(session, dialogs);
    session.SetTransport(&socket);
    QTimer::singleShot(0, [&] {
        sender.processorAtStart = ProcessorSeconds();
        sender.clock.start();
        session.SendBTNClick(message);
    });
    QTimer::singleShot(120000, [] {
        std::fprintf(stderr, "send-bench: no answer within two minutes\n");
        QCoreApplication::exit(1);
    });
    const int status = app.exec();
    session.SetTransport(nullptr);
    socket.CloseHostSocket();
    StopSocketLayer();
    return status;
}
