#pragma once
// What keeping the book in step needs of a contacts server: one address book on it, seen as cards by their address
// (href) and version (ETag). The real one speaks CardDAV over HTTP (CardDavClient); tests use an in-memory one.
// Every call waits for its answer; a call that fails as a whole (no connection, refused login, a reply that can't be
// read) raises CardServerError with the reason in words.
#include <QByteArray>
#include <QList>
#include <QString>
#include <stdexcept>

namespace telvara::carddav {

class CardServerError : public std::runtime_error {
public:
    enum class Kind {
        Network,     // no connection, lost connection, timeout, TLS refused (the certificate is not trusted...)
        Login,       // 401/403: the user name or password is refused
        NotFound,    // no address book at the address
        Protocol,    // the server answered something this client can't read
    };
    CardServerError(Kind kind, const QString& words) : std::runtime_error(words.toStdString()), kind_(kind) {}
    Kind kind() const { return kind_; }
    QString Words() const { return QString::fromStdString(what()); }

private:
    Kind kind_;
};

// A card as the server holds it. `vcard` is empty when only the version was asked for.
struct ServerCard {
    QString href; // the path on the server, as the server wrote it (absolute path, percent-encoded)
    QByteArray etag; // as sent, quotes included
    QByteArray vcard;
    bool operator==(const ServerCard&) const = default;
};

// What changed on the server since a sync token. `complete` means `changed` lists every card the address book holds
// (the first sync, a server without sync-collection, or a token the server no longer knows): a card known before and
// not listed was deleted there.
struct ServerChanges {
    QList<ServerCard> changed; // href and etag; vcard empty
    QList<QString> deleted;    // hrefs
    QByteArray token;          // the token to ask with next time; empty when the server offers none
    bool complete = false;
};

// The answer to an upload or a deletion.
struct WriteResult {
    enum class Outcome {
        Done,
        Conflict, // 412: the card changed on the server meanwhile (or, for a new card, one exists at that href)
        Gone,     // 404 on a deletion or on an update: the card is no longer there
        Refused,  // any other refusal (a card the server won't store: too large, invalid); `words` says why
    };
    Outcome outcome = Outcome::Done;
    QByteArray etag; // the new version after an upload, when the server said it; empty otherwise
    QString words;
};

class CardServer {
public:
    virtual ~CardServer() = default;
    // Where the address book is, for the summary ("https://dav.example.org/ann/contacts/").
    virtual QString Collection() const = 0;
    // What changed since `token` (empty: the first sync, every card).
    virtual ServerChanges ChangesSince(const QByteArray& token) = 0;
    // The cards at these hrefs, with their vcards and etags; a card that is no longer there is left out. Asked in
    // batches by the implementation as it sees fit.
    virtual QList<ServerCard> Fetch(const QList<QString>& hrefs) = 0;
    // Uploads `vcard` at `href` (a path inside the collection). With `ifMatch` empty the card must be new
    // (If-None-Match: *); otherwise it replaces the version `ifMatch`.
    virtual WriteResult Put(const QString& href, const QByteArray& vcard, const QByteArray& ifMatch) = 0;
    // Deletes the card at `href` if it is still the version `ifMatch`.
    virtual WriteResult Delete(const QString& href, const QByteArray& ifMatch) = 0;
    // A new card's href in the collection for a UID ("<collection>/<uid>.vcf", the uid made safe for a path).
    virtual QString HrefFor(const QString& uid) const = 0;
};

} // namespace telvara::carddav
