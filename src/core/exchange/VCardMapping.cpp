#include "core/exchange/VCardMapping.h"
#include "core/Text.h"

#include <QCryptographicHash>
#include <QUuid>
#include <QVarLengthArray>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace telvara::exchange {

// ---------------------------------------------------------------------------------------------
// A card to a contact

namespace {

QString Component(const VProperty& p, int i) {
    return i < p.values.size() ? p.values[i] : QString();
}

// The components that are not empty, joined.
template <class Parts> QString Joined(const Parts& parts, QStringView separator) {
    QString joined;
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        if (!joined.isEmpty()) joined += separator;
        joined += part;
    }
    return joined;
}

bool AllEmpty(const QStringList& parts) {
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString& part) { return part.isEmpty(); });
}

QString WithoutScheme(const QString& value, QStringView scheme) {
    return value.startsWith(scheme, Qt::CaseInsensitive) ? value.mid(scheme.size()) : value;
}

QString AddressLine1(const VProperty& adr) {
    const QString parts[] = {Component(adr, 2), Component(adr, 1), Component(adr, 0)};
    return Joined(parts, u", ");
}

QString AddressLine2Of(const VProperty& adr) {
    return AddressLine2(Component(adr, 5), Component(adr, 3), Component(adr, 4), Component(adr, 6));
}

QString ComposedName(const VProperty& n) {
    const QString parts[] = {Component(n, 3), Component(n, 1), Component(n, 2), Component(n, 0), Component(n, 4)};
    return Joined(parts, u" ");
}

// The namespace of the UIDs made for contacts without one of their own (name-based UUIDs, version 5).
const QUuid kUidNamespace(0x9f519754, 0x4df3, 0x4a44, 0x82, 0xa5, 0x9e, 0x12, 0xe6, 0x2f, 0xb5, 0xc8);

// The UUID a UID names: "urn:uuid:..." or the UUID alone, with or without braces; null for any other UID.
QUuid UuidOf(QStringView uid) {
    const QStringView urn = u"urn:uuid:";
    return QUuid::fromString(uid.startsWith(urn, Qt::CaseInsensitive) ? uid.mid(urn.size()) : uid);
}

// Whether `uid` is one a contact of these fields is given when it has none of its own (as the only one of its
// name, or among others of its name and a few identical ones), so that it need not be remembered. Most other
// programs' UIDs are random UUIDs (version 4) or no UUIDs at all: those cost no hashing.
// The packed record of the fields, when it was needed, is left in `packed`.
bool IsMadeUid(QStringView uid, const ContactFields& fields, std::optional<PackedRecord>& packed) {
    constexpr int kCopies = 16;
    const QUuid id = UuidOf(uid);
    if (id.isNull() || id.version() != QUuid::Sha1) return false;
    packed.emplace(fields);
    if (id == MadeUid(*packed, false)) return true;
    for (int copy = 0; copy < kCopies; ++copy)
        if (id == MadeUid(*packed, true, copy)) return true;
    return false;
}

} // namespace

QUuid MadeUid(const PackedRecord& contact, bool sharedName, int copy) {
    // A name-based UUID (version 5): the first 16 bytes of the SHA-1 of the namespace and the name, with the
    // version and variant bits set. Made here with a hash kept by each thread, as an import makes one per card.
    thread_local QCryptographicHash hash(QCryptographicHash::Sha1);
    static const QByteArray kNamespaceBytes = kUidNamespace.toRfc4122();
    hash.reset();
    hash.addData(kNamespaceBytes);
    if (!sharedName) {
        char key[5 + 2 * kShortTextMax + 1] = {'n', 'a', 'm', 'e', ':'};
        hash.addData(QByteArrayView(key, 5 + contact.Key(key + 5)));
    } else {
        QByteArray data = "contact";
        for (int i = 0; i < kFieldCount; ++i) {
            const QByteArrayView field = contact.Field(i);
            data += ':' + QByteArray::number(field.size()) + ':';
            data.append(field);
        }
        if (copy > 0) data += '#' + QByteArray::number(copy);
        hash.addData(data);
    }
    QUuid id = QUuid::fromRfc4122(hash.resultView().first(16));
    id.data3 = ushort((id.data3 & 0x0FFF) | (5 << 12));
    id.data4[0] = uchar((id.data4[0] & 0x3F) | 0x80);
    return id;
}

QString UidText(const QUuid& id, VCardVersion version) {
    const QString text = id.toString(QUuid::WithoutBraces);
    return version == VCardVersion::V40 ? QStringLiteral("urn:uuid:") + text : text;
}

