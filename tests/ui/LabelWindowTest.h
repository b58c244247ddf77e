#pragma once
// The label window: its spin steps, preview, units, contents rules, buttons, printing and keyboard.
#include <QObject>

namespace telvara::test {

class LabelWindowTest : public QObject {
    Q_OBJECT
private slots:
    void spinSteps_data();
    void spinSteps();
    void previewAndUnits();
    void contentsFromTheMainWindow();
    void closeButtonAndCloseBox();
    void printsTheLabel();
    void keysStepAsTheSpinButtons_data();
    void keysStepAsTheSpinButtons();
    void everyControlIsReachedByTabAndNamed();
    void metricValuesComeBackOnEveryActivation();
    void escapePressesClose();
    void sheetOfLabelsForTheBook();
    void unreadableSheetSettingIsTheSingleLabel();
};

} // namespace telvara::test
