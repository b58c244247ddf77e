#include "platform/ModemLineService.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <utility>

namespace telvara {

// ---- Replies of the modem ----

ModemReply ModemReplyParser::Classify(const QByteArray& line) {
    using Kind = ModemReply::Kind;
    const QByteArray text = line.trimmed().toUpper();
    static const std::pair<const char*, Kind> verbose[] = {
        {"OK", Kind::Ok},
        {"ERROR", Kind::Error},
        {"BUSY", Kind::Busy},
        {"NO CARRIER", Kind::NoCarrier},
        {"NO DIALTONE", Kind::NoDialtone},
        {"NO DIAL TONE", Kind::NoDialtone},
        {"NO ANSWER", Kind::NoAnswer},
    };
    for (const auto& [code, kind] : verbose)
        if (text == code) return {kind, line};
    if (text.startsWith("CONNECT")) return {Kind::Connect, line};
    // Numeric result codes, for a modem whose stored profile has V0.
    static const std::pair<char, Kind> numeric[] = {
        {'0', Kind::Ok},         {'1', Kind::Connect}, {'3', Kind::NoCarrier}, {'4', Kind::Error},
        {'6', Kind::NoDialtone}, {'7', Kind::Busy},    {'8', Kind::NoAnswer},
    };
    for (const auto& [code, kind] : numeric)
        if (text.size() == 1 && text[0] == code) return {kind, line};
    return {Kind::Info, line};
}

QList<ModemReply> ModemReplyParser::Feed(const QByteArray& bytes) {
    QList<ModemReply> replies;
    for (const char ch : bytes) {
        if (ch == '\r' || ch == '\n') {
            const QByteArray line = line_.trimmed();
            const bool discarded = std::exchange(discarding_, false);
            line_.clear();
            if (discarded || line.isEmpty()) continue;
            if (line.size() >= 2 && line.first(2).toUpper() == "AT") continue; // our command, echoed
            replies << Classify(line);
        } else if (!discarding_) {
            line_ += ch;
            if (line_.size() > kMaxLine) {
                line_.clear();
                discarding_ = true;
            }
        }
    }
    return replies;
}

void ModemReplyParser::Reset() {
    line_.clear();
    discarding_ = false;
}

// ---- The call window ----

namespace {

constexpr int kBaudRate = 115200;

// The small window of a voice call: asks the user to pick up the receiver, then to talk or hang up.
class CallWindowWidget : public QWidget {
public:
    CallWindowWidget(std::function<void()> talk, std::function<void()> hangUp) : hangUp_(hangUp) {
        setObjectName(QStringLiteral("CallWindow"));
        setWindowTitle(QStringLiteral("Telvara call"));
        setWindowFlag(Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_QuitOnClose, false); // closing it ends the call, not the program
        auto* text = new QLabel(QStringLiteral("Pick up the receiver and click Talk"), this);
        auto* talkButton = new QPushButton(QStringLiteral("Talk"), this);
        talkButton->setObjectName(QStringLiteral("TalkBtn"));
        talkButton->setDefault(true);
        auto* hangUpButton = new QPushButton(QStringLiteral("Hang Up"), this);
        hangUpButton->setObjectName(QStringLiteral("HangUpBtn"));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(talkButton);
        buttons->addWidget(hangUpButton);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text);
        layout->addLayout(buttons);
        connect(talkButton, &QPushButton::clicked, this, [talk = std::move(talk)] { talk(); });
        connect(hangUpButton, &QPushButton::clicked, this, [this] { hangUp_(); });
    }

protected:
    // Closing the window leaves no receiver off the hook: it hangs up.
    void closeEvent(QCloseEvent* event) override {
        if (isVisible()) hangUp_();
        event->accept();
    }

private:
    std::function<void()> hangUp_;
};

bool IsDialable(const QByteArray& address) {
    if (address.isEmpty()) return false;
    // A ';' would end the dial string early; control characters would end the command.
    return std::all_of(address.begin(), address.end(),
                       [](char ch) { return uchar(ch) >= 0x20 && uchar(ch) < 0x7f && ch != ';'; });
}

bool SupportsParams(const LineCallParams* params) {
    if (!params) return true;
    return (params->bearerMode & ~LINEBEARERMODE_VOICE) == 0 &&
           (params->mediaMode & ~(LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM)) == 0;
}

// ttyUSB2 before ttyUSB10.
bool ByNumber(const QString& a, const QString& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

} // namespace

// ---- Finding modems ----

ModemLineService::ModemLineService(std::optional<QStringList> devices, ModemLimits limits)
    : candidates_(std::move(devices)), limits_(limits), port_(std::make_unique<QSerialPort>()) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &ModemLineService::OnTimeout);
    connect(port_.get(), &QSerialPort::readyRead, this, &ModemLineService::OnReadyRead);
    connect(port_.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError || error == QSerialPort::WriteError)
            PortLost();
    });
}

