#include "ui/Startup.h"
#include "ui/AboutWindow.h"
#include "ui/CalendarWindow.h"
#include "ui/ComposeWindow.h"
#include "ui/EventEditor.h"
#include "ui/EventPrompt.h"
#include "ui/IntroWindow.h"
#include "ui/LinkCommands.h"
#include "ui/LabelWindow.h"
#include "ui/MailCheck.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"
#include "ui/MainWindow.h"
#include "ui/TopWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/Wiring.h"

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
    SetApplicationHelpFile(services_.Asset(QStringLiteral("Help.hlp")));
    // The intro covers the start: shown and painted before the other windows are made.
    windows_.intro = new TIntroForm(services_.Asset(QStringLiteral("intro.jpg")));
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
    // The mail check is there before the windows that use it: the main window and the viewer.
    mailCheck_ = std::make_unique<TMailCheck>(services_, settings_, status_);
    TForm1& main = *keep(new TForm1(services_, settings_, status_, *mailCheck_, windows_.intro));
    windows_.main = &main;
    // A box of the start (a note, a damaged file) is shown while the main window is being made; the intro's time may
    // have run out behind it.
    if (introTimeUp_) main.setEnabled(true);
    windows_.about = keep(new TForm2(services_));
    windows_.eventPrompt = keep(new TCalData);
    windows_.calendar = keep(new TForm6(services_));
    windows_.eventPrompt->SetCalendar(windows_.calendar);
    // Making the editor checks for a note on the start date, and may show the prompt.
    windows_.eventEditor = keep(new TForm7(services_, *windows_.calendar, windows_.eventPrompt));
    windows_.labels = keep(new TForm8(services_.dialogs, settings_, main.Printer(), &main.Book()));
    windows_.compose = keep(new TForm9(services_, settings_, main.Printer(), status_));
    windows_.settings = keep(new TForm11(services_, settings_));
    windows_.mailViewer = keep(new TForm13(services_, *mailCheck_, *windows_.compose, main.Printer()));
    windows_.mailNotice = keep(new TForm14);

    Connect(main, *windows_.about);
    Connect(main, *windows_.calendar);
    Connect(main, *windows_.labels);
    Connect(main, *windows_.compose);
    Connect(main, *windows_.settings);
    Connect(*mailCheck_, *windows_.mailNotice);
    Connect(*mailCheck_, *windows_.settings);
    Connect(*windows_.compose, *windows_.settings);
    Connect(*windows_.mailViewer, *windows_.settings);
    Connect(*windows_.mailNotice, *windows_.settings);
    windows_.main->show();
    // Showing the main window took the activation from a prompt shown while the windows were made: it gets it back,
    // so that its keys answer it.
    if (windows_.eventPrompt->isVisible()) windows_.eventPrompt->Present();
    started_ = true;
    OpenPendingLinks();
}

void Startup::EnableMainWindow() {
    introTimeUp_ = true;
    if (windows_.main) windows_.main->setEnabled(true);
    introTimer_->stop();
    OpenPendingLinks();
}

void Startup::OpenLink(const QString& url) {
    pendingLinks_ << url;
    OpenPendingLinks();
}

void Startup::OpenPendingLinks() {
    if (!started_ || !introTimeUp_ || !windows_.main || pendingLinks_.isEmpty()) return;
    // From the event loop, once the call that handed the link over (the start, or the single-instance channel)
    // has returned.
    QTimer::singleShot(0, this, [this] {
        while (!pendingLinks_.isEmpty() && windows_.main && windows_.compose)
            telvara::OpenLink(pendingLinks_.takeFirst(), services_.dialogs, windows_.main->Phone(), *windows_.compose);
    });
}

} // namespace telvara
