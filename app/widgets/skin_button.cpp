/*
 * Paints a text button from three borrowed face images. Enter, leave, press and release each
 * switch to a face without drawing it, and paintEvent then draws the current face with the caption
 * centred over it.
 */
#include "app/widgets/skin_button.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

SkinButton::SkinButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // The caption is drawn with this font, because paintEvent's painter takes the widget's font.
    setFont(QFont(QStringLiteral("Verdana"), 9, QFont::Bold));
    connect(this, &QAbstractButton::pressed, this, &SkinButton::slotPressed);
    connect(this, &QAbstractButton::released, this, &SkinButton::slotReleased);
}

// Only the face pointers are stored. The face shown changes at the next enter, leave, press or
// release.
void SkinButton::setFaces(QPixmap* normal, QPixmap* click, QPixmap* rollover) {
    normalPixmap = normal;
    clickPixmap = click;
    rolloverPixmap = rollover;
}

// The face handlers only switch the face; the repaints come from the hover
// attribute and from the base class around press and release.
void SkinButton::enterEvent(QEnterEvent* event) {
    currentPixmap = rolloverPixmap;
    QAbstractButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event) {
    currentPixmap = normalPixmap;
    QAbstractButton::leaveEvent(event);
}

void SkinButton::slotPressed() { currentPixmap = clickPixmap; }

// A release always returns to the normal face, even while the pointer is still over the button.
void SkinButton::slotReleased() { currentPixmap = normalPixmap; }

void SkinButton::paintEvent(QPaintEvent*) {
    // Nothing is drawn until one of the events above has picked a face.
    if (!currentPixmap) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, *currentPixmap);
    if (!caption.isEmpty())
        painter.drawText(QRect(0, 0, width(), height()), Qt::AlignHCenter | Qt::AlignVCenter, caption);
}
