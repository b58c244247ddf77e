/*
 * Finds contacts in a book as text is typed. TextChanged cancels any running search, clears the
 * model and calls GetReady, which advances the finder's index a step per event-loop turn; once the
 * index is whole, StartSearch runs the query on a one-thread pool that posts its hits back in
 * batches to Take. A serial number drops batches from searches typed past, and the book's
 * generation marks the model stale, which makes Take, ShowBtnClick and FollowBook (polled every
 * 500 ms while shown) start the search over. MarkDelegate draws the matched part of each text in
 * bold, and ShowBtnClick hands the chosen contact's id to the show callback.
 */
#include "ui/FindWindow.h"
#include "core/Text.h"
#include "ui/Named.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace telvara {

namespace {

// The first contacts found go to the list at once; the rest in larger batches.
constexpr size_t kFirstBatch = 50;
// A search with a million hits posts one batch of 50 and then about 50 batches of 20000, keeping
// the queued calls to the window few.
constexpr size_t kBatch = 20000;

// Carries the match's start and length as a QPoint (x is the start, y the length); only the text
// column answers it.
constexpr int kMatchRole = Qt::UserRole + 1;

// Indexed directly by the field's value, so `field` must be one of the eight values and the
// table's order must follow ContactField's.
QString FieldName(ContactField field) {
    static const char* const names[] = {"Last name",  "First name",     "Address",        "Address",
                                        "Home phone", "Business phone", "E-mail address", "Comments"};
    return QString::fromLatin1(names[field]);
}

} // namespace

// The contacts found, read from the book as the list shows them; nothing while the book has changed since.
class FoundModel : public QAbstractTableModel {
public:
    FoundModel(const ContactBook& book, QObject* parent) : QAbstractTableModel(parent), book_(book) {}

    // Records the book's generation here; every hit added afterwards counts as current only while
    // the book keeps that generation.
    void Clear(const FindQuery& query) {
        beginResetModel();
        hits_.clear();
        query_ = query;
        generation_ = book_.Generation();
        endResetModel();
    }
    // An empty batch returns early, since beginInsertRows would otherwise be given a last row
    // before its first.
    void Add(const std::vector<FindHit>& hits) {
        if (hits.empty()) return;
        // With 50 rows held and 20000 added, rows 50 to 20049 are announced.
        beginInsertRows({}, int(hits_.size()), int(hits_.size() + hits.size()) - 1);
        hits_.insert(hits_.end(), hits.begin(), hits.end());
        endInsertRows();
    }
    // While stale, data answers nothing, so ids from an older book are never read.
    bool Stale() const { return generation_ != book_.Generation(); }
    // Answers null for row -1 (an invalid index) and for rows past the end.
    const FindHit* Hit(int row) const { return row >= 0 && size_t(row) < hits_.size() ? &hits_[row] : nullptr; }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(hits_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0   ? QStringLiteral("Name")
               : section == 1 ? QStringLiteral("Found in")
                              : QStringLiteral("Text");
    }

    // The record is read anew on each call through the hit's id, so cells always show the book as
    // it now stands.
    QVariant data(const QModelIndex& index, int role) const override {
        const FindHit* hit = Hit(index.row());
        if (!hit || Stale()) return {};
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != kMatchRole && role != Qt::ToolTipRole)
            return {};
        const TContactRecord& rec = book_.Record(hit->id);
        switch (index.column()) {
        case 0:
            if (role == kMatchRole) return {};
            return FirstAndLastName(rec).trimmed();
        case 1:
            if (role == kMatchRole) return {};
            return FieldName(hit->field);
        default: {
            const ShortText& t = rec.field[hit->field];
            // The span is found on this same one-line text, so its positions match what the
            // delegate draws.
            const QString text = WithLineBreaks(FromStored(t.data(), t.size()), u" ");
            if (role == kMatchRole) {
                const MatchSpan s = FindMatchSpan(text, hit->field, query_);
                return QPoint(int(s.start), int(s.length));
            }
            if (role == Qt::AccessibleTextRole) return FieldName(hit->field) + QStringLiteral(": ") + text;
            return text;
        }
        }
    }

private:
    const ContactBook& book_;
    std::vector<FindHit> hits_;
    FindQuery query_;
    uint64_t generation_ = 0;
};