ModemLineService::~ModemLineService() {
    if (line_ != 0) Close(line_);
    port_->disconnect(this);
}

QStringList ModemLineService::FindDevices(const QString& devDir) {
    QStringList found;
    const auto add = [&found](const QString& path) {
        const QString target = QFileInfo(path).canonicalFilePath(); // empty for a dangling link
        if (!target.isEmpty() && !found.contains(target)) found << target;
    };
    const auto filters = QDir::Files | QDir::System | QDir::NoDotAndDotDot;
    const QDir byId(devDir + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& entry : byId.entryInfoList(filters, QDir::Name)) add(entry.filePath());
    const QDir dev(devDir);
    for (const QString& pattern : {QStringLiteral("ttyACM*"), QStringLiteral("ttyUSB*")}) {
        QStringList names = dev.entryList({pattern}, filters);
        std::sort(names.begin(), names.end(), ByNumber);
        for (const QString& name : names) add(dev.filePath(name));
    }
    return found;
}

bool ModemLineService::OpenPort(QSerialPort& port, const QString& path) const {
    port.setPortName(path);
    port.setBaudRate(kBaudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

bool ModemLineService::Probe(const QString& path) const {
    QSerialPort port;
    if (!OpenPort(port, path)) return false;
    port.clear();
    port.write("AT\r");
    ModemReplyParser parser;
    const QDeadlineTimer deadline(limits_.probeMs);
    while (!deadline.hasExpired()) {
        if (!port.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)))) break;
        for (const ModemReply& reply : parser.Feed(port.readAll()))
            if (reply.IsFinal()) return reply.kind == ModemReply::Kind::Ok;
    }
    return false;
}

// ---- The line service ----

int32_t ModemLineService::Initialize(uint32_t* lineApp, LineCallback callback, uint32_t* numDevices) {
    if (!lineApp || !numDevices || !callback) return LINEERR_OPERATIONFAILED;
    if (app_ != 0) return LINEERR_RESOURCEUNAVAIL; // one application at a time
    devices_.clear();
    for (const QString& path : candidates_ ? *candidates_ : FindDevices())
        if (Probe(path)) devices_ << path;
    app_ = nextHandle_++;
    callback_ = std::move(callback);
    *lineApp = app_;
    *numDevices = uint32_t(devices_.size());
    return 0;
}

