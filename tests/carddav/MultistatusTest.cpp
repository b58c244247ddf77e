// Reading servers' multistatus answers: namespaces under any prefix, the hrefs' one spelling, properties by their
// propstat's status, and input that must give an error in words rather than a crash or a wrong answer.
#include "core/carddav/Multistatus.h"

#include <gtest/gtest.h>

using namespace telvara::carddav;

namespace {

// The base URL for every read: relative hrefs resolve against it (e.g. "a.vcf" gives
// "/ann/contacts/a.vcf"), and its scheme, host and port decide which absolute hrefs belong to this
// server. Port 443 matches because it is the https default.
const QUrl kBase(QStringLiteral("https://dav.example.test/ann/contacts/"));

// Expects success but still returns the value after a failure, so a test's next ASSERT on the
// resource count fails cleanly. A failed read leaves the value's resources empty.
Multistatus Read(const QByteArray& body) {
    MultistatusResult result = ReadMultistatus(body, kBase);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    return result.value;
}

// The three bodies differ in whether DAV: is the default namespace or a prefix, where the carddav
// namespace is declared, and whether status comes before prop. They also differ in CDATA, spaces
// around the etag and a relative href. The third one's getetag nested inside an unknown element
// must not replace "e1".
TEST(Multistatus, NamespacesAreMatchedWhateverThePrefix) {
    // The same answer as three servers might spell it.
    const QList<QByteArray> spellings = {
        R"(<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><response><href>/ann/contacts/a.vcf</href>
           <propstat><prop><getetag>"e1"</getetag><C:address-data>BEGIN:VCARD&#13;
END:VCARD</C:address-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>
           <sync-token>tok-1</sync-token></multistatus>)",
        R"(<?xml version="1.0"?><ns0:multistatus xmlns:ns0="DAV:" xmlns:ns1="urn:ietf:params:xml:ns:carddav">
           <ns0:response><ns0:href>/ann/contacts/a.vcf</ns0:href><ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status>
           <ns0:prop><ns0:getetag> "e1" </ns0:getetag><ns1:address-data><![CDATA[BEGIN:VCARD)" "\r\n" R"(END:VCARD]]></ns1:address-data>
           </ns0:prop></ns0:propstat></ns0:response><ns0:sync-token>tok-1</ns0:sync-token></ns0:multistatus>)",
        R"(<x:multistatus xmlns:x="DAV:"><x:response xmlns:card="urn:ietf:params:xml:ns:carddav"><x:href>a.vcf</x:href>
           <x:propstat><x:prop><x:getetag>"e1"</x:getetag><card:address-data>BEGIN:VCARD)" "\r\n" R"(END:VCARD</card:address-data>
           <x:unknown-thing><x:getetag>"inner"</x:getetag></x:unknown-thing></x:prop>
           <x:status>HTTP/1.1 200 OK</x:status></x:propstat></x:response><x:sync-token>tok-1</x:sync-token></x:multistatus>)",
    };
    for (const QByteArray& body : spellings) {
        // Only the first 60 bytes are traced, enough to tell which spelling failed.
        SCOPED_TRACE(body.left(60).toStdString());
        const Multistatus m = Read(body);
        ASSERT_EQ(m.resources.size(), 1);
        EXPECT_EQ(m.resources[0].href, "/ann/contacts/a.vcf");
        // The quotes are part of the etag and stay; the spaces around it in the second spelling
        // are trimmed.
        EXPECT_EQ(m.resources[0].etag, "\"e1\"");
        // XML reads a raw CR LF as LF; only an escaped CR stays.
        EXPECT_EQ(QByteArray(m.resources[0].addressData).replace('\r', ""), "BEGIN:VCARD\nEND:VCARD");
        // The sync-token directly under multistatus becomes the report's token, not a resource's.
        EXPECT_EQ(m.syncToken, "tok-1");
    }
}

// Only the local name matches here. o:getetag and the DAV-namespace address-data are ignored. In
// resourcetype, o:addressbook does not count as an address book, while DAV: collection still sets
// isCollection.
TEST(Multistatus, ElementsOfOtherNamespacesAreNotTakenForDavOnes) {
    const Multistatus m = Read(R"(<multistatus xmlns="DAV:" xmlns:o="urn:other"><response><href>/ann/contacts/a.vcf</href>
        <propstat><prop><o:getetag>"wrong"</o:getetag><address-data>not in the carddav namespace</address-data>
        <resourcetype><o:addressbook/><collection/></resourcetype></prop>
        <status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)");
    ASSERT_EQ(m.resources.size(), 1);
    EXPECT_FALSE(m.resources[0].hasEtag);
    EXPECT_FALSE(m.resources[0].hasAddressData);
    EXPECT_TRUE(m.resources[0].isCollection);
    EXPECT_FALSE(m.resources[0].isAddressBook);
}

