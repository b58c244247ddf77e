#pragma once
// The mail notice window: the progress of a mail check, and the results and errors of both mail
// protocols, with OK or Cancel.
#include "ui/SettingsWindow.h"
#include "ui/TopWindow.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace telvara {

class TForm14 : public FixedWindow {
    Q_OBJECT
public:
    // The label's text between uses.
    static QString RestingText() { return QStringLiteral("Checking for new mail . . . "); }

    TForm14();

    // A check begins: `caption`, Cancel instead of OK, shown (not modal) and painted at once.
    void ShowProgress(const QString& caption);
    // The label follows the progress; painted at once.
    void SetLabel(const QString& text);
    // A result or an error: the caption becomes `caption` (kept when empty), the label `text`, and OK
    // replaces Cancel; the window is shown if it was not. An error ("Error", "POP Error", "SMTP Error")
    // shows the warning sign. `modal` keeps the other windows from input until OK is pressed.
    void ShowNotice(const QString& caption, const QString& text, bool modal = false);

    QString LabelText() const;
    bool OkShown() const;
    bool CancelShown() const;

    void OKBTNClick();
    void CancelBtnClick();

signals:
    // OK was pressed on a notice with this caption (the window is closed and reset already).
    void OkPressed(const QString& caption);
    // Cancel was pressed during a check (the window is closed already).
    void CancelPressed();
    // OK was pressed on an error of a mail server: its settings are wanted.
    void MailSettingsWanted(MailSettingsPage page);

private:
    // Shows `button` (OK or Cancel) in the place the two share and hides the other; it takes the focus, and
    // Escape presses it.
    void ShowButton(QPushButton* button);
    // An error's notice shows the warning sign, any other notice and the progress the information sign.
    void ShowIcon(bool warning);
    // Sizes the label and the window to the label's text.
    void FitText();

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* OKBTN = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// The mail windows' "E-Mail" button at their top left, with its caption below it; it leads to the settings
// window's E-Mail page (the window connects its click). Assistive technology calls it "E-mail settings".
QToolButton* AddMailSettingsButton(QWidget* window, const QString& hint);

} // namespace telvara
