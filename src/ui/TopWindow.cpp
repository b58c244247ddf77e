#include "ui/TopWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

namespace telvara {

namespace {

bool Pressable(const QAbstractButton* button) {
    return button && button->isEnabled() && button->isVisible();
}

} // namespace

TopWindow::TopWindow(Qt::WindowFlags flags) : QDialog(nullptr, flags) {}

void TopWindow::SetDefaultButton(QPushButton* button) {
    defaultButton_ = button;
    if (button) button->setDefault(true);
}

void TopWindow::showEvent(QShowEvent* event) {
    // A dialog would make its first push button the default one, so that Return in any box pressed it (Send, OK):
    // only a button the window names is the default.
    // Only this window's buttons: a dialog it owns keeps its own default.
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b != defaultButton_ && b->window() == this) {
            b->setAutoDefault(false);
            b->setDefault(false);
        }
    QDialog::showEvent(event);
}

void TopWindow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (event->key() == Qt::Key_Escape && plain) {
        if (Pressable(escapeButton_))
            escapeButton_->click();
        else if (!escapeButton_ && escapeCloses_)
            close();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        if (focused && (qobject_cast<QPushButton*>(focused) || qobject_cast<QToolButton*>(focused))) {
            if (Pressable(focused)) focused->click();
            event->accept();
            return;
        }
        if (Pressable(defaultButton_)) {
            defaultButton_->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event); // not the dialog's: it has its own Return and Escape
}

void TopWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
}

FixedWindow::FixedWindow(const char* objectName, const QString& caption, QSize clientSize, Qt::WindowFlags flags)
    : TopWindow(flags) {
    setObjectName(QString::fromLatin1(objectName));
    setWindowTitle(caption);
    setFixedSize(clientSize);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace telvara
