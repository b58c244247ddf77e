/*
 * Tests a modem line service that is driven through Initialize, NegotiateApiVersion, Open,
 * MakeCall, Drop, Close and Shutdown, against Hayes modems simulated on pseudo-terminals. PtyModem
 * answers on the master side from its own thread and records every command line it gets. The
 * ModemCall fixture opens a service and its call window on such devices and turns each callback
 * into a short word in heard_, so tests compare whole sequences of words. Reports arrive
 * asynchronously, so WaitUntil keeps the Qt event loop running while a test waits. A line is
 * opened by Initialize, NegotiateApiVersion and Open in that order, and Close comes before
 * Shutdown.
 */
#include "platform/ModemLineService.h"
#include "ScriptedDialogs.h"
#include "ui/CallWindow.h"
#include "ui/TapiDial.h"

#include "QtApplicationSuite.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace telvara;

namespace {

// Modem answers by the beginning of the command they answer.
using Answers = std::map<std::string, std::string>;

// A Hayes modem simulated on a pseudo-terminal: the service opens the terminal's device while the modem
// answers on the master side, from its own thread. It echoes commands until ATE0 and answers every
// command with OK, unless `answers` says otherwise for a command that begins with the given text (an
// empty answer is silence). A silent device (a GPS, a board) takes the lines it is sent and never answers.
class PtyModem {
public:
    // When openpty fails, the constructor records a failure and returns before starting the
    // thread, so Stop later finds nothing to join.
    explicit PtyModem(Answers answers = {}, bool silent = false) : answers_(std::move(answers)), silent_(silent) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        termios raw{};
        tcgetattr(slave_, &raw);
        // Raw mode stops the terminal from echoing or translating carriage returns, so the service
        // sees exactly the bytes the modem thread writes.
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        // The slave's device name is what the service is given to open.
        path_ = QString::fromLocal8Bit(ttyname(slave_));
        // The slave stays open here: a terminal nobody holds would hang up the master between the
        // service's opens.
        if (pipe(wake_) != 0) ADD_FAILURE() << "no pipe";
        // The thread starts last, after every descriptor it polls has been set.
        thread_ = std::thread([this] { Run(); });
    }
    ~PtyModem() {
        // The thread is joined before the descriptors it polls are closed. After Vanish, the
        // master is already -1 and is skipped.
        Stop(false);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        close(wake_[0]);
        close(wake_[1]);
    }

    QString Path() const { return path_; }
    // Every command line received, in order.
    QStringList Commands() const {
        // The modem thread appends to commands_, so the copy is taken under the same lock.
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // The modem is unplugged: the master side closes.
    void Vanish() { Stop(true); }

private:
    // Does nothing when no thread is running, so Vanish followed by the destructor joins only
    // once. vanish_ is stored before the wake byte is written, so the woken thread reads the new
    // value.
    void Stop(bool vanish) {
        if (!thread_.joinable()) return;
        vanish_ = vanish;
        const char byte = 1;
        [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
        thread_.join();
    }

    // Waits with no timeout on both the master and the wake pipe. Any wake byte ends the loop,
    // even if modem input is still waiting.
    void Run() {
        std::string line;
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) break;
            char buffer[256];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            // A read that returns nothing or fails waits 10 ms before polling again, so the thread
            // does not spin.
            if (got <= 0) {
                usleep(10000);
                continue;
            }
            for (ssize_t i = 0; i < got; ++i) Take(buffer[i], line);
        }
        // The master is closed on the modem thread after the loop has stopped reading it; the
        // service's open terminal then looks like an unplugged device.
        if (vanish_) {
            close(master_);
            master_ = -1;
        }
    }

    // A silent device records each line up to a carriage return and never answers. While online,
    // bytes are only data until "+++". Otherwise every byte is echoed while echo_ is set, and a
    // carriage return ends a command.
    void Take(char ch, std::string& line) {
        if (silent_) {
            if (ch != '\r') {
                line += ch;
                return;
            }
            std::lock_guard lock(mutex_);
            commands_ << QString::fromStdString(std::exchange(line, {}));
            return;
        }
        if (online_) {
            line += ch;
            // The escape is looked for in the last three bytes received, so it is found even when
            // it follows other data. It is recorded as the command "+++".
            if (line.size() >= 3 && line.compare(line.size() - 3, 3, "+++") == 0) {
                online_ = false;
                line.clear();
                Answer("+++", "OK");
            }
            return;
        }
        if (echo_) Write(std::string(1, ch));
        if (ch != '\r') {
            line += ch;
            return;
        }
        std::string command;
        std::swap(command, line);
        // Lines that do not begin with AT or at are dropped without being recorded or answered.
        if (command.size() < 2 || (command.compare(0, 2, "AT") != 0 && command.compare(0, 2, "at") != 0)) return;
        std::string answer = "OK";
        // The last matching prefix wins, and std::map visits keys in sorted order. With {"AT":
        // "ERROR", "ATD": "BUSY"}, the command ATDT555; matches both, "ATD" comes second, and the
        // answer is BUSY.
        for (const auto& [prefix, scripted] : answers_)
            if (command.compare(0, prefix.size(), prefix) == 0) answer = scripted;
        if (command == "ATZ") echo_ = true;
        // Any command containing E0 turns echo off, ATE0V1 included. The echo of that command has
        // already been sent by then.
        if (command.find("E0") != std::string::npos) echo_ = false;
        // A CONNECT answer puts the modem online after it answers, so later bytes count as data.
        if (answer.compare(0, 7, "CONNECT") == 0) online_ = true;
        Answer(command, answer);
    }

