/*
 * Speaks CardDAV over an HttpTransport: it finds the address book behind a typed address, lists
 * what changed there, fetches cards in batches and writes or deletes single cards under version
 * checks. Discovery runs once and is cached until Discover is called again; it fills book_,
 * collectionPath_ and collectionUrl_, and ChangesSince, Fetch, Put, Delete and HrefFor call Book()
 * first so that state is set before any request. Every request goes through Send, which raises for
 * a failed connection and for 401. Replies other than the expected 207 go through Unexpected, and
 * multistatus bodies through ReadAnswer. Write outcomes come back as a WriteResult, except 502 to
 * 504, which raise.
 */
#include "core/carddav/CardDavClient.h"

#include "core/carddav/Multistatus.h"

#include <QHash>
#include <QSet>
#include <QUuid>

namespace telvara::carddav {

namespace {

using Kind = CardServerError::Kind;

// Content type of every PROPFIND and REPORT body sent here.
const QByteArray kXmlType = "application/xml; charset=utf-8";

// One body serves every discovery step: it asks for type, name, principal, home set and supported
// reports, so the same request fits the typed address, the well-known address, a principal and a
// home.
const QByteArray kDiscoveryProps = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:resourcetype/><d:displayname/>)"
                                   R"(<d:current-user-principal/><c:addressbook-home-set/><d:supported-report-set/>)"
                                   R"(</d:prop></d:propfind>)";

// Only type and etag: enough for EtagListing to tell cards from subfolders and to compare
// versions.
const QByteArray kEtagProps = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getetag/></d:prop></d:propfind>)";

// Escapes the characters that would break element text in a request body; sync tokens and hrefs
// pass through here before going between tags. Example: a&b<c becomes a&amp;b&lt;c.
QByteArray XmlEscaped(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Status and reason for messages, e.g. "404 Not Found"; the reason is cut to 80 bytes and read as
// Latin-1, and a missing reason leaves the bare number.
QString StatusText(const HttpResponse& response) {
    QString text = QString::number(response.status);
    if (!response.reason.isEmpty()) text += u' ' + QString::fromLatin1(response.reason.left(80));
    return text;
}

// The server's answer to a sync token it no longer knows (RFC 6578: 403 or 409 with the valid-sync-token
// precondition; some servers say only 409 or 410).
bool RefusesToken(const HttpResponse& response) {
    // A bare 409 without the precondition text is caught by the second test below, so it too
    // counts as a refused token.
    if ((response.status == 403 || response.status == 409) && response.body.contains("valid-sync-token")) return true;
    // Some servers fail on a token they can't read at all (400, or 500); a full listing is always right.
    return response.status == 400 || response.status == 409 || response.status == 410 || response.status == 500;
}

// Turns an unexpected reply into an exception: 403 as a login problem, 404 and 410 as nothing
// there, anything else as a protocol error quoting the status. A 401 never reaches here because
// Send has already raised for it.
[[noreturn]] void Unexpected(const HttpResponse& response, const QString& what) {
    if (response.status == 403) {
        throw CardServerError(Kind::Login, QStringLiteral("The server refused this user access to %1.").arg(what));
    }
    if (response.status == 404 || response.status == 410) {
        throw CardServerError(Kind::NotFound, QStringLiteral("There is nothing at %1 on the server.").arg(what));
    }
    throw CardServerError(Kind::Protocol,
                          QStringLiteral("The server answered \"%1\" to the request for %2.").arg(StatusText(response), what));
}

// Parses a multistatus body or raises a protocol error carrying the reader's message and the
// address asked.
Multistatus ReadAnswer(const HttpResponse& response, const QUrl& url) {
    MultistatusResult read = ReadMultistatus(response.body, url);
    if (!read.ok()) {
        throw CardServerError(Kind::Protocol, QStringLiteral("%1 (%2)").arg(read.error, url.toDisplayString()));
    }
    return std::move(read.value);
}

// Every caller passes a resource's status from inside a multistatus answer, so a resource with
// status 0 counts as good, alongside any 2xx.
bool Ok(int status) { return status == 0 || status / 100 == 2; }

// Collection paths are compared with a trailing slash, so /books/a and /books/a/ match.
QByteArray WithSlash(QByteArray path) {
    if (!path.endsWith('/')) path += '/';
    return path;
}

} // namespace

