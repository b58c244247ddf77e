#pragma once
// A contacts server in memory for the sync tests: cards by href with ETags, a sync token that counts changes (a
// token it never gave, or one from before Forget, gets every card), 412 and 404 as a server gives them, and a cut:
// the Nth call fails as a lost connection would, before or after the server did its part.
#include "core/carddav/CardServer.h"

#include <QMap>
#include <QUrl>
#include <functional>

namespace telvara::test {

class MemoryCardServer : public carddav::CardServer {
public:
    struct Stored {
        QByteArray vcard;
        QByteArray etag;
        qint64 changed = 0; // the change that made it
    };

    // --- the test's own view and hands (another device editing the address book) ---
    const QMap<QString, Stored>& Cards() const { return cards_; }
    void Set(const QString& href, const QByteArray& vcard) { Store(href, vcard); }
    void Remove(const QString& href) {
        if (cards_.remove(href)) deleted_[href] = ++changes_;
    }
    // Tokens given before this are no longer known: the next ChangesSince lists every card.
    void Forget() { forgotten_ = changes_; }
    // The call with this number (counted from 1 over every call) fails; with `afterWork`, a Put or Delete fails only
    // after it is done on the server. 0: no call fails.
    void CutAt(int call, bool afterWork = false) {
        cutAt_ = call;
        cutAfterWork_ = afterWork;
    }
    int Calls() const { return calls_; }
    // Runs before every Put and Delete; a test changes a card there to give a 412.
    std::function<void(MemoryCardServer&, const QString& href)> beforeWrite;
    // When false, Put answers without the new ETag, as some servers do.
    bool givesEtag = true;

    // --- CardServer ---
    QString Collection() const override { return QStringLiteral("memory:/book/"); }
    QString HrefFor(const QString& uid) const override {
        return QStringLiteral("/book/") + QString::fromLatin1(QUrl::toPercentEncoding(uid)) + QStringLiteral(".vcf");
    }

    carddav::ServerChanges ChangesSince(const QByteArray& token) override {
        Call(false);
        carddav::ServerChanges out;
        bool ok = false;
        const qint64 since = token.toLongLong(&ok);
        out.complete = !ok || since < forgotten_ || since > changes_;
        for (auto it = cards_.cbegin(); it != cards_.cend(); ++it)
            if (out.complete || it->changed > since) out.changed.push_back({it.key(), it->etag, {}});
        if (!out.complete)
            for (auto it = deleted_.cbegin(); it != deleted_.cend(); ++it)
                if (*it > since) out.deleted.push_back(it.key());
        out.token = QByteArray::number(changes_);
        return out;
    }
    QList<carddav::ServerCard> Fetch(const QList<QString>& hrefs) override {
        Call(false);
        QList<carddav::ServerCard> out;
        for (const QString& href : hrefs)
            if (const auto it = cards_.constFind(href); it != cards_.cend()) out.push_back({href, it->etag, it->vcard});
        return out;
    }
    carddav::WriteResult Put(const QString& href, const QByteArray& vcard, const QByteArray& ifMatch) override {
        Call(false);
        if (beforeWrite) beforeWrite(*this, href);
        carddav::WriteResult r;
        const auto it = cards_.constFind(href);
        if (ifMatch.isEmpty() && it != cards_.cend())
            r.outcome = carddav::WriteResult::Outcome::Conflict;
        else if (!ifMatch.isEmpty() && it == cards_.cend())
            r.outcome = carddav::WriteResult::Outcome::Gone;
        else if (!ifMatch.isEmpty() && it->etag != ifMatch)
            r.outcome = carddav::WriteResult::Outcome::Conflict;
        else if (vcard.contains("X-REFUSE"))
            r = {carddav::WriteResult::Outcome::Refused, {}, QStringLiteral("413 too large")};
        else
            r.etag = givesEtag ? Store(href, vcard) : (Store(href, vcard), QByteArray());
        Call(true);
        return r;
    }
    carddav::WriteResult Delete(const QString& href, const QByteArray& ifMatch) override {
        Call(false);
        if (beforeWrite) beforeWrite(*this, href);
        carddav::WriteResult r;
        const auto it = cards_.constFind(href);
        if (it == cards_.cend())
            r.outcome = carddav::WriteResult::Outcome::Gone;
        else if (it->etag != ifMatch)
            r.outcome = carddav::WriteResult::Outcome::Conflict;
        else
            Remove(href);
        Call(true);
        return r;
    }

private:
    QByteArray Store(const QString& href, const QByteArray& vcard) {
        Stored& s = cards_[href];
        s.vcard = vcard;
        s.changed = ++changes_;
        s.etag = '"' + QByteArray::number(++etags_) + '"';
        deleted_.remove(href);
        return s.etag;
    }
    // Counts a call (not its second half) and fails it when it is the one to cut.
    void Call(bool afterWork) {
        if (!afterWork) ++calls_;
        if (calls_ == cutAt_ && afterWork == cutAfterWork_) {
            cutAt_ = 0;
            throw carddav::CardServerError(carddav::CardServerError::Kind::Network,
                                           QStringLiteral("the connection was lost"));
        }
    }

    QMap<QString, Stored> cards_;
    QMap<QString, qint64> deleted_;
    qint64 changes_ = 0;
    qint64 etags_ = 0;
    qint64 forgotten_ = 0;
    int calls_ = 0;
    int cutAt_ = 0;
    bool cutAfterWork_ = false;
};

} // namespace telvara::test
