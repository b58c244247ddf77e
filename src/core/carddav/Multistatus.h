#pragma once
// Reading a WebDAV server's multistatus answer (to PROPFIND and to the address book REPORTs): one entry per resource
// with the properties the contacts client asks for. Namespaces are matched by name, whatever prefix the server
// chose. Hrefs come back as absolute paths in one spelling (see CanonicalPath), so that the same card always has the
// same href whoever wrote it; an href on another server than the one that answered is left out, as if not given.
// Any bytes are read without a crash or a hang; what is not a multistatus, or passes the size limits, gives an
// error in words instead.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace telvara::carddav {

// One resource of the answer. The properties are those the server gave with a 2xx status; a property it reported
// missing (404 in its propstat) or never named stays empty.
struct DavResource {
    QByteArray href;  // canonical absolute path; the first href when a response names several
    int status = 0;   // the response's own status ("HTTP/1.1 404 Not Found": 404); 0 when given per property
    QByteArray etag;  // getetag, quotes included
    bool hasEtag = false;
    QByteArray addressData; // the card (address-data), as sent
    bool hasAddressData = false;
    bool isCollection = false;
    bool isAddressBook = false;
    QString displayName;
    QByteArray principal; // current-user-principal's href, canonical
    QByteArray homeSet;   // addressbook-home-set's first href, canonical
    bool syncReport = false;     // sync-collection is among the supported reports
    bool multigetReport = false; // addressbook-multiget is among them
    bool reportsListed = false;  // the server gave a supported-report-set at all
    QByteArray syncToken;        // the sync-token property (a collection's current token)
};

struct Multistatus {
    QList<DavResource> resources;
    QByteArray syncToken; // the sync-token at the end of a sync-collection answer
};

struct MultistatusResult {
    Multistatus value;
    QString error; // empty when the answer was read
    bool ok() const { return error.isEmpty(); }
};

// Bounds on what one answer may hold, against a server that sends without end.
inline constexpr qsizetype kMaxMultistatusBytes = qsizetype(256) << 20;
inline constexpr qsizetype kMaxHrefBytes = 8192;
inline constexpr qsizetype kMaxPropertyBytes = 64 << 10;   // etag, display name, token
inline constexpr qsizetype kMaxCardBytes = qsizetype(16) << 20;

// Reads `body`, the answer to a request for `requestUrl` (relative hrefs are resolved against it).
MultistatusResult ReadMultistatus(const QByteArray& body, const QUrl& requestUrl);

// The one spelling of a path: every segment percent-decoded and encoded again with only letters, digits and
// "-._~" left as they are ("/a@b/c d.vcf" and "/a%40b/c%20d.vcf" both give "/a%40b/c%20d.vcf"). A "/" inside a
// segment stays encoded.
QByteArray CanonicalPath(QByteArrayView encodedPath);

// The canonical absolute path `href` names, resolved against `base` (a full URL, an absolute or a relative path);
// empty when `href` names a resource on another server than `base` (another scheme, host or port).
QByteArray HrefPath(const QString& href, const QUrl& base);

// The status code of an HTTP status line ("HTTP/1.1 207 Multi-Status": 207); 0 when it is not one.
int StatusLineCode(QByteArrayView line);

} // namespace telvara::carddav
