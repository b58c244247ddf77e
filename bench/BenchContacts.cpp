/*
 * Builds a repeatable set of made-up contacts. One 64-bit Mersenne Twister with a fixed seed
 * drives every choice, so every call with the same count gives the same records in the same order.
 * LastName and FirstName glue names together from syllable tables. MakeContacts fills the other
 * fields from more tables and random digits, then turns each field set into a record with
 * MakeRecord. The order of draws matters: adding, removing or reordering any use of the generator
 * changes every contact after it.
 */
#include "BenchContacts.h"

#include <QString>
#include <random>
#include <utility>

namespace telvara::bench {

namespace {

constexpr const char* kLastStart[] = {"Ab",  "Bar", "Bel", "Cal", "Dun", "Ed",  "Far", "Gar", "Hal",
                                      "Hol", "Ker", "Lan", "Mac", "Mor", "Nor", "Ost", "Pem", "Rad",
                                      "Sal", "Sto", "Tar", "Ul",  "Var", "Wes", "Yor", "Zel"};
// The three empty entries give a last name with no middle syllable three times in twelve, e.g. Cal
// + "" + son gives Calson.
constexpr const char* kLastMiddle[] = {"", "", "", "a", "e", "i", "o", "ing", "en", "ber", "ri", "wood"};
constexpr const char* kLastEnd[] = {"son",   "ley",   "man",  "ford", "ton", "er",  "ez", "ski",
                                    "field", "worth", "well", "ham",  "ard", "ock", "ini"};
constexpr const char* kLastParticle[] = {"van ", "de ", "O'", "di ", "von "};
// No first name begins with X, so a search for one finds nothing and visits the whole index.
constexpr const char* kFirstStart[] = {"A",  "Be", "Ca", "Da", "E",  "Fe", "Gi", "Ha", "I",  "Jo", "Ka", "Le",
                                       "Ma", "Ni", "O",  "Pe", "Ra", "Sa", "Te", "U",  "Vi", "Wi", "Yo"};
// With two empty entries out of ten, about one first name in five has no middle letters.
constexpr const char* kFirstMiddle[] = {"", "", "l", "n", "r", "d", "v", "th", "s", "m"};
constexpr const char* kFirstEnd[] = {"a", "o", "ie", "en", "on", "ia", "ina", "us", "ert", "ah", "ian", "elle"};
constexpr const char* kStreets[] = {"Maple",  "Oak",      "Station", "Church", "Mill",   "Park",   "High", "Harbour",
                                    "Willow", "Chestnut", "King",    "Queen",  "Bridge", "Meadow", "Cedar"};
constexpr const char* kStreetKinds[] = {"Street", "Road", "Avenue", "Lane", "Way", "Close", "Drive"};
constexpr const char* kTowns[] = {"Ashford",  "Brookvale", "Carrow",   "Dunmore", "Elmstead", "Fairhaven",
                                  "Glenbury", "Hartwell",  "Kingsley", "Lowmoor", "Northam",  "Redcliff"};
constexpr const char* kDomains[] = {"example.org", "example.com", "mail.example.net", "post.example"};
constexpr const char* kNotes[] = {"Met at the spring fair", "Call back after the holidays\nPrefers e-mail",
                                  "Old school friend", "Invoice sent in March\nSecond copy in April",
                                  "Allergic to cats"};

// Picks one entry of a fixed-size table uniformly; N comes from the array type, so the index
// always stays within 0..N-1.
template <class T, size_t N> const char* Pick(std::mt19937_64& rng, const T (&table)[N]) {
    return table[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// A uniform draw from 0 to 99, so Chance(rng) < p holds about p times in a hundred.
int Chance(std::mt19937_64& rng) {
    return std::uniform_int_distribution<int>(0, 99)(rng);
}

// Each digit is its own draw and leading zeros are kept, so Digits(rng, 5) may give 00417.
QString Digits(std::mt19937_64& rng, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QChar(u'0' + std::uniform_int_distribution<int>(0, 9)(rng));
    return s;
}

QString LastName(std::mt19937_64& rng) {
    QString s;
    // About 4 last names in 100 get a particle in front, e.g. "van " + Bel + "" + ford gives "van
    // Belford".
    if (Chance(rng) < 4) s += QString::fromLatin1(Pick(rng, kLastParticle));
    s += QString::fromLatin1(Pick(rng, kLastStart));
    s += QString::fromLatin1(Pick(rng, kLastMiddle));
    s += QString::fromLatin1(Pick(rng, kLastEnd));
    // About 3 in 100 become double-barrelled with a second part of a start syllable plus son, e.g.
    // Haler-Norson.
    if (Chance(rng) < 3) s += QStringLiteral("-") + QString::fromLatin1(Pick(rng, kLastStart)) + QStringLiteral("son");
    return s;
}

QString FirstName(std::mt19937_64& rng) {
    QString s = QString::fromLatin1(Pick(rng, kFirstStart));
    s += QString::fromLatin1(Pick(rng, kFirstMiddle));
    s += QString::fromLatin1(Pick(rng, kFirstEnd));
    // This happens to about 2 first names in 100.
    if (Chance(rng) < 2) s = s.toLower(); // typed carelessly
    return s;
}

} // namespace

std::vector<TContactRecord> MakeContacts(int count) {
    std::mt19937_64 rng(0x7e1a7a);
    std::vector<TContactRecord> out;
    out.reserve(size_t(count));
    // Every name given so far, so that a later contact can repeat one.
    std::vector<std::pair<QString, QString>> names;
    names.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        ContactFields f;
        // The first contact makes no draw here, since the empty check short-circuits. After that,
        // about one contact in a hundred reuses a name picked uniformly from all earlier ones.
        if (!names.empty() && Chance(rng) < 1) {
            const auto& again = names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(rng)];
            f[kLastName] = again.first;
            f[kFirstName] = again.second;
        } else {
            f[kLastName] = LastName(rng);
            f[kFirstName] = FirstName(rng);
        }
        // A repeated name is pushed again, so a name already used twice is twice as likely to be
        // picked later.
        names.emplace_back(f[kLastName], f[kFirstName]);
        // A house number from 1 to 2400, then a street and a street kind, e.g. "412 Oak Lane".
        f[kAddress1] = QStringLiteral("%1 %2 %3")
                           .arg(std::uniform_int_distribution<int>(1, 2400)(rng))
                           .arg(QString::fromLatin1(Pick(rng, kStreets)), QString::fromLatin1(Pick(rng, kStreetKinds)));
        f[kAddress2] = QStringLiteral("%1 %2").arg(QString::fromLatin1(Pick(rng, kTowns)), Digits(rng, 5));
        f[kHomePhone] = QStringLiteral("(555) %1-%2").arg(Digits(rng, 3), Digits(rng, 4));
        // About half get a business phone; a field not set here is left out of f.
        if (Chance(rng) < 50) f[kBusinessPhone] = QStringLiteral("(555) %1-%2").arg(Digits(rng, 3), Digits(rng, 4));
        // About 70 in 100 get an e-mail built from the lower-cased names with spaces removed, so
        // "van Belford" gives "vanbelford"; an apostrophe or hyphen stays in.
        if (Chance(rng) < 70)
            f[kEmail] = QStringLiteral("%1.%2@%3")
                            .arg(f[kFirstName].toLower(), f[kLastName].toLower().remove(QLatin1Char(' ')),
                                 QString::fromLatin1(Pick(rng, kDomains)));
        // About one in five carry a note, and some of those notes hold a line break.
        if (Chance(rng) < 20) f[kComments] = QString::fromLatin1(Pick(rng, kNotes));
        out.push_back(MakeRecord(f));
    }
    return out;
}

} // namespace telvara::bench
