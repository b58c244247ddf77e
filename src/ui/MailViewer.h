#pragma once
// The mail viewer: the list of waiting messages a check found, and the one fetched for reading, to be
// saved, printed, deleted on the server, answered or forwarded.
#include "ui/ComposeMail.h"
#include "ui/MailCheck.h"
#include "ui/Services.h"
#include "ui/TopWindow.h"

#include <QByteArray>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace telvara {

class TMainPrinter;

// What Reply and Forward take from a message's header lines.
struct MailAnswer {
    QString address; // Reply's To
    QString subject; // "Re:..." or "Fwd:..."
};
// Reply: the sender's address and "Re:" + the subject, from the header lines of `lines` only.
MailAnswer ReplyTo(const QStringList& lines);
// Forward: "Fwd:" + the subject of the header's first Subject line.
QString ForwardSubject(const QStringList& lines);

class TForm13 : public FixedWindow {
    Q_OBJECT
public:
    // Shows what `check` finds; Reply and Forward go to `compose`.
    TForm13(Services& services, TMailCheck& check, ComposeMail& compose, TMainPrinter& printer);

    // What the mail check puts here.
    void ClearMail();
    void AddListLine(const QString& line);
    void ShowViewer();
    // The fetched message: `text` for the editor, `bytes` as the server sent them, for saving.
    void ShowMessageText(const QString& text, const QByteArray& bytes);
    void RemoveListLine(int row);

    void UpdateViewerButtons();
    void ListBox1Click();
    void ListBox1DblClick();
    void Memo1Change();
    void SaveBTNClick();
    void DeleteBTNClick();
    void ReplyBTNClick();
    void ForwardBTNClick();
    void PrintBtnClick();
    void CloseBTNClick();
    void Image1Click();

    QStringList ListLines() const;
    QString MessageShown() const;
    // The editor's lines, as it shows them (long lines broken where it wraps them).
    QStringList MemoLines() const;

signals:
    void MailSettingsWanted(MailSettingsPage page);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Return on a line of the list opens it, as a double-click does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int SelectedRow() const;

    Services& services_;
    TMailCheck& check_;
    ComposeMail& compose_;
    TMainPrinter& printer_;
    QByteArray shownBytes_;    // the message in the editor, as the server sent it
    QStringList pendingLines_; // listed while the window was hidden, not yet in ListBox1

    QListWidget* ListBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* SaveBTN = nullptr;
    QPushButton* DeleteBTN = nullptr;
    QPushButton* ReplyBTN = nullptr;
    QPushButton* ForwardBTN = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* CloseBTN = nullptr;
    QToolButton* Image1 = nullptr;
};

} // namespace telvara
