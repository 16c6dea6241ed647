// SetupDialog: the rows of each mode, password echo and the 8-character
// limit, the record slotOK stores, the mismatch warning and Escape.
#include "gui_support.h"

#include "app/hvraidapi.h"
#include "app/widgets/skin_button.h"
#include "app/windows/setup_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Looks up a named child anywhere below the dialog; findChild returns null when no child carries
// that object name.
QLabel* label(SetupDialog& d, const char* name) { return d.findChild<QLabel*>(QLatin1String(name)); }
// Rows are numbered from 0 in the object names, so row 1 is "fieldLabel1" and its edit is
// "passwordEdit1".
QLabel* fieldLabel(SetupDialog& d, int row) {
    return d.findChild<QLabel*>(QStringLiteral("fieldLabel%1").arg(row));
}
QLineEdit* edit(SetupDialog& d, int row) {
    return d.findChild<QLineEdit*>(QStringLiteral("passwordEdit%1").arg(row));
}
SkinButton* ok(SetupDialog& d) { return d.findChild<SkinButton*>(QStringLiteral("okButton")); }

// Takes all 8 bytes of a stored field regardless of zeros, so trailing zero bytes are compared,
// and so is a full 8-character password that has no terminator.
QByteArray field(const char (&f)[8]) { return QByteArray(f, 8); }
// Builds the expected 8-byte form of a field: "abc" gives 3 letters plus 5 zero bytes, and ""
// gives 8 zero bytes. The text must be at most 8 characters.
QByteArray padded(const char* text) {
    QByteArray b(text);
    b.append(QByteArray(8 - b.size(), '\0'));
    return b;
}

// Compares the raw bytes of the global record with a value-initialized one, so any byte the dialog
// writes, the mode included, makes it not clear. Because init and cleanup zero the record, a clear
// record after an action means nothing was stored.
bool recordIsClear() {
    const PasswordDialogResult zero{};
    return std::memcmp(&g_raidApi.passwordResult, &zero, sizeof zero) == 0;
}

// Answers the first message box that opens while it lives and notes what the
// box showed, so that a box nobody expected fails a test instead of blocking
// it, and a box that never comes leaves nothing behind to run later.
class MessageBoxCatcher {
public:
    // Polls every 10 ms instead of firing once, because a message box runs its own modal loop
    // inside the click that opened it. The timer keeps firing inside that nested loop. Using the
    // timer as the connection's context ends the polling when the catcher is destroyed.
    MessageBoxCatcher() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answer(); });
        timer.start();
    }

    // Set on the first capture; later boxes are left alone and the snapshot fields below keep what
    // the first box showed.
    bool seen = false;
    QString title;
    QString text;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QImage shot;

private:
    // The SetupDialog is itself modal and can be the active modal widget, so the cast skips
    // anything that is not a QMessageBox.
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen) return;
        seen = true;
        title = box->windowTitle();
        text = box->text();
        parent = box->parentWidget();
        icon = box->icon();
        buttons = box->standardButtons();
        // Grabbed before the box is answered, so the image shows the box while it is still open.
        shot = box->grab().toImage();
        // Clicks Ok when the box has one, as a user would; a box without Ok is closed with
        // done(0).
        if (QAbstractButton* okButton = box->button(QMessageBox::Ok))
            okButton->click();
        else
            box->done(0);
    }

    QTimer timer;
};

// Expected prompts for the change modes, shared by rows of rowsPerMode.
const QString kNoOldPrompt = QStringLiteral(
    "Please enter the new password. If you don't want to set any password, just keep it empty.");
const QString kOldPrompt = QStringLiteral(
    "Please enter the old password and the new password. If you don't want to set any password, just keep it "
    "empty.");

}  // namespace

class SetupDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> owner;

    // Shows the dialog because the visibility checks depend on it. Returns null if the window is
    // never exposed, so callers fail at QVERIFY(d) rather than inspecting an unmapped widget. The
    // dialog is parented to owner, and owner is recreated for each test.
    std::unique_ptr<SetupDialog> open(int mode, int fields, bool noOld) {
        auto d = std::make_unique<SetupDialog>(mode, fields, noOld, owner.get());
        d->show();
        if (!QTest::qWaitForWindowExposed(d.get())) return nullptr;
        return d;
    }