int32_t ModemLineService::NegotiateApiVersion(uint32_t lineApp, uint32_t deviceId, uint32_t lowVersion,
                                              uint32_t highVersion, uint32_t* apiVersion, uint32_t* extensionId) {
    if (lineApp == 0 || lineApp != app_) return LINEERR_INVALAPPHANDLE;
    if (deviceId >= uint32_t(devices_.size())) return LINEERR_BADDEVICEID;
    if (!apiVersion || !extensionId) return LINEERR_OPERATIONFAILED;
    if (lowVersion > kApiVersion || highVersion < kApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = kApiVersion;
    *extensionId = 0;
    return 0;
}

int32_t ModemLineService::Open(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion,
                               uint32_t /*extVersion*/, uintptr_t callbackInstance, uint32_t /*privileges*/,
                               uint32_t /*mediaModes*/, const LineCallParams* params) {
    if (lineApp == 0 || lineApp != app_) return LINEERR_INVALAPPHANDLE;
    if (!line) return LINEERR_OPERATIONFAILED;
    if (apiVersion != kApiVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
    qsizetype index = 0;
    if (deviceId == LINEMAPPER) {
        if (devices_.isEmpty()) return LINEERR_NODEVICE;
    } else if (deviceId >= uint32_t(devices_.size())) {
        return LINEERR_BADDEVICEID;
    } else {
        index = deviceId;
    }
    if (!SupportsParams(params)) return LINEERR_NODEVICE; // voice or data on a voice line, nothing else
    if (line_ != 0) return LINEERR_RESOURCEUNAVAIL;       // the service drives one line
    if (!OpenPort(*port_, devices_[index])) return LINEERR_RESOURCEUNAVAIL;
    parser_.Reset();
    linePath_ = devices_[index];
    line_ = nextHandle_++;
    instance_ = callbackInstance;
    lineMediaMode_ = params ? params->mediaMode : 0;
    *line = line_;
    return 0;
}

int32_t ModemLineService::MakeCall(uint32_t line, uint32_t* call, const QByteArray& destAddress,
                                   uint32_t /*countryCode*/, const LineCallParams* params) {
    if (line == 0 || line != line_) return LINEERR_INVALLINEHANDLE;
    if (!call) return LINEERR_OPERATIONFAILED;
    if (!IsDialable(destAddress)) return LINEERR_INVALADDRESS;
    if (call_) return LINEERR_CALLUNAVAIL;
    if (!port_->isOpen() && !OpenPort(*port_, linePath_)) return LINEERR_RESOURCEUNAVAIL; // it went away
    const uint32_t media = params ? params->mediaMode : lineMediaMode_;
    Call placed;
    placed.handle = nextHandle_++;
    placed.voice = (media & LINEMEDIAMODE_INTERACTIVEVOICE) || !(media & LINEMEDIAMODE_DATAMODEM);
    placed.address = destAddress;
    placed.makeRequest = nextRequest_++;
    call_ = placed;
    *call = placed.handle;
    // Whatever an earlier call left unread is no answer to this one.
    port_->clear(QSerialPort::Input);
    port_->readAll();
    parser_.Reset();
    QTimer::singleShot(0, this, [this, handle = placed.handle] {
        if (call_ && call_->handle == handle && call_->phase == Phase::Setup && call_->setupStep == 0)
            SendNextSetupCommand();
    });
    return placed.makeRequest;
}

int32_t ModemLineService::Drop(uint32_t call) {
    if (call == 0) return LINEERR_INVALCALLHANDLE;
    if (call_ && call_->handle == call) {
        const int32_t request = nextRequest_++;
        call_->drops.push_back(request);
        StartHangUp();
        return request;
    }
    if (std::find(endedCalls_.begin(), endedCalls_.end(), call) != endedCalls_.end()) {
        const int32_t request = nextRequest_++;
        Report(0, LINE_REPLY, request, 0); // nothing left to drop
        return request;
    }
    return LINEERR_INVALCALLHANDLE;
}

int32_t ModemLineService::GetCallInfo(uint32_t call, QString* appName) {
    const bool known = (call_ && call_->handle == call) ||
                       std::find(endedCalls_.begin(), endedCalls_.end(), call) != endedCalls_.end();
    if (call == 0 || !known) return LINEERR_INVALCALLHANDLE;
    if (!appName) return LINEERR_OPERATIONFAILED;
    const QString name = QCoreApplication::applicationName();
    *appName = name.isEmpty() ? QStringLiteral("Telvara") : name;
    return 0;
}

int32_t ModemLineService::DeallocateCall(uint32_t call) {
    if (call == 0) return LINEERR_INVALCALLHANDLE;
    if (call_ && call_->handle == call) {
        HangUpAndForget(); // deallocating a live call ends it, without reports
        return 0;
    }
    const auto ended = std::find(endedCalls_.begin(), endedCalls_.end(), call);
    if (ended == endedCalls_.end()) return LINEERR_INVALCALLHANDLE;
    endedCalls_.erase(ended);
    return 0;
}

int32_t ModemLineService::Close(uint32_t line) {
    if (line == 0 || line != line_) return LINEERR_INVALLINEHANDLE;
    HangUpAndForget();
    endedCalls_.clear();
    events_.clear(); // reports about this line's calls would name handles that are gone
    port_->close();
    parser_.Reset();
    line_ = 0;
    instance_ = 0;
    linePath_.clear();
    return 0;
}

int32_t ModemLineService::Shutdown(uint32_t lineApp) {
    if (lineApp == 0 || lineApp != app_) return LINEERR_INVALAPPHANDLE;
    if (line_ != 0) Close(line_);
    app_ = 0;
    callback_ = nullptr;
    events_.clear();
    devices_.clear();
    return 0;
}

// ---- The call, step by step ----

void ModemLineService::Send(const QByteArray& command, int limitMs) {
    awaiting_ = true;
    wait_.start(limitMs);
    if (port_->write(command) != command.size())
        QTimer::singleShot(0, this, [this] { PortLost(); }); // reported from the event loop, as always
}

void ModemLineService::SendNextSetupCommand() {
    static const QByteArray setup[] = {"ATZ\r", "ATE0V1\r", "ATX4\r"};
    if (call_->setupStep < int(std::size(setup))) {
        Send(setup[call_->setupStep++], limits_.commandMs);
        return;
    }
    call_->phase = Phase::Dialing;
    Send("ATD" + call_->address + (call_->voice ? ";\r" : "\r"), limits_.dialMs);
    ReportState(LINECALLSTATE_DIALING);
}

void ModemLineService::OnReadyRead() {
    // A reply may end the call or close the port; each is looked at with the state it leaves.
    for (const ModemReply& reply : parser_.Feed(port_->readAll())) OnReply(reply);
}

void ModemLineService::OnReply(const ModemReply& reply) {
    if (!call_ || !reply.IsFinal()) return;
    const bool answered = std::exchange(awaiting_, false);
    if (answered) wait_.stop();
    switch (call_->phase) {
    case Phase::Setup:
        if (!answered) return;
        if (reply.kind == ModemReply::Kind::Ok)
            SendNextSetupCommand();
        else
            FailRequest();
        return;
    case Phase::Dialing:
        if (answered) OnDialResult(reply.kind);
        return;
    case Phase::Proceeding:
    case Phase::Online:
    case Phase::EscapeGuard:
        // The other end hung up, or the line dropped.
        if (reply.kind == ModemReply::Kind::NoCarrier) {
            HideCallWindow();
            ReplyToDrops(0);
            ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
            EndCall();
        }
        return;
    case Phase::Escaping:
        if (answered) SendHangUp();
        return;
    case Phase::HangingUp:
        if (answered) FinishHangUp();
        return;
    }
}

void ModemLineService::OnTimeout() {
    if (!call_) return;
    awaiting_ = false;
    switch (call_->phase) {
    case Phase::Setup:
        FailRequest();
        return;
    case Phase::Dialing:
        port_->write("\r"); // any character stops the dialing and puts the modem back on hook
        FailRequest();
        return;
    case Phase::EscapeGuard:
        call_->phase = Phase::Escaping;
        Send("+++", limits_.commandMs);
        return;
    case Phase::Escaping:
        SendHangUp(); // no answer: hang up all the same
        return;
    case Phase::HangingUp:
        FinishHangUp();
        return;
    case Phase::Proceeding:
    case Phase::Online:
        return;
    }
}

void ModemLineService::OnDialResult(ModemReply::Kind kind) {
    using Kind = ModemReply::Kind;
    switch (kind) {
    case Kind::Ok: // a voice call: the modem is back in command mode, off hook
        ReplyToMakeCall(0);
        call_->phase = Phase::Proceeding;
        ReportState(LINECALLSTATE_PROCEEDING);
        if (call_->voice) ShowCallWindow();
        return;
    case Kind::Connect:
        ReplyToMakeCall(0);
        call_->phase = Phase::Online;
        ReportState(LINECALLSTATE_CONNECTED);
        return;
    case Kind::Busy:
        ReplyToMakeCall(0);
        ReportState(LINECALLSTATE_BUSY);
        ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
        EndCall();
        return;
    case Kind::NoCarrier:
        ReplyToMakeCall(0);
        ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        EndCall();
        return;
    case Kind::NoAnswer:
        ReplyToMakeCall(0);
        ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NOANSWER);
        EndCall();
        return;
    case Kind::Error:
    case Kind::NoDialtone:
    case Kind::Info:
        FailRequest();
        return;
    }
}

void ModemLineService::OnTalk() {
    if (!call_ || call_->phase != Phase::Proceeding) return;
    // The handset has the call now; the modem leaves it.
    ReportState(LINECALLSTATE_CONNECTED);
    StartHangUp();
}

void ModemLineService::StartHangUp() {
    HideCallWindow();
    switch (call_->phase) {
    case Phase::Online: // a data call: back to command mode first
        call_->phase = Phase::EscapeGuard;
        awaiting_ = false;
        wait_.start(limits_.escapeGuardMs);
        return;
    case Phase::EscapeGuard:
    case Phase::Escaping:
    case Phase::HangingUp:
        return; // under way
    case Phase::Setup:
    case Phase::Dialing: // the first character of ATH stops the dialing
    case Phase::Proceeding:
        SendHangUp();
        return;
    }
}

void ModemLineService::SendHangUp() {
    call_->phase = Phase::HangingUp;
    Send("ATH\r", limits_.commandMs);
}

void ModemLineService::FinishHangUp() {
    const bool placed = call_->makeRequest == 0;
    if (!placed) ReplyToMakeCall(LINEERR_OPERATIONFAILED); // dropped before the call got through
    ReplyToDrops(0);
    if (placed) ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    EndCall();
}

void ModemLineService::FailRequest() {
    ReplyToMakeCall(LINEERR_OPERATIONFAILED);
    ReplyToDrops(0);
    EndCall();
}

void ModemLineService::PortLost() {
    if (port_->isOpen()) port_->close();
    parser_.Reset();
    wait_.stop();
    awaiting_ = false;
    if (!call_) return;
    if (call_->makeRequest != 0)
        ReplyToMakeCall(LINEERR_OPERATIONFAILED);
    else
        ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    ReplyToDrops(0);
    EndCall();
}

void ModemLineService::HangUpAndForget() {
    if (!call_) return;
    if (port_->isOpen()) {
        port_->write("ATH\r");
        port_->flush();
    }
    wait_.stop();
    awaiting_ = false;
    HideCallWindow();
    call_.reset();
}

// ---- Reports ----

void ModemLineService::ReplyToMakeCall(int32_t result) {
    if (call_->makeRequest == 0) return;
    Report(0, LINE_REPLY, std::exchange(call_->makeRequest, 0), result);
}

void ModemLineService::ReplyToDrops(int32_t result) {
    for (const int32_t request : call_->drops) Report(0, LINE_REPLY, request, result);
    call_->drops.clear();
}

void ModemLineService::ReportState(uint32_t state, uint32_t mode) {
    Report(call_->handle, LINE_CALLSTATE, state, mode);
}

void ModemLineService::EndCall() {
    HideCallWindow();
    wait_.stop();
    awaiting_ = false;
    ReportState(LINECALLSTATE_IDLE);
    endedCalls_.push_back(call_->handle);
    call_.reset();
}

void ModemLineService::Report(uint32_t handle, uint32_t message, intptr_t p1, intptr_t p2) {
    events_.push_back({handle, message, p1, p2});
    QMetaObject::invokeMethod(this, &ModemLineService::DeliverOne, Qt::QueuedConnection);
}

void ModemLineService::DeliverOne() {
    if (events_.empty() || !callback_) return;
    const Event event = events_.front();
    events_.pop_front();
    // The callback may close the line or shut the service down; nothing of ours is touched after it.
    const LineCallback callback = callback_;
    callback(event.handle, event.message, instance_, event.p1, event.p2, 0);
}

// ---- The call window ----

void ModemLineService::ShowCallWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return; // no windows: Drop ends the call
    if (!window_)
        window_ = std::make_unique<CallWindowWidget>([this] { OnTalk(); },
                                                     [this] {
                                                         if (call_ && call_->phase == Phase::Proceeding) StartHangUp();
                                                     });
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void ModemLineService::HideCallWindow() {
    if (window_) window_->hide();
}

} // namespace telvara
