#include "ui/MailViewer.h"
#include "core/AtomicFile.h"
#include "core/Text.h"
#include "core/mail/MailHeader.h"
#include "core/print/MessagePrint.h"
#include "ui/MailNotice.h"
#include "ui/Named.h"
#include "ui/Printing.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace telvara {

namespace {

constexpr int kClientWidth = 500;
constexpr int kClientHeight = 360;
const QString kTextFilter = QStringLiteral("Text Document (*.txt);;All Files (*.*)");

// The header of a message as the editor shows it: its first lines may be empty (the fetched text begins
// with a line break), then the header lines up to the first empty one.
QStringList HeaderLines(const QStringList& lines) {
    qsizetype at = 0;
    while (at < lines.size() && lines[at].isEmpty()) ++at;
    QStringList header;
    for (; at < lines.size() && !lines[at].isEmpty(); ++at) header << lines[at];
    return header;
}

QString AfterColon(const QString& line) {
    return line.mid(line.indexOf(QLatin1Char(':')) + 1);
}

} // namespace

MailAnswer ReplyTo(const QStringList& lines) {
    MailAnswer answer;
    bool sender = false, subject = false;
    for (const QString& line : HeaderLines(lines)) {
        if (sender && subject) break;
        if (mail::IsHeaderField(line, QLatin1StringView("From"))) {
            sender = true;
            const QString text = AfterColon(line);
            const qsizetype blank = text.indexOf(QLatin1Char(' '));
            answer.address = blank < 0 ? text : text.mid(blank + 1);
        }
        if (mail::IsHeaderField(line, QLatin1StringView("Subject"))) {
            subject = true;
            answer.subject = QStringLiteral("Re:") + AfterColon(line);
        }
    }
    return answer;
}

QString ForwardSubject(const QStringList& lines) {
    for (const QString& line : HeaderLines(lines))
        if (mail::IsHeaderField(line, QLatin1StringView("Subject"))) return QStringLiteral("Fwd:") + AfterColon(line);
    return QString();
}

TForm13::TForm13(Services& services, TMailCheck& check, ComposeMail& compose, TMainPrinter& printer)
    : FixedWindow("Form13", QStringLiteral("New E-mail"), {kClientWidth, kClientHeight},
                  Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                      Qt::WindowMinimizeButtonHint),
      services_(services), check_(check), compose_(compose), printer_(printer) {
    Image1 = AddMailSettingsButton(this, QStringLiteral("Click to view E-mail settings"));
    connect(Image1, &QToolButton::clicked, this, &TForm13::Image1Click);

    ListBox1 = Named(new QListWidget(this), "ListBox1", QStringLiteral("Double-click to view mail message"));
    ListBox1->setAccessibleName(QStringLiteral("Messages"));
    ListBox1->setGeometry(72, 8, 420, 110);
    ListBox1->installEventFilter(this);
    QPalette white = ListBox1->palette();
    white.setColor(QPalette::Base, Qt::white);
    ListBox1->setPalette(white);
    connect(ListBox1, &QListWidget::itemClicked, this, &TForm13::ListBox1Click);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TForm13::UpdateViewerButtons);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm13::ListBox1DblClick);

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setAccessibleName(QStringLiteral("Message"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(72, 126, 420, 190);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm13::Memo1Change);

    int x = 72;
    auto button = [&](const char* name, const char* caption, const char* hint, void (TForm13::*handler)()) {
        auto* b = Named(new QPushButton(QString::fromLatin1(caption), this), name, QString::fromLatin1(hint));
        b->setGeometry(x, 326, 64, 25);
        x += 71;
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    SaveBTN = button("SaveBTN", "&Save", "Click to save message", &TForm13::SaveBTNClick);
    DeleteBTN = button("DeleteBTN", "&Delete", "Click to delete message from server", &TForm13::DeleteBTNClick);
    ReplyBTN = button("ReplyBTN", "&Reply", "Click to reply to sender", &TForm13::ReplyBTNClick);
    ForwardBTN = button("ForwardBTN", "&Forward", "Click to forward message", &TForm13::ForwardBTNClick);
    PrintBtn = button("PrintBtn", "&Print", "Click to print message", &TForm13::PrintBtnClick);
    CloseBTN = button("CloseBTN", "&Close", "Click to close window", &TForm13::CloseBTNClick);
    SetEscapeButton(CloseBTN);
    UpdateViewerButtons();

    connect(&check_, &TMailCheck::MailCleared, this, &TForm13::ClearMail);
    connect(&check_, &TMailCheck::ListLine, this, &TForm13::AddListLine);
    connect(&check_, &TMailCheck::ListComplete, this, &TForm13::ShowViewer);
    connect(&check_, &TMailCheck::MessageFetched, this, &TForm13::ShowMessageText);
    connect(&check_, &TMailCheck::MessageRemoved, this, &TForm13::RemoveListLine);
}

int TForm13::SelectedRow() const {
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    return selected.isEmpty() ? -1 : ListBox1->row(selected.first());
}

// ---------------------------------------------------------------------------------------------
// What the mail check puts here

void TForm13::ClearMail() {
    pendingLines_.clear();
    ListBox1->clear();
    Memo1->clear();
    shownBytes_.clear();
}

// While the window is hidden the lines are gathered and go into the list together when it is shown: a list that
// takes its lines one by one lays itself out again after each of them.
void TForm13::AddListLine(const QString& line) {
    if (isVisible())
        ListBox1->addItem(line);
    else
        pendingLines_ << line;
}

void TForm13::ShowViewer() {
    ListBox1->addItems(std::exchange(pendingLines_, QStringList()));
    show();
    raise();
    activateWindow();
    ListBox1->setFocus();
}

void TForm13::ShowMessageText(const QString& text, const QByteArray& bytes) {
    shownBytes_ = bytes;
    Memo1->setPlainText(WithLineBreaks(text, u"\n"));
}

void TForm13::RemoveListLine(int row) {
    delete ListBox1->takeItem(row);
    Memo1->clear();
    shownBytes_.clear();
    if (ListBox1->count() > 0) {
        ListBox1->setCurrentRow(0);
        DeleteBTN->setEnabled(true);
    } else {
        DeleteBTN->setEnabled(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TForm13::showEvent(QShowEvent* event) {
    FixedWindow::showEvent(event);
    if (event->spontaneous()) return;
    check_.SetStatus(QStringLiteral("Status: Reading mail"));
    UpdateViewerButtons();
}

void TForm13::UpdateViewerButtons() {
    Memo1Change();
    DeleteBTN->setEnabled(SelectedRow() >= 0);
}

void TForm13::ListBox1Click() {
    UpdateViewerButtons();
}

bool TForm13::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain) {
            // The line the keyboard is on is the one opened, even where it is not selected yet (the list
            // has just taken the focus).
            if (QListWidgetItem* current = ListBox1->currentItem(); current && !current->isSelected())
                ListBox1->setCurrentItem(current);
            ListBox1DblClick();
            return true;
        }
    }
    return FixedWindow::eventFilter(watched, event);
}

void TForm13::Memo1Change() {
    const bool text = !Memo1->document()->isEmpty();
    for (QPushButton* b : {SaveBTN, ReplyBTN, ForwardBTN, PrintBtn}) b->setEnabled(text);
}

void TForm13::ListBox1DblClick() {
    // While a reply is awaited, another command would take its answer for its own.
    if (check_.Session().Busy()) return;
    const int row = SelectedRow();
    if (row < 0) {
        check_.Session().RetrieveMessage(-1); // forgets the last message fetched
        return;
    }
    Memo1->clear();
    shownBytes_.clear();
    check_.Session().RetrieveMessage(row);
    UpdateViewerButtons();
}

void TForm13::DeleteBTNClick() {
    if (check_.Session().Busy()) return;
    const int row = SelectedRow();
    if (row < 0) return;
    // The button goes disabled under the focus: the focus goes back to the list, not on to the next button.
    ListBox1->setFocus();
    DeleteBTN->setEnabled(false);
    check_.Session().DeleteMessage(row); // the session remembers the line it was sent for
}

// The message is written as the server sent it, each line followed by CR LF; the file is replaced only
// once it is written whole.
void TForm13::SaveBTNClick() {
    QString name = services_.dialogs.SaveFileName(QStringLiteral("Save As"), kTextFilter, QStringLiteral("untitled"));
    if (name.isEmpty()) return;
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".txt");
    RunCommand(services_.dialogs, [&] {
        AtomicFileWriter file(name);
        file.Write(shownBytes_);
        file.Write("\r\n", 2);
        file.Commit();
    });
}

