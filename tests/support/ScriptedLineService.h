#pragma once
// A line service for tests: records every call with its key arguments, answers with scripted results, and
// delivers the callback events a test queued, from the event loop or at once with Deliver().
#include "platform/LineService.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <deque>

namespace telvara {

class ScriptedLineService : public LineService {
public:
    int32_t Initialize(uint32_t* lineApp, LineCallback callback, uint32_t* devicesOut) override;
    int32_t NegotiateApiVersion(uint32_t lineApp, uint32_t deviceId, uint32_t lowVersion, uint32_t highVersion,
                                uint32_t* versionOut, uint32_t* extensionId) override;
    int32_t Open(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t version, uint32_t extVersion,
                 uintptr_t callbackInstance, uint32_t privileges, uint32_t mediaModes,
                 const LineCallParams* params) override;
    int32_t MakeCall(uint32_t line, uint32_t* call, const QByteArray& destAddress, uint32_t countryCode,
                     const LineCallParams* params) override;
    int32_t Drop(uint32_t call) override;
    int32_t GetCallInfo(uint32_t call, QString* nameOut) override;
    int32_t DeallocateCall(uint32_t call) override;
    int32_t Close(uint32_t line) override;
    int32_t Shutdown(uint32_t lineApp) override;
    void SetCallView(CallView* callView) override { view = callView; }
    void Talk() override;
    void HangUpByUser() override;

    // Queues an event for the callback given to Initialize (with the instance given to Open); it arrives
    // from the event loop, in order, or earlier through Deliver().
    void Queue(uint32_t handle, uint32_t message, intptr_t p1, intptr_t p2 = 0, intptr_t p3 = 0);
    // Delivers every queued event now, in order.
    void Deliver();
    bool HasQueued() const { return !queued_.empty(); }

    // The answer of each method, by name ("MakeCall", "Drop", ...); a method not named answers 0, and
    // MakeCall and Drop answer request id 1.
    QMap<QString, int32_t> results;
    // What the successful calls hand out.
    uint32_t numDevices = 1;
    uint32_t apiVersion = 0x00010004;
    uint32_t appHandle = 1, lineHandle = 1, callHandle = 1;
    QString appName = QStringLiteral("Telvara");
    // The call window the user interface handed in, for a test to show outcomes in.
    CallView* view = nullptr;

    // Every call, in order, e.g. "MakeCall line=1 address=T9555-1234".
    QStringList calls;
    // The parameters of the last Open and MakeCall that had them.
    LineCallParams openParams, callParams;

private:
    struct Event {
        uint32_t handle, message;
        intptr_t p1, p2, p3;
    };
    int32_t Result(const QString& method, int32_t success = 0) const { return results.value(method, success); }
    void DeliverOne();

    LineCallback callback_;
    uintptr_t instance_ = 0;
    std::deque<Event> queued_;
    QObject context_; // the queued deliveries die with the service
};

} // namespace telvara
