/*
 * Drives the settings window through UiFixture, which writes a Telvara.ini, starts the windows,
 * clicks or types into controls found by object name, and records the message boxes and sounds.
 * Most tests write default Settings, call Start, act on the window, then compare the main window's
 * CurrentSettings, the file read back, or the controls' colours, flags and accessible names.
 * Saving with "&Save" changes CurrentSettings at once, while the file changes only when Stop ends
 * the windows, so a round trip through the file needs Stop then Start. Each test ends with
 * VERIFY_DIALOGS, which checks the boxes scripted with Expect against those the windows showed.
 */
#include "SettingsWindowTest.h"
#include "UiFixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <iterator>

namespace telvara::test {

namespace {

// Reads the WindowText colour from the control's palette, which these tests treat as the caption
// colour of a check box or radio button.
QColor Caption(const UiFixture& f, const char* name) {
    return f.Find(name)->palette().color(QPalette::WindowText);
}
// Looks the control up as a QAbstractButton, so one helper serves the sound check box, the radio
// buttons and the dialing choices.
bool Checked(const UiFixture& f, const char* name) {
    return f.Find<QAbstractButton>(name)->isChecked();
}
// The caption colour of a chosen radio button; the unchosen one of its pair is black.
const QColor kNavy(0, 0, 128);

} // namespace

void SettingsWindowTest::defaultsWithNoSettingsFile() {
    UiFixture f;
    // The box appears during start-up, so it must be scripted before Start; with no settings file
    // the window shows the defaults checked below.
    f.dialogs.Expect(MsgKind::Plain, QStringLiteral("INI file not found. Creating new INI file..."), MsgButton::Ok);
    f.Start();
    QCOMPARE(f.settings->windowTitle(), QStringLiteral("Settings"));
    QVERIFY(!Checked(f, "SoundCB"));
    // Sound off gives a blue caption and a hidden Image1; colourFeedback checks the red caption
    // and the shown image once it is on.
    QCOMPARE(Caption(f, "SoundCB"), QColor(Qt::blue));
    QVERIFY(f.Find("Image1")->isHidden());
    // The defaults are the male voice, metric, and the COM1 button, whose accessible name is Tone
    // Dialing.
    QVERIFY(Checked(f, "MaleRB") && Checked(f, "MetricRB") && Checked(f, "COM1"));
    QCOMPARE(Caption(f, "MaleRB"), kNavy);
    QCOMPARE(Caption(f, "MetricRB"), kNavy);
    QCOMPARE(Caption(f, "ImperialRB"), QColor(Qt::black));
    for (const char* field : {"SMTPServerEDT", "ReplyEDT", "POPServerEDT", "UsernameEDT", "PasswordEDT", "Edit1"})
        QVERIFY2(f.Find<QLineEdit>(field)->text().isEmpty(), field);
    const auto* pages = f.Find<QTabWidget>("PageControl1");
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->tabText(0), QStringLiteral("Telvara"));
    QCOMPARE(pages->tabText(1), QStringLiteral("E-Mail"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Dialing"));
    // ShowEmailPage makes EMailTAB the current tab, which is how the mail tests below reach the
    // server boxes.
    f.settings->ShowEmailPage();
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("EMailTAB"));
    VERIFY_DIALOGS(f);
}

void SettingsWindowTest::saveRoundTripsThroughTheFileToTheNextStart() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    f.main->PhoneBookProperties1Click();
    f.Click("SoundCB");
    f.Click("FemaleRB");
    f.Click("ImperialRB");
    f.Click("COM2");
    // The password holds spaces and an equals sign, and the prefix holds a comma: characters the
    // settings file has to keep through a save and a fresh read.
    const struct {
        const char* field;
        const char* text;
    } typed[] = {{"SMTPServerEDT", "smtp.example.org"}, {"ReplyEDT", "me@example.org"},
                 {"POPServerEDT", "pop.example.org"},   {"UsernameEDT", "me"},
                 {"PasswordEDT", "s3cret = yes"},       {"Edit1", "9,"}};
    for (const auto& t : typed) f.Find<QLineEdit>(t.field)->setText(QString::fromLatin1(t.text));
    f.Click("SaveBTN");
    QVERIFY(!f.settings->isVisible());
    Settings expected;
    // Each choice is held as a number: sound on is 1, the female voice 1, imperial 1, and the COM2
    // button the character '2'.
    expected.sound = 1;
    expected.voice = 1;
    expected.measurementSystem = 1;
    expected.comPort = '2';
    expected.smtpServer = QStringLiteral("smtp.example.org");
    expected.emailAddress = QStringLiteral("me@example.org");
    expected.popServer = QStringLiteral("pop.example.org");
    expected.username = QStringLiteral("me");
    expected.password = QStringLiteral("s3cret = yes");
    expected.dialingPrefix = QStringLiteral("9,");
    QCOMPARE(f.main->CurrentSettings(), expected);
    // Save has not written the file yet: it still holds exactly what WriteSettings wrote.
    QCOMPARE(f.ReadFile("Telvara.ini"), FormatSettings(Settings{})); // the file waits for the end
    f.Stop();
    // Stop writes the file. Its password line holds bytes other than the typed text and is
    // compared byte for byte, so any change in how the password is written fails here.
    QVERIFY(f.ReadFile("Telvara.ini")
                .contains("Password=l,\\k^m\x19"
                          "6\x19r^l\r\n"));