// What one PROPFIND found; `self` stays default-constructed when no resource in the answer is
// taken as the one asked about (see Propfind).
struct CardDavClient::Found {
    QUrl url;          // where the answer came from, after redirects
    DavResource self;  // the resource asked about
    // Every resource in the answer, `self` included.
    QList<DavResource> all;
};

CardDavClient::CardDavClient(HttpTransport& transport, const QString& address)
    : CardDavClient(transport, address, Options{}) {}

CardDavClient::CardDavClient(HttpTransport& transport, const QString& address, Options options)
    : transport_(transport), address_(address.trimmed()), options_(options) {
    // A batch below 1 is raised to 1 so Fetch's batch loop always moves forward.
    if (options_.fetchBatch < 1) options_.fetchBatch = 1;
}

QUrl CardDavClient::AddressUrl(const QString& address) {
    QString text = address.trimmed();
    if (text.isEmpty()) return {};
    if (!text.contains(QStringLiteral("://"))) text.prepend(QStringLiteral("https://"));
    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http")) return {};
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    url.setFragment({});
    return url;
}

// Keeps the UID as the file name when it is 1 to 100 printable ASCII characters with no leading
// dot and none of the listed reserved characters; any other UID becomes a name-based UUID, so the
// same UID always maps to the same name. Example: "abc-1" stays as it is, while "a b" (its space
// is below 0x21) becomes a UUID.
QString CardDavClient::CardFileName(const QString& uid) {
    bool plain = !uid.isEmpty() && uid.size() <= 100 && !uid.startsWith(u'.');
    for (QChar c : uid) {
        if (!plain) break;
        const char16_t u = c.unicode();
        plain = u > 0x20 && u < 0x7f && !QStringView(u"/\\?#%\"<>|*").contains(c);
    }
    if (plain) return uid;
    static const QUuid kNamespace(QStringLiteral("{6f1a4c52-2b0e-4d7f-9a53-1c8e0b7d2e41}"));
    return QUuid::createUuidV5(kNamespace, uid.toUtf8()).toString(QUuid::WithoutBraces);
}

// Before discovery this is the trimmed address as typed; after it, the address book's URL.
QString CardDavClient::Collection() const {
    if (book_) return book_->collection;
    return address_;
}

QString CardDavClient::HrefFor(const QString& uid) const {
    Book();
    // Book() above runs discovery so collectionPath_ is set; the name plus .vcf is percent-encoded
    // from UTF-8 and appended. Example: collection path /books/a/ and UID abc give
    // /books/a/abc.vcf.
    return QString::fromLatin1(collectionPath_ + (CardFileName(uid) + QStringLiteral(".vcf")).toUtf8().toPercentEncoding());
}

// --- Requests

HttpResponse CardDavClient::Send(const HttpRequest& request) const {
    // A reply of 0 (no connection) becomes a network error, using the transport's own message when
    // it gave one, and 401 becomes a login error, so no caller has to handle either case.
    HttpResponse response = transport_.Send(request);
    if (response.status == 0) {
        throw CardServerError(Kind::Network, response.error.isEmpty()
                                                 ? QStringLiteral("The connection to %1 failed.").arg(request.url.host())
                                                 : response.error);
    }
    if (response.status == 401) {
        throw CardServerError(Kind::Login, QStringLiteral("The server refused the user name or password."));
    }
    return response;
}

// Follows up to five redirects, each with the same request; never from https to plain http. `request.url` becomes
// the address that answered.
HttpResponse CardDavClient::SendFollowing(HttpRequest& request) const {
    // `hop` counts redirects already followed: five are followed, and a sixth redirect reply
    // raises.
    for (int hop = 0;; ++hop) {
        HttpResponse response = Send(request);
        const bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                              response.status == 307 || response.status == 308;
        const QByteArray location = response.Header("Location");
        // A redirect without a Location header is handed back as an ordinary reply.
        if (!redirect || location.isEmpty()) return response;
        if (hop == 5) {
            throw CardServerError(Kind::Protocol,
                                  QStringLiteral("The server redirected %1 too many times.").arg(request.url.toDisplayString()));
        }
        // Location may be relative, so it is resolved against the address just asked.
        const QUrl next = request.url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
        if (!next.isValid() || (next.scheme() != u"https" && next.scheme() != u"http")) {
            throw CardServerError(Kind::Protocol, QStringLiteral("The server redirected %1 to an address that can't be "
                                                                 "followed.")
                                                      .arg(request.url.toDisplayString()));
        }
        // A redirect from http to https is followed; only the downgrade from https is refused, and
        // it counts as a network error.
        if (request.url.scheme() == u"https" && next.scheme() != u"https") {
            throw CardServerError(Kind::Network, QStringLiteral("The server redirected the secure address %1 to an "
                                                                "insecure one (%2); it was not followed.")
                                                     .arg(request.url.toDisplayString(), next.toDisplayString()));
        }
        // The same request, method, headers and body, goes again to the new address.
        request.url = next;
    }
}

