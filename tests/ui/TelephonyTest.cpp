/*
 * Drives the dialer component, its call window and the main window's dial and speak commands
 * against the fixture's scripted line service, dialogs and sound. Each test builds its own
 * UiFixture and drains the shared status list with TakeLog, so that only the lines its own steps
 * log are compared. It then checks three things: that log, the calls the line service recorded,
 * and the boxes shown. VERIFY_DIALOGS at each end fails the test when a scripted box went unshown
 * or a different one appeared.
 */
#include "TelephonyTest.h"
#include "UiFixture.h"
#include "ui/CallWindow.h"
#include "ui/TapiDial.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace telvara::test {

namespace {

// The status window's log since the last call, without the "-> " of each line.
QStringList TakeLog() {
    // The status list belongs to the class, not to one component, so every test reads it through
    // here; with no status list the result is empty.
    QStringList lines;
    if (QListWidget* list = TTapiDial::StatusList()) {
        // mid(3) drops the first three characters, so "-> Dialing" comes back as "Dialing";
        // clearing afterwards makes the next call start fresh.
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text().mid(3);
        list->clear();
    }
    return lines;
}

// Keeps the recorded calls that start with prefix, in order; for example "MakeCall" picks
// "MakeCall line=1 address=T777" out from among the Initialize and Open entries.
QStringList Only(const QStringList& calls, const QString& prefix) {
    QStringList out;
    for (const QString& c : calls)
        if (c.startsWith(prefix)) out << c;
    return out;
}

// The exact text of the box a failed dial shows; dialWithoutDevices scripts it once for the whole
// failing sequence.
const QString kDialError = QStringLiteral("Error attempting to dial! Be sure COM Port is not in use.");

} // namespace

void TelephonyTest::propertySetters() {
    UiFixture f;
    TTapiDial tap(f.line, f.dialogs);
    // Discards what the constructor logged, so the comparison below holds only the setters' own
    // lines.
    TakeLog();
    QCOMPARE(tap.TelephonNo(), QStringLiteral("9865"));
    QCOMPARE(tap.CallDialog(), TCallDialog::None);
    QVERIFY(!tap.DialTone());
    QVERIFY(tap.StatusWindow());
    QVERIFY(TTapiDial::StatusForm() && !TTapiDial::StatusForm()->isVisible());
    QCOMPARE(TTapiDial::StatusForm()->windowTitle(), QStringLiteral("Dial Stauts"));

    // The number is rebuilt from the method and the dial-tone flag: Pulse gives "P9865", Tone
    // gives "T9865"; after the plain number is set again, dial-tone detection gives "W9865" and
    // clearing it gives back "9865".
    tap.SetDialMethod(TDialMethod::Pulse);
    QCOMPARE(tap.TelephonNo(), QStringLiteral("P9865"));
    tap.SetDialMethod(TDialMethod::Tone);
    QCOMPARE(tap.TelephonNo(), QStringLiteral("T9865"));
    tap.SetTelephonNo(QStringLiteral("9865"));
    tap.SetDialTone(true);
    QCOMPARE(tap.TelephonNo(), QStringLiteral("W9865"));
    tap.SetDialTone(false);
    QCOMPARE(tap.TelephonNo(), QStringLiteral("9865"));
    tap.SetCallDialog(TCallDialog::Win95);
    QCOMPARE(TakeLog(), (QStringList{"Dialing changed to Pulse", "Dialing changed to Tone", "DialTone detection set",
                                     "DialTone detection cleared", "Call dialog set to: Win95", "TAPI terminated"}));
    // Setting a value it already has changes nothing and logs nothing.
    tap.SetDialMethod(TDialMethod::Tone);
    // Each value here equals the current one, so none of these four calls adds a log line or
    // changes the number.
    tap.SetDialTone(false);
    tap.SetCallDialog(TCallDialog::Win95);
    tap.SetStatusWindow(true);
    QCOMPARE(TakeLog(), QStringList());
    QCOMPARE(tap.TelephonNo(), QStringLiteral("9865"));
    QCOMPARE(TTapiDial::LastStatus(), QStringLiteral("TAPI terminated"));
    VERIFY_DIALOGS(f);
}

