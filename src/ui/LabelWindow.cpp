#include "ui/LabelWindow.h"
#include "core/print/PageFrame.h"
#include "ui/Named.h"
#include "ui/Printing.h"
#include "ui/SpinButton.h"

#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <iterator>

namespace telvara {

namespace {

// The centimetre defaults: width, height, top, left.
constexpr const char* kMetricDefaults[4] = {"8", "4", "1", "1"};

} // namespace

TForm8::TForm8(Dialogs& dialogs, const Settings& settings, TMainPrinter& printer)
    : FixedWindow("Form8", QStringLiteral("Label Setup"), {392, 300}), dialogs_(dialogs), settings_(settings),
      printer_(printer) {
    QFont small = font(); // the main window's size
    small.setPointSize(8);
    setFont(small);
    // A distance: read-only, stepped by its spin button or by Up and Down in the box, and never cut (a step may write
    // "-10.1"). Read-only, it still takes the focus, so a screen reader reads it and the keys reach it.
    auto distance = [this](QGroupBox* group, const char* name, const char* text, const char* label, int y) {
        auto* e = Named(new QLineEdit(QString::fromLatin1(text), group), name);
        e->setReadOnly(true);
        e->installEventFilter(this);
        e->setGeometry(70, y, 56, 22);
        auto* l = new QLabel(QString::fromLatin1(label), group);
        l->setGeometry(12, y, 56, 22);
        l->setBuddy(e);
        connect(e, &QLineEdit::textChanged, this, [this, e] { EditChange(e); });
        return e;
    };
    auto spin = [this](QGroupBox* group, const char* name, const char* what, const char* hint, QLineEdit* edit, int y) {
        auto* s = new TSpinButton(group, name, QString::fromLatin1(what), QString::fromLatin1(hint),
                                  [this, edit](bool up) { SpinClick(edit, up); });
        s->move(128, y);
        return s;
    };
    GroupBox3 = Named(new QGroupBox(QStringLiteral("Label Position (in)"), this), "GroupBox3");
    GroupBox3->setGeometry(8, 4, 192, 80);
    Edit3 = distance(GroupBox3, "Edit3", "0.5", "Top:", 22);
    Edit4 = distance(GroupBox3, "Edit4", "0.2", "Left:", 50);
    SpinButton1 = spin(GroupBox3, "SpinButton1", "Top", "Click up or down to change position", Edit3, 22);
    SpinButton2 = spin(GroupBox3, "SpinButton2", "Left", "Click up or down to change position", Edit4, 50);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("Label Dimensions (in)"), this), "GroupBox1");
    GroupBox1->setGeometry(8, 88, 192, 80);
    Edit2 = distance(GroupBox1, "Edit2", "1", "Height:", 22);
    Edit1 = distance(GroupBox1, "Edit1", "2.6", "Width:", 50);
    SpinButton3 = spin(GroupBox1, "SpinButton3", "Height", "Click up or down to change height of label", Edit2, 22);
    SpinButton4 = spin(GroupBox1, "SpinButton4", "Width", "Click up or down to change width of label", Edit1, 50);

    GroupBox2 = Named(new QGroupBox(QStringLiteral("Contents"), this), "GroupBox2");
    GroupBox2->setGeometry(8, 172, 192, 120);
    Memo1 = Named(new QPlainTextEdit(GroupBox2), "Memo1", QStringLiteral("Change label contents"));
    Memo1->setAccessibleName(QStringLiteral("Contents"));
    Memo1->viewport()->setAccessibleName(Memo1->accessibleName()); // reported as focused with the box
    Memo1->setGeometry(8, 20, 176, 92);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap); // a label line is printed as one line
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm8::Memo1Change);
    // The small button in the box's corner, between its scroll bars; its hint is not shown.
    Button1 = Named(new QToolButton(Memo1), "Button1");
    Button1->setAccessibleName(QStringLiteral("Label Content"));
    Button1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Button1->setAutoRaise(true);
    Memo1->setCornerWidget(Button1);
    connect(Button1, &QToolButton::clicked, this, &TForm8::Button1Click);

    // The sheet at 20 screen pixels per inch: 8.5 by 11 inches.
    Panel2 = Named(new QFrame(this), "Panel2", QStringLiteral("Label relative to paper"));
    Panel2->setGeometry(212, 8, 170, 220);
    Panel2->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel2->setAutoFillBackground(true);
    QPalette paper = Panel2->palette();
    paper.setColor(QPalette::Window, Qt::white);
    paper.setColor(QPalette::WindowText, Qt::black);
    Panel2->setPalette(paper);
    Panel3 = Named(new QLabel(QStringLiteral("Your Label"), Panel2), "Panel3");
    Panel3->setAlignment(Qt::AlignCenter);
    // Small enough for "Your Label" to fit the default label, 52 by 20 pixels.
    QFont caption(QString::fromLatin1(kPrintFaceName));
    caption.setPixelSize(10);
    Panel3->setFont(caption);
    Panel3->setMargin(0);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel3->setLineWidth(1);
    Panel3->setAutoFillBackground(true);
    QPalette label = Panel3->palette();
    label.setColor(QPalette::Window, palette().color(QPalette::Button));
    Panel3->setPalette(label);

    Button3 = Named(new QPushButton(QStringLiteral("&Print"), this), "Button3", QStringLiteral("Click to print label"));
    Button3->setGeometry(212, 248, 80, 28);
    connect(Button3, &QPushButton::clicked, this, &TForm8::Button3Click);
    Button4 =
        Named(new QPushButton(QStringLiteral("&Close"), this), "Button4", QStringLiteral("Click to close window"));
    Button4->setGeometry(302, 248, 80, 28);
    connect(Button4, &QPushButton::clicked, this, &TForm8::Button4Click);
    SetEscapeButton(Button4);

    // By Tab: each distance, then its spin button, down the window; then the contents and the buttons.
    QWidget* order[] = {Edit3, SpinButton1, Edit4, SpinButton2, Edit2,   SpinButton3,
                        Edit1, SpinButton4, Memo1, Button1,     Button3, Button4};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    FormCreate();
}

