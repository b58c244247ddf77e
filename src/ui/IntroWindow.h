#pragma once
// The intro window: the picture that covers the program's start, and that steps back behind any box
// shown during the start so that the box can be read.
#include <QImage>
#include <QSet>
#include <QWidget>

namespace telvara {

class TIntroForm : public QWidget {
    Q_OBJECT
public:
    explicit TIntroForm(const QString& picturePath);
    ~TIntroForm() override;
    bool HasPicture() const { return !picture_.isNull(); }
    // True while some other window shown during the start stands above the intro.
    bool SteppedBack() const { return !above_.isEmpty(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void KeepOnTop(bool on);
    void Gone(QObject* window);

    QImage picture_;
    QSet<QObject*> above_; // the windows shown over the intro, still visible
};

} // namespace telvara