void TelephonyTest::dialWithoutDevices() {
    UiFixture f;
    TTapiDial tap(f.line, f.dialogs);
    // With no devices the line cannot be initialized, and MakeCall is scripted to fail as it would
    // on a line that was never opened.
    f.line.numDevices = 0;
    f.line.results[QStringLiteral("MakeCall")] = LINEERR_INVALLINEHANDLE; // no line was opened
    TakeLog();
    f.dialogs.Expect(MsgKind::Plain, kDialError, MsgButton::Ok, MsgButton::Ok);
    tap.Dial();
    // The expected order: reopen, no devices, then MakeCall tried anyway and failing; after that
    // comes a second reopen that also finds none. The whole sequence shows just one error box.
    QCOMPARE(TakeLog(),
             (QStringList{"TAPI terminated", "Initializing TAPI", "No TAPI devices", "Error!!", "Error in lineMakeCall",
                          "TAPI terminated", "Initializing TAPI", "No TAPI devices", "Error!!"}));
    QCOMPARE(Only(f.line.calls, QStringLiteral("MakeCall")), QStringList{"MakeCall line=0 address=T9865"});
    VERIFY_DIALOGS(f);
}

void TelephonyTest::dialWithoutANumberOnlyReopensTheLine() {
    UiFixture f;
    TTapiDial tap(f.line, f.dialogs);
    // With an empty number, Dial still terminates and reinitializes the line, but it never reaches
    // MakeCall.
    tap.SetTelephonNo(QString());
    TakeLog();
    tap.Dial();
    QCOMPARE(TakeLog(), (QStringList{"TAPI terminated", "Initializing TAPI", "TAPI successfully initialized"}));
    QVERIFY(Only(f.line.calls, QStringLiteral("MakeCall")).isEmpty());
    VERIFY_DIALOGS(f);
}

void TelephonyTest::voiceCallAndItsReports() {
    UiFixture f;
    TTapiDial tap(f.line, f.dialogs);
    tap.SetCallDialog(TCallDialog::Win95);
    tap.SetTelephonNo(QStringLiteral("9555-1234"));
    TakeLog();
    // The handle the scripted MakeCall hands out; the state reports below name 7 so that they
    // concern this call.
    f.line.callHandle = 7;
    tap.Dial();
    // The last four calls are the full open sequence; this Win95-dialog call opens with media
    // 0x00000004, where the default in dataCallAsksToHangUp opens with LINEMEDIAMODE_DATAMODEM.
    QCOMPARE(f.line.calls.mid(f.line.calls.size() - 4),
             (QStringList{"Initialize", "NegotiateApiVersion app=1 device=0 low=0x00010000 high=0x10000000",
                          "Open app=1 device=LINEMAPPER version=0x00010004 privileges=0x00000001 bearer=0x00000001 "
                          "media=0x00000004",
                          "MakeCall line=1 address=T9555-1234"}));
    // The reports of the line service, through the event loop.
    f.line.Queue(0, LINE_REPLY, 1, 0);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_DIALING);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_PROCEEDING);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_CONNECTED);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_BUSY);
    f.line.Queue(7, LINE_CALLSTATE, 0x8); // a state the component ignores
    f.line.Queue(0, LINE_REPLY, 1, LINEERR_OPERATIONFAILED);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    f.line.Queue(7, LINE_CALLSTATE, LINECALLSTATE_IDLE);
    f.line.Queue(0, LINE_CALLSTATE, LINECALLSTATE_IDLE); // no call handle: nothing to release
    TakeLog();
    // The reports arrive through the event loop, so QTRY_VERIFY keeps the loop running until the
    // scripted queue is empty.
    QTRY_VERIFY(!f.line.HasQueued());
    // Each report logs one line, except the ignored state 0x8 and the IDLE without a handle. The
    // UNAVAIL disconnect mode has no text, so its line ends after "Disconnected: ".
    QCOMPARE(TakeLog(),
             (QStringList{"LINE_REPLY ok", "Dialing", "Proceeding", "Connected: Telvara", "Busy", "Reply error",
                          "Disconnected: normal", "Disconnected: busy", "Disconnected: ", "Idle - call deallocated"}));
    // Only the IDLE for call 7 releases the call; the handle-0 IDLE records no DeallocateCall.
    QVERIFY(f.line.calls.contains(QStringLiteral("DeallocateCall call=7")));
    VERIFY_DIALOGS(f);
}

