#pragma once
// The main window: the contact book on screen, its commands, menus and status bar, and the settings it
// reads at start and writes on every way out.
#include "core/BookHistory.h"
#include "core/ContactBook.h"
#include "core/Settings.h"
#include "ui/HelpCommands.h"
#include "ui/MailCheck.h"
#include "ui/PhoneCommands.h"
#include "ui/Printing.h"
#include "ui/Services.h"
#include "ui/SettingsFile.h"
#include "ui/StatusLine.h"
#include "ui/SyncCommands.h"

#include <QMainWindow>
#include <array>
#include <memory>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolButton;

namespace telvara {

class TIntroForm;
class TImportExport;
class TFindForm;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Displaying shows the current contact read-only; New and Editing let the user type one.
    enum class Mode { Displaying, New, Editing };

    // Creates the window disabled and runs FormCreate: `settings` and the contact book are loaded. The window
    // shows what is written to `status` in its first panel, and runs `mailCheck` for Check E-mail. The first
    // showing destroys `intro`, also when the window is shown from inside its creation (a note at start).
    TForm1(Services& services, Settings& settings, TStatusLine& status, TMailCheck& mailCheck,
           TIntroForm* intro = nullptr);
    ~TForm1() override; // FormDestroy

    ContactBook& Book() { return book_; }
    // The book's kept changes, which Undo and Restore go back through.
    BookHistory& History() { return history_; }
    Settings& CurrentSettings() { return settings_; }
    const Settings& CurrentSettings() const { return settings_; }
    bool NewMode() const { return mode_ == Mode::New; }
    bool EditMode() const { return mode_ == Mode::Editing; }
    QString PanelText(int panel) const;
    QString SettingsPath() const { return services_.File(QString::fromLatin1(kSettingsFileName)); }
    // The telephone behind the dial commands and the spoken numbers.
    TPhoneCommands& Phone() { return *phone_; }
    // The contacts server's sync, which keeps the book read-only while it runs.
    TSyncCommands& Sync() { return *sync_; }

    // Puts the current record on screen and sets the enabling that depends on the book.
    void ShowRecord();
    // Derives the enabling of every command from the mode and the book.
    void UpdateActions();

    // Command handlers.
    void NewBtnClick();
    void EditBtnClick();
    void SaveBtnClick();
    void CancelbtnClick();
    void DeleteBtnClick();
    void ClearAll1Click();
    void Undo1Click();
    void Restore1Click();
    void NextBtnClick();
    void PreviousBtnClick();
    void SearchBtnClick();
    void LetterBtnClick(int letter);
    void Timer2Timer();
    void Exit1Click();
    void ShowCalendar1Click();
    void PhoneBookProperties1Click();
    void FormActivate();
    void DialHomeNumber1Click();
    void DialBusinessNumber1Click();
    void DialCustomNumber1Click();
    void HomePhoneEdtDblClick();
    void BusPhoneEdtDblClick();
    void Timer5Timer();
    void LabelMClick();
    void CurrentRecord1Click();
    void AllRecords1Click();
    void Help2Click();
    void VantrelHomePage1Click();
    void TelvaraHomePage1Click();
    void About1Click();
    void Import1Click();
    void Export1Click();
    void SyncContacts1Click();
    void SyncSettings1Click();
    // Tools > Find...: the find box over the window, made the first time it is asked for.
    void Find1Click();
    // The File menu's import and export, made the first time they are used.
    TImportExport& ImportExport();

    // The print dialog and print state every print command of the program shares.
    TMainPrinter& Printer() { return printer_; }
    TTapiDial& Tap() { return phone_->Tap(); }
    // The mail check behind the Check E-mail commands.
    TMailCheck& MailCheck() { return mailCheck_; }
    const QString& NumberToDial() const { return phone_->NumberToDial(); }

    // The settings window's Sound box, which the Exit and About commands follow.
    void SetSoundOn(bool on) { soundOn_ = on; }

signals:
    // Commands carried out by other windows.
    void SendEmailWanted(const QString& address);
    void LabelWanted(const QString& first, const QString& last, const QString& address1, const QString& address2);
    void CalendarWanted();
    void SettingsWanted();
    void AboutWanted(bool sound);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kClientWidth = 449;
    static constexpr int kClientHeight = 298;
    static constexpr int kStatusHeight = 19;

