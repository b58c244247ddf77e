#pragma once
// The intro window: the picture that covers the program's start.
#include <QImage>
#include <QWidget>

namespace telvara {

class TIntroForm : public QWidget {
    Q_OBJECT
public:
    explicit TIntroForm(const QString& picturePath);
    bool HasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
};

} // namespace telvara
