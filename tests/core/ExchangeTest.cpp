// Import and export: vCard and CSV files in the shapes other programs write, each read into the eight fields
// and the comment lines; round trips of random books; the duplicate question and the single save of an import;
// and input that tries to make a reader grow without end.
#include "core/exchange/Exchange.h"
#include "TestFiles.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"
#include "core/Text.h"

#include <QBuffer>
#include <QSet>
#include <QUuid>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace telvara;
using namespace telvara::exchange;
using namespace telvara::test;

namespace {

ImportPlan Plan(const QByteArray& bytes, ImportFormat format, const ImportLimits& limits = {}) {
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    return ReadImport(in, QStringLiteral("test"), format, limits);
}

// The eight texts of a contact, comment line breaks as "\n".
using Texts = std::array<const char*, kFieldCount>;

std::string Show(const ContactFields& f) {
    std::string s;
    for (int i = 0; i < kFieldCount; ++i) s += "  [" + std::to_string(i) + "] " + f[i].toStdString() + "\n";
    return s;
}

ContactFields FieldsOf(const Texts& t) {
    ContactFields f;
    for (int i = 0; i < kFieldCount; ++i) f[i] = QString::fromUtf8(t[i]);
    return f;
}

struct ExpectedContact {
    Texts fields;
    std::vector<const char*> notKept;
};

struct FileCase {
    const char* what;
    QByteArray bytes;
    ImportFormat format;
    std::vector<ExpectedContact> contacts;
};

const std::vector<FileCase>& FileCases() {
    static const std::vector<FileCase> cases = {
        {"a phone's 2.1 export: quoted-printable with a soft line break, CHARSET, bare types, a photo",
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen M=C3=BCller\r\n"
         "TEL;CELL:+49 170 1234567\r\n"
         "TEL;HOME:+49 30 1234567\r\n"
         "TEL;WORK;VOICE:+49 30 7654321\r\n"
         "EMAIL;HOME:juergen@example.de\r\n"
         "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 5;Berlin;;10115;Deutschland\r\n"
         "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Erste Zeile=0D=0AZweite Zeile, lang genug f=C3=BCr einen Um=\r\n"
         "bruch\r\n"
         "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQ\r\n"
         " AAAQABAAD\r\n"
         "\r\n"
         "END:VCARD\r\n"
         "\xEF\xBB\xBF" // a byte order mark in the middle of the file, as joining two exports leaves it
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "N:Gar\xe7on;Andr\xe9\r\n"
         "EMAIL;INTERNET:second@example.fr\r\n"
         "EMAIL;PREF;INTERNET:first@example.fr\r\n"
         "TEL;WORK;FAX:+33 1 55 55 55 55\r\n"
         "END:VCARD\r\n",
         ImportFormat::VCard,
         {{{"Müller", "Jürgen", "Hauptstraße 5", "10115 Berlin, Deutschland", "+49 30 1234567", "+49 30 7654321",
            "juergen@example.de",
            "Erste Zeile\nZweite Zeile, lang genug für einen Umbruch\nMobile: +49 170 1234567\n"
            "Address 2 is: postal code, city, country"},
           {"The photo is not kept."}},
          {{"Garçon", "André", "", "", "", "", "first@example.fr", "E-mail: second@example.fr\nFax: +33 1 55 55 55 55"},
           {}}}},
        {"a 3.0 export with groups, type lists in every spelling and a folded note",
         "BEGIN:VCARD\n"
         "VERSION:3.0\n"
         "PRODID:-//Example//Phone 16.0//EN\n"
         "N:Appleseed;Johnny;;Mr.;\n"
         "FN:Mr. Johnny Appleseed\n"
         "ORG:Example Corp.;Research\n"
         "item1.EMAIL;type=INTERNET;type=pref:johnny@example.com\n"
         "item2.EMAIL;TYPE=internet,home:j@home.example\n"
         "TEL;type=CELL;type=VOICE;type=pref:+1 555 0100\n"
         "TEL;TYPE=WORK,VOICE:+1 555 0199\n"
         "item3.ADR;type=WORK;type=pref:;;1 Loop Road;Cupertino;CA;95014;USA\n"
         "item3.X-ABADR:us\n"
         "item4.ADR;type=HOME:;;12 Orchard Rd\\nApt 3;Springfield;IL;62704;USA\n"
         "NOTE:Met at the fair\\, 2019.\\nLikes apples\\; and pears\\\\plums. A note long enough to be \n"
         "\tfolded.\n"
         "BDAY;value=date:1976-04-01\n"
         "item5.URL;type=pref:https://example.com/johnny\n"
         "item5.X-ABLabel:_$!<HomePage>!$_\n"
         "X-SOCIALPROFILE;type=twitter:x-apple:johnny\n"
         "END:VCARD\n",
         ImportFormat::VCard,
         {{{"Appleseed", "Johnny", "12 Orchard Rd, Apt 3", "62704 Springfield, IL, USA", "", "+1 555 0199",
            "johnny@example.com",
            "Met at the fair, 2019.\nLikes apples; and pears\\plums. A note long enough to be folded.\n"
            "Name Prefix: Mr.\nOrganization: Example Corp., Research\nE-mail: j@home.example\n"
            "Mobile: +1 555 0100\nBusiness Address: 1 Loop Road, 95014 Cupertino, CA, USA"},
           {"No room in the comments for \"Birthday: 1976-04-01\".",
            "No room in the comments for \"Web Page: https://example.com/johnny\".",
            "No room in the comments for \"Address 2 is: postal code, city, state, country\"."}}}},
        {"a 4.0 file: quoted type lists, PREF, tel: URIs, a quoted parameter holding a colon",
         "BEGIN:VCARD\r\n"
         "VERSION:4.0\r\n"
         "FN:Dr. Ana María Ortega\r\n"
         "N:Ortega;Ana María;;Dr.;\r\n"
         "TEL;VALUE=uri;TYPE=\"home,voice\":tel:+34-91-555-0101\r\n"
         "TEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+34-91-555-0102\r\n"
         "TEL;TYPE=cell:+34 600 000 000\r\n"
         "EMAIL;TYPE=work:ana@work.example\r\n"
         "EMAIL;PREF=1:ana@example.es\r\n"
         "ADR;TYPE=home;LABEL=\"Calle Mayor 1\\n28013 Madrid: Spain\":;;Calle Mayor 1;Madrid;;28013;España\r\n"
         "NOTE:Prefers calls in the morning\r\n"
         "GENDER:F\r\n"
         "ANNIVERSARY:20090808\r\n"
         "END:VCARD\r\n",
         ImportFormat::VCard,
         {{{"Ortega", "Ana María", "Calle Mayor 1", "28013 Madrid, España", "+34-91-555-0101", "+34-91-555-0102",
            "ana@example.es",
            "Prefers calls in the morning\nName Prefix: Dr.\nMobile: +34 600 000 000\nE-mail: ana@work.example\n"
            "Gender: F\nAnniversary: 20090808\nAddress 2 is: postal code, city, country"},
           {}}}},
        {"cards without N, or with neither N nor FN, a card missing its END, and an empty card",
         "begin:vcard\nversion:3.0\nfn:Madonna\nend:vcard\n"
         "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:Smith, Jane\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:2.1\nORG:Acme Plumbing\nTEL:555 0123\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n"
         "BEGIN:VCARD\nVERSION:3.0\nN:Last;Card\nUNKNOWN;X=1:skipped\n",
         ImportFormat::VCard,
         {{{"Madonna", "", "", "", "", "", "", ""}, {}},
          {{"Smith", "Jane", "", "", "", "", "", ""}, {}},
          {{"Acme Plumbing", "", "", "", "555 0123", "", "", "Organization: Acme Plumbing"}, {}},
          {{"Last", "Card", "", "", "", "", "", ""}, {"The file ends inside this contact (END:VCARD is missing)."}}}},
        {"a spreadsheet's CSV: byte order mark, quoted separators, quotes and line breaks, extra columns",
         "\xEF\xBB\xBF"
         "First Name,Last Name,E-mail Address,Mobile Phone,Home Phone,Company,Notes,Shoe Size\r\n"
         "Ann,Smith,ann@example.org,+1 555 0100,555 0101,\"Acme, Inc.\",\"Line one\r\nLine \"\"two\"\"\",42\r\n"
         "Bob,Jones,,,,,,\r\n"
         ",,,,,,,\r\n"
         "Cy,O'Neil\r\n",
         ImportFormat::Csv,
         {{{"Smith", "Ann", "", "", "555 0101", "", "ann@example.org",
            "Line one\nLine \"two\"\nMobile: +1 555 0100\nOrganization: Acme, Inc.\nShoe Size: 42"},
           {}},
          {{"Jones", "Bob", "", "", "", "", "", ""}, {}},
          {{"O'Neil", "Cy", "", "", "", "", "", ""}, {}}}},
        {"a semicolon-separated CSV with the address in parts, Windows-1252 text, LF line ends",
         "Title;Given Name;Family Name;Home Street;City;ZIP;Country;Work Phone;Display Name\n"
         "Mme;Ren\xe9\x65;Dupr\xe9;1 rue Haute;Lyon;69001;France;04 00 00 00 00;Ren\xe9\x65 Dupr\xe9\n"
         "; ;;;;;;;Jean Valjean\n",
         ImportFormat::Csv,
         {{{"Dupré", "Renée", "1 rue Haute", "69001 Lyon, France", "", "04 00 00 00 00", "",
            "Name Prefix: Mme\nAddress 2 is: postal code, city, country"},
           {}},
          {{"", " ", "", "", "", "", "", "Full Name: Jean Valjean"}, {}}}},
    };
    return cases;
}

void ExpectContacts(const ImportPlan& plan, const std::vector<ExpectedContact>& expected, const char* what) {
    ASSERT_EQ(plan.contacts.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const ContactFields got = ReadFields(plan.contacts[i].Record());
        EXPECT_EQ(got, FieldsOf(expected[i].fields)) << what << ", contact " << i << ":\n" << Show(got);
        QStringList notKept;
        for (const char* n : expected[i].notKept) notKept << QString::fromUtf8(n);
        EXPECT_EQ(plan.contacts[i].notKept, notKept) << what << ", contact " << i << ":\n"
                                                     << plan.contacts[i].notKept.join('\n').toStdString();
    }
}

} // namespace

