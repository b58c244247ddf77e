/*
 * Describes label sheets in millimetres, built in or read from custom "key=value;..." text, and
 * prints contacts' address labels on them. ReadLabelSheet and LabelSheetText turn setting text
 * into a LabelSheet and back. PrintContactLabels walks the book through ForEachContactLabel and
 * hands each addressed contact's lines to a LabelSheetWriter. The writer's first Add begins the
 * document, and it moves cell by cell, starting a page when the sheet is full or for every single
 * label. TextBox maps a cell to a pixel rectangle that DrawFitted fills, trying a smaller font
 * before cutting lines.
 */
#include "core/print/LabelSheet.h"

#include "core/Text.h"
#include "core/print/PageFrame.h"
#include "core/print/RecordPrint.h"

#include <algorithm>
#include <cmath>

namespace telvara {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kInchesPerCentimetre = 0.3937;
constexpr double kLetterWidth = 215.9, kLetterHeight = 279.4;
constexpr double kA4Width = 210, kA4Height = 297;
// The text keeps this far from a label's edges, or a quarter of the label where that is less.
constexpr double kPaddingAcross = 3, kPaddingDown = 2;
// The font sizes a label's text is tried in: the body size, then one step smaller.
constexpr int kLabelFontSizes[] = {kBodyFontSize, kBodyFontSize - 2};
// What a custom sheet may hold; beyond these no shop sells a sheet.
constexpr double kMinPaper = 20, kMaxPaper = 2000, kMinLabel = 5;
constexpr int kMaxGrid = 100;
// Measuring in millimetres to two places leaves this much play where labels meet the paper's edge.
constexpr double kPlay = 0.01;

LabelSheet Sheet(const char* name, double paperWidth, double paperHeight, double top, double left, int columns,
                 int rows, double labelWidth, double labelHeight, double pitchAcross, double pitchDown) {
    LabelSheet s;
    s.name = QString::fromLatin1(name);
    s.paperWidth = paperWidth;
    s.paperHeight = paperHeight;
    s.top = top;
    s.left = left;
    s.columns = columns;
    s.rows = rows;
    s.labelWidth = labelWidth;
    s.labelHeight = labelHeight;
    s.pitchAcross = pitchAcross;
    s.pitchDown = pitchDown;
    return s;
}

QString FieldText(const TContactRecord& contact, ContactField field) {
    const ShortText& t = contact.field[field];
    return FromStored(t.data(), t.size());
}

QString Number(double v) {
    // Writes up to ten significant digits with no trailing zeros, so 66 is written "66" and 4.65
    // is "4.65".
    return QString::number(v, 'g', 10);
}

// "WxH" as two numbers.
std::optional<std::pair<double, double>> ReadPair(const QString& text, QChar separator) {
    // Exactly two parts are needed: "1x2x3" and "3" are refused, and "3x" fails on its empty
    // second part.
    const QStringList parts = text.split(separator);
    if (parts.size() != 2) return std::nullopt;
    const std::optional<double> a = ReadLabelValue(parts[0].trimmed());
    const std::optional<double> b = ReadLabelValue(parts[1].trimmed());
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

std::optional<LabelSheet> Fail(QString* why, const QString& text) {
    // `why` is optional; the message is only stored when a place for it is given.
    if (why) *why = text;
    return std::nullopt;
}

std::optional<LabelSheet> ReadCustomSheet(const QString& spec, const QString& whole, QString* why) {
    LabelSheet s;
    s.name = whole;
    bool paper = false, grid = false, label = false, margins = false, pitch = false;
    // Empty items are skipped, so a trailing ";" is harmless; a key given twice keeps its last
    // value.
    for (const QString& item : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // Without "=", left(-1) returns the whole item as the key and the value is empty, so
        // "paper" alone fails with an empty paper.
        const QString key = item.left(eq).trimmed().toLower();
        const QString value = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
        if (key == QLatin1String("paper")) {
            if (value.compare(QLatin1String("a4"), Qt::CaseInsensitive) == 0) {
                s.paperWidth = kA4Width, s.paperHeight = kA4Height;
            } else if (value.compare(QLatin1String("letter"), Qt::CaseInsensitive) == 0) {
                s.paperWidth = kLetterWidth, s.paperHeight = kLetterHeight;
            } else if (const auto p = ReadPair(value.toLower(), QLatin1Char('x'))) {
                s.paperWidth = p->first, s.paperHeight = p->second;
            } else {
                return Fail(why, QStringLiteral("the paper \"%1\" is not a4, letter or WIDTHxHEIGHT").arg(value));
            }
            paper = true;
        } else if (key == QLatin1String("grid")) {
            const auto p = ReadPair(value.toLower(), QLatin1Char('x'));
            // Grid numbers must be whole and 1 to kMaxGrid: "2.5x3" and "0x4" are refused.
            if (!p || p->first != std::floor(p->first) || p->second != std::floor(p->second) || p->first < 1 ||
                p->second < 1 || p->first > kMaxGrid || p->second > kMaxGrid)
                return Fail(why, QStringLiteral("the grid \"%1\" is not COLUMNSxROWS, each 1 to %2")
                                     .arg(value)
                                     .arg(kMaxGrid));
            s.columns = int(p->first), s.rows = int(p->second);
            grid = true;
        } else if (key == QLatin1String("label")) {
            const auto p = ReadPair(value.toLower(), QLatin1Char('x'));
            if (!p) return Fail(why, QStringLiteral("the label \"%1\" is not WIDTHxHEIGHT").arg(value));
            s.labelWidth = p->first, s.labelHeight = p->second;
            label = true;
        } else if (key == QLatin1String("margins")) {
            const auto p = ReadPair(value, QLatin1Char(','));
            if (!p) return Fail(why, QStringLiteral("the margins \"%1\" are not TOP,LEFT").arg(value));
            s.top = p->first, s.left = p->second;
            margins = true;
        } else if (key == QLatin1String("pitch")) {
            const auto p = ReadPair(value.toLower(), QLatin1Char('x'));
            if (!p) return Fail(why, QStringLiteral("the pitch \"%1\" is not ACROSSxDOWN").arg(value));
            s.pitchAcross = p->first, s.pitchDown = p->second;
            pitch = true;
        } else {
            return Fail(why, QStringLiteral("\"%1\" is not one of paper, grid, label, margins, pitch").arg(key));
        }
    }
    if (!paper || !grid || !label) return Fail(why, QStringLiteral("a custom sheet needs its paper, grid and label"));
    // Without a pitch the labels touch, each one starting where the last ends.
    if (!pitch) s.pitchAcross = s.labelWidth, s.pitchDown = s.labelHeight;
    if (s.paperWidth < kMinPaper || s.paperHeight < kMinPaper || s.paperWidth > kMaxPaper ||
        s.paperHeight > kMaxPaper)
        return Fail(why, QStringLiteral("the paper must be %1 to %2 mm each way").arg(kMinPaper).arg(kMaxPaper));
    if (s.labelWidth < kMinLabel || s.labelHeight < kMinLabel)
        return Fail(why, QStringLiteral("a label must be at least %1 mm each way").arg(kMinLabel));
    // kPlay lets a pitch up to 0.01 mm short of the label pass as touching.
    if (s.pitchAcross < s.labelWidth - kPlay || s.pitchDown < s.labelHeight - kPlay)
        return Fail(why, QStringLiteral("the pitch is less than the label: the labels would overlap"));
    // The grid's extent: with 3 columns of 63.5 mm at a pitch of 66, the width is 2 × 66 + 63.5 =
    // 195.5 mm.
    const double across = (s.columns - 1) * s.pitchAcross + s.labelWidth;
    const double down = (s.rows - 1) * s.pitchDown + s.labelHeight;
    // Without margins the grid is centred: on A4 that width gives (210 - 195.5) / 2 = 7.25 mm at
    // left.
    if (!margins) s.left = (s.paperWidth - across) / 2, s.top = (s.paperHeight - down) / 2;
    // This check also refuses a centred grid larger than the paper, whose margin came out
    // negative.
    if (s.left < 0 || s.top < 0 || s.left + across > s.paperWidth + kPlay || s.top + down > s.paperHeight + kPlay)
        return Fail(why, QStringLiteral("the labels do not fit on the paper"));
    return s;
}

// Draws `lines` in `box`: in the body size when they fit, else a step smaller, cut to the box's width; lines below
// the box's height are left out and the last one shown ends with "…". The lines stand centred in the height.
void DrawFitted(PrintCanvas& canvas, const LabelBox& box, const QStringList& lines) {
    int lineHeight = 0;
    // Tries each size in turn and stops at the first where all lines fit both ways; when none
    // fits, the last, smaller size stays in use.
    for (const int size : kLabelFontSizes) {
        canvas.SetFontSize(size);
        // The height of a sample text serves as the line step.
        lineHeight = canvas.TextHeight(QStringLiteral("Ag"));
        bool fits = lineHeight > 0 && lines.size() * lineHeight <= box.height;
        for (qsizetype i = 0; fits && i < lines.size(); ++i) fits = canvas.TextWidth(lines[i]) <= box.width;
        if (fits) break;
    }
    // A font reporting no height draws nothing, which also avoids dividing by zero below.
    if (lineHeight <= 0) return;
    const qsizetype shown = std::min<qsizetype>(lines.size(), box.height / lineHeight);
    // The shown lines are centred: (100 - 90) / 2 puts the first one 5 below the box's top.
    const int top = box.y + int((box.height - shown * lineHeight) / 2);
    for (qsizetype i = 0; i < shown; ++i) {
        // The last shown line is marked only when lines below it were left out.
        const QString text = FitTextToWidth(canvas, lines[i], box.width, i == shown - 1 && shown < lines.size());
        if (!text.isEmpty()) canvas.TextOut(box.x, top + int(i) * lineHeight, text);
    }
}

} // namespace

const std::vector<LabelSheet>& BuiltInLabelSheets() {
    static const std::vector<LabelSheet> sheets = [] {
        const double in = kMmPerInch;
        // Letter sheets are given in inches times 25.4, so 2.625 inches is 66.675 mm.
        std::vector<LabelSheet> s{
            Sheet("letter-3x10", kLetterWidth, kLetterHeight, 0.5 * in, 0.1875 * in, 3, 10, 2.625 * in, in, 2.75 * in,
                  in),
            Sheet("letter-2x10", kLetterWidth, kLetterHeight, 0.5 * in, 0.15625 * in, 2, 10, 4 * in, in,
                  4.1875 * in, in),
            Sheet("a4-3x7", kA4Width, kA4Height, 15.1, 7.2, 3, 7, 63.5, 38.1, 66, 38.1),
            Sheet("a4-2x7", kA4Width, kA4Height, 15.1, 4.65, 2, 7, 99.1, 38.1, 101.6, 38.1),
            Sheet("a4-3x8", kA4Width, kA4Height, 4.5, 0, 3, 8, 70, 36, 70, 36),
            Sheet("a4-4x10", kA4Width, kA4Height, 21.5, 8, 4, 10, 48.5, 25.4, 48.5, 25.4),
            Sheet("single", kLetterWidth, kLetterHeight, 0, 0, 1, 1, 0, 0, 0, 0),
        };
        // Only this entry has a single place, and being last it is what back() returns for an
        // empty or unreadable setting.
        s.back().single = SingleLabelPlace{};
        return s;
    }();
    return sheets;
}

QString LabelSheetText(const LabelSheet& sheet) {
    // A built-in name must match exactly, case included; anything else is written as custom text
    // with every key, margins and pitch too.
    for (const LabelSheet& b : BuiltInLabelSheets())
        if (b.name == sheet.name) return sheet.name;
    // Each multi-argument arg call fills the lowest markers left, so %9 and %10 receive the pitch.
    return QStringLiteral("custom:paper=%1x%2;grid=%3x%4;label=%5x%6;margins=%7,%8;pitch=%9x%10")
        .arg(Number(sheet.paperWidth), Number(sheet.paperHeight))
        .arg(sheet.columns)
        .arg(sheet.rows)
        .arg(Number(sheet.labelWidth), Number(sheet.labelHeight), Number(sheet.top), Number(sheet.left),
             Number(sheet.pitchAcross), Number(sheet.pitchDown));
}

std::optional<LabelSheet> ReadLabelSheet(const QString& text, QString* why) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return BuiltInLabelSheets().back();
    for (const LabelSheet& b : BuiltInLabelSheets())
        if (t.compare(b.name, Qt::CaseInsensitive) == 0) return b;
    const QString prefix = QStringLiteral("custom:");
    // The whole trimmed text, prefix included, becomes the custom sheet's name.
    if (t.startsWith(prefix, Qt::CaseInsensitive)) return ReadCustomSheet(t.mid(prefix.size()), t, why);
    QStringList names;
    for (const LabelSheet& b : BuiltInLabelSheets()) names << b.name;
    return Fail(why, QStringLiteral("\"%1\" is not a sheet: the sheets are %2, or custom:...")
                         .arg(t.left(80), names.join(QStringLiteral(", "))));
}

