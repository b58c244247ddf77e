#include "core/exchange/VCardMapping.h"

#include <algorithm>
#include <cstring>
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

bool IsDialledNumber(const VProperty& tel) {
    return !tel.HasType(kFaxType | kPagerType);
}

} // namespace

FittedContact ContactFromCard(const VCard& card) {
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
    std::vector<char> used(props.size(), 0);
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
    auto tel = [](TypeSet kind, TypeSet other) {
        return [=](const VProperty& p) {
            return Named(p, "TEL") && IsDialledNumber(p) &&
                   (kind ? p.HasType(kind) && !p.HasType(kCellType) : !p.HasType(other));
        };
    };
    const VProperty* home = pick(tel(kHomeType, 0));
    const VProperty* work = pick(tel(kWorkType, 0));
    if (!home) home = pick(tel(0, kWorkType));
    if (!work) work = pick(tel(0, kHomeType));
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
    }
    if (home) b.SetField(kHomePhone, WithoutScheme(home->Value(), u"tel:"));
    if (work) b.SetField(kBusinessPhone, WithoutScheme(work->Value(), u"tel:"));
    if (email) b.SetField(kEmail, WithoutScheme(email->Value(), u"mailto:"));

    for (size_t i = 0; i < props.size(); ++i) {
        const VProperty& p = props[i];
        if (used[i]) continue;
        if (Named(p, "NOTE")) {
            b.AddNote(p.Value());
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
VCard Card(const ContactFields& f, VCardVersion version, const QString& note, const QStringList& lines) {
    VCard card;
    card.version = version == VCardVersion::V40 ? "4.0" : "3.0";
    QString nameParts[5] = {f[kLastName], f[kFirstName], {}, {}, {}};
    QString fullName;
    bool haveFullName = false;
    std::vector<VProperty> extra;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        const ExchangeItem* item = LineItem(QStringView(line).left(colon));
        const QString value = line.mid(colon + 2);
        if (item->part >= 0) {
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
    if (!f[kAddress1].isEmpty() || !f[kAddress2].isEmpty())
        card.properties.push_back(Prop("ADR", {{}, {}, f[kAddress1], f[kAddress2], {}, {}, {}}, kHomeType));
    if (!f[kHomePhone].isEmpty()) card.properties.push_back(Prop("TEL", {f[kHomePhone]}, kHomeType | kVoiceType));
    if (!f[kBusinessPhone].isEmpty())
        card.properties.push_back(Prop("TEL", {f[kBusinessPhone]}, kWorkType | kVoiceType));
    if (!f[kEmail].isEmpty())
        card.properties.push_back(Prop("EMAIL", {f[kEmail]}, version == VCardVersion::V30 ? kInternetType : 0, 1));
    if (!note.isEmpty()) card.properties.push_back(Prop("NOTE", {note}));
    for (VProperty& p : extra) card.properties.push_back(std::move(p));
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
        if (item->part >= 0 || std::strcmp(item->property, "FN") == 0) return false;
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

VCard CardFromContact(const ContactFields& fields, VCardVersion version) {
    const CommentParts parts = SplitComments(fields[kComments]);
    if (!parts.lines.isEmpty()) {
        VCard card = Card(fields, version, parts.note, parts.lines);
        if (LinesComeBackAsThey(fields, parts)) return card;
        const FittedContact back = ContactFromCard(card);
        if (back.fields == fields && back.notKept.isEmpty()) return card;
    }
    return Card(fields, version, fields[kComments], {});
}

} // namespace telvara::exchange
