#include "core/mail/MimeMessage.h"
#include "core/Text.h"
#include "core/mail/MailHeader.h"

#include <QByteArray>
#include <map>
#include <utility>

namespace telvara::mail {

namespace {

// Of a Content-* field, the first this many bytes are read for its type and parameters.
constexpr qsizetype kMaxFieldBytes = qsizetype(16) << 10;
// A boundary has at most 70 characters; a little more is let through.
constexpr qsizetype kMaxBoundary = 200;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A part split at its first empty line: the header lines, and the body's lines, each preceded by CR LF.
struct Entity {
    QByteArrayView header;
    QByteArrayView body;
};

Entity SplitEntity(QByteArrayView part) {
    const qsizetype empty = part.indexOf("\r\n\r\n");
    if (empty < 0) return {part, {}};
    return {part.first(empty), part.sliced(empty + 2)};
}

// The body's bytes as they stand in the message: its lines without the CR LF before the first.
QByteArrayView Content(QByteArrayView body) {
    return body.startsWith("\r\n") ? body.sliced(2) : body;
}

// Calls `field` with each header field, its folded lines joined by the CR LFs that fold them.
template <class F> void ForEachField(QByteArrayView header, F&& field) {
    qsizetype start = -1, end = -1;
    for (qsizetype at = header.startsWith("\r\n") ? 2 : 0; at <= header.size();) {
        qsizetype lineEnd = header.indexOf("\r\n", at);
        if (lineEnd < 0) lineEnd = header.size();
        if (lineEnd == at) break; // an empty line ends the header
        if (start >= 0 && IsBlank(header[at])) {
            end = lineEnd;
        } else {
            if (start >= 0) field(header.sliced(start, end - start));
            start = at;
            end = lineEnd;
        }
        at = lineEnd + 2;
    }
    if (start >= 0) field(header.sliced(start, end - start));
}

// The value of a field after its colon, its folded lines joined.
QByteArray FieldValue(QByteArrayView field) {
    QByteArrayView value = field.sliced(field.indexOf(':') + 1);
    if (value.size() > kMaxFieldBytes) value = value.first(kMaxFieldBytes);
    QByteArray out = value.toByteArray();
    out.replace("\r\n", "");
    return out.trimmed();
}

// A Content-Type or Content-Disposition value: its first word in lower case, and its parameters with their names
// in lower case and their values unquoted. Comments are left out.
struct FieldParts {
    QByteArray main;
    QList<std::pair<QByteArray, QByteArray>> params;
};

FieldParts ParseField(QByteArrayView value) {
    FieldParts out;
    QByteArray name, text;
    bool first = true, inValue = false, quoted = false;
    int comment = 0;
    const auto finish = [&] {
        if (first)
            out.main = name.trimmed().toLower();
        else if (inValue)
            out.params.append({name.trimmed().toLower(), text.trimmed()});
        name.clear();
        text.clear();
        first = inValue = false;
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        QByteArray& target = inValue ? text : name;
        if (quoted) {
            if (c == '\\' && i + 1 < value.size())
                target += value[++i];
            else if (c == '"')
                quoted = false;
            else
                target += c;
        } else if (comment > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == ';') {
            finish();
        } else if (c == '=' && !first && !inValue) {
            inValue = true;
        } else {
            target += c;
        }
    }
    finish();
    return out;
}

std::optional<QByteArray> RawParam(const FieldParts& field, QByteArrayView name) {
    for (const auto& [key, value] : field.params)
        if (key == name) return value;
    return std::nullopt;
}

// The text of parameter `name`: its RFC 2231 sections joined and read in their character set, or its plain value
// with encoded words decoded.
std::optional<QString> ParamText(const FieldParts& field, QByteArrayView name) {
    std::optional<QByteArray> plain, extended;
    std::map<int, std::pair<QByteArray, bool>> sections; // number: the value, and whether it is %-encoded
    for (const auto& [key, value] : field.params) {
        if (!key.startsWith(name)) continue;
        QByteArrayView rest = QByteArrayView(key).sliced(name.size());
        if (rest.isEmpty()) {
            if (!plain) plain = value;
            continue;
        }
        if (rest[0] != '*') continue;
        rest = rest.sliced(1);
        if (rest.isEmpty()) {
            if (!extended) extended = value;
            continue;
        }
        const bool percent = rest.endsWith('*');
        if (percent) rest.chop(1);
        bool number = !rest.isEmpty() && rest.size() <= 3 && (rest.size() == 1 || rest[0] != '0');
        for (const char c : rest) number = number && c >= '0' && c <= '9';
        if (number) sections.try_emplace(rest.toByteArray().toInt(), value, percent);
    }
    // The charset of an extended value stands in its first section, before the language.
    const auto split = [](QByteArrayView value, QByteArrayView& charset) {
        const qsizetype q1 = value.indexOf('\'');
        const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('\'', q1 + 1);
        if (q2 < 0) return value;
        charset = value.first(q1);
        return value.sliced(q2 + 1);
    };
    if (!sections.empty() && sections.begin()->first == 0) {
        QByteArray bytes;
        QByteArrayView charset;
        bool anyPercent = false;
        int next = 0;
        for (const auto& [n, section] : sections) {
            if (n != next++) break; // a missing section ends the value
            if (!section.second) {
                bytes += section.first;
                continue;
            }
            anyPercent = true;
            const QByteArrayView text = n == 0 ? split(section.first, charset) : QByteArrayView(section.first);
            bytes += QByteArray::fromPercentEncoding(text.toByteArray());
        }
        if (anyPercent) return FromCharset(bytes.constData(), bytes.size(), charset);
        return HeaderText(bytes);
    }
    if (extended) {
        QByteArrayView charset;
        const QByteArrayView text = split(*extended, charset);
        const QByteArray bytes = QByteArray::fromPercentEncoding(text.toByteArray());
        return FromCharset(bytes.constData(), bytes.size(), charset);
    }
    if (plain) return HeaderText(*plain);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Transfer encodings

enum class Coding { Identity, Base64, QuotedPrintable };

Coding CodingOf(const QByteArray& name) {
    if (name == "base64") return Coding::Base64;
    if (name == "quoted-printable") return Coding::QuotedPrintable;
    return Coding::Identity; // 7bit, 8bit, binary, and what is not known
}

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes `content`, putting at most `limit` bytes in `out` when it is given, and answers how many bytes the whole
// content decodes to. Broken input decodes as far as it can: base64 skips what is no base64 digit, and an "=" in
// quoted-printable that begins no escape stands for itself.
qint64 Decode(Coding coding, QByteArrayView content, QByteArray* out, qsizetype limit) {
    qint64 total = 0;
    const auto put = [&](char b) {
        if (out && out->size() < limit) out->append(b);
        ++total;
    };
    if (out) out->reserve(std::min(limit, content.size()));
    if (coding == Coding::Identity) {
        if (out) out->append(content.first(std::min(limit - out->size(), content.size())));
        return content.size();
    }
    if (coding == Coding::Base64) {
        quint32 bits = 0;
        int digits = 0;
        const auto flush = [&] { // a last group of 2 or 3 digits holds 1 or 2 bytes
            if (digits == 2) put(char(bits >> 4));
            if (digits == 3) {
                put(char(bits >> 10));
                put(char(bits >> 2));
            }
            bits = 0;
            digits = 0;
        };
        for (const char c : content) {
            if (c == '=') {
                flush();
                continue;
            }
            const int d = Base64Digit(c);
            if (d < 0) continue;
            bits = (bits << 6) | quint32(d);
            if (++digits == 4) {
                put(char(bits >> 16));
                put(char(bits >> 8));
                put(char(bits));
                bits = 0;
                digits = 0;
            }
        }
        flush();
        return total;
    }
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c != '=') {
            put(c);
            continue;
        }
        // A soft line break: "=", maybe blanks, and the end of the line.
        qsizetype j = i + 1;
        while (j < content.size() && IsBlank(content[j])) ++j;
        if (j == content.size()) break;
        if (j + 1 < content.size() && content[j] == '\r' && content[j + 1] == '\n') {
            i = j + 1;
            continue;
        }
        const int high = i + 2 < content.size() ? HexDigit(content[i + 1]) : -1;
        const int low = high < 0 ? -1 : HexDigit(content[i + 2]);
        if (low < 0) {
            put('=');
            continue;
        }
        put(char(high * 16 + low));
        i += 2;
    }
    return total;
}

// Bytes cut at a limit end where a line ends, or at least not inside a UTF-8 sequence.
void EndCleanly(QByteArray& bytes) {
    const qsizetype lineEnd = bytes.lastIndexOf('\n');
    if (lineEnd > 0) {
        bytes.truncate(lineEnd + 1);
        return;
    }
    qsizetype at = bytes.size();
    for (int back = 0; back < 4 && at > 0; ++back) {
        const auto c = uchar(bytes[at - 1]);
        if (c < 0x80) return;
        --at;
        if (c >= 0xC0) { // a lead byte: drop its sequence when it lacks bytes
            const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (bytes.size() - at < length) bytes.truncate(at);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The structure

// A part that holds no other parts.
struct Leaf {
    QByteArray type; // "text/plain"
    QByteArray charset;
    Coding coding = Coding::Identity;
    QByteArrayView content;
    std::optional<QString> name;
    bool attachment = false;  // meant to be saved rather than read
    bool alternative = false; // one of the forms of a multipart/alternative
};

// Calls `part` with each part of a multipart body (its lines preceded by CR LF), as it stands between the delimiter
// lines of `boundary`: "--" and the boundary, maybe "--" (the last), maybe blanks. False when there is no delimiter
// line. A body that is cut short ends its last part where it ends; what comes before the first delimiter and after
// the last is no part.
template <class F> bool ForEachPart(QByteArrayView body, QByteArrayView boundary, F&& part) {
    const QByteArray delimiter = "\r\n--" + boundary.toByteArray();
    qsizetype partStart = -1;
    for (qsizetype from = 0;;) {
        const qsizetype at = body.indexOf(delimiter, from);
        if (at < 0) break;
        qsizetype p = at + delimiter.size();
        const bool last = body.sliced(p).startsWith("--");
        if (last) p += 2;
        while (p < body.size() && IsBlank(body[p])) ++p;
        if (p < body.size() && !body.sliced(p).startsWith("\r\n")) { // a line that only begins the same way
            from = at + 2;
            continue;
        }
        if (partStart >= 0 && part(body.sliced(partStart, at - partStart))) return true;
        if (last) return true;
        partStart = p; // the CR LF that ends the delimiter line precedes the part's first line
        from = p;
    }
    if (partStart >= 0) part(body.sliced(partStart));
    return partStart >= 0;
}

class Reader {
public:
    QList<Leaf> leaves;
    bool full = false; // kMaxParts leaves were read: the rest is left

    void Read(Entity entity, int depth, bool alternative) {
        FieldParts type, disposition;
        QByteArray coding;
        bool typeSeen = false, codingSeen = false, dispositionSeen = false;
        ForEachField(entity.header, [&](QByteArrayView field) {
            if (!typeSeen && IsHeaderField(field, "Content-Type")) {
                type = ParseField(FieldValue(field));
                typeSeen = true;
            } else if (!codingSeen && IsHeaderField(field, "Content-Transfer-Encoding")) {
                coding = ParseField(FieldValue(field)).main;
                codingSeen = true;
            } else if (!dispositionSeen && IsHeaderField(field, "Content-Disposition")) {
                disposition = ParseField(FieldValue(field));
                dispositionSeen = true;
            }
        });
        if (type.main.indexOf('/') <= 0) type = FieldParts{"text/plain", type.params};
        if (type.main.startsWith("multipart/")) {
            if (depth >= MimeMessage::kMaxDepth) return; // left unread
            const std::optional<QByteArray> boundary = RawParam(type, "boundary");
            const bool inner = alternative || type.main == "multipart/alternative";
            if (boundary && !boundary->isEmpty() && boundary->size() <= kMaxBoundary &&
                ForEachPart(entity.body, *boundary, [&](QByteArrayView part) {
                    Read(SplitEntity(part), depth + 1, inner);
                    return full;
                }))
                return;
            type.main = "text/plain"; // without parts to read, its body is shown as it stands
            coding.clear();
        }
        if (full) return;
        Leaf leaf;
        leaf.type = type.main;
        leaf.charset = RawParam(type, "charset").value_or(QByteArray());
        leaf.coding = CodingOf(coding);
        leaf.content = Content(entity.body);
        leaf.name = ParamText(disposition, "filename");
        if (!leaf.name || leaf.name->trimmed().isEmpty()) leaf.name = ParamText(type, "name");
        if (leaf.name && leaf.name->trimmed().isEmpty()) leaf.name.reset(); // an empty name is none
        leaf.attachment = disposition.main == "attachment" || (leaf.name && disposition.main != "inline");
        leaf.alternative = alternative;
        leaves.append(std::move(leaf));
        full = leaves.size() >= MimeMessage::kMaxParts;
    }
};

bool IsMimeHeader(QByteArrayView header) {
    bool mime = false;
    ForEachField(header, [&](QByteArrayView field) {
        mime = mime || IsHeaderField(field, "MIME-Version") || IsHeaderField(field, "Content-Type") ||
               IsHeaderField(field, "Content-Transfer-Encoding");
    });
    return mime;
}

bool IsText(const QByteArray& type) {
    return type.startsWith("text/");
}

} // namespace

std::optional<MimeMessage> ReadMime(QByteArrayView message, qsizetype maxText) {
    const Entity top = SplitEntity(message);
    if (!IsMimeHeader(top.header)) return std::nullopt;
    MimeMessage out;

    QByteArrayView header = top.header;
    if (header.size() > maxText) {
        header = header.first(std::max<qsizetype>(header.lastIndexOf("\r\n", maxText), 0));
        out.cut = true;
    }
    ForEachField(header,
                 [&](QByteArrayView field) { out.header += QStringLiteral("\r\n") + HeaderText(field.toByteArray()); });

    Reader reader;
    reader.Read(top, 0, false);
    const QList<Leaf>& leaves = reader.leaves;
    qsizetype shown = -1;
    for (const char* wanted : {"text/plain", "text/html"}) {
        for (qsizetype i = 0; i < leaves.size() && shown < 0; ++i)
            if (leaves[i].type == wanted && !leaves[i].attachment) shown = i;
        if (shown >= 0) break;
    }
    if (shown >= 0) {
        const Leaf& leaf = leaves[shown];
        QByteArray bytes;
        const qsizetype limit = std::max<qsizetype>(maxText - out.header.size(), 0);
        if (Decode(leaf.coding, leaf.content, &bytes, limit) > bytes.size()) {
            out.cut = true;
            EndCleanly(bytes);
        }
        out.body = FromCharset(bytes.constData(), bytes.size(), leaf.charset);
        if (leaf.type == "text/html") out.body = HtmlAsText(out.body);
    }
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const Leaf& leaf = leaves[i];
        if (i == shown) continue;
        const qint64 size = Decode(leaf.coding, leaf.content, nullptr, 0);
        // Another form of a text, or an empty text, is no attachment.
        if (!leaf.attachment && IsText(leaf.type) && (leaf.alternative || size == 0)) continue;
        if (out.attachments.size() >= MimeMessage::kMaxListed) {
            ++out.unlisted;
            continue;
        }
        out.attachments.append({leaf.name.value_or(QStringLiteral("(no name)")), size});
    }
    return out;
}

QString MimeMessage::Text() const {
    QString text = header + QStringLiteral("\r\n\r\n") + body;
    if (attachments.isEmpty() && unlisted == 0) return text;
    if (!body.isEmpty()) text += body.endsWith(u'\n') ? u"\r\n" : u"\r\n\r\n";
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        if (i > 0) text += u"\r\n";
        text += QStringLiteral("Attachment: %1 (%2 bytes)")
                    .arg(OneLine(attachments[i].name), QString::number(attachments[i].size));
    }
    if (unlisted > 0) text += QStringLiteral("\r\nand %1 more attachments").arg(unlisted);
    return text;
}

// ---------------------------------------------------------------------------------------------
// HTML

namespace {

// The tags after which the text goes on in a new line.
bool EndsLine(QStringView name) {
    static const char* const kNames[] = {"br", "p",  "div", "tr", "li", "h1",    "h2",         "h3", "h4",
                                         "h5", "h6", "hr",  "ul", "ol", "table", "blockquote", "pre"};
    for (const char* n : kNames)
        if (name.compare(QLatin1StringView(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The character an entity that begins at `at` ("&...;") stands for, and its length; nothing when it is none known.
std::optional<std::pair<QString, qsizetype>> HtmlEntity(QStringView html, qsizetype at) {
    const qsizetype end = html.sliced(at).first(std::min<qsizetype>(12, html.size() - at)).indexOf(u';');
    if (end < 2) return std::nullopt;
    const QStringView name = html.sliced(at + 1, end - 1);
    static const std::pair<const char*, char16_t> kNamed[] = {{"amp", u'&'},  {"lt", u'<'},    {"gt", u'>'},
                                                              {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00a0'}};
    for (const auto& [n, c] : kNamed)
        if (name == QLatin1StringView(n)) return std::pair(QString(QChar(c)), end + 1);
    if (name[0] != u'#' || name.size() < 2) return std::nullopt;
    bool ok = false;
    const bool hex = name[1] == u'x' || name[1] == u'X';
    const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
    if (!ok) return std::nullopt;
    const bool valid = code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    const char32_t c = valid ? char32_t(code) : char32_t(0xFFFD);
    return std::pair(QString::fromUcs4(&c, 1), end + 1);
}

} // namespace

QString HtmlAsText(QStringView html) {
    QString out;
    out.reserve(html.size());
    bool blank = false; // blanks were passed since the last character put out
    int breaks = 0;     // line breaks at the end of the text
    const auto lineBreak = [&] {
        if (breaks < 2 && !out.isEmpty()) {
            out += u'\n';
            ++breaks;
        }
        blank = false;
    };
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c == u'<') {
            if (html.sliced(i).startsWith(u"<!--")) {
                const qsizetype end = html.indexOf(u"-->", i + 4);
                if (end < 0) break;
                i = end + 2;
                continue;
            }
            const qsizetype end = html.indexOf(u'>', i + 1);
            if (end < 0) break; // a tag that never ends
            QStringView tag = html.sliced(i + 1, end - i - 1);
            const bool closing = tag.startsWith(u'/');
            if (closing) tag = tag.sliced(1);
            qsizetype length = 0;
            while (length < tag.size() && tag[length].isLetterOrNumber()) ++length;
            const QStringView name = tag.first(length);
            i = end;
            if (!closing && (name.compare(u"script", Qt::CaseInsensitive) == 0 ||
                             name.compare(u"style", Qt::CaseInsensitive) == 0 ||
                             name.compare(u"title", Qt::CaseInsensitive) == 0)) {
                const QString close = QStringLiteral("</") + name.toString();
                const qsizetype stop = html.indexOf(close, end + 1, Qt::CaseInsensitive);
                const qsizetype stopEnd = stop < 0 ? -1 : html.indexOf(u'>', stop);
                if (stopEnd < 0) break;
                i = stopEnd;
                continue;
            }
            if (EndsLine(name)) lineBreak();
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f') {
            blank = true;
            continue;
        }
        if (blank && breaks == 0 && !out.isEmpty()) out += u' ';
        blank = false;
        breaks = 0;
        if (c == u'&') {
            if (const auto entity = HtmlEntity(html, i)) {
                out += entity->first;
                i += entity->second - 1;
                continue;
            }
        }
        out += c;
    }
    while (out.endsWith(u'\n')) out.chop(1);
    return out;
}

} // namespace telvara::mail
