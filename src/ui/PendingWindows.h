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

} // namespace telvara
