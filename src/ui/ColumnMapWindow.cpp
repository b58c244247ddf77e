/*
 * Builds a dialog from the first rows of a CSV file. Each column gets a row with its number, up to
 * four sample values and a box of targets, preselected from a guess. Choice reads the boxes back
 * in column order into a CsvColumns marked recognised. A comment-line column is labelled from the
 * header row when the check box says the first row holds names. The column count is the widest of
 * the sampled rows, so a column that appears only further down the file gets no box.
 */
#include "ui/ColumnMapWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace telvara {

namespace {

using exchange::Target;

// The choices of each column, in the order the box lists them.
const std::vector<std::pair<Target, QString>>& Choices() {
    // The list is built once, on the first call. It holds the exchange items in their own order,
    // leaving out CommentLine, and then adds "A comment line" and "Leave out", so those two always
    // end the list.
    static const std::vector<std::pair<Target, QString>> choices = [] {
        std::vector<std::pair<Target, QString>> c;
        for (const exchange::ExchangeItem& item : exchange::ExchangeItems())
            if (item.target != Target::CommentLine) c.emplace_back(item.target, QString::fromLatin1(item.label));
        c.emplace_back(Target::CommentLine, QStringLiteral("A comment line"));
        c.emplace_back(Target::Skip, QStringLiteral("Leave out"));
        return c;
    }();
    return choices;
}

// Because the loops run while r <= kSampleRows, up to four rows are read: the header and three
// more.
constexpr int kSampleRows = 3;

} // namespace

TColumnMapForm::TColumnMapForm(const std::vector<QStringList>& rows, const exchange::CsvColumns& guess, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ColumnMapForm"));
    setWindowTitle(QStringLiteral("Import Columns"));
    if (!rows.empty()) header_ = rows.front();
    qsizetype columns = 0;
    // For example, rows of sizes 3, 5, 4, 2 and 6 give columns = 5: the fifth row, of 6 cells, is
    // never sampled.
    for (size_t r = 0; r < rows.size() && r <= size_t(kSampleRows); ++r) columns = std::max(columns, rows[r].size());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("The program does not know the columns of this file. Choose what "
                                                "each column holds:"),
                                 this));
    auto* grid = new QGridLayout;
    auto* inner = new QWidget;
    inner->setLayout(grid);
    grid->addWidget(new QLabel(QStringLiteral("<b>Column</b>")), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("<b>First values</b>")), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Holds</b>")), 0, 2);
    for (qsizetype c = 0; c < columns; ++c) {
        QStringList samples;
        for (size_t r = 0; r < rows.size() && r <= size_t(kSampleRows); ++r)
            samples << (c < rows[r].size() ? rows[r][c].left(40).replace(QLatin1Char('\n'), QLatin1Char(' '))
                                           : QString());
        grid->addWidget(new QLabel(QString::number(c + 1)), int(c) + 1, 0);
        grid->addWidget(new QLabel(samples.join(QStringLiteral(" | "))), int(c) + 1, 1);
        auto* box = new QComboBox;
        box->setObjectName(QStringLiteral("Column%1").arg(c + 1));
        for (const auto& [target, name] : Choices()) box->addItem(name, int(target));
        const Target start =
            size_t(c) < guess.columns.size() ? guess.columns[size_t(c)].target : exchange::Target::CommentLine;
        // findData gives -1 for a target not in the list, and the max then picks the first choice.
        box->setCurrentIndex(std::max(0, box->findData(int(start))));
        grid->addWidget(box, int(c) + 1, 2);
        boxes_.push_back(box);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
    FirstRowBox = new QCheckBox(QStringLiteral("The first row names the columns"), this);
    FirstRowBox->setObjectName(QStringLiteral("FirstRowBox"));
    FirstRowBox->setChecked(true);
    layout->addWidget(FirstRowBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 420);
}

ColumnChoice TColumnMapForm::Choice() const {
    ColumnChoice choice;
    choice.firstRowIsHeader = FirstRowBox->isChecked();
    for (size_t c = 0; c < boxes_.size(); ++c) {
        exchange::CsvColumn column;
        column.target = Target(boxes_[c]->currentData().toInt());
        // Only comment-line columns get a label. For example, the third column with a blank header
        // name, or with the check box off, becomes "Column 3".
        if (column.target == Target::CommentLine) {
            const QString name =
                choice.firstRowIsHeader && qsizetype(c) < header_.size() ? header_[qsizetype(c)].trimmed() : QString();
            column.label = name.isEmpty() ? QStringLiteral("Column %1").arg(c + 1) : name;
        }
        choice.columns.columns.push_back(column);
    }
    // Marked recognised, since the user has now named what every listed column holds.
    choice.columns.recognised = true;
    return choice;
}

} // namespace telvara
