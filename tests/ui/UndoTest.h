#pragma once
// File > Undo and Ctrl+Z, File > Restore...: the item names the change it undoes, each step puts the file back byte
// for byte and the window shows it as after a load, also after a restart; Ctrl+Z in a box being typed in undoes the
// typing; the restore window lists the changes and is used by keyboard; a failed undo says why.
#include <QObject>

namespace telvara::test {

class UndoTest : public QObject {
    Q_OBJECT
private slots:
    void menuItemNamesTheChangeAndCtrlZStepsBack();
    void ctrlZInABoxUndoesTheTyping();
    void restoreWindowGoesBackToAChosenChange();
    void failedUndoSaysWhyAndChangesNothing();
};

} // namespace telvara::test
