#pragma once
// The program's start and end: the intro, the windows in their fixed order, the main window enabled
// 3000 ms after the intro appeared, and the windows destroyed again at the end.
#include "core/Settings.h"
#include "ui/IntroWindow.h"
#include "ui/Services.h"
#include "ui/StatusLine.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

class QTimer;
class QWidget;

namespace telvara {

class TForm1;
class TForm2;
class TCalData;
class TForm6;
class TForm7;
class TForm8;
class TForm9;
class TForm11;
class TForm13;
class TForm14;
class TMailCheck;

// The windows created at start, in their order; each lives until the program ends (the intro until
// the main window is shown). Only the start keeps this list: windows are handed what they use.
struct AppWindows {
    QPointer<TIntroForm> intro; // destroyed by the main window's first showing
    TForm1* main = nullptr;
    TForm2* about = nullptr;
    TCalData* eventPrompt = nullptr;
    TForm6* calendar = nullptr;
    TForm7* eventEditor = nullptr;
    TForm8* labels = nullptr;
    TForm9* compose = nullptr;
    TForm11* settings = nullptr;
    TForm13* mailViewer = nullptr;
    TForm14* mailNotice = nullptr;
};

class Startup : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntroMs = 3000;

    explicit Startup(Services& services);
    ~Startup() override; // the secondary windows go first; destroying the main window writes the settings

    // Shows the intro, creates every window in order (the main window loads the settings and the book)
    // and shows the main window, which destroys the intro.
    void Start();
    // What the intro's timer does when it fires.
    void EnableMainWindow();
    // Acts on a link the desktop handed the program (see LinkCommands) once the main window is up and
    // enabled, after the start-up notes; at once when it already is.
    void OpenLink(const QString& url);

    const AppWindows& Windows() const { return windows_; }
    QTimer* IntroTimer() const { return introTimer_; }

private:
    Services& services_;
    Settings settings_; // read by the main window at its creation, written by it at its end
    TStatusLine status_;
    std::unique_ptr<TMailCheck> mailCheck_;
    AppWindows windows_;
    QTimer* introTimer_ = nullptr;
    bool introTimeUp_ = false;                    // the main window listens as soon as it is there
    bool started_ = false;                        // Start() has made and shown every window
    QStringList pendingLinks_;                    // links that came before the main window was up
    void OpenPendingLinks();
    std::vector<std::unique_ptr<QWidget>> owned_; // in creation order
};

} // namespace telvara