void TelephonyTest::dataCallAsksToHangUp() {
    UiFixture f;
    TTapiDial tap(f.line, f.dialogs);
    // With the default call dialog, Dial asks "Hangup?" while the call is up; answering OK is what
    // drops call 1.
    f.dialogs.Expect(MsgKind::Plain, QStringLiteral("Hangup?"), MsgButton::Ok, MsgButton::Ok,
                     QStringLiteral("Talking to 9865"));
    tap.Dial();
    // Shown() records each box as "Kind: text [title]", so the number being talked to appears in
    // the box title.
    QCOMPARE(f.dialogs.Shown().last(), QStringLiteral("Plain: Hangup? [Talking to 9865]"));
    QCOMPARE(f.line.openParams.mediaMode, LINEMEDIAMODE_DATAMODEM);
    QCOMPARE(f.line.calls.last(), QStringLiteral("Drop call=1"));
    QCOMPARE(TTapiDial::LastStatus(), QStringLiteral("Line Dropped"));
    VERIFY_DIALOGS(f);
}

void TelephonyTest::callWindowShowsWhatTheLineReports() {
    UiFixture f;
    // A unique_ptr, so that the component can be destroyed partway through and the line's pointer
    // to its window checked afterwards.
    auto tap = std::make_unique<TTapiDial>(f.line, f.dialogs);
    CallWindow* window = tap->Window();
    QVERIFY(window && f.line.view == window);
    QVERIFY(!window->isVisible());
    const auto button = [window](const char* name) {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    };
    const auto text = [window] { return window->findChild<QLabel*>(QStringLiteral("CallText"))->text(); };

    // Waiting for the receiver: Talk, Hang Up, Escape and the close button each answer the line once.
    const struct {
        const char* how;
        const char* answer;
    } endings[] = {
        {"TalkBtn", "Talk"}, {"HangUpBtn", "HangUpByUser"}, {"close", "HangUpByUser"}, {"Escape", "HangUpByUser"}};
    for (const auto& e : endings) {
        // Cleared on each pass, so each ending is compared on its own.
        f.line.calls.clear();
        f.line.view->ShowPickUp();
        QVERIFY(window->isVisible());
        QCOMPARE(text(), QStringLiteral("Pick up the receiver and click Talk"));
        QVERIFY(button("TalkBtn")->isVisible() && button("HangUpBtn")->isVisible() && !button("CloseBtn")->isVisible());
        const QString how = QString::fromLatin1(e.how);
        if (how == QLatin1String("close"))
            window->close();
        else if (how == QLatin1String("Escape"))
            QTest::keyClick(window, Qt::Key_Escape);
        else
            button(e.how)->click();
        f.line.view->HideCall(); // as the line does once the call ends
        // Exactly one answer per ending; closing the window and pressing Escape count as hanging
        // up, the same as the button.
        QCOMPARE(f.line.calls, QStringList{QString::fromLatin1(e.answer)});
        QVERIFY(!window->isVisible());
    }

    // An outcome only asks to be closed, and closing it answers nothing.
    f.line.calls.clear();
    // The outcome view swaps the prompt buttons for a lone Close button.
    f.line.view->ShowOutcome(CallOutcome::Busy);
    QVERIFY(window->isVisible());
    QCOMPARE(text(), QStringLiteral("The line is busy."));
    QVERIFY(!button("TalkBtn")->isVisible() && !button("HangUpBtn")->isVisible() && button("CloseBtn")->isVisible());
    button("CloseBtn")->click();
    QVERIFY(!window->isVisible());
    f.line.view->ShowOutcome(CallOutcome::NoDialtone);
    QCOMPARE(text(), QStringLiteral("No dial tone."));
    // A new call hides an outcome still on screen, and neither hiding nor Close sends the line
    // anything.
    f.line.view->CallStarted(); // the next call
    QVERIFY(!window->isVisible());
    QVERIFY(f.line.calls.isEmpty());

    // Destroying the component clears line.view, so the line keeps no pointer to a deleted window.
    tap.reset();
    QVERIFY(f.line.view == nullptr);
    VERIFY_DIALOGS(f);
}

