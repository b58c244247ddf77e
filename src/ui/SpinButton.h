#pragma once
// A pair of small up and down arrows that step a value, held down to keep stepping.
#include <QString>
#include <QWidget>
#include <functional>

class QToolButton;

namespace telvara {

class TSpinButton : public QWidget {
    Q_OBJECT
public:
    TSpinButton(QWidget* parent, const char* name, const QString& hint, std::function<void(bool up)> step);
    QToolButton* Up() const { return up_; }
    QToolButton* Down() const { return down_; }

private:
    QToolButton* up_;
    QToolButton* down_;
};

} // namespace telvara
