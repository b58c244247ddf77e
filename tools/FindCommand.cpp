// telvara-book find: the contacts whose any field holds the words.
#include "core/ContactBook.h"
#include "core/find/ContactFinder.h"

#include <QString>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace telvara;

// TelvaraBook.cpp
int ListContacts(const ContactBook& book, const std::vector<NodeId>& ids);
// Defined in TelvaraBook.cpp: opens and loads the book named by `name`, and returns what `use`
// returns, or 2 when the book can't be read.
int WithNamedBook(const char* name, const std::function<int(ContactBook&, const LoadReport&)>& use);

namespace {

// Exit 1 means the search ran and found no contact. It is not an error.
enum Exit { kFound = 0, kNothing = 1, kUnreadable = 2 };

int WrongCall(const char* why) {
    std::fprintf(stderr, "telvara-book: %s\nUsage: telvara-book find BOOK TEXT...\n", why);
    return kUnreadable;
}

} // namespace

int FindCommand(int argc, char** argv) {
    if (argc < 4) return WrongCall("find expects a BOOK and the TEXT to find");
    QString typed;
    // Every word from argv[3] on is joined into one text, with a space after each word. For
    // example, "ann" "smith" becomes "ann smith ".
    for (int i = 3; i < argc; ++i) typed += QString::fromLocal8Bit(argv[i]) + QLatin1Char(' ');
    const FindQuery query(typed);
    if (query.Empty()) return WrongCall("find expects some TEXT to find");
    return WithNamedBook(argv[2], [&](ContactBook& book, const LoadReport&) {
        std::vector<NodeId> ids;
        // The index is built afresh from the loaded book, and each hit's id is kept in the order
        // Search reports it.
        FindIndex::Build(book)->Search(query, [&](const FindHit& hit) {
            ids.push_back(hit.id);
            return true;
        });
        // A failed write of the listing gives 2, even when contacts were found.
        if (ListContacts(book, ids) != 0) return kUnreadable;
        return ids.empty() ? kNothing : kFound;
    });
}
