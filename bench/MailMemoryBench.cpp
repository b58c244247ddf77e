// mail-memory-bench: the memory a POP3 message far larger than the part the viewer keeps costs while it is read.
// A message of 2 GB (or of the size in MB given as the argument) streams through the mail check in receives of
// 64 KB, as the socket layer hands them over: once in plain text, once in UTF-8 and once in 8-bit text that is no
// UTF-8. The check keeps the first 64 MB for saving and hands over the text of their first 4 MB to be shown. The
// anonymous memory in use (RssAnon) is sampled after every megabyte and once the text is handed to the viewer's side,
// which keeps it as the viewer would; the kernel's high-water mark catches what falls between two samples. Every figure
// is beyond the memory in use before RETR was sent.
#include "FakeTransport.h"
#include "ProcessMemory.h"
#include "core/mail/PopSession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace telvara::mail;
using telvara::test::MemoryWatch;
using telvara::test::StatusBytes;

namespace {

double Mb(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

struct Viewer : PopObserver {
    void PopStatus(const QString&) override {}
    void PopNotice(const QString&, const QString&) override {}
    void PopListLine(const QString&) override {}
    void PopListComplete() override {}
    void PopMessageText(const QString& text, bool wasCut) override {
        shown = text; // kept, as the viewer keeps it
        cut = wasCut;
        atHandOver = StatusBytes("RssAnon");
    }
    void PopMessageRemoved(int) override {}
    QString shown;
    bool cut = false;
    qint64 atHandOver = -1;
};

// Streams one message of `totalMb` megabytes whose lines are written in `encoding` and prints its figures.
bool Run(const char* encoding, QByteArrayView accented, qint64 totalMb) {
    Viewer viewer;
    telvara::test::FakeTransport* fake = nullptr;
    PopSession session(
        [&](TransportEvents& owner) {
            auto t = std::make_unique<telvara::test::FakeTransport>();
            t->events = &owner;
            fake = t.get();
            return t;
        },
        viewer);
    session.CheckMail(QStringLiteral("pop.example"), QStringLiteral("ann"), QStringLiteral("secret"));
    fake->ServerLookupDone();
    fake->ServerAccepts();
    for (const char* reply : {"+OK ready\r\n", "+OK\r\n", "+OK logged in\r\n", "+OK 1 2147483648\r\n",
                              "+OK\r\nFrom: ann@example.org\r\nSubject: Large\r\n\r\nfirst\r\n.\r\n"})
        fake->ServerSends(reply);
    if (!session.RetrieveMessage(0)) {
        std::fprintf(stderr, "mail-memory-bench: the check did not list the message\n");
        return false;
    }

    // A megabyte of text lines as a mail program writes them, some beginning with a dot, some with accents.
    QByteArray block;
    for (int i = 0; block.size() < (1 << 20) - 100; ++i)
        block += (i % 50 == 0 ? QByteArray("..a line that begins with a dot, ") : accented.toByteArray()) +
                 QByteArray::number(i) + ", long enough to look like text somebody wrote.\r\n";
    const QByteArrayView lines(block);
    const qsizetype receive = 64 * 1024;

    const qint64 before = StatusBytes("RssAnon");
    MemoryWatch watch;
    qint64 streamPeak = 0;
    qint64 sent = 0;
    QElapsedTimer timer;
    timer.start();
    fake->ServerSends("+OK message follows\r\nFrom: ann@example.org\r\nSubject: Large\r\n\r\n");
    while (sent < totalMb * (1 << 20)) {
        for (qsizetype at = 0; at < lines.size(); at += receive)
            fake->events->SocketRead(lines.sliced(at, std::min(receive, lines.size() - at)));
        sent += lines.size();
        streamPeak = std::max(streamPeak, watch.Now());
    }
    const qint64 streamed = timer.elapsed();
    fake->ServerSends("last line\r\n.\r\n");
    const qint64 elapsed = timer.elapsed();
    const qint64 after = watch.Now();
    const qint64 highWater = watch.PeakKept() ? watch.Peak() : -1;

    if (viewer.atHandOver < 0 || !viewer.cut) {
        std::fprintf(stderr, "mail-memory-bench: the message was not handed over cut\n");
        return false;
    }
    const qint64 kept = session.Fields().MessageText.size();
    std::printf("mail-memory-bench: %.0f MB of %s text in receives of 64 KB (%.1f s, %.0f MB/s): %.0f MB kept as "
                "bytes, %.0f MB as text\n",
                Mb(sent), encoding, elapsed / 1000.0, Mb(sent) / (std::max<qint64>(streamed, 1) / 1000.0), Mb(kept),
                Mb(viewer.shown.size() * qsizetype(sizeof(QChar))));
    std::printf("mail-memory-bench:   RssAnon beyond the check's usual: %.0f MB at most while reading (%.2f x the "
                "bytes kept), %.0f MB once handed over (%.2f x), %.0f MB after",
                Mb(streamPeak), double(streamPeak) / double(kept), Mb(viewer.atHandOver - before),
                double(viewer.atHandOver - before) / double(kept), Mb(after));
    if (highWater >= 0) std::printf("; high-water mark %.0f MB", Mb(highWater));
    std::printf("\n");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const qint64 totalMb = argc > 1 ? std::atoll(argv[1]) : 2048;
    if (totalMb <= 0) {
        std::fprintf(stderr, "usage: mail-memory-bench [MESSAGE-SIZE-IN-MB]\n");
        return 2;
    }
    // Plain text; UTF-8, read as UTF-8; and 8-bit text that is no UTF-8, read as Windows-1252.
    const bool ok = Run("ASCII", "A line of a long message, ", totalMb) &&
                    Run("UTF-8",
                        "Gr\xc3\xbc\xc3\x9f"
                        "e aus einer langen Nachricht, ",
                        totalMb) &&
                    Run("Windows-1252",
                        "Gr\xfc\xdf"
                        "e aus einer langen Nachricht, ",
                        totalMb);
    return ok ? 0 : 1;
}