// PROPFIND with the discovery properties at `depth`. With `mayMiss`, any 4xx that Send lets
// through, 403 included, gives nothing instead of raising, so discovery can try the next place;
// 401 and connection failures still raise from Send.
std::optional<CardDavClient::Found> CardDavClient::Propfind(const QUrl& url, int depth, bool mayMiss) const {
    HttpRequest request{"PROPFIND", url, {{"Content-Type", kXmlType}, {"Depth", QByteArray::number(depth)}},
                        kDiscoveryProps};
    const HttpResponse response = SendFollowing(request);
    if (response.status != 207) {
        if (mayMiss && response.status / 100 == 4) return std::nullopt;
        Unexpected(response, url.toDisplayString());
    }
    Found found;
    // The address after redirects, so hrefs are read and later paths built against the server that
    // answered.
    found.url = request.url;
    found.all = ReadAnswer(response, found.url).resources;
    // The resource asked about is the one at the answering path (with or without its final slash); a server that
    // names it otherwise still lists it first.
    const QByteArray path = WithSlash(CanonicalPath(found.url.path(QUrl::FullyEncoded).toLatin1()));
    for (const DavResource& r : found.all) {
        if (WithSlash(r.href) == path) {
            found.self = r;
            return found;
        }
    }
    // In a depth-1 answer the first entry may be a child, so only a depth-0 answer falls back to
    // its first resource; otherwise `self` stays empty.
    if (!found.all.isEmpty() && depth == 0) found.self = found.all.first();
    return found;
}

// --- Discovery

const DiscoveredBook& CardDavClient::Book() const {
    // The result is cached in book_; when Find raises, book_ stays empty and the next call tries
    // again.
    if (!book_) book_ = Find();
    return *book_;
}

DiscoveredBook CardDavClient::Discover() {
    // Dropping the cache makes discovery run again, which also resets the collection path and URL.
    book_.reset();
    return Book();
}

