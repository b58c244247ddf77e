#pragma once
// A pair of small up and down arrows that step a value, held down to keep stepping. By keyboard the pair is one
// Tab stop: Up and Down step as the arrows do; the arrows themselves never take the focus.
#include <QString>
#include <QWidget>
#include <functional>

class QToolButton;

namespace telvara {

class TSpinButton : public QWidget {
    Q_OBJECT
public:
    // `what` names the value the pair steps ("Month", "Top") for assistive technology; `hint` is its tool tip.
    TSpinButton(QWidget* parent, const char* name, const QString& what, const QString& hint,
                std::function<void(bool up)> step);
    QToolButton* Up() const { return up_; }
    QToolButton* Down() const { return down_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(bool up)> step_;
    QToolButton* up_;
    QToolButton* down_;
};

} // namespace telvara
