#include "app/widgets/skin_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>

QBitmap skinMask(const QPixmap &maskImage)
{
    // A threshold, not dithering: near-black edge pixels count as dark.
    return QBitmap::fromImage(maskImage.toImage(), Qt::ThresholdDither | Qt::MonoOnly);
}

void applyWindowSkin(QWidget *window, const QPixmap &background, const QPixmap &maskImage)
{
    window->setMask(skinMask(maskImage));
    QPalette palette = QApplication::palette();
    palette.setBrush(window->backgroundRole(), QBrush(background));
    window->setPalette(palette);
    window->resize(background.size());
}

void WindowDrag::press(const QMouseEvent *event)
{
    dragStartGlobal = event->globalPosition().toPoint();
    dragStartWindowPos = dragStartGlobal - event->position().toPoint();
    dragging = true;
}

void WindowDrag::move(QWidget *window, const QMouseEvent *event) const
{
    if (dragging)
        window->move(dragStartWindowPos + (event->globalPosition().toPoint() - dragStartGlobal));
}
