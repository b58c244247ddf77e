#pragma once
// The Help menu: the About box and its scrolling credits, the help window, and the two home pages.
#include <QObject>

namespace telvara::test {

class AccessoriesTest : public QObject {
    Q_OBJECT
private slots:
    void memoryLineGroupsDigitsByLocale();
    void aboutShowsTheMemoryAndPlaysOnlyWithSound();
    void onlyShiftAltCtrlOnTheLogoStartsTheScroll();
    void onePassEndsHomeAfter201Ticks();
    void okMidScrollPutsBothHomeAndStopsTheTimer();
    void shippedPicturesAndHelpFileAreWhole();
    void helpShowsTheHelpFile();
    void helpWithoutReadableFileSaysSo();
    void homePagesOpenInTheDefaultBrowser();
    void homePageWithoutBrowserSaysSo();
};

} // namespace telvara::test
