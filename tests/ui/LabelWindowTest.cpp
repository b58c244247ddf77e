#include "LabelWindowTest.h"
#include "UiFixture.h"
#include "ui/LabelWindow.h"
#include "ui/SpinButton.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <memory>

namespace telvara::test {

namespace {

// The main window on a book of two contacts, with the label window made as the program makes it.
struct LabelFixture : UiFixture {
    explicit LabelFixture(int32_t measurementSystem = 1) {
        Settings s;
        s.measurementSystem = measurementSystem;
        WriteSettings(s);
        ContactBook book(File("Telvara.dat"));
        ContactFields a, b;
        a[kLastName] = QStringLiteral("Adams");
        a[kFirstName] = QStringLiteral("Ann");
        a[kAddress1] = QStringLiteral("1 Harbour Road");
        a[kAddress2] = QStringLiteral("Northport");
        b[kLastName] = QStringLiteral("Baker");
        b[kFirstName] = QStringLiteral("Bob");
        b[kAddress1] = QStringLiteral("2 Mill Lane");
        book.InsertLoaded(MakeRecord(a));
        book.InsertLoaded(MakeRecord(b));
        book.Renumber();
        book.SaveContacts();
        Start();
        labels = std::make_unique<TForm8>(dialogs, main->CurrentSettings(), main->Printer(), &main->Book());
        Connect(*main, *labels);
    }
    ~LabelFixture() { labels.reset(); }
    template <class T = QWidget> T* L(const char* name) const {
        T* found = labels->findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("no label control named %s", name);
        return found;
    }
    QString Value(const char* edit) const { return L<QLineEdit>(edit)->text(); }
    void Spin(const char* button, bool up) const {
        L(button)->findChild<QToolButton*>(QString::fromLatin1(up ? "Up" : "Down"))->click();
    }
    QRect Preview() const { return L("Panel3")->geometry(); }
    QStringList Values() const { return {Value("Edit1"), Value("Edit2"), Value("Edit3"), Value("Edit4")}; }
    // The window on screen and active, as a person finds it.
    bool ShowActive() const {
        labels->show();
        labels->activateWindow();
        return QTest::qWaitForWindowActive(labels.get());
    }
    void SetUnits(int32_t measurementSystem) const {
        main->CurrentSettings().measurementSystem = measurementSystem;
        labels->FormCreate(); // as activating the window does
    }

    std::unique_ptr<TForm8> labels;
};

} // namespace

void LabelWindowTest::spinSteps_data() {
    QTest::addColumn<QString>("spin");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("result");
    QTest::newRow("width up") << "SpinButton4"
                              << "Edit1"
                              << "2.6" << true << "2.7";
    QTest::newRow("height down to zero") << "SpinButton3"
                                         << "Edit2"
                                         << "0.1" << false << "0";
    QTest::newRow("top below zero") << "SpinButton1"
                                    << "Edit3"
                                    << "0" << false << "-0.1";
    QTest::newRow("left up from below zero") << "SpinButton2"
                                             << "Edit4"
                                             << "-0.1" << true << "0";
    QTest::newRow("five characters stay whole") << "SpinButton1"
                                                << "Edit3"
                                                << "-10" << false << "-10.1";
    QTest::newRow("no trailing zeros") << "SpinButton4"
                                       << "Edit1"
                                       << "0.9" << true << "1";
}

// Exact decimal steps, written with "." whatever the locale.
void LabelWindowTest::spinSteps() {
    QFETCH(QString, spin);
    QFETCH(QString, edit);
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, result);
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    LabelFixture f;
    f.L<QLineEdit>(qPrintable(edit))->setText(start);
    f.Spin(qPrintable(spin), up);
    QLocale::setDefault(before);
    QCOMPARE(f.Value(qPrintable(edit)), result);
    VERIFY_DIALOGS(f);
}