void TelephonyTest::tooLongANumberIsRefused() {
    UiFixture f;
    TTapiDial tap(f.line, f.dialogs);
    tap.SetCallDialog(TCallDialog::Win95);
    // One character over the limit: Dial warns with the length and the maximum, and makes no call.
    const QString number = QStringLiteral("1234567890123456789012345678901"); // 31 characters
    tap.SetTelephonNo(number);
    f.dialogs.Expect(MsgKind::Warning,
                     QStringLiteral("The number %1 is 31 characters long; at most 30 can be dialed.").arg(number),
                     MsgButton::Ok);
    tap.Dial();
    QVERIFY(Only(f.line.calls, QStringLiteral("MakeCall")).isEmpty());
    // Exactly 30 characters are passed on whole, with the T of tone dialing in front.
    tap.SetTelephonNo(number.left(30)); // 30 go through whole
    tap.Dial();
    QCOMPARE(Only(f.line.calls, QStringLiteral("MakeCall")),
             QStringList{QStringLiteral("MakeCall line=1 address=T") + number.left(30)});
    VERIFY_DIALOGS(f);
}

void TelephonyTest::dialCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("prefix");
    // The char goes into Settings::comPort: '2' makes the line dial by pulse (P), while '1' and
    // '\r' leave it on tone (T).
    QTest::addColumn<char>("method");
    QTest::addColumn<QString>("question"); // the number in the question
    QTest::addColumn<QString>("dialed");   // what the component is given
    QTest::addColumn<QString>("address");  // what reaches the line service
    QTest::newRow("home number with prefix 9") << "DialHomeNumber1"
                                               << "9" << '1' << "555-1234"
                                               << "9555-1234"
                                               << "T9555-1234";
    QTest::newRow("business number by pulse") << "DialBusinessNumber1"
                                              << "" << '2' << "(305) 555-0126"
                                              << "(305) 555-0126"
                                              << "P(305) 555-0126";
    // The prefix is added once to the typed number: "0123 45" is confirmed as typed and dialed as
    // "9,0123 45".
    QTest::newRow("custom number, prefix once") << "DialCustomNumber1"
                                                << "9," << '1' << "0123 45"
                                                << "9,0123 45"
                                                << "T9,0123 45";
    QTest::newRow("pop-up Dial a Number") << "DialaNumber1"
                                          << "" << '\r' << "777"
                                          << "777"
                                          << "T777";
}

void TelephonyTest::dialCommands() {
    QFETCH(QString, command);
    QFETCH(QString, prefix);
    QFETCH(char, method);
    QFETCH(QString, question);
    QFETCH(QString, dialed);
    QFETCH(QString, address);
    UiFixture f;
    Settings s;
    s.dialingPrefix = prefix;
    s.comPort = method;
    f.WriteSettings(s);
    f.WriteContact(QStringLiteral("555-1234"), QStringLiteral("(305) 555-0126"));
    f.Start();
    // Custom and pop-up dialing ask for the number first; the confirmation shows it without the
    // prefix, which is added only afterwards, so "555-1234" becomes "9555-1234".
    if (command.contains(QStringLiteral("Custom")) || command.contains(QStringLiteral("aNumber")))
        f.dialogs.ExpectInput(QStringLiteral("Dial A Number"), QStringLiteral("Enter the number to dial:"), question);
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to dial %1 ?").arg(question),
                     MsgButton::Yes, MsgButton::Yes | MsgButton::No);
    TakeLog();
    f.Trigger(qPrintable(command));
    // The window's number and the component's number both carry the prefix; only the address the
    // line receives adds T or P.
    QCOMPARE(f.main->NumberToDial(), dialed);
    QCOMPARE(f.main->Tap().TelephonNo(), dialed);
    QCOMPARE(Only(f.line.calls, QStringLiteral("MakeCall")),
             QStringList{QStringLiteral("MakeCall line=1 address=") + address});
    // The pulse row alone logs a change of method, because the component starts on tone.
    QCOMPARE(TakeLog().contains(QStringLiteral("Dialing changed to Pulse")), method == '2');
    VERIFY_DIALOGS(f);
}

