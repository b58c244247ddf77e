#include "ui/NamedComboBox.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>

namespace telvara {

namespace {

// A list box as assistive technology sees it, named by what it is for. Qt's own list box on Linux gives its
// current choice as its name too, and leaves the name to the label's relation, which not every reader follows.
constexpr const char* kNamedByWhatItIsFor = "telvaraNamedByWhatItIsFor";

class NamedComboBox : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return Box()->accessibleName();
        if (t == QAccessible::Value) return Box()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The list of choices is its one child, as in the toolkit's own list box, so that a reader reaches the choices
    // while the list is open and the list finds its way back up.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == Box()->view() ? 0 : -1;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Box()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction())
            Box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* NamedComboBoxFactory(const QString& className, QObject* object) {
    auto* box = qobject_cast<QComboBox*>(object);
    if (className != QLatin1String("QComboBox") || !box || !box->property(kNamedByWhatItIsFor).toBool()) return nullptr;
    return new NamedComboBox(box);
}

} // namespace

void NameForReaders(QComboBox* box, const QString& name, const QString& listName) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(NamedComboBoxFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    box->setProperty(kNamedByWhatItIsFor, true); // before anything asks for its interface
    box->setAccessibleName(name);
    box->view()->setAccessibleName(listName); // the open list
}

} // namespace telvara
