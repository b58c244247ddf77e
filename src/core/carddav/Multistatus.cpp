/*
 * Reads a WebDAV multistatus body with a streaming XML reader into one DavResource per href, plus
 * the closing sync-token. Run accepts only a DAV: multistatus root, and the Read methods descend
 * response, then propstat, then prop, each consuming its element up to the end tag. Only
 * properties under a 2xx propstat are merged into the resource. The first failure stops every read
 * loop, and its words replace the value as the result's error. CanonicalPath, HrefPath and
 * StatusLineCode are free helpers that the reader also uses for hrefs and status lines.
 */
#include "core/carddav/Multistatus.h"

#include <QXmlStreamReader>

namespace telvara::carddav {

namespace {

// Elements are matched on namespace URI and local name, so any prefix the server picked still
// matches.
constexpr QStringView kDav = u"DAV:";
constexpr QStringView kCardDav = u"urn:ietf:params:xml:ns:carddav";

// One Reader reads one body once: failed_ and words_ keep only the first failure, and base_
// resolves relative hrefs.
class Reader {
public:
    Reader(const QByteArray& body, const QUrl& base) : xml_(body), base_(base) {}

    MultistatusResult Run() {
        MultistatusResult result;
        while (!xml_.atEnd() && !xml_.hasError()) {
            const QXmlStreamReader::TokenType token = xml_.readNext();
            if (token == QXmlStreamReader::DTD) {
                Fail(QStringLiteral("The server's answer holds a document type declaration, which a WebDAV answer "
                                    "never needs."));
            } else if (token == QXmlStreamReader::StartElement) {
                if (Is(kDav, u"multistatus")) {
                    ReadMultistatus(result.value);
                } else {
                    Fail(QStringLiteral("The server's answer is not a WebDAV multistatus (it starts with <%1>).")
                             .arg(xml_.name().left(64)));
                }
                // Only the root element is read; anything after its end tag is never looked at.
                break;
            }
        }
        // An error the XML reader found itself gets a message with its line; one raised by Fail
        // already set failed_ and keeps its own words.
        if (!failed_ && xml_.hasError()) {
            failed_ = true;
            words_ = QStringLiteral("The server's answer could not be read as XML (line %1: %2).")
                         .arg(xml_.lineNumber())
                         .arg(xml_.errorString());
        } else if (!failed_ && !sawRoot_) {
            failed_ = true;
            words_ = QStringLiteral("The server's answer is empty where a WebDAV multistatus was expected.");
        }
        // Resources read before the failure are dropped, so an error never comes with half an
        // answer.
        if (failed_) {
            result.value = {};
            result.error = words_;
        }
        return result;
    }

private:
    bool Is(QStringView ns, QStringView name) const { return xml_.namespaceUri() == ns && xml_.name() == name; }

    void Fail(const QString& words) {
        // raiseError makes hasError true, so every readNext and readNextStartElement loop stops at
        // its next step.
        if (failed_) return;
        failed_ = true;
        words_ = words;
        xml_.raiseError(words);
    }

    // The text of the current element (its children's text left out), at most `limit` bytes of UTF-8.
    QString Text(qsizetype limit) {
        QString text = xml_.readElementText(QXmlStreamReader::SkipChildElements);
        if (text.size() > limit) { // UTF-16 units: each is at least one byte of UTF-8
            Fail(QStringLiteral("The server's answer holds a value longer than %1 bytes.").arg(limit));
            return {};
        }
        return text;
    }

    void ReadMultistatus(Multistatus& out) {
        // Set even for a multistatus with no responses, which is a valid empty answer.
        sawRoot_ = true;
        // readNextStartElement returns false at this element's end tag or on an error, so the loop
        // leaves the reader past the element either way.
        while (xml_.readNextStartElement()) {
            if (Is(kDav, u"response")) {
                ReadResponse(out);
            } else if (Is(kDav, u"sync-token")) {
                // This is the top-level token a sync-collection answer ends with; a sync-token
                // inside a prop is read by ReadProp instead.
                out.syncToken = Text(kMaxPropertyBytes).trimmed().toUtf8();
            } else {
                xml_.skipCurrentElement();
            }
        }
    }

