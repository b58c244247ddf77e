#pragma once
// The telephony line service: initialise, negotiate, open a line, place and drop voice calls, report
// replies and call states to the owner's line callback through the event loop, and tell the call window
// what the person must know about a call.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace telvara {

// Messages of the line callback.
inline constexpr uint32_t LINE_CALLSTATE = 2;
inline constexpr uint32_t LINE_REPLY = 12;

// Call states (parameter 1 of LINE_CALLSTATE).
inline constexpr uint32_t LINECALLSTATE_IDLE = 0x1;
inline constexpr uint32_t LINECALLSTATE_DIALING = 0x10;
inline constexpr uint32_t LINECALLSTATE_BUSY = 0x40;
inline constexpr uint32_t LINECALLSTATE_CONNECTED = 0x100;
inline constexpr uint32_t LINECALLSTATE_PROCEEDING = 0x200;
inline constexpr uint32_t LINECALLSTATE_DISCONNECTED = 0x4000;

// Disconnect modes (parameter 2 of LINE_CALLSTATE with LINECALLSTATE_DISCONNECTED).
inline constexpr uint32_t LINEDISCONNECTMODE_NORMAL = 0x1;
inline constexpr uint32_t LINEDISCONNECTMODE_BUSY = 0x20;
inline constexpr uint32_t LINEDISCONNECTMODE_NOANSWER = 0x80;
inline constexpr uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x2000; // the line went away

inline constexpr uint32_t LINEBEARERMODE_VOICE = 0x1;
inline constexpr uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr uint32_t LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr uint32_t LINECALLPRIVILEGE_NONE = 0x1;
inline constexpr uint32_t LINEMAPPER = 0xFFFFFFFF;

// Results: 0 or a positive request id for success, a negative LINEERR_ value for failure.
inline constexpr int32_t LINEERR_BADDEVICEID = int32_t(0x80000002);
inline constexpr int32_t LINEERR_CALLUNAVAIL = int32_t(0x80000005);
inline constexpr int32_t LINEERR_INCOMPATIBLEAPIVERSION = int32_t(0x8000000C);
inline constexpr int32_t LINEERR_INVALADDRESS = int32_t(0x80000010);
inline constexpr int32_t LINEERR_INVALAPPHANDLE = int32_t(0x80000014);
inline constexpr int32_t LINEERR_INVALCALLHANDLE = int32_t(0x80000018);
inline constexpr int32_t LINEERR_INVALLINEHANDLE = int32_t(0x8000002B);
inline constexpr int32_t LINEERR_NODEVICE = int32_t(0x80000035);
inline constexpr int32_t LINEERR_OPERATIONFAILED = int32_t(0x80000048);
inline constexpr int32_t LINEERR_RESOURCEUNAVAIL = int32_t(0x8000004B);

// The call parameters the dialer fills.
struct LineCallParams {
    uint32_t totalSize = 112;
    uint32_t bearerMode = 0;
    uint32_t mediaMode = 0;
};

// (device or call handle, message, callback instance, parameter 1, parameter 2, parameter 3)
using LineCallback = std::function<void(uint32_t, uint32_t, uintptr_t, intptr_t, intptr_t, intptr_t)>;

// Why a call did not get through, as the person placing it is told.
enum class CallOutcome {
    NoModem,     // no serial device answered as a modem
    NoAccess,    // none answered, and some could not be opened for want of permission
    Unplugged,   // the modem went away during the call
    ModemSilent, // the modem stopped answering its commands
    ModemError,  // the modem refused a command
    NoDialtone,
    Busy,
    NoAnswer,
};

// The window of a call as the line service sees it; the user interface implements it and answers through
// the service's Talk and HangUpByUser.
class CallView {
public:
    virtual ~CallView() = default;
    // A new call is being placed: whatever the window showed of the last one goes.
    virtual void CallStarted() = 0;
    // A voice call is dialed: the person picks up the receiver, then talks or hangs up.
    virtual void ShowPickUp() = 0;
    // The call did not get through; the window says why until the person closes it.
    virtual void ShowOutcome(CallOutcome outcome) = 0;
    // The call ended the ordinary way (taken, hung up, dropped): nothing is left to show.
    virtual void HideCall() = 0;
};

class LineService {
public:
    virtual ~LineService() = default;
    // Every report of the service reaches `callback` later, from the event loop, never from inside a call.
    virtual int32_t Initialize(uint32_t* lineApp, LineCallback callback, uint32_t* numDevices) = 0;
    virtual int32_t NegotiateApiVersion(uint32_t lineApp, uint32_t deviceId, uint32_t lowVersion, uint32_t highVersion,
                                        uint32_t* apiVersion, uint32_t* extensionId) = 0;
    // deviceId may be LINEMAPPER: the service picks a line that supports `params`.
    virtual int32_t Open(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t apiVersion, uint32_t extVersion,
                         uintptr_t callbackInstance, uint32_t privileges, uint32_t mediaModes,
                         const LineCallParams* params) = 0;
    // Answers a request id; LINE_REPLY with that id follows, then the call states.
    virtual int32_t MakeCall(uint32_t line, uint32_t* call, const QByteArray& destAddress, uint32_t countryCode,
                             const LineCallParams* params) = 0;
    virtual int32_t Drop(uint32_t call) = 0;
    // The name of the application that placed the call, for a connected call.
    virtual int32_t GetCallInfo(uint32_t call, QString* appName) = 0;
    virtual int32_t DeallocateCall(uint32_t call) = 0;
    virtual int32_t Close(uint32_t line) = 0;
    virtual int32_t Shutdown(uint32_t lineApp) = 0;

    // The window that shows calls to the person, or null; without one, Drop alone ends a voice call.
    virtual void SetCallView(CallView* view) = 0;
    // The person's answers in that window: the receiver has taken the call, or the call is to end.
    virtual void Talk() = 0;
    virtual void HangUpByUser() = 0;
};

} // namespace telvara