LabelSheet LabelSheetOfSetting(const QString& setting, QString* note) {
    QString why;
    if (std::optional<LabelSheet> s = ReadLabelSheet(setting, &why)) return *s;
    if (note) *note = QStringLiteral("The label sheet in the settings can't be read (%1); the single label is used.").arg(why);
    return BuiltInLabelSheets().back();
}

QStringList ContactLabelLines(const TContactRecord& contact) {
    const QString a1 = FieldText(contact, kAddress1).trimmed();
    const QString a2 = FieldText(contact, kAddress2).trimmed();
    // A contact with no address line gets no label, whatever its name.
    if (a1.isEmpty() && a2.isEmpty()) return {};
    QStringList lines;
    if (const QString name = PrintedName(contact).trimmed(); !name.isEmpty()) lines << name;
    if (!a1.isEmpty()) lines << a1;
    if (!a2.isEmpty()) lines << a2;
    return lines;
}

bool ContactMatches(const TContactRecord& contact, const QString& text) {
    if (text.isEmpty()) return true;
    for (int f = 0; f < kFieldCount; ++f)
        if (FieldText(contact, ContactField(f)).contains(text, Qt::CaseInsensitive)) return true;
    return PrintedName(contact).contains(text, Qt::CaseInsensitive);
}

LabelCount ForEachContactLabel(const ContactBook& book, const QString& match,
                               const std::function<void(const QStringList&)>& visit) {
    LabelCount count;
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        const TContactRecord& r = book.Record(id);
        if (!ContactMatches(r, match)) return;
        const QStringList lines = ContactLabelLines(r);
        // Counted but not visited, so the caller can report them.
        if (lines.isEmpty()) {
            ++count.withoutAddress;
            return;
        }
        ++count.labels;
        if (visit) visit(lines);
    });
    return count;
}

