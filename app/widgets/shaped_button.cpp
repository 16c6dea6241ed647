/*
 * Swaps the button's icon among three borrowed images as the pointer enters and leaves and as the
 * button is pressed. A selected button keeps its pressed face through hover changes until
 * setSelected(false) restores the normal face.
 */
#include "app/widgets/shaped_button.h"

#include "app/widgets/skin_window.h"

#include <QIcon>
#include <QPixmap>

ShapedButton::ShapedButton(QPixmap* normal, QPixmap* click, QPixmap* rollover, QPixmap* mask, int id,
                           QWidget* parent)
    : QPushButton(parent),
      normalPixmap(normal),
      clickPixmap(click),
      rolloverPixmap(rollover),
      maskPixmap(mask),
      buttonId(id) {
    // Hover and mouse tracking make Qt deliver the enter and leave events that switch faces.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    connect(this, &QAbstractButton::pressed, this, &ShapedButton::slotPressed);
    selected = false;
    setFlat(true);
    showFace(normalPixmap);
    setIconSize(normalPixmap->size());
    // The mask limits the button's shape to the region that skinMask derives from the mask image.
    setMask(skinMask(*maskPixmap));
    setFixedSize(normalPixmap->size());
}

void ShapedButton::showFace(QPixmap* face) {
    shownPixmap = face;
    QIcon icon;
    icon.addPixmap(*face, QIcon::Normal, QIcon::Off);
    setIcon(icon);
}

// Clearing a button that is not selected does nothing, which avoids a needless repaint.
void ShapedButton::setSelected(bool bSelected) {
    if (bSelected) {
        selected = true;
        showFace(clickPixmap);
        repaint();
    } else if (selected) {
        selected = false;
        showFace(normalPixmap);
        repaint();
    }
}

void ShapedButton::enterEvent(QEnterEvent* event) {
    // A selected button keeps its pressed face while the pointer moves over it.
    if (!selected) showFace(rolloverPixmap);
    QPushButton::enterEvent(event);
}

void ShapedButton::leaveEvent(QEvent* event) {
    if (!selected) showFace(normalPixmap);
    QPushButton::leaveEvent(event);
}

void ShapedButton::paintEvent(QPaintEvent* event) { QPushButton::paintEvent(event); }

// A press marks the button selected before the id is emitted.
void ShapedButton::slotPressed() {
    selected = true;
    showFace(clickPixmap);
    emit buttonPressed(buttonId);
}
