#include "ui/EventEditor.h"
#include "core/print/EventPrint.h"
#include "ui/CalendarWindow.h"
#include "ui/EventPrompt.h"
#include "ui/Named.h"
#include "ui/StoredTextLimit.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace telvara {

namespace {

const QColor kFoundColour = Qt::red;
const QColor kNewColour(0, 0, 128); // navy

void Colour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

} // namespace

TForm7::TForm7(Services& services, TForm6& calendar, TCalData* prompt)
    : FixedWindow("Form7", QStringLiteral(" "), {401, 236}, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      services_(services), calendar_(calendar), prompt_(prompt), printer_(services.dialogs) {
    MainMenu1 = Named(new QMenuBar(this), "MainMenu1");
    QMenu* event = MainMenu1->addMenu(QStringLiteral("Event"));
    Close1 = Named(event->addAction(QStringLiteral("Close")), "Close1");
    connect(Close1, &QAction::triggered, this, [this] { Button1Click(); });
    QMenu* edit = MainMenu1->addMenu(QStringLiteral("Edit"));
    Cut1 = Named(edit->addAction(QStringLiteral("Cu&t")), "Cut1");
    Cut1->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
    Copy1 = Named(edit->addAction(QStringLiteral("&Copy")), "Copy1");
    Copy1->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    Paste1 = Named(edit->addAction(QStringLiteral("&Paste")), "Paste1");
    Paste1->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    const int top = MainMenu1->sizeHint().height();
    MainMenu1->setGeometry(0, 0, 401, top);
    setFixedSize(401, 236 + top); // the client area lies below the menu bar
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    Label1 = Named(new QLabel(this), "Label1");
    Label1->setGeometry(8, top + 8, 385, 26);
    Label1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label1->setAlignment(Qt::AlignCenter);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setAccessibleName(QStringLiteral("Event"));
    Memo1->viewport()->setAccessibleName(Memo1->accessibleName());
    Memo1->setGeometry(8, top + 40, 385, 150);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    // Typed or pasted text past what a record stores is refused, never cut.
    LimitToFit(Memo1, FitsEvent, EventStoredSize);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm7::Memo1Change);
    // The menu's editing commands act on the note; the clipboard paste goes through the same limit as typing.
    connect(Cut1, &QAction::triggered, Memo1, &QPlainTextEdit::cut);
    connect(Copy1, &QAction::triggered, Memo1, &QPlainTextEdit::copy);
    connect(Paste1, &QAction::triggered, Memo1, &QPlainTextEdit::paste);
    for (QAction* a : {Cut1, Copy1, Paste1}) a->setShortcutContext(Qt::WidgetShortcut); // the box's own keys

    auto button = [this, top](const char* name, const char* caption, const char* hint, int x) {
        auto* b = Named(new QPushButton(QString::fromLatin1(caption), this), name, QString::fromLatin1(hint));
        b->setFlat(true);
        b->setGeometry(x, top + 200, 90, 28);
        return b;
    };
    Button2 = button("Button2", "&Clear", "Click to clear event", 8);
    Button3 = button("Button3", "Clear &All", "Click to clear all events", 106);
    PrintBtn = button("PrintBtn", "&Print", "Click to print this event", 204);
    Button1 = button("Button1", "C&lose", "Click to save and close window", 303);
    connect(Button2, &QPushButton::clicked, this, &TForm7::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm7::Button3Click);
    connect(PrintBtn, &QPushButton::clicked, this, [this] { PrintBtnClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    PrintBtn->setEnabled(false);
    // No button leaves without storing: Escape does what "C&lose" and the window's own close do.
    SetEscapeButton(Button1);

    calendar_.SetEditor(this);
    CheckTodaysEvent();
}

void TForm7::SetDateLabel(QDate date) {
    Label1->setText(EventDateText(date));
    Memo1->setAccessibleDescription(Label1->text()); // the note box is named "Event"; its day is said with it
    setWindowTitle(QStringLiteral("Events - ") + Label1->text());
}

bool TForm7::CheckTodaysEvent() {
    const QDate today = calendar_.StartDate();
    SetDateLabel(today);
    bool found = false;
    RunCommand(services_.dialogs, [&] {
        EventStore& store = calendar_.Store();
        if (!store.OpenOrCreate()) {
            services_.dialogs.Message(MsgKind::Plain, QString::fromLatin1(kEventFileNotFoundText));
            return;
        }
        // At start, not at each lookup: a damaged file is kept as a copy before a change could leave its
        // damaged parts out, and the person is told where.
        if (const EventFileCheck check = store.CheckFile(); check.damage.Any())
            services_.dialogs.Message(MsgKind::Warning, EventDamageText(store.FilePath(), check));
        found = store.FindEvent(today).found;
    });
    if (found && prompt_) prompt_->Present();
    return found;
}

void TForm7::Open(QDate date, const EventLookup& lookup) {
    date_ = date;
    SetDateLabel(date);
    // The mode is the lookup's: a note that is there, even an empty one, is replaced or removed, never added twice.
    existing_ = lookup.found;
    number_ = lookup.found ? lookup.number : 0;
    Memo1->setPlainText(lookup.found ? lookup.text : QString());
    Colour(Label1, lookup.found ? kFoundColour : kNewColour);
    Memo1Change();
    show();
    raise();
    activateWindow();
    Memo1->setFocus();
}

bool TForm7::Button1Click() {
    const QString text = FieldText(Memo1);
    EventStore& store = calendar_.Store();
    const bool stored = RunCommand(services_.dialogs, [&] {
        if (!text.isEmpty()) {
            if (existing_)
                store.ReplaceEvent(number_, date_, text);
            else
                store.AddEvent(date_, text);
        } else if (existing_) {
            store.RemoveEvent(date_); // the user cleared the note
        }
    });
    if (!stored) return false; // the editor stays open with its text
    Memo1->clear();
    existing_ = false;
    hide();
    return true;
}

void TForm7::Button2Click() {
    Colour(Label1, kNewColour);
    Memo1->clear();
}

void TForm7::Button3Click() {
    if (services_.dialogs.Message(MsgKind::Warning,
                                  QStringLiteral("Are you sure you want to delete all calendar data?"),
                                  MsgButton::Yes | MsgButton::No) != MsgButton::Yes)
        return;
    hide();
    Memo1->clear();
    existing_ = false;
    RunCommand(services_.dialogs, [&] { calendar_.Store().ClearAllEvents(); });
}

void TForm7::Memo1Change() {
    PrintBtn->setEnabled(!Memo1->document()->isEmpty());
}

bool TForm7::PrintBtnClick() {
    const QString title = Label1->text();
    const QStringList lines = WrappedLines(*Memo1, FieldText(Memo1));
    return printer_.Print([&](PrintCanvas& canvas) { PrintEventSheet(canvas, title, lines); });
}

void TForm7::closeEvent(QCloseEvent* event) {
    // The window has no close box; closing it otherwise (the window manager's key, or the program's end closing
    // every window) stores the note as "C&lose" does. A note that can't be stored keeps the window open.
    if (Button1Click())
        event->accept();
    else
        event->ignore();
}

} // namespace telvara
