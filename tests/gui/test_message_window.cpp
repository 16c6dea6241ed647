// MessageWindow: its kinds and title strips, the geometry taken from the
// images, text layout, dragging and keep-on-close.
#include "gui_support.h"

#include "app/widgets/skin_button.h"
#include "app/windows/message_window.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <memory>

namespace {

// Each lookup finds a child by object name and gives null when there is none; the tests that
// dereference the result without a check expect every MessageWindow to hold a title label, a text
// label and an OK button.
QLabel* titleOf(MessageWindow& w) { return w.findChild<QLabel*>(QStringLiteral("titleLabel")); }
QLabel* textOf(MessageWindow& w) { return w.findChild<QLabel*>(QStringLiteral("textLabel")); }
SkinButton* okOf(MessageWindow& w) { return w.findChild<SkinButton*>(QStringLiteral("okButton")); }

// Rich text for the about kind, reused in several tests; `textLayout` and
// `okHidesAndKeepsTheWindowForReuse` compare it back verbatim, so the label must keep the markup
// as given rather than a converted form.
const QString kAboutText = QStringLiteral("<font color=blue>HVB71X RAID MANAGER<br>Version 0.00.01</font>");

}  // namespace

// Every test function builds its windows as children of `owner`, so a window left undeleted by a
// test still goes away with that widget.
class MessageWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> owner;

