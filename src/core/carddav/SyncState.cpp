/*
 * Turns a SyncState into the sync file's text and back, and reads and writes that file beside the
 * book. FormatSyncState writes the header, the collection, the token if there is one, and one Card
 * line per entry, with each value percent-encoded. ParseSyncState checks every line strictly and
 * empties the state at the first fault. ReadSyncState treats a missing file as an empty state and
 * turns a parse failure into SyncStateDamaged.
 */
#include "core/carddav/SyncState.h"
#include "core/AtomicFile.h"
#include "core/IoError.h"

#include <QFileInfo>
#include <QSet>
#include <cctype>

namespace telvara::carddav {

namespace {

// The first line must equal this exactly; any other first line makes the file damaged.
constexpr char kHeader[] = "Telvara sync 1";
// Kept as they are, so that the file can be read by a person: none of them is a space or a line break.
constexpr char kPlain[] = "/:@!$&'()*+,;=";

// Escapes everything but unreserved characters and kPlain, so a space becomes %20 and a line break
// %0A, and the splits in ParseSyncState stay sound.
QByteArray Encoded(const QByteArray& value) {
    return value.toPercentEncoding(kPlain);
}
QByteArray Encoded(const QString& value) {
    return Encoded(value.toUtf8());
}

// A value as the file holds it: percent-encoded, and a "%" always followed by two hex digits.
bool Decoded(QByteArrayView word, QByteArray& value) {
    // Rejects a "%" without two hex digits after it, and any raw byte at or below space or at 0x7f
    // or above. For example, "a%2" fails because i + 2 reaches the end.
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '%') {
            if (i + 2 >= word.size()) return false;
            if (!std::isxdigit(static_cast<unsigned char>(word[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(word[i + 2])))
                return false;
            i += 2;
        } else if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) {
            return false;
        }
    }
    // Decoding happens only after the whole word has passed the checks, so a malformed escape
    // never gets through.
    value = QByteArray::fromPercentEncoding(word.toByteArray());
    return true;
}

bool DecodedText(QByteArrayView word, QString& text) {
    QByteArray bytes;
    if (!Decoded(word, bytes)) return false;
    // Bytes that aren't valid UTF-8 are rejected rather than replaced, so a text that passes is
    // read exactly.
    if (!bytes.isValidUtf8()) return false;
    text = QString::fromUtf8(bytes);
    return true;
}

// Only lower-case hex passes, so "ABC…" in a digest makes the file damaged.
bool IsDigest(const QByteArray& digest) {
    if (digest.size() != 40) return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

QString SyncStatePath(const QString& bookPath) {
    return bookPath + QStringLiteral(".sync");
}

QByteArray FormatSyncState(const SyncState& state) {
    QByteArray out = kHeader;
    out += "\nCollection " + Encoded(state.collection) + '\n';
    // No Token line is written for an empty token, and the parser rejects an empty one, so the two
    // match.
    if (!state.token.isEmpty()) out += "Token " + Encoded(state.token) + '\n';
    for (const SyncEntry& e : state.entries) {
        out += "Card " + Encoded(e.uid) + ' ' + Encoded(e.href) + ' ';
        // No ETag is written "-"; an ETag that is "-" itself is written encoded.
        out += (e.etag.isEmpty() ? QByteArray("-") : e.etag == "-" ? QByteArray("%2D") : Encoded(e.etag));
        // The digest is written raw because its 40 hex digits need no escaping.
        out += ' ' + e.digest + ' ' + Encoded(e.name) + '\n';
    }
    return out;
}

bool ParseSyncState(QByteArrayView bytes, SyncState& state, QString& why) {
    state = {};
    const QByteArray whole = bytes.toByteArray();
    const QList<QByteArray> lines = whole.split('\n');
    auto fail = [&](qsizetype line, const QString& what) {
        why = line > 0 ? QStringLiteral("line %1 %2").arg(line).arg(what) : what;
        state = {};
        return false;
    };
    if (lines.isEmpty() || lines[0] != QByteArrayView(kHeader)) return fail(0, QStringLiteral("it does not begin as a sync file does"));
    // A file without a final line end is taken as a cut-off write and refused.
    if (!bytes.endsWith('\n')) return fail(0, QStringLiteral("it is cut off: its last line has no end"));
    bool haveCollection = false;
    bool haveToken = false;
    QSet<QString> hrefs;
    // The last piece after the final line end is empty.
    for (qsizetype n = 1; n + 1 < lines.size(); ++n) {
        // A blank line or a doubled space gives a word count that matches no branch, so the line
        // is damaged.
        const QList<QByteArray> words = lines[n].split(' ');
        const QByteArray& kind = words[0];
        if (kind == "Collection" && words.size() == 2) {
            if (haveCollection) return fail(n + 1, QStringLiteral("names the address book a second time"));
            if (!DecodedText(words[1], state.collection))
                return fail(n + 1, QStringLiteral("holds an address that can't be read"));
            haveCollection = true;
        } else if (kind == "Token" && words.size() == 2) {
            if (haveToken) return fail(n + 1, QStringLiteral("holds a second sync token"));
            if (!Decoded(words[1], state.token) || state.token.isEmpty())
                return fail(n + 1, QStringLiteral("holds a sync token that can't be read"));
            haveToken = true;
        } else if (kind == "Card" && words.size() == 6) {
            SyncEntry e;
            // A bare "-" means no ETag, while "%2D" decodes to the ETag "-". An empty UID, address
            // or ETag is damage.
            if (!DecodedText(words[1], e.uid) || e.uid.isEmpty() || !DecodedText(words[2], e.href) ||
                e.href.isEmpty() || !(words[3] == "-" || (Decoded(words[3], e.etag) && !e.etag.isEmpty())) ||
                !IsDigest(e.digest = words[4]) || !DecodedText(words[5], e.name))
                return fail(n + 1, QStringLiteral("holds a card that can't be read"));
            // Two Card lines with the same address make the file damaged.
            if (hrefs.contains(e.href)) return fail(n + 1, QStringLiteral("holds a second card at the same address"));
            hrefs.insert(e.href);
            state.entries.push_back(std::move(e));
        } else {
            return fail(n + 1, QStringLiteral("can't be read"));
        }
    }
    // The Collection line may come anywhere after the header, but it must be present; Token is
    // optional.
    if (!haveCollection) return fail(0, QStringLiteral("it does not name the address book"));
    return true;
}

SyncState ReadSyncState(const QString& bookPath) {
    const QString path = SyncStatePath(bookPath);
    SyncState state;
    if (!QFileInfo::exists(path)) return state;
    QString why;
    if (!ParseSyncState(ReadWholeFile(path), state, why)) throw SyncStateDamaged(path, why);
    return state;
}

void WriteSyncState(const QString& bookPath, const SyncState& state) {
    AtomicFileWriter out(SyncStatePath(bookPath));
    out.Write(FormatSyncState(state));
    out.Commit();
}

} // namespace telvara::carddav
