// The main window's controls, menus and pop-up menu: names, places, hints and the commands they call; the boxes'
// look in each mode, and their texts.
#include "ui/MainWindow.h"
#include "ui/FindWindow.h"
#include "ui/Named.h"
#include "ui/StoredTextLimit.h"
#include "ui/TapiDial.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>

namespace telvara {

namespace {

const QColor kAqua(0, 255, 255);

// The letter buttons are one Tab stop: the letter that is down, or else the first that is on. Left and Right (and
// Home and End) move along the enabled letters, Space and Return press the one with the focus. A click leaves the
// focus where it was.
class LetterBar : public QObject {
public:
    LetterBar(const std::array<QToolButton*, 26>& letters, QObject* parent) : QObject(parent), letters_(letters) {
        for (QToolButton* b : letters_) {
            b->installEventFilter(this);
            connect(b, &QToolButton::toggled, this, &LetterBar::ChooseTabStop);
        }
        ChooseTabStop();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) ChooseTabStop();
        if (event->type() != QEvent::KeyPress) return false;
        const int at = Index(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        if (at < 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        switch (key->key()) {
        case Qt::Key_Left:
            return MoveTo(Enabled(at - 1, -1));
        case Qt::Key_Right:
            return MoveTo(Enabled(at + 1, +1));
        case Qt::Key_Home:
            return MoveTo(Enabled(0, +1));
        case Qt::Key_End:
            return MoveTo(Enabled(25, -1));
        case Qt::Key_Return:
        case Qt::Key_Enter:
            letters_[at]->click();
            return true;
        default:
            return false;
        }
    }

private:
    int Index(const QObject* o) const {
        const auto it = std::find(letters_.begin(), letters_.end(), o);
        return it == letters_.end() ? -1 : int(it - letters_.begin());
    }
    // The first enabled letter from `from` on in the direction `step`, or -1.
    int Enabled(int from, int step) const {
        for (int i = from; i >= 0 && i < 26; i += step)
            if (letters_[i]->isEnabled()) return i;
        return -1;
    }
    bool MoveTo(int letter) {
        if (letter >= 0) {
            SetTabStop(letter);
            letters_[letter]->setFocus(Qt::TabFocusReason);
        }
        return true; // at either end the focus stays where it is
    }
    void ChooseTabStop() {
        int stop = -1;
        for (int i = 0; i < 26 && stop < 0; ++i)
            if (letters_[i]->isEnabled() && letters_[i]->hasFocus()) stop = i;
        for (int i = 0; i < 26 && stop < 0; ++i)
            if (letters_[i]->isEnabled() && letters_[i]->isChecked()) stop = i;
        if (stop < 0) stop = Enabled(0, +1);
        SetTabStop(stop);
    }
    void SetTabStop(int letter) {
        for (int i = 0; i < 26; ++i) letters_[i]->setFocusPolicy(i == letter ? Qt::TabFocus : Qt::NoFocus);
    }

    std::array<QToolButton*, 26> letters_;
};

} // namespace

void TForm1::BuildControls() {
    // The controls keep their places on a fixed area, centred when the status bar makes the window wider.
    auto* outer = new QWidget(this);
    auto* central = new QWidget(outer);
    central->setFixedSize(kClientWidth, kClientHeight - kStatusHeight);
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(central);
    row->addStretch();
    setCentralWidget(outer);

    for (int i = 0; i < 26; ++i) {
        const QString letter(QChar('A' + i));
        auto* b = new QToolButton(central);
        b->setObjectName(letter + QStringLiteral("Btn"));
        b->setText(letter);
        b->setToolTip(QStringLiteral("Alphabet buttons"));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(3 + 17 * i, 2, 17, 20);
        b->setEnabled(false);
        connect(b, &QToolButton::clicked, this, [this, i] { LetterBtnClick(i); });
        letters_[i] = b;
    }
    new LetterBar(letters_, this);

    Panel1 = Named(new QFrame(central), "Panel1");
    Panel1->setAccessibleName(QStringLiteral("Contact")); // it holds the focus while a contact is displayed
    static_cast<QFrame*>(Panel1)->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Panel1->setFocusPolicy(Qt::ClickFocus);
    Panel1->setGeometry(3, 25, 300, 251);

    // Each label is tied to its box, which gives the box its name for assistive technology.
    auto label = [this](const char* text, int x, int y, QWidget* box) {
        auto* l = new QLabel(QString::fromLatin1(text), Panel1);
        l->move(x, y);
        l->setBuddy(box);
    };
    auto edit = [this](const char* name, int x, int y, int w, const QString& hint = {}) {
        auto* e = Named(new QLineEdit(Panel1), name, hint);
        e->setGeometry(x, y, w, 21);
        return e;
    };
    const QString phoneHint = QStringLiteral("Double-click to hear the phone number");
    LastNameEdt = edit("LastNameEdt", 8, 17, 138);
    label("Last Name", 8, 3, LastNameEdt);
    FirstNameEdt = edit("FirstNameEdt", 152, 17, 138);
    label("First Name", 152, 3, FirstNameEdt);
    HomePhoneEdt = edit("HomePhoneEdt", 8, 56, 138, phoneHint);
    label("Home Phone Number", 8, 42, HomePhoneEdt);
    BusPhoneEdt = edit("BusPhoneEdt", 152, 56, 138, phoneHint);
    label("Business Phone Number", 152, 42, BusPhoneEdt);
    EmailEdt = edit("EmailEdt", 8, 95, 282);
    label("E-Mail", 8, 81, EmailEdt);
    AddressEdt1 = edit("AddressEdt1", 8, 134, 282);
    label("Address", 8, 120, AddressEdt1);
    AddressEdt2 = edit("AddressEdt2", 8, 158, 282);
    AddressEdt2->setAccessibleName(QStringLiteral("Address, second line")); // the line under "Address" has no label
    Memo1 = Named(new QPlainTextEdit(Panel1), "Memo1");
    label("Comments", 8, 183, Memo1);
    Memo1->setGeometry(8, 197, 282, 48);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    boxes_ = {LastNameEdt, FirstNameEdt, AddressEdt1, AddressEdt2, HomePhoneEdt, BusPhoneEdt, EmailEdt, Memo1};
    // Each box takes only what its field stores whole, so what the window shows is what is saved.
    for (int field = 0; field < kFieldCount; ++field) {
        if (auto* e = qobject_cast<QLineEdit*>(boxes_[field]))
            LimitToField(e, field);
        else
            LimitToField(Memo1, field);
    }
    for (QWidget* box : boxes_) {
        box->setContextMenuPolicy(Qt::NoContextMenu); // the window's pop-up menu serves everywhere
        box->installEventFilter(this);
    }
    Memo1->viewport()->installEventFilter(this);
    // The area typed into shares the box's focus, and assistive technology reports it as focused too: it carries
    // the box's name, so that a screen reader never meets an unnamed area there.
    Memo1->viewport()->setAccessibleName(QStringLiteral("Comments"));

    auto* controls = Named(new QGroupBox(QStringLiteral("Controls"), central), "GroupBox1");
    controls->setGeometry(308, 25, 138, 150);
    auto button = [this](QWidget* parent, const char* name, const char* caption, const char* hint, int x, int y) {
        auto* b = Named(new QPushButton(QString::fromLatin1(caption), parent), name, QString::fromLatin1(hint));
        b->setGeometry(x, y, 58, 25);
        b->setAutoDefault(true); // Return presses the focused button, as Space does
        return b;
    };
    SaveBtn = button(controls, "SaveBtn", "&Save", "Click to save the record", 8, 22);
    Cancelbtn = button(controls, "Cancelbtn", "&Cancel", "Click to cancel saving the record", 72, 22);
    NewBtn = button(controls, "NewBtn", "&New", "Click to add a new record", 8, 61);
    Editbtn = button(controls, "Editbtn", "&Edit", "Click to edit the current record", 72, 61);
    SearchBtn = button(controls, "SearchBtn", "S&earch", "Click to search for a record", 8, 100);
    DeleteBtn = button(controls, "DeleteBtn", "&Delete", "Click to delete the current record", 72, 100);
    auto* paging = Named(new QGroupBox(central), "GroupBox2");
    paging->setGeometry(308, 181, 138, 95);
    PreviousBtn = button(paging, "PreviousBtn", "&Previous", "Click to view the previous record", 8, 20);
    NextBtn = button(paging, "NextBtn", "Ne&xt", "Click to view the next record", 72, 20);
    for (QPushButton* b : {SaveBtn, Cancelbtn, Editbtn, SearchBtn, DeleteBtn, NextBtn, PreviousBtn})
        b->setEnabled(false);
    connect(SaveBtn, &QPushButton::clicked, this, &TForm1::SaveBtnClick);
    connect(Cancelbtn, &QPushButton::clicked, this, &TForm1::CancelbtnClick);
    connect(NewBtn, &QPushButton::clicked, this, &TForm1::NewBtnClick);
    connect(Editbtn, &QPushButton::clicked, this, &TForm1::EditBtnClick);
    connect(SearchBtn, &QPushButton::clicked, this, &TForm1::SearchBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TForm1::DeleteBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &TForm1::NextBtnClick);
    connect(PreviousBtn, &QPushButton::clicked, this, &TForm1::PreviousBtnClick);

    StatusBar1 = Named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(kStatusHeight);
    setStatusBar(StatusBar1);
    // The panels keep their order and proportions (120, 120, 110, 50) and grow together until a record
    // number of seven digits fits in the font in use; the window grows with them where it has to.
    const char* texts[4] = {"Status:", "Current Record:", "Total Records:", ""};
    auto* strip = new QWidget(StatusBar1); // measured in the window's font
    for (int i = 0; i < 4; ++i) {
        auto* l = new QLabel(QString::fromLatin1(texts[i]), strip);
        l->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panels_[i] = l;
    }
    const QFontMetrics metrics(panels_[1]->font());
    const int chrome =
        2 * panels_[1]->frameWidth() + 2 * panels_[1]->margin() + metrics.horizontalAdvance(QLatin1Char(' '));
    const double scale =
        std::max({1.0, (metrics.horizontalAdvance(QStringLiteral("Current Record:  8888888")) + chrome) / 120.0,
                  (metrics.horizontalAdvance(QStringLiteral("Total Records:  8888888")) + chrome) / 110.0});
    const int widths[4] = {120, 120, 110, 50};
    int x = 0;
    for (int i = 0; i < 4; ++i) {
        const int w = int(std::ceil(widths[i] * scale));
        panels_[i]->setGeometry(x, 0, w, kStatusHeight - 2);
        x += w + 2;
    }
    strip->setFixedSize(x, kStatusHeight - 2);
    StatusBar1->addWidget(strip);
    statusWidth_ = x + 8;
    // The search's progress bar lies over the last panel, inside its frame.
    Progr = Named(new QProgressBar(panels_[3]), "Progr");
    Progr->setRange(0, 100);
    Progr->setValue(0);
    Progr->setTextVisible(false);
    Progr->setGeometry(panels_[3]->rect().adjusted(3, 3, -3, -3));
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    SetBoxes(Mode::Displaying);
}

void TForm1::BuildMenus() {
    auto item = [this](QMenu* menu, const char* name, const char* caption, auto handler, QKeySequence shortcut = {}) {
        auto* a = menu->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty()) a->setShortcut(shortcut);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Ctrl+Z answers here only when no box takes it: a box being typed in undoes its own typing (and Undo is off
    // while a contact is typed).
    Undo1 = item(file, "Undo1", "&Undo", &TForm1::Undo1Click, QKeySequence(QKeySequence::Undo));
    Restore1 = item(file, "Restore1", "&Restore...", &TForm1::Restore1Click);
    Undo1->setEnabled(false);
    Restore1->setEnabled(false);
    file->addSeparator();
    ClearAll1 = item(file, "ClearAll1", "Clear All", &TForm1::ClearAll1Click);
    QMenu* print = file->addMenu(QStringLiteral("&Print"));
    LabelM = item(print, "LabelM", "Label", &TForm1::LabelMClick);
    CurrentRecord1 = item(print, "CurrentRecord1", "Current Record", &TForm1::CurrentRecord1Click);
    AllRecords1 = item(print, "AllRecords1", "All Records", &TForm1::AllRecords1Click);
    Import1 = item(file, "Import1", "&Import...", &TForm1::Import1Click);
    Export1 = item(file, "Export1", "&Export...", &TForm1::Export1Click);
    file->addSeparator();
    Exit1 = item(file, "Exit1", "E&xit", &TForm1::Exit1Click);
    ClearAll1->setEnabled(false);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    ShowCalendar1 = item(tools, "ShowCalendar1", "Calendar", &TForm1::ShowCalendar1Click);
    QMenu* dialing = tools->addMenu(QStringLiteral("Dialing"));
    DialHomeNumber1 = item(dialing, "DialHomeNumber1", "Dial Home Number", &TForm1::DialHomeNumber1Click);
    DialBusinessNumber1 =
        item(dialing, "DialBusinessNumber1", "Dial Business Number", &TForm1::DialBusinessNumber1Click);
    DialCustomNumber1 = item(dialing, "DialCustomNumber1", "Dial Custom Number", &TForm1::DialCustomNumber1Click,
                             QKeySequence("Ctrl+D"));
    DialHomeNumber1->setEnabled(false);
    DialBusinessNumber1->setEnabled(false);
    SyncContacts1 = item(tools, "SyncContacts1", "Sync Contacts", &TForm1::SyncContacts1Click, QKeySequence("Ctrl+Y"));
    QMenu* mail = tools->addMenu(QStringLiteral("E-mail"));
    CheckEmail1 = item(
        mail, "CheckEmail1", "Check E-mail", [this] { mailCheck_.CheckEmail1Click(); }, QKeySequence("Ctrl+M"));
    SendEmail2 = item(
        mail, "SendEmail2", "Send E-mail",
        [this] {
            // The compose window opens for the contact on screen, with the address as the box shows it.
            emit SendEmailWanted(EmailEdt->text());
        },
        QKeySequence("Ctrl+E"));
    // Beyond the menu's own items, so that they keep their places.
    tools->addSeparator();
    Find1 = item(tools, "Find1", "&Find...", &TForm1::Find1Click, QKeySequence(QKeySequence::Find));

    QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
    PhoneBookProperties1 =
        item(options, "PhoneBookProperties1", "Telvara Settings", &TForm1::PhoneBookProperties1Click);
    SyncSettings1 = item(options, "SyncSettings1", "Sync Settings...", &TForm1::SyncSettings1Click);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    Help2 = item(help, "Help2", "Help", &TForm1::Help2Click);
    VantrelHomePage1 = item(help, "VantrelHomePage1", "Vantrel Home Page", &TForm1::VantrelHomePage1Click);
    TelvaraHomePage1 = item(help, "TelvaraHomePage1", "Telvara Home Page", &TForm1::TelvaraHomePage1Click);
    About1 = item(help, "About1", "About", &TForm1::About1Click);

    // The pop-up menu: items that name a button act even while the button is disabled; items that
    // name a menu item do nothing while that item is disabled.
    PopUpMenu = Named(new QMenu(this), "PopUpMenu");
    auto forward = [](QAction* target) {
        return [target] {
            if (target->isEnabled()) target->trigger();
        };
    };
    New1 = item(PopUpMenu, "New1", "New", &TForm1::NewBtnClick, QKeySequence("Ctrl+N"));
    Edit1 = item(PopUpMenu, "Edit1", "Edit", &TForm1::EditBtnClick);
    Delete1 = item(PopUpMenu, "Delete1", "Delete", &TForm1::DeleteBtnClick, QKeySequence("Ctrl+Del"));
    Search1 = item(PopUpMenu, "Search1", "Search", &TForm1::SearchBtnClick, QKeySequence("Ctrl+S"));
    // These three repeat the main menu's shortcuts, which answer the keys.
    DialaNumber1 = item(PopUpMenu, "DialaNumber1", "Dial a Number", forward(DialCustomNumber1));
    CheckEMail2 = item(PopUpMenu, "CheckEMail2", "Check E-Mail", forward(CheckEmail1));
    Email2 = item(PopUpMenu, "Email2", "Send E-mail", forward(SendEmail2));
    Printrecord2 = item(PopUpMenu, "Printrecord2", "Print Label", forward(LabelM), QKeySequence(Qt::Key_F1));
    for (QAction* a : {DialaNumber1, CheckEMail2, Email2}) {
        a->setShortcut(a == DialaNumber1  ? QKeySequence("Ctrl+D")
                       : a == CheckEMail2 ? QKeySequence("Ctrl+M")
                                          : QKeySequence("Ctrl+E"));
        a->setShortcutContext(Qt::WidgetShortcut); // shown in the menu, answered by the main menu
    }
    addActions({New1, Delete1, Search1, Printrecord2});
    Edit1->setEnabled(false);
    Delete1->setEnabled(false);
    Search1->setEnabled(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopUpMenu->popup(mapToGlobal(at)); });
}

void TForm1::FindFormDeleter::operator()(TFindForm* form) const {
    delete form;
}

TFindForm& TForm1::FindForm() {
    if (!find_) {
        // A contact found is shown as the letter buttons and Search show one: made current, then put on screen.
        find_.reset(new TFindForm(
            book_,
            [this](NodeId id) {
                if (Typing() || !book_.GoToRecord(book_.Position(id))) return false;
                ShowRecord();
                return true;
            },
            this));
    }
    return *find_;
}

void TForm1::Find1Click() {
    FindForm().Find1Click();
}

// ---------------------------------------------------------------------------------------------
// The boxes

void TForm1::SetBoxes(Mode mode) {
    const QColor colour = mode == Mode::Displaying ? QApplication::palette().color(QPalette::Base)
                          : mode == Mode::New      ? QToolTip::palette().color(QPalette::ToolTipBase)
                                                   : kAqua;
    const Qt::CursorShape cursor = mode == Mode::Displaying ? Qt::ArrowCursor : Qt::IBeamCursor;
    for (QWidget* box : boxes_) {
        QPalette p = box->palette();
        p.setColor(QPalette::Base, colour);
        box->setPalette(p);
        if (auto* e = qobject_cast<QLineEdit*>(box)) {
            e->setReadOnly(mode == Mode::Displaying);
            e->setCursor(cursor);
        }
    }
    Memo1->setReadOnly(mode == Mode::Displaying);
    Memo1->viewport()->setCursor(cursor);
}

void TForm1::FillBoxes(const ContactFields& fields) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* e = qobject_cast<QLineEdit*>(boxes_[i]))
            e->setText(fields[i]);
        else
            Memo1->setPlainText(fields[i]);
    }
}

ContactFields TForm1::BoxTexts() const {
    ContactFields fields;
    for (int i = 0; i < kFieldCount; ++i) {
        if (auto* e = qobject_cast<QLineEdit*>(boxes_[i]))
            fields[i] = e->text();
        else
            fields[i] = FieldText(Memo1);
    }
    return fields;
}

} // namespace telvara
