#pragma once
// Opens a web address in the desktop's default browser: the handler comes from the XDG default-application
// lists, its command line from the handler's desktop entry, and the browser is started without a shell.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace telvara {

// The two pages of the Help menu, kept here so that they are written down once.
inline constexpr char kMakerHomePageUrl[] = "https://www.vantrel.com/";
inline constexpr char kProductHomePageUrl[] = "https://www.vantrel.com/telvara/";

// Shown (as a plain message box) when no browser could be started.
inline constexpr char kBrowserErrorMessage[] = "An error occurred attmepting to access browser.";

// The mimeapps.list files in the order the desktop reads them: user configuration, system configuration,
// user data, system data.
QStringList MimeappsListFiles();

// The desktop entries named for `mimeType` in the [Default Applications] group of one mimeapps.list text.
QStringList DefaultApplicationsIn(const QString& mimeappsText, const QString& mimeType);

// The path of the desktop entry with the id `desktopId` in the applications folders, or an empty string.
QString FindDesktopEntry(const QString& desktopId);

// The unescaped Exec value of the [Desktop Entry] group of one desktop entry text, or an empty string.
QString DesktopEntryExec(const QString& desktopEntryText);

// The program and arguments of an Exec value with `url` put in place of its field codes (or after the last
// argument when it has none); nothing when the value is empty or its quoting is broken.
std::optional<QStringList> ExecCommandLine(const QString& exec, const QString& url);

// The command line that opens `url` in the default browser (handler of http links, then of HTML files),
// or nothing.
std::optional<QStringList> FindBrowserCommand(const QString& url);

// Starts a program detached from this one; true when it started.
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
bool StartDetachedProgram(const QString& program, const QStringList& arguments);

// Opens the address written to Url in the user's browser.
class TGoToWeb {
public:
    explicit TGoToWeb(ProgramStarter starter = StartDetachedProgram) : starter_(std::move(starter)) {}

    void SetUrl(const QString& url) { url_ = url; }
    QString Url() const { return url_; }

    // True when the browser was started; false when none is registered or it could not be started.
    bool OpenUrl();

private:
    ProgramStarter starter_;
    QString url_;
};

} // namespace telvara
