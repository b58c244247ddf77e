#include "ui/SpinButton.h"
#include "ui/Named.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolButton>
#include <utility>

namespace telvara {

namespace {

// To assistive technology the pair is a spin button, so that a screen reader says Up and Down step it.
QAccessibleInterface* SpinButtonAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(TSpinButton::staticMetaObject.className())) return nullptr;
    auto* w = qobject_cast<QWidget*>(object);
    return w ? new QAccessibleWidget(w, QAccessible::SpinBox) : nullptr;
}

} // namespace

TSpinButton::TSpinButton(QWidget* parent, const char* name, const QString& what, const QString& hint,
                         std::function<void(bool up)> step)
    : QWidget(parent), step_(std::move(step)) {
    static const bool accessible = [] {
        QAccessible::installFactory(SpinButtonAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QString::fromLatin1(name));
    setToolTip(hint);
    setAccessibleName(what);
    setFocusPolicy(Qt::StrongFocus);
    // The arrows leave a pixel all round for the focus frame.
    auto arrow = [this, &hint](const char* part, const char* caption, Qt::ArrowType type, bool up, int y) {
        auto* b = Named(new QToolButton(this), part, hint);
        b->setAccessibleName(QString::fromLatin1(caption));
        b->setArrowType(type);
        b->setAutoRepeat(true); // held down, it keeps stepping
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(1, y, 14, 10);
        connect(b, &QToolButton::clicked, this, [this, up] { step_(up); });
        return b;
    };
    up_ = arrow("Up", "Up", Qt::UpArrow, true, 1);
    down_ = arrow("Down", "Down", Qt::DownArrow, false, 11);
    setFixedSize(16, 22);
}

void TSpinButton::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        step_(event->key() == Qt::Key_Up); // a key held down repeats, as a held arrow does
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSpinButton::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

} // namespace telvara