namespace {

// Draws a found text with the part that matched in bold on the highlight colour.
class MarkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPoint span = index.data(kMatchRole).toPoint();
        // A zero length, or no span at all (an empty variant gives QPoint(0, 0)), falls back to
        // the standard drawing.
        if (span.y() <= 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // The item's background and selection are drawn without text, and the text is then drawn
        // by hand in three parts.
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // The 3-pixel inset on each side keeps the text off the cell's edges, and the clip keeps
        // long text inside the cell.
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(3, 0, -3, 0);
        painter->save();
        painter->setClipRect(area);
        const bool selected = opt.state & QStyle::State_Selected;
        const QColor ink = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        QFont bold = opt.font;
        bold.setBold(true);
        int x = area.left();
        // For "Jane Smith" with span (5, 3), the parts are "Jane ", "Smi" and "th".
        const QString parts[] = {text.left(span.x()), text.mid(span.x(), span.y()), text.mid(span.x() + span.y())};
        for (int i = 0; i < 3; ++i) {
            const QFont& font = i == 1 ? bold : opt.font;
            const int width = QFontMetrics(font).horizontalAdvance(parts[i]);
            const QRect r(x, area.top(), width, area.height());
            // A selected row already has the highlight colour, so only unselected rows get the
            // lighter fill behind the match.
            if (i == 1 && !selected) painter->fillRect(r, opt.palette.color(QPalette::Highlight).lighter(170));
            painter->setFont(font);
            painter->setPen(ink);
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, parts[i]);
            // Each part starts where the last one ended, measured in its own font, so the wider
            // bold middle doesn't overlap the rest.
            x += width;
        }
        painter->restore();
    }
};

} // namespace

TFindForm::TFindForm(const ContactBook& book, std::function<bool(NodeId)> show, QWidget* parent)
    : finder_(book), show_(std::move(show)) {
    // Re-parenting with the window's own flags keeps it a separate top-level window owned by
    // `parent`.
    setParent(parent, windowFlags()); // over the main window, without blocking it
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(QStringLiteral("Find"));
    // With one thread, a new search waits in the queue until the cancelled one returns, which it
    // does at its next hit.
    pool_.setMaxThreadCount(1);

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Find contacts holding:"), this);
    FindEdt = Named(new QLineEdit(this), "FindEdt",
                    "Any part of a name, address, phone number, e-mail address or comment; several words all must "
                    "be found");
    FindEdt->setAccessibleName(QStringLiteral("Find contacts holding"));
    FindEdt->setClearButtonEnabled(true);
    label->setBuddy(FindEdt);
    layout->addWidget(label);
    layout->addWidget(FindEdt);

    model_ = new FoundModel(book, this);
    FoundList = Named(new QTreeView(this), "FoundList");
    FoundList->setAccessibleName(QStringLiteral("Contacts found"));
    // The list's inner areas pass the focus on to it, and say so to a screen reader under the same names.
    FoundList->viewport()->setAccessibleName(QStringLiteral("Contacts found"));
    FoundList->header()->viewport()->setAccessibleName(QStringLiteral("Columns of the contacts found"));
    FoundList->setModel(model_);
    FoundList->setRootIsDecorated(false);
    FoundList->setUniformRowHeights(true); // the list may hold a million rows
    FoundList->setAllColumnsShowFocus(true);
    FoundList->setSelectionMode(QAbstractItemView::SingleSelection);
    FoundList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Only the text column has a match span to mark.
    FoundList->setItemDelegateForColumn(2, new MarkDelegate(FoundList));
    FoundList->header()->setStretchLastSection(true);
    FoundList->setColumnWidth(0, 160);
    FoundList->setColumnWidth(1, 110);
    FoundList->setMinimumSize(560, 260);
    layout->addWidget(FoundList);

    StatusLbl = Named(new QLabel(this), "StatusLbl");
    StatusLbl->setAccessibleName(QStringLiteral("Find status"));
    layout->addWidget(StatusLbl);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ShowBtn =
        Named(new QPushButton(QStringLiteral("&Show"), this), "ShowBtn", "Show the chosen contact in the main window");
    CloseBtn = Named(new QPushButton(QStringLiteral("Close"), this), "CloseBtn", "Close the find box");
    buttons->addWidget(ShowBtn);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);
    // Return in the box or the list shows the chosen contact (the first, when none is chosen); Escape closes.
    SetDefaultButton(ShowBtn);
    SetEscapeButton(CloseBtn);
    // Enabled once a search adds rows.
    ShowBtn->setEnabled(false);

    // A zero-interval single-shot timer runs GetReady once per event-loop turn, so the window
    // keeps answering between index steps.
    prepare_ = new QTimer(this);
    prepare_->setSingleShot(true);
    prepare_->setInterval(0);
    connect(prepare_, &QTimer::timeout, this, &TFindForm::GetReady);
    // The book changes only in the main window; the list follows it while this window is open.
    follow_ = new QTimer(this);
    // Started and stopped by FollowBook, following whether the window is visible.
    follow_->setInterval(500);
    connect(follow_, &QTimer::timeout, this, &TFindForm::FollowBook);
    // Once PrepareAhead starts it, this timer keeps restarting the index steps every 500 ms, so
    // the index is brought up to date even while the window is hidden.
    ahead_ = new QTimer(this);
    ahead_->setInterval(500);
    connect(ahead_, &QTimer::timeout, this, &TFindForm::StartGettingReady);

    connect(FindEdt, &QLineEdit::textChanged, this, &TFindForm::TextChanged);
    connect(ShowBtn, &QPushButton::clicked, this, &TFindForm::ShowBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);
    connect(FoundList, &QAbstractItemView::doubleClicked, this, &TFindForm::ShowBtnClick);
    // Lets eventFilter move Down and Page Down from the box into the list.
    FindEdt->installEventFilter(this);
}