// Tries in order: the typed address as an address book; its home set or principal; failing both,
// /.well-known/carddav; the principal's home set; then a depth-1 listing of the home and of the
// typed address when it is a collection, taking the first address book with a good status. When
// nothing is found, NotFound is raised.
DiscoveredBook CardDavClient::Find() const {
    const QUrl start = AddressUrl(address_);
    if (!start.isValid()) {
        throw CardServerError(Kind::NotFound, QStringLiteral("\"%1\" is not a server address.").arg(address_.left(200)));
    }
    // Keeps only scheme, host and port, with path / and no query; hrefs from the server are paths
    // on this origin.
    QUrl origin = start;
    origin.setPath(QStringLiteral("/"));
    origin.setQuery(QString());
    // `at` reads origin by reference, so once the well-known step moves origin, later paths point
    // at the new server.
    const auto at = [&](const QByteArray& path) {
        QUrl url = origin;
        url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
        return url;
    };

    // Sets collectionPath_ and collectionUrl_, which every later request relies on; syncCollection
    // decides later whether ChangesSince uses sync-collection REPORTs.
    const auto take = [&](const QByteArray& href, const DavResource& r) {
        collectionPath_ = WithSlash(href);
        collectionUrl_ = at(collectionPath_);
        DiscoveredBook book;
        book.collection = collectionUrl_.toString();
        book.displayName = r.displayName;
        book.syncCollection = r.syncReport;
        if (!r.reportsListed) {
            // A listing of children may leave the reports out; the address book itself tells.
            if (const std::optional<Found> self = Propfind(collectionUrl_, 0, true)) {
                book.syncCollection = self->self.syncReport;
                if (book.displayName.isEmpty()) book.displayName = self->self.displayName;
            }
        }
        return book;
    };

    // The address typed may be the address book itself.
    const std::optional<Found> typed = Propfind(start, 0, true);
    if (typed && typed->self.isAddressBook) return take(typed->self.href, typed->self);

    // Home set and principal come from the typed address when it answered at all.
    QByteArray home = typed ? typed->self.homeSet : QByteArray();
    QByteArray principal = typed ? typed->self.principal : QByteArray();
    if (home.isEmpty() && principal.isEmpty()) {
        if (const std::optional<Found> known = Propfind(at("/.well-known/carddav"), 0, true)) {
            home = known->self.homeSet;
            principal = known->self.principal;
            // The well-known address may send the client to the server that holds the books.
            origin = known->url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
            origin.setPath(QStringLiteral("/"));
        }
    }
    if (home.isEmpty() && !principal.isEmpty()) {
        if (const std::optional<Found> self = Propfind(at(principal), 0, true)) home = self->self.homeSet;
    }
    QList<QUrl> homes;
    if (!home.isEmpty()) homes.append(at(home));
    // A typed address that is a plain collection is listed too, after the home set, so books
    // sitting directly under it are found.
    if (typed && typed->self.isCollection) homes.append(start);
    for (const QUrl& url : homes) {
        const std::optional<Found> listing = Propfind(url, 1, true);
        if (!listing) continue;
        for (const DavResource& r : listing->all) {
            // The first address book in the listing wins; any others are ignored.
            if (r.isAddressBook && Ok(r.status)) return take(r.href, r);
        }
    }
    throw CardServerError(Kind::NotFound, QStringLiteral("No address book was found at %1.").arg(start.toDisplayString()));
}

// --- Paths

QByteArray CardDavClient::PathOf(const QString& href) const { return HrefPath(href, collectionUrl_); }

// Puts a path on the collection's scheme, host and port.
QUrl CardDavClient::UrlOf(const QByteArray& path) const {
    QUrl url = collectionUrl_;
    url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    return url;
}

// A card of the address book: one segment below its path.
bool CardDavClient::InCollection(const QByteArray& path) const {
    // Example with collection /b/: /b/x.vcf is in, while /b/ itself, /b/sub/x.vcf and /c/x.vcf are
    // not.
    return path.size() > collectionPath_.size() && path.startsWith(collectionPath_) &&
           path.indexOf('/', collectionPath_.size()) < 0;
}

// --- Listing

ServerChanges CardDavClient::ChangesSince(const QByteArray& token) {
    const DiscoveredBook& book = Book();
    // Sync-collection is used only when the options allow it and discovery found the server offers
    // it; the etag listing ignores `token`.
    if (options_.useSyncCollection && book.syncCollection) return SyncReport(token);
    return EtagListing();
}

