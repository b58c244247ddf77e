/*
 * Runs the label setup window. Four distance boxes place a single label on a small paper preview,
 * the contents box holds its lines, and a group of sheet controls chooses a sheet of labels, the
 * first label to use and whose labels print. Each change to the sheet controls or the contents
 * goes through SheetChange, which enables the matching controls, redraws the sheet picture, writes
 * the summary and, through Memo1Change, decides whether Print can be pressed. FormCreate reads the
 * measurement units from the settings at construction, at each show and each time the window
 * becomes active. Print sends one label at the distances, or a run on a sheet, to the printer
 * object.
 */
#include "ui/LabelWindow.h"
#include "ui/NamedComboBox.h"
#include "core/ContactBook.h"
#include "core/print/PageFrame.h"
#include "ui/Named.h"
#include "ui/Printing.h"
#include "ui/SpinButton.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <iterator>

namespace telvara {

namespace {

// The centimetre defaults: width, height, top, left.
constexpr const char* kMetricDefaults[4] = {"8", "4", "1", "1"};

// This is the last entry of SheetBox, after every built-in sheet; its text, not its index, tells
// the custom sheet apart everywhere here.
constexpr char kCustomSheet[] = "Custom";
// The text of a custom sheet begins with this prefix; CustomEdit holds the text without it, and
// the prefix is put back before ReadLabelSheet reads it.
const QString kCustomPrefix = QStringLiteral("custom:");

// The whole sheet in small: the labels that will print filled in, those passed over greyed, the others blank.
class SheetPicture : public QWidget {
public:
    explicit SheetPicture(QWidget* parent) : QWidget(parent) {}

    // Keeps the two counts as dynamic properties and repaints; the skipped cells come first on the
    // sheet, then the printed ones.
    void Show(const LabelSheet& sheet, int skipped, int printed) {
        sheet_ = sheet;
        setProperty("skipped", skipped);
        setProperty("printed", printed);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        // A sheet without a paper size draws only the background, which also keeps the scale below
        // from dividing by zero.
        if (sheet_.paperWidth <= 0 || sheet_.paperHeight <= 0) return;
        // Whichever of width or height is tighter sets the scale, leaving a 4-pixel border: a 210
        // by 297 paper in a 168 by 218 picture gives min(160/210, 210/297) = min(0.762, 0.707), so
        // 0.707 pixels per unit.
        const double scale = std::min((width() - 8) / sheet_.paperWidth, (height() - 8) / sheet_.paperHeight);
        // The scaled paper is centred in the picture, with any spare room split evenly on both
        // sides.
        const QPointF origin((width() - sheet_.paperWidth * scale) / 2, (height() - sheet_.paperHeight * scale) / 2);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(origin, QSizeF(sheet_.paperWidth * scale, sheet_.paperHeight * scale)));
        const int skipped = property("skipped").toInt();
        const int printed = property("printed").toInt();
        for (int cell = 0; cell < sheet_.Cells(); ++cell) {
            // Cells are numbered across a row, then down: with 3 columns, cell 4 is column 1 of
            // row 1, at left + pitchAcross and top + pitchDown.
            const QRectF r(origin.x() + (sheet_.left + (cell % sheet_.columns) * sheet_.pitchAcross) * scale,
                           origin.y() + (sheet_.top + (cell / sheet_.columns) * sheet_.pitchDown) * scale,
                           sheet_.labelWidth * scale, sheet_.labelHeight * scale);
            // Cells before the start label are passed and drawn grey; the next printed cells are
            // filled. With skipped 2 and printed 3, cells 0 and 1 are grey, 2 to 4 are filled and
            // the rest are blank.
            const bool passed = cell < skipped;
            const bool filled = !passed && cell < skipped + printed;
            p.setPen(QColor(passed ? 0x90 : 0x60, passed ? 0x90 : 0x60, passed ? 0x90 : 0x60));
            p.setBrush(passed ? QColor(0xc8, 0xc8, 0xc8) : Qt::white);
            p.drawRect(r);
            if (!filled) continue;
            // Three lines of text, drawn as bars.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x20, 0x40, 0x80));
            // Each bar is a ninth of the label's height, never under one pixel, and the three
            // lines start a quarter, 45 per cent and 65 per cent of the way down.
            const double bar = std::max(1.0, r.height() / 9);
            for (int line = 0; line < 3; ++line) {
                // The first line is 70 per cent wide; the second and third are 0.55 minus 0.1 per
                // line, so 45 and 35 per cent.
                const double w = r.width() * (line == 0 ? 0.7 : 0.55 - 0.1 * line);
                p.drawRect(QRectF(r.x() + r.width() * 0.12, r.y() + r.height() * (0.25 + 0.2 * line), w, bar));
            }
        }
    }

private:
    LabelSheet sheet_;
};

} // namespace

