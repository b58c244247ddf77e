#include "LabelWindowTest.h"
#include "UiFixture.h"
#include "ui/LabelWindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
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
        labels = std::make_unique<TForm8>(dialogs, main->CurrentSettings(), main->Printer());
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

// The preview follows each value at 20 pixels per inch or 7.874 per centimetre; the centimetre defaults
// come back only when the units change, never on a mere activation.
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
    QCOMPARE(f.Value("Edit1"), QStringLiteral("8.1")); // coming back to the window keeps the label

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

} // namespace telvara::test
