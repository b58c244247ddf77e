#pragma once
// The label window: one address label placed on the sheet by inches or centimetres, with a scaled
// preview, printed through the main window's print dialog.
#include "core/Settings.h"
#include "core/print/LabelLayout.h"
#include "platform/Dialogs.h"
#include "ui/TopWindow.h"

#include <QStringList>
#include <optional>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace telvara {

class TMainPrinter;
class TSpinButton;

class TForm8 : public FixedWindow {
    Q_OBJECT
public:
    // `settings` are the main window's, read for the measurement system each time the window is activated.
    TForm8(Dialogs& dialogs, const Settings& settings, TMainPrinter& printer);

    // The main window's "Label": adds the contact's name and address to the contents (the name on line 0,
    // after what is there) and shows the window. Empty texts add nothing.
    void LabelMClick(const QString& firstName, const QString& lastName, const QString& address1,
                     const QString& address2);

    // Activation: captions and preview in the units of the settings. In centimetres the four values go back to
    // the centimetre defaults on every activation (and at creation); in inches they stay as they stand.
    void FormCreate();
    void SpinClick(QLineEdit* edit, bool up);
    void Memo1Change();
    void Button1Click();
    void Button3Click();
    void Button4Click();

    // The contents, one text per line.
    QStringList Lines() const;
    LabelUnits Units() const { return units_.value_or(LabelUnits::Imperial); }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Up and Down in a distance step it as its spin button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EditChange(QLineEdit* edit);
    void UpdatePreview();

    Dialogs& dialogs_;
    const Settings& settings_;
    TMainPrinter& printer_;
    std::optional<LabelUnits> units_; // the units of the last activation

    QGroupBox* GroupBox3 = nullptr;
    QLineEdit* Edit3 = nullptr; // top
    QLineEdit* Edit4 = nullptr; // left
    TSpinButton* SpinButton1 = nullptr;
    TSpinButton* SpinButton2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* Edit2 = nullptr; // height
    QLineEdit* Edit1 = nullptr; // width
    TSpinButton* SpinButton3 = nullptr;
    TSpinButton* SpinButton4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QToolButton* Button1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Panel3 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
};

} // namespace telvara