TForm8::TForm8(Dialogs& dialogs, Settings& settings, TMainPrinter& printer, const ContactBook* book)
    : FixedWindow("Form8", QStringLiteral("Label Setup"), {392, 446}), dialogs_(dialogs), settings_(settings),
      printer_(printer), book_(book) {
    QFont small = font(); // the main window's size
    small.setPointSize(8);
    setFont(small);
    // A distance: read-only, stepped by its spin button or by Up and Down in the box, and never cut (a step may write
    // "-10.1"). Read-only, it still takes the focus, so a screen reader reads it and the keys reach it.
    auto distance = [this](QGroupBox* group, const char* name, const char* text, const char* label, int y) {
        auto* e = Named(new QLineEdit(QString::fromLatin1(text), group), name);
        e->setReadOnly(true);
        // The window filters the box's keys, so that eventFilter can turn Up and Down into steps.
        e->installEventFilter(this);
        e->setGeometry(70, y, 56, 22);
        auto* l = new QLabel(QString::fromLatin1(label), group);
        l->setGeometry(12, y, 56, 22);
        l->setBuddy(e);
        // Every change of text, whether from a step or from FormCreate, moves or resizes the label
        // in the preview.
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
    // These are the inch defaults; FormCreate replaces them with the centimetre ones when the
    // settings are metric.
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
    // Tab leaves the contents instead of typing a tab, which the tab order set below relies on.
    Memo1->setTabChangesFocus(true);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm8::Memo1Change);
    // The small button in the box's corner, between its scroll bars; its hint is not shown.
    Button1 = Named(new QToolButton(Memo1), "Button1");
    Button1->setAccessibleName(QStringLiteral("Label Content"));
    Button1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Button1->setAutoRaise(true);
    // As the corner widget, the button sits between the two scroll bars, and these are always on
    // so that the corner is always there.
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
    // The label takes the window's button colour, so it stands out on the white paper.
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

    // The sheet controls must exist before the tab order below names them and before FormCreate
    // runs.
    BuildSheetControls();

    // By Tab: each distance, then its spin button, down the window; then the contents, the sheet's choices and
    // the buttons.
    QWidget* order[] = {Edit3,   SpinButton1, Edit4,    SpinButton2, Edit2,       SpinButton3, Edit1,  SpinButton4,
                        Memo1,   Button1,     SheetBox, CustomEdit,  StartBox,    ContactsBox, MatchEdit, Button3,
                        Button4};
    // Each step links one widget to the next, so the list reads as the Tab order from start to
    // end.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // Units and defaults are applied once now; showEvent and changeEvent apply them again later.
    FormCreate();
}

