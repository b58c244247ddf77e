/*
 * Loads the book file afresh, attaches a history of its own and hands both to SyncBook; an IoError
 * or bad_alloc while loading becomes a summary whose failure text says why.
 */
#include "core/carddav/BookSync.h"

#include "core/BookHistory.h"
#include "core/ContactBook.h"
#include "core/IoError.h"

#include <new>

namespace telvara::carddav {

SyncSummary SyncBookFile(const QString& bookPath, CardServer& server, const SyncOptions& options) {
    SyncSummary failed;
    ContactBook book(bookPath);
    try {
        book.LoadContacts();
    } catch (const IoError& e) {
        failed.failure = QStringLiteral("can't read %1").arg(QString::fromStdString(e.what()));
        return failed;
    } catch (const std::bad_alloc&) {
        failed.failure = QStringLiteral("not enough memory to load %1").arg(bookPath);
        return failed;
    }
    // The history lives on the stack until SyncBook returns, so the pointer handed to the book
    // stays valid for the whole sync.
    BookHistory history(bookPath);
    book.KeepHistory(&history);
    return SyncBook(book, server, options);
}

} // namespace telvara::carddav
