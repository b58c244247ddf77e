/*
 * Builds the start-up prompt window: a drawn badge, a line of text and two flat tool buttons,
 * "&Yes" opening the calendar's note for its start date and "&No" hiding the prompt. The calendar
 * pointer comes later through SetCalendar; until it is set, "&Yes" only hides the window.
 */
#include "ui/EventPrompt.h"
#include "ui/CalendarWindow.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace telvara {

namespace {

// A round red badge with a yellow ring and a small calendar page in its middle, 32 by 32 pixels.
QPixmap Badge() {
    // The transparent fill leaves the corners outside the circle showing the label's background.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::yellow, 3));
    p.setBrush(Qt::red);
    // With a 3-pixel pen centred on the edge, the ring spans 0.5 to 31.5, so it stays inside the
    // 32-pixel pixmap.
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(10.5, 10.5, 11, 11));
    // The blue strip is the page's header.
    p.fillRect(QRectF(11, 11, 10, 3), Qt::blue);
    // Two rows (y 16 and 19) of three marks (x 12, 15 and 18) stand for the page's days.
    for (int y = 16; y <= 19; y += 3)
        for (int x = 12; x <= 18; x += 3) p.fillRect(x, y, 2, 1, Qt::black);
    return pixmap;
}

} // namespace

TCalData::TCalData()
    : FixedWindow("CalData", QStringLiteral("Event!"), {241, 99}, Qt::Tool | Qt::WindowStaysOnTopHint) {
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(12, 12, 32, 32);
    Image1->setPixmap(Badge());
    Image1->setAccessibleName(QStringLiteral("Event"));
    Label1 = new QLabel(QStringLiteral("There is an event scheduled for today. Would you like to see it?"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setGeometry(56, 8, 177, 48);
    auto button = [this](const char* name, const char* caption, const char* hint, int x) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromLatin1(caption));
        b->setToolTip(QString::fromLatin1(hint));
        b->setAutoRaise(true);
        b->setGeometry(x, 64, 72, 26);
        return b;
    };
    SpeedButton1 = button("SpeedButton1", "&Yes", "Click to view event", 40);
    SpeedButton2 = button("SpeedButton2", "&No", "Click to close window", 128);
    connect(SpeedButton1, &QToolButton::clicked, this, &TCalData::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TCalData::SpeedButton2Click);
    // Escape presses "&No", so it only hides the prompt.
    SetEscapeButton(SpeedButton2);
}

void TCalData::Present() {
    show();
    raise();
    activateWindow();
    SpeedButton1->setFocus();
}

void TCalData::SpeedButton1Click() {
    hide();
    // The calendar's start date is used here, not the day it currently shows.
    if (calendar_) calendar_->OpenDay(calendar_->StartDate());
}

} // namespace telvara
