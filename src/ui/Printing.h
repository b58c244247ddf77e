#pragma once
// The main window's print dialog and print state: every print command asks the dialog, opens the chosen
// printer or PDF file and runs its layout there; a printer that fails says so in the general error box.
#include "core/ContactRecord.h"
#include "core/print/PageFrame.h"
#include "core/print/PrintCanvas.h"
#include "platform/Dialogs.h"

#include <QStringList>
#include <functional>

class QPlainTextEdit;

namespace telvara {

class ContactBook;

class TMainPrinter {
public:
    explicit TMainPrinter(Dialogs& dialogs) : dialogs_(dialogs) {}

    // Shows the print dialog; unless the user cancels it, draws `document` on the chosen printer. A failure
    // ends the document where it happened and is shown in the general error box. Answers whether the
    // document was printed whole.
    bool Print(const std::function<void(PrintCanvas&)>& document);

    // The contact sheet of `contact`, its comments as `commentLines`.
    bool CurrentRecord1Click(const TContactRecord& contact, const QStringList& commentLines);
    // The directory of the whole book.
    bool AllRecords1Click(const ContactBook& book);
    // A composed message, its lines as the compose window shows them.
    bool PrintComposed(const QString& to, const QString& cc, const QString& subject, const QStringList& lines);

    const PrintState& State() const { return state_; }
    // The dialog's last choice, offered again the next time.
    const PrintTarget& Target() const { return target_; }

private:
    Dialogs& dialogs_;
    PrintTarget target_;
    PrintState state_;
};

// The lines `text` takes in `box`: each of its lines, broken where the box wraps it at its width.
QStringList WrappedLines(const QPlainTextEdit& box, const QString& text);

} // namespace telvara
