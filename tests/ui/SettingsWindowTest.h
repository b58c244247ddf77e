#pragma once
// The settings window: loading on activation, saving, discarding, colours, the password, the voice test, its frame
// and keys, and the advanced mail dialog.
#include <QObject>

namespace telvara::test {

class SettingsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsWithNoSettingsFile();
    void saveRoundTripsThroughTheFileToTheNextStart();
    void closeAndReactivationDiscardTyping();
    void colourFeedback();
    void passwordIsHiddenAndRefusesWhatTheFileCannotKeep();
    void voiceTestFollowsTheButtonsOnScreen();
    void longTextsAreSavedWhole();
    void fieldsAreNamedByTheirLabelsAndTheWindowHasNoTitleBarButtons();
    void advancedMailSettingsAreSavedWithTheWindowAndKeepTyping();
    void titleBarWithTheCaptionAndTheWindowManagersBorder();
    void escapePressesClose();
    void advancedControlsAreNamedByWhatTheyAreFor();
};

} // namespace telvara::test