    void ReadResponse(Multistatus& out) {
        DavResource resource;
        QList<QByteArray> hrefs;
        while (xml_.readNextStartElement()) {
            if (Is(kDav, u"href")) {
                // An href on another server yields an empty path and is dropped, so a response
                // whose only hrefs are foreign adds nothing.
                const QByteArray path = HrefPath(Text(kMaxHrefBytes).trimmed(), base_);
                if (!path.isEmpty()) hrefs.append(path);
            } else if (Is(kDav, u"status")) {
                // "HTTP/1.1 404 Not Found" gives 404; a line that is not a status line gives 0.
                resource.status = StatusLineCode(Text(kMaxPropertyBytes).trimmed().toLatin1());
            } else if (Is(kDav, u"propstat")) {
                ReadPropstat(resource);
            } else {
                xml_.skipCurrentElement();
            }
        }
        if (failed_) return;
        // Several hrefs share one status (RFC 4918 allows it for a response without properties).
        for (const QByteArray& href : hrefs) {
            // Each href gets a copy of the same status and properties.
            resource.href = href;
            out.resources.append(resource);
        }
    }

    void ReadPropstat(DavResource& into) {
        DavResource props;
        int status = 200; // a propstat without a status is taken as found, as lenient servers mean it
        while (xml_.readNextStartElement()) {
            if (Is(kDav, u"prop")) {
                ReadProp(props);
            } else if (Is(kDav, u"status")) {
                status = StatusLineCode(Text(kMaxPropertyBytes).trimmed().toLatin1());
            } else {
                xml_.skipCurrentElement();
            }
        }
        // A property reported under 404 is discarded here, so it stays empty and its has-flag
        // stays false.
        if (status / 100 != 2) return;
        // Several 2xx propstats merge: flags are OR-ed, and a non-empty value replaces an earlier
        // one while an empty one never erases it.
        if (props.hasEtag) {
            into.etag = props.etag;
            into.hasEtag = true;
        }
        if (props.hasAddressData) {
            into.addressData = props.addressData;
            into.hasAddressData = true;
        }
        into.isCollection |= props.isCollection;
        into.isAddressBook |= props.isAddressBook;
        if (!props.displayName.isEmpty()) into.displayName = props.displayName;
        if (!props.principal.isEmpty()) into.principal = props.principal;
        if (!props.homeSet.isEmpty()) into.homeSet = props.homeSet;
        into.syncReport |= props.syncReport;
        into.multigetReport |= props.multigetReport;
        into.reportsListed |= props.reportsListed;
        if (!props.syncToken.isEmpty()) into.syncToken = props.syncToken;
    }

    // The first href among the current element's children.
    QByteArray FirstHref() {
        QByteArray found;
        while (xml_.readNextStartElement()) {
            // Later hrefs are skipped rather than left unread, so the reader still ends at this
            // element's end tag.
            if (Is(kDav, u"href") && found.isEmpty()) {
                found = HrefPath(Text(kMaxHrefBytes).trimmed(), base_);
            } else {
                xml_.skipCurrentElement();
            }
        }
        return found;
    }

    void ReadProp(DavResource& props) {
        while (xml_.readNextStartElement()) {
            if (Is(kDav, u"getetag")) {
                props.etag = Text(kMaxPropertyBytes).trimmed().toUtf8();
                // An empty getetag counts as no etag at all.
                props.hasEtag = !props.etag.isEmpty();
            } else if (Is(kCardDav, u"address-data")) {
                // The card is neither trimmed nor re-encoded, and it gets the larger card limit
                // instead of the property limit.
                props.addressData = Text(kMaxCardBytes).toUtf8();
                props.hasAddressData = true;
            } else if (Is(kDav, u"resourcetype")) {
                // Each child is tested and then skipped; for example, <collection/> followed by
                // <C:addressbook/> sets both flags.
                while (xml_.readNextStartElement()) {
                    props.isCollection |= Is(kDav, u"collection");
                    props.isAddressBook |= Is(kCardDav, u"addressbook");
                    xml_.skipCurrentElement();
                }
            } else if (Is(kDav, u"displayname")) {
                props.displayName = Text(kMaxPropertyBytes).trimmed();
            } else if (Is(kDav, u"current-user-principal")) {
                props.principal = FirstHref();
            } else if (Is(kCardDav, u"addressbook-home-set")) {
                props.homeSet = FirstHref();
            } else if (Is(kDav, u"supported-report-set")) {
                // This is set even for an empty list, so a caller can tell a server that lists no
                // reports from one that gave no list.
                props.reportsListed = true;
                ReadReports(props);
            } else if (Is(kDav, u"sync-token")) {
                props.syncToken = Text(kMaxPropertyBytes).trimmed().toUtf8();
            } else {
                xml_.skipCurrentElement();
            }
        }
    }