// The preview follows each value at 20 pixels per inch or 7.874 per centimetre; in centimetres every
// activation puts the defaults back, in inches the values stay.
void LabelWindowTest::previewAndUnits() {
    LabelFixture f(1);
    QCOMPARE(f.L<QGroupBox>("GroupBox1")->title(), QStringLiteral("Label Dimensions (in)"));
    QCOMPARE(f.L<QGroupBox>("GroupBox3")->title(), QStringLiteral("Label Position (in)"));
    QCOMPARE(f.L("Panel2")->size(), QSize(170, 220));
    QCOMPARE(f.Preview(), QRect(4, 10, 52, 20));
    QCOMPARE(f.L<QLabel>("Panel3")->text(), QStringLiteral("Your Label"));
    f.L<QLineEdit>("Edit3")->setText(QStringLiteral("0"));
    f.Spin("SpinButton1", false); // the label moves up by two pixels
    QCOMPARE(f.Preview().top(), -2);
    f.labels->FormCreate();
    QCOMPARE(f.Value("Edit3"), QStringLiteral("-0.1")); // inches keep their values

    f.SetUnits(0);
    QCOMPARE(f.L<QGroupBox>("GroupBox1")->title(), QStringLiteral("Label Dimensions (cm)"));
    QCOMPARE(f.L<QGroupBox>("GroupBox3")->title(), QStringLiteral("Label Position (cm)"));
    QCOMPARE(QStringList({f.Value("Edit1"), f.Value("Edit2"), f.Value("Edit3"), f.Value("Edit4")}),
             QStringList({"8", "4", "1", "1"}));
    QCOMPARE(f.Preview(), QRect(8, 8, 63, 31));
    f.Spin("SpinButton4", true);
    QCOMPARE(f.Value("Edit1"), QStringLiteral("8.1"));
    QCOMPARE(f.Preview().width(), 64); // 63.78
    f.labels->FormCreate();
    QCOMPARE(f.Value("Edit1"), QStringLiteral("8")); // coming back to the window puts the defaults back
    QCOMPARE(f.Preview().width(), 63);
    f.Spin("SpinButton4", true);

    // Back in inches the values stand as they are, in the inch scale.
    f.SetUnits(1);
    QCOMPARE(f.L<QGroupBox>("GroupBox1")->title(), QStringLiteral("Label Dimensions (in)"));
    QCOMPARE(f.Preview(), QRect(20, 20, 162, 80));
    // Every change to centimetres puts the defaults back, whatever was set.
    f.SetUnits(0);
    QCOMPARE(f.Value("Edit1"), QStringLiteral("8"));
    QCOMPARE(f.Preview(), QRect(8, 8, 63, 31));
    VERIFY_DIALOGS(f);
}

// "Label" and "Print Label" add the contact on screen below what the box holds, the last name on line 0.
void LabelWindowTest::contentsFromTheMainWindow() {
    LabelFixture f;
    auto* memo = f.L<QPlainTextEdit>("Memo1");
    QVERIFY(!f.L("Button3")->isEnabled());
    f.Trigger("LabelM");
    QVERIFY(f.labels->isVisible());
    QCOMPARE(f.labels->Lines(), QStringList({"Ann Adams", "1 Harbour Road", "Northport"}));
    QVERIFY(f.L("Button3")->isEnabled());
    f.Click("NextBtn");
    f.Trigger("Printrecord2");
    QCOMPARE(f.labels->Lines(), QStringList({"Ann Adams Baker", "1 Harbour Road", "Northport", "Bob", "2 Mill Lane"}));
    // The small corner button shows the whole contents.
    f.dialogs.Expect(MsgKind::Plain, memo->toPlainText(), MsgButton::Ok);
    f.L<QToolButton>("Button1")->click();
    // A contact with no first name, into an empty box: a space, then the last name.
    memo->clear();
    QVERIFY(!f.L("Button3")->isEnabled());
    f.Click("NewBtn");
    f.Type("LastNameEdt", QStringLiteral("Cole"));
    f.Trigger("LabelM");
    QCOMPARE(f.labels->Lines(), QStringList({" Cole"}));
    VERIFY_DIALOGS(f);
}

