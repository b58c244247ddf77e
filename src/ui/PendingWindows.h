#pragma once
// The secondary windows that are created at start with their captions and sizes and that the menus
// can already show; their contents come with the features they serve.
#include <QWidget>

namespace telvara {

// A top-level window of fixed client size.
class FixedWindow : public QWidget {
    Q_OBJECT
public:
    FixedWindow(const char* objectName, const QString& caption, QSize clientSize, Qt::WindowFlags flags = Qt::Dialog);
};

// Mail viewer.
class TForm13 : public FixedWindow {
    Q_OBJECT
public:
    TForm13() : FixedWindow("Form13", QStringLiteral("New E-mail"), {400, 340}) {}
};

// Mail check progress and the notices of both mail protocols.
class TForm14 : public FixedWindow {
    Q_OBJECT
public:
    TForm14() : FixedWindow("Form14", QStringLiteral("Checking mail..."), {300, 120}) {}
};

} // namespace telvara