void TForm8::LabelMClick(const QString& firstName, const QString& lastName, const QString& address1,
                         const QString& address2) {
    // What the box holds stays; the new lines go below it, and line 0 receives the last name.
    QStringList lines = Lines();
    if (!firstName.isEmpty()) lines << firstName;
    if (!lastName.isEmpty()) {
        if (lines.isEmpty()) lines << QString();
        lines[0] += QLatin1Char(' ') + lastName;
    }
    if (!address1.isEmpty()) lines << address1;
    if (!address2.isEmpty()) lines << address2;
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    show();
    raise();
    activateWindow();
    Memo1->setFocus(); // the contents are the one thing typed into here
}

void TForm8::FormCreate() {
    Memo1Change();
    const LabelUnits units = LabelUnitsOf(settings_.measurementSystem);
    units_ = units;
    const QString suffix = units == LabelUnits::Imperial ? QStringLiteral("(in)") : QStringLiteral("(cm)");
    GroupBox1->setTitle(QStringLiteral("Label Dimensions ") + suffix);
    GroupBox3->setTitle(QStringLiteral("Label Position ") + suffix);
    if (units == LabelUnits::Metric) {
        QLineEdit* edits[4] = {Edit1, Edit2, Edit3, Edit4};
        for (int i = 0; i < 4; ++i) edits[i]->setText(QString::fromLatin1(kMetricDefaults[i]));
    }
    // Every value again in the new scale, also those whose texts did not change.
    UpdatePreview();
}

bool TForm8::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
            (edit == Edit1 || edit == Edit2 || edit == Edit3 || edit == Edit4)) {
            SpinClick(edit, key->key() == Qt::Key_Up); // as the box's spin button does
            return true;
        }
    }
    return FixedWindow::eventFilter(watched, event);
}

void TForm8::SpinClick(QLineEdit* edit, bool up) {
    if (const std::optional<QString> stepped = LabelSpinStep(edit->text(), up)) edit->setText(*stepped);
}

void TForm8::EditChange(QLineEdit* edit) {
    // A text that isn't a number leaves the preview as it is.
    const std::optional<int> pixels = LabelPreviewPixels(edit->text(), Units());
    if (!pixels) return;
    QRect r = Panel3->geometry();
    if (edit == Edit1) r.setWidth(*pixels);
    if (edit == Edit2) r.setHeight(*pixels);
    if (edit == Edit3) r.moveTop(*pixels);
    if (edit == Edit4) r.moveLeft(*pixels);
    Panel3->setGeometry(r);
}

void TForm8::UpdatePreview() {
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4}) EditChange(e);
}

void TForm8::Memo1Change() {
    Button3->setEnabled(!Memo1->toPlainText().isEmpty());
}

void TForm8::Button1Click() {
    dialogs_.Message(MsgKind::Plain, Memo1->toPlainText(), MsgButton::Ok);
}

void TForm8::Button3Click() {
    const QStringList lines = Lines();
    const QString top = Edit3->text();
    const QString left = Edit4->text();
    const LabelUnits units = Units();
    printer_.Print([&](PrintCanvas& canvas) { PrintLabel(canvas, units, top, left, lines); });
}

void TForm8::Button4Click() {
    Memo1->clear();
    close();
}

QStringList TForm8::Lines() const {
    const QString text = Memo1->toPlainText();
    if (text.isEmpty()) return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back(); // a final line break ends the last line
    return lines;
}

void TForm8::showEvent(QShowEvent* event) {
    FixedWindow::showEvent(event);
    FormCreate();
}

void TForm8::changeEvent(QEvent* event) {
    FixedWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormCreate();
}

} // namespace telvara