void TForm8::BuildSheetControls() {
    GroupBox4 = Named(new QGroupBox(QStringLiteral("Sheet of Labels"), this), "GroupBox4");
    GroupBox4->setGeometry(8, 300, 376, 112);
    auto label = [this](const char* text, QWidget* buddy, int x, int y, int w) {
        auto* l = new QLabel(QString::fromLatin1(text), GroupBox4);
        l->setGeometry(x, y, w, 22);
        l->setBuddy(buddy);
        // The accessible name is the label's text without its shortcut ampersand and colon:
        // "S&tart at label:" gives "Start at label".
        buddy->setAccessibleName(QString::fromLatin1(text).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    };
    SheetBox = Named(new QComboBox(GroupBox4), "SheetBox", "The sheet of labels the labels are printed on");
    NameForReaders(SheetBox, QStringLiteral("Sheet"), QStringLiteral("Sheets"));
    // The built-in sheets fill the box in order, so any index below Custom is also an index into
    // BuiltInLabelSheets().
    for (const LabelSheet& s : BuiltInLabelSheets()) SheetBox->addItem(s.name);
    SheetBox->addItem(QString::fromLatin1(kCustomSheet));
    SheetBox->setGeometry(72, 20, 110, 22);
    label("S&heet:", SheetBox, 12, 20, 58);

    StartBox = Named(new QSpinBox(GroupBox4), "StartBox", "The first label of the first sheet that is printed");
    // SheetChange widens the range to the sheet's cell count; until then only label 1 can be
    // chosen.
    StartBox->setRange(1, 1);
    StartBox->setGeometry(310, 20, 56, 22);
    label("S&tart at label:", StartBox, 200, 20, 108);

    CustomEdit = Named(new QLineEdit(GroupBox4), "CustomEdit",
                       "paper=WxH;grid=CxR;label=WxH;margins=TOP,LEFT;pitch=ACROSSxDOWN, in millimetres");
    CustomEdit->setGeometry(72, 48, 294, 22);
    label("C&ustom:", CustomEdit, 12, 48, 58);

    ContactsBox = Named(new QComboBox(GroupBox4), "ContactsBox", "Whose labels are printed");
    NameForReaders(ContactsBox, QStringLiteral("Contacts"), QStringLiteral("Contacts choices"));
    // Indexes of this box are compared with Contacts values elsewhere, so these entries stay in
    // that order.
    ContactsBox->addItems({QStringLiteral("This label"), QStringLiteral("All contacts"),
                           QStringLiteral("Contacts containing:")});
    ContactsBox->setGeometry(72, 76, 150, 22);
    label("Co&ntacts:", ContactsBox, 12, 76, 58);
    MatchEdit = Named(new QLineEdit(GroupBox4), "MatchEdit", "The text the contacts to print hold somewhere");
    MatchEdit->setAccessibleName(QStringLiteral("Containing"));
    MatchEdit->setGeometry(230, 76, 136, 22);

    SummaryLabel = Named(new QLabel(this), "SummaryLabel");
    SummaryLabel->setGeometry(12, 416, 372, 24);
    SummaryLabel->setWordWrap(true);

    SheetPreview = Named(new SheetPicture(Panel2), "SheetPreview");
    SheetPreview->setAccessibleName(QStringLiteral("Sheet preview"));
    SheetPreview->setGeometry(1, 1, Panel2->width() - 2, Panel2->height() - 2);

    // The sheet last chosen; a setting that can't be read is the single label, and says so.
    QString note;
    const LabelSheet kept = LabelSheetOfSetting(settings_.labelSheet, &note);
    const int index = SheetBox->findText(kept.name);
    // A kept name that is not among the built-in sheets is taken as a custom sheet, and its text,
    // less the prefix, goes into CustomEdit.
    if (index >= 0) {
        SheetBox->setCurrentIndex(index);
    } else {
        SheetBox->setCurrentText(QString::fromLatin1(kCustomSheet));
        CustomEdit->setText(kept.name.mid(kCustomPrefix.size()));
    }
    // Without a book the box stays on its first entry, and Chosen counts only the contents in any
    // case.
    if (!book_) ContactsBox->setEnabled(false);

    // Choosing a sheet stores it (true); the other controls change only what is shown, not the
    // setting.
    connect(SheetBox, &QComboBox::currentIndexChanged, this, [this] {
        if (SheetBox->currentText() == QLatin1String(kCustomSheet) && CustomEdit->text().isEmpty()) {
            // The custom sheet starts from the numbers of the first sheet, to be changed.
            LabelSheet base = BuiltInLabelSheets().front();
            // The name is cleared so that the text holds only the numbers, and the first
            // kCustomPrefix.size() characters are cut off as the prefix.
            base.name.clear();
            CustomEdit->setText(LabelSheetText(base).mid(kCustomPrefix.size()));
        }
        SheetChange(true);
    });
    connect(CustomEdit, &QLineEdit::textChanged, this, [this] { SheetChange(true); });
    connect(StartBox, &QSpinBox::valueChanged, this, [this] { SheetChange(false); });
    connect(ContactsBox, &QComboBox::currentIndexChanged, this, [this] { SheetChange(false); });
    connect(MatchEdit, &QLineEdit::textChanged, this, [this] { SheetChange(false); });
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { SheetChange(false); }); // this label's preview
    // The first call does not store the sheet, so opening the window leaves the settings alone;
    // the note about an unreadable setting then replaces the summary it wrote.
    SheetChange(false);
    if (!note.isEmpty()) SummaryLabel->setText(note);
}