// Paths come out percent-encoded and dot-free, with %7e decoded to "~". %2F and %2540 are kept,
// raw UTF-8 and a lone % are encoded, and the host is compared without regard to case. An empty
// path in the table marks a response that must be dropped.
TEST(Multistatus, HrefsComeBackInOneSpelling) {
    const struct {
        const char* href;
        QByteArray path;
    } cases[] = {
        {"/ann/contacts/a@b.vcf", "/ann/contacts/a%40b.vcf"},
        {"/ann/contacts/a%40b.vcf", "/ann/contacts/a%40b.vcf"},
        {"/ann/contacts/a%2540b.vcf", "/ann/contacts/a%2540b.vcf"},
        {"https://dav.example.test/ann/contacts/x%7ey.vcf", "/ann/contacts/x~y.vcf"},
        {"https://DAV.example.test:443/ann/contacts/x.vcf", "/ann/contacts/x.vcf"},
        // Another server (host, port or scheme): nothing of this one, left out.
        {"http://elsewhere.test:81/ann/contacts/x.vcf", {}},
        {"https://dav.example.test:8443/ann/contacts/x.vcf", {}},
        {"http://dav.example.test/ann/contacts/x.vcf", {}},
        {"//elsewhere.test/ann/contacts/x.vcf", {}},
        {"x y.vcf", "/ann/contacts/x%20y.vcf"},
        {"../other/", "/ann/other/"},
        {"/ann/./contacts/../contacts/c.vcf", "/ann/contacts/c.vcf"},
        {"/ann/contacts/a%2Fb.vcf", "/ann/contacts/a%2Fb.vcf"},
        {"/ann/contacts/%C3%A9t%C3%A9.vcf", "/ann/contacts/%C3%A9t%C3%A9.vcf"},
        {"/ann/contacts/\xC3\xA9t\xC3\xA9.vcf", "/ann/contacts/%C3%A9t%C3%A9.vcf"},
        {"/ann/contacts/100%.vcf", "/ann/contacts/100%25.vcf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        // Spaces pad the href on both sides, so trimming is tested in every case. The response has
        // a status but no propstat.
        const Multistatus m = Read("<multistatus xmlns='DAV:'><response><href> " + QByteArray(c.href) +
                                   " </href><status>HTTP/1.1 200 OK</status></response></multistatus>");
        if (c.path.isEmpty()) {
            EXPECT_TRUE(m.resources.isEmpty());
            continue;
        }
        ASSERT_EQ(m.resources.size(), 1);
        EXPECT_EQ(m.resources[0].href, c.path);
    }
}

// Only a propstat with status 200 supplies properties, so the principal under the 404 propstat is
// ignored. An empty getetag means no etag.
TEST(Multistatus, PropertiesCountOnlyFromASuccessfulPropstat) {
    const Multistatus m = Read(R"(<D:multistatus xmlns:D="DAV:">
        <D:response><D:href>/ann/contacts/</D:href>
          <D:propstat><D:prop><D:displayname>Friends</D:displayname><D:getetag>"dir"</D:getetag></D:prop>
            <D:status>HTTP/1.1 200 OK</D:status></D:propstat>
          <D:propstat><D:prop><D:current-user-principal><D:href>/wrong/</D:href></D:current-user-principal></D:prop>
            <D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
        <D:response><D:href>/ann/contacts/no-etag.vcf</D:href>
          <D:propstat><D:prop><D:getetag/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
        <D:response><D:href>/ann/contacts/gone-1.vcf</D:href><D:href>/ann/contacts/gone-2.vcf</D:href>
          <D:status>HTTP/1.1 404 Not Found</D:status></D:response>
        <D:response><D:status>HTTP/1.1 200 OK</D:status></D:response>
      </D:multistatus>)");
    // Four resources: the collection, no-etag.vcf and one for each of the two hrefs in the 404
    // response. The response without an href adds none.
    ASSERT_EQ(m.resources.size(), 4);
    EXPECT_EQ(m.resources[0].displayName, "Friends");
    EXPECT_EQ(m.resources[0].etag, "\"dir\"");
    EXPECT_TRUE(m.resources[0].principal.isEmpty());
    EXPECT_FALSE(m.resources[1].hasEtag);
    // This response has no status of its own, and its propstat's 200 is not copied up, so the
    // status is 0.
    EXPECT_EQ(m.resources[1].status, 0);
    EXPECT_EQ(m.resources[2].href, "/ann/contacts/gone-1.vcf");
    EXPECT_EQ(m.resources[3].href, "/ann/contacts/gone-2.vcf");
    // Both hrefs of one response share its 404.
    EXPECT_EQ(m.resources[3].status, 404);
}

// Discovery properties: any supported-report-set sets reportsListed. sync-collection inside report
// sets syncReport, and addressbook-multiget counts even directly under supported-report with no
// report element.
TEST(Multistatus, DiscoveryProperties) {
    const Multistatus m = Read(R"(<multistatus xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
        <response><href>/ann/contacts/</href><propstat><prop>
          <resourcetype><CR:addressbook /><collection /></resourcetype>
          <supported-report-set><supported-report><report><expand-property/></report></supported-report>
            <supported-report><report><sync-collection /></report></supported-report>
            <supported-report><CR:addressbook-multiget/></supported-report></supported-report-set>
          <current-user-principal><href>/ann/</href></current-user-principal>
          <CR:addressbook-home-set><href>https://dav.example.test/ann/</href><href>/second/</href></CR:addressbook-home-set>
          <sync-token>http://example.test/sync/7</sync-token>
        </prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)");
    ASSERT_EQ(m.resources.size(), 1);
    const DavResource& r = m.resources[0];
    EXPECT_TRUE(r.isAddressBook && r.isCollection && r.reportsListed && r.syncReport && r.multigetReport);
    EXPECT_EQ(r.principal, "/ann/");
    // homeSet takes the first href on this server, reduced to its path; "/second/" is not kept.
    EXPECT_EQ(r.homeSet, "/ann/");
    EXPECT_EQ(r.syncToken, "http://example.test/sync/7");
    EXPECT_TRUE(m.syncToken.isEmpty()); // a property, not the report's token
}

// A server naming a principal or a home on another server must not send the client to that path on this one.
TEST(Multistatus, DiscoveryHrefsOnAnotherServerAreLeftOut) {
    // The foreign principal leaves principal empty, and the home set skips its foreign href and
    // takes "/second/".
    const Multistatus m = Read(R"(<multistatus xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
        <response><href>/ann/contacts/</href><propstat><prop>
          <current-user-principal><href>https://elsewhere.test/ann/</href></current-user-principal>
          <CR:addressbook-home-set><href>https://elsewhere.test/books/</href><href>/second/</href></CR:addressbook-home-set>
        </prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)");
    ASSERT_EQ(m.resources.size(), 1);
    EXPECT_TRUE(m.resources[0].principal.isEmpty());
    EXPECT_EQ(m.resources[0].homeSet, "/second/");
}

// Each body must give not-ok, no resources and an error beginning "The server's answer". They
// include empty and blank input, HTML, no DAV: namespace, an undeclared prefix, a cut-off
// document, a stray end tag and a NUL byte. A DOCTYPE with entities and an etag one byte over
// kMaxPropertyBytes must fail too.
TEST(Multistatus, WhatIsNotAMultistatusGivesAnErrorInWords) {
    const QByteArray longEtag = "<multistatus xmlns='DAV:'><response><href>/a</href><propstat><prop><getetag>" +
                                QByteArray(kMaxPropertyBytes + 1, 'e') + "</getetag></prop></propstat></response></multistatus>";
    // The entities nest: a is 10 characters, b is six a's (60) and c is seven b's (420). The
    // document must be refused for its DOCTYPE whatever the expanded size.
    const QByteArray laughs = R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">
        <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;">]><multistatus xmlns="DAV:"><response><href>&c;</href></response></multistatus>)";
    // The QByteArray built with an explicit length keeps the bytes after the NUL, which a C string
    // would cut off there.
    const QList<QByteArray> bodies = {
        "",
        "   ",
        "HTTP/1.1 500 Internal Server Error",
        "<html><body>Login</body></html>",
        "<multistatus><response><href>/a</href></response></multistatus>", // not in the DAV: namespace
        "<d:multistatus xmlns:d='DAV:'><d:response><x:href>/a</x:href></d:response></d:multistatus>", // no such prefix
        "<multistatus xmlns='DAV:'><response><href>/a</href></response>", // cut off
        "<multistatus xmlns='DAV:'><response><href>/a</href></propstat></response></multistatus>",
        QByteArray("<multistatus xmlns='DAV:'>\0</multistatus>", 40),
        laughs,
        longEtag,
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.left(80).toStdString());
        const MultistatusResult result = ReadMultistatus(body, kBase);
        EXPECT_FALSE(result.ok());
        // A failure must not leave the resources read before the error in the value.
        EXPECT_TRUE(result.value.resources.isEmpty());
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("The server's answer"))) << result.error.toStdString();
    }
}

TEST(Multistatus, StatusLines) {
    const struct {
        const char* line;
        int code;
    } cases[] = {{"HTTP/1.1 200 OK", 200}, {"HTTP/1.1 404 Not Found", 404}, {"HTTP/1.1 507", 507},
                 {"HTTP/2 412 Precondition Failed", 412}, {"200 OK", 0}, {"HTTP/1.1 2000 OK", 0},
                 {"HTTP/1.1 20", 0}, {"HTTP/1.1 0x1 no", 0}, {"", 0}};
    // Printing the line names the failing case.
    for (const auto& c : cases) EXPECT_EQ(StatusLineCode(c.line), c.code) << c.line;
}

} // namespace
