// What the GUI tests share: renders saved under build/screens/ for looking
// at the skin without a display, and synthetic mouse events.
#pragma once

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QString>
#include <QWidget>

// Saves `image` as build/screens/NAME.png; false when it could not be written.
[[nodiscard]] inline bool saveScreen(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(HVRAID_SCREENS_DIR);
    QDir().mkpath(dir);
    return !image.isNull() && image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
}

// The widget as it shows on screen: its render with what its mask cuts away
// made transparent.
inline QImage renderShaped(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    if (!widget->mask().isEmpty()) {
        QImage shaped(image.size(), QImage::Format_ARGB32_Premultiplied);
        shaped.fill(Qt::transparent);
        QPainter p(&shaped);
        p.setClipRegion(widget->mask());
        p.drawImage(0, 0, image);
        return shaped;
    }
    return image;
}

// Sends a mouse event at `local` in `w`, with its global position.
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button,
                      Qt::MouseButtons held) {
    const QPoint global = w->mapToGlobal(local);
    QMouseEvent e(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