QString KeptUid(QStringView comments) {
    const QLatin1StringView label(RememberedItem(Remembered::Uid).label);
    QString uid;
    for (QStringView line : comments.split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.contains(u'\r')) continue; // no UID: a card would read it back as two lines
        if (line.size() > label.size() + 2 && line.startsWith(label) && line.mid(label.size()).startsWith(u": "))
            uid = line.mid(label.size() + 2).toString();
    }
    return uid;
}

FittedContact ContactFromCard(const VCard& card) {
    std::optional<PackedRecord> packed;
    return ContactFromCard(card, packed);
}

FittedContact ContactFromCard(const VCard& card, std::optional<PackedRecord>& packed) {
    packed.reset();
    ContactBuilder b;
    const auto& props = card.properties;
    auto first = [&](std::string_view name) -> const VProperty* {
        for (const VProperty& p : props)
            if (Named(p, name)) return &p;
        return nullptr;
    };
    const VProperty* n = first("N");
    const VProperty* fn = first("FN");
    const bool nameFromN = n && !AllEmpty(n->values);

    // Where each property goes: a field, or (when none) a comment line, in the order of the card.
    QVarLengthArray<char, 64> used(qsizetype(props.size()));
    std::fill(used.begin(), used.end(), char(0));
    auto pick = [&](auto&& fits) -> const VProperty* {
        for (size_t i = 0; i < props.size(); ++i)
            if (!used[i] && fits(props[i])) {
                used[i] = 1;
                return &props[i];
            }
        return nullptr;
    };
    const VProperty* adr = pick([](const VProperty& p) { return Named(p, "ADR") && p.HasType(kHomeType); });
    if (!adr) adr = pick([](const VProperty& p) { return Named(p, "ADR"); });
    // The numbers, each to its field or a comment line of its kind.
    QVarLengthArray<size_t, 16> numberAt;
    QVarLengthArray<TypeSet, 16> numberTypes;
    for (size_t i = 0; i < props.size(); ++i)
        if (Named(props[i], "TEL") && !OneLine(WithoutScheme(props[i].Value(), u"tel:")).isEmpty()) {
            numberAt.push_back(i);
            numberTypes.push_back(props[i].types);
        }
    const NumberPlaces numbers = PlaceNumbers(std::span<const TypeSet>(numberTypes.data(), size_t(numberTypes.size())));
    const VProperty* home = nullptr;
    const VProperty* work = nullptr;
    for (size_t k = 0; k < size_t(numberAt.size()); ++k) {
        if (numbers.field[k] < 0) continue;
        (numbers.field[k] == kHomePhone ? home : work) = &props[numberAt[k]];
        used[numberAt[k]] = 1;
    }
    const VProperty* uid = nullptr;
    for (const VProperty& p : props)
        if (Named(p, "UID") && !OneLine(p.Value()).isEmpty()) {
            uid = &p;
            break;
        }
    const VProperty* email = nullptr;
    for (size_t i = 0; i < props.size(); ++i) {
        const VProperty& p = props[i];
        if (!Named(p, "EMAIL") || p.Value().isEmpty()) continue;
        if (!email || (p.pref > 0 && (email->pref == 0 || p.pref < email->pref))) email = &p;
    }
    if (email) used[size_t(email - props.data())] = 1;

    if (nameFromN) {
        b.SetField(kLastName, Component(*n, 0));
        b.SetField(kFirstName, Component(*n, 1));
    } else if (fn) {
        QString firstName, lastName;
        SplitFullName(fn->Value(), firstName, lastName);
        b.SetField(kLastName, lastName);
        b.SetField(kFirstName, firstName);
    }
    if (adr) {
        b.SetField(kAddress1, AddressLine1(*adr));
        b.SetField(kAddress2, AddressLine2Of(*adr));
        const QString shape =
            AddressShape({Component(*adr, 3), Component(*adr, 4), Component(*adr, 5), Component(*adr, 6)});
        if (!shape.isEmpty()) b.Remember(Remembered::Address2Parts, shape);
    }
    if (numbers.homeKind) b.Remember(Remembered::HomePhoneKind, KindWord(numbers.homeKind));
    if (home) b.SetField(kHomePhone, WithoutScheme(home->Value(), u"tel:"));
    if (work) b.SetField(kBusinessPhone, WithoutScheme(work->Value(), u"tel:"));
    if (email) b.SetField(kEmail, WithoutScheme(email->Value(), u"mailto:"));

    for (size_t i = 0; i < props.size(); ++i) {
        const VProperty& p = props[i];
        if (used[i]) continue;
        if (Named(p, "NOTE")) {
            b.AddNote(p.Value());
        } else if (Named(p, "UID")) {
            // Remembered after the rest, unless it is the UID the contact would be given anyway.
        } else if (&p == n) {
            for (int part : {3, 2, 4}) // prefix, middle and suffix have no field
                for (const ExchangeItem& item : ExchangeItems())
                    if (item.part == part && item.target == Target::CommentLine)
                        b.AddLine(QLatin1StringView(item.label), Component(p, part));
        } else if (&p == fn) {
            // The full name is kept when it says more than the name the fields make.
            const QString full = p.Value();
            if (nameFromN && !IsDisplayName(full, Component(*n, 1), Component(*n, 0)) && full != ComposedName(*n))
                b.AddLine(QLatin1StringView("Full Name"), full);
        } else if (Named(p, "PHOTO") || Named(p, "LOGO") || Named(p, "SOUND") || Named(p, "KEY")) {
            static const struct {
                const char* name;
                const char* words;
            } kKinds[] = {{"PHOTO", "The photo"}, {"LOGO", "The logo"}, {"SOUND", "The sound"}, {"KEY", "The key"}};
            for (const auto& k : kKinds)
                if (p.name == k.name) b.NotKept(QStringLiteral("%1 is not kept.").arg(QString::fromLatin1(k.words)));
        } else if (const ExchangeItem* item = LineItemFor(p.name, p.types)) {
            QString value;
            if (Named(p, "ADR")) {
                const QString lines[] = {AddressLine1(p), AddressLine2Of(p)};
                value = Joined(lines, u", ");
            } else if (Named(p, "TEL")) {
                value = WithoutScheme(p.Value(), u"tel:");
            } else if (Named(p, "EMAIL")) {
                value = WithoutScheme(p.Value(), u"mailto:");
            } else {
                value = Joined(p.values, u", ");
            }
            b.AddLine(QLatin1StringView(item->label), value);
        }
    }

    // A card with no name at all (no N, no FN) is named after what it has.
    if (!b.HasField(kLastName) && !b.HasField(kFirstName) && !nameFromN && !fn) {
        if (const VProperty* org = first("ORG"); org && !AllEmpty(org->values))
            b.SetField(kLastName, Joined(org->values, u", "));
        else if (b.HasField(kEmail))
            b.SetField(kLastName, b.Field(kEmail));
    }
    FittedContact fitted = b.Fit();
    if (uid && !IsMadeUid(OneLine(uid->Value()), fitted.fields, packed)) {
        b.Remember(Remembered::Uid, uid->Value());
        fitted = b.Fit();
        packed.reset(); // made of the fields before the UID was remembered
    }
    fitted.notKept = card.notes + fitted.notKept;
    return fitted;
}

