#include "StoredTextLimitTest.h"
#include "core/ContactRecord.h"
#include "ui/StoredTextLimit.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

namespace telvara::test {

namespace {

QString Times(int n, QStringView piece) {
    QString s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// Types each character as a key with that text, as an input method delivers characters no key is named after.
void Type(QWidget* box, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(box, &release);
    }
}

void Paste(QWidget* box, const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keySequence(box, QKeySequence::Paste);
}

QString Short(const QString& s) {
    return s.size() <= 12 ? s : s.left(6) + QStringLiteral("...(%1 chars)").arg(s.size());
}

} // namespace

void StoredTextLimitTest::lineBoxRefusesTypingPastTheField() {
    struct Case {
        const char* what;
        QString typed;
        QString kept;
    };
    const Case cases[] = {
        {"ASCII stops at 255", QString(300, u'a'), QString(255, u'a')},
        {"o-slash is kept in Windows-1252: 255 of them", Times(300, u"\u00f8"), Times(255, u"\u00f8")},
        {"l-stroke needs UTF-8: 127 of them", Times(130, u"\u0142"), Times(127, u"\u0142")},
        {"one l-stroke among 200 o-slash", Times(200, u"\u00f8") + u'\u0142', Times(200, u"\u00f8")},
        {"one l-stroke early keeps UTF-8", u'\u0142' + Times(200, u"\u00f8"), u'\u0142' + Times(126, u"\u00f8")},
    };
    for (const Case& c : cases) {
        QLineEdit box;
        box.setMaxLength(255); // as the main window makes its boxes: the limit lifts it
        LimitToField(&box, kLastName);
        Type(&box, c.typed);
        QVERIFY2(box.text() == c.kept,
                 qPrintable(QString::fromUtf8(c.what) + QStringLiteral(": ") + Short(box.text())));
        QVERIFY(MakeRecord(ContactFields{{box.text()}}).field[kLastName].size() <= 255);
        QCOMPARE(ReadFields(MakeRecord(ContactFields{{box.text()}}))[kLastName], box.text());
    }
}

void StoredTextLimitTest::lineBoxRefusesAPasteThatDoesNotFitAsAWhole() {
    struct Case {
        const char* what;
        QString before;
        QString pasted;
        bool taken;
    };
    const QString lookalike = Times(100, u"\u00c3\u00a9"); // its Windows-1252 bytes would read back as "é"
    const Case cases[] = {
        {"255 e-acute", QString(), Times(255, u"\u00e9"), true},
        {"256 e-acute", QString(), Times(256, u"\u00e9"), false},
        {"fills up to 255", QStringLiteral("abc"), Times(252, u"\u00e9"), true},
        {"one past 255", QStringLiteral("abc"), Times(253, u"\u00e9"), false},
        {"300 ASCII is not cut to 255", QString(), QString(300, u'a'), false},
        {"CJK past 255 bytes", QString(), Times(86, u"\u4e2d"), false},
        {"Windows-1252 that reads as other UTF-8", QString(), lookalike, false},
        {"the same with a byte that is not UTF-8", QString(), lookalike + u'\u00ff', true},
    };
    for (const Case& c : cases) {
        QLineEdit box(c.before);
        box.setMaxLength(255);
        LimitToField(&box, kAddress1);
        box.setCursorPosition(1);
        Paste(&box, c.pasted);
        const int at = qMin(1, int(c.before.size()));
        const QString expected = c.taken ? c.before.left(at) + c.pasted + c.before.mid(at) : c.before;
        QVERIFY2(box.text() == expected, c.what);
        QCOMPARE(box.cursorPosition(), c.taken ? at + c.pasted.size() : at);
    }
}

void StoredTextLimitTest::commentBoxCountsLineBreaksAsTwoBytes() {
    QPlainTextEdit box;
    LimitToField(&box, kComments);
    for (int i = 0; i < 85; ++i) {
        QTest::keyClicks(&box, QStringLiteral("x"));
        QTest::keyClick(&box, Qt::Key_Return);
    }
    const QString full = Times(85, u"x\n"); // 85 letters and 85 CR LF: 255 bytes
    QCOMPARE(FieldText(&box), full);
    QTest::keyClicks(&box, QStringLiteral("y"));
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(FieldText(&box), full);
    // Taking one line break back leaves room for two letters but not for another break.
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClicks(&box, QStringLiteral("yzw"));
    QCOMPARE(FieldText(&box), full.chopped(1) + QStringLiteral("yz"));
    QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(FieldText(&box), full.chopped(1) + QStringLiteral("yz"));
    QVERIFY(FieldFits(kComments, FieldText(&box)));

    // Accented text takes Windows-1252 and its 255 characters, line breaks counted twice.
    box.clear();
    Type(&box, Times(200, u"\u00e9"));
    QTest::keyClick(&box, Qt::Key_Return);
    Type(&box, Times(60, u"\u00e9"));
    const QString accented = Times(200, u"\u00e9") + u'\n' + Times(53, u"\u00e9");
    QCOMPARE(FieldText(&box), accented);
    // A refused key leaves the undo history as it was.
    box.undo();
    QVERIFY(FieldText(&box).size() < accented.size());
    box.redo();
    QCOMPARE(FieldText(&box), accented);
}

void StoredTextLimitTest::commentBoxRefusesPasteAndDropKeepingTextAndCursor() {
    QPlainTextEdit box;
    LimitToField(&box, kComments);
    QTest::keyClicks(&box, QString(100, u'a'));
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QString(100, u'b'));
    const QString before = FieldText(&box);
    // Select ten letters of the first line, then paste too much over them.
    QTextCursor selection = box.textCursor();
    selection.setPosition(10);
    selection.setPosition(20, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);
    Paste(&box, QString(64, u'c')); // 202 + 64 - 10 = 256 bytes
    QCOMPARE(FieldText(&box), before);
    QCOMPARE(box.textCursor().anchor(), 10);
    QCOMPARE(box.textCursor().position(), 20);
    box.paste(); // as the context menu pastes, past the keyboard
    QCOMPARE(FieldText(&box), before);
    box.insertPlainText(
        QString(64, u'c')); // the program's insertions are held to the field too, also right after a refusal
    QCOMPARE(FieldText(&box), before);
    QCOMPARE(box.textCursor().anchor(), 10);
    QCOMPARE(box.textCursor().position(), 20);
    Paste(&box, QString(63, u'c')); // exactly 255
    QCOMPARE(FieldText(&box), before.left(10) + QString(63, u'c') + before.mid(20));
    QCOMPARE(box.textCursor().position(), 73);

