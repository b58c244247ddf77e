#pragma once
// The line service on a Hayes-compatible modem: finds the modems on the serial ports, places calls with
// AT commands and turns the modem's answers into line replies and call states.
#include "platform/LineService.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QSerialPort;
class QWidget;

namespace telvara {

// One line the modem sent: a final result code, or anything else (information, RING).
struct ModemReply {
    enum class Kind { Info, Ok, Connect, Error, Busy, NoCarrier, NoDialtone, NoAnswer };
    Kind kind = Kind::Info;
    QByteArray text;
    bool IsFinal() const { return kind != Kind::Info; }
};

// Cuts what the modem sends into replies: splits on CR and LF, skips empty lines and the echo of our own
// commands, and recognises the final result codes (verbose or numeric). A line that grows past kMaxLine
// without an end is thrown away, up to its end.
class ModemReplyParser {
public:
    static constexpr qsizetype kMaxLine = 4096;

    QList<ModemReply> Feed(const QByteArray& bytes);
    void Reset();
    // Bytes held back, waiting for their line to end.
    qsizetype Pending() const { return line_.size(); }

    static ModemReply Classify(const QByteArray& line);

private:
    QByteArray line_;
    bool discarding_ = false;
};

// How long the service waits for the modem, in milliseconds.
struct ModemLimits {
    int probeMs = 1000;       // an answer to "AT" while looking for modems
    int commandMs = 5000;     // an answer to a setup command or to ATH
    int dialMs = 60000;       // the outcome of ATD
    int escapeGuardMs = 1100; // silence before "+++" takes a data call back to command mode
};

class ModemLineService : public QObject, public LineService {
    Q_OBJECT
public:
    // `devices` lists the device paths to look for modems on; without it they are found on the system
    // (see FindDevices).
    explicit ModemLineService(std::optional<QStringList> devices = std::nullopt, ModemLimits limits = {});
    ~ModemLineService() override;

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

    // The only API version the service speaks.
    static constexpr uint32_t kApiVersion = 0x00010004;

    // The serial devices that may hold a modem, under `devDir`: the targets of serial/by-id, then ttyACM*,
    // then ttyUSB*, each once.
    static QStringList FindDevices(const QString& devDir = QStringLiteral("/dev"));
    // The devices that answered "AT" during Initialize, in device id order.
    QStringList Devices() const { return devices_; }
    // The window that asks the user to pick up the receiver during a voice call; null until the first
    // voice call got through. Its buttons are named "TalkBtn" and "HangUpBtn".
    QWidget* CallWindow() const { return window_.get(); }

private:
    enum class Phase { Setup, Dialing, Proceeding, Online, EscapeGuard, Escaping, HangingUp };
    struct Call {
        uint32_t handle = 0;
        bool voice = true;
        QByteArray address;
        Phase phase = Phase::Setup;
        int setupStep = 0;
        int32_t makeRequest = 0; // until the reply to MakeCall went out
        std::vector<int32_t> drops;
    };
    struct Event {
        uint32_t handle;
        uint32_t message;
        intptr_t p1, p2;
    };

    bool OpenPort(QSerialPort& port, const QString& path) const;
    bool Probe(const QString& path) const;

    void Send(const QByteArray& command, int limitMs);
    void SendNextSetupCommand();
    void OnReadyRead();
    void OnReply(const ModemReply& reply);
    void OnTimeout();
    void OnDialResult(ModemReply::Kind kind);
    void OnTalk();
    void StartHangUp();
    void SendHangUp();
    void FinishHangUp();
    void FailRequest();
    void PortLost();
    void HangUpAndForget();

    void ReplyToMakeCall(int32_t result);
    void ReplyToDrops(int32_t result);
    void ReportState(uint32_t state, uint32_t mode = 0);
    void EndCall();
    void Report(uint32_t handle, uint32_t message, intptr_t p1, intptr_t p2);
    void DeliverOne();

    void ShowCallWindow();
    void HideCallWindow();

    std::optional<QStringList> candidates_;
    ModemLimits limits_;
    QStringList devices_;

    uint32_t app_ = 0;
    uint32_t line_ = 0;
    uint32_t nextHandle_ = 1;
    int32_t nextRequest_ = 1;
    LineCallback callback_;
    uintptr_t instance_ = 0;
    uint32_t lineMediaMode_ = 0;
    QString linePath_;

    std::unique_ptr<QSerialPort> port_;
    ModemReplyParser parser_;
    QTimer wait_;
    bool awaiting_ = false; // a command went out and its final result hasn't come

    std::optional<Call> call_;
    std::vector<uint32_t> endedCalls_; // idle, until deallocated
    std::deque<Event> events_;
    std::unique_ptr<QWidget> window_;
};

} // namespace telvara
