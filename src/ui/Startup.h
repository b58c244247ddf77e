#pragma once
// The program's start and end: the intro, the windows in their fixed order, the main window enabled
// 3000 ms after the intro appeared, and the windows destroyed again at the end.
#include "ui/Services.h"

#include <QObject>
#include <memory>

class QTimer;

namespace telvara {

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

    AppWindows& Windows() { return windows_; }
    QTimer* IntroTimer() const { return introTimer_; }

private:
    Services& services_;
    AppWindows windows_;
    QTimer* introTimer_ = nullptr;
    std::vector<std::unique_ptr<QWidget>> owned_; // in creation order
};

} // namespace telvara