    // A second Start on the same folder reads that file back into the controls, and the password
    // box shows the typed text again.
    f.Start(); // the next start shows what was saved
    QVERIFY(Checked(f, "SoundCB") && Checked(f, "FemaleRB") && Checked(f, "ImperialRB") && Checked(f, "COM2"));
    QCOMPARE(Caption(f, "COM2"), kNavy);
    QCOMPARE(f.Find<QLineEdit>("PasswordEDT")->text(), QStringLiteral("s3cret = yes"));
    QCOMPARE(f.Find<QLineEdit>("Edit1")->text(), QStringLiteral("9,"));
    VERIFY_DIALOGS(f);
}

void SettingsWindowTest::closeAndReactivationDiscardTyping() {
    UiFixture f;
    Settings s;
    s.smtpServer = QStringLiteral("old.example.org");
    f.WriteSettings(s);
    f.Start();
    auto* server = f.Find<QLineEdit>("SMTPServerEDT");
    server->setText(QStringLiteral("new.example.org"));
    // Button1 is "&Close", which drops the typed server.
    f.Click("Button1");
    // FormActivate reloads the boxes from the current settings, so calling it stands for the
    // window being shown again.
    f.settings->FormActivate(); // shown again
    QCOMPARE(server->text(), QStringLiteral("old.example.org"));
    // Leaving the window and coming back reloads it too.
    f.settings->show();
    f.settings->activateWindow();
    // Activation goes through the window manager, so each switch waits until the window really is
    // active before the next step.
    QVERIFY(QTest::qWaitForWindowActive(f.settings.get()));
    server->setText(QStringLiteral("new.example.org"));
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    // Activating the settings window again reloads its boxes, dropping the typed server just as
    // Close did.
    f.settings->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.settings.get()));
    QCOMPARE(server->text(), QStringLiteral("old.example.org"));
    // Neither path stored the typing.
    QCOMPARE(f.main->CurrentSettings().smtpServer, QStringLiteral("old.example.org"));
    VERIFY_DIALOGS(f);
}

void SettingsWindowTest::colourFeedback() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    const struct {
        const char* click;
        const char* navy;
        const char* black;
    } pairs[] = {{"FemaleRB", "FemaleRB", "MaleRB"},
                 {"MaleRB", "MaleRB", "FemaleRB"},
                 {"ImperialRB", "ImperialRB", "MetricRB"},
                 {"MetricRB", "MetricRB", "ImperialRB"},
                 {"COM2", "COM2", "COM1"},
                 {"COM1", "COM1", "COM2"}};
    // Each click makes its own caption navy and its partner's black. The six rows go there and
    // back, so the window ends on male, metric and COM1 as it began.
    for (const auto& p : pairs) {
        f.Click(p.click);
        QCOMPARE(Caption(f, p.navy), kNavy);
        QCOMPARE(Caption(f, p.black), QColor(Qt::black));
    }
    // Turning sound on makes its caption red and shows Image1.
    f.Click("SoundCB");
    QCOMPARE(Caption(f, "SoundCB"), QColor(Qt::red));
    QVERIFY(!f.Find("Image1")->isHidden());
    VERIFY_DIALOGS(f);
}