    // The command is recorded before the answer is written, so a test that has seen the service
    // react to the answer always finds the command in Commands. An empty answer records the
    // command and stays silent.
    void Answer(const std::string& command, const std::string& answer) {
        {
            std::lock_guard lock(mutex_);
            commands_ << QString::fromStdString(command);
        }
        if (!answer.empty()) Write("\r\n" + answer + "\r\n");
    }

    void Write(const std::string& bytes) {
        [[maybe_unused]] const auto written = write(master_, bytes.data(), bytes.size());
    }

    Answers answers_;
    const bool silent_;
    int master_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};
    QString path_;
    std::thread thread_;
    // Set by the test thread and read by the modem thread.
    std::atomic<bool> vanish_ = false;
    bool echo_ = true, online_ = false; // the modem thread's own
    // Guards commands_ only; the other members are read and written by just one thread each.
    mutable std::mutex mutex_;
    QStringList commands_;
};

// Waits, with the event loop running, until `done` holds or `limitMs` have passed.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000) {
    // A local event loop checks done every 5 ms, so the service's queued reports and timers are
    // delivered while waiting. A single-shot timer ends the wait at the limit. The result is
    // done() checked once more, so a condition met right at the limit still counts.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    // When done already holds, no loop is run at all.
    if (!done()) loop.exec();
    return done();
}

// Lets every report already on its way arrive.
void Settle() {
    // done never holds, so this always runs the full 100 ms. Reports sent late arrive, and a test
    // can check that nothing else was said.
    WaitUntil([] { return false; }, 100);
}

// Limits far beyond any answer of the simulated modem; a test shortens the one it wants to run out.
constexpr ModemLimits kGenerousLimits{10000, 10000, 60000, 50};
constexpr int kShort = 200;
// Passed to Open and checked in every report, so a report that carries another instance value
// fails the test.
constexpr uintptr_t kInstance = 0x7e1;

// A modem line service, opened on one pty modem, with what its callback heard written down as words.
class ModemCall : public QtApplicationSuite {
protected:
    // Starts a modem with these answers and opens a line on it.
    void Open(Answers answers = {}, uint32_t mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE,
              ModemLimits limits = kGenerousLimits) {
        modem_ = std::make_unique<PtyModem>(std::move(answers));
        OpenOn(QStringList{modem_->Path()}, mediaMode, limits);
    }

    // Opens a line of a service that looks for the modem on these devices, with its call window.
    void OpenOn(const QStringList& paths, uint32_t mediaMode = LINEMEDIAMODE_INTERACTIVEVOICE,
                ModemLimits limits = kGenerousLimits) {
        // Whatever the device list holds, even an empty one, the service offers exactly one line;
        // the cases without a modem rely on this.
        service_ = std::make_unique<ModemLineService>(paths, limits);
        window_ = std::make_unique<CallWindow>(*service_);
        uint32_t devices = 0;
        // Forwards every callback argument to Heard, whatever the argument types.
        const auto heard = [this](auto... args) { Heard(args...); };
        ASSERT_EQ(service_->Initialize(&app_, heard, &devices), 0);
        ASSERT_EQ(devices, 1u);
        uint32_t version = 0, extension = 0;
        ASSERT_EQ(service_->NegotiateApiVersion(app_, 0, 0x00010000, 0x10000000, &version, &extension), 0);
        params_.bearerMode = LINEBEARERMODE_VOICE;
        params_.mediaMode = mediaMode;
        ASSERT_EQ(service_->Open(app_, LINEMAPPER, &line_, version, 0, kInstance, LINECALLPRIVILEGE_NONE, 0, &params_),
                  0);
    }

    void Dial(const QByteArray& address = "T9555-1234") {
        // MakeCall only accepts the call and returns a positive request id. Its outcome arrives
        // later as a LINE_REPLY, which Heard matches against request_.
        request_ = service_->MakeCall(line_, &call_, address, 0, &params_);
        ASSERT_GT(request_, 0);
        ASSERT_NE(call_, 0u);
    }

    bool WaitFor(const QString& event) {
        // On timeout, the failure lists everything heard, showing where the sequence went off
        // course.
        const bool heard = WaitUntil([&] { return heard_.contains(event); });
        if (!heard)
            ADD_FAILURE() << "never heard " << event.toStdString() << "; heard "
                          << heard_.join(QStringLiteral(", ")).toStdString();
        return heard;
    }

