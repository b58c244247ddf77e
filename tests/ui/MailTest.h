/*
 * Declares the Qt Test class for the mail check; QtTest runs each private slot below as a separate
 * test function, found through the meta-object that Q_OBJECT has moc generate.
 */
#pragma once
// The mail check from the main window's command to the viewer's Close, against a fake transport.
#include <QObject>

namespace telvara::test {

class MailTest : public QObject {
    Q_OBJECT
private slots:
    void wholeCheckListsOpensSavesDeletesAndQuits();
    void missingSettingRefusesTheCheck();
    void damagedSecurityConnectsToNothingUntilSet();
    void lookupFailureLeadsToTheSettings();
    void emptyMailboxSaysSoAndQuits();
    void cancelBeforeTheGreetingAndWhileListing();
    void deleteRemembersItsLineAndWaitsForReplies();
    void closeBoxAndProgramExitSendQuit();
    void replyAndForwardFillTheComposeWindow();
    void mimeMessageShowsDecodedAndSavesTheServerBytes();
    void printsTheMessageUnderThePageFrame();
    // A slot ending in _data fills a table of rows, and QtTest runs the slot of the same name once
    // for each row; the warning-sign pair below works the same way.
    void escapePressesTheShownButton_data();
    void escapePressesTheShownButton();
    void viewerByKeyboard();
    void replyAndForwardPutTheFocusInTheirBox();
    void controlsAreNamedForAssistiveTechnology();
    void errorNoticesShowTheWarningSign_data();
    void errorNoticesShowTheWarningSign();
};

} // namespace telvara::test