void SettingsWindowTest::passwordIsHiddenAndRefusesWhatTheFileCannotKeep() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    auto* password = f.Find<QLineEdit>("PasswordEDT");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // The style is asked for the echo character with the box itself as widget, so the answer is
    // the one this box shows: an asterisk.
    QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), int('*'));
    QTest::keyClicks(password, QStringLiteral("abc"));
    QCOMPARE(password->text(), QStringLiteral("abc"));
    // Pasted text with a character the settings file can't store is refused with a note.
    QApplication::clipboard()->setText(QStringLiteral("d\x11"));
    password->paste();
    QCOMPARE(password->text(), QStringLiteral("abc"));
    QVERIFY(f.Find<QLabel>("PasswordNote")->text().contains(QStringLiteral("code 17")));
    // A typed valid character goes in and clears the note.
    QTest::keyClicks(password, QStringLiteral("d"));
    QCOMPARE(password->text(), QStringLiteral("abcd"));
    QVERIFY(f.Find<QLabel>("PasswordNote")->text().isEmpty());
    // The other texts refuse a line break, which the file could not keep.
    auto* server = f.Find<QLineEdit>("SMTPServerEDT");
    // Only the absence of the line break is checked, not how much of the rest of the pasted text
    // the box keeps.
    QApplication::clipboard()->setText(QStringLiteral("smtp\nexample"));
    server->paste();
    QVERIFY(!server->text().contains(QLatin1Char('\n')));
    VERIFY_DIALOGS(f);
}

void SettingsWindowTest::voiceTestFollowsTheButtonsOnScreen() {
    UiFixture f;
    f.WriteSettings(Settings{}); // sound off, male voice saved
    f.Start();
    // BitBtn1 plays the sample of the voice chosen on screen, not the saved one: first the male
    // voice, then, after the unsaved click on FemaleRB, the female one.
    f.Click("BitBtn1");
    f.Click("FemaleRB");
    f.Click("BitBtn1");
    // The sound fake records played file paths in order, and both files are looked for in the
    // fixture's folder.
    QCOMPARE(f.sound.played, (QStringList{f.File("sdtm.cls"), f.File("sdtw.cls")}));
    VERIFY_DIALOGS(f);
}

// An edit box cuts at 32,767 characters by default; the settings file keeps a value of any length.
void SettingsWindowTest::longTextsAreSavedWhole() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    const char* fields[] = {"SMTPServerEDT", "ReplyEDT", "POPServerEDT", "UsernameEDT", "PasswordEDT", "Edit1"};
    // Each box gets its own length and letter, box 0 forty thousand 'a' and box 5 forty thousand
    // and five 'f', so a cut text or two swapped fields fail the compares.
    for (int i = 0; i < 6; ++i) f.Find<QLineEdit>(fields[i])->setText(QString(40000 + i, QLatin1Char('a' + i)));
    f.Click("SaveBTN");
    const Settings& s = f.main->CurrentSettings();
    // The pointers follow the order of fields, pairing each box with the settings member it saves
    // to.
    const QString* saved[] = {&s.smtpServer, &s.emailAddress, &s.popServer, &s.username, &s.password, &s.dialingPrefix};
    for (int i = 0; i < 6; ++i) QCOMPARE(*saved[i], QString(40000 + i, QLatin1Char('a' + i)));
    // Stop writes the file and Start reads it, so the full lengths must survive the file as well
    // as the boxes.
    f.Stop();
    f.Start(); // through the file and back into the boxes
    for (int i = 0; i < 6; ++i)
        QCOMPARE(f.Find<QLineEdit>(fields[i])->text(), QString(40000 + i, QLatin1Char('a' + i)));
    VERIFY_DIALOGS(f);
}

// A screen reader names each field by the label beside it; the window is left only through its own buttons.
void SettingsWindowTest::fieldsAreNamedByTheirLabelsAndTheWindowHasNoTitleBarButtons() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    const struct {
        const char* field;
        const char* name;
    } named[] = {{"SoundCB", "Sound"},
                 {"MaleRB", "Male"},
                 {"FemaleRB", "Female"},
                 {"BitBtn1", "Test"},
                 {"ImperialRB", "Imperial"},
                 {"MetricRB", "Metric"},
                 {"SMTPServerEDT", "SMTP Server:"},
                 {"ReplyEDT", "E-Mail Address:"},
                 {"POPServerEDT", "POP Server:"},
                 {"UsernameEDT", "Username:"},
                 {"PasswordEDT", "Password:"},
                 {"Edit1", "Outside line access prefix:"},
                 {"COM1", "Tone Dialing"},
                 {"COM2", "Pulse Dialing"},
                 {"SaveBTN", "Save"},
                 {"Button1", "Close"}};
    for (const auto& n : named) {
        // The accessible Name must match the label's text exactly, colon included; buttons are
        // named by their own captions.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.Find(n.field));
        QVERIFY2(a, n.field);
        QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(n.name));
    }
    // With CustomizeWindowHint set, only the hints given decide the title bar, so none of the
    // button hints may be present; a failure prints the offending flag in hex.
    const Qt::WindowFlags flags = f.settings->windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        QVERIFY2(!flags.testFlag(button), qPrintable(QString::number(int(button), 16)));
    VERIFY_DIALOGS(f);
}

