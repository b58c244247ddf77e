#pragma once
// Tools > Find...: the find box over the main window. As the person types, every contact holding the words in any
// field is listed with the field that holds them, the match marked; Return or a double-click shows the contact in
// the main window, Escape closes. The search runs on a thread of its own and starts again at every keystroke.
#include "core/find/ContactFinder.h"
#include "ui/TopWindow.h"

#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;
class QTreeView;

namespace telvara {

class FoundModel;

class TFindForm : public TopWindow {
    Q_OBJECT
public:
    // `show` puts a contact of `book` on the main window and answers whether it could (not while one is typed).
    TFindForm(const ContactBook& book, std::function<bool(NodeId)> show, QWidget* parent = nullptr);
    ~TFindForm() override;

    // Shows the window over its parent with the typed text selected, so that typing replaces it.
    void Find1Click();
    // Keeps the index ready from now on, while the window is closed too: made, and brought up to date after every
    // change to the book, a step at a time while the program waits for the person, so that the first find answers
    // at once.
    void PrepareAhead();
    // The contacts listed so far, and whether the search for them is still going on.
    int Found() const;
    bool Searching() const { return searching_; }

signals:
    // A search came to its end (for a test that waits for one).
    void SearchEnded();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TextChanged();
    void StartGettingReady();
    void GetReady();
    void StartSearch();
    void Take(uint64_t serial, std::vector<FindHit> hits, bool last);
    void ShowBtnClick();
    void FollowBook();
    void SetStatus(const QString& text);

    ContactFinder finder_;
    std::function<bool(NodeId)> show_;
    FoundModel* model_ = nullptr;
    FindQuery query_;
    QThreadPool pool_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    uint64_t serial_ = 0;  // the text's, one more at every change
    uint64_t started_ = 0; // the serial of the last search started, so that one text is searched once
    bool searching_ = false;
    QTimer* prepare_ = nullptr;
    QTimer* follow_ = nullptr;
    QTimer* ahead_ = nullptr;

    QLineEdit* FindEdt = nullptr;
    QTreeView* FoundList = nullptr;
    QLabel* StatusLbl = nullptr;
    QPushButton* ShowBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
};

} // namespace telvara
