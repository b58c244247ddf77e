#pragma once
// The program by keyboard and by screen reader: what every window shares (its role, Return and Escape).
#include <QObject>

namespace telvara::test {

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void windowsAreDialogsWithTheirCaption();
    void returnAndEscape_data();
    void returnAndEscape();
    void titleBarCloseClosesEvenWithoutEscape();
    void aDialogOfTheWindowKeepsItsOwnReturn();
    void returnPressesTheMainWindowsFocusedButton();
    void returnInAMessageBoxPressesItsDefault();
};

} // namespace telvara::test