private slots:
    // QTest runs `init` before each test function and each data row, and `cleanup` after it.
    // Resetting `owner` deletes any child windows still alive, which
    // `closeWithoutKeepIsAnOrdinaryClose` uses to show who owns the window.
    void init() { owner = std::make_unique<QWidget>(); }
    void cleanup() { owner.reset(); }

    // Kinds 0 to 3 map to their own strips, and any other value, above or below, falls back to the
    // about strip. For example, kinds 4 and -1 both expect title_about.bmp.
    void kindChoosesTheTitleStrip_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("strip");
        QTest::newRow("information") << 0 << QStringLiteral("title_info.bmp");
        QTest::newRow("warning") << 1 << QStringLiteral("title_warning.bmp");
        QTest::newRow("error") << 2 << QStringLiteral("title_error.bmp");
        QTest::newRow("about") << 3 << QStringLiteral("title_about.bmp");
        QTest::newRow("beyond the kinds") << 4 << QStringLiteral("title_about.bmp");
        QTest::newRow("negative") << -1 << QStringLiteral("title_about.bmp");
    }

    void kindChoosesTheTitleStrip() {
        QFETCH(int, kind);
        QFETCH(QString, strip);
        MessageWindow w(QStringLiteral("Disk 1 was removed."), kind, owner.get(), false, false);
        QCOMPARE(w.messageKind(), kind);
        QLabel* title = titleOf(w);
        QVERIFY(title);
        // The pixmap is converted to an image so that pixel content is compared, not pixmap
        // identity. The strip's place, 195x27 at (130, 0), is the same for every kind.
        QCOMPARE(title->pixmap().toImage(), QImage(QStringLiteral(":/Images/") + strip));
        QCOMPARE(title->geometry(), QRect(130, 0, 195, 27));
    }

    void geometryFollowsTheImages() {
        MessageWindow w(QStringLiteral("text"), 0, owner.get(), false, false);
        QVERIFY(w.isWindow());
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.parentWidget(), owner.get());
        QVERIFY(!w.isVisible());
        QCOMPARE(w.size(), QSize(448, 299));
        QCOMPARE(textOf(w)->geometry(), QRect(65, 85, 318, 139));
        SkinButton* ok = okOf(w);
        QCOMPARE(ok->geometry(), QRect(195, 236, 59, 20));
        QCOMPARE(ok->captionText(), QStringLiteral("OK"));
        QCOMPARE(ok->toolTip(), QStringLiteral("OK button"));
        QCOMPARE(ok->currentFace()->toImage(), QImage(QStringLiteral(":/Images/button_normal.bmp")));

        // the background is the window's brush; the mask cuts corner pixels only
        QCOMPARE(w.palette().brush(QPalette::Inactive, w.backgroundRole()).texture().toImage(),
                 QImage(QStringLiteral(":/Images/message.bmp")));
        // The mask trims a staircase at the corners. On the bottom row, (2, 298) is cut but (3,
        // 298) is kept; on the left column, (0, 296) is cut but (0, 295) is kept. The bounding
        // rectangle still spans the full 448x299, so only these corner pixels are removed and the
        // shape is not shrunk.
        const QRegion mask = w.mask();
        for (const QPoint& cut :
             {QPoint(0, 0), QPoint(447, 0), QPoint(0, 296), QPoint(1, 297), QPoint(2, 298), QPoint(445, 298)})
            QVERIFY(!mask.contains(cut));
        for (const QPoint& kept :
             {QPoint(1, 0), QPoint(446, 0), QPoint(0, 295), QPoint(1, 296), QPoint(3, 298), QPoint(444, 298)})
            QVERIFY(mask.contains(kept));
        QCOMPARE(mask.boundingRect(), QRect(0, 0, 448, 299));
    }

    // Alignment is stored as an int because the flags are compared as a plain int after
    // `label->alignment()` is converted.
    void textLayout_data() {
        QTest::addColumn<bool>("centred");
        QTest::addColumn<int>("alignment");
        QTest::newRow("centred") << true << int(Qt::AlignHCenter | Qt::AlignVCenter);
        QTest::newRow("left and top") << false << int(Qt::AlignLeft | Qt::AlignTop);
    }

    void textLayout() {
        QFETCH(bool, centred);
        QFETCH(int, alignment);
        // Only the last constructor argument changes between the two rows, and it alone decides
        // between centred and left/top alignment.
        MessageWindow w(kAboutText, 3, owner.get(), true, centred);
        QLabel* label = textOf(w);
        QCOMPARE(int(label->alignment()), alignment);
        QVERIFY(label->wordWrap());
        QCOMPARE(label->textFormat(), Qt::AutoText);
        QCOMPARE(label->font().family(), QStringLiteral("Verdana"));
        QCOMPARE(label->font().pointSize(), 9);
        QVERIFY(label->font().bold());
        QCOMPARE(label->text(), kAboutText);
    }

    // The text is one sentence repeated 20 times. Even after showing, the label keeps its fixed
    // 318x139 box, while `heightForWidth(318)` reports it would need more, so the overflow is
    // clipped and the window does not grow.
    void longTextWrapsInsideTheFixedBox() {
        const QString longText =
            QStringLiteral("The RAID volume of controller 1 changed its state. ").repeated(20);
        MessageWindow w(longText, 1, owner.get(), false, false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(textOf(w)->geometry(), QRect(65, 85, 318, 139));
        QVERIFY(textOf(w)->heightForWidth(318) > 139);  // more than fits: cut, nothing scrolls
        QCOMPARE(w.size(), QSize(448, 299));
        QVERIFY(saveScreen(renderShaped(&w), QStringLiteral("message_warning_long_text")));
    }

    // An empty text leaves the layout exactly as with text: the same window size and the same OK
    // button place.
    void emptyTextKeepsTheWindow() {
        MessageWindow w(QString(), 0, owner.get(), false, false);
        QVERIFY(textOf(w)->text().isEmpty());
        QCOMPARE(w.size(), QSize(448, 299));
        QCOMPARE(okOf(w)->geometry(), QRect(195, 236, 59, 20));
    }

    // A QPointer becomes null if the window is deleted. After the OK click it is still set and the
    // window is only hidden, so showing it again brings back the same position (40, 50) and the
    // same text.
    void okHidesAndKeepsTheWindowForReuse() {
        QPointer<MessageWindow> w = new MessageWindow(kAboutText, 3, owner.get(), true, true);
        w->move(40, 50);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.data()));
        QTest::mouseClick(okOf(*w), Qt::LeftButton);
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        w->show();
        QVERIFY(w->isVisible());
        QCOMPARE(w->pos(), QPoint(40, 50));
        QCOMPARE(textOf(*w)->text(), kAboutText);
    }

    // `processEvents` runs any deferred deletion a close might have posted; the QPointer staying
    // set shows the close deleted nothing. Only resetting `owner`, the parent, nulls it.
    void closeWithoutKeepIsAnOrdinaryClose() {
        QPointer<MessageWindow> w = new MessageWindow(QStringLiteral("x"), 2, owner.get(), false, false);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.data()));
        QVERIFY(w->close());  // accepted
        QVERIFY(!w->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(w);  // its parent deletes it, not the close
        owner.reset();
        QVERIFY(!w);
    }

    // `close()` returning false means the close event was ignored, yet the window is hidden
    // anyway.
    void keepOnCloseIgnoresTheCloseRequest() {
        MessageWindow w(QStringLiteral("x"), 3, owner.get(), true, true);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.close());  // ignored, yet hidden
        QVERIFY(!w.isVisible());
    }

    void dragsWithAnyMouseButton_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }

    // Pressing at (20, 30) and then moving to (50, 70) with the button held moves the window by
    // the difference, (30, 40). After the release, a further move to (80, 90) must leave the
    // position unchanged.
    void dragsWithAnyMouseButton() {
        QFETCH(int, button);
        const auto b = Qt::MouseButton(button);
        MessageWindow w(QStringLiteral("x"), 0, owner.get(), false, false);
        w.move(100, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint start = w.pos();
        sendMouse(&w, QEvent::MouseButtonPress, QPoint(20, 30), b, b);
        sendMouse(&w, QEvent::MouseMove, QPoint(50, 70), Qt::NoButton, b);  // moved by (30, 40)
        QCOMPARE(w.pos(), start + QPoint(30, 40));
        sendMouse(&w, QEvent::MouseButtonRelease, QPoint(50, 70), b, Qt::NoButton);
        sendMouse(&w, QEvent::MouseMove, QPoint(80, 90), Qt::NoButton, Qt::NoButton);
        QCOMPARE(w.pos(), start + QPoint(30, 40));
    }

    // Kinds 0 to 3 are rendered in turn, and only the about kind gets true for both flags. Pixel
    // (0, 0) must be fully transparent in the shot because the mask cuts it.
    void renderEveryKind() {
        const QString texts[] = {
            QStringLiteral("<font color=green>Controller 1: a new disk was found on port 2.</font>"),
            QStringLiteral("<font color=#b36b00>Controller 1: the RAID volume is degraded.</font>"),
            QStringLiteral("<font color=red>Controller 2: disk 1 failed.</font>"),
            kAboutText,
        };
        const char* names[] = {"message_info", "message_warning", "message_error", "message_about"};
        for (int kind = 0; kind < 4; ++kind) {
            MessageWindow w(texts[kind], kind, owner.get(), kind == 3, kind == 3);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            const QImage shot = renderShaped(&w);
            QCOMPARE(shot.size(), QSize(448, 299));
            QCOMPARE(qAlpha(shot.pixel(0, 0)), 0);  // a cut corner
            QVERIFY(saveScreen(shot, QString::fromLatin1(names[kind])));
        }
    }
};

// QTEST_MAIN supplies `main`, which creates the QApplication these widgets need and runs every
// private slot as a test.
QTEST_MAIN(MessageWindowTest)
#include "test_message_window.moc"