    // A drop of text that does not fit changes nothing either.
    const QString full = FieldText(&box);
    QMimeData mime;
    mime.setText(QStringLiteral("dropped"));
    const QPoint at = box.cursorRect(box.textCursor()).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box.viewport(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box.viewport(), &drop);
    QCOMPARE(FieldText(&box), full);
    // ... while one that fits is taken, so the drop did reach the box.
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_Delete);
    QApplication::sendEvent(box.viewport(), &enter);
    QApplication::sendEvent(box.viewport(), &drop);
    QCOMPARE(FieldText(&box), QStringLiteral("dropped"));
}

void StoredTextLimitTest::commentBoxTakesTheProgramsTextAndLetsItOnlyShrink() {
    QPlainTextEdit box;
    LimitToField(&box, kComments);
    // An old record's comments with a lone LF: 255 bytes stored, 256 with CR LF.
    const QString old = QString(127, u'c') + u'\n' + QString(127, u'd');
    box.setPlainText(old);
    QCOMPARE(FieldText(&box), old);
    box.moveCursor(QTextCursor::End);
    QTest::keyClicks(&box, QStringLiteral("e"));
    QCOMPARE(FieldText(&box), old); // no room to grow
    QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(FieldText(&box), old.chopped(1)); // shrinking is allowed, and now it fits exactly
    QVERIFY(FieldFits(kComments, FieldText(&box)));
    QTest::keyClicks(&box, QStringLiteral("e"));
    QCOMPARE(FieldText(&box), old.chopped(1));
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClicks(&box, QStringLiteral("ef"));
    QCOMPARE(FieldText(&box), old.chopped(2) + u'e');
    // Undo may go back to the text the program set.
    while (box.document()->isUndoAvailable()) box.undo();
    QCOMPARE(FieldText(&box), old);

    // A new text from the program replaces the old one's allowance.
    box.setPlainText(QStringLiteral("short"));
    box.selectAll();
    Paste(&box, old);
    QCOMPARE(FieldText(&box), QStringLiteral("short"));
}

void StoredTextLimitTest::commentBoxGivesBackTheTextItWasGiven() {
    // What the record shows comes back unchanged, so an untouched comment keeps its bytes.
    const QString texts[] = {
        QStringLiteral("two\nlines"),          QStringLiteral("no\u00a0break space"),
        QStringLiteral("line\u2028separator"), QStringLiteral("\ttab and trailing break\n"),
        QStringLiteral("\n\nblank lines\n\n"), QString(),
    };
    QPlainTextEdit box;
    LimitToField(&box, kComments);
    for (const QString& text : texts) {
        box.setPlainText(text);
        QCOMPARE(FieldText(&box), text);
    }
}

} // namespace telvara::test
