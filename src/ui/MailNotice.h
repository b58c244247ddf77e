#pragma once
// The mail notice window: the progress of a mail check, and the results and errors of both mail
// protocols, with OK or Cancel.
#include "ui/TopWindow.h"
#include "ui/SettingsWindow.h"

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
    // replaces Cancel; the window is shown if it was not. `modal` keeps the other windows from input
    // until OK is pressed.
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
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* OKBTN = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// The mail windows' "E-Mail" button at their top left, with its caption below it; it leads to the settings
// window's E-Mail page (the window connects its click).
QToolButton* AddMailSettingsButton(QWidget* window, const QString& hint);

} // namespace telvara