    // supported-report-set > supported-report > report > (the report's element); some servers leave out the
    // report element and name the report right inside supported-report.
    void ReadReports(DavResource& props) {
        // take records the current element as a report name and consumes it.
        const auto take = [&] {
            props.syncReport |= Is(kDav, u"sync-collection");
            props.multigetReport |= Is(kCardDav, u"addressbook-multiget");
            xml_.skipCurrentElement();
        };
        while (xml_.readNextStartElement()) {
            if (!Is(kDav, u"supported-report")) {
                xml_.skipCurrentElement();
                continue;
            }
            while (xml_.readNextStartElement()) {
                // Any child other than DAV: report is taken as the report's own element, for
                // servers that leave out the report wrapper.
                if (!Is(kDav, u"report")) {
                    take();
                    continue;
                }
                while (xml_.readNextStartElement()) take();
            }
        }
    }

    QXmlStreamReader xml_;
    QUrl base_;
    bool failed_ = false;
    bool sawRoot_ = false;
    QString words_;
};

} // namespace

MultistatusResult ReadMultistatus(const QByteArray& body, const QUrl& requestUrl) {
    // The size is checked before any parsing; the message shows kMaxMultistatusBytes >> 20, which
    // is 256.
    if (body.size() > kMaxMultistatusBytes) {
        MultistatusResult result;
        result.error = QStringLiteral("The server's answer is larger than %1 MB.").arg(kMaxMultistatusBytes >> 20);
        return result;
    }
    return Reader(body, requestUrl).Run();
}

QByteArray CanonicalPath(QByteArrayView encodedPath) {
    QByteArray out;
    out.reserve(encodedPath.size() + 8);
    qsizetype start = 0;
    // The loop uses <= so the segment after a trailing slash is visited too: "/x/" gives segments
    // "", "x" and "", and rebuilds "/x/".
    while (start <= encodedPath.size()) {
        qsizetype slash = encodedPath.indexOf('/', start);
        if (slash < 0) slash = encodedPath.size();
        const QByteArray segment = encodedPath.sliced(start, slash - start).toByteArray();
        // Decoding happens within one segment, so "/a%2Fb" decodes to "a/b", and the '/' is
        // encoded again as "a%2Fb".
        out += QByteArray::fromPercentEncoding(segment).toPercentEncoding();
        if (slash < encodedPath.size()) out += '/';
        start = slash + 1;
    }
    // A relative or empty input gets a leading slash; "" gives "/".
    if (!out.startsWith('/')) out.prepend('/');
    return out;
}

namespace {

int PortOf(const QUrl& url) {
    return url.port(url.scheme() == u"https" ? 443 : url.scheme() == u"http" ? 80 : -1);
}

} // namespace

QByteArray HrefPath(const QString& href, const QUrl& base) {
    if (href.isEmpty()) return {};
    const QUrl url(href, QUrl::TolerantMode);
    if (!url.isValid()) return {};
    const QUrl resolved = base.resolved(url);
    // The path alone is kept, so an href on another server would come to name a resource of this one, and the
    // next request would go to the wrong place: such an href names nothing here.
    if (!base.host().isEmpty() &&
        (resolved.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0 ||
         resolved.host().compare(base.host(), Qt::CaseInsensitive) != 0 || PortOf(resolved) != PortOf(base)))
        return {};
    // The fully encoded path is ASCII, so toLatin1 loses nothing before it is canonicalized.
    return CanonicalPath(resolved.path(QUrl::FullyEncoded).toLatin1());
}

int StatusLineCode(QByteArrayView line) {
    if (!line.startsWith("HTTP/")) return 0;
    const qsizetype space = line.indexOf(' ');
    // A size below space + 4 means fewer than three characters follow the first space.
    if (space < 0 || line.size() < space + 4) return 0;
    const QByteArrayView digits = line.sliced(space + 1, 3);
    int code = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    // The code must be followed by a space or by the end: "HTTP/1.1 207 Multi-Status" gives 207,
    // while "HTTP/1.1 2070" gives 0.
    if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
    // Three digits below 100, such as "099", are not a status code.
    return code >= 100 ? code : 0;
}

} // namespace telvara::carddav