TEST(Import, FilesOfOtherProgramsComeInAsTheirFieldsAndCommentLines) {
    for (const FileCase& c : FileCases()) {
        const ImportPlan plan = Plan(c.bytes, c.format);
        EXPECT_FALSE(plan.tooMany) << c.what;
        ExpectContacts(plan, c.contacts, c.what);
    }
}

// Every piece of a file that has no field comes back out as what it was, so a second trip changes nothing.
TEST(Import, ImportExportImportIsStable) {
    for (const FileCase& c : FileCases()) {
        const ImportPlan first = Plan(c.bytes, c.format);
        for (ExportFormat format : {ExportFormat::VCard30, ExportFormat::VCard40, ExportFormat::Csv}) {
            ScratchDir dir;
            ContactBook book(dir.BookPath());
            ImportContacts(book, first, {});
            QByteArray written;
            ExportContacts(book, format, [&](const QByteArray& b) { written += b; });
            const ImportPlan again =
                Plan(written, format == ExportFormat::Csv ? ImportFormat::Csv : ImportFormat::VCard);
            ASSERT_EQ(again.contacts.size(), first.contacts.size()) << c.what << "\n" << written.toStdString();
            // The book sorts the contacts; the file kept them in its order.
            std::vector<ContactFields> before, after;
            for (const PlannedContact& p : first.contacts) before.push_back(ReadFields(p.Record()));
            for (const PlannedContact& p : again.contacts) {
                after.push_back(ReadFields(p.Record()));
                EXPECT_TRUE(p.notKept.isEmpty()) << c.what << ": " << p.notKept.join('\n').toStdString();
            }
            auto byName = [](const ContactFields& a, const ContactFields& b) { return a.text < b.text; };
            std::sort(before.begin(), before.end(), byName);
            std::sort(after.begin(), after.end(), byName);
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(after[i], before[i]) << c.what << ", format " << int(format) << "\n"
                                               << Show(after[i]) << "\n"
                                               << written.toStdString();
        }
    }
}

TEST(Import, CsvWithUnknownHeadersAsksForTheColumns) {
    ImportPlan plan = Plan("Kol A,Kol B,Kol C\r\nSmith,Ann,555 0100\r\n", ImportFormat::Csv);
    EXPECT_FALSE(plan.columns.recognised);
    EXPECT_TRUE(plan.contacts.empty()); // nothing is planned until the columns are known
    ASSERT_EQ(plan.rows.size(), 2u);
    CsvColumns columns;
    columns.columns = {{Target::LastName, {}}, {Target::FirstName, {}}, {Target::CommentLine, "Mobile"}};
    PlanCsv(plan, columns, false);
    ASSERT_EQ(plan.contacts.size(), 2u);
    EXPECT_EQ(ReadFields(plan.contacts[1].Record()),
              FieldsOf({"Smith", "Ann", "", "", "555 0100", "", "", "Home Phone is: mobile"}));
    PlanCsv(plan, columns, true);
    EXPECT_EQ(plan.contacts.size(), 1u);

    // Two columns named as the same field: the second is kept as a line rather than dropped.
    columns.columns = {{Target::LastName, {}}, {Target::LastName, {}}, {Target::Email, {}}};
    PlanCsv(plan, columns, true);
    ASSERT_EQ(plan.contacts.size(), 1u);
    EXPECT_EQ(ReadFields(plan.contacts[0].Record()),
              FieldsOf({"Smith", "", "", "", "", "", "555 0100", "Last Name: Ann"}));
}

// What does not fit: a field too long is cut and kept whole in the comments when it fits there, and reported
// when it doesn't; the comments take lines while there is room.
TEST(Import, WhatCannotBeStoredIsReportedContactByContact) {
    const QByteArray longStreet(300, 'S');
    const QByteArray longName = QByteArray(130, 'L');
    const QByteArray bytes = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + longName + ";Ann\r\nADR:;;" + longStreet +
                             ";;;;\r\nNOTE:" + QByteArray(200, 'n') + "\r\nTITLE:Boss\r\nROLE:" + QByteArray(60, 'r') +
                             "\r\nEND:VCARD\r\n";
    const ImportPlan plan = Plan(bytes, ImportFormat::VCard);
    ASSERT_EQ(plan.contacts.size(), 1u);
    const ContactFields f = ReadFields(plan.contacts[0].Record());
    EXPECT_EQ(f[kLastName], QString(longName));
    EXPECT_EQ(f[kAddress1], QString(longStreet.left(255)));
    EXPECT_EQ(f[kComments], QString(200, 'n') + "\nJob Title: Boss");
    EXPECT_EQ(plan.contacts[0].notKept,
              QStringList({"No room in the comments for \"Role: " + QString(60, 'r') + "\".",
                           "Address 1 is too long; only its beginning is kept: \"" + QString(longStreet) + "\"."}));
    EXPECT_EQ(plan.WithLosses(), 1);
    ASSERT_EQ(plan.Report().size(), 2);
    EXPECT_TRUE(plan.Report()[0].startsWith(QString(longName) + ", Ann: No room"));

    // A short text that does not fit its field but fits the comments stays whole there.
    const ImportPlan kept =
        Plan("Last Name,E-mail\r\nAdams," + QByteArray(250, 'e') + "\xc3\xa9\xc3\xa9\xc3\xa9\r\n", ImportFormat::Csv);
    ASSERT_EQ(kept.contacts.size(), 1u);
    EXPECT_TRUE(kept.contacts[0].notKept.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Round trips of random books

namespace {

QString RandomText(std::mt19937& rng, int maxChars, bool lines) {
    static const char16_t kPieces[] = {u'a', u'Z', u' ', u'.', u',', u';', u':', u'\\', u'"', u'\'',
                                       u'-', u'0', u'é', u'ß', u'ø', u'Ł', u'€', u'中', u'=', u'\t'};
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0) return {};
    QString s;
    const int n = kind == 1 ? maxChars : std::uniform_int_distribution<int>(1, maxChars)(rng);
    for (int i = 0; i < n; ++i) {
        if (lines && std::uniform_int_distribution<int>(0, 12)(rng) == 0)
            s += u'\n';
        else
            s += QChar(kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)]);
    }
    if (kind == 2) { // a 255-byte field of ASCII, or an accented one kept in Windows-1252
        s = QString(255, std::uniform_int_distribution<int>(0, 1)(rng) ? QChar(u'x') : QChar(u'é'));
    }
    return s;
}

