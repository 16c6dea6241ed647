/*
 * Builds a frameless modal dialog from skin images, then lays out three label-and-password rows
 * whose text, visibility and enabled state follow the mode. The constructor's order matters:
 * images load before the skin is applied, and createRows fills the row arrays before
 * setRowsForMode reads them. On OK, slotOK copies the typed rows into fixed 8-byte fields, checks
 * new against confirm outside verify mode, and wipes those fields on both the mismatch and the
 * accept path. On accept it also clears the edits and closes.
 */
#include "app/windows/setup_dialog.h"

#include "app/hvraidapi.h"
#include "app/password_wipe.h"
#include "app/widgets/skin_button.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>
#include <cstring>

namespace {

// Row y is kRowTop + row * kRowStep, so row 2 sits at 147 + 2*28 = 203; rows are 23 px tall,
// leaving 5 px between them.
constexpr int kRowTop = 147;
constexpr int kRowStep = 28;

}  // namespace

SetupDialog::SetupDialog(int mode, int nFields, bool bNoOldPassword, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), mode(mode), fieldCount(nFields) {
    setAttribute(Qt::WA_ShowModal);

    initImagePaths();
    // images is indexed by ImageIndex, so the order of imagePaths in initImagePaths must match the
    // enum order.
    for (int i = 0; i < ImageCount; ++i) images[i] = QPixmap(imagePaths[i]);
    applyWindowSkin(this, images[Background], images[Mask]);
    const int w = images[Background].width();

    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setPixmap(images[Title]);
    titleLabel->setGeometry(QRect(QPoint(130, 0), images[Title].size()));
    titleLabel->show();

    headingLabel = new QLabel(this);
    headingLabel->setObjectName(QStringLiteral("headingLabel"));
    headingLabel->setFont(QFont(QStringLiteral("Verdana"), 10, QFont::Bold));
    headingLabel->setGeometry(65, 75, 150, 25);

    promptLabel = new QLabel(this);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    promptLabel->setFont(QFont(QStringLiteral("Verdana"), 8, QFont::Normal));
    promptLabel->setWordWrap(true);
    promptLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The prompt starts at x 65 and is w - 136 wide, so it stops 71 px short of the background's
    // right edge.
    promptLabel->setGeometry(65, 102, w - 136, 43);

    // The row arrays start as null pointers; setRowsForMode dereferences them through showRow and
    // hideRow, so the rows must exist first.
    createRows();
    headingLabel->setText(tr("Setup Password"));
    setRowsForMode(bNoOldPassword);
    headingLabel->show();
    promptLabel->show();

    okButton = new SkinButton(this);
    okButton->setObjectName(QStringLiteral("okButton"));
    placeBottomButton(okButton, &images[OkNormal], &images[OkClick], &images[OkRollover], size());
    okButton->setCaption(tr("OK"));
    okButton->setToolTip(tr("OK button"));
    connect(okButton, &QAbstractButton::clicked, this, &SetupDialog::slotOK);
    okButton->show();
}

SetupDialog::~SetupDialog() = default;

void SetupDialog::initImagePaths() {
    imagePaths = {
        QStringLiteral(":/Images/message.bmp"),         QStringLiteral(":/Images/message_mask.bmp"),
        QStringLiteral(":/Images/button_normal.bmp"),   QStringLiteral(":/Images/button_click.bmp"),
        QStringLiteral(":/Images/button_rollover.bmp"), QStringLiteral(":/Images/title_about.bmp"),
    };
}

void SetupDialog::createRows() {
    for (int row = 0; row < kRows; ++row) {
        const int y = kRowTop + row * kRowStep;
        QLabel* label = new QLabel(this);
        label->setObjectName(QStringLiteral("fieldLabel%1").arg(row));
        label->setFont(QFont(QStringLiteral("Verdana"), 9, QFont::Bold));
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(68, y, 122, 23);
        fieldLabels[row] = label;

        QLineEdit* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("passwordEdit%1").arg(row));
        edit->setEchoMode(QLineEdit::Password);
        // Limits typing to the 8 bytes readRow copies; readRow clamps with std::min as well.
        edit->setMaxLength(kMaxPasswordLength);
        edit->setGeometry(195, y, 165, 23);
        passwordEdits[row] = edit;
    }
}

