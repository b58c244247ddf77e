/*
 * Builds the restore dialog: the history steps in the order given, Restore and Cancel buttons, and
 * the keys bound to them. Restore, a double-click or Return records the selected step's number and
 * accepts; Cancel or Escape rejects and leaves the chosen number at zero.
 */
#include "ui/RestoreWindow.h"
#include "ui/Named.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace telvara {

// The steps are copied, so list rows keep matching their indexes whatever happens to the caller's
// vector.
TRestoreForm::TRestoreForm(const std::vector<HistoryStep>& steps) : steps_(steps) {
    setObjectName(QStringLiteral("RestoreForm"));
    setWindowTitle(QStringLiteral("Restore"));
    auto* layout = new QVBoxLayout(this);
    StepList = Named(new QListWidget(this), "StepList");
    auto* label = new QLabel(QStringLiteral("&Put the book back as it was before this change:"), this);
    label->setBuddy(StepList);
    StepList->setAccessibleName(QStringLiteral("Changes"));
    for (const HistoryStep& step : steps_) StepList->addItem(StepText(step));
    // The first row is selected so Restore works at once; with no steps the button is disabled
    // instead.
    if (!steps_.empty()) StepList->setCurrentRow(0);
    StepList->setMinimumSize(320, 200);
    layout->addWidget(label);
    layout->addWidget(StepList);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    RestoreBtn = Named(new QPushButton(QStringLiteral("&Restore"), this), "RestoreBtn",
                       "Put the book back as it was before the chosen change");
    CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn", "Leave the book as it is");
    RestoreBtn->setEnabled(!steps_.empty());
    buttons->addWidget(RestoreBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    // Return in the list restores the change with the focus; Escape cancels.
    SetDefaultButton(RestoreBtn);
    SetEscapeButton(CancelBtn);
    connect(RestoreBtn, &QPushButton::clicked, this, &TRestoreForm::RestoreBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(StepList, &QListWidget::itemDoubleClicked, this, &TRestoreForm::RestoreBtnClick);
    StepList->setFocus();
}

QString TRestoreForm::StepText(const HistoryStep& step) {
    // Local time with seconds, then two spaces before the step's name.
    return step.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ") + step.name;
}

void TRestoreForm::RestoreBtnClick() {
    const int row = StepList->currentRow();
    // With no selection the row is -1, and the dialog stays open.
    if (row < 0 || size_t(row) >= steps_.size()) return;
    chosen_ = steps_[size_t(row)].number;
    done(QDialog::Accepted);
}

} // namespace telvara
