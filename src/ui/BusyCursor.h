#pragma once
// The busy cursor over the whole program while a long load or save runs.
#include <QApplication>

namespace telvara {

class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

    // The ordinary cursor again while a question is asked in the middle of the work.
    class Pause {
    public:
        Pause() { QApplication::restoreOverrideCursor(); }
        ~Pause() { QApplication::setOverrideCursor(Qt::WaitCursor); }
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
    };
};

} // namespace telvara
