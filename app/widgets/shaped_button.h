// A flat push button whose face is one of three images and whose outline is
// cut from a mask image. It remembers whether it is the selected button of
// its group and reports presses with its id.
#pragma once

#include <QPushButton>

class QPixmap;

class ShapedButton : public QPushButton {
    Q_OBJECT

public:
    // The pixmaps stay owned by the creator and must outlive the button.
    ShapedButton(QPixmap* normal, QPixmap* click, QPixmap* rollover, QPixmap* mask, int id, QWidget* parent);

    void setSelected(bool bSelected);
    bool isSelected() const { return selected; }
    int id() const { return buttonId; }
    // The face the button shows now.
    const QPixmap* currentFace() const { return shownPixmap; }

signals:
    void buttonPressed(int);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

protected slots:
    void slotPressed();

private:
    void showFace(QPixmap* face);

    QPixmap* normalPixmap;
    QPixmap* clickPixmap;
    QPixmap* rolloverPixmap;
    QPixmap* maskPixmap;
    int buttonId;
    bool selected = false;
    QPixmap* shownPixmap = nullptr;
};