// The worker still posts its calls to `this`, so it is told to stop and waited for before the
// members go.
TFindForm::~TFindForm() {
    if (cancel_) cancel_->store(true);
    pool_.waitForDone();
}

void TFindForm::Find1Click() {
    show();
    raise();
    activateWindow();
    FindEdt->setFocus();
    FindEdt->selectAll();
    // Now that the window is visible, this also starts the 500 ms polling.
    FollowBook();
    // The index is made while the person starts typing, so that the first letters find at once.
    StartGettingReady();
}

void TFindForm::PrepareAhead() {
    ahead_->start();
    StartGettingReady();
}

int TFindForm::Found() const {
    return model_->rowCount({});
}

void TFindForm::SetStatus(const QString& text) {
    StatusLbl->setText(text);
}

// On activation, the book is checked at once rather than on the next timer tick.
void TFindForm::changeEvent(QEvent* event) {
    TopWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FollowBook();
}

bool TFindForm::eventFilter(QObject* watched, QEvent* event) {
    // Down (or Page Down) in the box goes into the list, on its first contact.
    if (watched == FindEdt && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only unmodified keys, and only when there are rows; otherwise the box keeps the key.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_PageDown) && key->modifiers() == Qt::NoModifier &&
            model_->rowCount({}) > 0) {
            FoundList->setFocus();
            // A row already chosen is kept.
            if (!FoundList->currentIndex().isValid()) FoundList->setCurrentIndex(model_->index(0, 0));
            return true;
        }
    }
    return TopWindow::eventFilter(watched, event);
}

void TFindForm::FollowBook() {
    if (isVisible()) {
        if (!follow_->isActive()) follow_->start();
    } else {
        follow_->stop();
    }
    // With an empty query there is nothing to redo; the next change of text clears the model
    // anyway.
    if (model_->Stale() && !query_.Empty()) TextChanged();
}

void TFindForm::TextChanged() {
    // The old worker holds its own copy of this flag, so it still sees the cancel after this
    // pointer is dropped.
    if (cancel_) cancel_->store(true);
    cancel_.reset();
    // Bumping the serial makes Take drop any batches the old search has already queued.
    ++serial_;
    searching_ = false;
    query_ = FindQuery(FindEdt->text());
    model_->Clear(query_);
    ShowBtn->setEnabled(false);
    SetStatus({});
    // This either starts the search at once, when the index is whole, or takes the next index
    // step.
    GetReady();
}

// Starts the steps that bring the index up to date, unless it is or they run already.
void TFindForm::StartGettingReady() {
    if (!finder_.Ready() && !prepare_->isActive()) prepare_->start();
}

