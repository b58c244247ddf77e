/*
 * Dials a number through a line service and reports each step as status text. Setters adjust the
 * number's leading dial letters and the call settings, and changing the call dialog shuts the line
 * down. Dial shuts the line down and opens it again, checks the number's stored length, adds a
 * dial-method letter and makes the call. LineCallback turns line replies and call states into
 * status lines. A single status window and the last status text are shared by every instance
 * through a function-local static; the window's widget may outlive the flag that lets status lines
 * reach it.
 */
#include "ui/TapiDial.h"
#include "core/Text.h"
#include "ui/CallWindow.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

namespace telvara {

namespace {

// One status window for the whole program, with the last status text.
struct StatusShared {
    // Turns null by itself once the widget is deleted.
    QPointer<QWidget> window;
    QListWidget* list = nullptr;
    // Whether status lines go to the window; while false, StatusForm and StatusList answer null
    // even if the widget still exists.
    bool exists = false;
    QString last;
};

// Built on first use and shared by every TTapiDial.
StatusShared& Shared() {
    static StatusShared shared;
    return shared;
}

} // namespace

const QString& TTapiDial::LastStatus() {
    return Shared().last;
}
QWidget* TTapiDial::StatusForm() {
    return Shared().exists ? Shared().window.data() : nullptr;
}
QListWidget* TTapiDial::StatusList() {
    return StatusForm() ? Shared().list : nullptr;
}

void TTapiDial::CreateStatusWindow() {
    StatusShared& s = Shared();
    // An existing widget is reused; a new one is built only when none exists or the last one was
    // deleted.
    if (!s.window) {
        auto* w =
            new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        w->setObjectName(QStringLiteral("DialStatusForm"));
        w->setWindowTitle(QStringLiteral("Dial Stauts"));
        w->setGeometry(527, 419, 230, 100);
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        s.list = new QListWidget(w);
        s.list->setObjectName(QStringLiteral("StatusList"));
        QFont f(QStringLiteral("MS Sans Serif"));
        f.setPointSize(8);
        s.list->setFont(f);
        layout->addWidget(s.list);
        s.window = w;
        // The window lives until the program ends.
        qAddPostRoutine([] { delete Shared().window.data(); });
    }
    // Set whether the window was built now or reused.
    s.exists = true;
}

void TTapiDial::ReleaseStatusWindow() {
    StatusShared& s = Shared();
    // Deleting the widget nulls the QPointer, so the next CreateStatusWindow builds a new one.
    delete s.window.data();
    s.list = nullptr;
    s.exists = false;
}

TTapiDial::TTapiDial(LineService& line, Dialogs& dialogs, QObject* parent)
    : QObject(parent), line_(line), dialogs_(dialogs), callWindow_(std::make_unique<CallWindow>(line)) {
    // Status lines are recorded from construction on, but the window is not shown here.
    if (!Shared().exists) CreateStatusWindow(); // hidden until asked for
}

TTapiDial::~TTapiDial() {
    statusWindow_ = false;
    // Clearing the flag first means ShutdownTapi's status line only updates the last text and is
    // not added to the list.
    Shared().exists = false; // the window itself stays until the program ends
    ShutdownTapi();
}

void TTapiDial::AddStatus(const QString& text) {
    StatusShared& s = Shared();
    // The last text is kept even with no window, so LastStatus always has the latest line.
    s.last = text;
    if (QListWidget* list = StatusList()) {
        list->addItem(QStringLiteral("-> ") + text);
        // Selecting the new last row keeps the newest line in view.
        list->setCurrentRow(list->count() - 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Properties

void TTapiDial::SetCallDialog(TCallDialog value) {
    if (value == callDialog_) return;
    callDialog_ = value;
    AddStatus(QStringLiteral("Call dialog set to: ") +
              (value == TCallDialog::None ? QStringLiteral("None") : QStringLiteral("Win95")));
    // The call dialog decides the media mode set in InitTapi, so the line is closed and gets the
    // new mode at the next Dial.
    ShutdownTapi();
}

void TTapiDial::SetDialTone(bool value) {
    if (value == dialTone_) return;
    if (value) {
        // A leading W asks for dial-tone detection: "5551234" becomes "W5551234", and clearing
        // removes the first character again.
        telephonNo_.prepend(QLatin1Char('W'));
        AddStatus(QStringLiteral("DialTone detection set"));
    } else {
        telephonNo_.remove(0, 1);
        AddStatus(QStringLiteral("DialTone detection cleared"));
    }
    dialTone_ = value;
}

void TTapiDial::SetDialMethod(TDialMethod value) {
    if (value == dialMethod_) return;
    const QChar letter = value == TDialMethod::Pulse ? QLatin1Char('P') : QLatin1Char('T');
    // A leading method letter is replaced, otherwise one is added: "5551234" set to Pulse becomes
    // "P5551234", then Tone gives "T5551234".
    if (telephonNo_.startsWith(QLatin1Char('T')) || telephonNo_.startsWith(QLatin1Char('P')))
        telephonNo_[0] = letter;
    else
        telephonNo_.prepend(letter);
    AddStatus(value == TDialMethod::Pulse ? QStringLiteral("Dialing changed to Pulse")
                                          : QStringLiteral("Dialing changed to Tone"));
    dialMethod_ = value;
}

void TTapiDial::SetStatusWindow(bool value) {
    if (value == statusWindow_) return;
    statusWindow_ = value;
    if (!value) {
        // Turning the window off deletes it; turning it on builds a window if none is in use and
        // shows it.
        if (Shared().exists) ReleaseStatusWindow();
    } else if (!Shared().exists) {
        CreateStatusWindow();
        Shared().window->show();
    }
}

// ---------------------------------------------------------------------------------------------
// The line

void TTapiDial::InitTapi() {
    AddStatus(QStringLiteral("Initializing TAPI"));
    // Call parameters start from defaults on each initialization, so nothing from an earlier call
    // carries over.
    callParams_ = LineCallParams{};
    callParams_.bearerMode = LINEBEARERMODE_VOICE;
    callParams_.mediaMode =
        callDialog_ == TCallDialog::Win95 ? LINEMEDIAMODE_INTERACTIVEVOICE : LINEMEDIAMODE_DATAMODEM;
    // Stays true unless every step up to opening the line succeeds.
    bool failed = true;
    uint32_t devices = 0;
    auto callback = [this](uint32_t device, uint32_t message, uintptr_t instance, intptr_t p1, intptr_t p2,
                           intptr_t p3) { LineCallback(device, message, instance, p1, p2, p3); };
    // A negative answer from any line call means failure; zeroed handles tell ShutdownTapi there
    // is nothing to close.
    if (line_.Initialize(&lineApp_, callback, &devices) < 0) {
        lineApp_ = 0;
    } else if (devices == 0) {
        line_.Shutdown(lineApp_);
        lineApp_ = 0;
        AddStatus(QStringLiteral("No TAPI devices"));
    } else {
        uint32_t version = 0, extension = 0;
        if (line_.NegotiateApiVersion(lineApp_, 0, 0x00010000, 0x10000000, &version, &extension) < 0) {
            line_.Shutdown(lineApp_);
            lineApp_ = 0;
            AddStatus(QStringLiteral("Error in lineNegotiateAPIVersion"));
        } else if (line_.Open(lineApp_, LINEMAPPER, &lineHandle_, version, 0, 0, LINECALLPRIVILEGE_NONE, 0,
                              &callParams_) < 0) {
            line_.Shutdown(lineApp_);
            lineApp_ = 0;
            lineHandle_ = 0;
            AddStatus(QStringLiteral("Error in LineOpen"));
        } else {
            failed = false;
        }
    }
    // Reported whenever no line is open at the end, whichever step failed.
    if (lineHandle_ == 0) AddStatus(QStringLiteral("Error!!"));
    if (!failed) AddStatus(QStringLiteral("TAPI successfully initialized"));
}

void TTapiDial::ShutdownTapi() {
    // The line is closed before the application is shut down, and both handles are zeroed, so a
    // repeated call skips both.
    if (lineHandle_ != 0) line_.Close(lineHandle_);
    if (lineApp_ != 0) line_.Shutdown(lineApp_);
    lineHandle_ = 0;
    lineApp_ = 0;
    AddStatus(QStringLiteral("TAPI terminated"));
}

void TTapiDial::Dial() {
    // The line is opened afresh for every dial, so changed settings take effect; an empty number
    // stops after that.
    ShutdownTapi();
    InitTapi();
    if (telephonNo_.isEmpty()) return;
    // The component hands over at most 30 characters; a longer number is refused, never cut.
    const QByteArray number = ToStored(telephonNo_);
    // The length counted is that of the stored bytes, not of the characters shown.
    if (number.size() > kMaxNumber) {
        AddStatus(QStringLiteral("Number too long"));
        dialogs_.Message(MsgKind::Warning,
                         QStringLiteral("The number %1 is %2 characters long; at most %3 can be dialed.")
                             .arg(telephonNo_)
                             .arg(number.size())
                             .arg(kMaxNumber),
                         MsgButton::Ok);
        return;
    }
    // The chosen method reaches the modem even when the number carries no method letter of its own.
    QByteArray address = number;
    // For example, "W5551234" with Pulse is dialed as "PW5551234", while "T5551234" is dialed as
    // it is.
    if (!address.startsWith('T') && !address.startsWith('P'))
        address.prepend(dialMethod_ == TDialMethod::Pulse ? 'P' : 'T');
    const int32_t result = line_.MakeCall(lineHandle_, &call_, address, 0, &callParams_);
    if (result < 0) AddStatus(QStringLiteral("Error in lineMakeCall"));
    // With no call dialog, the call lasts until the user presses OK in this modal message, and
    // then it is dropped.
    if (callDialog_ == TCallDialog::None && result >= 0) {
        dialogs_.Message(MsgKind::Plain, QStringLiteral("Hangup?"), MsgButton::Ok,
                         QStringLiteral("Talking to ") + telephonNo_);
        HangUp();
    }
    if (result < 0) {
        dialogs_.Message(MsgKind::Plain, QStringLiteral("Error attempting to dial! Be sure COM Port is not in use."),
                         MsgButton::Ok);
        // After a failed call the line is opened again, ready for the next dial.
        ShutdownTapi();
        InitTapi();
    }
}

void TTapiDial::HangUp() {
    AddStatus(line_.Drop(call_) < 0 ? QStringLiteral("Error in lineDrop") : QStringLiteral("Line Dropped"));
}

// For call-state messages the first argument is what DeallocateCall and GetCallInfo are given, and
// zero is skipped; param1 is the new state and param2 its mode.
void TTapiDial::LineCallback(uint32_t device, uint32_t message, uintptr_t, intptr_t param1, intptr_t param2, intptr_t) {
    if (message == LINE_REPLY) {
        AddStatus(param2 < 0 ? QStringLiteral("Reply error") : QStringLiteral("LINE_REPLY ok"));
        return;
    }
    if (message != LINE_CALLSTATE) return;
    switch (uint32_t(param1)) {
    case LINECALLSTATE_IDLE:
        if (device != 0) {
            line_.DeallocateCall(device);
            AddStatus(QStringLiteral("Idle - call deallocated"));
        }
        break;
    case LINECALLSTATE_DIALING:
        AddStatus(QStringLiteral("Dialing"));
        break;
    case LINECALLSTATE_BUSY:
        AddStatus(QStringLiteral("Busy"));
        break;
    case LINECALLSTATE_CONNECTED:
        if (device != 0) {
            QString appName;
            const int32_t result = line_.GetCallInfo(device, &appName);
            AddStatus(QStringLiteral("Connected: ") + (result == 0 ? appName : QString()));
        }
        break;
    case LINECALLSTATE_PROCEEDING:
        AddStatus(QStringLiteral("Proceeding"));
        break;
    case LINECALLSTATE_DISCONNECTED:
        // Modes other than normal and busy are reported with no word after the colon.
        AddStatus(QStringLiteral("Disconnected: ") + (param2 == LINEDISCONNECTMODE_NORMAL ? QStringLiteral("normal")
                                                      : param2 == LINEDISCONNECTMODE_BUSY ? QStringLiteral("busy")
                                                                                          : QString()));
        break;
    default:
        break;
    }
}

} // namespace telvara
