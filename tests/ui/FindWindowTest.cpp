// The find box driven by keyboard over the real main window, and kept answering on a book too large to index at once.
#include "core/Text.h"
#include "ui/FindWindow.h"
#include "UiFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

namespace telvara::test {

class FindWindowTest : public QObject {
    Q_OBJECT
private slots:
    void ctrlFFindsByKeyboardAndShowsTheContact();
    void aLargeBookIsIndexedInStepsAndTypingCancelsTheSearch();
};

namespace {

TFindForm* FindForm(const UiFixture& f) {
    return f.main->findChild<TFindForm*>(QStringLiteral("FindForm"));
}

QString Status(const TFindForm& form) {
    return form.findChild<QLabel*>(QStringLiteral("StatusLbl"))->text();
}

bool Ended(const TFindForm& form) {
    return !form.Searching() && !Status(form).startsWith(QStringLiteral("Getting ready"));
}

} // namespace

void FindWindowTest::ctrlFFindsByKeyboardAndShowsTheContact() {
    UiFixture f;
    f.WriteSettings(Settings{});
    f.WriteBook({{"Adams", "Ann"}, {"Müller", "Hans"}, {"Baker", "Bob"}});
    f.Start();
    f.main->show();
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    QCOMPARE(f.Shown(), QStringLiteral("Adams Ann"));

    QTest::keyClick(f.main.get(), Qt::Key_F, Qt::ControlModifier);
    TFindForm* form = FindForm(f);
    QVERIFY(form && form->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* box = form->findChild<QLineEdit*>(QStringLiteral("FindEdt"));
    auto* list = form->findChild<QTreeView*>(QStringLiteral("FoundList"));
    QTRY_COMPARE(QApplication::focusWidget(), box);
    QVERIFY(!box->accessibleName().isEmpty());
    QVERIFY(!list->accessibleName().isEmpty());

    QTest::keyClicks(box, QStringLiteral("MULLER"));
    QTRY_VERIFY(Ended(*form));
    QCOMPARE(form->Found(), 1);
    QCOMPARE(Status(*form), QStringLiteral("1 contact found."));
    const QModelIndex row = list->model()->index(0, 0);
    QCOMPARE(row.data().toString(), QStringLiteral("Hans Müller"));
    QCOMPARE(row.siblingAtColumn(1).data().toString(), QStringLiteral("Last name"));

    // Down goes into the list; Return there shows the contact in the main window and leaves the box open.
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(f.Shown(), QStringLiteral("Müller Hans"));
    QVERIFY(form->isVisible());

    // A phone number by its digits, whatever the separators; nothing found is said.
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("5550100 ba"));
    QTRY_VERIFY(Ended(*form));
    QCOMPARE(form->Found(), 1);
    QCOMPARE(list->model()->index(0, 1).data().toString(), QStringLiteral("Home phone"));
    QCOMPARE(list->model()->index(0, 2).data().toString(), QStringLiteral("555-0100"));
    QTest::keyClick(box, Qt::Key_Return); // Return in the box shows the first contact found
    QCOMPARE(f.Shown(), QStringLiteral("Baker Bob"));
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("zebra"));
    QTRY_VERIFY(Ended(*form));
    QCOMPARE(form->Found(), 0);
    QCOMPARE(Status(*form), QStringLiteral("No contact holds this."));

    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY(!form->isVisible());

    // The list follows the book: a contact deleted in the main window is no longer found.
    box->setText(QStringLiteral("baker"));
    QTRY_VERIFY(Ended(*form));
    QCOMPARE(form->Found(), 1);
    f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.main.get()));
    f.dialogs.Expect(MsgKind::Confirmation, QStringLiteral("Are you sure you want to delete Bob Baker?"),
                     MsgButton::Yes, MsgButton::Yes | MsgButton::No);
    f.Click("DeleteBtn");
    f.Trigger("Find1");
    QTRY_VERIFY(Ended(*form));
    QCOMPARE(form->Found(), 0);
    VERIFY_DIALOGS(f);
}

void FindWindowTest::aLargeBookIsIndexedInStepsAndTypingCancelsTheSearch() {
    QTemporaryDir dir;
    ContactBook book(dir.filePath(QStringLiteral("Telvara.dat")));
    std::vector<TContactRecord> records;
    for (int i = 0; i < 200000; ++i) {
        ContactFields c;
        c[kLastName] = QStringLiteral("Name%1").arg(i);
        c[kHomePhone] = QStringLiteral("555-%1").arg(i % 10000, 4, 10, QLatin1Char('0'));
        records.push_back(MakeRecord(c));
    }
    book.LoadFromBytes(reinterpret_cast<const char*>(records.data()), qsizetype(records.size() * sizeof records[0]));
    std::vector<NodeId> shown;
    TFindForm form(book, [&](NodeId id) {
        shown.push_back(id);
        return true;
    });
    form.Find1Click();
    auto* box = form.findChild<QLineEdit*>(QStringLiteral("FindEdt"));

    box->setText(QStringLiteral("0142"));
    QVERIFY(Status(form).startsWith(QStringLiteral("Getting ready"))); // the window answers while the index is made
    // Typing on before the index is whole or the search has ended: only the last text is answered.
    QTest::keyClicks(box, QStringLiteral(" name1"));
    QTRY_VERIFY_WITH_TIMEOUT(Ended(form), 30000);
    ContactFinder plain(book);
    QCOMPARE(size_t(form.Found()), plain.Find(box->text()).size());
    QVERIFY(form.Found() > 0);

    box->setText(QStringLiteral("name"));
    box->setText(QStringLiteral("name19999"));
    QTRY_VERIFY_WITH_TIMEOUT(Ended(form), 30000);
    QCOMPARE(form.Found(), 11); // name19999 and name199990 to name199999
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(FromStored(book.Record(shown[0]).LastName().data(), book.Record(shown[0]).LastName().size()),
             QStringLiteral("Name19999"));
}

int RunFindWindowTest(int argc, char** argv) {
    FindWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace telvara::test

#include "FindWindowTest.moc"
