/*
 * Checks the scripted line service: each of its calls answers with a preset result and is written
 * down in order with its arguments, and the events queued on it reach the callback either from the
 * event loop or at once through Deliver. Each test runs under the application suite, so queued
 * deliveries have an event loop to run in.
 */
#include "ScriptedLineService.h"

#include "QtApplicationSuite.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace telvara;

namespace {

// A scripted line service and a callback that writes down what it hears.
class ScriptedLine : public QtApplicationSuite {
protected:
    // Records each event as "message handle instance p1 p2 p3".
    LineCallback Recorder() {
        // The lambda captures this, so it must not outlive the fixture; each test keeps its
        // service inside the test body, within the fixture's lifetime.
        return [this](uint32_t handle, uint32_t message, uintptr_t instance, intptr_t p1, intptr_t p2, intptr_t p3) {
            heard_
                << QStringLiteral("%1 %2 %3 %4 %5 %6").arg(message).arg(handle).arg(instance).arg(p1).arg(p2).arg(p3);
        };
    }
    // Cleared between the phases of a test, so each check sees only the events heard since.
    QStringList heard_;
};

} // namespace

TEST_F(ScriptedLine, RecordsTheDialersCallsAndAnswersAsScripted) {
    ScriptedLineService line;
    // numDevices comes back through Initialize and callHandle is what MakeCall writes out. results
    // maps a call's name to the code it returns; calls without an entry, such as Close, return 0
    // in this test.
    line.numDevices = 2;
    line.callHandle = 9;
    line.results[QStringLiteral("MakeCall")] = 5;
    line.results[QStringLiteral("Drop")] = LINEERR_INVALCALLHANDLE;

    uint32_t app = 0, devices = 0, version = 0, extension = 1, handle = 0, call = 0;
    EXPECT_EQ(line.Initialize(&app, Recorder(), &devices), 0);
    EXPECT_EQ(devices, 2u);
    // The version written back is 0x00010004 and the extension 0, even though extension started at
    // 1.
    EXPECT_EQ(line.NegotiateApiVersion(app, 0, 0x00010000, 0x10000000, &version, &extension), 0);
    EXPECT_EQ(version, 0x00010004u);
    EXPECT_EQ(extension, 0u);
    LineCallParams params;
    params.bearerMode = LINEBEARERMODE_VOICE;
    params.mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
    EXPECT_EQ(line.Open(app, LINEMAPPER, &handle, version, 0, 77, LINECALLPRIVILEGE_NONE, 0, &params), 0);
    // MakeCall returns the scripted 5 yet still writes callHandle 9 into call and keeps the
    // parameters in callParams.
    EXPECT_EQ(line.MakeCall(handle, &call, "T9555-1234", 0, &params), 5);
    EXPECT_EQ(call, 9u);
    EXPECT_EQ(line.callParams.mediaMode, LINEMEDIAMODE_INTERACTIVEVOICE);
    EXPECT_EQ(line.Drop(call), LINEERR_INVALCALLHANDLE);
    QString name;
    EXPECT_EQ(line.GetCallInfo(call, &name), 0);
    EXPECT_EQ(name, "Telvara");
    EXPECT_EQ(line.DeallocateCall(call), 0);
    EXPECT_EQ(line.Close(handle), 0);
    EXPECT_EQ(line.Shutdown(app), 0);

    // Each call is logged with its arguments, with flags as eight hex digits: app and line handles
    // are 1, LINECALLPRIVILEGE_NONE shows as 0x00000001, voice bearer as 0x00000001 and
    // interactive voice as 0x00000004.
    EXPECT_EQ(line.calls, QStringList({
                              "Initialize",
                              "NegotiateApiVersion app=1 device=0 low=0x00010000 high=0x10000000",
                              "Open app=1 device=LINEMAPPER version=0x00010004 privileges=0x00000001 "
                              "bearer=0x00000001 media=0x00000004",
                              "MakeCall line=1 address=T9555-1234",
                              "Drop call=9",
                              "GetCallInfo call=9",
                              "DeallocateCall call=9",
                              "Close line=1",
                              "Shutdown app=1",
                          }));
}

TEST_F(ScriptedLine, DeliversQueuedEventsInOrderFromTheEventLoopOrAtOnce) {
    ScriptedLineService line;
    uint32_t app = 0, devices = 0, handle = 0;
    line.Initialize(&app, Recorder(), &devices);
    // The 77 given to Open becomes the instance that every event carries, the third field of each
    // recorded line.
    line.Open(app, LINEMAPPER, &handle, 0x00010004, 0, 77, LINECALLPRIVILEGE_NONE, 0, nullptr);

    line.Queue(0, LINE_REPLY, 1, 0);
    line.Queue(1, LINE_CALLSTATE, LINECALLSTATE_DIALING);
    EXPECT_TRUE(heard_.isEmpty()); // never from inside a call
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit); // queued after the deliveries
    loop.exec();
    // Read as message, handle, instance, p1, p2, p3: LINE_REPLY shows as 12 on handle 0,
    // LINE_CALLSTATE as 2 on handle 1 with DIALING as 16, and parameters not given come out as 0.
    EXPECT_EQ(heard_, QStringList({"12 0 77 1 0 0", "2 1 77 16 0 0"}));

    heard_.clear();
    line.Queue(1, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY);
    line.Queue(1, LINE_CALLSTATE, LINECALLSTATE_IDLE);
    EXPECT_TRUE(line.HasQueued());
    // Deliver runs the queued events at once and in order: DISCONNECTED (16384) with BUSY (32),
    // then IDLE (1).
    line.Deliver();
    EXPECT_FALSE(line.HasQueued());
    EXPECT_EQ(heard_, QStringList({"2 1 77 16384 32 0", "2 1 77 1 0 0"}));
    QCoreApplication::processEvents(); // the loop's deliveries find nothing left
    EXPECT_EQ(heard_.size(), 2);
}