void TForm13::ReplyBTNClick() {
    const MailAnswer answer = ReplyTo(Memo1->toPlainText().split(QLatin1Char('\n')));
    MailDraft draft = compose_.Draft();
    draft.to = answer.address;
    draft.subject = answer.subject;
    compose_.ShowDraft(draft, DraftBox::Message);
}

void TForm13::ForwardBTNClick() {
    const QString subject = ForwardSubject(Memo1->toPlainText().split(QLatin1Char('\n')));
    MailDraft draft = compose_.Draft();
    if (!draft.body.isEmpty() && !draft.body.endsWith(QLatin1Char('\n'))) draft.body += QLatin1Char('\n');
    draft.body += QString(44, QLatin1Char('-')) + QStringLiteral("\n\n") + Memo1->toPlainText();
    draft.subject = subject;
    compose_.ShowDraft(draft, DraftBox::To);
}

void TForm13::PrintBtnClick() {
    const QStringList lines = MemoLines();
    printer_.Print([&](PrintCanvas& canvas) { PrintReceivedMessage(canvas, lines); });
}

void TForm13::CloseBTNClick() {
    check_.SetStatus(QStringLiteral("Status: Displaying"));
    close();
    ListBox1->clear();
    Memo1->clear();
    shownBytes_.clear();
}

// Every way of closing ends the exchange: the server deletes what was marked only when QUIT comes, which waits for a
// reply still coming.
void TForm13::closeEvent(QCloseEvent* event) {
    event->accept();
    check_.ViewerClosed();
}

void TForm13::Image1Click() {
    emit MailSettingsWanted(MailSettingsPage::Email);
}

QStringList TForm13::ListLines() const {
    QStringList lines;
    for (int i = 0; i < ListBox1->count(); ++i) lines << ListBox1->item(i)->text();
    return lines + pendingLines_;
}

QString TForm13::MessageShown() const {
    return Memo1->toPlainText();
}

QStringList TForm13::MemoLines() const {
    return WrappedLines(*Memo1, Memo1->toPlainText());
}

} // namespace telvara