    // Closes the line, then lets the modem go: a terminal whose number is free again must not be held.
    void Finish() {
        // Checking service_ lets Finish run again from TearDown after a loop has already finished
        // its last case.
        if (service_) {
            service_->Close(line_);
            service_->Shutdown(app_);
        }
        // The window holds the service by reference, so it is destroyed first. The modem goes
        // last, so its terminal stays held until the service is gone.
        window_.reset();
        service_.reset();
        modem_.reset();
        heard_.clear();
    }
    void TearDown() override { Finish(); }

    void Heard(uint32_t handle, uint32_t message, uintptr_t instance, intptr_t p1, intptr_t p2, intptr_t p3) {
        EXPECT_EQ(instance, kInstance);
        EXPECT_EQ(p3, 0);
        // A reply carries the request id in p1 and the result in p2. An unknown result is written
        // in hex, and a reply to any request but the latest MakeCall starts with "other".
        if (message == LINE_REPLY) {
            EXPECT_EQ(handle, 0u);
            const QString what = p2 == 0                         ? QStringLiteral("ok")
                                 : p2 == LINEERR_OPERATIONFAILED ? QStringLiteral("failed")
                                 : p2 == LINEERR_NODEVICE        ? QStringLiteral("no modem")
                                                                 : QString::number(p2, 16);
            heard_ << (p1 == request_ ? QStringLiteral("reply ") : QStringLiteral("other reply ")) + what;
            return;
        }
        // An ASSERT here ends only Heard. Any report besides a reply or a call state fails the
        // test.
        ASSERT_EQ(message, LINE_CALLSTATE);
        EXPECT_EQ(handle, call_);
        static const QMap<intptr_t, QString> states = {
            {LINECALLSTATE_IDLE, "idle"},
            {LINECALLSTATE_DIALING, "dialing"},
            {LINECALLSTATE_BUSY, "busy"},
            {LINECALLSTATE_CONNECTED, "connected"},
            {LINECALLSTATE_PROCEEDING, "proceeding"},
            {LINECALLSTATE_DISCONNECTED, "disconnected"},
        };
        static const QMap<intptr_t, QString> modes = {
            {LINEDISCONNECTMODE_NORMAL, "normal"},
            {LINEDISCONNECTMODE_BUSY, "busy"},
            {LINEDISCONNECTMODE_NOANSWER, "noanswer"},
            {LINEDISCONNECTMODE_UNAVAIL, "unavail"},
        };
        QString state = states.value(p1, QStringLiteral("state %1").arg(p1));
        // Only a disconnect adds its mode. For example, state DISCONNECTED with mode BUSY becomes
        // "disconnected busy", and an unknown mode is written as a number.
        if (p1 == LINECALLSTATE_DISCONNECTED) state += ' ' + modes.value(p2, QString::number(p2));
        heard_ << state;
    }

    QWidget* Window() const { return window_.get(); }
    // What the call window says, while it is shown.
    QString Shown() const {
        // An empty text means the window is hidden, which lets a test tell a closed window from
        // one showing a message.
        return window_->isVisible() ? window_->findChild<QLabel*>(QStringLiteral("CallText"))->text() : QString();
    }
    QPushButton* Button(const char* name) const {
        // Returns null when there is no window.
        return Window() ? Window()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }

    std::unique_ptr<PtyModem> modem_;
    std::unique_ptr<ModemLineService> service_;
    std::unique_ptr<CallWindow> window_;
    LineCallParams params_;
    uint32_t app_ = 0, line_ = 0, call_ = 0;
    int32_t request_ = 0;
    QStringList heard_;
};

// The search's single AT, followed by the commands the service sends before it dials. The second
// call in the device test shows the AT is not sent again once a modem is known.
const QStringList kSetup = {"AT", "ATZ", "ATE0V1", "ATX4"};

} // namespace

// ---- Replies ----

TEST(ModemReplyParser, FindsTheFinalResultsBetweenEchoesAndBlankLines) {
    using Kind = ModemReply::Kind;
    const struct {
        QByteArrayList chunks;
        QList<Kind> expected;
    } cases[] = {
        {{"AT\r\r\nOK\r\n"}, {Kind::Ok}},
        {{"A", "TZ\r", "\r\nO", "K", "\r\n"}, {Kind::Ok}},
        {{"\r\n\r\nERROR\r\n"}, {Kind::Error}},
        {{"ATDT555;\r\r\nBUSY\r\n"}, {Kind::Busy}},
        {{"\r\nNO CARRIER\r\n", "\r\nNO DIALTONE\r\n", "\r\nNO ANSWER\r\n"},
         {Kind::NoCarrier, Kind::NoDialtone, Kind::NoAnswer}},
        {{"\r\nCONNECT 33600/ARQ\r\n"}, {Kind::Connect}},
        {{"\r\nRING\r\n\r\nModem 2.1\r\nOK\r\n"}, {Kind::Info, Kind::Info, Kind::Ok}},
        {{"0\r", "7\r"}, {Kind::Ok, Kind::Busy}}, // numeric result codes
        {{"ok\n"}, {Kind::Ok}},
        {{"OK"}, {}}, // not ended yet
    };
    // Each chunk is fed on its own, so a reply split over several chunks must still be found once.
    // Echoed commands and blank lines give no reply. RING and other text lines are Info. The
    // numeric codes 0 and 7 are read as OK and BUSY, a bare newline also ends a line, and an
    // unended OK gives nothing yet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks.join('|').toStdString());
        ModemReplyParser parser;
        QList<Kind> kinds;
        for (const QByteArray& chunk : c.chunks)
            for (const ModemReply& reply : parser.Feed(chunk)) kinds << reply.kind;
        EXPECT_EQ(kinds, c.expected);
    }
}

