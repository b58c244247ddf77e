#include "platform/Browser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace telvara {

namespace {

QString EnvOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QStringList Folders(const char* name, const QString& fallback) {
    QStringList result;
    for (const QString& folder : EnvOr(name, fallback).split(u':', Qt::SkipEmptyParts)) result << folder;
    return result;
}

QString ConfigHome() {
    return EnvOr("XDG_CONFIG_HOME", QDir::homePath() + "/.config");
}
QString DataHome() {
    return EnvOr("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
}

QStringList ApplicationFolders() {
    QStringList result{DataHome() + "/applications"};
    for (const QString& folder : Folders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        result << folder + "/applications";
    return result;
}

QString ReadText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(1 << 20)); // a desktop file is small; a huge one is not read whole
}

// The value of `key` in `group` of a desktop-style key file ("[Group]" headers, "Key=Value" lines).
QString KeyFileValue(const QString& text, const QString& group, const QString& key) {
    bool inGroup = false;
    for (const QString& rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            inGroup = line == u'[' + group + u']';
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        if (line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return {};
}

// Undoes the escapes of a key file's string value: \s \n \t \r and \\.
QString UnescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        if (n == u's')
            out += u' ';
        else if (n == u'n')
            out += u'\n';
        else if (n == u't')
            out += u'\t';
        else if (n == u'r')
            out += u'\r';
        else if (n == u'\\')
            out += u'\\';
        else
            out += QString{u'\\'} + n; // kept for the Exec quoting rules (\" \$ \`)
    }
    return out;
}

// Splits an Exec value into words: blanks separate them, double quotes group them, and inside quotes a
// backslash makes the next of " ` $ \ literal. Nothing when a quote is left open.
std::optional<QStringList> SplitExec(const QString& exec) {
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == u'"') {
            quoted = true;
            inWord = true;
        } else if (c == u' ' || c == u'\t') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words << word;
    return words;
}

} // namespace

QStringList MimeappsListFiles() {
    // In every folder the lists of the running desktops ("gnome-mimeapps.list") come before the common one.
    QStringList desktops;
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts))
        desktops << desktop.toLower();
    QStringList folders{ConfigHome()};
    folders << Folders("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders << DataHome() + "/applications";
    for (const QString& folder : Folders("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        folders << folder + "/applications";
    QStringList files;
    for (const QString& folder : folders) {
        for (const QString& desktop : desktops) files << folder + u'/' + desktop + "-mimeapps.list";
        files << folder + "/mimeapps.list";
    }
    return files;
}

QStringList DefaultApplicationsIn(const QString& mimeappsText, const QString& mimeType) {
    QStringList result;
    for (const QString& id : KeyFileValue(mimeappsText, QStringLiteral("Default Applications"), mimeType).split(u';')) {
        if (!id.trimmed().isEmpty()) result << id.trimmed();
    }
    return result;
}

QString FindDesktopEntry(const QString& desktopId) {
    if (desktopId.isEmpty() || desktopId.contains(u'/') || !desktopId.endsWith(".desktop")) return {};
    for (const QString& folder : ApplicationFolders()) {
        // "vendor-browser.desktop" may also live as vendor/browser.desktop below the folder.
        QString relative = desktopId;
        for (;;) {
            const QString path = folder + u'/' + relative;
            if (QFileInfo(path).isFile()) return path;
            const qsizetype dash = relative.indexOf(u'-');
            if (dash < 0) break;
            relative[dash] = u'/';
        }
    }
    return {};
}

QString DesktopEntryExec(const QString& desktopEntryText) {
    return UnescapeValue(KeyFileValue(desktopEntryText, QStringLiteral("Desktop Entry"), QStringLiteral("Exec")));
}

std::optional<QStringList> ExecCommandLine(const QString& exec, const QString& url) {
    const std::optional<QStringList> words = SplitExec(exec);
    if (!words || words->isEmpty()) return std::nullopt;
    QStringList result;
    bool urlPlaced = false;
    for (qsizetype w = 0; w < words->size(); ++w) {
        const QString& word = words->at(w);
        // A word that is only a file or address code becomes the address (once; a browser gets one address).
        if (w > 0 && (word == "%" || word == "%U" || word == "%f" || word == "%F")) {
            if (!urlPlaced) result << url;
            urlPlaced = true;
            continue;
        }
        QString out;
        bool hadCode = false;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] != u'%' || i + 1 == word.size()) {
                out += word[i];
                continue;
            }
            const QChar code = word[++i];
            if (code == u'%') {
                out += u'%';
            } else {
                hadCode = true;
                if (w > 0 && QStringView(u"uUfF").contains(code) && !urlPlaced) {
                    out += url;
                    urlPlaced = true;
                }
                // every other code (%i %c %k and the retired %d %D %n %N %v %m) stands for nothing here
            }
        }
        if (hadCode && out.isEmpty()) continue; // a word of codes only, such as %i, goes
        result << out;
    }
    if (result.isEmpty() || result.first().isEmpty()) return std::nullopt;
    if (!urlPlaced) result << url;
    return result;
}

std::optional<QStringList> FindBrowserCommand(const QString& url) {
    const QStringList lists = MimeappsListFiles();
    for (const QString& mimeType : {QStringLiteral("x-scheme-handler/http"), QStringLiteral("text/html")}) {
        for (const QString& list : lists) {
            for (const QString& id : DefaultApplicationsIn(ReadText(list), mimeType)) {
                const QString entry = FindDesktopEntry(id);
                if (entry.isEmpty()) continue;
                if (auto command = ExecCommandLine(DesktopEntryExec(ReadText(entry)), url)) return command;
            }
        }
    }
    return std::nullopt;
}

bool StartDetachedProgram(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

bool TGoToWeb::OpenUrl() {
    const std::optional<QStringList> command = FindBrowserCommand(url_);
    if (!command) return false;
    return starter_(command->first(), command->mid(1));
}

} // namespace telvara
