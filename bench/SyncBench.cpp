// sync-bench: the program half of bench/sync-bench.sh, which starts a contacts server, times curl doing the same
// HTTP work as a sync and prints the figures. This half makes the book, writes the cards curl sends, and runs a
// sync timed from the moment the book starts loading to the end of the sync (discovery, reading the server's
// changes, the uploads and the sync file included).
//
//   sync-bench make BOOK COUNT               a book of COUNT contacts (all of distinct names), no sync file
//   sync-bench cards BOOK DIR COLLECTION     DIR/N.vcf, the card the sync uploads for each contact, and DIR/curl.conf,
//                                            which has curl PUT each one where the sync puts it (If-None-Match: *)
//   sync-bench sync BOOK URL USER PASSWORD   syncs the book with the address book at URL; prints
//                                            "synced SECONDS" and the counts "added-here N ... deleted-there N"
#include "BenchHarness.h"
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/carddav/BookSync.h"
#include "core/carddav/CardDavClient.h"
#include "core/carddav/SyncState.h"
#include "core/exchange/Exchange.h"
#include "core/exchange/VCardMapping.h"
#include "platform/QtHttpTransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace telvara;
using namespace telvara::bench;

namespace {

constexpr auto kVersion = exchange::VCardVersion::V30; // what the sync uploads

int Usage() {
    std::fprintf(stderr, "usage: sync-bench make BOOK COUNT | cards BOOK DIR COLLECTION-URL | "
                         "sync BOOK URL USER PASSWORD\n");
    return 2;
}

// Contacts as people have them: a name, an address, one or two phones, most with an e-mail address and some with
// comment lines; the number in the last name keeps every name distinct.
int Make(const QString& bookPath, int count) {
    static const char* const kLast[] = {"Abbott", "Bergström", "Calloway", "Dubois", "Eriksen", "García", "Hallett",
                                        "Ingram", "Jäger", "Kowalski", "Moreau", "Nakamura", "O'Brien", "Petrov"};
    static const char* const kFirst[] = {"Ann", "Björn", "Carla", "Dmitri", "Elena", "François", "Greta", "Hugo",
                                         "Inès", "Jonas", "Kai", "Lena"};
    static const char* const kStreets[] = {"Maple Street", "Station Road", "Rue de la Paix", "Hauptstraße"};
    static const char* const kTowns[] = {"Ashford", "Lyon", "Malmö", "Kingsley"};
    std::mt19937_64 rng(0x5c4d);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto digits = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'0' + pick(10));
        return s;
    };
    QFile::remove(bookPath);
    QFile::remove(carddav::SyncStatePath(bookPath));
    ContactBook book(bookPath);
    book.LoadContacts();
    book.AddContacts(size_t(count), [&](size_t i, TContactRecord& into) {
        ContactFields f;
        f[kLastName] = QString::fromUtf8(kLast[pick(std::size(kLast))]) + QString::number(i);
        f[kFirstName] = QString::fromUtf8(kFirst[pick(std::size(kFirst))]);
        f[kAddress1] = QStringLiteral("%1 %2").arg(1 + pick(999)).arg(QString::fromUtf8(kStreets[pick(std::size(kStreets))]));
        f[kAddress2] = digits(5) + u' ' + QString::fromUtf8(kTowns[pick(std::size(kTowns))]);
        f[kHomePhone] = QStringLiteral("+1 555 %1 %2").arg(digits(3), digits(4));
        if (pick(2) == 0) f[kBusinessPhone] = QStringLiteral("+1 555 %1 %2").arg(digits(3), digits(4));
        if (pick(10) < 7) f[kEmail] = f[kFirstName].toLower() + QStringLiteral("%1@example.org").arg(i);
        if (pick(10) < 3) f[kComments] = QStringLiteral("Met at the spring fair\nMobile: +1 555 %1").arg(digits(7));
        into = exchange::RecordOf(f);
    });
    return 0;
}

// The cards as the first sync uploads them: each contact (of a name no other has) under the UID export gives it,
// at the address the client makes of that UID.
int Cards(const QString& bookPath, const QString& dir, const QString& collection) {
    ContactBook book(bookPath);
    book.LoadContacts();
    Check(!book.LoadFailed(), "the book loads");
    QByteArray config = "silent\nshow-error\nheader = \"Expect:\"\nuser = \"" + qEnvironmentVariable("DAV_USER").toUtf8() + ':' +
                        qEnvironmentVariable("DAV_PASSWORD").toUtf8() +
                        "\"\nheader = \"If-None-Match: *\"\nheader = \"Content-Type: text/vcard; charset=utf-8\"\n"
                        "write-out = \"%{http_code}\\n\"\n";
    const QByteArray base = QUrl(collection).toEncoded();
    int n = 0;
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        const ContactFields fields = ReadFields(book.Record(id));
        const QUuid made = exchange::MadeUid(exchange::PackedRecord(fields));
        const QString uid = exchange::UidText(made, kVersion);
        QByteArray card;
        exchange::WriteCard(card, exchange::CardFromContact(fields, kVersion, made), kVersion);
        const QString file = QStringLiteral("%1/%2.vcf").arg(dir).arg(++n);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(card) != card.size()) Fail("writing a card");
        const QByteArray name = (carddav::CardDavClient::CardFileName(uid) + QStringLiteral(".vcf")).toUtf8().toPercentEncoding();
        config += "url = \"" + base + name + "\"\nupload-file = \"" + file.toUtf8() + "\"\noutput = \"/dev/null\"\n";
    });
    QFile conf(dir + QStringLiteral("/curl.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(config) != config.size()) Fail("writing curl.conf");
    return 0;
}

int Sync(const QString& bookPath, const QString& url, const QString& user, const QString& password) {
    QtHttpTransport transport(user, password);
    carddav::CardDavClient client(transport, url);
    const auto start = Clock::now();
    const carddav::SyncSummary s = carddav::SyncBookFile(bookPath, client);
    const double ms = MsSince(start);
    if (s.Failed() || !s.skipped.isEmpty() || !s.conflicts.isEmpty()) {
        for (const QString& line : s.Lines()) std::fprintf(stderr, "%s\n", qPrintable(line));
        return 1;
    }
    std::printf("synced %.6f added-here %d changed-here %d deleted-here %d added-there %d changed-there %d "
                "deleted-there %d\n",
                ms / 1000, s.addedHere, s.changedHere, s.deletedHere, s.addedThere, s.changedThere, s.deletedThere);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the network waits in event loops of its own
    const std::string what = argc > 1 ? argv[1] : "";
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    return RunBench("sync-bench", [&] {
        if (what == "make" && argc == 4) return Make(arg(2), std::atoi(argv[3]));
        if (what == "cards" && argc == 5) return Cards(arg(2), arg(3), arg(4));
        if (what == "sync" && argc == 6) return Sync(arg(2), arg(3), arg(4), arg(5));
        return Usage();
    });
}
