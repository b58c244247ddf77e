#pragma once
// File > Restore...: the book's kept changes of the last days, newest first, each with its time and name; Restore
// puts the book back as it was before the chosen one, Cancel (or Escape) leaves it.
#include "core/BookHistory.h"
#include "ui/TopWindow.h"

#include <vector>

class QListWidget;
class QPushButton;

namespace telvara {

class TRestoreForm : public TopWindow {
    Q_OBJECT
public:
    explicit TRestoreForm(const std::vector<HistoryStep>& steps);

    // The number of the step chosen with Restore; 0 before that.
    qint64 Chosen() const { return chosen_; }
    // "2026-12-13 18:20:05  Delete": a step as the list shows it, in local time.
    static QString StepText(const HistoryStep& step);

private:
    void RestoreBtnClick();

    std::vector<HistoryStep> steps_;
    qint64 chosen_ = 0;
    QListWidget* StepList = nullptr;
    QPushButton* RestoreBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

} // namespace telvara
