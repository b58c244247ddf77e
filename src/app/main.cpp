// Telvara's entry: the platform backends first, then the intro and the windows in their fixed order.
#include "platform/Dialogs.h"
#include "platform/FirstStart.h"
#include "platform/QtSound.h"
#include "ui/IntroWindow.h"
#include "ui/MainWindow.h"
#include "ui/PendingWindows.h"
#include "ui/Services.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QTimer>
#include <memory>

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
    TelvaraApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telvara"));
    const QString folder = QCoreApplication::applicationDirPath();

    QtDialogs dialogs;
    app.dialogs = &dialogs;
    QtSound sound(folder + QStringLiteral("/default.wav"));
    MarkerFirstStart firstStart;
    Services services{dialogs, sound, firstStart, folder};
    AppWindows windows;

    // The intro covers the start: shown and painted before the other windows are made.
    windows.intro = new TIntroForm(services.File(QStringLiteral("intro.jpg")));
    windows.intro->show();
    windows.intro->repaint();
    QCoreApplication::processEvents();
    // 3000 ms after the intro appeared the main window starts to listen, whether or not the intro is still there.
    QTimer enabler;
    enabler.setSingleShot(true);
    QObject::connect(&enabler, &QTimer::timeout, [&windows] {
        if (windows.main) windows.main->setEnabled(true);
    });
    enabler.start(3000);

    auto main = std::make_unique<TForm1>(services, windows);
    auto about = std::make_unique<TForm2>();
    auto eventPrompt = std::make_unique<TCalData>();
    auto calendar = std::make_unique<TForm6>();
    auto eventEditor = std::make_unique<TForm7>();
    auto labels = std::make_unique<TForm8>();
    auto compose = std::make_unique<TForm9>();
    auto settings = std::make_unique<TForm11>(services, main->CurrentSettings());
    auto mailViewer = std::make_unique<TForm13>();
    auto mailNotice = std::make_unique<TForm14>();
    windows.about = about.get();
    windows.eventPrompt = eventPrompt.get();
    windows.calendar = calendar.get();
    windows.eventEditor = eventEditor.get();
    windows.labels = labels.get();
    windows.compose = compose.get();
    windows.settings = settings.get();
    windows.mailViewer = mailViewer.get();
    windows.mailNotice = mailNotice.get();

    main->show(); // destroys the intro
    const int code = app.exec();
    // The secondary windows go first; destroying the main window writes the settings once more.
    windows.settings = nullptr;
    mailNotice.reset();
    mailViewer.reset();
    settings.reset();
    compose.reset();
    labels.reset();
    eventEditor.reset();
    calendar.reset();
    eventPrompt.reset();
    about.reset();
    main.reset();
    delete windows.intro;
    return code;
}
