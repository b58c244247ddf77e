#pragma once
// Gives a control the system's name (what tests and assistive technology find it by) and its hint.
#include <QString>

namespace telvara {

template <class W> W* Named(W* widget, const char* name, const QString& hint = {}) {
    widget->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) widget->setToolTip(hint);
    return widget;
}

template <class W> W* Named(W* widget, const char* name, const char* hint) {
    return Named(widget, name, hint ? QString::fromLatin1(hint) : QString());
}

} // namespace telvara