private slots:
    // Runs before every test function, so each one starts with a fresh owner and a zeroed record;
    // cleanup zeroes it again afterwards.
    void init() {
        owner = std::make_unique<QWidget>();
        g_raidApi.passwordResult = {};
    }
    void cleanup() {
        owner.reset();
        g_raidApi.passwordResult = {};
    }

    // Checks the fixed layout without showing the dialog. The mask leaves out pixel (0,0) but
    // keeps (1,0). The three rows sit 28 pixels apart, at y = 147, 175 and 203.
    void skinAndFixedChildren() {
        SetupDialog d(1, 1, false, owner.get());
        QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(d.testAttribute(Qt::WA_ShowModal));
        QCOMPARE(d.size(), QSize(448, 299));
        QVERIFY(!d.mask().contains(QPoint(0, 0)));
        QVERIFY(d.mask().contains(QPoint(1, 0)));
        QCOMPARE(label(d, "titleLabel")->geometry(), QRect(130, 0, 195, 27));
        QCOMPARE(label(d, "titleLabel")->pixmap().toImage(),
                 QImage(QStringLiteral(":/Images/title_about.bmp")));
        QCOMPARE(label(d, "headingLabel")->text(), QStringLiteral("Setup Password"));
        QCOMPARE(label(d, "headingLabel")->geometry(), QRect(65, 75, 150, 25));
        QCOMPARE(label(d, "headingLabel")->font().pointSize(), 10);
        QCOMPARE(label(d, "promptLabel")->geometry(), QRect(65, 102, 312, 43));
        QVERIFY(label(d, "promptLabel")->wordWrap());
        QCOMPARE(label(d, "promptLabel")->font().pointSize(), 8);
        QVERIFY(!label(d, "promptLabel")->font().bold());
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(fieldLabel(d, row)->geometry(), QRect(68, 147 + 28 * row, 122, 23));
            QCOMPARE(fieldLabel(d, row)->alignment(), Qt::AlignCenter);
            QCOMPARE(edit(d, row)->geometry(), QRect(195, 147 + 28 * row, 165, 23));
            QCOMPARE(edit(d, row)->echoMode(), QLineEdit::Password);
            QCOMPARE(edit(d, row)->maxLength(), 8);
        }
        QCOMPARE(ok(d)->geometry(), QRect(195, 236, 59, 20));
        QCOMPARE(ok(d)->captionText(), QStringLiteral("OK"));
        QCOMPARE(ok(d)->toolTip(), QStringLiteral("OK button"));
    }

    // Mode 1 verifies. Any other mode, 7 for example, shows the change rows. In mode 1, a fields
    // value of 0 or 1 gives one "Password" row, while 2 or more gives two numbered rows, so 5
    // still shows two. noOld only matters in change mode, where it disables the first row and
    // switches the prompt.
    void rowsPerMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("fields");
        QTest::addColumn<bool>("noOld");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("labels");  // empty: row hidden
        QTest::addColumn<bool>("firstRowEnabled");
        const QString verify = QStringLiteral("Please enter the existing password.");
        const QStringList change{QStringLiteral("Old Password"), QStringLiteral("New Password"),
                                 QStringLiteral("Confirm Password")};
        QTest::newRow("verify, 0 fields")
            << 1 << 0 << false << verify << QStringList{QStringLiteral("Password"), {}, {}} << true;
        QTest::newRow("verify, 1 field")
            << 1 << 1 << true << verify << QStringList{QStringLiteral("Password"), {}, {}} << true;
        QTest::newRow("verify, 2 fields")
            << 1 << 2 << false << verify
            << QStringList{QStringLiteral("Password 1"), QStringLiteral("Password 2"), {}} << true;
        QTest::newRow("verify, 5 fields")
            << 1 << 5 << false << verify
            << QStringList{QStringLiteral("Password 1"), QStringLiteral("Password 2"), {}} << true;
        QTest::newRow("change") << 2 << 2 << false << kOldPrompt << change << true;
        QTest::newRow("change, no old password") << 2 << 1 << true << kNoOldPrompt << change << false;
        QTest::newRow("other mode is change") << 7 << 0 << false << kOldPrompt << change << true;
    }

    // A row counts as hidden when its expected label is empty; the text is compared only for shown
    // rows.
    void rowsPerMode() {
        QFETCH(int, mode);
        QFETCH(int, fields);
        QFETCH(bool, noOld);
        QFETCH(QString, prompt);
        QFETCH(QStringList, labels);
        QFETCH(bool, firstRowEnabled);
        auto d = open(mode, fields, noOld);
        QVERIFY(d);
        QCOMPARE(label(*d, "promptLabel")->text(), prompt);
        QVERIFY(label(*d, "headingLabel")->isVisible());
        QVERIFY(label(*d, "promptLabel")->isVisible());
        for (int row = 0; row < 3; ++row) {
            const bool shown = !labels[row].isEmpty();
            QCOMPARE(fieldLabel(*d, row)->isVisible(), shown);
            QCOMPARE(edit(*d, row)->isVisible(), shown);
            if (shown) QCOMPARE(fieldLabel(*d, row)->text(), labels[row]);
        }
        QCOMPARE(edit(*d, 0)->isEnabled(), firstRowEnabled);
        QCOMPARE(fieldLabel(*d, 0)->isEnabled(), firstRowEnabled);
    }

    // Expected bytes for each field. Text typed into a hidden row is dropped. A disabled
    // old-password row stays all zeros. The ninth character is refused by the 8-character limit.
    // Mode 5 is stored as given.
    void storesWhatWasTyped_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("fields");
        QTest::addColumn<bool>("noOld");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QByteArray>("p1");
        QTest::addColumn<QByteArray>("p2");
        QTest::addColumn<QByteArray>("p3");
        QTest::newRow("verify one") << 1 << 1 << false << QStringList{"secret", "", ""} << padded("secret")
                                    << padded("") << padded("");
        QTest::newRow("verify one ignores a hidden row")
            << 1 << 1 << false << QStringList{"abc", "hidden", ""} << padded("abc") << padded("")
            << padded("");
        QTest::newRow("verify two") << 1 << 2 << false << QStringList{"first", "second", "third"}
                                    << padded("first") << padded("second") << padded("");
        QTest::newRow("eight characters, no terminating zero")
            << 1 << 1 << false << QStringList{"12345678", "", ""} << QByteArray("12345678") << padded("")
            << padded("");
        QTest::newRow("a ninth character cannot be typed")
            << 2 << 1 << false << QStringList{"abcdefghi", "ABCDEFGHI", "ABCDEFGHZ"} << QByteArray("abcdefgh")
            << QByteArray("ABCDEFGH") << QByteArray("ABCDEFGH");
        QTest::newRow("change") << 2 << 1 << false << QStringList{"old", "new1", "new1"} << padded("old")
                                << padded("new1") << padded("new1");
        QTest::newRow("change to no password")
            << 2 << 1 << false << QStringList{"old", "", ""} << padded("old") << padded("") << padded("");
        QTest::newRow("no old password: its row stays zero")
            << 2 << 1 << true << QStringList{"typed", "pw", "pw"} << padded("") << padded("pw")
            << padded("pw");
        QTest::newRow("unknown mode is stored as it is")
            << 5 << 0 << false << QStringList{"a", "b", "b"} << padded("a") << padded("b") << padded("b");
    }

    // Types into every row, confirms nothing is stored before OK, then clicks OK with a catcher
    // running, so an unexpected warning fails the test instead of blocking it.
    void storesWhatWasTyped() {
        QFETCH(int, mode);
        QFETCH(int, fields);
        QFETCH(bool, noOld);
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, p1);
        QFETCH(QByteArray, p2);
        QFETCH(QByteArray, p3);
        auto d = open(mode, fields, noOld);
        QVERIFY(d);
        for (int row = 0; row < 3; ++row) {
            QTest::keyClicks(edit(*d, row), typed[row]);  // disabled and hidden rows take nothing
            QVERIFY(edit(*d, row)->text().size() <= SetupDialog::kMaxPasswordLength);
        }
        // A non-clear record here would mean typing alone wrote to the record.
        QVERIFY(recordIsClear());
        MessageBoxCatcher boxes;
        QTest::mouseClick(ok(*d), Qt::LeftButton);
        // On failure, the text of the unexpected box is reported as the message.
        QVERIFY2(!boxes.seen, qPrintable(boxes.text));
        QVERIFY(!d->isVisible());
        const PasswordDialogResult& r = g_raidApi.passwordResult;
        // The mode is stored exactly as passed to the constructor, including values with no
        // special meaning.
        QCOMPARE(r.Mode, mode);
        QCOMPARE(field(r.Password1), p1);
        QCOMPARE(field(r.Password2), p2);
        QCOMPARE(field(r.Password3), p3);
        for (int row = 0; row < 3; ++row)
            QVERIFY(edit(*d, row)->text().isEmpty());  // the dialog keeps no copy
    }

    // The display text keeps one mask character per typed character: "hunter2" shows 7 characters,
    // none of them the plain letters.
    void typedCharactersAreMasked() {
        auto d = open(1, 1, false);
        QVERIFY(d);
        QTest::keyClicks(edit(*d, 0), QStringLiteral("hunter2"));
        QCOMPARE(edit(*d, 0)->displayText().size(), 7);
        QVERIFY(!edit(*d, 0)->displayText().contains(QStringLiteral("hunter")));
        QVERIFY(saveScreen(renderShaped(d.get()), QStringLiteral("setup_verify_one")));
    }

    // new1 and new2 differ, so OK must warn over the dialog and store nothing. It must also keep
    // the dialog open with all three fields as typed, so the user can correct them.
    void mismatchWarnsAndKeepsTheDialogOpen() {
        auto d = open(2, 1, false);
        QVERIFY(d);
        QTest::keyClicks(edit(*d, 0), QStringLiteral("old"));
        QTest::keyClicks(edit(*d, 1), QStringLiteral("new1"));
        QTest::keyClicks(edit(*d, 2), QStringLiteral("new2"));

        MessageBoxCatcher box;
        QTest::mouseClick(ok(*d), Qt::LeftButton);

        QVERIFY(box.seen);
        QVERIFY(saveScreen(box.shot, QStringLiteral("setup_mismatch_warning")));
        QCOMPARE(box.title, QStringLiteral("HVB71X RAID MANAGER Configuration"));
        QCOMPARE(box.text,
                 QStringLiteral(
                     "The new password is different from the confirm password. Please enter it again!"));
        QCOMPARE(box.parent, static_cast<QWidget*>(d.get()));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(recordIsClear());
        QVERIFY(d->isVisible());
        QCOMPARE(edit(*d, 0)->text(), QStringLiteral("old"));
        QCOMPARE(edit(*d, 1)->text(), QStringLiteral("new1"));
        QCOMPARE(edit(*d, 2)->text(), QStringLiteral("new2"));
    }

    // Escape pressed in an edit closes the dialog as Rejected, and the text already typed is not
    // stored.
    void escapeLeavesTheRecordUntouched() {
        auto d = open(1, 2, false);
        QVERIFY(d);
        QTest::keyClicks(edit(*d, 0), QStringLiteral("typed"));
        QTest::keyClick(edit(*d, 0), Qt::Key_Escape);
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(recordIsClear());
    }

    // The window is moved to a known spot first, so its starting position is fixed. A right-button
    // press near the bottom edge, followed by a move of (-10, 25), must shift the window by
    // exactly that offset.
    void dragsTheDialog() {
        auto d = open(1, 1, false);
        QVERIFY(d);
        d->move(60, 60);
        const QPoint start = d->pos();
        const QPoint local(30, 280);
        sendMouse(d.get(), QEvent::MouseButtonPress, local, Qt::RightButton, Qt::RightButton);
        sendMouse(d.get(), QEvent::MouseMove, local + QPoint(-10, 25), Qt::NoButton, Qt::RightButton);
        QCOMPARE(d->pos(), start + QPoint(-10, 25));
    }

    // Row 1 is filled in each case so the screenshots show masked text. That row is "Password 2"
    // in the verify case and "New Password" in the change cases.
    void renderEveryMode() {
        struct Shot {
            int mode, fields;
            bool noOld;
            const char* name;
        };
        for (const Shot& s : {Shot{1, 2, false, "setup_verify_two"}, Shot{2, 1, false, "setup_change"},
                              Shot{2, 1, true, "setup_change_no_old_password"}}) {
            auto d = open(s.mode, s.fields, s.noOld);
            QVERIFY(d);
            QTest::keyClicks(edit(*d, 1), QStringLiteral("abc"));
            QVERIFY(saveScreen(renderShaped(d.get()), QString::fromLatin1(s.name)));
        }
    }
};

// QTEST_MAIN supplies main with a QApplication. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(SetupDialogTest)
#include "test_setup_dialog.moc"
