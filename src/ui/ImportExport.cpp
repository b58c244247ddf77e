/*
 * Leads Import and Export from the dialogs to core's exchange functions. Import goes through the
 * file dialog, the read under a busy cursor, the checks for errors, size and emptiness, the column
 * choice for an unrecognised CSV file, the preview, and then the import, whose duplicate questions
 * pause the busy cursor; each step that fails or is refused ends it with false. Export asks
 * whether all contacts or only the current one go out, takes the format from the file name and
 * reports how many were written. A false from RunCommand ends either command there.
 */
#include "ui/ImportExport.h"
#include "core/Text.h"
#include "ui/BusyCursor.h"
#include "ui/Services.h"

#include <QFileInfo>

namespace telvara {

namespace {

using namespace exchange;

// What the book can't store is listed up to this many lines in the preview; the rest are counted.
constexpr int kReportLines = 12;

// One contact is singular and every other count plural: 0 gives "0 contacts", 1 "1 contact", 5 "5
// contacts".
QString Contacts(qsizetype n) {
    return n == 1 ? QStringLiteral("1 contact") : QStringLiteral("%1 contacts").arg(n);
}

// The two names are joined by one space, so a contact with only a last name begins with a space.
QString NameOf(const ContactFields& f) {
    return f[kFirstName] + QLatin1Char(' ') + f[kLastName];
}

} // namespace

TImportExport::TImportExport(Dialogs& dialogs, ContactBook& book, QWidget* parent) : dialogs_(dialogs), book_(book) {
    // The default chooser shows the column window over parent with at most the first four rows as
    // a sample: a plan of 2 rows passes both, one of 10 passes 4. Cancel gives no choice, and
    // Import then stops.
    chooseColumns_ = [parent](const ImportPlan& plan) -> std::optional<ColumnChoice> {
        const std::vector<QStringList> first(plan.rows.begin(),
                                             plan.rows.begin() + std::min<size_t>(plan.rows.size(), 4));
        TColumnMapForm form(first, plan.columns, parent);
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        return form.Choice();
    };
}

bool TImportExport::Import() {
    const QString path = dialogs_.OpenFileName(QStringLiteral("Import"), kFilter);
    if (path.isEmpty()) return false;
    ImportPlan plan;
    // The plan is filled only inside the command; if RunCommand answers false, nothing has been
    // asked.
    if (!RunCommand(dialogs_, [&] {
            BusyCursor busy;
            plan = ReadImportFile(path);
        }))
        return false;
    // Errors are checked before the size, and both before the column window, so a broken or
    // oversized file never reaches the person's choices.
    if (plan.fault != ImportFault::None) {
        dialogs_.Message(MsgKind::Warning,
                         QStringLiteral("%1 can't be imported: %2. Nothing was imported.").arg(path, plan.FaultText()));
        return false;
    }
    if (plan.tooMany) {
        dialogs_.Message(MsgKind::Warning,
                         QStringLiteral("%1 holds more than %2 contacts, more than can be imported at once. Nothing "
                                        "was imported.")
                             .arg(path)
                             .arg(ImportLimits().maxContacts));
        return false;
    }
    // Only a CSV file with rows and unrecognised columns asks for them. The emptiness check comes
    // after PlanCsv, so it judges the plan as the chosen columns and header row left it.
    if (plan.format == ImportFormat::Csv && !plan.columns.recognised && !plan.rows.empty()) {
        const std::optional<ColumnChoice> choice = chooseColumns_(plan);
        if (!choice) return false;
        PlanCsv(plan, choice->columns, choice->firstRowIsHeader);
    }
    if (plan.contacts.empty()) {
        dialogs_.Message(MsgKind::Information, QStringLiteral("%1 holds no contacts to import.").arg(path));
        return false;
    }
    if (!Preview(plan, path)) return false;

    // With more than one contact, the duplicate question also offers Yes to All and No to All.
    const bool many = plan.contacts.size() > 1;
    ImportResult result;
    if (!RunCommand(dialogs_, [&] {
            BusyCursor busy;
            result = ImportContacts(book_, plan, [&](const ContactFields& existing) {
                // The busy cursor is paused for as long as the question waits for an answer.
                BusyCursor::Pause pause;
                return AskDuplicate(existing, many);
            });
        }))
        return false; // the book and its file are as they were
    QString done = result.added == 1 ? QStringLiteral("1 contact was imported.")
                                     : QStringLiteral("%1 contacts were imported.").arg(result.added);
    // Declined duplicates are added to the message: 3 added and 1 declined read "3 contacts were
    // imported. 1 contact already in the book was left out."
    if (result.declined > 0)
        done +=
            QStringLiteral(" %1 already in the book %2 left out.")
                .arg(Contacts(result.declined), result.declined == 1 ? QStringLiteral("was") : QStringLiteral("were"));
    dialogs_.Message(MsgKind::Information, done);
    // True only when at least one contact came in, so declining every duplicate answers false.
    return result.added > 0;
}

// How many contacts come in, and what of them the book can't store; the user confirms before anything changes.
bool TImportExport::Preview(const ImportPlan& plan, const QString& path) {
    const qsizetype n = qsizetype(plan.contacts.size());
    QString text = QStringLiteral("%1 %2 imported from %3.").arg(Contacts(n), QStringLiteral("will be"), path);
    const QStringList report = plan.Report();
    if (!report.isEmpty()) {
        text += QStringLiteral("\r\n\r\nWhat the book can't store:");
        // The report is cut at kReportLines: with 15 lines, the preview shows 12 and then "... and
        // 3 more."
        for (qsizetype i = 0; i < std::min<qsizetype>(report.size(), kReportLines); ++i)
            text += QStringLiteral("\r\n") + report[i];
        if (report.size() > kReportLines)
            text += QStringLiteral("\r\n... and %1 more.").arg(report.size() - kReportLines);
    }
    // Contacts with nothing to store are counted apart from the report, with the verb matching the
    // count.
    if (plan.emptyLeftOut > 0)
        text += QStringLiteral("\r\n\r\n%1 without anything to store %2 left out.")
                    .arg(Contacts(plan.emptyLeftOut),
                         plan.emptyLeftOut == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    text += QStringLiteral("\r\n\r\nImport ") + (n == 1 ? QStringLiteral("it?") : QStringLiteral("them?"));
    // Only Yes goes on; any other answer from the box answers false, before the book is touched.
    return dialogs_.Message(MsgKind::Confirmation, text, MsgButton::Yes | MsgButton::No) == MsgButton::Yes;
}

// The question of the normal Save, with "Yes to All" and "No to All" when the file brings in more than one contact.
DuplicateAnswer TImportExport::AskDuplicate(const ContactFields& existing, bool many) {
    const QString question =
        NameOf(existing) + QStringLiteral(" already exists.  Would you like to add another record?");
    MsgButtons buttons = MsgButton::Yes | MsgButton::No;
    // The "to all" buttons exist only for a file of several contacts, so one contact gets a plain
    // Yes or No.
    if (many) buttons |= MsgButton::YesToAll | MsgButton::NoToAll;
    switch (dialogs_.Message(MsgKind::Confirmation, question, buttons)) {
    case MsgButton::Yes:
        return DuplicateAnswer::Yes;
    case MsgButton::YesToAll:
        return DuplicateAnswer::YesToAll;
    case MsgButton::NoToAll:
        return DuplicateAnswer::NoToAll;
    // Any answer other than the three named ones, No included, is taken as No.
    default:
        return DuplicateAnswer::No;
    }
}

void TImportExport::Export() {
    const int32_t count = book_.RecordCount();
    // An empty book, or one without a root, has nothing to export; this message comes before any
    // file dialog.
    if (count <= 0 || book_.Root() == kNoNode) {
        dialogs_.Message(MsgKind::Information, QStringLiteral("There are no contacts to export."));
        return;
    }
    NodeId only = kNoNode;
    // With several contacts and one current, the person picks all (Yes), the current one (No) or
    // nothing (Cancel). With exactly one contact, it goes out as the single current one.
    if (count > 1 && book_.Current() != kNoNode) {
        const MsgButton all =
            dialogs_.Message(MsgKind::Confirmation,
                             QStringLiteral("Export all %1 contacts?\r\n\r\nChoose No to export only %2.")
                                 .arg(count)
                                 .arg(NameOf(ReadFields(book_.Record(book_.Current())))),
                             MsgButton::Yes | MsgButton::No | MsgButton::Cancel);
        if (all == MsgButton::Cancel) return;
        if (all == MsgButton::No) only = book_.Current();
    } else if (count == 1) {
        only = book_.Current();
    }
    QString path = dialogs_.SaveFileName(QStringLiteral("Export"), kFilter);
    if (path.isEmpty()) return;
    // The name says the format: CSV for *.csv, else vCard; a name without an extension gets ".vcf".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) path += QStringLiteral(".vcf");
    // Only a .csv suffix, in any case, gives CSV: "list.CSV" is CSV, while "list.txt" is written
    // as vCard under its own name.
    const ExportFormat format = suffix == u"csv" ? ExportFormat::Csv : ExportFormat::VCard30;
    if (!RunCommand(dialogs_, [&] {
            BusyCursor busy;
            ExportToFile(book_, path, format, only);
        }))
        return;
    // The count reported is the book's when no single contact was chosen, else 1.
    const qsizetype written = only == kNoNode ? count : 1;
    dialogs_.Message(MsgKind::Information,
                     QStringLiteral("%1 %2 exported to %3.")
                         .arg(Contacts(written), written == 1 ? QStringLiteral("was") : QStringLiteral("were"), path));
}

} // namespace telvara
