#pragma once
// The program's windows other than the main window. To assistive technology each is a dialog carrying its caption.
// By keyboard, Return presses the focused button (or, in a box, the window's default button where it has one), and
// Escape presses the window's Close or Cancel button where it has one and does nothing where it has none.
#include <QDialog>

class QAbstractButton;
class QPushButton;

namespace telvara {

class TopWindow : public QDialog {
    Q_OBJECT
public:
    explicit TopWindow(Qt::WindowFlags flags = Qt::Dialog);

    // The button Escape presses; none by default.
    void SetEscapeButton(QAbstractButton* button) { escapeButton_ = button; }
    QAbstractButton* EscapeButton() const { return escapeButton_; }
    // For a window with no such button: Escape closes it.
    void SetEscapeCloses(bool on) { escapeCloses_ = on; }
    // The button Return presses when the focus is in a box that does not take Return itself; none by default.
    void SetDefaultButton(QPushButton* button);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Closing from the title bar closes the window, as for any window (a dialog would treat it as a Cancel).
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Escape and a close from the title bar come here in a dialog; they are handled above.
    void reject() override {}

private:
    QAbstractButton* escapeButton_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
    bool escapeCloses_ = false;
};

// A top-level window of fixed client size, centred on the screen.
class FixedWindow : public TopWindow {
    Q_OBJECT
public:
    FixedWindow(const char* objectName, const QString& caption, QSize clientSize, Qt::WindowFlags flags = Qt::Dialog);
};

} // namespace telvara
