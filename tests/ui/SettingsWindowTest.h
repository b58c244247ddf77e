#pragma once
// The settings window: loading on activation, saving, discarding, colours, the password and the voice test.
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
};

} // namespace telvara::test