// Close empties the contents; the title bar's close box keeps them.
void LabelWindowTest::closeButtonAndCloseBox() {
    LabelFixture f;
    f.Trigger("LabelM");
    f.labels->close();
    QVERIFY(!f.labels->isVisible());
    QCOMPARE(f.labels->Lines().size(), 3);
    f.labels->show();
    f.L<QPushButton>("Button4")->click();
    QVERIFY(!f.labels->isVisible());
    QVERIFY(f.labels->Lines().isEmpty());
    QVERIFY(!f.L("Button3")->isEnabled());
    VERIFY_DIALOGS(f);
}

// The label's lines reach the PDF in order; a cancelled dialog prints nothing; a comma locale changes
// nothing.
void LabelWindowTest::printsTheLabel() {
    LabelFixture f(0);
    f.Trigger("LabelM");
    const QString pdf = f.File("label.pdf");
    f.dialogs.ExpectPrinterCancelled();
    f.L<QPushButton>("Button3")->click();
    QVERIFY(!QFile::exists(pdf));
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    f.Spin("SpinButton2", true);
    f.dialogs.ExpectPrintToFile(pdf);
    f.L<QPushButton>("Button3")->click();
    QLocale::setDefault(before);
    VERIFY_DIALOGS(f);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    QCOMPARE(text, QStringLiteral("Ann Adams 1 Harbour Road Northport"));
    QCOMPARE(f.Value("Edit4"), QStringLiteral("1.1"));
}

void LabelWindowTest::keysStepAsTheSpinButtons_data() {
    QTest::addColumn<QString>("target"); // the box, or its spin button
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("result");
    QTest::newRow("Up in the width") << "Edit1"
                                     << "Edit1" << int(Qt::Key_Up) << "2.6"
                                     << "2.7";
    QTest::newRow("Down in the height") << "Edit2"
                                        << "Edit2" << int(Qt::Key_Down) << "0.1"
                                        << "0";
    QTest::newRow("Down in the top, below zero") << "Edit3"
                                                 << "Edit3" << int(Qt::Key_Down) << "0"
                                                 << "-0.1";
    QTest::newRow("Up in the left") << "Edit4"
                                    << "Edit4" << int(Qt::Key_Up) << "-10"
                                    << "-9.9";
    QTest::newRow("Up on the top's spin button") << "SpinButton1"
                                                 << "Edit3" << int(Qt::Key_Up) << "0.5"
                                                 << "0.6";
    QTest::newRow("Down on the left's spin button") << "SpinButton2"
                                                    << "Edit4" << int(Qt::Key_Down) << "-10"
                                                    << "-10.1";
    QTest::newRow("Down on the height's spin button") << "SpinButton3"
                                                      << "Edit2" << int(Qt::Key_Down) << "1"
                                                      << "0.9";
    QTest::newRow("Up on the width's spin button") << "SpinButton4"
                                                   << "Edit1" << int(Qt::Key_Up) << "0.9"
                                                   << "1";
}

// Up and Down step a distance as its spin button's arrows do, in the box and on the spin button; the preview
// follows.
void LabelWindowTest::keysStepAsTheSpinButtons() {
    QFETCH(QString, target);
    QFETCH(QString, edit);
    QFETCH(int, key);
    QFETCH(QString, start);
    QFETCH(QString, result);
    LabelFixture f;
    QVERIFY(f.ShowActive());
    f.L<QLineEdit>(qPrintable(edit))->setText(start);
    QWidget* w = f.L(qPrintable(target));
    w->setFocus(Qt::TabFocusReason);
    QVERIFY(w->hasFocus());
    QTest::keyClick(w, Qt::Key(key));
    QCOMPARE(f.Value(qPrintable(edit)), result);
    if (edit == QLatin1String("Edit1")) QCOMPARE(f.Preview().width(), *LabelPreviewPixels(result, f.labels->Units()));
    VERIFY_DIALOGS(f);
}

