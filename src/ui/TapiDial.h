#pragma once
// TTapiDial: places a voice call through the telephony line service and drops it again, keeping a log of
// what it does in the shared "Dial Stauts" window.
#include "platform/Dialogs.h"
#include "platform/LineService.h"

#include <QObject>
#include <QString>
#include <memory>

class QListWidget;
class QWidget;

namespace telvara {

class CallWindow;

enum class TCallDialog { None, Win95 };
enum class TDialMethod { Tone, Pulse };

class TTapiDial : public QObject {
    Q_OBJECT
public:
    // The most characters the component hands to the line service.
    static constexpr int kMaxNumber = 30;

    TTapiDial(LineService& line, Dialogs& dialogs, QObject* parent = nullptr);
    ~TTapiDial() override;

    const QString& TelephonNo() const { return telephonNo_; }
    void SetTelephonNo(const QString& number) { telephonNo_ = number; }
    TCallDialog CallDialog() const { return callDialog_; }
    void SetCallDialog(TCallDialog value);
    bool DialTone() const { return dialTone_; }
    void SetDialTone(bool value);
    TDialMethod DialMethod() const { return dialMethod_; }
    void SetDialMethod(TDialMethod value);
    bool StatusWindow() const { return statusWindow_; }
    void SetStatusWindow(bool value);

    void Dial();
    void HangUp();
    void InitTapi();
    void ShutdownTapi();
    void AddStatus(const QString& text);
    void LineCallback(uint32_t device, uint32_t message, uintptr_t instance, intptr_t param1, intptr_t param2,
                      intptr_t param3);

    // Shared by every component of the program.
    static const QString& LastStatus();
    static QWidget* StatusForm();     // the "Dial Stauts" window, or null
    static QListWidget* StatusList(); // its list box, or null

    // The window in which the line service shows a call to the person: picking up the receiver, or why
    // the call did not get through.
    CallWindow* Window() const { return callWindow_.get(); }

private:
    static void CreateStatusWindow();
    static void ReleaseStatusWindow();

    LineService& line_;
    Dialogs& dialogs_;
    QString telephonNo_ = QStringLiteral("9865");
    TCallDialog callDialog_ = TCallDialog::None;
    bool dialTone_ = false;
    TDialMethod dialMethod_ = TDialMethod::Tone;
    bool statusWindow_ = true;
    uint32_t lineApp_ = 0;
    uint32_t lineHandle_ = 0;
    uint32_t call_ = 0;
    LineCallParams callParams_;
    std::unique_ptr<CallWindow> callWindow_;
};

} // namespace telvara
