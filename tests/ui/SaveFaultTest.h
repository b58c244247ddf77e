#pragma once
// Saves from the windows that fail part-way (a file-size limit, a full disk): the old file stays, the
// error box says why, and what was typed is still there for another try.
#include <QObject>

namespace telvara::test {

class SaveFaultTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void typedContactSurvivesAFailedSave_data();
    void typedContactSurvivesAFailedSave();
    void settingsAtExitSurviveAFailedWrite_data();
    void settingsAtExitSurviveAFailedWrite();
    void memoryFailureIsASentence();
};

} // namespace telvara::test
