/*
 * Turns skin images into a window's look and place: the mask image becomes a one-bit shape, the
 * background becomes a palette brush and the window's size, and bottom buttons get their faces and
 * a centred spot. WindowDrag stores the press point and the window's corner at that moment, so
 * each later move shifts the window by the pointer's travel from there.
 */
#include "app/widgets/skin_window.h"

#include "app/widgets/skin_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>

QBitmap skinMask(const QImage& maskImage) {
    // A threshold, not dithering: near-black edge pixels count as dark.
    return QBitmap::fromImage(maskImage, Qt::ThresholdDither | Qt::MonoOnly);
}

QBitmap skinMask(const QPixmap& maskImage) { return skinMask(maskImage.toImage()); }

void applyWindowSkin(QWidget* window, const QPixmap& background, const QPixmap& maskImage) {
    window->setMask(skinMask(maskImage));
    QPalette palette = QApplication::palette();
    palette.setBrush(window->backgroundRole(), QBrush(background));
    window->setPalette(palette);
    window->resize(background.size());
}

void placeBottomButton(SkinButton* button, QPixmap* normal, QPixmap* click, QPixmap* rollover,
                       const QSize& windowSize) {
    button->setFaces(normal, click, rollover);
    button->setCurrentPixmap(normal);
    const QSize size = normal->size();
    // A 400 by 300 window and a 121 by 30 face give x = 200 - 60 = 140 and y = 300 - 63 = 237.
    button->setGeometry(windowSize.width() / 2 - size.width() / 2, windowSize.height() - 63, size.width(),
                        size.height());
}

void WindowDrag::press(const QMouseEvent* event) {
    dragStartGlobal = event->globalPosition().toPoint();
    dragStartWindowPos = dragStartGlobal - event->position().toPoint();
    dragging = true;
}

void WindowDrag::move(QWidget* window, const QMouseEvent* event) const {
    if (dragging) window->move(dragStartWindowPos + (event->globalPosition().toPoint() - dragStartGlobal));
}
