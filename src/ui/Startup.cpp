#include "ui/Startup.h"
#include "ui/AboutWindow.h"
#include "ui/CalendarWindow.h"
#include "ui/ComposeWindow.h"
#include "ui/EventEditor.h"
#include "ui/EventPrompt.h"
#include "ui/IntroWindow.h"
#include "ui/LabelWindow.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"
#include "ui/MainWindow.h"
#include "ui/PendingWindows.h"
#include "ui/SettingsWindow.h"

#include <QCoreApplication>
#include <QTimer>

namespace telvara {

Startup::Startup(Services& services) : services_(services) {}

Startup::~Startup() {
    windows_ = AppWindows{};
    while (!owned_.empty()) owned_.pop_back(); // reverse order of creation: the main window last
}

void Startup::Start() {
    SetApplicationTitle(QStringLiteral("Telvara 1.0"));
    SetApplicationHelpFile(services_.File(QStringLiteral("Help.hlp")));
    // The intro covers the start: shown and painted before the other windows are made.
    windows_.intro = new TIntroForm(services_.File(QStringLiteral("intro.jpg")));
    windows_.intro->show();
    windows_.intro->repaint();
    QCoreApplication::processEvents();
    // Its timer enables the main window whether or not the intro is still there when it fires.
    introTimer_ = new QTimer(this);
    introTimer_->setObjectName(QStringLiteral("IntroTimer"));
    introTimer_->setSingleShot(true);
    introTimer_->setInterval(kIntroMs);
    connect(introTimer_, &QTimer::timeout, this, &Startup::EnableMainWindow);
    introTimer_->start();

    auto keep = [this](auto* window) {
        owned_.emplace_back(window);
        return window;
    };
    windows_.main = keep(new TForm1(services_, windows_));
    windows_.about = keep(new TForm2(services_));
    auto* prompt = keep(new TCalData);
    windows_.eventPrompt = prompt;
    auto* calendar = keep(new TForm6(services_));
    windows_.calendar = calendar;
    prompt->SetCalendar(calendar);
    // Making the editor checks for a note on the start date, and may show the prompt.
    windows_.eventEditor = keep(new TForm7(services_, *calendar, prompt));
    windows_.labels = keep(new TForm8(services_.dialogs, windows_.main->CurrentSettings(), windows_.main->Printer()));
    windows_.compose =
        keep(new TForm9(services_, windows_, windows_.main->CurrentSettings(), windows_.main->Printer()));
    windows_.settings = keep(new TForm11(services_, windows_.main->CurrentSettings()));
    windows_.mailViewer = keep(new TForm13(services_, windows_));
    windows_.mailNotice = keep(new TForm14(windows_));
    windows_.main->show();
}

void Startup::EnableMainWindow() {
    if (windows_.main) windows_.main->setEnabled(true);
    introTimer_->stop();
}

} // namespace telvara