ServerChanges CardDavClient::SyncReport(const QByteArray& token) {
    // What each href came to, in the order first seen; a later round's word replaces an earlier one.
    QList<QByteArray> order;
    QHash<QByteArray, std::optional<QByteArray>> latest; // etag, or nullopt for deleted
    QByteArray ask = token;
    // An empty token asks for the whole collection: the answer is complete, and deletions go
    // unreported because the caller compares against everything listed.
    bool complete = token.isEmpty();
    // Each round asks from the last token; 1000 rounds without an end raise a protocol error.
    for (int round = 0; round < 1000; ++round) {
        const QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<d:sync-collection xmlns:d="DAV:"><d:sync-token>)" + XmlEscaped(ask) +
                                R"(</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>)"
                                R"(</d:sync-collection>)";
        const HttpResponse response =
            Send({"REPORT", collectionUrl_, {{"Content-Type", kXmlType}, {"Depth", "0"}}, body});
        // Only a non-empty token can be refused; after a refusal `ask` is empty, so the retry
        // can't come back into this branch.
        if (!ask.isEmpty() && RefusesToken(response)) {
            // The server forgot the token: every card is listed again, and the caller compares.
            ask.clear();
            order.clear();
            latest.clear();
            complete = true;
            continue;
        }
        if (response.status != 207) Unexpected(response, collectionUrl_.toDisplayString());
        const Multistatus answer = ReadAnswer(response, collectionUrl_);
        bool truncated = false;
        for (const DavResource& r : answer.resources) {
            // The collection's own entry is no card; a 507 on it means the answer was cut short.
            if (WithSlash(r.href) == collectionPath_) {
                truncated |= r.status == 507; // more changes than one answer holds: ask again from its token
                continue;
            }
            if (!InCollection(r.href)) continue;
            std::optional<QByteArray> word;
            // 404 and 410 mean the card was removed; a good status on a non-collection gives its
            // new etag; anything else is skipped.
            if (r.status == 404 || r.status == 410) {
                word = std::nullopt;
            } else if (Ok(r.status) && !r.isCollection) {
                word = r.etag;
            } else {
                continue;
            }
            // `order` keeps first-seen order while `latest` keeps the last word, so a card changed
            // in one round and deleted in a later one ends up deleted.
            if (!latest.contains(r.href)) order.append(r.href);
            latest.insert(r.href, word);
        }
        ServerChanges changes;
        // The last answer's token is handed back, so the next sync starts after every change
        // gathered here.
        changes.token = answer.syncToken;
        changes.complete = complete;
        // Stops when the answer was not cut short, or when it gave no new token to go on from,
        // returning what was gathered so far.
        if (!truncated || answer.syncToken.isEmpty() || answer.syncToken == ask) {
            for (const QByteArray& href : order) {
                const std::optional<QByteArray>& word = latest[href];
                if (word) {
                    changes.changed.append({QString::fromLatin1(href), *word, {}});
                } else if (!complete) {
                    changes.deleted.append(QString::fromLatin1(href));
                }
            }
            return changes;
        }
        // A truncated answer with a new token: ask again from it and merge.
        ask = answer.syncToken;
    }
    throw CardServerError(Kind::Protocol, QStringLiteral("The server's list of changes did not come to an end."));
}

// Lists every card with its etag in one depth-1 PROPFIND; the result is complete and no token is
// set here, so the caller finds deletions by absence.
ServerChanges CardDavClient::EtagListing() {
    const HttpResponse response =
        Send({"PROPFIND", collectionUrl_, {{"Content-Type", kXmlType}, {"Depth", "1"}}, kEtagProps});
    if (response.status != 207) Unexpected(response, collectionUrl_.toDisplayString());
    ServerChanges changes;
    changes.complete = true;
    QSet<QByteArray> seen;
    for (const DavResource& r : ReadAnswer(response, collectionUrl_).resources) {
        // Skips anything outside the collection, subfolders, entries with a bad status and any
        // href listed twice.
        if (!InCollection(r.href) || r.isCollection || !Ok(r.status) || seen.contains(r.href)) continue;
        seen.insert(r.href);
        changes.changed.append({QString::fromLatin1(r.href), r.etag, {}});
    }
    return changes;
}

// Gets cards by href with addressbook-multiget, fetchBatch paths per REPORT; hrefs whose path
// comes back empty and repeated paths are dropped first. Example: 25 distinct paths with a batch
// of 10 make three requests, of 10, 10 and 5.
QList<ServerCard> CardDavClient::Fetch(const QList<QString>& hrefs) {
    Book();
    QList<QByteArray> paths;
    QSet<QByteArray> wanted;
    for (const QString& href : hrefs) {
        const QByteArray path = PathOf(href);
        if (path.isEmpty() || wanted.contains(path)) continue;
        wanted.insert(path);
        paths.append(path);
    }
    QList<ServerCard> cards;
    QSet<QByteArray> got;
    for (qsizetype from = 0; from < paths.size(); from += options_.fetchBatch) {
        QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<c:addressbook-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:getetag/><c:address-data/></d:prop>)";
        for (const QByteArray& path : paths.mid(from, options_.fetchBatch)) body += "<d:href>" + XmlEscaped(path) + "</d:href>";
        body += "</c:addressbook-multiget>";
        const HttpResponse response = Send({"REPORT", collectionUrl_, {{"Content-Type", kXmlType}, {"Depth", "1"}}, body});
        if (response.status != 207) Unexpected(response, collectionUrl_.toDisplayString());
        for (const DavResource& r : ReadAnswer(response, collectionUrl_).resources) {
            // Keeps only entries asked for, with a good status and card data, each once; a card
            // the server leaves out is missing from the result.
            if (!Ok(r.status) || !r.hasAddressData || !wanted.contains(r.href) || got.contains(r.href)) continue;
            got.insert(r.href);
            cards.append({QString::fromLatin1(r.href), r.etag, r.addressData});
        }
    }
    return cards;
}

