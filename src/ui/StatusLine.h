#pragma once
// The main window's first status panel as an object of its own: what the mail windows say they are doing
// is written here, and the main window shows it.
#include <QObject>
#include <QString>

namespace telvara {

class TStatusLine : public QObject {
    Q_OBJECT
public:
    void SetText(const QString& text) { emit TextSet(text); }

signals:
    void TextSet(const QString& text);
};

} // namespace telvara
