// The browser launcher against a private XDG tree: which handler is chosen and the exact command line.
#include "platform/Browser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace telvara;

namespace {

// Makes the parent folders first, so a test can name any nested path in the temporary tree.
// Because this helper returns void, a failed ASSERT_TRUE ends only the helper: the failure is
// recorded and the calling test carries on.
void WriteFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Points every XDG variable into a temporary tree for one test and puts the old values back after it.
class XdgTree : public testing::Test {
protected:
    // Each variable's old value is saved along with whether it was set at all, so TearDown can
    // tell an unset variable from an empty one. Both search lists get two entries so the tests can
    // place files in the second entry. XDG_CURRENT_DESKTOP is cleared, so no desktop-specific list
    // is read unless a test sets it.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* name : kNames) saved_.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
        qputenv("XDG_CONFIG_HOME", (Root() + "/config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", (Root() + "/etc1:" + Root() + "/etc2").toUtf8());
        qputenv("XDG_DATA_HOME", (Root() + "/data").toUtf8());
        qputenv("XDG_DATA_DIRS", (Root() + "/share1:" + Root() + "/share2").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    // A variable that was unset before the test is unset again, not left holding an empty value.
    void TearDown() override {
        for (const auto& [name, value, set] : saved_) {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    QString Root() const { return dir_.path(); }

    // The list must name every variable SetUp or a test changes, including XDG_CURRENT_DESKTOP; a
    // variable missing here would carry its test value into later tests.
    static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                             "XDG_CURRENT_DESKTOP"};
    QTemporaryDir dir_;
    // The name, the old value, and whether the variable was set before the test.
    std::vector<std::tuple<const char*, QByteArray, bool>> saved_;
};

// Records what the starter was asked to run; count shows how many starts were tried.
struct Launch {
    QString program;
    QStringList arguments;
    int count = 0;
};

// The starter holds launch by reference, so launch must outlive every TGoToWeb built with it.
// result is what the starter reports, so a test can make a start fail.
ProgramStarter Recorder(Launch& launch, bool result = true) {
    return [&launch, result](const QString& program, const QStringList& arguments) {
        launch.program = program;
        launch.arguments = arguments;
        ++launch.count;
        return result;
    };
}

} // namespace

TEST_F(XdgTree, StartsTheHttpHandlerWithFieldCodesQuotesAndOptionsResolved) {
    // A user choice for text/html only, a system choice for http links: the http handler wins.
    WriteFile(Root() + "/config/mimeapps.list", "[Default Applications]\ntext/html=other.desktop\n");
    // The Added Associations entry is not used. In the default entry, missing.desktop has no file
    // and is skipped. fake-browser.desktop is found at applications/fake/browser.desktop, one
    // folder down.
    WriteFile(Root() + "/etc2/mimeapps.list",
              "[Added Associations]\nx-scheme-handler/http=wrong.desktop\n"
              "[Default Applications]\nx-scheme-handler/http=missing.desktop;fake-browser.desktop;\n");
    // Exec[de] is a translated key and is ignored. The doubled backslashes are undone by the file
    // syntax and then by the quoting rules, which gives the literal argument my "profile" $HOME.
    // %i, %c and %k vanish, %U becomes the address and %% becomes a single percent sign.
    WriteFile(Root() + "/share2/applications/fake/browser.desktop",
              "[Desktop Entry]\nName=Fake\nExec[de]=nothing\n"
              "Exec=\"/opt/My Web/browser\" --new-window %i -P \"my \\\\\"profile\\\\\" \\\\$HOME\" %U %c%k --x=%%u\n");
    WriteFile(Root() + "/share1/applications/other.desktop", "[Desktop Entry]\nExec=other %u\n");

    Launch launch;
    TGoToWeb web(Recorder(launch));
    web.SetUrl(kProductHomePageUrl);
    EXPECT_TRUE(web.OpenUrl());
    EXPECT_EQ(launch.count, 1);
    EXPECT_EQ(launch.program, "/opt/My Web/browser");
    EXPECT_EQ(launch.arguments,
              (QStringList{"--new-window", "-P", "my \"profile\" $HOME", kProductHomePageUrl, "--x=%u"}));
}

// No http handler exists anywhere, so the text/html default in the data folder is used.
TEST_F(XdgTree, FallsBackToTheHtmlHandlerAndAppendsTheAddressWithoutFieldCode) {
    WriteFile(Root() + "/data/applications/mimeapps.list", "[Default Applications]\ntext/html=viewer.desktop\n");
    WriteFile(Root() + "/data/applications/viewer.desktop", "[Desktop Entry]\nExec=viewer --fresh\n");
    Launch launch;
    TGoToWeb web(Recorder(launch));
    web.SetUrl(kMakerHomePageUrl);
    EXPECT_TRUE(web.OpenUrl());
    EXPECT_EQ(launch.program, "viewer");
    // The Exec line has no field code, so the address is appended as the last argument.
    EXPECT_EQ(launch.arguments, (QStringList{"--fresh", kMakerHomePageUrl}));

    // The running desktop's own list in the same folder comes first.
    WriteFile(Root() + "/data/applications/lxqt-mimeapps.list", "[Default Applications]\ntext/html=own.desktop\n");
    WriteFile(Root() + "/data/applications/own.desktop", "[Desktop Entry]\nExec=own-viewer %f\n");
    // The first name has no list of its own. The second name, lowercased, is the prefix of the
    // list written above, so that list overrides the plain mimeapps.list in the same folder.
    qputenv("XDG_CURRENT_DESKTOP", "X-Other:LXQt");
    EXPECT_TRUE(web.OpenUrl());
    EXPECT_EQ(launch.program, "own-viewer");
    // %f takes the address in place, so nothing more is appended.
    EXPECT_EQ(launch.arguments, (QStringList{kMakerHomePageUrl}));
}

TEST_F(XdgTree, NoUsableHandlerOrAFailedStartIsReportedAsFailure) {
    Launch launch;
    TGoToWeb web(Recorder(launch));
    web.SetUrl(kMakerHomePageUrl);
    // With no handler found, the starter is never called.
    EXPECT_FALSE(web.OpenUrl()); // no mimeapps.list at all
    // A handler whose entry is missing, and one whose Exec has an open quote, are both passed over.
    WriteFile(Root() + "/config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=gone.desktop\ntext/html=broken.desktop\n");
    WriteFile(Root() + "/data/applications/broken.desktop", "[Desktop Entry]\nExec=\"browser %u\n");
    EXPECT_FALSE(web.OpenUrl());
    EXPECT_EQ(launch.count, 0);

    // The same handler is now usable. count moving from 0 to 1 shows the start was tried, and
    // OpenUrl still reports the starter's false.
    WriteFile(Root() + "/data/applications/broken.desktop", "[Desktop Entry]\nExec=browser %u\n");
    TGoToWeb failing(Recorder(launch, false));
    failing.SetUrl(kMakerHomePageUrl);
    EXPECT_FALSE(failing.OpenUrl());
    EXPECT_EQ(launch.count, 1);
    EXPECT_STREQ(kBrowserErrorMessage, "An error occurred attmepting to access browser.");
}

TEST(ExecCommandLine, FollowsTheDesktopEntryRules) {
    const QString url = "https://a.example/x?y=1&z=2";
    struct Case {
        QString exec;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {"browser %u", QStringList{"browser", url}},
        {"browser %U %F", QStringList{"browser", url}},                    // one address, once
        {"browser --url=%u", QStringList{"browser", "--url=" + url}},      // inside a word
        {"  browser\t-a   -b  ", QStringList{"browser", "-a", "-b", url}}, // blanks collapse, address last
        {"\"\" %u", std::nullopt},                                         // no program
        {"", std::nullopt},
        {"browser \"%u", std::nullopt},                                // open quote
        {"browser 100%", QStringList{"browser", "100%", url}},         // a percent sign at the end stays
        {"browser %d %D %n %N %v %m %i", QStringList{"browser", url}}, // retired and icon codes go
    };
    // Printing exec names the failing row, because all rows share one line.
    for (const Case& c : cases) EXPECT_EQ(ExecCommandLine(c.exec, url), c.expected) << c.exec.toStdString();
}

TEST_F(XdgTree, TheRealStarterRunsTheBrowserWithExactlyTheseArguments) {
    // A script stands in for the browser and writes its arguments, one a line, to a file.
    const QString out = Root() + "/argv.txt";
    const QString script = Root() + "/bin/fake browser";
    // The script writes to a temporary name and then renames it, so the output file appears only
    // when it is complete and the polling loop never reads half a list.
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                          out.toUtf8() + "\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFile(Root() + "/config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=fake.desktop\n");
    WriteFile(Root() + "/data/applications/fake.desktop",
              "[Desktop Entry]\nExec=\"" + script.toUtf8() + "\" --new-window \"a b\" %u $HOME;echo\n");

    // Built without a starter, TGoToWeb uses its real one, which returns before the browser has
    // run.
    TGoToWeb web;
    web.SetUrl("https://a.example/?q=1&r='2'");
    ASSERT_TRUE(web.OpenUrl());
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(out) && waited.elapsed() < 30000) QThread::msleep(20);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the fake browser never ran";
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "--new-window\na b\nhttps://a.example/?q=1&r='2'\n$HOME;echo\n");
}
