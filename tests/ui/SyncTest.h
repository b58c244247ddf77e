#pragma once
// Options > Sync Settings... and Tools > Sync Contacts: the login saved (the password never in clear), the Test
// saying what it found or why not, and a sync on its own thread that keeps the book read-only meanwhile, reloads it
// and shows what it did; one that can't start says why, and quitting waits for one that runs.
#include <QObject>

namespace telvara::test {

class SyncTest : public QObject {
    Q_OBJECT
private slots:
    void settingsAreSavedWithThePasswordHidden();
    void testSaysWhatItFoundOrWhyNot();
    void syncRunsBesideTheWindowAndShowsItsSummary();
    void syncThatCantStartSaysWhy();
    void quittingWaitsForTheSync();
};

} // namespace telvara::test
