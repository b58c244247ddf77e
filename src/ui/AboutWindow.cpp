/*
 * Builds the About box's controls at fixed positions and runs its hidden credits scroll.
 * About1Click fills the memory line and shows the box. A mouse release over the logo reaches
 * Image1MouseUp through eventFilter, and the right keys start Timer1; its 50 ms ticks run
 * SuperTimer1Timer on this window's thread, moving the logo and the credits one pixel each. The
 * scroll stops itself when both are home again. OK, Return, Enter, Escape and any close also stop
 * it and call PutHome, so the next showing starts from rest.
 */
#include "ui/AboutWindow.h"
#include "platform/Jpeg.h"
#include "platform/SuperTimer.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace telvara {

namespace {

// The window's fixed size; controls are centred on kWidth, e.g. the 120-pixel panel at (260 - 120)
// / 2 = 70.
constexpr int kWidth = 260;
constexpr int kHeight = 222;
constexpr QSize kLogoSize(100, 62);

// The scroll's turning points: the logo re-enters from below once it is out of sight above, and the
// credits wait once they have passed the top.
constexpr int kLogoOutOfSight = -100;
// From its rest at 15 the logo reaches -100 after 115 steps, jumps to 100 on the next tick, below
// the 81-pixel white area, and climbs 85 steps home. Meanwhile the credits climb 200 steps from 80
// to -120, so a full scroll is 201 ticks.
constexpr int kLogoReentry = 100;
constexpr int kCreditsEnd = -120;

// Ten short lines, the licence under the maker: the whole text fits the credits' 87 x 125 pixels.
const char* const kCreditsText = "Telvara 1.0\nby Vantrel\nGPL-3.0-or-later\n"
                                 "Design and code\nTelvara team\n\n"
                                 "Art and sound\nVantrel studio\n\n"
                                 "Thank you!";

template <class T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QFrame* Line(QWidget* parent, const char* name, int y) {
    auto* line = Named(new QFrame(parent), name);
    line->setFrameStyle(QFrame::HLine | QFrame::Plain);
    line->setLineWidth(1);
    line->setGeometry(20, y, kWidth - 40, 1);
    return line;
}

} // namespace

// Rounds to the nearest kilobyte, half up: 1535 bytes give 1 KB and 1536 give 2 KB; 8 GiB gives
// 8388608, shown as "8,388,608" in an English locale.
QString PhysMemText(std::uint64_t bytes, const QLocale& locale) {
    // The "C" locale leaves its digits ungrouped unless asked; the line always groups them.
    QLocale grouped = locale;
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    const std::uint64_t kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0);
    return QStringLiteral("Physical Memory:  ") + grouped.toString(qulonglong(kilobytes)) + QStringLiteral(" KB");
}