ContactFields RandomContact(std::mt19937& rng) {
    ContactFields f;
    for (int i = 0; i < kFieldCount; ++i) {
        // A contact has a last name with a letter or digit in it; lines only in the comments.
        f[i] = RandomText(rng, i == kComments ? 120 : 60, i == kComments);
        if (i == kComments) {
            // Comment lines like those an import writes, at the end or in the middle.
            const int lines = std::uniform_int_distribution<int>(0, 3)(rng);
            static const char* const kLabels[] = {"Mobile",   "Organization", "E-mail",           "Name Prefix", "Fax",
                                                  "Birthday", "Full Name",    "Business Address", "Unknown"};
            for (int k = 0; k < lines; ++k) {
                const QString line = QString::fromLatin1(kLabels[std::uniform_int_distribution<int>(0, 8)(rng)]) +
                                     QStringLiteral(": ") + RandomText(rng, 20, false).trimmed() + u'x';
                if (FieldFits(kComments, f[i] + u'\n' + line)) f[i] += (f[i].isEmpty() ? "" : "\n") + line;
            }
        }
    }
    if (f[kLastName].trimmed().isEmpty()) f[kLastName] = QStringLiteral("Name");
    return f;
}

} // namespace

TEST(Import, RandomBooksComeBackFieldByFieldThroughEveryFormat) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        ScratchDir dir;
        ContactBook book(dir.BookPath());
        std::vector<TContactRecord> records;
        for (int i = 0; i < 300; ++i) records.push_back(MakeRecord(RandomContact(rng)));
        book.AddContacts(records);
        std::vector<ContactFields> original;
        book.InOrder([&](NodeId id) { original.push_back(ReadFields(book.Record(id))); });
        ASSERT_EQ(original.size(), records.size());

        for (ExportFormat format : {ExportFormat::VCard30, ExportFormat::VCard40, ExportFormat::Csv}) {
            const QString file = dir.Path(QStringLiteral("out"));
            ExportToFile(book, file, format);
            ContactBook copy(dir.Path(QStringLiteral("copy.dat")));
            const ImportPlan plan = ReadImportFile(file);
            EXPECT_EQ(plan.WithLosses(), 0) << plan.Report().join('\n').toStdString();
            ImportContacts(copy, plan, [](const ContactFields&) { return DuplicateAnswer::YesToAll; });
            std::vector<ContactFields> back;
            copy.InOrder([&](NodeId id) { back.push_back(ReadFields(copy.Record(id))); });
            ASSERT_EQ(back.size(), original.size()) << "seed " << seed << " format " << int(format);
            for (size_t i = 0; i < back.size(); ++i)
                ASSERT_EQ(back[i], original[i])
                    << "seed " << seed << " format " << int(format) << " contact " << i << "\n"
                    << Show(back[i]) << "was\n"
                    << Show(original[i]);
            QFile::remove(copy.FilePath());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(Export, VCardLinesAreFoldedAt75OctetsEscapedAndEndWithCrLf) {
    ContactFields f;
    f[kLastName] = QStringLiteral("O'Brien; Jr.");
    f[kFirstName] = QStringLiteral("Seán");
    f[kComments] = QString(40, u'é') + QStringLiteral(", back\\slash\nsecond line");
    QByteArray out;
    WriteCard(out, CardFromContact(f, VCardVersion::V40), VCardVersion::V40);
    EXPECT_TRUE(out.startsWith("BEGIN:VCARD\r\nVERSION:4.0\r\nN:O'Brien\\; Jr.;Seán;;;\r\nFN:Seán O'Brien\\; Jr.\r\n"))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith("END:VCARD\r\n"));
    for (const QByteArray& line : out.split('\n')) {
        EXPECT_LE(line.size(), 76) << line.toStdString(); // 75 octets and the CR
        EXPECT_TRUE(IsValidUtf8(reinterpret_cast<const unsigned char*>(line.constData()), line.size()))
            << "a character is split: " << line.toHex().toStdString();
    }
    EXPECT_TRUE(out.contains("\\\\slash\\nsecond line")) << out.toStdString();
    EXPECT_EQ(out.count("\r\n"), out.count('\n'));
}

TEST(Export, TheContactOnScreenAloneOrTheWholeBookInOrder) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    book.AddContacts({Contact("Young", "Ann"), Contact("Adams", "Bo", {"", "", "555"}), Contact("Moss", "Cy")});
    QByteArray all, one;
    ExportContacts(book, ExportFormat::Csv, [&](const QByteArray& b) { all += b; });
    EXPECT_EQ(all, "\xEF\xBB\xBFLast Name,First Name,Address 1,Address 2,Home Phone,Business Phone,E-mail Address,"
                   "Comments\r\nAdams,Bo,,,555,,,\r\nMoss,Cy,,,,,,\r\nYoung,Ann,,,,,,\r\n");
    book.GoToRecord(2);
    ExportContacts(
        book, ExportFormat::VCard30, [&](const QByteArray& b) { one += b; }, book.Current());
    const QString uid = UidText(MadeUid(PackedRecord(ReadFields(Contact("Moss", "Cy")))), VCardVersion::V30);
    EXPECT_EQ(one, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Moss;Cy;;;\r\nFN:Cy Moss\r\nUID:" + uid.toLatin1() +
                       "\r\nEND:VCARD\r\n");
}

namespace {

std::vector<QStringList> CsvRows(const QByteArray& file) {
    std::vector<QStringList> rows;
    CsvReader reader([&](QStringList&& row, QStringList&&) { rows.push_back(row); });
    reader.Feed(file.constData(), file.size());
    reader.Finish();
    return rows;
}

} // namespace

// Each contact is one row after the header that reads back as the same contact, whatever its texts hold; a contact
// with nothing in it too, though a row of separators alone is one a reader skips.
TEST(Export, EveryContactIsOneCsvRowThatReadsBackAsItWas) {
    const struct {
        const char* what;
        int field;
        QByteArray text;
    } cases[] = {
        {"nothing at all", kLastName, ""},
        {"a line break alone in the comments", kComments, "\n"},
        {"a byte order mark opening the row", kLastName,
         "\xEF\xBB\xBF"
         "Ann"},
        {"a quote inside a name", kLastName, "O\"Neil"},
        {"a lone CR in the comments", kComments, "a\rb"},
        {"a NUL in the comments", kComments, QByteArray("a\0b", 3)},
    };
    QByteArray header;
    AppendCsvHeader(header);
    const CsvColumns columns = GuessColumns(CsvRows(header).front());
    for (const auto& c : cases) {
        ContactFields fields;
        fields[c.field] = QString::fromUtf8(c.text);
        const TContactRecord record = PackedRecord(fields).Record();
        QByteArray file = header;
        AppendCsvRow(file, record);
        const std::vector<QStringList> rows = CsvRows(file);
        ASSERT_EQ(rows.size(), 2u) << c.what << ": " << file.toStdString();
        const FittedContact back = ContactFromRow(rows[1], columns);
        EXPECT_EQ(back.fields, ReadFields(record)) << c.what << "\n" << Show(back.fields);
        EXPECT_TRUE(back.notKept.isEmpty()) << c.what;
    }
}

// Rows of nothing, as spreadsheets leave them, are skipped; a quoted field makes a row even when it is empty.
TEST(Import, CsvRowsOfNothingAreSkippedButAQuotedEmptyFieldIsARow) {
    const struct {
        QByteArray file;
        size_t rows;
    } cases[] = {
        {"Last Name,First Name\r\n,\r\n\r\n\n,,,\r\n", 1},
        {"Last Name,First Name\r\n\"\",\r\n", 2},
        {"Last Name,First Name\r\n,\"\"", 2},
        {"Last Name;First Name\r\n;\r\n\"\";\"\"\r\n", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvRows(c.file).size(), c.rows) << c.file.toStdString();
}

// ---------------------------------------------------------------------------------------------
// What a contact keeps of how it came: the kind of each number, the parts of the address, dates, UIDs

namespace {

// The contacts of a file in a fresh book, exported in a format.
QByteArray ImportedAndExported(const ImportPlan& plan, ExportFormat format) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    ImportContacts(book, plan, [](const ContactFields&) { return DuplicateAnswer::YesToAll; });
    QByteArray written;
    ExportContacts(book, format, [&](const QByteArray& b) { written += b; });
    return written;
}

std::vector<VCard> CardsOf(const QByteArray& file) {
    std::vector<VCard> cards;
    VCardReader reader([&](VCard&& card) { cards.push_back(std::move(card)); });
    reader.Feed(file.constData(), file.size());
    reader.Finish();
    return cards;
}

std::vector<const VProperty*> PropertiesOf(const VCard& card, std::string_view name) {
    std::vector<const VProperty*> found;
    for (const VProperty& p : card.properties)
        if (Named(p, name)) found.push_back(&p);
    return found;
}

// A number as "value kind", the kind as KindOfNumber tells it.
std::string NumberOf(const VProperty& tel) {
    static const char* const kKinds[] = {"home", "work", "", "cell", "fax", "pager"};
    QString value = tel.Value();
    if (value.startsWith(u"tel:")) value = value.mid(4);
    return value.toStdString() + " " + kKinds[int(KindOfNumber(tel.types))];
}

} // namespace

