#pragma once
// The File menu's Import... and Export...: the file dialogs, the preview of what a file brings in and of what the
// book can't store, the duplicate question for each contact already in the book, the column window for a CSV
// file of unknown columns, and one save of the book at the end. The reading, mapping and writing are core's.
#include "core/ContactBook.h"
#include "core/exchange/Exchange.h"
#include "platform/Dialogs.h"
#include "ui/ColumnMapWindow.h"

#include <functional>
#include <optional>

class QWidget;

namespace telvara {

class TImportExport {
public:
    // Asks which field each column of a CSV file holds; nothing when the user cancels.
    using ColumnChooser = std::function<std::optional<ColumnChoice>(const exchange::ImportPlan& plan)>;

    inline static const QString kFilter = QStringLiteral("vCard Files (*.vcf);;CSV Files (*.csv);;All Files (*)");

    // Asks through `dialogs`; the column window opens over `parent`.
    TImportExport(Dialogs& dialogs, ContactBook& book, QWidget* parent);

    // Imports a file the user picks into the book, all or nothing. Answers whether contacts came in (the
    // first of them is then current).
    bool Import();
    // Writes the whole book, or the contact on screen, to a file the user picks.
    void Export();

    // Tests answer the column window themselves.
    void SetColumnChooser(ColumnChooser chooser) { chooseColumns_ = std::move(chooser); }

private:
    bool Preview(const exchange::ImportPlan& plan, const QString& path);
    exchange::DuplicateAnswer AskDuplicate(const ContactFields& existing, bool many);

    Dialogs& dialogs_;
    ContactBook& book_;
    ColumnChooser chooseColumns_;
};

} // namespace telvara
