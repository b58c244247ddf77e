#pragma once
// The contact boxes' limit: typing, pasting and dropping stop at what the record field stores.
#include <QObject>

namespace telvara::test {

class StoredTextLimitTest : public QObject {
    Q_OBJECT
private slots:
    void lineBoxRefusesTypingPastTheField();
    void lineBoxRefusesAPasteThatDoesNotFitAsAWhole();
    void commentBoxCountsLineBreaksAsTwoBytes();
    void commentBoxRefusesPasteAndDropKeepingTextAndCursor();
    void commentBoxTakesTheProgramsTextAndLetsItOnlyShrink();
    void commentBoxGivesBackTheTextItWasGiven();
};

} // namespace telvara::test