// Tab goes down the window, each distance followed by its spin button (the arrows never take the focus), and every
// control it reaches says what it is.
void LabelWindowTest::everyControlIsReachedByTabAndNamed() {
    LabelFixture f;
    f.Trigger("LabelM"); // contents, so that Print is on
    QVERIFY(QTest::qWaitForWindowActive(f.labels.get()));
    f.L("Edit3")->setFocus(Qt::TabFocusReason);
    QStringList reached;
    for (int i = 0; i < 14; ++i) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused);
        reached << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // The custom sheet's numbers and the matching text are passed over while they are not in use.
    QCOMPARE(reached, QStringList({"Edit3", "SpinButton1", "Edit4", "SpinButton2", "Edit2", "SpinButton3", "Edit1",
                                   "SpinButton4", "Memo1", "Button1", "SheetBox", "ContactsBox", "Button3",
                                   "Button4"}));
    for (TSpinButton* spin : f.labels->findChildren<TSpinButton*>()) {
        QCOMPARE(spin->Up()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(spin->Down()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(QAccessible::queryAccessibleInterface(spin)->role(), QAccessible::SpinBox);
    }
    const struct {
        const char* control;
        const char* name;
    } named[] = {{"Edit3", "Top:"},     {"SpinButton1", "Top"},       {"Edit4", "Left:"},   {"SpinButton2", "Left"},
                 {"Edit2", "Height:"},  {"SpinButton3", "Height"},    {"Edit1", "Width:"},  {"SpinButton4", "Width"},
                 {"Memo1", "Contents"}, {"Button1", "Label Content"}, {"Button3", "Print"}, {"Button4", "Close"},
                 {"SheetBox", "Sheet"}, {"StartBox", "Start at label"}, {"CustomEdit", "Custom"},
                 {"ContactsBox", "Contacts"}, {"MatchEdit", "Containing"}};
    for (const auto& n : named) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.L(n.control));
        QVERIFY2(a, n.control);
        QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(n.name));
    }
    VERIFY_DIALOGS(f);
}

// In centimetres each activation of the window puts the four values back to the defaults, whatever was stepped or
// typed; in inches they stay as the person left them.
void LabelWindowTest::metricValuesComeBackOnEveryActivation() {
    for (const int32_t system : {0, 1}) {
        LabelFixture f(system);
        QVERIFY(f.ShowActive());
        const QStringList shown = f.Values();
        QCOMPARE(shown, system == 0 ? QStringList({"8", "4", "1", "1"}) : QStringList({"2.6", "1", "0.5", "0.2"}));
        f.Spin("SpinButton4", true);
        f.Spin("SpinButton1", false);
        f.L<QLineEdit>("Edit2")->setText(QStringLiteral("3"));
        const QStringList changed = f.Values();
        QVERIFY(changed != shown);
        // Away to the main window and back.
        f.main->show();
        f.main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
        QCOMPARE(f.Values(), changed);
        f.labels->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.labels.get()));
        QCOMPARE(f.Values(), system == 0 ? shown : changed);
        QCOMPARE(f.Preview().width(), *LabelPreviewPixels(f.Value("Edit1"), f.labels->Units()));
        VERIFY_DIALOGS(f);
    }
}

