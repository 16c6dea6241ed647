// The skinned modal dialog in which the user types RAID passwords: verify
// mode (1) asks for the existing password(s), any other mode for the old, a
// new and a confirmed password. slotOK stores what was typed into
// g_raidApi.passwordResult and nowhere else.
#pragma once

#include "app/widgets/skin_window.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <array>

class QLabel;
class QLineEdit;
class SkinButton;

class SetupDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaxPasswordLength = 8;

    // `bNoOldPassword` (the setup has no password yet) matters in the change
    // mode only: the old-password row is then disabled.
    SetupDialog(int mode, int nFields, bool bNoOldPassword, QWidget* parent);
    ~SetupDialog() override;

public slots:
    void slotOK();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    enum ImageIndex { Background, Mask, OkNormal, OkClick, OkRollover, Title, ImageCount };
    static constexpr int kRows = 3;

    void initImagePaths();
    void createRows();
    void setRowsForMode(bool bNoOldPassword);
    void showRow(int row, const QString& label, bool enabled = true);
    void hideRow(int row);
    // Copies the typed text of row `row` into `field`, one 8-bit character a
    // byte, without a terminating zero.
    void readRow(int row, char (&field)[kMaxPasswordLength]) const;

    int mode;
    int fieldCount;
    QLabel* titleLabel = nullptr;
    QLabel* headingLabel = nullptr;
    QLabel* promptLabel = nullptr;
    std::array<QLabel*, kRows> fieldLabels{};
    std::array<QLineEdit*, kRows> passwordEdits{};
    SkinButton* okButton = nullptr;
    std::array<QPixmap, ImageCount> images;
    std::array<QString, ImageCount> imagePaths;
    WindowDrag drag;
};