std::optional<LabelSheet> TForm8::Sheet() const {
    // For a built-in sheet, the box's index picks it; only the single-label sheet takes its place
    // from the four distance boxes, and any box that can't be read gives no sheet.
    if (SheetBox->currentText() != QLatin1String(kCustomSheet)) {
        LabelSheet sheet = BuiltInLabelSheets().at(size_t(SheetBox->currentIndex()));
        if (sheet.single) {
            const std::optional<double> top = ReadLabelValue(Edit3->text()), left = ReadLabelValue(Edit4->text());
            const std::optional<double> height = ReadLabelValue(Edit2->text()), width = ReadLabelValue(Edit1->text());
            if (!top || !left || !height || !width) return std::nullopt;
            sheet.single = SingleLabelPlace{Units(), *top, *left, *width, *height};
        }
        return sheet;
    }
    // The custom text is read with its prefix put back; a text that can't be read gives no sheet.
    return ReadLabelSheet(kCustomPrefix + CustomEdit->text());
}

LabelCount TForm8::Chosen() const {
    const auto which = Contacts(ContactsBox->currentIndex());
    // For this label, one label is counted when the contents hold any line and none otherwise;
    // without a book it is the same, whatever the box says.
    if (which == Contacts::ThisLabel || !book_) return {Lines().isEmpty() ? 0 : 1, 0};
    // All passes an empty match text and Matching passes the typed one; the result counts labels
    // and contacts without an address.
    return ForEachContactLabel(*book_, which == Contacts::Matching ? MatchEdit->text() : QString(), {});
}

void TForm8::SheetChange(bool chosen) {
    const bool custom = SheetBox->currentText() == QLatin1String(kCustomSheet);
    CustomEdit->setEnabled(custom);
    MatchEdit->setEnabled(ContactsBox->currentIndex() == int(Contacts::Matching));
    QString why;
    // The custom sheet is read here with its reason, for the summary; a built-in one goes through
    // Sheet().
    const std::optional<LabelSheet> sheet =
        custom ? ReadLabelSheet(kCustomPrefix + CustomEdit->text(), &why) : Sheet();
    // The single-label sheet shows the movable label instead of the sheet picture, and has no
    // start label.
    const bool single = !custom && BuiltInLabelSheets().at(size_t(SheetBox->currentIndex())).IsSingle();
    Panel3->setVisible(single);
    SheetPreview->setVisible(!single);
    StartBox->setEnabled(!single);
    // Only a choice by the person, with a sheet that can be read, is stored; the single label is
    // stored as an empty setting.
    if (chosen && sheet) {
        settings_.labelSheet = single ? QString() : LabelSheetText(*sheet);
        settings_.Mend(kLabelSheetLine);
    }
    const LabelCount count = Chosen();
    if (sheet) {
        // If the start lies beyond the new sheet's cells, setMaximum pulls it back before it is
        // read.
        StartBox->setMaximum(sheet->Cells());
        const int skipped = StartBox->value() - 1;
        // Only as many labels as fit after the skipped ones are drawn: 30 cells, start 28 and 10
        // labels give 27 skipped and 3 filled.
        static_cast<SheetPicture*>(SheetPreview)->Show(*sheet, skipped, std::min(count.labels, sheet->Cells() - skipped));
    }
    if (!sheet && custom) {
        SummaryLabel->setText(QStringLiteral("The custom sheet can't be used: ") + why + QLatin1Char('.'));
    } else if (ContactsBox->currentIndex() == int(Contacts::ThisLabel)) {
        SummaryLabel->setText(single ? QString() : QStringLiteral("The contents are printed on one label."));
    } else {
        const int perSheet = sheet ? sheet->Cells() : 1;
        // first is how many labels the first sheet still takes: with 30 cells and start 28, it is
        // 3.
        const int first = std::max(0, perSheet - (StartBox->value() - 1));
        // There are no pages for no labels and one while the labels fit the first sheet; otherwise
        // there is one more for each full or part sheet after it. For example, 10 labels, first 3
        // and 30 per sheet give 1 + ceil(7/30) = 2.
        const int pages = count.labels <= first ? (count.labels > 0) : 1 + (count.labels - first + perSheet - 1) / perSheet;
        SummaryLabel->setText(count.labels == 0 && count.withoutAddress == 0
                                  ? QStringLiteral("No contact is chosen.")
                                  : LabelRunSummary({count.labels, count.withoutAddress, pages}));
    }
    // Whether Print can be pressed follows every change made here.
    Memo1Change();
}