// A sheet of labels for the book: the sheet chosen by keyboard is kept in the settings, the preview greys the
// labels passed over and fills those that print, the summary counts the contacts without an address, and the PDF
// holds every label; a custom sheet that can't be read says why and prints nothing.
void LabelWindowTest::sheetOfLabelsForTheBook() {
    LabelFixture f;
    QVERIFY(f.ShowActive());
    f.main->Book().InsertLoaded(MakeRecord([] {
        ContactFields c;
        c[kLastName] = QStringLiteral("Cole");
        c[kFirstName] = QStringLiteral("Cy");
        return c;
    }()));
    f.main->Book().Renumber();
    auto* sheet = f.L<QComboBox>("SheetBox");
    QCOMPARE(sheet->currentText(), QStringLiteral("single"));
    QVERIFY(!f.L("SheetPreview")->isVisible());
    sheet->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet, Qt::Key_Home);
    QTest::keyClick(sheet, Qt::Key_Down);
    QTest::keyClick(sheet, Qt::Key_Down);
    QCOMPARE(sheet->currentText(), QStringLiteral("a4-3x7"));
    QCOMPARE(f.main->CurrentSettings().labelSheet, QStringLiteral("a4-3x7"));
    QVERIFY(f.L("SheetPreview")->isVisible());
    QVERIFY(!f.L("Panel3")->isVisible());
    f.L<QSpinBox>("StartBox")->setValue(21); // the last label of the first sheet
    f.L<QComboBox>("ContactsBox")->setCurrentIndex(1); // All contacts
    QCOMPARE(f.L("SheetPreview")->property("skipped").toInt(), 20);
    QCOMPARE(f.L("SheetPreview")->property("printed").toInt(), 1);
    QCOMPARE(f.L<QLabel>("SummaryLabel")->text(),
             QStringLiteral("2 labels on 2 sheets; 1 contact without an address was left out."));
    QVERIFY(f.L("Button3")->isEnabled()); // nothing in the contents, and still labels to print

    const QString pdf = f.File("sheet.pdf");
    f.dialogs.ExpectPrintToFile(pdf);
    f.L<QPushButton>("Button3")->click();
    VERIFY_DIALOGS(f);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    QVERIFY2(text.contains(QStringLiteral("Ann Adams 1 Harbour Road Northport")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Bob Baker 2 Mill Lane")), qPrintable(text));
    QVERIFY(f.L<QLabel>("SummaryLabel")->text().startsWith(QStringLiteral("Printed: 2 labels on 2 sheets")));

    // Only those holding the text.
    f.L<QComboBox>("ContactsBox")->setCurrentIndex(2);
    f.L<QLineEdit>("MatchEdit")->setText(QStringLiteral("mill"));
    QCOMPARE(f.L("SheetPreview")->property("printed").toInt(), 1);

    sheet->setCurrentText(QStringLiteral("Custom"));
    QVERIFY(f.L("CustomEdit")->isEnabled());
    QVERIFY(!f.L<QLineEdit>("CustomEdit")->text().isEmpty());
    QCOMPARE(f.main->CurrentSettings().labelSheet, QStringLiteral("custom:") + f.Value("CustomEdit"));
    f.L<QLineEdit>("CustomEdit")->setText(QStringLiteral("paper=a4;grid=9x9;label=50x50"));
    QVERIFY(f.L<QLabel>("SummaryLabel")->text().startsWith(QStringLiteral("The custom sheet can't be used")));
    QVERIFY(!f.L("Button3")->isEnabled());
    VERIFY_DIALOGS(f);
}

// A label sheet kept in the settings that can't be read is the single label, and the window says so.
void LabelWindowTest::unreadableSheetSettingIsTheSingleLabel() {
    LabelFixture f;
    f.main->CurrentSettings().labelSheet = QStringLiteral("a4-99x99");
    TForm8 labels(f.dialogs, f.main->CurrentSettings(), f.main->Printer(), &f.main->Book());
    QCOMPARE(labels.findChild<QComboBox*>(QStringLiteral("SheetBox"))->currentText(), QStringLiteral("single"));
    QVERIFY(labels.findChild<QLabel*>(QStringLiteral("SummaryLabel"))->text().contains(QStringLiteral("can't be read")));
    VERIFY_DIALOGS(f);
}

// Escape presses Close: the window goes and its contents with it.
void LabelWindowTest::escapePressesClose() {
    LabelFixture f;
    f.Trigger("LabelM");
    QVERIFY(QTest::qWaitForWindowActive(f.labels.get()));
    QTest::keyClick(f.L("Edit3"), Qt::Key_Escape);
    QVERIFY(!f.labels->isVisible());
    QVERIFY(f.labels->Lines().isEmpty());
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
