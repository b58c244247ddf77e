#pragma once
// The label window: one address label placed on the sheet by inches or centimetres, with a scaled
// preview, printed through the main window's print dialog; or the labels of many contacts on a sheet of
// labels, from any label of the sheet on, with the whole sheet in the preview.
#include "core/Settings.h"
#include "core/print/LabelLayout.h"
#include "core/print/LabelSheet.h"
#include "platform/Dialogs.h"
#include "ui/TopWindow.h"

#include <QStringList>
#include <optional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace telvara {

class ContactBook;
class TMainPrinter;
class TSpinButton;

class TForm8 : public FixedWindow {
    Q_OBJECT
public:
    // `settings` are the main window's, read for the measurement system each time the window is activated; the
    // sheet chosen is kept in them. `book`, when given, is the book whose contacts the sheet can take.
    TForm8(Dialogs& dialogs, Settings& settings, TMainPrinter& printer, const ContactBook* book = nullptr);

    // What the "Contacts" choice offers.
    enum class Contacts { ThisLabel, All, Matching };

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
    // The sheet chosen (the custom one as its numbers stand; nothing while they can't be read).
    std::optional<LabelSheet> Sheet() const;
    // The labels the chosen contacts make, and those left out for having no address.
    LabelCount Chosen() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Up and Down in a distance step it as its spin button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EditChange(QLineEdit* edit);
    void UpdatePreview();
    // The sheet's controls and preview after a change of sheet, start or contacts; `chosen` when the person
    // chose the sheet, which then is kept in the settings.
    void SheetChange(bool chosen);
    void BuildSheetControls();
    void PrintSheet(const LabelSheet& sheet);

    Dialogs& dialogs_;
    Settings& settings_;
    TMainPrinter& printer_;
    const ContactBook* book_;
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
    QGroupBox* GroupBox4 = nullptr;   // the sheet
    QComboBox* SheetBox = nullptr;    // the built-in sheets, then "Custom"
    QLineEdit* CustomEdit = nullptr;  // the custom sheet's numbers
    QSpinBox* StartBox = nullptr;     // the first label used on the first sheet
    QComboBox* ContactsBox = nullptr; // Contacts, in its order
    QLineEdit* MatchEdit = nullptr;   // the text the matching contacts hold
    QWidget* SheetPreview = nullptr;  // the whole sheet, in place of the single label's preview
    QLabel* SummaryLabel = nullptr;   // what will print, or why nothing can
};

} // namespace telvara
