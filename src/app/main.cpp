// Telvara's entry: the platform backends, then the start of the windows in their fixed order.
#include "core/DataFolder.h"
#include "platform/Dialogs.h"
#include "platform/FirstStart.h"
#include "platform/ModemLineService.h"
#include "platform/PrinterCanvas.h"
#include "platform/Process.h"
#include "platform/QtSound.h"
#include "platform/SingleInstance.h"
#include "platform/Socket.h"
#include "ui/MainWindow.h"
#include "ui/Services.h"
#include "ui/Startup.h"

#include <QApplication>

using namespace telvara;

namespace {

// Shows any failure that escapes a window's handler in the general error box instead of ending the program.
class TelvaraApplication : public QApplication {
public:
    TelvaraApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    Dialogs* dialogs = nullptr;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            if (dialogs) ShowError(*dialogs, e);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    PrepareFileWriting(); // a full disk or a size limit fails a save with a message, never silently
    TelvaraApplication app(argc, argv);
    // Decided before any window or file is touched: a second copy only brings the first forward and ends,
    // with no intro, no note and no settings written. The lock records the program's own name (the
    // application name until it is set below), which the lock's stale check compares with the running process.
    // `telvara LINK` (the desktop entry's %u): a tel:, callto: or mailto: link to act on, handed to the copy
    // that runs, or acted on by this one once its main window is up. It is only ever read, never run.
    const QString link = QCoreApplication::arguments().value(1);
    TPreviousInstance guard(InstanceFolder(), InstanceName(QCoreApplication::applicationFilePath()));
    if (guard.PreviousInstance()) {
        guard.ActivatePrevious(link);
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral("Telvara"));
    RegisterPrintFonts(); // before any window uses a font: the screen draws "MS San Serif" as the printer does
    const QString folder = QCoreApplication::applicationDirPath();
    // The user's files: beside the program when its folder is the user's to write, else in the data folder.
    const QString dataFolder = UserDataFolder(folder);

    QtDialogs dialogs;
    app.dialogs = &dialogs;
    QtSound sound(folder + QStringLiteral("/default.wav"));
    sound.SetNoOutputNotice([&app](const QString& text) { app.dialogs->Message(MsgKind::Warning, text); });
    MarkerFirstStart firstStart;
    // TELVARA_MODEM names the modem's device (or several, separated by ":") where it is not among the devices
    // looked through by default, such as a serial port on /dev/ttyS0.
    const QString modems = qEnvironmentVariable("TELVARA_MODEM");
    ModemLineService line(modems.isEmpty() ? std::nullopt
                                           : std::optional(modems.split(QLatin1Char(':'), Qt::SkipEmptyParts)));
    Services services{dialogs, sound, firstStart, line, folder, nullptr, dataFolder};
    services.newTransport = [&dialogs](mail::TransportEvents& owner) -> std::unique_ptr<mail::MailTransport> {
        return std::make_unique<TSocket>(owner, dialogs);
    };
    StartSocketLayer(); // once, before any window
    int code = 0;
    {
        Startup startup(services);
        guard.SetOnActivate([&startup] {
            if (startup.Windows().main) TJustOne32::Activate(*startup.Windows().main);
        });
        guard.SetOnOpen([&startup](const QString& url) { startup.OpenLink(url); });
        startup.Start();
        if (!link.isEmpty()) startup.OpenLink(link);
        code = app.exec();
    }
    StopSocketLayer();
    return code;
}