// "Advanced..." on the E-Mail page: its values are kept with the window's others, saved by "&Save" into the file's
// mail lines and discarded by "&Close"; what was typed on the page survives the trip to the dialog.
void SettingsWindowTest::advancedMailSettingsAreSavedWithTheWindowAndKeepTyping() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    f.settings->ShowEmailPage();
    QVERIFY(QTest::qWaitForWindowActive(f.settings.get()));
    auto* server = f.Find<QLineEdit>("SMTPServerEDT");
    server->setText(QStringLiteral("smtp.example.org"));
    // Opens the advanced dialog with AdvancedBTN, lets fill act on it, accepts it, and waits for
    // the settings window to be active again; each use of the dialog in this test goes through
    // this same round trip.
    const auto advanced = [&](auto fill) {
        f.Click("AdvancedBTN");
        auto* dialog = f.settings->findChild<QDialog*>(QStringLiteral("MailAdvanced"));
        QVERIFY(dialog && dialog->isVisible());
        fill(dialog);
        dialog->accept();
        f.settings->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.settings.get()));
    };
    advanced([](QDialog* d) {
        auto* smtp = d->findChild<QComboBox*>(QStringLiteral("SMTPSecurityCB"));
        QCOMPARE(smtp->currentIndex(), 0); // none: the classic port
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("SMTPPortEDT"))->placeholderText(), QStringLiteral("25"));
        // Index 1 changes the port hint to 587. The port box itself stays empty, which is why
        // smtpPort is saved as 0 below.
        smtp->setCurrentIndex(1);
        QCOMPARE(d->findChild<QLineEdit*>(QStringLiteral("SMTPPortEDT"))->placeholderText(), QStringLiteral("587"));
        d->findChild<QLineEdit*>(QStringLiteral("SMTPUsernameEDT"))->setText(QStringLiteral("me@example.org"));
        // A password the settings file can't store is refused in words, and the dialog can't be confirmed.
        auto* password = d->findChild<QLineEdit*>(QStringLiteral("SMTPPasswordEDT"));
        auto* problem = d->findChild<QLabel*>(QStringLiteral("SMTPPasswordProblem"));
        auto* ok = d->findChild<QDialogButtonBox*>(QStringLiteral("AdvancedButtons"))->button(QDialogButtonBox::Ok);
        // While the password holds code 17, the note is shown and OK is off; a valid password
        // hides the note and turns OK back on.
        password->setText(QStringLiteral("s3\x11"));
        QVERIFY(problem->isVisibleTo(d) && problem->text().contains(QStringLiteral("code 17")));
        QVERIFY(!ok->isEnabled());
        password->setText(QStringLiteral("s3cret"));
        QVERIFY(!problem->isVisibleTo(d));
        QVERIFY(ok->isEnabled());
        // Index 2 is saved as MailSecurity::Tls, and the typed port as 1995.
        d->findChild<QComboBox*>(QStringLiteral("POPSecurityCB"))->setCurrentIndex(2);
        d->findChild<QLineEdit*>(QStringLiteral("POPPortEDT"))->setText(QStringLiteral("1995"));
    });
    QCOMPARE(server->text(), QStringLiteral("smtp.example.org"));         // typing stays
    QCOMPARE(f.main->CurrentSettings().smtpSecurity, MailSecurity::None); // nothing saved yet
    // "&Save" stores what the accepted dialog held, together with the window's own boxes.
    f.Click("SaveBTN");
    const Settings& s = f.main->CurrentSettings();
    QCOMPARE(s.smtpServer, QStringLiteral("smtp.example.org"));
    QCOMPARE(s.smtpSecurity, MailSecurity::Upgrade);
    QCOMPARE(s.smtpPort, 0);
    QCOMPARE(s.smtpUsername, QStringLiteral("me@example.org"));
    QCOMPARE(s.smtpPassword, QStringLiteral("s3cret"));
    QCOMPARE(s.popSecurity, MailSecurity::Tls);
    QCOMPARE(s.popPort, 1995);
    // A change in the dialog followed by "&Close" is dropped.
    f.settings->ShowEmailPage();
    QVERIFY(QTest::qWaitForWindowActive(f.settings.get()));
    // The dialog is accepted with index 2, but "&Close" then drops it, so Upgrade stays.
    advanced([](QDialog* d) { d->findChild<QComboBox*>(QStringLiteral("SMTPSecurityCB"))->setCurrentIndex(2); });
    f.Click("Button1");
    QCOMPARE(f.main->CurrentSettings().smtpSecurity, MailSecurity::Upgrade);
    VERIFY_DIALOGS(f);
}