// --- Writing

WriteResult CardDavClient::Written(const HttpResponse& response, const QString& href) const {
    // Sorts a PUT or DELETE reply: 2xx is success with the new ETag header (empty when none is
    // sent), 412 a conflict, 404 and 410 gone, 502 to 504 a raised network error, and anything
    // else refused, with its own words for 507.
    WriteResult result;
    int status = response.status;
    if (status == 207) {
        // Some servers tell a refused write inside a multistatus ("412" with valid-address-data, say): the card
        // was not stored, and that is no conflict of versions.
        const MultistatusResult answer = ReadMultistatus(response.body, UrlOf(PathOf(href)));
        for (const DavResource& r : answer.value.resources) {
            if (Ok(r.status)) continue;
            result.outcome = WriteResult::Outcome::Refused;
            result.words = QStringLiteral("The server refused the card %1 (\"%2\").").arg(href).arg(r.status);
            return result;
        }
        // A 207 whose entries are all good but whose body can't be read counts as 500, and so as
        // refused.
        if (!answer.ok()) status = 500;
    }
    if (status / 100 == 2) {
        result.etag = response.Header("ETag");
        return result;
    }
    if (status == 412) {
        result.outcome = WriteResult::Outcome::Conflict;
        result.words = QStringLiteral("The card %1 was changed on the server meanwhile.").arg(href);
        return result;
    }
    if (status == 404 || status == 410) {
        result.outcome = WriteResult::Outcome::Gone;
        result.words = QStringLiteral("The card %1 is no longer on the server.").arg(href);
        return result;
    }
    if (status == 502 || status == 503 || status == 504) {
        throw CardServerError(Kind::Network, QStringLiteral("The server is not available (\"%1\").").arg(StatusText(response)));
    }
    result.outcome = WriteResult::Outcome::Refused;
    result.words = status == 507 ? QStringLiteral("The server has no room left for the card %1.").arg(href)
                                 : QStringLiteral("The server refused the card %1 (\"%2\").").arg(href, StatusText(response));
    return result;
}

// A write goes only to a card of the address book: an href elsewhere (another server, another folder) is refused
// before anything is sent.
std::optional<WriteResult> CardDavClient::Outside(const QByteArray& path, const QString& href) const {
    if (InCollection(path)) return std::nullopt;
    WriteResult refused;
    refused.outcome = WriteResult::Outcome::Refused;
    // The href is cut to 200 characters for the message.
    refused.words = QStringLiteral("%1 is not an address in the address book %2.").arg(href.left(200), collectionUrl_.toDisplayString());
    return refused;
}

// With no etag the card is written only when nothing is there yet (If-None-Match: *); with one,
// only when the server's copy still has that etag, and a 412 becomes a conflict in Written.
WriteResult CardDavClient::Put(const QString& href, const QByteArray& vcard, const QByteArray& ifMatch) {
    Book();
    const QByteArray path = PathOf(href);
    if (std::optional<WriteResult> refused = Outside(path, href)) return *refused;
    HttpRequest request{"PUT", UrlOf(path), {{"Content-Type", "text/vcard; charset=utf-8"}}, vcard};
    if (ifMatch.isEmpty()) {
        request.headers.append(std::pair<QByteArray, QByteArray>("If-None-Match", "*"));
    } else {
        request.headers.append(std::pair<QByteArray, QByteArray>("If-Match", ifMatch));
    }
    // The result's words name the card by its path, not by the href as given.
    return Written(Send(request), QString::fromLatin1(path));
}

// Without an etag the delete is unconditional; with one it needs the server's copy unchanged.
WriteResult CardDavClient::Delete(const QString& href, const QByteArray& ifMatch) {
    Book();
    const QByteArray path = PathOf(href);
    if (std::optional<WriteResult> refused = Outside(path, href)) return *refused;
    HttpRequest request{"DELETE", UrlOf(path), {}, {}};
    if (!ifMatch.isEmpty()) request.headers.append(std::pair<QByteArray, QByteArray>("If-Match", ifMatch));
    return Written(Send(request), QString::fromLatin1(path));
}

} // namespace telvara::carddav