// ---------------------------------------------------------------------------------------------
// A contact to a card

namespace {

// `name` is a literal or a name of the table, which last as long as the program: the property refers to it.
VProperty Prop(const char* name, QStringList values, TypeSet types = 0, int pref = 0) {
    VProperty p;
    p.name = QByteArray::fromRawData(name, qsizetype(std::strlen(name)));
    p.values = std::move(values);
    p.types = std::move(types);
    p.pref = pref;
    return p;
}

// The card of the fields, with the comment lines `lines` written as their properties and `note` as the note.
VCard Card(const ContactFields& f, VCardVersion version, const QString& note, const QStringList& lines,
           const QString& uid) {
    VCard card;
    card.version = version == VCardVersion::V40 ? "4.0" : "3.0";
    QString nameParts[5] = {f[kLastName], f[kFirstName], {}, {}, {}};
    QString fullName;
    bool haveFullName = false;
    TypeSet homeTypes = kHomeType | kVoiceType;
    std::optional<AddressParts> addressParts;
    std::vector<VProperty> extra;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const ExchangeItem* item = LineItem(QStringView(line).left(colon));
        const QString value = line.mid(colon + 2);
        if (const std::optional<Remembered> remembered = RememberedOf(*item)) {
            if (*remembered == Remembered::HomePhoneKind) {
                if (const TypeSet kind = KindOfWord(value)) homeTypes = kind;
            } else if (*remembered == Remembered::Address2Parts) {
                addressParts = SplitAddressLine2(f[kAddress2], value);
            }
        } else if (item->part >= 0) {
            nameParts[item->part] = value;
        } else if (std::strcmp(item->property, "FN") == 0) {
            fullName = value;
            haveFullName = true;
        } else if (std::strcmp(item->property, "ADR") == 0) {
            extra.push_back(Prop("ADR", {{}, {}, value, {}, {}, {}, {}}, TypeOf(item->type)));
        } else {
            TypeSet types = item->type ? TypeOf(item->type) : 0;
            if (std::strcmp(item->property, "EMAIL") == 0 && version == VCardVersion::V30) types |= kInternetType;
            extra.push_back(Prop(item->property, {value}, types));
        }
    }
    VProperty n = Prop("N", {nameParts[0], nameParts[1], nameParts[2], nameParts[3], nameParts[4]});
    if (!haveFullName)
        fullName = nameParts[2].isEmpty() && nameParts[3].isEmpty() && nameParts[4].isEmpty()
                       ? DisplayName(f[kFirstName], f[kLastName])
                       : ComposedName(n);
    card.properties.push_back(n);
    card.properties.push_back(Prop("FN", {fullName}));
    if (addressParts) {
        const AddressParts& a = *addressParts;
        card.properties.push_back(Prop("ADR", {{}, {}, f[kAddress1], a[0], a[1], a[2], a[3]}, kHomeType));
    } else if (!f[kAddress1].isEmpty() || !f[kAddress2].isEmpty()) {
        card.properties.push_back(Prop("ADR", {{}, {}, f[kAddress1], f[kAddress2], {}, {}, {}}, kHomeType));
    }
    if (!f[kHomePhone].isEmpty()) card.properties.push_back(Prop("TEL", {f[kHomePhone]}, homeTypes));
    if (!f[kBusinessPhone].isEmpty())
        card.properties.push_back(Prop("TEL", {f[kBusinessPhone]}, kWorkType | kVoiceType));
    if (!f[kEmail].isEmpty())
        card.properties.push_back(Prop("EMAIL", {f[kEmail]}, version == VCardVersion::V30 ? kInternetType : 0, 1));
    if (!note.isEmpty()) card.properties.push_back(Prop("NOTE", {note}));
    for (VProperty& p : extra) card.properties.push_back(std::move(p));
    card.properties.push_back(Prop("UID", {uid}));
    return card;
}

