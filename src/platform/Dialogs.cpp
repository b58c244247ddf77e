/*
 * Shows the program's message boxes, input boxes, file dialogs and print dialog on screen, and
 * holds the application's title and help file for the whole process. Each QtDialogs method opens a
 * modal Qt dialog over the active window and turns its answer into the program's own types.
 * Message maps a MsgKind to an icon and MsgButton flags to Qt standard buttons, then maps the
 * pressed button back. ChoosePrinter passes a PrintTarget into a QPrinter through SetUpPrinter
 * before the dialog and reads it back with TargetOf after it. The title and help file share one
 * static, so a later SetApplicationTitle changes the title of every Plain box shown after it.
 */
#include "platform/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>

namespace telvara {

namespace {
struct ApplicationInfo {
    QString title;
    QString helpFile;
};
// A function-local static is built on first use, so the setters work whenever they are called and
// each call changes the one shared record.
ApplicationInfo& Info() {
    static ApplicationInfo info;
    return info;
}
} // namespace

void SetApplicationTitle(const QString& title) {
    Info().title = title;
}

QString ApplicationTitle() {
    return Info().title;
}

void SetApplicationHelpFile(const QString& path) {
    Info().helpFile = path;
}

QString ApplicationHelpFile() {
    return Info().helpFile;
}

QString MsgTitle(MsgKind kind) {
    switch (kind) {
    case MsgKind::Plain:
        return ApplicationTitle();
    case MsgKind::Confirmation:
        return QStringLiteral("Confirm");
    case MsgKind::Warning:
        return QStringLiteral("Warning");
    case MsgKind::Information:
        return QStringLiteral("Information");
    case MsgKind::Error:
        return QStringLiteral("Error");
    }
    // Reached only for a value outside the enumerators, which gets an empty title.
    return {};
}

QString MsgKindName(MsgKind kind) {
    // A Plain box's title is the application title, which can change, so Plain gets a fixed name
    // here.
    return kind == MsgKind::Plain ? QStringLiteral("Plain") : MsgTitle(kind);
}

MsgButton QtDialogs::Message(MsgKind kind, const QString& text, MsgButtons buttons, const QString& title,
                             MsgButton defaultButton) {
    static const struct {
        MsgKind kind;
        QMessageBox::Icon icon;
    } icons[] = {{MsgKind::Plain, QMessageBox::NoIcon},
                 {MsgKind::Confirmation, QMessageBox::Question},
                 {MsgKind::Warning, QMessageBox::Warning},
                 {MsgKind::Information, QMessageBox::Information},
                 {MsgKind::Error, QMessageBox::Critical}};
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // A kind missing from the table keeps NoIcon.
    for (const auto& i : icons)
        if (i.kind == kind) icon = i.icon;
    QString shown = text;
    // Windows line ends become single newlines, so each break in the text is shown once.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, title.isEmpty() ? MsgTitle(kind) : title, shown, QMessageBox::NoButton,
                    QApplication::activeWindow());
    static const struct {
        MsgButton ours;
        QMessageBox::StandardButton qt;
    } map[] = {{MsgButton::Yes, QMessageBox::Yes}, {MsgButton::YesToAll, QMessageBox::YesToAll},
               {MsgButton::No, QMessageBox::No},   {MsgButton::NoToAll, QMessageBox::NoToAll},
               {MsgButton::Ok, QMessageBox::Ok},   {MsgButton::Cancel, QMessageBox::Cancel}};
    // An empty button set shows Ok alone.
    if (!buttons) buttons = MsgButton::Ok;
    for (const auto& m : map)
        if (buttons.testFlag(m.ours)) box.addButton(m.qt);
    for (const auto& m : map)
        if (defaultButton == m.ours && buttons.testFlag(m.ours)) box.setDefaultButton(m.qt);
    const int pressed = box.exec();
    for (const auto& m : map)
        if (pressed == m.qt) return m.ours;
    // Reached when the pressed value matches no button in the table, e.g. the box was closed: with
    // Yes|No it answers No, and with Yes|No|Cancel it answers Cancel.
    return buttons.testFlag(MsgButton::Cancel) ? MsgButton::Cancel : MsgButton::No;
}

bool QtDialogs::InputBox(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString typed =
        QInputDialog::getText(QApplication::activeWindow(), caption, prompt, QLineEdit::Normal, value, &ok);
    // On Cancel, value keeps its starting text.
    if (ok) value = typed;
    return ok;
}

QString QtDialogs::OpenFileName(const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, QString(), filter);
}

QString QtDialogs::SaveFileName(const QString& caption, const QString& filter, const QString& suggestedName) {
    // As QFileDialog::getSaveFileName, which would open in the working folder when given a name: this one
    // opens where the last file dialog was, with the name in its box.
    QFileDialog dialog(QApplication::activeWindow(), caption, QString(), filter);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!suggestedName.isEmpty()) dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted) return {};
    // value(0) gives an empty text if the dialog selected nothing.
    return dialog.selectedFiles().value(0);
}

void SetUpPrinter(QPrinter& printer, const PrintTarget& target) {
    if (!target.pdfFile.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(target.pdfFile);
    } else {
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setOutputFileName(QString());
        if (!target.printerName.isEmpty()) printer.setPrinterName(target.printerName);
    }
    // A copy count of zero or below prints one copy.
    printer.setCopyCount(std::max(1, target.copies));
    // Without a layout the printer keeps its own paper and margins.
    if (target.pageLayout) printer.setPageLayout(*target.pageLayout);
}

PrintTarget TargetOf(const QPrinter& printer) {
    PrintTarget target;
    // A PDF setup with no file name is read back as a printer, by its name.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        target.pdfFile = printer.outputFileName();
    else
        target.printerName = printer.printerName();
    target.copies = printer.copyCount();
    target.pageLayout = printer.pageLayout();
    return target;
}

bool QtDialogs::ChoosePrinter(PrintTarget& target) {
    QPrinter printer(QPrinter::HighResolution);
    SetUpPrinter(printer, target);
    QPrintDialog dialog(&printer, QApplication::activeWindow());
    // Every command prints its whole document: no page ranges, no selection.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Only an accepted dialog writes target, so a cancel leaves the caller's choice unchanged.
    target = TargetOf(printer);
    return true;
}

} // namespace telvara
