#pragma once
// Every message box, input box, file dialog and print dialog of the program goes through this one
// interface, so that tests can script them.
#include <QFlags>
#include <QPageLayout>
#include <QString>
#include <optional>

class QPrinter;

namespace telvara {

// The kinds of message box, each with its standard title.
enum class MsgKind {
    Plain,        // titled with the application's title
    Confirmation, // "Confirm"
    Warning,      // "Warning"
    Information,  // "Information"
    Error,        // "Error"
};

// Yes to All and No to All answer a question asked for each of many items (an import's duplicates) at once.
enum class MsgButton { None = 0, Ok = 1, Cancel = 2, Yes = 4, No = 8, YesToAll = 16, NoToAll = 32 };
Q_DECLARE_FLAGS(MsgButtons, MsgButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(MsgButtons)

// The application's title and help file, set once as the program starts (the title is "Telvara 1.0").
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();
void SetApplicationHelpFile(const QString& path);
QString ApplicationHelpFile();

QString MsgTitle(MsgKind kind);
QString MsgKindName(MsgKind kind); // for test reports

// Where a document goes, as the print dialog chose it: a printer the desktop knows (by its queue name;
// an empty name is the default printer), or a PDF file. The choice is remembered for the next dialog.
struct PrintTarget {
    QString printerName;
    QString pdfFile; // when set, the document is written to this file instead of a printer
    int copies = 1;
    std::optional<QPageLayout> pageLayout; // the paper and margins; the printer's own when absent

    bool operator==(const PrintTarget&) const = default;
};

// Sets `printer` up for `target` and reads a printer's setup back; only the platform layer uses QPrinter.
void SetUpPrinter(QPrinter& printer, const PrintTarget& target);
PrintTarget TargetOf(const QPrinter& printer);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows a modal message box and answers the button pressed (Cancel, or No where there is no
    // Cancel, when the box is closed otherwise).
    // `title`, when given, replaces the kind's standard title. `defaultButton`, when given, is the one Return
    // presses (a question whose first answer destroys something defaults to the safe one).
    virtual MsgButton Message(MsgKind kind, const QString& text, MsgButtons buttons = MsgButton::Ok,
                              const QString& title = {}, MsgButton defaultButton = MsgButton::None) = 0;
    // A small modal dialog with a caption, a prompt, one edit field and OK and Cancel. `value` holds the
    // starting text and receives the text typed; answers whether OK was pressed.
    virtual bool InputBox(const QString& caption, const QString& prompt, QString& value) = 0;
    // An empty text when the user cancels.
    virtual QString OpenFileName(const QString& caption, const QString& filter) = 0;
    // `suggestedName`, when given, stands in the file name box as the dialog opens, in the folder the last
    // file dialog was in.
    virtual QString SaveFileName(const QString& caption, const QString& filter, const QString& suggestedName = {}) = 0;
    // The print dialog: printer choice, copies and paper, with printing to a PDF file offered as well.
    // `target` holds the previous choice and receives the new one; answers false when the user cancels,
    // leaving `target` as it was.
    virtual bool ChoosePrinter(PrintTarget& target) = 0;
};

// The real dialogs, on the screen.
class QtDialogs : public Dialogs {
public:
    MsgButton Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title,
                      MsgButton defaultButton) override;
    bool InputBox(const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(const QString& caption, const QString& filter) override;
    QString SaveFileName(const QString& caption, const QString& filter, const QString& suggestedName = {}) override;
    bool ChoosePrinter(PrintTarget& target) override;
};

} // namespace telvara