// Whether the comment lines, written as their properties, surely read back as the same lines in the same place:
// no line's property would take a field that is empty, none is part of the name (those come back first), no value
// loses a scheme, and the note before them is there to keep the lines after it. When not sure, the card is read
// back to see.
bool LinesComeBackAsThey(const ContactFields& f, const CommentParts& parts) {
    if (parts.note.isEmpty() && parts.lines.size() != f[kComments].count(u'\n') + 1) return false;
    for (const QString& line : parts.lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const ExchangeItem* item = LineItem(QStringView(line).left(colon));
        const QStringView value = QStringView(line).mid(colon + 2);
        if (RememberedOf(*item) || item->part >= 0 || std::strcmp(item->property, "FN") == 0) return false;
        if (std::strcmp(item->property, "TEL") == 0) {
            const bool dialled =
                !item->type || (std::strcmp(item->type, "fax") != 0 && std::strcmp(item->type, "pager") != 0);
            if ((dialled && (f[kHomePhone].isEmpty() || f[kBusinessPhone].isEmpty())) ||
                value.startsWith(u"tel:", Qt::CaseInsensitive))
                return false;
        } else if (std::strcmp(item->property, "EMAIL") == 0) {
            if (f[kEmail].isEmpty() || value.startsWith(u"mailto:", Qt::CaseInsensitive)) return false;
        } else if (std::strcmp(item->property, "ADR") == 0) {
            if (f[kAddress1].isEmpty() && f[kAddress2].isEmpty()) return false;
        }
    }
    return true;
}

} // namespace

VCard CardFromContact(const ContactFields& fields, VCardVersion version, const QUuid& madeUid) {
    QString uid = KeptUid(fields[kComments]);
    if (uid.isEmpty()) uid = UidText(madeUid.isNull() ? MadeUid(PackedRecord(fields)) : madeUid, version);
    const CommentParts parts = SplitComments(fields[kComments]);
    if (!parts.lines.isEmpty()) {
        VCard card = Card(fields, version, parts.note, parts.lines, uid);
        if (LinesComeBackAsThey(fields, parts)) return card;
        const FittedContact back = ContactFromCard(card);
        if (back.fields == fields && back.notKept.isEmpty()) return card;
    }
    return Card(fields, version, fields[kComments], {}, uid);
}

} // namespace telvara::exchange
