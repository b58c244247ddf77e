/*
 * Joins the program's windows with Qt signal connections, one Connect overload per pair of
 * windows. Each overload only connects; the one for the main and settings windows also copies the
 * Sound state across once. Every lambda captures a window by reference and is given a receiving
 * window as its context object, so Qt drops the connection when that window is destroyed.
 */
#include "ui/Wiring.h"
#include "ui/AboutWindow.h"
#include "ui/CalendarWindow.h"
#include "ui/ComposeWindow.h"
#include "ui/LabelWindow.h"
#include "ui/MailCheck.h"
#include "ui/MailNotice.h"
#include "ui/MailViewer.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

namespace telvara {

namespace {

// Show, then raise above other windows, then give it keyboard focus; used where the main window's
// command only needs the window brought up.
void Raise(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

// Compiles only for a sender that declares a MailSettingsWanted signal whose arguments
// ShowMailSettings accepts.
template <class Sender> void ConnectMailSettings(Sender& sender, TForm11& settings) {
    QObject::connect(&sender, &Sender::MailSettingsWanted, &settings, &TForm11::ShowMailSettings);
}

} // namespace

void Connect(TForm1& main, TForm2& about) {
    QObject::connect(&main, &TForm1::AboutWanted, &about, &TForm2::About1Click);
}

void Connect(TForm1& main, TForm6& calendar) {
    // The calendar as context object removes this connection when the calendar is destroyed, so
    // the captured reference is never called after that.
    QObject::connect(&main, &TForm1::CalendarWanted, &calendar, [&calendar] { Raise(calendar); });
}

void Connect(TForm1& main, TForm8& labels) {
    QObject::connect(&main, &TForm1::LabelWanted, &labels, &TForm8::LabelMClick);
}

void Connect(TForm1& main, TForm9& compose) {
    QObject::connect(&main, &TForm1::SendEmailWanted, &compose, &TForm9::SendEmail2Click);
}

void Connect(TForm1& main, TForm11& settings) {
    QObject::connect(&main, &TForm1::SettingsWanted, &settings, [&settings] { Raise(settings); });
    // Copies the box's state now, because the connection below only carries changes emitted after
    // it is made.
    main.SetSoundOn(settings.SoundChecked());
    QObject::connect(&settings, &TForm11::SoundChanged, &main, &TForm1::SetSoundOn);
    // A settings window that goes takes its Sound box with it.
    QObject::connect(&settings, &QObject::destroyed, &main, [&main] { main.SetSoundOn(false); });
}

void Connect(TMailCheck& check, TForm14& notice) {
    QObject::connect(&check, &TMailCheck::ProgressShown, &notice, &TForm14::ShowProgress);
    QObject::connect(&check, &TMailCheck::ProgressText, &notice, &TForm14::SetLabel);
    // The lambda forwards both strings, caption and text, to ShowNotice.
    QObject::connect(&check, &TMailCheck::NoticeShown, &notice,
                     [&notice](const QString& caption, const QString& text) { notice.ShowNotice(caption, text); });
    QObject::connect(&check, &TMailCheck::ProgressEnded, &notice, &QWidget::hide);
    // The notice's buttons lead back into the check: Cancel goes to CancelBtnClick, OK to
    // EnableCheckItems.
    QObject::connect(&notice, &TForm14::CancelPressed, &check, &TMailCheck::CancelBtnClick);
    QObject::connect(&notice, &TForm14::OkPressed, &check, &TMailCheck::EnableCheckItems);
}

void Connect(TMailCheck& check, TForm11& settings) {
    ConnectMailSettings(check, settings);
}

void Connect(TForm9& compose, TForm11& settings) {
    ConnectMailSettings(compose, settings);
}

void Connect(TForm13& viewer, TForm11& settings) {
    ConnectMailSettings(viewer, settings);
}

void Connect(TForm14& notice, TForm11& settings) {
    ConnectMailSettings(notice, settings);
}

} // namespace telvara