TForm2::TForm2(Services& services, std::function<std::uint64_t()> physicalMemory)
    : FixedWindow("Form2", QStringLiteral("About..."), {kWidth, kHeight},
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      services_(services), physicalMemory_(physicalMemory ? std::move(physicalMemory) : PhysicalMemoryBytes) {
    Label1 = Named(new QLabel(QStringLiteral("Telvara 1.0"), this), "Label1");
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QFont title = Label1->font();
    title.setPointSize(title.pointSize() + 5);
    title.setBold(true);
    Label1->setFont(title);
    Label1->setGeometry(10, 8, kWidth - 20, 30);

    Shape1 = Line(this, "Shape1", 44);
    PhysMem = Named(new QLabel(this), "PhysMem");
    PhysMem->setAlignment(Qt::AlignCenter);
    QFont bold = PhysMem->font();
    bold.setBold(true);
    PhysMem->setFont(bold);
    PhysMem->setGeometry(10, 48, kWidth - 20, 20);
    Shape2 = Line(this, "Shape2", 72);

    Panel1 = Named(new QFrame(this), "Panel1");
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    QPalette black = Panel1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(black);
    // Panel2 sits one pixel inside Panel1's black box, leaving a 118 x 81 white area; the logo and
    // credits are its children, so Qt clips them to it as they scroll in and out.
    Panel1->setGeometry((kWidth - 120) / 2, 84, 120, 83);
    Panel2 = Named(new QFrame(Panel1), "Panel2");
    Panel2->setGeometry(1, 1, 118, 81);
    QPalette white = Panel2->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    Panel2->setPalette(white);
    Panel2->setAutoFillBackground(true);

    Image1 = Named(new QLabel(Panel2), "Image1");
    const QImage logo = LoadJpeg(services_.Asset(QStringLiteral("logo.jpg"))).image;
    if (!logo.isNull()) {
        Image1->setPixmap(QPixmap::fromImage(logo));
        Image1->resize(logo.size());
    } else {
        // Without the picture the logo is the name.
        Image1->setText(QStringLiteral("Telvara"));
        Image1->setAlignment(Qt::AlignCenter);
        Image1->setFont(title);
        Image1->resize(kLogoSize);
    }
    // QLabel gives no click signal, so this filter is what lets a release on the logo reach
    // Image1MouseUp.
    Image1->installEventFilter(this);

    Credits = Named(new QLabel(QString::fromLatin1(kCreditsText), Panel2), "Credits");
    Credits->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Credits->setWordWrap(true);
    QFont small = Credits->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    Credits->setFont(small);
    Credits->resize(87, 125);

    BitBtn1 = Named(new QPushButton(QStringLiteral("&OK"), this), "BitBtn1");
    BitBtn1->setToolTip(QStringLiteral("Click to close this window"));
    BitBtn1->setGeometry((kWidth - 80) / 2, 180, 80, 28);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);

    Timer1 = new TSuperTimer(MonotonicTimerClock(), this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(50);
    Timer1->SetThreadPriority(TThreadPriority::tpNormal);
    Timer1->OnTimer = [this](TSuperTimer&) { SuperTimer1Timer(); };
    PutHome();
}

// Deleting a child QObject takes it out of the window's children, so the base destructor does not
// delete Timer1 a second time.
TForm2::~TForm2() {
    // The timer and its worker go before the controls its ticks move.
    delete Timer1;
    Timer1 = nullptr;
}

void TForm2::PutHome() {
    Image1->move(kLogoLeft, kLogoTop);
    Credits->move(kCreditsLeft, kCreditsTop);
}

void TForm2::About1Click(bool soundOn) {
    PhysMem->setText(PhysMemText(physicalMemory_()));
    show();
    raise();
    activateWindow();
    BitBtn1->setFocus();
    repaint();
    if (!soundOn) return;
    try {
        services_.sound.Play(services_.Asset(QStringLiteral("sdtv2.cls")));
    } catch (...) {
        // The box is up; a sound that fails costs nothing more.
    }
}

// On a release, buttons() no longer holds the released button, so NoButton means no other button
// is down. With the keypad flag masked out, the keys must equal Shift, Alt and Ctrl exactly: Shift
// and Ctrl alone, or the three with Meta, start nothing.
void TForm2::Image1MouseUp(Qt::MouseButtons held, Qt::KeyboardModifiers keys) {
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
    if (held == Qt::NoButton && (keys & ~Qt::KeypadModifier) == all) Timer1->SetEnabled(true);
}

void TForm2::SuperTimer1Timer() {
    const int logoTop = Image1->y() <= kLogoOutOfSight ? kLogoReentry : Image1->y() - 1;
    Image1->move(kLogoLeft, logoTop);
    if (Credits->y() > kCreditsEnd) Credits->move(kCreditsLeft, Credits->y() - 1);
    // Both are home on tick 201: the credits have waited at -120 since tick 200 and the logo has
    // just stepped from 16 to 15, so only the credits need moving back.
    if (Credits->y() <= kCreditsEnd && Image1->y() == kLogoTop) {
        Timer1->SetEnabled(false);
        Credits->move(kCreditsLeft, kCreditsTop);
    }
}

// Disabling first means a tick already posted finds the timer off in TimerTick and moves nothing
// after PutHome; closeEvent then repeats both steps, and SetEnabled returns early when nothing
// changes.
void TForm2::BitBtn1Click() {
    Timer1->SetEnabled(false);
    PutHome();
    close();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        // The type check makes the static cast valid; the event is passed on either way, so the
        // logo still receives it.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        Image1MouseUp(mouse->buttons(), mouse->modifiers());
    }
    return FixedWindow::eventFilter(watched, event);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // The box has no close button: Enter and Escape answer OK, as a dialog's keys do.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        BitBtn1Click();
        return;
    default:
        FixedWindow::keyPressEvent(event);
    }
}

void TForm2::closeEvent(QCloseEvent* event) {
    // However the box is closed (OK, or the window manager's own close), the scroll stops and starts at home.
    Timer1->SetEnabled(false);
    PutHome();
    FixedWindow::closeEvent(event);
}

} // namespace telvara
