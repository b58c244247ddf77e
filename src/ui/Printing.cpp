/*
 * Prints the contact sheet, the directory and composed messages, and splits edit-box text into its
 * displayed lines. Each print command hands its layout to Print, which returns false at once if
 * the printer choice is cancelled. Otherwise it runs the layout on a high-resolution printer under
 * a busy cursor inside RunCommand, so a thrown error is shown and yields false. WrappedLines
 * mirrors the box's own wrapping.
 */
#include "ui/Printing.h"
#include "core/ContactBook.h"
#include "core/print/MessagePrint.h"
#include "core/print/RecordPrint.h"
#include "platform/PrinterCanvas.h"
#include "ui/BusyCursor.h"
#include "ui/Services.h"

#include <QPlainTextEdit>
#include <QPrinter>
#include <QScrollBar>
#include <QTextLayout>

namespace telvara {

bool TMainPrinter::Print(const std::function<void(PrintCanvas&)>& document) {
    if (!dialogs_.ChoosePrinter(target_)) return false;
    return RunCommand(dialogs_, [&] {
        BusyCursor busy;
        QPrinter printer(QPrinter::HighResolution);
        SetUpPrinter(printer, target_);
        PrinterCanvas canvas(printer);
        document(canvas);
    });
}

bool TMainPrinter::CurrentRecord1Click(const TContactRecord& contact, const QStringList& commentLines) {
    return Print([&](PrintCanvas& canvas) { PrintContactSheet(canvas, state_, contact, commentLines); });
}

bool TMainPrinter::AllRecords1Click(const ContactBook& book) {
    return Print([&](PrintCanvas& canvas) { PrintDirectory(canvas, state_, book); });
}

bool TMainPrinter::PrintComposed(const QString& to, const QString& cc, const QString& subject,
                                 const QStringList& lines) {
    return Print([&](PrintCanvas& canvas) { PrintComposedMessage(canvas, state_, to, cc, subject, lines); });
}

QStringList WrappedLines(const QPlainTextEdit& box, const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList out;
    if (plain.isEmpty()) return out;
    // The width the box lays its text out in, whether or not it has been shown yet.
    int width = box.contentsRect().width() - 2 * int(box.document()->documentMargin());
    // An always-on scroll bar takes width even before the box is shown, so its hinted width comes
    // off.
    if (box.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) width -= box.verticalScrollBar()->sizeHint().width();
    // A zero or negative width, as in a box not yet sized, falls back to unwrapped lines.
    const bool wraps = box.lineWrapMode() != QPlainTextEdit::NoWrap && width > 0;
    QTextOption option;
    option.setWrapMode(box.wordWrapMode());
    QStringList paragraphs = plain.split(QLatin1Char('\n'));
    // For example, "a\nb\n" gives a and b, and a lone "\n" gives one empty line.
    if (paragraphs.size() > 1 && paragraphs.back().isEmpty())
        paragraphs.pop_back(); // a final line break ends the last line
    for (const QString& paragraph : paragraphs) {
        if (!wraps || paragraph.isEmpty()) {
            out << paragraph;
            continue;
        }
        QTextLayout layout(paragraph, box.font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Each line is laid out at the box's width before its text range is read; the loop
            // ends when the paragraph has no text left.
            line.setLineWidth(width);
            out << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return out;
}

} // namespace telvara
