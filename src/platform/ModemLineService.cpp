#include "platform/ModemLineService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <unistd.h>
#include <utility>

namespace telvara {

namespace {

#ifndef QT_NO_DEBUG
// Phase changes, in debug builds: QT_LOGGING_RULES="telvara.modem.debug=false" silences them.
Q_LOGGING_CATEGORY(lcModem, "telvara.modem")
#endif

constexpr int kBaudRate = 115200;

bool OpenSerial(QSerialPort& port, const QString& path) {
    port.setPortName(path);
    port.setBaudRate(kBaudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

bool IsPortFailure(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError || error == QSerialPort::WriteError;
}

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

// One device asked whether it is a modem: "AT" goes out, and a final answer, the end of the wait or a
// failing port comes back through the event loop. Nothing here waits.
class ModemProbe {
public:
    enum class Verdict { Waiting, Modem, NotModem };

    // `done` runs once, when the verdict is in; it may not destroy the probe.
    ModemProbe(const QString& path, int limitMs, std::function<void()> done) : path_(path), done_(std::move(done)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Finish(false); });
        QObject::connect(&port_, &QSerialPort::readyRead, &timer_, [this] {
            for (const ModemReply& reply : parser_.Feed(port_.readAll()))
                if (reply.IsFinal()) return Finish(reply.kind == ModemReply::Kind::Ok);
        });
        QObject::connect(&port_, &QSerialPort::errorOccurred, &timer_, [this](QSerialPort::SerialPortError error) {
            if (IsPortFailure(error)) Finish(false);
        });
        if (!OpenSerial(port_, path)) {
            // Asked of the system itself: the port reports a device locked by another program the same way.
            denied_ = ::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES;
            Finish(false);
            return;
        }
        port_.clear();
        timer_.start(limitMs);
        if (port_.write("AT\r") != 3) Finish(false);
    }

    const QString& Path() const { return path_; }
    Verdict Result() const { return verdict_; }
    // The device could not be opened for want of permission.
    bool Denied() const { return denied_; }

private:
    void Finish(bool modem) {
        if (verdict_ != Verdict::Waiting) return;
        verdict_ = modem ? Verdict::Modem : Verdict::NotModem;
        timer_.stop();
        port_.close(); // the line opens the modem's device itself
        done_();
    }

    QString path_;
    std::function<void()> done_;
    QSerialPort port_;
    QTimer timer_;
    ModemReplyParser parser_;
    Verdict verdict_ = Verdict::Waiting;
    bool denied_ = false;
};

// ---- Finding the modem ----

ModemLineService::ModemLineService(std::optional<QStringList> devices, ModemLimits limits)
    : candidates_(std::move(devices)), limits_(limits), port_(std::make_unique<QSerialPort>()) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &ModemLineService::OnTimeout);
    connect(port_.get(), &QSerialPort::readyRead, this, &ModemLineService::OnReadyRead);
    connect(port_.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (IsPortFailure(error)) PortLost();
    });
}

