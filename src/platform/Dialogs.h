#pragma once
// Every message box, input box and file dialog of the program goes through this one interface, so that
// tests can script them.
#include <QFlags>
#include <QString>

namespace telvara {

// The kinds of message box, each with its standard title.
enum class MsgKind {
    Plain,        // titled with the application's title
    Confirmation, // "Confirm"
    Warning,      // "Warning"
    Information,  // "Information"
    Error,        // "Error"
};

enum class MsgButton { None = 0, Ok = 1, Cancel = 2, Yes = 4, No = 8 };
Q_DECLARE_FLAGS(MsgButtons, MsgButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(MsgButtons)

// The application's title and help file, set once as the program starts (the title is "Telvara 1.0").
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();
void SetApplicationHelpFile(const QString& path);
QString ApplicationHelpFile();

QString MsgTitle(MsgKind kind);
QString MsgKindName(MsgKind kind); // for test reports

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows a modal message box and answers the button pressed (Cancel, or No where there is no
    // Cancel, when the box is closed otherwise).
    // `title`, when given, replaces the kind's standard title.
    virtual MsgButton Message(MsgKind kind, const QString& text, MsgButtons buttons = MsgButton::Ok,
                              const QString& title = {}) = 0;
    // A small modal dialog with a caption, a prompt, one edit field and OK and Cancel. `value` holds the
    // starting text and receives the text typed; answers whether OK was pressed.
    virtual bool InputBox(const QString& caption, const QString& prompt, QString& value) = 0;
    // An empty text when the user cancels.
    virtual QString OpenFileName(const QString& caption, const QString& filter) = 0;
    virtual QString SaveFileName(const QString& caption, const QString& filter) = 0;
};

// The real dialogs, on the screen.
class QtDialogs : public Dialogs {
public:
    MsgButton Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title) override;
    bool InputBox(const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(const QString& caption, const QString& filter) override;
    QString SaveFileName(const QString& caption, const QString& filter) override;
};

} // namespace telvara
