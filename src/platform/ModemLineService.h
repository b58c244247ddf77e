#pragma once
// The line service on a Hayes-compatible modem: looks for the modem on the serial ports without blocking,
// places calls with AT commands and turns the modem's answers into line replies, call states and what the
// call window tells the person.
#include "core/ModemReply.h"
#include "platform/LineService.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QSerialPort;

namespace telvara {

// How long the service waits for the modem, in milliseconds.
struct ModemLimits {
    int probeMs = 1000;       // an answer to "AT" while looking for the modem
    int commandMs = 5000;     // an answer to a setup command or to ATH
    int dialMs = 60000;       // the outcome of ATD
    int escapeGuardMs = 1100; // silence before "+++" takes a data call back to command mode
};

class ModemProbe;

class ModemLineService : public QObject, public LineService {
    Q_OBJECT
public:
    // `devices` lists the device paths to look for the modem on; without it they are found on the system
    // (see FindDevices).
    explicit ModemLineService(std::optional<QStringList> devices = std::nullopt, ModemLimits limits = {});
    ~ModemLineService() override;

    // The service offers one line: the modem, wherever it is plugged in. It is looked for when a call is
    // placed (never inside a call of this interface), and a call that finds none fails with
    // LINEERR_NODEVICE and the outcome NoModem.
    int32_t Initialize(uint32_t* lineApp, LineCallback callback, uint32_t* numDevices) override;
    int32_t NegotiateApiVersion(uint32_t lineApp, uint32_t deviceId, uint32_t lowVersion, uint32_t highVersion,
                                uint32_t* apiVersion, uint32_t* extensionId) override;
    int32_t Open(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion, uint32_t extVersion,
                 uintptr_t callbackInstance, uint32_t privileges, uint32_t mediaModes,
                 const LineCallParams* params) override;
    int32_t MakeCall(uint32_t line, uint32_t* call, const QByteArray& destAddress, uint32_t countryCode,
                     const LineCallParams* params) override;
    int32_t Drop(uint32_t call) override;
    int32_t GetCallInfo(uint32_t call, QString* appName) override;
    int32_t DeallocateCall(uint32_t call) override;
    int32_t Close(uint32_t line) override;
    int32_t Shutdown(uint32_t lineApp) override;
    void SetCallView(CallView* view) override { view_ = view; }
    void Talk() override;
    void HangUpByUser() override;

    // The only API version the service speaks.
    static constexpr uint32_t kApiVersion = 0x00010004;

    // The serial devices that may hold a modem, under `devDir`: the targets of serial/by-id, then ttyACM*,
    // then ttyUSB*, each once.
    static QStringList FindDevices(const QString& devDir = QStringLiteral("/dev"));
    // The device of the modem found by the last search, until it fails; empty when none is known.
    QString Modem() const { return modem_; }
    // How many times the service looked for the modem, and whether it is looking now.
    int Searches() const { return searches_; }
    bool Searching() const { return phase_ == Phase::Probing; }

private:
    // Where a call stands; each phase but Idle, Starting, Probing, Proceeding and Online awaits one reply.
    enum class Phase {
        Idle,           // no call
        Starting,       // accepted; the first step runs from the event loop
        Probing,        // "AT" went to every candidate device
        Resetting,      // ATZ
        SettingFormat,  // ATE0V1: no echo, verbose results
        SettingResults, // ATX4: busy and dial-tone detection
        Dialing,        // ATD
        Proceeding,     // a voice call is dialed; the receiver rings
        Online,         // a data call is connected
        EscapeGuard,    // silence before "+++"
        Escaping,       // "+++"
        HangingUp,      // ATH
    };
    static const char* PhaseName(Phase phase);

    struct Call {
        uint32_t handle = 0;
        bool voice = true;
        QByteArray address;
        int32_t makeRequest = 0; // until the reply to MakeCall went out
        std::vector<int32_t> drops;
    };
    struct Event {
        uint32_t handle;
        uint32_t message;
        intptr_t p1, p2;
    };

    void SetPhase(Phase phase);
    void Send(const QByteArray& command, Phase awaited, int limitMs);

    // Looking for the modem.
    void StartCall();
    void StartProbe();
    void OnProbeDone();
    void StopProbes();
    bool OpenLine(const QString& path);
    void ForgetModem();

    // The one dispatcher, and a handler for each awaited reply.
    void OnReadyRead();
    void OnTimeout();
    void Dispatch(const ModemReply& reply);
    void OnResetReply(const ModemReply& reply);
    void OnFormatReply(const ModemReply& reply);
    void OnResultsReply(const ModemReply& reply);
    void OnDialReply(const ModemReply& reply);
    void OnLineReport(const ModemReply& reply);
    void OnEscapeGuardEnd(const ModemReply& reply);
    void OnEscapeReply(const ModemReply& reply);
    void OnHangUpReply(const ModemReply& reply);
    bool SetupAnswered(const ModemReply& reply);

    void StartHangUp();
    void FailCall(CallOutcome outcome, int32_t error = LINEERR_OPERATIONFAILED);
    void EndWithOutcome(CallOutcome outcome, uint32_t mode);
    void FinishHangUp();
    void PortLost();
    void HangUpAndForget();

    void ReplyToMakeCall(int32_t result);
    void ReplyToDrops(int32_t result);
    void ReportState(uint32_t state, uint32_t mode = 0);
    void EndCall();
    void Report(uint32_t handle, uint32_t message, intptr_t p1, intptr_t p2);
    void DeliverOne();

    std::optional<QStringList> candidates_;
    ModemLimits limits_;
    QString modem_;
    int searches_ = 0;
    std::vector<std::unique_ptr<ModemProbe>> probes_;

    uint32_t app_ = 0;
    uint32_t line_ = 0;
    uint32_t nextHandle_ = 1;
    int32_t nextRequest_ = 1;
    LineCallback callback_;
    uintptr_t instance_ = 0;
    uint32_t lineMediaMode_ = 0;
    CallView* view_ = nullptr;

    std::unique_ptr<QSerialPort> port_;
    ModemReplyParser parser_;
    QTimer wait_;
    Phase phase_ = Phase::Idle;

    std::optional<Call> call_;
    std::vector<uint32_t> endedCalls_; // idle, until deallocated
    std::deque<Event> events_;
};

} // namespace telvara