    void SetMode(Mode mode);
    bool Typing() const { return mode_ != Mode::Displaying; }
    QString ModeStatus() const;

    // In their own file: they place the controls and menus and connect them to the commands, and set the boxes'
    // look and texts.
    void BuildControls();
    void BuildMenus();
    void SetBoxes(Mode mode);
    void FillBoxes(const ContactFields& fields);
    ContactFields BoxTexts() const;
    void FormCreate();
    void FormShow();
    void LoadContacts();
    // After the file was put back by Undo or Restore: loads it and shows its first contact, as at start.
    void ReloadBook();
    // The sync changed the file behind the book on screen: reloaded as after Undo, its history with it.
    void SyncEnded(const carddav::SyncSummary& summary);
    void SetPanel(int panel, const QString& text);
    void PressLetter(int letter);
    void DialStoredNumber(QLineEdit* box, int field);
    void SpeakNumber(QLineEdit* box);

    Services& services_;
    ContactBook book_;
    BookHistory history_;
    Settings& settings_;
    TMailCheck& mailCheck_;
    bool soundOn_ = false;
    TIntroForm* intro_;
    Mode mode_ = Mode::Displaying;
    bool shown_ = false;
    int statusWidth_ = 0; // what the status bar's panels need
    TSettingsFile settingsFile_;

    QWidget* Panel1 = nullptr;
    QLineEdit* LastNameEdt = nullptr;
    QLineEdit* FirstNameEdt = nullptr;
    QLineEdit* AddressEdt1 = nullptr;
    QLineEdit* AddressEdt2 = nullptr;
    QLineEdit* HomePhoneEdt = nullptr;
    QLineEdit* BusPhoneEdt = nullptr;
    QLineEdit* EmailEdt = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    std::array<QWidget*, kFieldCount> boxes_{}; // in record order

    QPushButton* SaveBtn = nullptr;
    QPushButton* Cancelbtn = nullptr;
    QPushButton* NewBtn = nullptr;
    QPushButton* Editbtn = nullptr;
    QPushButton* SearchBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QPushButton* NextBtn = nullptr;
    QPushButton* PreviousBtn = nullptr;
    std::array<QToolButton*, 26> letters_{};

    QStatusBar* StatusBar1 = nullptr;
    std::array<QLabel*, 4> panels_{};
    QProgressBar* Progr = nullptr;
    QTimer* Timer2 = nullptr;
    TMainPrinter printer_;
    TPhoneCommands* phone_ = nullptr;
    TSyncCommands* sync_ = nullptr;
    THelpCommands help_;
    std::unique_ptr<TImportExport> importExport_;
    // A child of the window, deleted before the book it reads goes.
    struct FindFormDeleter {
        void operator()(TFindForm* form) const;
    };
    std::unique_ptr<TFindForm, FindFormDeleter> find_;
    TFindForm& FindForm(); // made the first time it is needed

    QAction* Undo1 = nullptr;
    QAction* Restore1 = nullptr;
    QAction* ClearAll1 = nullptr;
    QAction* LabelM = nullptr;
    QAction* CurrentRecord1 = nullptr;
    QAction* AllRecords1 = nullptr;
    QAction* Import1 = nullptr;
    QAction* Export1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Find1 = nullptr;
    QAction* ShowCalendar1 = nullptr;
    QAction* DialHomeNumber1 = nullptr;
    QAction* DialBusinessNumber1 = nullptr;
    QAction* DialCustomNumber1 = nullptr;
    QAction* SyncContacts1 = nullptr;
    QAction* CheckEmail1 = nullptr;
    QAction* SendEmail2 = nullptr;
    QAction* PhoneBookProperties1 = nullptr;
    QAction* SyncSettings1 = nullptr;
    QAction* Help2 = nullptr;
    QAction* VantrelHomePage1 = nullptr;
    QAction* TelvaraHomePage1 = nullptr;
    QAction* About1 = nullptr;
    QMenu* PopUpMenu = nullptr;
    QAction* New1 = nullptr;
    QAction* Edit1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* Search1 = nullptr;
    QAction* DialaNumber1 = nullptr;
    QAction* CheckEMail2 = nullptr;
    QAction* Email2 = nullptr;
    QAction* Printrecord2 = nullptr;
};

} // namespace telvara