ModemLineService::~ModemLineService() {
    if (line_ != 0) Close(line_);
    probes_.clear();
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

void ModemLineService::StartCall() {
    // The modem found before is used until it fails; one that went away is looked for again.
    if (!modem_.isEmpty() && (port_->isOpen() || OpenLine(modem_))) {
        // Whatever an earlier call left unread is no answer to this one.
        port_->clear(QSerialPort::Input);
        port_->readAll();
        parser_.Reset();
        Send("ATZ\r", Phase::Resetting, limits_.commandMs);
        return;
    }
    modem_.clear();
    StartProbe();
}

void ModemLineService::StartProbe() {
    SetPhase(Phase::Probing);
    ++searches_;
    // Every candidate is asked at once, so silent devices cost one wait in all, not one each.
    const auto done = [this] { QMetaObject::invokeMethod(this, &ModemLineService::OnProbeDone, Qt::QueuedConnection); };
    for (const QString& path : candidates_ ? *candidates_ : FindDevices())
        probes_.push_back(std::make_unique<ModemProbe>(path, limits_.probeMs, done));
    done(); // with no candidate at all, the search ends here
}

void ModemLineService::OnProbeDone() {
    if (phase_ != Phase::Probing) return;
    // The first device in order that answers is the modem, whichever answers sooner, so that the same
    // modem is chosen every time.
    QString found;
    bool denied = false;
    for (const auto& probe : probes_) {
        denied = denied || probe->Denied();
        if (probe->Result() == ModemProbe::Verdict::Waiting) return;
        if (probe->Result() == ModemProbe::Verdict::Modem) {
            found = probe->Path();
            break;
        }
    }
    StopProbes();
    if (found.isEmpty()) {
        FailCall(denied ? CallOutcome::NoAccess : CallOutcome::NoModem, LINEERR_NODEVICE);
    } else if (!OpenLine(found)) {
        FailCall(CallOutcome::Unplugged); // gone between its answer and now
    } else {
        modem_ = found;
        Send("ATZ\r", Phase::Resetting, limits_.commandMs);
    }
}

void ModemLineService::StopProbes() {
    probes_.clear();
}

bool ModemLineService::OpenLine(const QString& path) {
    if (port_->isOpen()) port_->close();
    parser_.Reset();
    return OpenSerial(*port_, path);
}

void ModemLineService::ForgetModem() {
    modem_.clear();
    if (port_->isOpen()) port_->close();
    parser_.Reset();
}

// ---- The line service ----

int32_t ModemLineService::Initialize(uint32_t* lineApp, LineCallback callback, uint32_t* numDevices) {
    if (!lineApp || !numDevices || !callback) return LINEERR_OPERATIONFAILED;
    if (app_ != 0) return LINEERR_RESOURCEUNAVAIL; // one application at a time
    app_ = nextHandle_++;
    callback_ = std::move(callback);
    *lineApp = app_;
    *numDevices = 1;
    return 0;
}

int32_t ModemLineService::NegotiateApiVersion(uint32_t lineApp, uint32_t deviceId, uint32_t lowVersion,
                                              uint32_t highVersion, uint32_t* apiVersion, uint32_t* extensionId) {
    if (lineApp == 0 || lineApp != app_) return LINEERR_INVALAPPHANDLE;
    if (deviceId != 0) return LINEERR_BADDEVICEID;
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
    if (deviceId != LINEMAPPER && deviceId != 0) return LINEERR_BADDEVICEID;
    if (!SupportsParams(params)) return LINEERR_NODEVICE; // voice or data on a voice line, nothing else
    if (line_ != 0) return LINEERR_RESOURCEUNAVAIL;       // the service drives one line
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
    const uint32_t media = params ? params->mediaMode : lineMediaMode_;
    Call placed;
    placed.handle = nextHandle_++;
    placed.voice = (media & LINEMEDIAMODE_INTERACTIVEVOICE) || !(media & LINEMEDIAMODE_DATAMODEM);
    placed.address = destAddress;
    placed.makeRequest = nextRequest_++;
    call_ = placed;
    *call = placed.handle;
    SetPhase(Phase::Starting);
    if (view_) view_->CallStarted();
    // Looking for the modem and dialing happen from the event loop; the outcome comes as LINE_REPLY.
    QTimer::singleShot(0, this, [this, handle = placed.handle] {
        if (call_ && call_->handle == handle && phase_ == Phase::Starting) StartCall();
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
    // The modem stays known: the next line uses it without looking for it again.
    if (port_->isOpen()) port_->close();
    parser_.Reset();
    line_ = 0;
    instance_ = 0;
    return 0;
}

int32_t ModemLineService::Shutdown(uint32_t lineApp) {
    if (lineApp == 0 || lineApp != app_) return LINEERR_INVALAPPHANDLE;
    if (line_ != 0) Close(line_);
    app_ = 0;
    callback_ = nullptr;
    events_.clear();
    return 0;
}

void ModemLineService::Talk() {
    if (!call_ || phase_ != Phase::Proceeding) return;
    // The handset has the call now; the modem leaves it.
    ReportState(LINECALLSTATE_CONNECTED);
    StartHangUp();
}

void ModemLineService::HangUpByUser() {
    if (call_ && phase_ == Phase::Proceeding) StartHangUp();
}

// ---- The call, step by step ----

const char* ModemLineService::PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Idle:
        return "Idle";
    case Phase::Starting:
        return "Starting";
    case Phase::Probing:
        return "Probing";
    case Phase::Resetting:
        return "Resetting";
    case Phase::SettingFormat:
        return "SettingFormat";
    case Phase::SettingResults:
        return "SettingResults";
    case Phase::Dialing:
        return "Dialing";
    case Phase::Proceeding:
        return "Proceeding";
    case Phase::Online:
        return "Online";
    case Phase::EscapeGuard:
        return "EscapeGuard";
    case Phase::Escaping:
        return "Escaping";
    case Phase::HangingUp:
        return "HangingUp";
    }
    return "?";
}

void ModemLineService::SetPhase(Phase phase) {
    if (phase == phase_) return;
#ifndef QT_NO_DEBUG
    qCDebug(lcModem, "%s -> %s", PhaseName(phase_), PhaseName(phase));
#endif
    phase_ = phase;
}

void ModemLineService::Send(const QByteArray& command, Phase awaited, int limitMs) {
    SetPhase(awaited);
    wait_.start(limitMs);
    // An empty command is a wait for silence, as before "+++".
    if (!command.isEmpty() && port_->write(command) != command.size())
        QTimer::singleShot(0, this, [this] { PortLost(); }); // reported from the event loop, as always
}

void ModemLineService::OnReadyRead() {
    // A reply may end the call or close the port; each is looked at with the state it leaves.
    for (const ModemReply& reply : parser_.Feed(port_->readAll())) Dispatch(reply);
}

void ModemLineService::OnTimeout() {
    Dispatch({ModemReply::Kind::Timeout, {}});
}

void ModemLineService::Dispatch(const ModemReply& reply) {
    if (!call_ || !reply.IsFinal()) return; // information and RING decide nothing
    switch (phase_) {
    case Phase::Idle:
    case Phase::Starting:
    case Phase::Probing:
        return; // nothing was asked of this port yet
    case Phase::Resetting:
        return OnResetReply(reply);
    case Phase::SettingFormat:
        return OnFormatReply(reply);
    case Phase::SettingResults:
        return OnResultsReply(reply);
    case Phase::Dialing:
        return OnDialReply(reply);
    case Phase::Proceeding:
    case Phase::Online:
        return OnLineReport(reply);
    case Phase::EscapeGuard:
        return OnEscapeGuardEnd(reply);
    case Phase::Escaping:
        return OnEscapeReply(reply);
    case Phase::HangingUp:
        return OnHangUpReply(reply);
    }
}

bool ModemLineService::SetupAnswered(const ModemReply& reply) {
    wait_.stop();
    switch (reply.kind) {
    case ModemReply::Kind::Ok:
        return true;
    case ModemReply::Kind::Timeout:
        ForgetModem(); // looked for again on the next call
        FailCall(CallOutcome::ModemSilent);
        return false;
    default:
        FailCall(CallOutcome::ModemError);
        return false;
    }
}

void ModemLineService::OnResetReply(const ModemReply& reply) {
    if (SetupAnswered(reply)) Send("ATE0V1\r", Phase::SettingFormat, limits_.commandMs);
}

void ModemLineService::OnFormatReply(const ModemReply& reply) {
    if (SetupAnswered(reply)) Send("ATX4\r", Phase::SettingResults, limits_.commandMs);
}

void ModemLineService::OnResultsReply(const ModemReply& reply) {
    if (!SetupAnswered(reply)) return;
    Send("ATD" + call_->address + (call_->voice ? ";\r" : "\r"), Phase::Dialing, limits_.dialMs);
    ReportState(LINECALLSTATE_DIALING);
}

void ModemLineService::OnDialReply(const ModemReply& reply) {
    using Kind = ModemReply::Kind;
    wait_.stop();
    switch (reply.kind) {
    case Kind::Ok: // a voice call: the modem is back in command mode, off hook
        ReplyToMakeCall(0);
        SetPhase(Phase::Proceeding);
        ReportState(LINECALLSTATE_PROCEEDING);
        if (call_->voice && view_) view_->ShowPickUp();
        return;
    case Kind::Connect:
        ReplyToMakeCall(0);
        SetPhase(Phase::Online);
        ReportState(LINECALLSTATE_CONNECTED);
        return;
    case Kind::Busy:
        ReplyToMakeCall(0);
        ReportState(LINECALLSTATE_BUSY);
        return EndWithOutcome(CallOutcome::Busy, LINEDISCONNECTMODE_BUSY);
    case Kind::NoCarrier:
        ReplyToMakeCall(0);
        return EndWithOutcome(CallOutcome::NoAnswer, LINEDISCONNECTMODE_NORMAL);
    case Kind::NoAnswer:
        ReplyToMakeCall(0);
        return EndWithOutcome(CallOutcome::NoAnswer, LINEDISCONNECTMODE_NOANSWER);
    case Kind::NoDialtone:
        return FailCall(CallOutcome::NoDialtone);
    case Kind::Timeout:
        port_->write("\r"); // any character stops the dialing and puts the modem back on hook
        port_->flush();
        ForgetModem();
        return FailCall(CallOutcome::ModemSilent);
    case Kind::Error:
    case Kind::Info:
        return FailCall(CallOutcome::ModemError);
    }
}

void ModemLineService::OnLineReport(const ModemReply& reply) {
    // The other end hung up, or the line dropped.
    if (reply.kind != ModemReply::Kind::NoCarrier) return;
    if (view_) view_->HideCall();
    ReplyToDrops(0);
    ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    EndCall();
}

void ModemLineService::OnEscapeGuardEnd(const ModemReply& reply) {
    if (reply.kind == ModemReply::Kind::Timeout)
        Send("+++", Phase::Escaping, limits_.commandMs);
    else
        OnLineReport(reply);
}

void ModemLineService::OnEscapeReply(const ModemReply& /*reply*/) {
    // An answer or none: hang up all the same.
    Send("ATH\r", Phase::HangingUp, limits_.commandMs);
}

void ModemLineService::OnHangUpReply(const ModemReply& /*reply*/) {
    wait_.stop();
    FinishHangUp();
}

void ModemLineService::StartHangUp() {
    if (view_) view_->HideCall();
    switch (phase_) {
    case Phase::Idle:
    case Phase::EscapeGuard:
    case Phase::Escaping:
    case Phase::HangingUp:
        return; // none, or under way
    case Phase::Starting:
    case Phase::Probing: // nothing went to a modem yet
        StopProbes();
        return FinishHangUp();
    case Phase::Online: // a data call: back to command mode first, after a guard of silence
        return Send({}, Phase::EscapeGuard, limits_.escapeGuardMs);
    case Phase::Resetting:
    case Phase::SettingFormat:
    case Phase::SettingResults:
    case Phase::Dialing: // the first character of ATH stops the dialing
    case Phase::Proceeding:
        return Send("ATH\r", Phase::HangingUp, limits_.commandMs);
    }
}

void ModemLineService::FinishHangUp() {
    const bool placed = call_->makeRequest == 0;
    if (!placed) ReplyToMakeCall(LINEERR_OPERATIONFAILED); // dropped before the call got through
    ReplyToDrops(0);
    if (placed) ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
    EndCall();
}

void ModemLineService::FailCall(CallOutcome outcome, int32_t error) {
    ReplyToMakeCall(error);
    ReplyToDrops(0);
    EndCall();
    if (view_) view_->ShowOutcome(outcome);
}

void ModemLineService::EndWithOutcome(CallOutcome outcome, uint32_t mode) {
    ReplyToDrops(0);
    ReportState(LINECALLSTATE_DISCONNECTED, mode);
    EndCall();
    if (view_) view_->ShowOutcome(outcome);
}

void ModemLineService::PortLost() {
    ForgetModem();
    wait_.stop();
    if (!call_) return;
    // A call the person or the program was already ending needs no word about it.
    const bool ending = phase_ == Phase::EscapeGuard || phase_ == Phase::Escaping || phase_ == Phase::HangingUp;
    if (call_->makeRequest != 0)
        ReplyToMakeCall(LINEERR_OPERATIONFAILED);
    else
        ReportState(LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
    ReplyToDrops(0);
    EndCall();
    if (view_) {
        if (ending)
            view_->HideCall();
        else
            view_->ShowOutcome(CallOutcome::Unplugged);
    }
}

void ModemLineService::HangUpAndForget() {
    if (!call_) return;
    StopProbes();
    const bool modemBusy = phase_ != Phase::Starting && phase_ != Phase::Probing;
    if (modemBusy && port_->isOpen()) {
        port_->write("ATH\r");
        port_->flush();
    }
    wait_.stop();
    if (view_) view_->HideCall();
    call_.reset();
    SetPhase(Phase::Idle);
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
    wait_.stop();
    ReportState(LINECALLSTATE_IDLE);
    endedCalls_.push_back(call_->handle);
    call_.reset();
    SetPhase(Phase::Idle);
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

} // namespace telvara
