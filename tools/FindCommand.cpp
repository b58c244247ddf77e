// telvara-book find: the contacts whose any field holds the words.
#include "core/ContactBook.h"
#include "core/IoError.h"
#include "core/find/ContactFinder.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

using namespace telvara;

int ListContacts(const ContactBook& book, const std::vector<NodeId>& ids); // TelvaraBook.cpp

namespace {

enum Exit { kFound = 0, kNothing = 1, kUnreadable = 2 };

int WrongCall(const char* why) {
    std::fprintf(stderr, "telvara-book: %s\nUsage: telvara-book find BOOK TEXT...\n", why);
    return kUnreadable;
}

} // namespace

int FindCommand(int argc, char** argv) {
    if (argc < 4) return WrongCall("find expects a BOOK and the TEXT to find");
    QString typed;
    for (int i = 3; i < argc; ++i) typed += QString::fromLocal8Bit(argv[i]) + QLatin1Char(' ');
    const FindQuery query(typed);
    if (query.Empty()) return WrongCall("find expects some TEXT to find");
    const QString path = QString::fromLocal8Bit(argv[2]);
    {
        // The program reads a missing book as an empty one; here the user named a file, so say so.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "telvara-book: can't read %s: %s\n", argv[2], qPrintable(probe.errorString()));
            return kUnreadable;
        }
    }
    try {
        ContactBook book(path);
        book.LoadContacts();
        std::vector<NodeId> ids;
        FindIndex::Build(book)->Search(query, [&](const FindHit& hit) {
            ids.push_back(hit.id);
            return true;
        });
        if (ListContacts(book, ids) != 0) return kUnreadable;
        return ids.empty() ? kNothing : kFound;
    } catch (const IoError& e) {
        std::fprintf(stderr, "telvara-book: can't read %s\n", e.what());
        return kUnreadable;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "telvara-book: not enough memory to load %s\n", argv[2]);
        return kUnreadable;
    }
}
