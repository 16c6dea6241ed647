// What every skinned window shares: the shape from a mask image, the face
// from a background image, and dragging with any mouse button.
#pragma once

#include <QBitmap>
#include <QImage>
#include <QPixmap>
#include <QPoint>

class QMouseEvent;
class QWidget;
class SkinButton;

// The one-bit mask of a mask image: dark pixels belong to the widget.
QBitmap skinMask(const QImage& maskImage);
QBitmap skinMask(const QPixmap& maskImage);

// Shapes `window` by `maskImage`, paints `background` as the brush of its
// background role in every colour group, and gives it the background's size.
void applyWindowSkin(QWidget* window, const QPixmap& background, const QPixmap& maskImage);

// Gives `button` its three faces with the normal one current and places it at
// the normal face's size, centred near the bottom of a window of
// `windowSize`: (W / 2 - BW / 2, H - 63), each half truncated.
void placeBottomButton(SkinButton* button, QPixmap* normal, QPixmap* click, QPixmap* rollover,
                       const QSize& windowSize);

// Moves a window by the pointer's travel while a mouse button is held.
class WindowDrag {
public:
    void press(const QMouseEvent* event);
    void move(QWidget* window, const QMouseEvent* event) const;
    void release() { dragging = false; }

    bool isDragging() const { return dragging; }

private:
    QPoint dragStartGlobal;     // global mouse position at the last press
    QPoint dragStartWindowPos;  // the window's global top left corner then
    bool dragging = false;
};
