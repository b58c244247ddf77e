#pragma once
// The About box: the program's title, the machine's physical memory, the logo and the credits that
// scroll under the thread timer when the logo is clicked with Shift, Alt and Ctrl held.
#include "platform/PhysicalMemory.h"
#include "ui/TopWindow.h"
#include "ui/Services.h"

#include <QLocale>
#include <cstdint>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace telvara {

class TSuperTimer;

// "Physical Memory:  " and the size in whole kilobytes, digits grouped by the locale's thousands separator,
// then " KB".
QString PhysMemText(std::uint64_t bytes, const QLocale& locale = QLocale());

class TForm2 : public FixedWindow {
    Q_OBJECT
public:
    // Where the logo and the credits rest when they are not scrolling.
    static constexpr int kLogoLeft = 9;
    static constexpr int kLogoTop = 15;
    static constexpr int kCreditsLeft = 16;
    static constexpr int kCreditsTop = 80;

    explicit TForm2(Services& services, std::function<std::uint64_t()> physicalMemory = PhysicalMemoryBytes);
    ~TForm2() override;

    // The Help menu's About: fills the memory line, shows the box (not modally) and, with the sound on, plays
    // the About sound; a sound that can't be played is passed over.
    void About1Click(bool soundOn);
    // A mouse button released over the logo: with exactly Shift, Alt and Ctrl held (no other key or button)
    // the credits start to scroll.
    void Image1MouseUp(Qt::MouseButtons held, Qt::KeyboardModifiers keys);
    // One step of the scroll: the logo rises out of view and comes back from below, the credits rise and wait;
    // when both are home again the timer stops.
    void SuperTimer1Timer();
    // OK: stops the scroll, puts logo and credits home and closes the box.
    void BitBtn1Click();

    TSuperTimer& Timer() const { return *Timer1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void PutHome();

    Services& services_;
    std::function<std::uint64_t()> physicalMemory_;
    QLabel* Label1 = nullptr;
    QLabel* PhysMem = nullptr;
    QFrame* Shape1 = nullptr;
    QFrame* Shape2 = nullptr;
    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Credits = nullptr;
    QPushButton* BitBtn1 = nullptr;
    TSuperTimer* Timer1 = nullptr;
};

} // namespace telvara
