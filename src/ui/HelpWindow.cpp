/*
 * Shows the HTML help file in a text browser that fills the whole window. ShowHelp reads the file
 * again at each call, so a changed file shows its new text, and the window is raised only once the
 * text is in.
 */
#include "ui/HelpWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace telvara {

THelpWindow::THelpWindow() : TopWindow(Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Telvara Help"));
    SetEscapeCloses(true);
    HelpText = new QTextBrowser(this);
    HelpText->setObjectName(QStringLiteral("HelpText"));
    HelpText->setOpenExternalLinks(true); // web addresses go to the desktop's browser
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(HelpText);
    resize(640, 560);
    // The window's own centre is moved onto the centre of the screen's free area; without a
    // primary screen it stays where Qt puts it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool THelpWindow::ShowHelp(const QString& path, const QString& dataFolder) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray html = file.readAll();
    // A read that fails part way also answers false, before anything in the window has changed.
    if (file.error() != QFileDevice::NoError) return false;
    // Pictures and pages the file names are looked for beside it.
    HelpText->setSearchPaths({QFileInfo(path).absolutePath()});
    QString text = QString::fromUtf8(html);
    if (!dataFolder.isEmpty())
        text.replace(
            QStringLiteral("<!--data-folder-->"),
            QStringLiteral("<p>On this computer your files are in <b>%1</b></p>").arg(dataFolder.toHtmlEscaped()));
    HelpText->setHtml(text);
    HelpText->moveCursor(QTextCursor::Start);
    HelpText->ensureCursorVisible();
    show();
    raise();
    activateWindow();
    return true;
}

} // namespace telvara
