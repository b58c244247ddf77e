#include "AccessoriesTest.h"
#include "UiFixture.h"
#include "platform/Browser.h"
#include "platform/SuperTimer.h"
#include "ui/AboutWindow.h"
#include "ui/HelpWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <memory>
#include <unistd.h>

namespace telvara::test {

namespace {

constexpr std::uint64_t kEightGigabytesAndABit = (8ull << 30) + 1536; // 8,388,609.5 KB

// The About box made as the program makes it, on the fixture's folder, with a fixed memory size.
struct About {
    explicit About(UiFixture& f, std::uint64_t memory = kEightGigabytesAndABit)
        : box(std::make_unique<TForm2>(f.services, [memory] { return memory; })) {
        if (f.main) Connect(*f.main, *box);
    }
    template <class T = QWidget> T* In(const char* name) const {
        T* found = box->findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("no control named %s", name);
        return found;
    }
    QPoint Logo() const { return In("Image1")->pos(); }
    QPoint Credits() const { return In("Credits")->pos(); }
    void Tick(int times) const {
        for (int i = 0; i < times; ++i) box->SuperTimer1Timer();
    }
    std::unique_ptr<TForm2> box;
};

const QPoint kLogoHome(TForm2::kLogoLeft, TForm2::kLogoTop);
const QPoint kCreditsHome(TForm2::kCreditsLeft, TForm2::kCreditsTop);
const Qt::KeyboardModifiers kShiftAltCtrl = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;

// Points every XDG variable into a private tree for one test, and puts the old values back after it.
class XdgTree {
public:
    XdgTree() {
        for (const char* name : kNames) saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv("XDG_CONFIG_HOME", Path("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", Path("etc").toUtf8());
        qputenv("XDG_DATA_HOME", Path("data").toUtf8());
        qputenv("XDG_DATA_DIRS", Path("share").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    ~XdgTree() {
        for (const Saved& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    void Write(const QString& name, const QByteArray& text, bool executable = false) const {
        QDir().mkpath(QFileInfo(Path(name)).absolutePath());
        QFile file(Path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("can't write %s", qPrintable(name));
        if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // The desktop's http handler, with this Exec line.
    void Browser(const QByteArray& exec) const {
        Write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n");
        Write("data/applications/test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test\nExec=" + exec + "\n");
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                             "XDG_CURRENT_DESKTOP"};
    QTemporaryDir dir_;
    std::vector<Saved> saved_;
};

// The main and the settings window, started with a settings file in place.
void Start(UiFixture& f) {
    f.WriteSettings(Settings{});
    f.Start();
}

QWidget* HelpWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("HelpWindow")) return w;
    return nullptr;
}

} // namespace

void AccessoriesTest::memoryLineGroupsDigitsByLocale() {
    const struct {
        QLocale locale;
        std::uint64_t bytes;
        const char* line;
    } cases[] = {
        // Whole kilobytes, rounded; more than a 32-bit byte count holds.
        {QLocale(QLocale::English, QLocale::UnitedStates), kEightGigabytesAndABit, "Physical Memory:  8,388,610 KB"},
        {QLocale(QLocale::English, QLocale::UnitedStates), (1ull << 40) + 511, "Physical Memory:  1,073,741,824 KB"},
        {QLocale(QLocale::German, QLocale::Germany), 512ull << 20, "Physical Memory:  524.288 KB"},
        // The "C" locale groups too, with its comma.
        {QLocale::c(), 4096ull * 1000, "Physical Memory:  4,000 KB"},
        {QLocale::c(), 1023, "Physical Memory:  1 KB"},
        {QLocale::c(), 0, "Physical Memory:  0 KB"},
    };
    for (const auto& c : cases) QCOMPARE(PhysMemText(c.bytes, c.locale), QString::fromUtf8(c.line));
    // The machine's own memory is a whole number of pages.
    QVERIFY(PhysicalMemoryBytes() > 0);
    QCOMPARE(PhysicalMemoryBytes() % 4096, 0u);
}

void AccessoriesTest::aboutShowsTheMemoryAndPlaysOnlyWithSound() {
    for (bool sound : {false, true}) {
        UiFixture f;
        Start(f);
        About about(f);
        f.Find<QCheckBox>("SoundCB")->setChecked(sound);
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        f.Trigger("About1");
        QLocale::setDefault(before);
        QVERIFY(about.box->isVisible());
        QVERIFY(!about.box->isModal());
        QCOMPARE(about.In<QLabel>("PhysMem")->text(), QStringLiteral("Physical Memory:  8,388,610 KB"));
        QCOMPARE(about.In<QLabel>("Label1")->text(), QStringLiteral("Telvara 1.0"));
        QCOMPARE(about.box->windowTitle(), QStringLiteral("About..."));
        // Opening the box doesn't start the scroll.
        QVERIFY(!about.box->Timer().Enabled());
        QCOMPARE(f.sound.played, sound ? QStringList{f.File("sdtv2.cls")} : QStringList{});
    }
}

void AccessoriesTest::onlyShiftAltCtrlOnTheLogoStartsTheScroll() {
    UiFixture f;
    About about(f);
    const struct {
        Qt::MouseButtons held;
        Qt::KeyboardModifiers keys;
        bool starts;
    } cases[] = {
        {Qt::NoButton, Qt::ShiftModifier | Qt::ControlModifier, false},
        {Qt::NoButton, Qt::AltModifier | Qt::ControlModifier, false},
        {Qt::NoButton, kShiftAltCtrl | Qt::MetaModifier, false},
        {Qt::RightButton, kShiftAltCtrl, false},
        {Qt::NoButton, kShiftAltCtrl, true},
    };
    for (const auto& c : cases) {
        about.box->Image1MouseUp(c.held, c.keys);
        QCOMPARE(about.box->Timer().Enabled(), c.starts);
        about.box->Timer().SetEnabled(false);
    }
    // A real click on the logo, released with the three keys held.
    about.box->About1Click(false);
    QTest::mouseRelease(about.In("Image1"), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier);
    QVERIFY(!about.box->Timer().Enabled());
    QTest::mouseRelease(about.In("Image1"), Qt::LeftButton, kShiftAltCtrl);
    QVERIFY(about.box->Timer().Enabled());
    QCOMPARE(about.box->Timer().Interval(), 50);
    QCOMPARE(about.box->Timer().ThreadPriority(), TThreadPriority::tpNormal);
    about.box->Timer().SetEnabled(false);
}

void AccessoriesTest::onePassEndsHomeAfter201Ticks() {
    UiFixture f;
    About about(f);
    QCOMPARE(about.Logo(), kLogoHome);
    QCOMPARE(about.Credits(), kCreditsHome);
    about.box->Image1MouseUp(Qt::NoButton, kShiftAltCtrl);
    // No event is processed here, so the real timer's own ticks wait: the ticks are the test's.
    about.Tick(115);
    QCOMPARE(about.Logo().y(), -100); // out of sight above
    QCOMPARE(about.Credits().y(), 80 - 115);
    about.Tick(1);
    QCOMPARE(about.Logo().y(), 100); // back in from below
    about.Tick(200 - 116);
    QCOMPARE(about.Logo(), QPoint(TForm2::kLogoLeft, 16));
    QCOMPARE(about.Credits(), QPoint(TForm2::kCreditsLeft, -120)); // waiting at the top
    QVERIFY(about.box->Timer().Enabled());
    about.Tick(1);
    QCOMPARE(about.Logo(), kLogoHome);
    QCOMPARE(about.Credits(), kCreditsHome);
    QVERIFY(!about.box->Timer().Enabled());
}

void AccessoriesTest::okMidScrollPutsBothHomeAndStopsTheTimer() {
    UiFixture f;
    Start(f);
    About about(f);
    f.Trigger("About1");
    // The thread timer itself moves them.
    about.box->Image1MouseUp(Qt::NoButton, kShiftAltCtrl);
    QTRY_VERIFY_WITH_TIMEOUT(about.Logo().y() < TForm2::kLogoTop - 3, 5000);
    QVERIFY(about.Credits().y() < TForm2::kCreditsTop);
    about.In<QPushButton>("BitBtn1")->click();
    QVERIFY(!about.box->isVisible());
    QVERIFY(!about.box->Timer().Enabled());
    QCOMPARE(about.Logo(), kLogoHome);
    QCOMPARE(about.Credits(), kCreditsHome);
    // Nothing moves any more, and opening the box again shows them at home.
    QTest::qWait(200);
    f.Trigger("About1");
    QCOMPARE(about.Logo(), kLogoHome);
    QCOMPARE(about.Credits(), kCreditsHome);
    // Escape answers OK as well, and so does the window manager's close.
    about.box->Image1MouseUp(Qt::NoButton, kShiftAltCtrl);
    about.Tick(40);
    QTest::keyClick(about.box.get(), Qt::Key_Escape);
    QVERIFY(!about.box->isVisible() && !about.box->Timer().Enabled());
    QCOMPARE(about.Logo(), kLogoHome);
    about.box->About1Click(false);
    about.box->Image1MouseUp(Qt::NoButton, kShiftAltCtrl);
    about.Tick(40);
    about.box->close();
    QVERIFY(!about.box->Timer().Enabled());
    QCOMPARE(about.Credits(), kCreditsHome);
}

void AccessoriesTest::shippedPicturesAndHelpFileAreWhole() {
    UiFixture f;
    const QDir assets(QStringLiteral(TELVARA_ASSETS_DIR));
    QVERIFY(QFile::copy(assets.filePath(QStringLiteral("logo.jpg")), f.File("logo.jpg")));
    About about(f);
    const QLabel* logo = about.In<QLabel>("Image1");
    QVERIFY(!logo->pixmap().isNull());
    // Rests inside the white panel, and is out of sight at the top of its pass.
    const QWidget* panel = about.In("Panel2");
    QCOMPARE(panel->size(), QSize(118, 81));
    QVERIFY(QRect(QPoint(), panel->size()).contains(logo->geometry()));
    QVERIFY(logo->height() <= 100);
    const QLabel* credits = about.In<QLabel>("Credits");
    QCOMPARE(credits->size(), QSize(87, 125));
    // The whole credits text shows in its label.
    const QRect text = credits->fontMetrics().boundingRect(QRect(0, 0, credits->width(), 1000),
                                                           Qt::AlignHCenter | Qt::TextWordWrap, credits->text());
    QVERIFY2(text.height() <= credits->height() && text.width() <= credits->width(), qPrintable(credits->text()));

    // Every link of the help file leads to a section of it.
    QFile help(assets.filePath(QStringLiteral("Help.hlp")));
    QVERIFY(help.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(help.readAll());
    QStringList targets;
    for (const auto& m : QRegularExpression(QStringLiteral("<a name=\"([^\"]+)\"")).globalMatch(html))
        targets << m.captured(1);
    int links = 0;
    for (const auto& m : QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(html)) {
        QVERIFY2(targets.contains(m.captured(1)), qPrintable(m.captured(1)));
        ++links;
    }
    QVERIFY(links >= 8);
}

void AccessoriesTest::helpShowsTheHelpFile() {
    UiFixture f;
    Start(f);
    f.WriteFile("Help.hlp", "<html><body><h1>Telvara Help</h1><p>Dialing: caf\xc3\xa9 modem</p></body></html>");
    f.Trigger("Help2");
    QWidget* window = HelpWindow();
    QVERIFY(window && window->isVisible());
    const QString text = window->findChild<QTextBrowser*>(QStringLiteral("HelpText"))->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("Dialing: café modem")), qPrintable(text));
    QVERIFY(!text.contains(QLatin1String("<h1>")));
    // Asked again, the same window shows the file as it is now.
    f.WriteFile("Help.hlp", "<p>Second text</p>");
    window->close();
    f.Trigger("Help2");
    QCOMPARE(HelpWindow(), window);
    QVERIFY(window->isVisible());
    QVERIFY(window->findChild<QTextBrowser*>(QStringLiteral("HelpText"))
                ->toPlainText()
                .contains(QStringLiteral("Second text")));
    f.Stop();
    QCOMPARE(HelpWindow(), nullptr); // it goes with the main window
}

void AccessoriesTest::helpWithoutReadableFileSaysSo() {
    for (const char* setup : {"missing", "folder", "no permission"}) {
        UiFixture f;
        Start(f);
        if (qstrcmp(setup, "folder") == 0) QVERIFY(QDir(f.dir.path()).mkdir(QStringLiteral("Help.hlp")));
        if (qstrcmp(setup, "no permission") == 0) {
            if (geteuid() == 0) continue; // root reads any file
            f.WriteFile("Help.hlp", "<p>hidden</p>");
            QFile(f.File("Help.hlp")).setPermissions({});
        }
        f.dialogs.Expect(MsgKind::Plain, QStringLiteral("Help File Not Found!"), MsgButton::Ok, MsgButton::Ok);
        f.Trigger("Help2");
        VERIFY_DIALOGS(f);
        QWidget* window = HelpWindow();
        QVERIFY2(!window || !window->isVisible(), setup);
    }
}

void AccessoriesTest::homePagesOpenInTheDefaultBrowser() {
    XdgTree xdg;
    // A browser that writes down how it was started, one argument a line.
    const QString log = xdg.Path("started.txt");
    xdg.Write("bin/browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log.toUtf8() + "'\n", true);
    xdg.Browser("\"" + xdg.Path("bin/browser").toUtf8() + "\" --new-window %u");
    UiFixture f;
    Start(f);
    auto started = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    f.Trigger("VantrelHomePage1");
    const QString maker = QString::fromLatin1(kMakerHomePageUrl);
    QTRY_COMPARE_WITH_TIMEOUT(started(), "--new-window\n" + maker + "\n", 5000);
    f.Trigger("TelvaraHomePage1");
    QTRY_COMPARE_WITH_TIMEOUT(
        started(), "--new-window\n" + maker + "\n--new-window\n" + QString::fromLatin1(kProductHomePageUrl) + "\n",
        5000);
}

void AccessoriesTest::homePageWithoutBrowserSaysSo() {
    for (bool handler : {false, true}) {
        XdgTree xdg;
        // Either no browser is set up, or the one set up can't be started.
        if (handler) xdg.Browser(xdg.Path("bin/no-such-browser").toUtf8() + " %u");
        UiFixture f;
        Start(f);
        for (const char* item : {"VantrelHomePage1", "TelvaraHomePage1"}) {
            f.dialogs.Expect(MsgKind::Plain, QString::fromLatin1(kBrowserErrorMessage), MsgButton::Ok, MsgButton::Ok);
            f.Trigger(item);
        }
        VERIFY_DIALOGS(f);
    }
}

} // namespace telvara::test
