// A button that paints one of three images itself, with an optional caption
// centred over it.
#pragma once

#include <QAbstractButton>
#include <QString>

class QPixmap;

class SkinButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SkinButton(QWidget* parent);

    // The faces stay owned by the creator. A creator sets all three, makes
    // the normal face current, then gives the button the normal face's size.
    void setFaces(QPixmap* normal, QPixmap* click, QPixmap* rollover);
    void setCurrentPixmap(QPixmap* face) { currentPixmap = face; }
    const QPixmap* currentFace() const { return currentPixmap; }

    // Shows at the next repaint.
    void setCaption(const QString& text) { caption = text; }
    QString captionText() const { return caption; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

protected slots:
    void slotPressed();
    void slotReleased();

private:
    QPixmap* normalPixmap = nullptr;
    QPixmap* clickPixmap = nullptr;
    QPixmap* rolloverPixmap = nullptr;
    QPixmap* currentPixmap = nullptr;
    QString caption;
};
