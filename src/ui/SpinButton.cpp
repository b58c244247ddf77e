#include "ui/SpinButton.h"
#include "ui/Named.h"

#include <QToolButton>

namespace telvara {

TSpinButton::TSpinButton(QWidget* parent, const char* name, const QString& hint, std::function<void(bool up)> step)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(name));
    setToolTip(hint);
    auto arrow = [this, &hint, &step](const char* part, Qt::ArrowType type, bool up, int y) {
        auto* b = Named(new QToolButton(this), part, hint);
        b->setArrowType(type);
        b->setAutoRepeat(true); // held down, it keeps stepping
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(0, y, 16, 11);
        connect(b, &QToolButton::clicked, this, [step, up] { step(up); });
        return b;
    };
    up_ = arrow("Up", Qt::UpArrow, true, 0);
    down_ = arrow("Down", Qt::DownArrow, false, 11);
    setFixedSize(16, 22);
}

} // namespace telvara
