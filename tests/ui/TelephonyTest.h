#pragma once
// The dialer component, the dial commands and the spoken numbers, against a scripted line service.
#include <QObject>

namespace telvara::test {

class TelephonyTest : public QObject {
    Q_OBJECT
private slots:
    void propertySetters();
    void dialWithoutDevices();
    void dialWithoutANumberOnlyReopensTheLine();
    void voiceCallAndItsReports();
    void dataCallAsksToHangUp();
    void callWindowShowsWhatTheLineReports();
    void tooLongANumberIsRefused();
    void dialCommands_data();
    void dialCommands();
    void dialCommandsThatDoNothing();
    void speakingSteps();
    void speakingNeedsSoundAndADisplayedNumber();
};

} // namespace telvara::test
