#pragma once
// The compose window: its captions and enabling, sending through a fake connection, the mail file through
// the scripted file dialogs, printing, and closing part-way through an exchange.
#include <QObject>

namespace telvara::test {

class ComposeTest : public QObject {
    Q_OBJECT
private slots:
    void sendEmailOpensForTheContactAndEnablesAsTyped();
    void sendsWithCopiesAndEmptiesAfterTheNotice();
    void refusalsKeepTheBoxes();
    void missingSettingsLeadToTheSettings();
    void savesAndOpensMailFiles();
    void closingMidExchangeLetsTheConnectionGo();
    void printsUnderThePageFrame();
    void showMessageDraftFillsAndShows();
    void escapeClosesKeepingTheText();
    void altKeysPressTheirButtons();
    void linksOpenAsTheirCommands();
};

} // namespace telvara::test