// The index is built a step at a time when the window opens (and after a change to the book), the window
// answering between the steps; the search starts when it is whole.
void TFindForm::GetReady() {
    // Prepare takes one step of kFindStepContacts contacts and answers false until the index is
    // whole.
    if (!finder_.Prepare(kFindStepContacts)) {
        if (!query_.Empty())
            SetStatus(QStringLiteral("Getting ready to find: %1 %").arg(int(finder_.Progress() * 100)));
        prepare_->start();
        return;
    }
    prepare_->stop();
    // Comparing started_ with serial_ keeps a later GetReady, from the timer or StartGettingReady,
    // from starting the same search twice.
    if (!query_.Empty() && started_ != serial_) StartSearch();
}

void TFindForm::StartSearch() {
    // The worker holds this shared index, so it stays alive even if the finder replaces its own.
    const std::shared_ptr<const FindIndex> index = finder_.Index();
    model_->Clear(query_); // the book may have changed while the index was made
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    const uint64_t serial = serial_;
    started_ = serial;
    const FindQuery query = query_;
    searching_ = true;
    SetStatus(QStringLiteral("Finding..."));
    // The query, serial and cancel flag are copied in, so later typing cannot change what this
    // worker searches for.
    pool_.start([this, index, query, cancel, serial] {
        std::vector<FindHit> batch;
        size_t wanted = kFirstBatch;
        index->Search(
            query,
            [&](const FindHit& hit) {
                batch.push_back(hit);
                if (batch.size() >= wanted) {
                    QMetaObject::invokeMethod(
                        this, [this, serial, b = std::move(batch)]() mutable { Take(serial, std::move(b), false); },
                        Qt::QueuedConnection);
                    // Resets the moved-from vector to a known empty state before it collects the
                    // next batch.
                    batch = {};
                    wanted = kBatch;
                }
                // Returning false asks Search to stop; the same flag is also passed to Search
                // itself.
                return !cancel->load(std::memory_order_relaxed);
            },
            cancel.get());
        // A cancelled search posts no final batch. Otherwise the remainder, even an empty one, is
        // posted so that Take sets the final status.
        if (cancel->load()) return;
        QMetaObject::invokeMethod(
            this, [this, serial, b = std::move(batch)]() mutable { Take(serial, std::move(b), true); },
            Qt::QueuedConnection);
    });
}

void TFindForm::Take(uint64_t serial, std::vector<FindHit> hits, bool last) {
    if (serial != serial_) return; // from a search the person typed past
    // If the book changed during the search, the search starts over on the current book.
    if (model_->Stale()) {
        TextChanged();
        return;
    }
    const bool first = model_->rowCount({}) == 0;
    model_->Add(hits);
    // On the first rows, row 0 is made current and selected, so Return or Show acts on it.
    if (first && model_->rowCount({}) > 0) {
        FoundList->setCurrentIndex(model_->index(0, 0));
        FoundList->clearSelection();
        FoundList->selectionModel()->select(model_->index(0, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ShowBtn->setEnabled(model_->rowCount({}) > 0);
    const int n = model_->rowCount({});
    if (!last) {
        SetStatus(QStringLiteral("Finding... %1 found so far").arg(n));
        return;
    }
    searching_ = false;
    SetStatus(n == 0   ? QStringLiteral("No contact holds this.")
              : n == 1 ? QStringLiteral("1 contact found.")
                       : QStringLiteral("%1 contacts found.").arg(n));
    emit SearchEnded();
}

void TFindForm::ShowBtnClick() {
    // When the book has changed, the search is redone rather than show an id from an older book.
    if (model_->Stale()) {
        TextChanged();
        return;
    }
    QModelIndex at = FoundList->currentIndex();
    // On an empty list this index is invalid, Hit answers null and nothing happens.
    if (!at.isValid()) at = model_->index(0, 0);
    const FindHit* hit = model_->Hit(at.row());
    if (!hit) return;
    // When the callback answers false, the person is told to save or cancel the contact being
    // typed first.
    if (!show_(hit->id)) SetStatus(QStringLiteral("Save or cancel the contact being typed first."));
}

} // namespace telvara