void SetupDialog::setRowsForMode(bool bNoOldPassword) {
    // Verify mode shows one or two existing-password rows, depending on fieldCount, and always
    // hides the third.
    if (mode == 1) {
        promptLabel->setText(tr("Please enter the existing password."));
        if (fieldCount > 1) {
            showRow(0, tr("Password 1"));
            showRow(1, tr("Password 2"));
        } else {
            showRow(0, tr("Password"));
            hideRow(1);
        }
        hideRow(2);
        return;
    }
    promptLabel->setText(
        bNoOldPassword
            ? tr("Please enter the new password. If you don't want to set any password, just keep it empty.")
            : tr("Please enter the old password and the new password. If you don't want to set any password, "
                 "just keep it empty."));
    // When there is no old password, row 0 is shown but disabled; slotOK still reads it.
    showRow(0, tr("Old Password"), !bNoOldPassword);
    showRow(1, tr("New Password"));
    showRow(2, tr("Confirm Password"));
}

void SetupDialog::showRow(int row, const QString& label, bool enabled) {
    fieldLabels[row]->setText(label);
    fieldLabels[row]->setEnabled(enabled);
    passwordEdits[row]->setEnabled(enabled);
    fieldLabels[row]->show();
    passwordEdits[row]->show();
}

void SetupDialog::hideRow(int row) {
    fieldLabels[row]->hide();
    passwordEdits[row]->hide();
}

void SetupDialog::readRow(int row, char (&field)[kMaxPasswordLength]) const {
    QByteArray typed = passwordEdits[row]->text().toLatin1();
    // Bytes past the typed length keep their value from the caller; slotOK zero-fills them, so
    // "abc" becomes 'a','b','c' followed by five zeros. An 8-character entry has no terminator.
    std::memcpy(field, typed.constData(), std::min<std::size_t>(typed.size(), sizeof field));
    // Wipes the intermediate byte copy of the plaintext before it goes out of scope.
    wipePassword(typed.data(), typed.size());
}

void SetupDialog::slotOK() {
    // Rows that are never read, such as f2 and f3 in single-field verify mode, reach
    // setPasswordDialogResult zero-filled.
    char f1[kMaxPasswordLength] = {};
    char f2[kMaxPasswordLength] = {};
    char f3[kMaxPasswordLength] = {};
    readRow(0, f1);
    if (mode == 1) {
        if (fieldCount > 1) readRow(1, f2);
    } else {
        readRow(1, f2);
        readRow(2, f3);
    }

    // Compares all 8 bytes, so "abc" and "abcd" differ through the zero padding. On a mismatch the
    // dialog stays open with the edits untouched.
    if (mode != 1 && std::memcmp(f2, f3, sizeof f2) != 0) {
        wipePassword(f1, sizeof f1);
        wipePassword(f2, sizeof f2);
        wipePassword(f3, sizeof f3);
        QMessageBox::warning(
            this, tr("%1 Configuration").arg(QStringLiteral("HVB71X RAID MANAGER")),
            tr("The new password is different from the confirm password. Please enter it again!"),
            QMessageBox::Ok);
        return;
    }

    g_raidApi.setPasswordDialogResult(mode, f1, f2, f3);
    wipePassword(f1, sizeof f1);
    wipePassword(f2, sizeof f2);
    wipePassword(f3, sizeof f3);
    // The record is the only place the passwords are kept.
    for (QLineEdit* edit : passwordEdits) edit->clear();
    close();
}

// A frameless window has no title bar, so these three handlers hand the mouse to drag.
void SetupDialog::mousePressEvent(QMouseEvent* event) { drag.press(event); }

void SetupDialog::mouseReleaseEvent(QMouseEvent*) { drag.release(); }

void SetupDialog::mouseMoveEvent(QMouseEvent* event) { drag.move(this, event); }