void TForm8::PrintSheet(const LabelSheet& sheet) {
    const auto which = Contacts(ContactsBox->currentIndex());
    const int start = StartBox->value();
    const QStringList lines = Lines();
    const QString match = which == Contacts::Matching ? MatchEdit->text() : QString();
    LabelRun run;
    // Print calls back with the canvas; run is filled inside it, and the summary changes only when
    // printing went through.
    const bool printed = printer_.Print([&](PrintCanvas& canvas) {
        if (which == Contacts::ThisLabel || !book_) {
            // The contents alone go on the sheet from the start label, through the writer that
            // also counts the pages used.
            LabelSheetWriter writer(canvas, sheet, start);
            writer.Add(lines);
            writer.Finish();
            run = {1, 0, writer.Pages()};
        } else {
            run = PrintContactLabels(canvas, sheet, start, *book_, match);
        }
    });
    if (printed) SummaryLabel->setText(QStringLiteral("Printed: ") + LabelRunSummary(run));
}

void TForm8::LabelMClick(const QString& firstName, const QString& lastName, const QString& address1,
                         const QString& address2) {
    // What the box holds stays; the new lines go below it, and line 0 receives the last name.
    QStringList lines = Lines();
    if (!firstName.isEmpty()) lines << firstName;
    if (!lastName.isEmpty()) {
        // On an empty box, "Ann" and "Lee" make the first line "Ann Lee"; when the box already
        // holds lines, the last name joins its first line instead.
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
    // In metric, the four distances are set to the centimetre defaults each time this runs; in
    // inches they keep their texts.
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
        // Keypad arrows count as plain keys; with Shift, Ctrl or Alt held, the key goes on to the
        // base filter.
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
    // A text that LabelSpinStep can't step leaves the box as it is.
    if (const std::optional<QString> stepped = LabelSpinStep(edit->text(), up)) edit->setText(*stepped);
}

void TForm8::EditChange(QLineEdit* edit) {
    // A text that isn't a number leaves the preview as it is.
    const std::optional<int> pixels = LabelPreviewPixels(edit->text(), Units());
    if (!pixels) return;
    // Each box sets one side of the label's rectangle: width and height resize it, while top and
    // left move it and keep its size.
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
    // Before the sheet's controls are made, and for this label, the contents decide.
    if (!ContactsBox || ContactsBox->currentIndex() == int(Contacts::ThisLabel)) {
        Button3->setEnabled(!Memo1->toPlainText().isEmpty());
        return;
    }
    // For a sheet of contacts, Print needs a sheet that can be read and at least one label among
    // the chosen contacts.
    Button3->setEnabled(Sheet().has_value() && Chosen().labels > 0);
}

void TForm8::Button1Click() {
    // The contents are shown whole in a plain message.
    dialogs_.Message(MsgKind::Plain, Memo1->toPlainText(), MsgButton::Ok);
}

void TForm8::Button3Click() {
    // A label printed by position is made only for the built-in single sheet with This label.
    // Every other case, including the single sheet with contacts, goes through PrintSheet, and a
    // sheet that can't be read prints nothing.
    const bool single = SheetBox->currentText() != QLatin1String(kCustomSheet) &&
                        BuiltInLabelSheets().at(size_t(SheetBox->currentIndex())).IsSingle();
    if (!single || ContactsBox->currentIndex() != int(Contacts::ThisLabel)) {
        if (const std::optional<LabelSheet> sheet = Sheet()) PrintSheet(*sheet);
        return;
    }
    // The top and left go as their texts, to be read in the units in use at that moment.
    const QStringList lines = Lines();
    const QString top = Edit3->text();
    const QString left = Edit4->text();
    const LabelUnits units = Units();
    printer_.Print([&](PrintCanvas& canvas) { PrintLabel(canvas, units, top, left, lines); });
}

void TForm8::Button4Click() {
    // Closing empties the contents, so the next LabelMClick starts from an empty box.
    Memo1->clear();
    close();
}

QStringList TForm8::Lines() const {
    const QString text = Memo1->toPlainText();
    // Empty contents give no lines rather than one empty line; "a\nb\n" gives "a" and "b".
    if (text.isEmpty()) return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back(); // a final line break ends the last line
    return lines;
}

void TForm8::showEvent(QShowEvent* event) {
    FixedWindow::showEvent(event);
    // A change of units in the settings reaches the window the next time it is shown or becomes
    // active.
    FormCreate();
}

void TForm8::changeEvent(QEvent* event) {
    FixedWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormCreate();
}

} // namespace telvara
