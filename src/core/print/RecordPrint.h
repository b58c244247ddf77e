#pragma once
// The contact sheet of one contact and the directory of the whole book, laid out in the page frame.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/print/PageFrame.h"
#include "core/print/PrintCanvas.h"

#include <QString>
#include <QStringList>

namespace telvara {

// First name, a space, last name.
QString PrintedName(const TContactRecord& contact);

// Prints every filled field of `contact` on a page with the frame but no page number. The comments are
// printed as `commentLines` (the lines the main window's comments box shows) when the contact's comments
// field isn't empty. Comments too long for the page go on over further pages, each with the same header.
void PrintContactSheet(PrintCanvas& canvas, PrintState& state, const TContactRecord& contact,
                       const QStringList& commentLines);

// Prints every live contact of `book` in index order as a numbered table, page after page.
void PrintDirectory(PrintCanvas& canvas, PrintState& state, const ContactBook& book);
// The six column headings at CurrentY in the current font.
void PrintDirectoryHeadings(PrintCanvas& canvas, const PrintState& state);
// The entries of the whole index in order, with the page breaks; deleted records are left out and take
// no number. The index is walked without recursion: a book typed in alphabetical order is a list.
void PrintDirectoryEntries(PrintCanvas& canvas, PrintState& state, const ContactBook& book);

} // namespace telvara
