// Links from the desktop: telephone numbers and e-mail links read into what the dial question and the compose
// window take, and hostile or broken links refused in words. The data folder the user's files go to.
#include "core/Links.h"
#include "core/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace telvara {
namespace {

// Each case pairs a link as a launcher hands it over with the exact digit string ParseLink must
// produce.
struct PhoneCase {
    const char* url;
    const char* number; // nullptr: malformed
};

// Upper-case schemes and callto are accepted, and separators (dashes, dots, blanks, parentheses)
// vanish. Escapes are decoded before checking, and everything after the first ';' is dropped
// unread. Letters, a '+' after the first digit, broken escapes, line breaks and shell characters
// left inside the number are refused.
TEST(LinksTest, TelephoneLinksGiveTheNumberToDial) {
    const PhoneCase cases[] = {
        {"tel:+1-555-0100", "+15550100"},
        {"TEL:+1.555.0100", "+15550100"},
        {"tel:+1 (555) 0100", "+15550100"},
        {"tel:+1%20555%200100", "+15550100"},           // a browser's escaped blanks
        {"tel:+1-555-0100;ext=12;isub=3", "+15550100"}, // parameters are not dialed
        {"tel:0100;phone-context=example.com", "0100"},
        {"tel:*31#5550100", "*31#5550100"},
        {"tel:%2A31%235550100", "*31#5550100"},
        {"callto:+15550100", "+15550100"},
        {"callto://+1-555-0100", "+15550100"},
        {"  tel:5550100\n", "5550100"}, // what a launcher may add around the link
        {"tel:", nullptr},
        {"tel:+", nullptr},
        {"tel:---", nullptr},
        {"tel:1+555", nullptr},
        {"tel:+1*555", nullptr},
        {"tel:1-800-FLOWERS", nullptr},
        {"tel:5550100%", nullptr},
        {"tel:5550100%4", nullptr},
        {"tel:5550100%0D%0AATH", nullptr}, // a second modem command
        {"tel:5550100\r\nATH", nullptr},
        {"tel:5550100;$(reboot)", "5550100"}, // a parameter, dropped unread
        {"tel:5550100$(reboot)", nullptr},
        {"tel:`reboot`", nullptr},
        {"tel:555|rm -rf ~", nullptr},
        {"tel:12345678901234567890123456789012345678901", nullptr}, // longer than a dial command takes
    };
    for (const PhoneCase& c : cases) {
        SCOPED_TRACE(c.url);
        const Link link = ParseLink(QString::fromUtf8(c.url));
        if (c.number) {
            // On a wrong kind, the printed error shows why the link was refused.
            EXPECT_EQ(link.kind, Link::Kind::Phone) << link.error.toStdString();
            EXPECT_EQ(link.number, QString::fromUtf8(c.number));
        } else {
            // On a wrong kind, the printed number shows what was wrongly accepted.
            EXPECT_EQ(link.kind, Link::Kind::Malformed) << link.number.toStdString();
            // Every refusal message starts with this fixed wording, which quotes the link.
            EXPECT_TRUE(link.error.startsWith(QStringLiteral("Telvara can't use the link \"")));
        }
    }
}

struct MailCase {
    const char* url;
    // Each case lists the compose window's boxes as strings; empty strings mean an empty box.
    const char* to; // the compose window's boxes; nullptr: malformed
    const char* cc;
    const char* subject;
    const char* body;
};

// Only the first recipient lands in the To box; later ones from the path, to= or cc= are joined
// into the Cc box with ", ". Bcc, unknown headers and a repeated subject's later values are
// dropped. In the body, '+' stays literal, and CRLF, LF and a lone CR each become "\n". A line
// break in an address or subject, a NUL, cut UTF-8 or a bare '%' refuses the whole link.
TEST(LinksTest, MailLinksFillTheComposeWindowsBoxes) {
    const MailCase cases[] = {
        {"mailto:ann@example.org", "ann@example.org", "", "", ""},
        {"mailto:ann@example.org?subject=Hello", "ann@example.org", "", "Hello", ""},
        {"MAILTO:ann@example.org?SUBJECT=Hi&Body=x", "ann@example.org", "", "Hi", "x"},
        {"mailto:ann@example.org,bo@example.org?cc=cy@example.org,%20di@example.org", "ann@example.org",
         "bo@example.org, cy@example.org, di@example.org", "", ""},
        {"mailto:?to=ann@example.org&to=bo@example.org&bcc=hidden@example.org", "ann@example.org", "bo@example.org", "",
         ""},
        {"mailto:?subject=%C3%89t%C3%A9%20%E2%82%AC&body=a+b%26c%3Dd", "", "", "\xC3\x89t\xC3\xA9 \xE2\x82\xAC",
         "a+b&c=d"},
        {"mailto:ann%40example.org?body=Line%201%0D%0ALine%202%0ALine%203%0D", "ann@example.org", "", "",
         "Line 1\nLine 2\nLine 3\n"},
        {"mailto:ann@example.org?subject=first&subject=second&in-reply-to=%3Cx%40y%3E", "ann@example.org", "", "first",
         ""},
        {"mailto:ann@example.org?body=$(reboot);%20`id`%20|%20rm", "ann@example.org", "", "", "$(reboot); `id` | rm"},
        {"mailto:ann@example.org?subject=Hi%0D%0ABcc:%20eve@example.org", nullptr, nullptr, nullptr, nullptr},
        {"mailto:ann@example.org%0D%0ABcc:eve@example.org", nullptr, nullptr, nullptr, nullptr},
        {"mailto:ann@example.org?cc=eve@example.org%0ABcc:x@y", nullptr, nullptr, nullptr, nullptr},
        {"mailto:ann@example.org?subject=Hi\r\nBcc: eve@example.org", nullptr, nullptr, nullptr, nullptr},
        {"mailto:ann@example.org?body=%00", nullptr, nullptr, nullptr, nullptr},
        {"mailto:not-an-address", nullptr, nullptr, nullptr, nullptr},
        {"mailto:ann@example.org?subject=%E2%82", nullptr, nullptr, nullptr, nullptr}, // cut UTF-8
        {"mailto:ann@example.org?subject=100%", nullptr, nullptr, nullptr, nullptr},
        {"http://example.org/", nullptr, nullptr, nullptr, nullptr},
        {"ann@example.org", nullptr, nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr, nullptr},
    };
    for (const MailCase& c : cases) {
        SCOPED_TRACE(c.url);
        const Link link = ParseLink(QString::fromUtf8(c.url));
        // A null To marks a link that must be refused.
        if (!c.to) {
            EXPECT_EQ(link.kind, Link::Kind::Malformed);
            // The refusal text carries no CR or LF, even when the link held them, so injected
            // header text can't start a line of its own.
            EXPECT_FALSE(link.error.contains(u'\r') || link.error.contains(u'\n')) << link.error.toStdString();
            continue;
        }
        // ASSERT stops the case here, so the box checks never read a failed parse.
        ASSERT_EQ(link.kind, Link::Kind::Mail) << link.error.toStdString();
        EXPECT_EQ(link.mail.ToBox(), QString::fromUtf8(c.to));
        EXPECT_EQ(link.mail.CcBox(), QString::fromUtf8(c.cc));
        EXPECT_EQ(link.mail.subject, QString::fromUtf8(c.subject));
        EXPECT_EQ(link.mail.body, QString::fromUtf8(c.body));
    }
}

// The head is 28 characters, so the body fills exactly kMaxLinkLength minus 28. The whole link is
// then exactly at the limit and is still accepted.
TEST(LinksTest, LongLinksAreTakenUpToTheLimitAndRefusedBeyondIt) {
    const QString head = QStringLiteral("mailto:ann@example.org?body=");
    const Link fits = ParseLink(head + QString(kMaxLinkLength - head.size(), u'x'));
    ASSERT_EQ(fits.kind, Link::Kind::Mail);
    EXPECT_EQ(fits.mail.body.size(), kMaxLinkLength - head.size());

    // A 100 KiB body is refused, and its message quotes only the link's start, keeping it under
    // 200 characters.
    const Link huge = ParseLink(head + QString(100 * 1024, u'x'));
    EXPECT_EQ(huge.kind, Link::Kind::Malformed);
    EXPECT_LT(huge.error.size(), 200) << "the message shows only the link's beginning";
    EXPECT_EQ(ParseLink(QStringLiteral("tel:") + QString(100 * 1024, u'5')).kind, Link::Kind::Malformed);
}

// A writable program folder is returned as it is. Otherwise XDG_DATA_HOME gets "/Telvara", without
// doubling its trailing slash. With an empty XDG_DATA_HOME, home plus ".local/share/Telvara" is
// used.
TEST(DataFolderTest, FilesStayBesideAWritableProgramAndGoToTheUsersDataFolderOtherwise) {
    EXPECT_EQ(ChooseDataFolder("/home/ann/telvara", true, "/x", "/home/ann"), "/home/ann/telvara");
    EXPECT_EQ(ChooseDataFolder("/usr/lib/telvara", false, "/home/ann/data/", "/home/ann"), "/home/ann/data/Telvara");
    EXPECT_EQ(ChooseDataFolder("/usr/lib/telvara", false, "", "/home/ann"), "/home/ann/.local/share/Telvara");
    // A relative XDG_DATA_HOME is to be ignored.
    EXPECT_EQ(ChooseDataFolder("/usr/lib/telvara", false, "data", "/home/ann"), "/home/ann/.local/share/Telvara");
}

TEST(DataFolderTest, TheUsersDataFolderIsMadePrivate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath("data");
    // XDG_DATA_HOME points into the temporary folder, so the created folder is cleaned up with it.
    qputenv("XDG_DATA_HOME", data.toUtf8());
    // A program folder that does not exist can't be written to: the data folder is used.
    const QString folder = UserDataFolder(dir.filePath("no-such-program-folder"));
    // Unset right after the call, so later tests see the variable's normal absence.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(folder, data + "/Telvara");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Qt's permission flags: 0x7000 is the owner's read, write and execute bits; 0x0070 and 0x0007
    // are the group's and others'.
    const int mode = int(QFileInfo(folder).permissions());
    EXPECT_EQ(mode & 0x7000, 0x7000) << "the owner reads, writes and enters it";
    EXPECT_EQ(mode & 0x0077, 0) << "nobody else does";
    // The temporary folder exists and is writable, so it is returned unchanged as the data folder.
    EXPECT_EQ(UserDataFolder(dir.path()), dir.path());
}

} // namespace
} // namespace telvara
