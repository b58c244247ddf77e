/*
 * Fakes the telephony line API for tests. Each method appends a readable entry to calls, then
 * looks up its result in results by method name, and writes the handles and values a test
 * configured only on success. Initialize keeps the callback and Open keeps the callback instance.
 * Queued events reach that callback later, one per zero-delay timer on the event loop, or all at
 * once through Deliver.
 */
#include "ScriptedLineService.h"

#include <QTimer>

namespace telvara {

namespace {

// Zero-padded to eight hex digits, such as 0x00010004, so logged versions and flags compare as
// fixed text.
QString Hex(uint32_t value) {
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString Device(uint32_t deviceId) {
    return deviceId == LINEMAPPER ? QStringLiteral("LINEMAPPER") : QString::number(deviceId);
}

} // namespace

int32_t ScriptedLineService::Initialize(uint32_t* lineApp, LineCallback callback, uint32_t* devicesOut) {
    calls << QStringLiteral("Initialize");
    const int32_t result = Result(QStringLiteral("Initialize"));
    // A nonzero result leaves the callback unset and the outputs unwritten, so events queued after
    // a failing Initialize go nowhere.
    if (result == 0) {
        callback_ = std::move(callback);
        if (lineApp) *lineApp = appHandle;
        if (devicesOut) *devicesOut = numDevices;
    }
    return result;
}

int32_t ScriptedLineService::NegotiateApiVersion(uint32_t lineApp, uint32_t deviceId, uint32_t lowVersion,
                                                 uint32_t highVersion, uint32_t* versionOut, uint32_t* extensionId) {
    calls << QStringLiteral("NegotiateApiVersion app=%1 device=%2 low=%3 high=%4")
                 .arg(lineApp)
                 .arg(Device(deviceId), Hex(lowVersion), Hex(highVersion));
    const int32_t result = Result(QStringLiteral("NegotiateApiVersion"));
    if (result == 0) {
        if (versionOut) *versionOut = apiVersion;
        if (extensionId) *extensionId = 0;
    }
    return result;
}

int32_t ScriptedLineService::Open(uint32_t lineApp, uint32_t deviceId, uint32_t* line, uint32_t version,
                                  uint32_t /*extVersion*/, uintptr_t callbackInstance, uint32_t privileges,
                                  uint32_t /*mediaModes*/, const LineCallParams* params) {
    QString call = QStringLiteral("Open app=%1 device=%2 version=%3 privileges=%4")
                       .arg(lineApp)
                       .arg(Device(deviceId), Hex(version), Hex(privileges));
    if (params) {
        call += QStringLiteral(" bearer=%1 media=%2").arg(Hex(params->bearerMode), Hex(params->mediaMode));
        // Copied only when params are given; otherwise openParams keeps the values from the last
        // Open that had them.
        openParams = *params;
    }
    calls << call;
    const int32_t result = Result(QStringLiteral("Open"));
    if (result == 0) {
        instance_ = callbackInstance;
        if (line) *line = lineHandle;
    }
    return result;
}

int32_t ScriptedLineService::MakeCall(uint32_t line, uint32_t* call, const QByteArray& destAddress,
                                      uint32_t /*countryCode*/, const LineCallParams* params) {
    calls << QStringLiteral("MakeCall line=%1 address=%2").arg(line).arg(QString::fromLatin1(destAddress));
    if (params) callParams = *params;
    // MakeCall defaults to 1 and counts any result of 0 or more as success, since a positive value
    // is a request id. A negative scripted result leaves *call unwritten.
    const int32_t result = Result(QStringLiteral("MakeCall"), 1);
    if (result >= 0 && call) *call = callHandle;
    return result;
}

int32_t ScriptedLineService::Drop(uint32_t call) {
    calls << QStringLiteral("Drop call=%1").arg(call);
    return Result(QStringLiteral("Drop"), 1);
}

int32_t ScriptedLineService::GetCallInfo(uint32_t call, QString* nameOut) {
    calls << QStringLiteral("GetCallInfo call=%1").arg(call);
    const int32_t result = Result(QStringLiteral("GetCallInfo"));
    if (result == 0 && nameOut) *nameOut = appName;
    return result;
}

int32_t ScriptedLineService::DeallocateCall(uint32_t call) {
    calls << QStringLiteral("DeallocateCall call=%1").arg(call);
    return Result(QStringLiteral("DeallocateCall"));
}

int32_t ScriptedLineService::Close(uint32_t line) {
    calls << QStringLiteral("Close line=%1").arg(line);
    return Result(QStringLiteral("Close"));
}

int32_t ScriptedLineService::Shutdown(uint32_t lineApp) {
    calls << QStringLiteral("Shutdown app=%1").arg(lineApp);
    return Result(QStringLiteral("Shutdown"));
}

void ScriptedLineService::Talk() {
    calls << QStringLiteral("Talk");
}

void ScriptedLineService::HangUpByUser() {
    calls << QStringLiteral("HangUpByUser");
}

void ScriptedLineService::Queue(uint32_t handle, uint32_t message, intptr_t p1, intptr_t p2, intptr_t p3) {
    queued_.push_back({handle, message, p1, p2, p3});
    // Each queued event schedules one delivery of the front of the queue, so order holds; once
    // Deliver has emptied the queue, these timer calls find nothing and return. The timers are
    // bound to context_, so none fires after the service is destroyed.
    QTimer::singleShot(0, &context_, [this] { DeliverOne(); });
}

void ScriptedLineService::Deliver() {
    while (!queued_.empty()) DeliverOne();
}

void ScriptedLineService::DeliverOne() {
    if (queued_.empty()) return;
    const Event event = queued_.front();
    queued_.pop_front();
    // Events popped while no callback is set, before Initialize or after a failed one, are
    // dropped.
    if (callback_) {
        const LineCallback callback = callback_; // a copy: the callback may hand in a new one
        callback(event.handle, event.message, instance_, event.p1, event.p2, event.p3);
    }
}

} // namespace telvara
