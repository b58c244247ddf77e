// Telvara's entry: the platform backends, then the start of the windows in their fixed order.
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
    TPreviousInstance guard(InstanceFolder(), InstanceName(QCoreApplication::applicationFilePath()));
    if (guard.PreviousInstance()) {
        guard.ActivatePrevious();
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral("Telvara"));
    RegisterPrintFonts(); // before any window uses a font: the screen draws "MS San Serif" as the printer does
    const QString folder = QCoreApplication::applicationDirPath();

    QtDialogs dialogs;
    app.dialogs = &dialogs;
    QtSound sound(folder + QStringLiteral("/default.wav"));
    sound.SetNoOutputNotice([&app](const QString& text) { app.dialogs->Message(MsgKind::Warning, text); });
    MarkerFirstStart firstStart;
    ModemLineService line;
    Services services{dialogs, sound, firstStart, line, folder, nullptr};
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
        startup.Start();
        code = app.exec();
    }
    StopSocketLayer();
    return code;
}