TEST(ModemReplyParser, ThrowsAwayALineThatNeverEnds) {
    ModemReplyParser parser;
    // Ten chunks of 1000 bytes without a line end never leave more than kMaxLine bytes pending.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(parser.Feed(QByteArray(1000, 'x')).isEmpty());
        EXPECT_LE(parser.Pending(), ModemReplyParser::kMaxLine);
    }
    // The rest of the overlong line goes too; the next line counts again.
    const QList<ModemReply> replies = parser.Feed("OK\r\nOK\r\n");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].kind, ModemReply::Kind::Ok);
    EXPECT_EQ(parser.Pending(), 0);
}

// ---- Finding modems ----

TEST(ModemDevices, AreTheSerialLinksTargetsThenTheAcmAndUsbPorts) {
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    // The canonical path is used because the temporary folder may lie behind a symbolic link, and
    // the results are compared as paths.
    const QDir dir(QFileInfo(dev.path()).canonicalFilePath());
    for (const char* name : {"ttyACM1", "ttyACM0", "ttyUSB10", "ttyUSB2", "ttyS0", "console"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(dir.mkpath(QStringLiteral("serial/by-id")));
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../../ttyUSB2"), dir.filePath(QStringLiteral("serial/by-id/usb-Modem-if00"))));
    ASSERT_TRUE(
        QFile::link(QStringLiteral("../../ttyUSB9"), dir.filePath(QStringLiteral("serial/by-id/usb-Gone-if00"))));

    // The by-id link's target comes first and is not listed again. The link to the missing ttyUSB9
    // is skipped. ACM ports come before USB ports, each in numeric order, so ttyUSB10 follows
    // ttyUSB2. ttyS0 and console are never listed.
    const QStringList expected = {dir.filePath("ttyUSB2"), dir.filePath("ttyACM0"), dir.filePath("ttyACM1"),
                                  dir.filePath("ttyUSB10")};
    EXPECT_EQ(ModemLineService::FindDevices(dir.path()), expected);
    QTemporaryDir empty;
    EXPECT_TRUE(ModemLineService::FindDevices(empty.path()).isEmpty());
}

TEST_F(ModemCall, TheFirstDeviceThatAnswersAtIsTheModemUntilItFails) {
    const QString missing = QStringLiteral("/nonexistent/ttyUSB7");
    PtyModem silent(Answers{}, true);
    PtyModem modem;
    // The silent device comes first: the modem is chosen by order, not by who answers sooner.
    OpenOn({missing, silent.Path(), modem.Path()}, LINEMEDIAMODE_INTERACTIVEVOICE, {1000, 10000, 60000, 50});
    EXPECT_TRUE(service_->Modem().isEmpty()); // nothing is looked for before a call
    Dial();
    ASSERT_TRUE(WaitFor("proceeding"));
    EXPECT_EQ(service_->Modem(), modem.Path());
    EXPECT_EQ(modem.Commands(), kSetup + QStringList{"ATDT9555-1234;"});
    // The silent device got one AT and was never set up.
    EXPECT_EQ(silent.Commands(), QStringList{"AT"});
    Button("HangUpBtn")->click();
    ASSERT_TRUE(WaitFor("idle"));

    // The next call, on a line opened anew as every dial does, goes straight to the modem found.
    service_->Close(line_);
    service_->Shutdown(app_);
    heard_.clear();
    uint32_t devices = 0, version = 0, extension = 0;
    ASSERT_EQ(service_->Initialize(
                  &app_, [this](auto... args) { Heard(args...); }, &devices),
              0);
    EXPECT_EQ(devices, 1u);
    ASSERT_EQ(service_->NegotiateApiVersion(app_, 0, 0x00010000, 0x10000000, &version, &extension), 0);
    ASSERT_EQ(service_->Open(app_, LINEMAPPER, &line_, version, 0, kInstance, LINECALLPRIVILEGE_NONE, 0, &params_), 0);
    Dial("T555");
    ASSERT_TRUE(WaitFor("proceeding"));
    // Still one search, and the modem got no second AT: the known modem is used directly.
    EXPECT_EQ(service_->Searches(), 1);
    EXPECT_EQ(silent.Commands(), QStringList{"AT"});
    EXPECT_EQ(modem.Commands().count("AT"), 1);
    EXPECT_EQ(modem.Commands().last(), "ATDT555;");
}

TEST_F(ModemCall, ACallWithoutAModemSaysSo) {
    PtyModem silent(Answers{}, true);
    const struct {
        const char* what;
        QStringList devices;
    } cases[] = {
        {"no serial device", {}},
        {"nothing answers", {QStringLiteral("/nonexistent/ttyUSB7"), silent.Path()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every limit is short, so each case ends quickly.
        OpenOn(c.devices, LINEMEDIAMODE_INTERACTIVEVOICE, {kShort, kShort, kShort, kShort});
        Dial();
        ASSERT_TRUE(WaitFor("idle"));
        Settle();
        // Only the failed reply and idle are heard; dialing is never reported without a modem.
        EXPECT_EQ(heard_, QStringList({"reply no modem", "idle"}));
        EXPECT_EQ(Shown(), "No modem was found. Plug in the modem, or switch it on, and dial again.");
        EXPECT_TRUE(service_->Modem().isEmpty());
        Button("CloseBtn")->click();
        EXPECT_FALSE(Window()->isVisible());
        Finish();
    }
}

TEST_F(ModemCall, ASerialPortTheUserMayNotOpenIsNamedAsTheReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root may open every device";
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    const QString locked = dev.filePath(QStringLiteral("ttyUSB0"));
    QFile file(locked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file has no permissions at all, so opening it fails for lack of access rather than
    // because it is missing.
    ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
    OpenOn({locked}, LINEMEDIAMODE_INTERACTIVEVOICE, {kShort, kShort, kShort, kShort});
    Dial();
    ASSERT_TRUE(WaitFor("idle"));
    EXPECT_EQ(heard_, QStringList({"reply no modem", "idle"}));
    EXPECT_EQ(Shown(), CallWindow::OutcomeText(CallOutcome::NoAccess));
    EXPECT_TRUE(Shown().contains("dialout"));
}

TEST_F(ModemCall, LookingForTheModemLeavesTheEventLoopRunning) {
    // Three devices that never answer, so the whole search runs until its limit.
    PtyModem gps(Answers{}, true), board(Answers{}, true), other(Answers{}, true);
    OpenOn({gps.Path(), board.Path(), other.Path()}, LINEMEDIAMODE_INTERACTIVEVOICE, {kShort, kShort, kShort, kShort});
    // Ticks while the devices are being asked: a search that blocked the event loop would leave none.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Counts only the ticks while a search is running; a search that blocked the event loop
        // would let none through.
        if (service_->Searching()) ++ticks;
    });
    ticker.start(1);
    Dial();
    EXPECT_TRUE(heard_.isEmpty()); // MakeCall only accepts the call
    ASSERT_TRUE(WaitFor("idle"));
    EXPECT_GT(ticks, 0);
    // Asked once each, all at once.
    for (const PtyModem* device : {&gps, &board, &other}) EXPECT_EQ(device->Commands(), QStringList{"AT"});
    EXPECT_EQ(service_->Searches(), 1);
}

TEST_F(ModemCall, NegotiatesOneVersionAndRefusesBadHandles) {
    PtyModem modem;
    ModemLineService service(QStringList{modem.Path()}, kGenerousLimits);
    uint32_t app = 0, devices = 0;
    const auto ignore = [](auto...) {};
    // A handler that ignores every report, since this test checks only return codes.
    ASSERT_EQ(service.Initialize(&app, ignore, &devices), 0);
    const struct {
        uint32_t app, device, low, high;
        int32_t result;
    } cases[] = {
        {app, 0, 0x00010000, 0x10000000, 0},
        {app, 0, 0x00010004, 0x00010004, 0},
        {app, 0, 0x00010000, 0x00010003, LINEERR_INCOMPATIBLEAPIVERSION},
        {app, 0, 0x00020000, 0x00030000, LINEERR_INCOMPATIBLEAPIVERSION},
        {app + 1, 0, 0x00010000, 0x10000000, LINEERR_INVALAPPHANDLE},
        {app, 1, 0x00010000, 0x10000000, LINEERR_BADDEVICEID},
    };
    for (const auto& c : cases) {
        // extension starts at 7 so the test can see it being set to 0 on success.
        uint32_t version = 0, extension = 7;
        EXPECT_EQ(service.NegotiateApiVersion(c.app, c.device, c.low, c.high, &version, &extension), c.result)
            << std::hex << c.low << '-' << c.high;
        if (c.result == 0) {
            EXPECT_EQ(version, 0x00010004u);
            EXPECT_EQ(extension, 0u);
        }
    }
    uint32_t line = 0, call = 0;
    EXPECT_EQ(service.Open(app, LINEMAPPER, &line, 0x00020000, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr),
              LINEERR_INCOMPATIBLEAPIVERSION);
    EXPECT_EQ(service.Open(app, 3, &line, 0x00010004, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr), LINEERR_BADDEVICEID);
    LineCallParams fax;
    fax.bearerMode = LINEBEARERMODE_VOICE;
    // A media mode other than voice or data is refused as having no device.
    fax.mediaMode = 0x20;
    EXPECT_EQ(service.Open(app, LINEMAPPER, &line, 0x00010004, 0, 0, LINECALLPRIVILEGE_NONE, 0, &fax),
              LINEERR_NODEVICE);
    ASSERT_EQ(service.Open(app, 0, &line, 0x00010004, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr), 0);
    // The line can be opened only once at a time.
    EXPECT_EQ(service.Open(app, 0, &line, 0x00010004, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr),
              LINEERR_RESOURCEUNAVAIL);
    EXPECT_EQ(service.MakeCall(line + 1, &call, "T555", 0, nullptr), LINEERR_INVALLINEHANDLE);
    // An empty address is refused, and so is one holding ';' or a carriage return.
    for (const QByteArray& address : {QByteArray(), QByteArray("T555;ATH"), QByteArray("T555\rATZ")})
        EXPECT_EQ(service.MakeCall(line, &call, address, 0, nullptr), LINEERR_INVALADDRESS);
    EXPECT_EQ(service.Drop(42), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(service.DeallocateCall(42), LINEERR_INVALCALLHANDLE);
    QString name;
    EXPECT_EQ(service.GetCallInfo(42, &name), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(service.Close(line + 1), LINEERR_INVALLINEHANDLE);
    EXPECT_EQ(service.Close(line), 0);
    EXPECT_EQ(service.Shutdown(app + 1), LINEERR_INVALAPPHANDLE);
    EXPECT_EQ(service.Shutdown(app), 0);
    // The app handle is no longer valid after its first Shutdown.
    EXPECT_EQ(service.Shutdown(app), LINEERR_INVALAPPHANDLE);
}

// ---- Voice calls ----

TEST_F(ModemCall, AVoiceCallIsSetUpDialedAndHandedToTheReceiver) {
    Open();
    PtyModem& modem = *modem_;
    Dial();
    ASSERT_TRUE(WaitFor("proceeding"));
    // dialing is reported before the reply. proceeding comes once the modem has answered the voice
    // dial with OK.
    EXPECT_EQ(heard_, QStringList({"dialing", "reply ok", "proceeding"}));
    EXPECT_EQ(modem.Commands(), kSetup + QStringList{"ATDT9555-1234;"});
    uint32_t second = 0;
    // The line takes one call at a time.
    EXPECT_EQ(service_->MakeCall(line_, &second, "T555", 0, &params_), LINEERR_CALLUNAVAIL);

    ASSERT_NE(Window(), nullptr);
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(Window()->windowTitle(), "Telvara call");
    ASSERT_NE(Window()->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(Window()->findChild<QLabel*>()->text(), "Pick up the receiver and click Talk");
    ASSERT_NE(Button("HangUpBtn"), nullptr);
    ASSERT_NE(Button("TalkBtn"), nullptr);
    // Clicking Talk reports connected. The service then hangs up with ATH and reports a normal
    // disconnect followed by idle.
    Button("TalkBtn")->click();

    ASSERT_TRUE(WaitFor("idle"));
    EXPECT_EQ(heard_, QStringList({"dialing", "reply ok", "proceeding", "connected", "disconnected normal", "idle"}));
    EXPECT_EQ(modem.Commands(), kSetup + QStringList({"ATDT9555-1234;", "ATH"}));
    EXPECT_FALSE(Window()->isVisible());

    QString name;
    EXPECT_EQ(service_->GetCallInfo(call_, &name), 0);
    // The name is the application's name, or Telvara when none is set.
    EXPECT_EQ(name, QCoreApplication::applicationName().isEmpty() ? "Telvara" : QCoreApplication::applicationName());
    EXPECT_EQ(service_->DeallocateCall(call_), 0);
    // A call can be deallocated only once.
    EXPECT_EQ(service_->DeallocateCall(call_), LINEERR_INVALCALLHANDLE);

    // The line takes the next call.
    heard_.clear();
    Dial("P 0 (555) 12,34");
    ASSERT_TRUE(WaitFor("proceeding"));
    // The address after P goes to the modem unchanged, spaces, brackets and commas included, with
    // ';' added as for every voice dial.
    EXPECT_EQ(modem.Commands().last(), "ATDP 0 (555) 12,34;");
}

TEST_F(ModemCall, AVoiceCallEndsWithHangUpTheWindowOrDrop) {
    const struct {
        const char* how;
        QStringList tail;
    } cases[] = {
        {"HangUpBtn", {"disconnected normal", "idle"}},
        {"close", {"disconnected normal", "idle"}},
        {"Drop", {"other reply ok", "disconnected normal", "idle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Open();
        PtyModem& modem = *modem_;
        Dial();
        ASSERT_TRUE(WaitFor("proceeding"));
        ASSERT_NE(Window(), nullptr);
        const QString how = QString::fromLatin1(c.how);
        if (how == "close")
            Window()->close();
        else if (how == "Drop")
            EXPECT_GT(service_->Drop(call_), request_);
        else
            Button(c.how)->click();
        ASSERT_TRUE(WaitFor("idle"));
        Settle();
        EXPECT_EQ(heard_, QStringList({"dialing", "reply ok", "proceeding"}) + c.tail);
        EXPECT_EQ(modem.Commands(), kSetup + QStringList({"ATDT9555-1234;", "ATH"}));
        EXPECT_FALSE(Window()->isVisible());
        Finish();
    }
}

TEST_F(ModemCall, TheModemsAnswerDecidesHowTheCallEndsAndTheWindowSaysWhy) {
    const QString silence = QStringLiteral("The modem did not answer.");
    const QString refused = QStringLiteral("The modem could not place the call.");
    const struct {
        std::string command, answer;
        QStringList heard;
        QString shown;
        // Default member values let most rows leave out the last two fields.
        bool modemKept = true; // a modem that fell silent is looked for again on the next call
        ModemLimits limits = kGenerousLimits;
    } cases[] = {
        {"ATD", "BUSY", {"dialing", "reply ok", "busy", "disconnected busy", "idle"}, "The line is busy."},
        {"ATD", "NO CARRIER", {"dialing", "reply ok", "disconnected normal", "idle"}, "No answer."},
        {"ATD", "NO ANSWER", {"dialing", "reply ok", "disconnected noanswer", "idle"}, "No answer."},
        {"ATD", "NO DIALTONE", {"dialing", "reply failed", "idle"}, "No dial tone."},
        {"ATD", "ERROR", {"dialing", "reply failed", "idle"}, refused},
        // Silence, until the dial limit runs out.
        {"ATD", "", {"dialing", "reply failed", "idle"}, silence, false, {10000, 10000, kShort, 50}},
        {"ATX4", "ERROR", {"reply failed", "idle"}, refused},
        // Silence, until the command limit runs out (on the first command, so no other answer is timed).
        {"ATZ", "", {"reply failed", "idle"}, silence, false, {10000, kShort, 60000, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " -> " + c.answer);
        Open(Answers{{c.command, c.answer}}, LINEMEDIAMODE_INTERACTIVEVOICE, c.limits);
        Dial();
        ASSERT_TRUE(WaitFor("idle"));
        Settle();
        EXPECT_EQ(heard_, c.heard);
        EXPECT_EQ(Shown(), c.shown);
        // After an outcome, the window offers Close but no longer offers Talk.
        EXPECT_TRUE(Button("CloseBtn")->isVisible());
        EXPECT_FALSE(Button("TalkBtn")->isVisible());
        // After an answer the modem stays known; after silence it is forgotten.
        EXPECT_EQ(service_->Modem().isEmpty(), !c.modemKept);
        EXPECT_EQ(service_->DeallocateCall(call_), 0);
        // The next call takes the outcome of this one away.
        heard_.clear();
        Dial();
        // The new call hides the last call's outcome right away.
        EXPECT_FALSE(Window()->isVisible());
        Finish();
    }
}

TEST_F(ModemCall, DroppingACallThatIsStillDialingFailsItsRequest) {
    Open(Answers{{"ATD", ""}}); // dials for ever
    PtyModem& modem = *modem_;
    Dial();
    ASSERT_TRUE(WaitFor("dialing"));
    // Five commands means ATD has been sent, so Drop comes while the call is really dialing.
    ASSERT_TRUE(WaitUntil([&] { return modem.Commands().size() == 5; }));
    EXPECT_GT(service_->Drop(call_), 0);
    ASSERT_TRUE(WaitFor("idle"));
    // The MakeCall request fails and the Drop request succeeds. No disconnected state comes before
    // idle.
    EXPECT_EQ(heard_, QStringList({"dialing", "reply failed", "other reply ok", "idle"}));
    EXPECT_EQ(modem.Commands(), kSetup + QStringList({"ATDT9555-1234;", "ATH"}));
}

TEST_F(ModemCall, ClosingTheLineHangsUpAndSaysNoMore) {
    Open();
    PtyModem& modem = *modem_;
    Dial();
    ASSERT_TRUE(WaitFor("proceeding"));
    EXPECT_EQ(service_->Close(line_), 0);
    // The window hides as soon as the line closes, before the modem has hung up.
    EXPECT_FALSE(Window()->isVisible());
    // The hang-up still reaches the modem after Close has returned.
    ASSERT_TRUE(WaitUntil([&] { return modem.Commands().size() == 6; }));
    EXPECT_EQ(modem.Commands().last(), "ATH");
    Settle();
    // No report follows Close, and the call handle is gone.
    EXPECT_EQ(heard_, QStringList({"dialing", "reply ok", "proceeding"}));
    EXPECT_EQ(service_->Drop(call_), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(service_->Shutdown(app_), 0);
    window_.reset(); // the window goes first, as the dialer's does
    service_.reset();
}

// ---- Data calls ----

TEST_F(ModemCall, ADataCallConnectsAndIsDroppedThroughTheEscape) {
    // CONNECT puts the simulated modem online, so it ignores commands until the escape.
    Open(Answers{{"ATD", "CONNECT 33600"}}, LINEMEDIAMODE_DATAMODEM);
    PtyModem& modem = *modem_;
    Dial("T555");
    ASSERT_TRUE(WaitFor("connected"));
    EXPECT_EQ(heard_, QStringList({"dialing", "reply ok", "connected"}));
    // A data call never shows the call window.
    EXPECT_FALSE(Window()->isVisible());
    EXPECT_GT(service_->Drop(call_), 0);
    ASSERT_TRUE(WaitFor("idle"));
    EXPECT_EQ(heard_,
              QStringList({"dialing", "reply ok", "connected", "other reply ok", "disconnected normal", "idle"}));
    // The data dial has no ';'. Drop sends the escape first, then ATH.
    EXPECT_EQ(modem.Commands(), kSetup + QStringList({"ATDT555", "+++", "ATH"}));
}

// ---- A modem that goes away ----

TEST_F(ModemCall, AModemUnpluggedMidCallEndsTheCall) {
    const struct {
        const char* when;
        std::string dialAnswer;
        QStringList heard;
    } cases[] = {
        {"while dialing", "", {"dialing", "reply failed", "idle"}},
        {"while the receiver rings", "OK", {"dialing", "reply ok", "proceeding", "disconnected unavail", "idle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Only the unplugging can end the call; the dead device is soon found silent.
        Open(Answers{{"ATD", c.dialAnswer}}, LINEMEDIAMODE_INTERACTIVEVOICE, {kShort, 10000, 60000, 50});
        PtyModem& modem = *modem_;
        Dial();
        // Five commands means the dial has been sent.
        ASSERT_TRUE(WaitUntil([&] { return modem.Commands().size() == 5; }));
        if (!c.dialAnswer.empty()) {
            ASSERT_TRUE(WaitFor("proceeding"));
        }
        modem.Vanish();
        ASSERT_TRUE(WaitFor("idle"));
        Settle();
        EXPECT_EQ(heard_, c.heard);
        EXPECT_EQ(Shown(), "The modem was unplugged.");
        EXPECT_TRUE(service_->Modem().isEmpty());
        // The device is gone for good: the next call looks for a modem and finds none.
        heard_.clear();
        Dial("T555");
        ASSERT_TRUE(WaitFor("idle"));
        EXPECT_EQ(heard_, QStringList({"reply no modem", "idle"}));
        // The unplugging forgot the modem, so this call started a second search.
        EXPECT_EQ(service_->Searches(), 2);
        Finish();
    }
}

// ---- The dialer on the modem ----

TEST_F(ModemCall, TheDialerLooksForTheModemOnceAndTellsThePersonWhyACallFailed) {
    PtyModem silent(Answers{}, true);
    PtyModem modem(Answers{{"ATD", "BUSY"}});
    // The silent device is listed first, so the search must pass over it.
    ModemLineService service(QStringList{silent.Path(), modem.Path()}, {1000, 10000, 60000, 50});
    ScriptedDialogs dialogs;
    {
        TTapiDial tap(service, dialogs);
        tap.SetCallDialog(TCallDialog::Win95);
        tap.SetTelephonNo(QStringLiteral("555"));
        QListWidget* log = TTapiDial::StatusList();
        ASSERT_NE(log, nullptr);
        const auto logged = [log] {
            QStringList lines;
            // The first three characters of each log line are dropped before comparing.
            for (int i = 0; i < log->count(); ++i) lines << log->item(i)->text().mid(3);
            return lines;
        };
        const auto shown = [&tap] {
            return tap.Window()->isVisible() ? tap.Window()->findChild<QLabel*>(QStringLiteral("CallText"))->text()
                                             : QString();
        };
        // Two dials in a row, so the test can check that the second one reuses the modem the first
        // search found.
        for (int dial = 1; dial <= 2; ++dial) {
            SCOPED_TRACE(dial);
            log->clear();
            tap.Dial();
            EXPECT_EQ(logged(), QStringList({"TAPI terminated", "Initializing TAPI", "TAPI successfully initialized"}));
            ASSERT_TRUE(WaitUntil([&] { return !shown().isEmpty(); }));
            EXPECT_EQ(shown(), "The line is busy.");
            ASSERT_TRUE(WaitUntil([&] { return logged().last() == "Idle - call deallocated"; }));
            // The first three entries are the start-up lines checked above.
            EXPECT_EQ(logged().mid(3), QStringList({"Dialing", "LINE_REPLY ok", "Busy", "Disconnected: busy",
                                                    "Idle - call deallocated"}));
            EXPECT_EQ(service.Searches(), 1);
            EXPECT_EQ(silent.Commands(), QStringList{"AT"});
        }
    }
    // The failure is shown in the call window, never in a dialog.
    EXPECT_TRUE(dialogs.Shown().isEmpty());
}