// The window has a title bar showing its caption, so it can be moved, and the window manager's single fixed border
// around it; it draws no border of its own inside that one.
void SettingsWindowTest::titleBarWithTheCaptionAndTheWindowManagersBorder() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    // The flags must be exactly these: a dialog whose title bar shows the caption with no buttons,
    // and a fixed-size border.
    QCOMPARE(f.settings->windowFlags(),
             Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    QCOMPARE(f.settings->windowTitle(), QStringLiteral("Settings"));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(f.settings->minimumSize(), f.settings->maximumSize());
    const QImage image = f.settings->grab().toImage();
    const QColor background = f.settings->palette().color(QPalette::Window);
    // The grab covers only the widget, not the window manager's frame. Both corners must show the
    // plain background, so a border drawn by the window itself fails the check.
    for (const QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1)})
        QCOMPARE(image.pixelColor(corner), background);
    VERIFY_DIALOGS(f);
}

// Escape presses "&Close": the window goes and what was typed is dropped, from a box as from a button.
void SettingsWindowTest::escapePressesClose() {
    // Escape is pressed once with the focus in an edit box and once on a button, each run in a
    // fresh fixture.
    for (const char* from : {"SMTPServerEDT", "SaveBTN"}) {
        UiFixture f;
        f.WriteSettings(Settings{});
        f.Start();
        f.settings->ShowEmailPage();
        QVERIFY(QTest::qWaitForWindowActive(f.settings.get()));
        f.Find<QLineEdit>("SMTPServerEDT")->setText(QStringLiteral("typed.example.org"));
        QWidget* w = f.Find(from);
        // The focus is set first so the key goes where a user's key would.
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY2(!f.settings->isVisible(), from);
        // The typed server is dropped, so CurrentSettings keeps the default empty server.
        QVERIFY(f.main->CurrentSettings().smtpServer.isEmpty());
        VERIFY_DIALOGS(f);
    }
}

// Each control of the advanced dialog that takes the focus is named by what it is for, never by the value it shows.
void SettingsWindowTest::advancedControlsAreNamedByWhatTheyAreFor() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.Start();
    // Opens the dialog directly rather than through AdvancedBTN.
    f.settings->ShowAdvancedMailSettings();
    auto* dialog = f.settings->findChild<QDialog*>(QStringLiteral("MailAdvanced"));
    QVERIFY(dialog && dialog->isVisible());
    const struct {
        const char* control;
        const char* name;
    } named[] = {{"SMTPSecurityCB", "Security:"},  {"SMTPPortEDT", "Port:"},       {"SMTPUsernameEDT", "Username:"},
                 {"SMTPPasswordEDT", "Password:"}, {"POPSecurityCB", "Security:"}, {"POPPortEDT", "Port:"}};
    for (const auto& n : named) {
        QAccessibleInterface* a =
            QAccessible::queryAccessibleInterface(dialog->findChild<QWidget*>(QString::fromLatin1(n.control)));
        QVERIFY2(a, n.control);
        QCOMPARE(a->text(QAccessible::Name), QString::fromLatin1(n.name));
    }
    // A security list keeps its choices as its child, where a reader finds them while the list is open.
    auto* security = dialog->findChild<QComboBox*>(QStringLiteral("SMTPSecurityCB"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(security);
    // The list's accessible interface has exactly one child, its popup view, found at index 0.
    QCOMPARE(list->childCount(), 1);
    QCOMPARE(list->child(0)->object(), static_cast<QObject*>(security->view()));
    QCOMPARE(list->indexOfChild(list->child(0)), 0);
    // And whatever else takes the focus there has a name.
    int focusable = 0;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // Widgets without tab focus are skipped, and so are those with a focus proxy, since the
        // focus goes to the proxy instead.
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
        ++focusable;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(a && !a->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }
    // The six named controls plus OK and Cancel give at least eight.
    QVERIFY(focusable >= int(std::size(named)) + 2); // the boxes, OK and Cancel
    dialog->reject();
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
