#pragma once
// The contacts server over CardDAV: finds the address book from the address a person types (the server, their
// principal, the address book itself), lists what changed with sync-collection when the server offers it (else by
// comparing every card's ETag), fetches cards with addressbook-multiget in batches, and uploads and deletes them with
// If-Match / If-None-Match so that nothing changed meanwhile on the server is overwritten.
//
// Discovery runs once, at the first call that needs the address book; every href the client takes or gives is an
// absolute path in the spelling of CanonicalPath (Multistatus.h).
#include "core/carddav/CardServer.h"
#include "core/carddav/HttpTransport.h"

#include <QUrl>
#include <optional>

namespace telvara::carddav {

// What discovery found, for the Test button.
struct DiscoveredBook {
    QString collection;      // the address book's full URL
    QString displayName;     // its name on the server; empty when it has none
    bool syncCollection = false; // the server offers sync-collection for it
};

class CardDavClient : public CardServer {
public:
    struct Options {
        bool useSyncCollection = true; // false: always list every card's ETag, even where sync-collection is offered
        int fetchBatch = 200;          // hrefs per addressbook-multiget
    };

    // `address` as the person typed it ("dav.example.org", "https://dav.example.org/ann/contacts/"); https is
    // assumed when it names no scheme.
    CardDavClient(HttpTransport& transport, const QString& address);
    CardDavClient(HttpTransport& transport, const QString& address, Options options);

    // Finds the address book (again, when called after a change of server); raises CardServerError.
    DiscoveredBook Discover();

    // CardServer
    QString Collection() const override;
    ServerChanges ChangesSince(const QByteArray& token) override;
    QList<ServerCard> Fetch(const QList<QString>& hrefs) override;
    WriteResult Put(const QString& href, const QByteArray& vcard, const QByteArray& ifMatch) override;
    WriteResult Delete(const QString& href, const QByteArray& ifMatch) override;
    QString HrefFor(const QString& uid) const override;

    // The file name a card of this UID gets: the UID itself when it is short and plain enough for a path on any
    // server, else a UUID made from it (the same UID always gives the same name, so a retried upload finds its card).
    static QString CardFileName(const QString& uid);
    // The address as typed, made a URL (https when no scheme); invalid when it can't be one.
    static QUrl AddressUrl(const QString& address);

private:
    struct Found;
    // The address book, found at the first call that needs it (HrefFor too, hence const with the finding kept).
    const DiscoveredBook& Book() const;
    DiscoveredBook Find() const;
    std::optional<Found> Propfind(const QUrl& url, int depth, bool mayMiss) const;
    HttpResponse Send(const HttpRequest& request) const;
    HttpResponse SendFollowing(HttpRequest& request) const;
    ServerChanges SyncReport(const QByteArray& token);
    ServerChanges EtagListing();
    WriteResult Written(const HttpResponse& response, const QString& href) const;
    QByteArray PathOf(const QString& href) const;
    QUrl UrlOf(const QByteArray& path) const;
    bool InCollection(const QByteArray& path) const;
    std::optional<WriteResult> Outside(const QByteArray& path, const QString& href) const;

    HttpTransport& transport_;
    QString address_;
    Options options_;
    mutable std::optional<DiscoveredBook> book_;
    mutable QUrl collectionUrl_;
    mutable QByteArray collectionPath_; // canonical, ends with "/"
};

} // namespace telvara::carddav