void TelephonyTest::dialCommandsThatDoNothing() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.WriteBook({{"Adams", "Ann"}}); // a home phone, no business phone
    f.Start();
    QVERIFY(!f.Enabled("DialBusinessNumber1"));
    // Calling the slot directly passes by the disabled menu item, and the empty box still leads to
    // no box being shown.
    f.main->DialBusinessNumber1Click(); // the box is empty: nothing, not even a question
    // Answering No to the confirmation dials nothing.
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to dial 555-0100 ?"), MsgButton::No);
    f.Trigger("DialHomeNumber1");
    f.dialogs.ExpectInput(QStringLiteral("Dial A Number"), QStringLiteral("Enter the number to dial:"), QString(),
                          false);
    f.Trigger("DialCustomNumber1");
    f.dialogs.ExpectInput(QStringLiteral("Dial A Number"), QStringLiteral("Enter the number to dial:"), QString());
    f.Trigger("DialCustomNumber1"); // OK on an empty field
    QVERIFY(Only(f.line.calls, QStringLiteral("MakeCall")).isEmpty());
    // Neither the refused confirmation nor either input box ever initializes the line service.
    QVERIFY(Only(f.line.calls, QStringLiteral("Initialize")).isEmpty());
    VERIFY_DIALOGS(f);
}

void TelephonyTest::speakingSteps() {
    UiFixture f;
    Settings s;
    s.sound = 1;
    s.voice = 1;
    f.WriteSettings(s);
    // Two numbers to speak: the business number "9 6" is interrupted after its first character,
    // and the home number "555-12" is spoken whole.
    f.WriteContact(QStringLiteral("555-12"), QStringLiteral("9 6"));
    f.Start();
    auto* timer = f.main->findChild<QTimer*>(QStringLiteral("Timer5"));
    QVERIFY(!timer->isActive());
    QCOMPARE(timer->interval(), 600);
    f.main->BusPhoneEdtDblClick();
    QVERIFY(timer->isActive());
    f.main->Timer5Timer();
    // One tick on the business number plays only sd9w.cls and keeps the 600 ms step.
    QCOMPARE(timer->interval(), 600);
    // The home number interrupts the business number and starts from its first character.
    f.main->HomePhoneEdtDblClick();
    QStringList intervals;
    while (timer->isActive()) {
        f.main->Timer5Timer();
        intervals << QString::number(timer->interval());
    }
    // The intervals are read after each tick until the timer stops itself: six ticks for "555-12",
    // with the dash playing nothing, which is why only five sounds follow sd9w.cls.
    QCOMPARE(intervals, (QStringList{"600", "600", "600", "200", "600", "500"}));
    QCOMPARE(f.sound.played, (QStringList{f.File("sd9w.cls"), f.File("sd5w.cls"), f.File("sd5w.cls"),
                                          f.File("sd5w.cls"), f.File("sd1w.cls"), f.File("sd2w.cls")}));
    VERIFY_DIALOGS(f);
}

void TelephonyTest::speakingNeedsSoundAndADisplayedNumber() {
    UiFixture f;
    Settings s;
    s.sound = 0;
    f.WriteSettings(s);
    f.WriteBook({{"Adams", "Ann"}});
    f.Start();
    auto* timer = f.main->findChild<QTimer*>(QStringLiteral("Timer5"));
    f.main->HomePhoneEdtDblClick(); // sound off
    QVERIFY(!timer->isActive());
    // CurrentSettings is changed in place, so sound is switched on without going back to the
    // settings file.
    f.main->CurrentSettings().sound = 1;
    f.main->BusPhoneEdtDblClick(); // empty box
    QVERIFY(!timer->isActive());
    f.Click("Editbtn");
    // While a contact is being edited, a double-click does not speak its number.
    f.main->HomePhoneEdtDblClick(); // being edited
    QVERIFY(!timer->isActive());
    f.Click("Cancelbtn");
    // A real mouse double-click shows that the box's event reaches the slot. The timer only starts
    // here, and no tick has run yet, so no sound has played.
    QTest::mouseDClick(f.Find("HomePhoneEdt"), Qt::LeftButton); // a real double-click on a displayed number
    QVERIFY(timer->isActive());
    QVERIFY(f.sound.played.isEmpty());
    VERIFY_DIALOGS(f);
}

} // namespace telvara::test