LabelSheetWriter::LabelSheetWriter(PrintCanvas& canvas, const LabelSheet& sheet, int startAt)
    : canvas_(canvas), sheet_(sheet), cell_(startAt >= 1 && startAt <= sheet.Cells() ? startAt - 1 : 0) {}

void LabelSheetWriter::Begin() {
    // The single label keeps the printer's paper; a sheet sets its paper size before the document
    // begins.
    if (!sheet_.IsSingle()) canvas_.SetPaperSize(sheet_.paperWidth, sheet_.paperHeight);
    canvas_.BeginDoc();
    canvas_.SetFontName(QString::fromLatin1(kPrintFaceName));
    // Millimetres map to pixels by the horizontal resolution in both directions: 600 per inch
    // gives about 23.62 per mm.
    pixelsPerMm_ = canvas_.PixelsPerInchX() / kMmPerInch;
    // These offsets are subtracted in TextBox so paper-corner distances land on the canvas, whose
    // origin is the printable area's corner.
    printableLeft_ = canvas_.PrintableLeft();
    printableTop_ = canvas_.PrintableTop();
    pages_ = 1;
}

LabelBox LabelSheetWriter::TextBox(int cell) const {
    double x0, y0, x1, y1; // in printer pixels on the canvas
    // The single label is placed by PlaceLabel as a printed single label is, and its width and
    // height are scaled from its units, negative sizes counting as 0.
    if (const SingleLabelPlace* s = sheet_.single ? &*sheet_.single : nullptr) {
        const int ppi = canvas_.PixelsPerInchX();
        const LabelPosition at =
            PlaceLabel({ppi, canvas_.PageWidth(), canvas_.PageHeight()}, s->units, s->top, s->left);
        const double scale = ppi * (s->units == LabelUnits::Metric ? kInchesPerCentimetre : 1.0);
        x0 = at.x, y0 = at.y;
        x1 = x0 + std::max(0.0, s->width) * scale, y1 = y0 + std::max(0.0, s->height) * scale;
    } else {
        // Cells run across, then down: with 3 columns, cell 4 is column 1, row 1.
        const int column = cell % sheet_.columns, row = cell / sheet_.columns;
        // Padding is at most a quarter of the label, so an 8 mm wide label gets 2 mm, not 3.
        const double padAcross = std::min(kPaddingAcross, sheet_.labelWidth / 4);
        const double padDown = std::min(kPaddingDown, sheet_.labelHeight / 4);
        const double left = sheet_.left + column * sheet_.pitchAcross + padAcross;
        const double top = sheet_.top + row * sheet_.pitchDown + padDown;
        x0 = left * pixelsPerMm_ - printableLeft_;
        y0 = top * pixelsPerMm_ - printableTop_;
        x1 = (left + sheet_.labelWidth - 2 * padAcross) * pixelsPerMm_ - printableLeft_;
        y1 = (top + sheet_.labelHeight - 2 * padDown) * pixelsPerMm_ - printableTop_;
    }
    // Inside the label and inside what the printer can print, rounded inwards.
    const double far = 1 << 30;
    // Left and top round up and right and bottom round down, so the box never grows past the label
    // or the page; a box wholly off the page has size 0.
    const int left = int(std::ceil(std::clamp(x0, 0.0, far)));
    const int top = int(std::ceil(std::clamp(y0, 0.0, far)));
    const int right = int(std::floor(std::clamp(x1, 0.0, double(canvas_.PageWidth()))));
    const int bottom = int(std::floor(std::clamp(y1, 0.0, double(canvas_.PageHeight()))));
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

void LabelSheetWriter::Add(const QStringList& lines) {
    if (!canvas_.Printing()) {
        // The first label begins the document, which sets pages_ to 1.
        Begin();
    } else if (sheet_.IsSingle() || cell_ == sheet_.Cells()) {
        canvas_.NewPage();
        ++pages_;
        cell_ = 0;
    }
    DrawFitted(canvas_, TextBox(cell_), lines);
    ++cell_;
    ++labels_;
}

void LabelSheetWriter::Finish() {
    if (canvas_.Printing()) canvas_.EndDoc();
}

LabelRun PrintContactLabels(PrintCanvas& canvas, const LabelSheet& sheet, int startAt, const ContactBook& book,
                            const QString& match) {
    LabelSheetWriter writer(canvas, sheet, startAt);
    const LabelCount count = ForEachContactLabel(book, match, [&](const QStringList& lines) { writer.Add(lines); });
    // Finish runs before any error is raised; when no label was added it does nothing.
    writer.Finish();
    if (count.labels == 0) {
        // An empty book, or no match, is told apart from contacts that all lack an address.
        if (count.withoutAddress == 0)
            throw PrintError(match.isEmpty() ? QStringLiteral("the book has no contacts")
                                             : QStringLiteral("no contact matches \"%1\"").arg(match));
        throw PrintError(QStringLiteral("none of the %1 contacts chosen has an address").arg(count.withoutAddress));
    }
    return {count.labels, count.withoutAddress, writer.Pages()};
}

QString LabelRunSummary(const LabelRun& run) {
    // Singular and plural are chosen by count, and contacts left out are only mentioned when there
    // are some.
    QString text = run.labels == 1 ? QStringLiteral("1 label") : QStringLiteral("%1 labels").arg(run.labels);
    text += run.pages == 1 ? QStringLiteral(" on 1 sheet") : QStringLiteral(" on %1 sheets").arg(run.pages);
    if (run.withoutAddress == 1)
        text += QStringLiteral("; 1 contact without an address was left out");
    else if (run.withoutAddress > 1)
        text += QStringLiteral("; %1 contacts without an address were left out").arg(run.withoutAddress);
    return text + QLatin1Char('.');
}

} // namespace telvara