// Home Phone takes the home number, Business Phone the work number; a mobile, fax, pager or second number of a
// kind is a comment line of its own; a contact whose only number is a mobile has it in Home Phone and remembers
// that it is one. Every number goes back out with its kind, as a number of its own and not in the note.
TEST(Exchange, EveryNumberKeepsItsKind) {
    const struct {
        const char* what;
        QByteArray file;
        ImportFormat format;
        const char* home;
        const char* business;
        const char* comments;
        std::vector<std::string> written; // sorted
    } cases[] = {
        {"only a mobile",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ann\r\nTEL;TYPE=CELL:+47 900 00 001\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "+47 900 00 001",
         "",
         "Home Phone is: mobile",
         {"+47 900 00 001 cell"}},
        {"home and mobile",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ann\r\nTEL;TYPE=HOME:22 00 00 01\r\nTEL;TYPE=CELL:900 00 002\r\n"
         "END:VCARD\r\n",
         ImportFormat::VCard,
         "22 00 00 01",
         "",
         "Mobile: 900 00 002",
         {"22 00 00 01 home", "900 00 002 cell"}},
        {"work, mobile and a work fax",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Berg;Ann;;;\r\nTEL;TYPE=cell;VALUE=uri:tel:+47-900-00-003\r\n"
         "TEL;TYPE=\"work,voice\":22 00 00 02\r\nTEL;TYPE=\"work,fax\":22 00 00 03\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "",
         "22 00 00 02",
         "Mobile: +47-900-00-003\nFax: 22 00 00 03",
         {"+47-900-00-003 cell", "22 00 00 02 work", "22 00 00 03 fax"}},
        {"two home numbers",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ann\r\nTEL;TYPE=home:1111\r\nTEL;TYPE=home,voice:2222\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "1111",
         "",
         "Home Phone 2: 2222",
         {"1111 home", "2222 home"}},
        {"numbers of no kind fill the empty fields in order",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ann\r\nTEL:1111\r\nTEL;TYPE=VOICE:2222\r\nTEL:3333\r\n"
         "TEL;TYPE=CELL:4444\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "1111",
         "2222",
         "Phone: 3333\nMobile: 4444",
         {"1111 home", "2222 work", "3333 ", "4444 cell"}},
        {"a typed number comes before one of no kind",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ann\r\nTEL:1111\r\nTEL;TYPE=HOME:2222\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "2222",
         "1111",
         "",
         {"1111 work", "2222 home"}},
        {"a 2.1 phone: home, work and TEL;CELL;VOICE",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Berg;Ann\r\nTEL;CELL;VOICE:900 00 004\r\nTEL;HOME;VOICE:22 00 00 04\r\n"
         "TEL;WORK;VOICE:22 00 00 05\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "22 00 00 04",
         "22 00 00 05",
         "Mobile: 900 00 004",
         {"22 00 00 04 home", "22 00 00 05 work", "900 00 004 cell"}},
        {"a pager and a mobile",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Berg;Ann\r\nTEL;PAGER:5555\r\nTEL;CELL;VOICE:6666\r\nEND:VCARD\r\n",
         ImportFormat::VCard,
         "6666",
         "",
         "Pager: 5555\nHome Phone is: mobile",
         {"5555 pager", "6666 cell"}},
        {"a CSV with Mobile and Fax columns",
         "First Name,Last Name,Mobile Phone,Fax\r\nAnn,Berg,900 00 005,22 00 00 06\r\n",
         ImportFormat::Csv,
         "900 00 005",
         "",
         "Fax: 22 00 00 06\nHome Phone is: mobile",
         {"22 00 00 06 fax", "900 00 005 cell"}},
        {"a CSV with home, mobile, business and pager columns, their lines in the order of the columns",
         "Last Name,Home Phone,Company,Mobile,Business Phone,Pager,Other Phone\r\n"
         "Berg,1111,Acme,2222,3333,4444,5555\r\n",
         ImportFormat::Csv,
         "1111",
         "3333",
         "Organization: Acme\nMobile: 2222\nPager: 4444\nPhone: 5555",
         {"1111 home", "2222 cell", "3333 work", "4444 pager", "5555 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportPlan plan = Plan(c.file, c.format);
        ASSERT_EQ(plan.contacts.size(), 1u);
        const ContactFields f = plan.contacts[0].Fields();
        EXPECT_EQ(f[kHomePhone], QString::fromUtf8(c.home));
        EXPECT_EQ(f[kBusinessPhone], QString::fromUtf8(c.business));
        EXPECT_EQ(f[kComments], QString::fromUtf8(c.comments));
        for (ExportFormat format : {ExportFormat::VCard30, ExportFormat::VCard40}) {
            const QByteArray written = ImportedAndExported(plan, format);
            const std::vector<VCard> cards = CardsOf(written);
            ASSERT_EQ(cards.size(), 1u);
            std::vector<std::string> numbers;
            for (const VProperty* tel : PropertiesOf(cards[0], "TEL")) numbers.push_back(NumberOf(*tel));
            std::sort(numbers.begin(), numbers.end());
            EXPECT_EQ(numbers, c.written) << written.toStdString();
            EXPECT_TRUE(PropertiesOf(cards[0], "NOTE").empty()) << written.toStdString();
            // And the card reads back as the contact it was written from.
            const FittedContact back = ContactFromCard(cards[0]);
            EXPECT_EQ(back.fields, f) << Show(back.fields);
        }
    }
}

// An address that came in parts goes out in the same parts, in a card and in a CSV file, while address line 2
// still reads as those parts; when it doesn't (it was changed since), the line goes out whole as before.
TEST(Exchange, AddressesKeepTheirParts) {
    const struct {
        const char* what;
        const char* adr;       // the components of the card's ADR
        const char* line2;     // address line 2 as it comes in
        const char* comments;  // what remembers its parts
        const char* changedTo; // address line 2 after an edit, or nullptr
        QStringList written;   // the components going out
    } cases[] = {
        {"postal code, city and country",
         ";;Storgata 1;Oslo;;0155;Norge",
         "0155 Oslo, Norge",
         "Address 2 is: postal code, city, country",
         nullptr,
         {"", "", "Storgata 1", "Oslo", "", "0155", "Norge"}},
        {"every part, and a postal code of two words",
         ";;1 High St;London;Greater London;SW1A 1AA;UK",
         "SW1A 1AA London, Greater London, UK",
         "Address 2 is: postal code (2 words), city, state, country",
         nullptr,
         {"", "", "1 High St", "London", "Greater London", "SW1A 1AA", "UK"}},
        {"a country alone",
         ";;Storgata 1;;;;Norge",
         "Norge",
         "Address 2 is: country",
         nullptr,
         {"", "", "Storgata 1", "", "", "", "Norge"}},
        {"a city alone needs nothing remembered",
         ";;Storgata 1;Oslo;;;",
         "Oslo",
         "",
         nullptr,
         {"", "", "Storgata 1", "Oslo", "", "", ""}},
        {"a city holding a comma can't be told apart again",
         ";;1 Main St;Washington\\, D.C.;;20001;USA",
         "20001 Washington, D.C., USA",
         "",
         nullptr,
         {"", "", "1 Main St", "20001 Washington, D.C., USA", "", "", ""}},
        {"a changed line goes out whole",
         ";;Storgata 1;Oslo;;0155;Norge",
         "0155 Oslo, Norge",
         "Address 2 is: postal code, city, country",
         "Bergen",
         {"", "", "Storgata 1", "Bergen", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportPlan plan =
            Plan(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ann\r\nADR;TYPE=home:") + c.adr + "\r\nEND:VCARD\r\n",
                 ImportFormat::VCard);
        ASSERT_EQ(plan.contacts.size(), 1u);
        ContactFields f = plan.contacts[0].Fields();
        EXPECT_EQ(f[kAddress2], QString::fromUtf8(c.line2));
        EXPECT_EQ(f[kComments], QString::fromUtf8(c.comments));
        if (c.changedTo) f[kAddress2] = QString::fromUtf8(c.changedTo);
        ImportPlan edited;
        edited.contacts.push_back({PackedRecord(f), {}});
        for (ExportFormat format : {ExportFormat::VCard30, ExportFormat::VCard40}) {
            const QByteArray written = ImportedAndExported(edited, format);
            const std::vector<VCard> cards = CardsOf(written);
            ASSERT_EQ(cards.size(), 1u);
            const std::vector<const VProperty*> adr = PropertiesOf(cards[0], "ADR");
            ASSERT_EQ(adr.size(), 1u) << written.toStdString();
            EXPECT_EQ(adr[0]->values, c.written) << written.toStdString();
            EXPECT_EQ(ContactFromCard(cards[0]).fields, f);
        }
        // A CSV file has a column for each part, beside address line 2; it reads back as the same contact.
        const QByteArray csv = ImportedAndExported(edited, ExportFormat::Csv);
        const std::vector<QStringList> rows = CsvRows(csv);
        ASSERT_EQ(rows.size(), 2u);
        const CsvColumns columns = GuessColumns(rows[0]);
        QStringList parts(4);
        for (size_t i = 0; i < columns.columns.size(); ++i)
            if (columns.columns[i].target >= Target::Locality && columns.columns[i].target <= Target::Country)
                parts[int(columns.columns[i].target) - int(Target::Locality)] = rows[1][qsizetype(i)];
        const bool remembered = *c.comments && !c.changedTo;
        EXPECT_EQ(parts, remembered ? QStringList({c.written[3], c.written[4], c.written[5], c.written[6]})
                                    : QStringList({"", "", "", ""}))
            << csv.toStdString();
        EXPECT_EQ(ContactFromRow(rows[1], columns).fields, f) << csv.toStdString();
    }
}

// A birthday or anniversary that is a date goes out in 4.0 as a date; anything else as text.
TEST(Exchange, DatesGoOutAsDatesAndOnlyTextAsText) {
    const struct {
        const char* value;
        bool date;
    } cases[] = {
        {"1980-02-29", true},  {"19800229", true},  {"1980-02", true},      {"1980", true},
        {"--0229", true},      {"--02-29", true},   {"---29", true},        {"1981-02-29", false},
        {"1980-13-01", false}, {"19800230", false}, {"spring 1980", false}, {"29.02.1980", false},
        {"1980-2-29", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDateValue(QString::fromLatin1(c.value)), c.date) << c.value;

    ContactFields f;
    f[kLastName] = QStringLiteral("Berg");
    for (const char* value : {"1980-02-29", "19800229", "in spring"}) {
        f[kComments] = QStringLiteral("Birthday: ") + QLatin1StringView(value);
        QByteArray out;
        WriteCard(out, CardFromContact(f, VCardVersion::V40), VCardVersion::V40);
        const QByteArray line = (IsDateValue(QString::fromLatin1(value)) ? "\r\nBDAY:" : "\r\nBDAY;VALUE=text:") +
                                QByteArray(value) + "\r\n";
        EXPECT_TRUE(out.contains(line)) << out.toStdString();
    }
}

// Every card carries a UID that stays the same from one export to the next: the one the contact came with, or
// one made of its name; contacts of the same name get UIDs of their own, the same alone as in the whole book.
TEST(Exchange, EveryCardHasAStableUid) {
    const QByteArray file =
        "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Kept;Urn;;;\r\nUID:urn:uuid:1B4E28BA-2FA1-11D2-883F-0016D3CCA427\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kept;Server\r\nUID:contact-17@example.com\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Moss;Cy\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Same;Name\r\nTEL:1\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Same;Name\r\nTEL:2\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Same;Name\r\nTEL:2\r\nEND:VCARD\r\n";
    const ImportPlan plan = Plan(file, ImportFormat::VCard);
    ASSERT_EQ(plan.contacts.size(), 6u);
    EXPECT_EQ(plan.contacts[0].Fields()[kComments], "UID: urn:uuid:1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(plan.contacts[1].Fields()[kComments], "UID: contact-17@example.com");
    EXPECT_EQ(plan.contacts[2].Fields()[kComments], "");

    ScratchDir dir;
    ContactBook book(dir.BookPath());
    ImportContacts(book, plan, [](const ContactFields&) { return DuplicateAnswer::YesToAll; });
    auto uids = [&](ExportFormat format, NodeId only = kNoNode) {
        QByteArray written;
        ExportContacts(
            book, format, [&](const QByteArray& b) { written += b; }, only);
        QStringList found;
        for (const VCard& card : CardsOf(written)) {
            const std::vector<const VProperty*> uid = PropertiesOf(card, "UID");
            EXPECT_EQ(uid.size(), 1u) << written.toStdString();
            found << (uid.empty() ? QString() : uid[0]->Value());
        }
        return found;
    };
    for (ExportFormat format : {ExportFormat::VCard30, ExportFormat::VCard40}) {
        SCOPED_TRACE(int(format));
        const QStringList first = uids(format);
        ASSERT_EQ(first.size(), 6);
        EXPECT_EQ(uids(format), first);
        EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), 6) << first.join(' ').toStdString();
        EXPECT_TRUE(first.contains("urn:uuid:1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
        EXPECT_TRUE(first.contains("contact-17@example.com"));
        for (const QString& uid : first) {
            if (uid.contains(u"1B4E28BA") || uid.contains(u"example.com")) continue;
            const bool urn = uid.startsWith(u"urn:uuid:");
            EXPECT_EQ(urn, format == ExportFormat::VCard40) << uid.toStdString();
            EXPECT_FALSE(QUuid::fromString(urn ? uid.mid(9) : uid).isNull()) << uid.toStdString();
        }
        // One contact alone has the UID it has among all.
        std::vector<NodeId> ids;
        book.InOrder([&](NodeId id) { ids.push_back(id); });
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(uids(format, ids[i]), QStringList{first[qsizetype(i)]});

        // The file read into another book and written again: the same contacts, the same UIDs.
        QByteArray written;
        ExportContacts(book, format, [&](const QByteArray& b) { written += b; });
        ScratchDir other;
        ContactBook copy(other.BookPath());
        ImportContacts(copy, Plan(written, ImportFormat::VCard),
                       [](const ContactFields&) { return DuplicateAnswer::YesToAll; });
        std::vector<ContactFields> before, after;
        book.InOrder([&](NodeId id) { before.push_back(ReadFields(book.Record(id))); });
        copy.InOrder([&](NodeId id) { after.push_back(ReadFields(copy.Record(id))); });
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << Show(after[i]);
        QByteArray again;
        ExportContacts(copy, format, [&](const QByteArray& b) { again += b; });
        EXPECT_EQ(again, written);
    }

    // A contact known by its name keeps its UID whatever else of it changes.
    ContactFields moss = ReadFields(Contact("Moss", "Cy"));
    const QString uid = UidText(MadeUid(PackedRecord(moss)), VCardVersion::V30);
    moss[kHomePhone] = QStringLiteral("555 0100");
    moss[kComments] = QStringLiteral("Met at the fair");
    EXPECT_EQ(PropertiesOf(CardFromContact(moss, VCardVersion::V30), "UID").front()->Value(), uid);
}

// ---------------------------------------------------------------------------------------------
// Bringing a plan into the book

namespace {

ImportPlan PlanOf(std::initializer_list<TContactRecord> records) {
    ImportPlan plan;
    for (const TContactRecord& r : records) plan.contacts.push_back({PackedRecord(ReadFields(r)), {}});
    return plan;
}

} // namespace

TEST(Import, DuplicatesAreAskedAboutUntilAnAnswerForAll) {
    struct Case {
        const char* what;
        std::vector<DuplicateAnswer> answers;
        int asked;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"Yes, then No",
         {DuplicateAnswer::Yes, DuplicateAnswer::No, DuplicateAnswer::No},
         3,
         {"ADAMS ANN", "ADAMS ANN", "NEW ONE", "SMITH JO"}},
        {"Yes to all",
         {DuplicateAnswer::YesToAll},
         1,
         {"ADAMS ANN", "ADAMS ANN", "NEW ONE", "SMITH JO", "SMITH JO", "SMITH JO"}},
        {"No to all", {DuplicateAnswer::No, DuplicateAnswer::NoToAll}, 2, {"ADAMS ANN", "NEW ONE", "SMITH JO"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ContactBook book(dir.BookPath());
        book.AddContacts({Contact("Smith", "Jo"), Contact("Adams", "Ann")});
        // Smith twice in the file: the second is a duplicate of the first even when the first was declined.
        const ImportPlan plan =
            PlanOf({Contact("adams", "ann"), Contact("New", "One"), Contact("SMITH", "Jo"), Contact("Smith", "JO")});
        int asked = 0;
        const ImportResult r = ImportContacts(book, plan, [&](const ContactFields& existing) {
            EXPECT_NE(existing[kLastName], QStringLiteral("New"));
            return c.answers[size_t(asked++)];
        });
        EXPECT_EQ(asked, c.asked) << c.what;
        std::vector<std::string> names;
        for (const std::string& n : Names(book)) names.push_back(FoldAZ(QByteArray::fromStdString(n)).toStdString());
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(r.added + r.declined, 4) << c.what;
        // The file holds what memory holds, written once.
        ContactBook reread(dir.BookPath());
        reread.LoadContacts();
        EXPECT_EQ(Names(reread), Names(book)) << c.what;
    }
}

TEST(Import, AFailedSaveLeavesTheBookAndItsFileAsTheyWere) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    book.AddContacts({Contact("Smith", "Jo"), Contact("Adams", "Ann")});
    book.GoToRecord(2);
    const QByteArray before = ReadFile(dir.BookPath());
    SetFileSync([](int) { return EIO; });
    EXPECT_THROW(ImportContacts(book, PlanOf({Contact("New", "One"), Contact("Other", "Two")}), {}), IoError);
    SetFileSync(nullptr);
    EXPECT_EQ(ReadFile(dir.BookPath()), before);
    EXPECT_EQ(Names(book), (std::vector<std::string>{"Adams Ann", "Smith Jo"}));
    EXPECT_EQ(book.CurrentPosition(), 2);

    // Afterwards the import goes through, and its first contact is current.
    ImportContacts(book, PlanOf({Contact("New", "One"), Contact("Other", "Two")}), {});
    EXPECT_EQ(book.RecordCount(), 4);
    EXPECT_EQ(Name(book, book.Current()), "New One");
}

// A book whose names come sorted (an export of a book) is no slower to bring in than any other.
TEST(Import, SortedNamesAfterTheBookKeepTheLoadOrder) {
    ScratchDir dir;
    ContactBook book(dir.BookPath());
    book.AddContacts({Contact("M", "")});
    ImportPlan plan;
    for (int i = 0; i < 20000; ++i)
        plan.contacts.push_back(
            {PackedRecord(ReadFields(Contact(QByteArray::number(100000 + i).constData(), ""))), {}});
    ImportContacts(book, plan, {});
    EXPECT_EQ(book.RecordCount(), 20001);
    EXPECT_EQ(Names(book).front(), "100000 ");
    EXPECT_EQ(Names(book).back(), "M ");
}

// ---------------------------------------------------------------------------------------------
// Hostile input

TEST(Import, ReadersStayWithinTheirLimits) {
    ImportLimits small;
    small.vcard.maxLine = 1000;
    small.vcard.maxProperties = 5;
    small.csv.maxField = 100;
    small.csv.maxColumns = 3;
    small.maxContacts = 3;

    // An endless folded line is dropped with a note; what follows it is read.
    QByteArray folded = "BEGIN:VCARD\r\nNOTE:start\r\n";
    for (int i = 0; i < 5000; ++i) folded += " more text\r\n";
    folded += "N:After;Line\r\nEND:VCARD\r\n";
    ImportPlan plan = Plan(folded, ImportFormat::VCard, small);
    ExpectContacts(plan, {{{"After", "Line", "", "", "", "", "", ""}, {"A line of more than 1000 bytes is left out."}}},
                   "folded line");

    // So is a line without any end, and a quoted-printable value that never stops.
    plan = Plan("BEGIN:VCARD\nN:A;B\nNOTE;QUOTED-PRINTABLE:x=\n" + QByteArray(3000, '=') + "\n" + QByteArray(3000, 'y'),
                ImportFormat::VCard, small);
    ASSERT_EQ(plan.contacts.size(), 1u);
    EXPECT_EQ(plan.contacts[0].notKept,
              QStringList({"A line of more than 1000 bytes is left out.", "A line of more than 1000 bytes is left out.",
                           "The file ends inside this contact (END:VCARD is missing)."}));

    // Properties past a card's limit.
    plan =
        Plan("BEGIN:VCARD\nN:A;B\nTEL:1\nTEL:2\nTEL:3\nTEL:4\nTEL:5\nTEL:6\nEND:VCARD\n", ImportFormat::VCard, small);
    ASSERT_EQ(plan.contacts.size(), 1u);
    EXPECT_EQ(plan.contacts[0].notKept,
              QStringList{"The contact is too large; its properties from TEL on are left out."});

    // A huge quoted CSV field is cut, a row's columns past the limit left out.
    plan = Plan("Last Name,First Name\r\n\"" + QByteArray(5000, 'q') + "\",b,c,d,e\r\n", ImportFormat::Csv, small);
    ASSERT_EQ(plan.contacts.size(), 1u);
    EXPECT_EQ(ReadFields(plan.contacts[0].Record())[kLastName], QString(100, 'q'));
    EXPECT_EQ(plan.contacts[0].notKept,
              QStringList({"A field of more than 100 bytes is cut.", "The columns after the first 3 are left out."}));

    // Too many contacts: the file is refused as a whole.
    plan = Plan(QByteArray("BEGIN:VCARD\nN:A\nEND:VCARD\n").repeated(4), ImportFormat::VCard, small);
    EXPECT_TRUE(plan.tooMany);
    EXPECT_TRUE(plan.contacts.empty());
}

// A file that is no file of contacts is refused as a whole, saying why without a byte of the file: a vCard file
// without a single card, and a CSV file that ends inside a quote, whose place is found however the file arrives.
TEST(Import, JunkAndUnclosedQuotesAreRefusedAndSayWhere) {
    std::mt19937 rng(20);
    QByteArray random(64 << 10, Qt::Uninitialized);
    for (char& c : random) c = char(rng());
    QByteArray noQuotes = random;
    noQuotes.replace('"', '\'');
    const struct {
        const char* what;
        QByteArray bytes;
        ImportFormat format;
        ImportFault fault;
        CsvPlace at;
    } cases[] = {
        {"random bytes", random, ImportFormat::VCard, ImportFault::NoCard, {}},
        {"an empty vCard file", "", ImportFormat::VCard, ImportFault::NoCard, {}},
        {"an empty card", "BEGIN:VCARD\r\nEND:VCARD\r\n", ImportFormat::VCard, ImportFault::None, {}},
        {"a quote opening random bytes", "\"" + noQuotes, ImportFormat::Csv, ImportFault::UnclosedQuote, {1, 1}},
        {"CR LF lines",
         "Last Name,First Name\r\nSmith,Jo\r\nAdams,\"Ann\r\nBaker,Bo\r\n",
         ImportFormat::Csv,
         ImportFault::UnclosedQuote,
         {3, 7}},
        {"LF and CR lines, and lines inside a closed quote",
         "Last Name,Notes\n\"Smith\",\"two\r\nlines\"\rAdams,x\n  Baker,\"open",
         ImportFormat::Csv,
         ImportFault::UnclosedQuote,
         {5, 9}},
        {"a blank line between", "Last Name\r\n\r\n\n\"Smith", ImportFormat::Csv, ImportFault::UnclosedQuote, {4, 1}},
        {"a byte order mark", "\xEF\xBB\xBF\"Smith", ImportFormat::Csv, ImportFault::UnclosedQuote, {1, 1}},
        {"a quote closed by the last byte", "Last Name\n\"Smith\"", ImportFormat::Csv, ImportFault::None, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImportPlan plan = Plan(c.bytes, c.format);
        EXPECT_EQ(plan.fault, c.fault);
        if (c.fault == ImportFault::None) {
            EXPECT_TRUE(plan.FaultText().isEmpty());
            continue;
        }
        EXPECT_TRUE(plan.contacts.empty());
        EXPECT_TRUE(plan.rows.empty());
        EXPECT_EQ(plan.emptyLeftOut, 0);
        if (c.fault == ImportFault::NoCard) {
            EXPECT_EQ(plan.FaultText(), QStringLiteral("it holds no vCard (no line \"BEGIN:VCARD\" was found in it)"));
            continue;
        }
        EXPECT_EQ(plan.faultAt, c.at);
        EXPECT_EQ(plan.FaultText(), QStringLiteral("the quote at line %1, byte %2 opens a field that never closes")
                                        .arg(c.at.line)
                                        .arg(c.at.byte));
        CsvReader bytewise({}); // the start of a file is looked at whole until its first line ends: large steps there
        const qsizetype step = c.bytes.size() > 1000 ? 997 : 1;
        for (qsizetype i = 0; i < c.bytes.size(); i += step)
            bytewise.Feed(c.bytes.constData() + i, std::min(step, c.bytes.size() - i));
        bytewise.Finish();
        EXPECT_EQ(bytewise.UnclosedQuote(), c.at);
    }
}

TEST(Import, FilesAreRecognisedByTheirStartOrTheirName) {
    EXPECT_EQ(FormatOf("a.txt", "\xEF\xBB\xBF begin:vcard\r\n"), ImportFormat::VCard);
    EXPECT_EQ(FormatOf("a.csv", QByteArray("\xFF\xFE") + QByteArray("B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0", 22)),
              ImportFormat::VCard);
    EXPECT_EQ(FormatOf("contacts.VCF", ""), ImportFormat::VCard);
    EXPECT_EQ(FormatOf("contacts.csv", "Name,Phone"), ImportFormat::Csv);

    // A UTF-16 file reads as its text.
    ScratchDir dir;
    const QString text = QStringLiteral("BEGIN:VCARD\r\nN:Łukasz;Zoë\r\nEND:VCARD\r\n");
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    WriteFile(dir.Path("u.vcf"), utf16);
    const ImportPlan plan = ReadImportFile(dir.Path("u.vcf"));
    ASSERT_EQ(plan.contacts.size(), 1u);
    EXPECT_EQ(ContactName(plan.contacts[0].Fields()), QStringLiteral("Łukasz, Zoë"));
    EXPECT_THROW(ReadImportFile(dir.Path("missing.vcf")), IoError);
}

// A file read a byte at a time gives the rows it gives read at once: a byte order mark is dropped only at the start,
// and a last line without its end is not given one.
TEST(Import, CsvRowsDoNotDependOnHowTheFileArrives) {
    const QByteArray files[] = {"\xEF\xBB\xBF\xEF\xBB\xBFName,Mail\nAnn,a@x\n", "\xEF\xBB", "a;b;c", "x,\"open\nquote"};
    for (const QByteArray& file : files) {
        std::vector<QStringList> whole, bytewise;
        CsvReader all([&](QStringList&& row, QStringList&&) { whole.push_back(row); });
        all.Feed(file.constData(), file.size());
        all.Finish();
        CsvReader pieces([&](QStringList&& row, QStringList&&) { bytewise.push_back(row); });
        for (char c : file) pieces.Feed(&c, 1);
        pieces.Finish();
        EXPECT_EQ(bytewise, whole) << file.toStdString();
        EXPECT_FALSE(whole.empty()) << file.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Reading a large file side by side

namespace {

// What one reader going through the whole file brings in, as the import plans it.
struct ReadAlone {
    std::vector<TContactRecord> records;
    std::vector<QStringList> notKept;
    int empty = 0;
};

ReadAlone ReadWithOneReader(const QByteArray& bytes) {
    ReadAlone alone;
    VCardReader reader([&](VCard&& card) {
        FittedContact fitted = ContactFromCard(card);
        if (fitted.empty) {
            ++alone.empty;
            return;
        }
        alone.records.push_back(PackedRecord(fitted.fields).Record());
        alone.notKept.push_back(fitted.notKept);
    });
    reader.Feed(bytes.constData(), bytes.size());
    reader.Finish();
    return alone;
}

void ExpectSameAsOneReader(const ImportPlan& plan, const QByteArray& bytes, const char* what) {
    const ReadAlone alone = ReadWithOneReader(bytes);
    ASSERT_EQ(plan.contacts.size(), alone.records.size()) << what;
    EXPECT_EQ(plan.emptyLeftOut, alone.empty) << what;
    for (size_t i = 0; i < alone.records.size(); ++i) {
        ASSERT_EQ(ReadFields(plan.contacts[i].Record()), ReadFields(alone.records[i])) << what << ", contact " << i;
        ASSERT_EQ(plan.contacts[i].notKept, alone.notKept[i]) << what << ", contact " << i;
    }
}

} // namespace

// A large CSV file's rows become contacts side by side: the plan holds what making them one row after another
// gives, in the same order, with the same losses and the same count of empty rows.
TEST(Import, ALargeCsvFileMadeSideBySideBringsWhatOneRowAtATimeWould) {
    QByteArray file = "Last Name,First Name,Mobile,Comments,Company\r\n";
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (rng() % 5) {
        case 0:
            file += "\"\",,,,\r\n"; // a row with nothing to store
            break;
        case 1:
            file += QByteArray(300, 'L') + n + ",Long,,,\r\n"; // a last name cut, and kept whole in the comments
            break;
        case 2:
            file += "Caf\xe9" + n + ",Ren\xe9,555 " + n + ",\"two\nlines\",\"Acme, Inc.\"\r\n";
            break;
        default:
            file += "Name" + n + ",Ann,555 " + n + ",note " + n + ",\r\n";
        }
    }
    const ImportPlan plan = Plan(file, ImportFormat::Csv);
    ASSERT_TRUE(plan.columns.recognised);
    size_t at = 0;
    int empty = 0;
    for (size_t row = 1; row < plan.rows.size(); ++row) {
        const FittedContact one = ContactFromRow(plan.rows[row], plan.columns);
        if (one.empty) {
            ++empty;
            continue;
        }
        ASSERT_LT(at, plan.contacts.size());
        const TContactRecord expected = PackedRecord(one.fields).Record(), made = plan.contacts[at].Record();
        ASSERT_EQ(std::memcmp(&expected, &made, sizeof made), 0) << "row " << row;
        ASSERT_EQ(plan.contacts[at].notKept, plan.rowNotes[row] + one.notKept) << "row " << row;
        ++at;
    }
    EXPECT_EQ(at, plan.contacts.size());
    EXPECT_EQ(plan.emptyLeftOut, empty);
    EXPECT_GT(empty, 0);
}

// A file is cut between threads only where a reader starting there reads what one reader of the whole file would.
TEST(Import, AFileIsCutOnlyWhereOneCardEndsForSure) {
    const struct {
        const char* what;
        QByteArray bytes;
        bool atFileStart;
        qsizetype cut; // -1: none
    } cases[] = {
        {"two cards, CR LF", "BEGIN:VCARD\r\nN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:B\r\nEND:VCARD\r\n", true, 29},
        {"the last of several places", "END:VCARD\nBEGIN:VCARD\nN:A\nEND:VCARD\nBEGIN:VCARD\n", true, 36},
        {"END:VCARD first in the file", "END:VCARD\nBEGIN:VCARD\n", true, 10},
        {"END:VCARD first in a piece whose start is not the file's", "END:VCARD\nBEGIN:VCARD\n", false, -1},
        {"quoted-printable going on into END:VCARD", "NOTE;QUOTED-PRINTABLE:a=\r\nEND:VCARD\r\nBEGIN:VCARD\r\n", true,
         -1},
        {"a folded line adding nothing after a soft break", "NOTE;QUOTED-PRINTABLE:a=\n \nEND:VCARD\nBEGIN:VCARD\n",
         true, -1},
        {"an empty line before END:VCARD", "NOTE;QUOTED-PRINTABLE:a=\n\nEND:VCARD\nBEGIN:VCARD\n", true, -1},
        {"END:VCARD folded on", "N:A\nEND:VCARD\n BEGIN:VCARD\n", true, -1},
        {"names in lower case", "N:A\nend:vcard\nbegin:vcard\n", true, -1},
        {"no card begins after it", "N:A\nEND:VCARD\nN:B\n", true, -1},
    };
    for (const auto& c : cases) {
        const qsizetype cut = LastCardCut(c.bytes, c.atFileStart);
        EXPECT_EQ(cut, c.cut) << c.what;
        if (cut <= 0 || !c.atFileStart) continue;
        // Read in two parts by two readers, the cards are those of one reader.
        const QByteArray whole = c.bytes + "N:C\nEND:VCARD\n";
        const ImportPlan plan = Plan(whole, ImportFormat::VCard);
        ExpectSameAsOneReader(plan, whole, c.what);
    }
}

TEST(Import, ALargeFileReadSideBySideBringsWhatOneReaderWould) {
    // Many cards, with the places a cut must not be made among them, a card too large to hold whole in between
    // (read as it comes), cards in lower case, and a last card without its end.
    QByteArray file;
    std::mt19937 rng(7);
    for (int i = 0; i < 30000; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (rng() % 6) {
        case 0:
            file += "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Q" + n + ";P\r\nNOTE;QUOTED-PRINTABLE:soft=\r\nEND:VCARD\r\n";
            break;
        case 1:
            file += "begin:vcard\nn:Lower" + n + ";x\nend:vcard\n";
            break;
        case 2:
            file += "BEGIN:VCARD\nVERSION:3.0\nN:Fold" + n + ";F\nNOTE:a\n long\n  note\nEND:VCARD\n";
            break;
        case 3:
            file += "BEGIN:VCARD\nEND:VCARD\n"; // nothing to store
            break;
        default:
            file += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Name" + n + ";Ann\r\nTEL;TYPE=home:555 " + n + "\r\nEMAIL:a" + n +
                    "@example.org\r\nEND:VCARD\r\n";
        }
        if (i == 12000) {
            file += "BEGIN:VCARD\nN:Huge;Card\nNOTE:start\n";
            for (int k = 0; k < 600000; ++k) file += " more text\n"; // about 6.6 MB
            file += "END:VCARD\n";
        }
    }
    file += "BEGIN:VCARD\nN:Last;Card\n";
    ASSERT_GT(file.size(), 8 << 20);
    ExpectSameAsOneReader(Plan(file, ImportFormat::VCard), file, "a large file");
}

// Cards of every shape a file brings, many of them: written from random contacts (with the UIDs they are given,
// of a name alone or of one of several contacts of a name, or a UID of their own in the comments), and put
// together from random properties (foreign UIDs, UUIDs of another namespace, 2.1 quoted-printable, character
// sets, pictures, several numbers and addresses, names too long for their field, nothing at all). The import
// brings each in as the one-card-at-a-time mapping does, byte for byte, with the same losses.
TEST(Import, VariedCardsReadSideBySideBringWhatEachCardAloneWould) {
    std::mt19937 rng(25);
    auto pick = [&](std::initializer_list<const char*> from) {
        return QString::fromUtf8(from.begin()[rng() % from.size()]);
    };
    auto number = [&] { return QString::number(rng() % 100000000); };
    auto randomText = [&] {
        QString s =
            pick({"Ann", "Jäger", "O'Brien", "Łukasz", "Zoë", "a;b", "x,y", "back\\slash", "", "名前", " spaced "});
        if (rng() % 8 == 0) s += QString(int(rng() % 300), QChar(u'é'));
        return s + number();
    };
    QByteArray file;
    for (int i = 0; i < 6000; ++i) {
        const VCardVersion version = rng() % 2 ? VCardVersion::V30 : VCardVersion::V40;
        switch (rng() % 4) {
        case 0:
        case 1: {
            ContactFields f;
            for (int k = 0; k < kComments; ++k)
                if (rng() % 3) f[k] = randomText();
            if (rng() % 4 == 0) f[kLastName] = QString(int(260 + rng() % 40), QChar(u'L')) + number();
            QStringList comments;
            if (rng() % 2) comments << pick({"Met at the fair", "two\nlines", "Call back\r\nlater", ""});
            if (rng() % 2) comments << "Mobile: " + number();
            if (rng() % 3 == 0) comments << "Organization: " + randomText();
            if (rng() % 4 == 0) comments << "Middle Name: " + randomText();
            if (rng() % 5 == 0) comments << "UID: " + pick({"own-uid@example.org", "urn:uuid:"}) + number();
            f[kComments] = comments.join('\n');
            QUuid made;
            if (rng() % 4 == 0) made = MadeUid(PackedRecord(f), true, int(rng() % 3));
            WriteCard(file, CardFromContact(f, version, made), version);
            break;
        }
        case 2: {
            QByteArray card = "BEGIN:VCARD\r\nVERSION:" + QByteArray(rng() % 3 ? "3.0" : "2.1") + "\r\n";
            const int properties = int(rng() % 9);
            for (int k = 0; k < properties; ++k) {
                const QByteArray n = QByteArray::number(rng() % 100000);
                switch (rng() % 14) {
                case 0:
                    card += "N:Last" + n + ";First;Middle;Dr.;Jr.\r\n";
                    break;
                case 1:
                    card += "FN:Full Name " + n + "\r\n";
                    break;
                case 2:
                    card += "TEL;TYPE=cell:+1 555 " + n + "\r\n";
                    break;
                case 3:
                    card += "TEL;TYPE=work,voice:" + n + "\r\n";
                    break;
                case 4:
                    card += "item1.TEL:tel:" + n + "\r\n";
                    break;
                case 5:
                    card += "EMAIL;PREF=" + QByteArray::number(rng() % 3 + 1) + ":m" + n + "@example.org\r\n";
                    break;
                case 6:
                    card += "ADR;TYPE=" + QByteArray(rng() % 2 ? "home" : "work") + ":;;" + n + " Street;Town;;" + n +
                            ";Land\r\n";
                    break;
                case 7:
                    card += "NOTE:a note\\nof two lines " + n + "\r\n";
                    break;
                case 8:
                    card += "ORG:Acme;Research " + n + "\r\n";
                    break;
                case 9:
                    card += "UID:" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\r\n";
                    break;
                case 10:
                    card +=
                        "UID:urn:uuid:" + QUuid::createUuidV5(QUuid(), n).toByteArray(QUuid::WithoutBraces) + "\r\n";
                    break;
                case 11:
                    card += "PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\n";
                    break;
                case 12:
                    card += "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9 " + n + "=\r\n soft\r\n";
                    break;
                default:
                    card += "N:" + QByteArray(300, 'x') + n + ";\r\n";
                    break;
                }
            }
            file += card + "END:VCARD\r\n";
            break;
        }
        default:
            file += "BEGIN:VCARD\r\nVERSION:3.0\r\nEND:VCARD\r\n"; // nothing to store
        }
    }
    ASSERT_GT(file.size(), 2 << 20); // pieces for more than one thread
    const ImportPlan plan = Plan(file, ImportFormat::VCard);
    std::vector<PlannedContact> alone;
    int empty = 0;
    VCardReader reader([&](VCard&& card) {
        FittedContact fitted = ContactFromCard(card);
        if (fitted.empty)
            ++empty;
        else
            alone.push_back({PackedRecord(fitted.fields), fitted.notKept});
    });
    reader.Feed(file.constData(), file.size());
    reader.Finish();
    ASSERT_EQ(plan.contacts.size(), alone.size());
    EXPECT_EQ(plan.emptyLeftOut, empty);
    EXPECT_GT(empty, 0);
    int withLosses = 0, withUid = 0;
    for (size_t i = 0; i < alone.size(); ++i) {
        const TContactRecord expected = alone[i].Record(), made = plan.contacts[i].Record();
        ASSERT_EQ(std::memcmp(&expected, &made, sizeof made), 0) << "contact " << i;
        ASSERT_EQ(plan.contacts[i].packed.KeyHash(), alone[i].packed.KeyHash()) << "contact " << i;
        ASSERT_EQ(plan.contacts[i].notKept, alone[i].notKept) << "contact " << i;
        withLosses += alone[i].notKept.isEmpty() ? 0 : 1;
        withUid += alone[i].Fields()[kComments].contains(u"UID: ") ? 1 : 0;
    }
    EXPECT_GT(withLosses, 0);
    EXPECT_GT(withUid, 0);
}

// A UID made for a contact without one is the same from one version of the program to the next, so that a file
// written before reads back without remembering it.
TEST(Exchange, MadeUidsNeverChange) {
    ContactFields f;
    f[kLastName] = QStringLiteral("Jäger");
    f[kFirstName] = QStringLiteral("Ann");
    f[kHomePhone] = QStringLiteral("555 0100");
    f[kComments] = QStringLiteral("two\nlines");
    const PackedRecord packed(f);
    EXPECT_EQ(MadeUid(packed).toString(QUuid::WithoutBraces), "88c51fcf-75dd-500d-925b-6d374342d1f1");
    EXPECT_EQ(MadeUid(packed, true).toString(QUuid::WithoutBraces), "1ffdf7e0-f217-5496-b278-70963e0218fe");
    EXPECT_EQ(MadeUid(packed, true, 3).toString(QUuid::WithoutBraces), "75ad7572-bcd9-566d-af36-b46e2dc32fe0");
}
