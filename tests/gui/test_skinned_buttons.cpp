// ShapedButton and SkinButton: faces, masks, ids and the face switching,
// driven with synthetic enter, leave, press and release events.
#include "gui_support.h"

#include "app/widgets/shaped_button.h"
#include "app/widgets/skin_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Select and Deselect call ShapedButton::setSelected through a static_cast, so they may only be
// used on a ShapedButton.
enum class Step { Enter, Leave, Press, Release, Select, Deselect };
// The three face pixmaps. Test data stores these as int.
enum class Face { Normal, Click, Rollover };

// Every pointer step acts at the button's centre. Enter and Leave are sent straight to the button,
// so no real cursor movement is needed, while press and release go through QTest's mouse
// simulation.
void perform(QAbstractButton* button, Step step) {
    const QPoint centre = button->rect().center();
    switch (step) {
        case Step::Enter: {
            QEnterEvent e(centre, centre, button->mapToGlobal(centre));
            QApplication::sendEvent(button, &e);
            break;
        }
        case Step::Leave: {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(button, &e);
            break;
        }
        case Step::Press:
            QTest::mousePress(button, Qt::LeftButton, {}, centre);
            break;
        case Step::Release:
            QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
            break;
        case Step::Select:
            static_cast<ShapedButton*>(button)->setSelected(true);
            break;
        case Step::Deselect:
            static_cast<ShapedButton*>(button)->setSelected(false);
            break;
    }
}

// Owns the pixmaps the buttons are given by pointer. The buttons must not outlive it, and tests
// compare a button's current face with these members by address.
struct Faces {
    QPixmap normal;
    QPixmap click;
    QPixmap rollover;
    QPixmap mask;

    // Maps a Face to the address of its member. The trailing nullptr is reached only for a value
    // outside the three enumerators.
    QPixmap* of(Face f) {
        switch (f) {
            case Face::Normal:
                return &normal;
            case Face::Click:
                return &click;
            case Face::Rollover:
                return &rollover;
        }
        return nullptr;
    }
};

// Face files are stem + _normal/_click/_rollover.bmp. An empty mask name yields a null pixmap.
Faces load(const QString& stem, const QString& mask) {
    const QString dir = QStringLiteral(":/Images/");
    return {QPixmap(dir + stem + QStringLiteral("_normal.bmp")),
            QPixmap(dir + stem + QStringLiteral("_click.bmp")),
            QPixmap(dir + stem + QStringLiteral("_rollover.bmp")),
            mask.isEmpty() ? QPixmap() : QPixmap(dir + mask)};
}

}  // namespace

// Lets QList<Step> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<Step>)

class SkinnedButtonsTest : public QObject {
    Q_OBJECT

    Faces tab = load(QStringLiteral("RaidST"), QStringLiteral("TabButton_mask.bmp"));
    // Plain push-button faces without a mask. Like tab, it is loaded once for the whole test
    // object and shared by every test function.
    Faces plain = load(QStringLiteral("button"), {});

    // The window owns both buttons as children, so resetting it deletes them. shaped and skin are
    // non-owning pointers, valid only between init and cleanup.
    std::unique_ptr<QWidget> window;
    ShapedButton* shaped = nullptr;
    SkinButton* skin = nullptr;

private slots:
    // Runs before every test function and every data row, so each row starts from fresh buttons
    // with no hover, press or selection state.
    void init() {
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        // The button gets the tab faces, the tab mask and id 10, which buttonPressed must carry.
        shaped = new ShapedButton(&tab.normal, &tab.click, &tab.rollover, &tab.mask, 10, window.get());
        shaped->move(20, 20);
        skin = new SkinButton(window.get());
        skin->setFaces(&plain.normal, &plain.click, &plain.rollover);
        skin->setCurrentPixmap(&plain.normal);
        // The SkinButton is sized to its normal face, 59 × 20.
        skin->setGeometry(QRect(QPoint(150, 20), plain.normal.size()));
        window->show();
        // Hover and paint checks need the window to be actually shown on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Runs after each test function or row; deleting the window deletes both buttons.
    void cleanup() { window.reset(); }

    // 101 × 66 is the tab face size, and equal minimum and maximum sizes mean the button cannot be
    // resized by a layout.
    void shapedButtonTakesItsFaceSizeAndMask() {
        QCOMPARE(shaped->size(), QSize(101, 66));
        QCOMPARE(shaped->minimumSize(), shaped->maximumSize());
        QCOMPARE(shaped->iconSize(), QSize(101, 66));
        QVERIFY(shaped->isFlat());
        QVERIFY(shaped->text().isEmpty());
        QVERIFY(!shaped->isSelected());
        QCOMPARE(shaped->currentFace(), &tab.normal);
        QCOMPARE(shaped->icon().pixmap(shaped->iconSize()).toImage(), tab.normal.toImage());
        QVERIFY(shaped->testAttribute(Qt::WA_Hover));
        QVERIFY(shaped->hasMouseTracking());

        // the mask cuts the two left corners in steps; the rest is the button
        const QRegion mask = shaped->mask();
        // Points cut by the tab mask: row 0 starts at 5, row 1 at 3, row 3 at 1, row 61 at 1, row
        // 65 at 7. The kept points are the first black pixel of those rows, a full row (4 or 60),
        // the right edge and the centre.
        for (const QPoint& cut :
             {QPoint(0, 0), QPoint(4, 0), QPoint(2, 1), QPoint(0, 3), QPoint(0, 61), QPoint(6, 65)})
            QVERIFY2(!mask.contains(cut), qPrintable(QStringLiteral("(%1, %2)").arg(cut.x()).arg(cut.y())));
        for (const QPoint& kept : {QPoint(5, 0), QPoint(3, 1), QPoint(0, 4), QPoint(0, 60), QPoint(7, 65),
                                   QPoint(100, 0), QPoint(100, 65), QPoint(50, 33)})
            QVERIFY2(mask.contains(kept), qPrintable(QStringLiteral("(%1, %2)").arg(kept.x()).arg(kept.y())));
    }

    // A sibling with the same geometry sits under the raised button. Hit-testing at a cut corner
    // must reach the sibling, so the mask is used for input as well as for painting.
    void cutCornersBelongToTheWidgetBelow() {
        auto* below = new QWidget(window.get());
        below->setGeometry(QRect(QPoint(20, 20), QSize(101, 66)));
        below->show();
        shaped->raise();
        QCOMPARE(window->childAt(QPoint(20, 20)), below);
        QCOMPARE(window->childAt(QPoint(20 + 6, 20 + 65)), below);
        QCOMPARE(window->childAt(QPoint(20 + 50, 20 + 30)), static_cast<QWidget*>(shaped));
    }

    // Each row gives the steps applied in order, the face expected afterwards, whether the button
    // is selected, and how many buttonPressed signals were emitted.
    void shapedButtonFaceTable_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("face");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("pressedSignals");
        using S = Step;
        QTest::newRow("enter shows rollover") << QList<S>{S::Enter} << int(Face::Rollover) << false << 0;
        QTest::newRow("leave brings normal back")
            << QList<S>{S::Enter, S::Leave} << int(Face::Normal) << false << 0;
        QTest::newRow("press selects and shows click")
            << QList<S>{S::Enter, S::Press} << int(Face::Click) << true << 1;
        // Once pressed the button stays selected: later hover enter and leave no longer change the
        // click face.
        QTest::newRow("click stays after release and leave")
            << QList<S>{S::Enter, S::Press, S::Release, S::Leave, S::Enter, S::Leave} << int(Face::Click)
            << true << 1;
        // Only the owner's setSelected(false) brings the normal face back, even without a hover.
        QTest::newRow("owner releases the button")
            << QList<S>{S::Press, S::Release, S::Deselect} << int(Face::Normal) << false << 1;
        // Deselecting a button that was not selected leaves the hover face as it is.
        QTest::newRow("deselect on unselected keeps rollover")
            << QList<S>{S::Enter, S::Deselect} << int(Face::Rollover) << false << 0;
        // Selecting from code shows the click face but does not emit buttonPressed.
        QTest::newRow("select shows click without a signal")
            << QList<S>{S::Select, S::Leave} << int(Face::Click) << true << 0;
        // A press on an already selected button is still reported.
        QTest::newRow("pressed twice reports twice")
            << QList<S>{S::Press, S::Release, S::Press, S::Release} << int(Face::Click) << true << 2;
        QTest::newRow("after release by owner hover works again")
            << QList<S>{S::Press, S::Release, S::Deselect, S::Enter} << int(Face::Rollover) << false << 1;
    }

    void shapedButtonFaceTable() {
        QFETCH(QList<Step>, steps);
        QFETCH(int, face);
        QFETCH(bool, selected);
        QFETCH(int, pressedSignals);
        // The spy is attached before the steps, so it counts only this row's signals.
        QSignalSpy pressed(shaped, &ShapedButton::buttonPressed);
        for (Step s : steps) perform(shaped, s);
        QPixmap* expected = tab.of(Face(face));
        QCOMPARE(shaped->currentFace(), expected);
        // The face is shown through the button's icon, so the icon must hold the same picture.
        QCOMPARE(shaped->icon().pixmap(shaped->iconSize()).toImage(), expected->toImage());
        QCOMPARE(shaped->isSelected(), selected);
        QCOMPARE(pressed.size(), pressedSignals);
        // Every buttonPressed carries the id 10 given at construction.
        for (const QList<QVariant>& args : pressed) QCOMPARE(args.at(0).toInt(), 10);
    }

    // The face covers the whole visible button in every state: the style's
    // pressed panel, label shift or focus frame never shows through.
    void shapedButtonShowsItsFaceOnScreen() {
        // Returns an empty string when the rendered button matches the face at every pixel inside
        // the mask, otherwise a description of the first mismatch. Pixels in the cut corners are
        // not compared.
        auto shows = [&](const QPixmap& face, const char* name) {
            const QImage shot = renderShaped(shaped);
            if (!saveScreen(shot, QString::fromLatin1(name)))
                return QStringLiteral("%1 not written").arg(QLatin1String(name));
            const QImage expected = face.toImage().convertToFormat(QImage::Format_ARGB32);
            const QRegion visible = shaped->mask();
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (visible.contains(QPoint(x, y)) && shot.pixel(x, y) != expected.pixel(x, y))
                        return QStringLiteral("%1 differs at (%2, %3)")
                            .arg(QLatin1String(name))
                            .arg(x)
                            .arg(y);
            return QString();
        };
        QString fault = shows(tab.normal, "button_tab_normal");
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        perform(shaped, Step::Enter);
        fault = shows(tab.rollover, "button_tab_rollover");
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        perform(shaped, Step::Press);
        // While held down the button is in the style's sunken state, which must not show.
        QVERIFY(shaped->isDown());
        fault = shows(tab.click, "button_tab_held_down");
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        perform(shaped, Step::Release);
        // After release the button has focus, so a focus frame could be drawn; the shot must still
        // equal the click face.
        QVERIFY(shaped->hasFocus());
        fault = shows(tab.click, "button_tab_click");
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // Without faces the button has no current face and draws nothing, not even its caption: a
    // canvas prefilled with (1, 2, 3) must come back unchanged.
    void skinButtonStartsEmptyAndPaintsNothing() {
        SkinButton bare(window.get());
        bare.setGeometry(0, 0, 59, 20);
        bare.setCaption(QStringLiteral("OK"));
        QCOMPARE(bare.currentFace(), nullptr);
        QCOMPARE(bare.font().family(), QStringLiteral("Verdana"));
        QCOMPARE(bare.font().pointSize(), 9);
        QVERIFY(bare.font().bold());
        QVERIFY(bare.testAttribute(Qt::WA_Hover));

        QImage canvas(59, 20, QImage::Format_ARGB32);
        canvas.fill(QColor(1, 2, 3));
        bare.render(&canvas, {}, {}, QWidget::DrawChildren);
        QImage untouched(59, 20, QImage::Format_ARGB32);
        untouched.fill(QColor(1, 2, 3));
        QCOMPARE(canvas, untouched);
    }

    // Unlike ShapedButton, a SkinButton keeps no selection: release and leave both return it to
    // the normal face.
    void skinButtonFaceTable_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("face");
        using S = Step;
        QTest::newRow("enter") << QList<S>{S::Enter} << int(Face::Rollover);
        QTest::newRow("leave") << QList<S>{S::Enter, S::Leave} << int(Face::Normal);
        QTest::newRow("press") << QList<S>{S::Enter, S::Press} << int(Face::Click);
        QTest::newRow("release") << QList<S>{S::Enter, S::Press, S::Release} << int(Face::Normal);
        QTest::newRow("leave while pressed") << QList<S>{S::Press, S::Leave} << int(Face::Normal);
    }

    void skinButtonFaceTable() {
        QFETCH(QList<Step>, steps);
        QFETCH(int, face);
        for (Step s : steps) perform(skin, s);
        QCOMPARE(skin->currentFace(), plain.of(Face(face)));
    }

    // The press repaint comes before pressed(), the release repaint before
    // released(): each paints the face that was current before.
    void skinButtonPaintsTheFaceBeforeTheSwitch() {
        // Logs the button's current face at each Paint event it sees. An event filter runs before
        // the button handles the event, and returning false lets the paint go ahead.
        QList<const QPixmap*> painted;
        struct Recorder : QObject {
            SkinButton* button;
            QList<const QPixmap*>* log;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (o == button && e->type() == QEvent::Paint) log->append(button->currentFace());
                return false;
            }
        } recorder;
        recorder.button = skin;
        recorder.log = &painted;
        skin->installEventFilter(&recorder);

        perform(skin, Step::Enter);
        // Drops the repaints caused by Enter, so only the press and release repaints are checked.
        painted.clear();
        perform(skin, Step::Press);
        QVERIFY(!painted.isEmpty());
        QCOMPARE(painted.last(), &plain.rollover);
        perform(skin, Step::Release);
        QCOMPARE(painted.last(), &plain.click);
        QCOMPARE(skin->currentFace(), &plain.normal);
        skin->removeEventFilter(&recorder);
    }

    void skinButtonDrawsFaceAndCaption() {
        // Sets the caption and renders the button onto a transparent image of its size.
        auto render = [&](const QString& caption) {
            skin->setCaption(caption);
            QImage img(skin->size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            skin->render(&img, {}, {}, QWidget::DrawChildren);
            return img;
        };
        const QImage bare = render(QString());
        // Comparing as RGB32 ignores alpha, so the captionless render must match the normal face's
        // colours exactly.
        QCOMPARE(bare.convertToFormat(QImage::Format_RGB32),
                 plain.normal.toImage().convertToFormat(QImage::Format_RGB32));
        const QImage captioned = render(QStringLiteral("OK"));
        QVERIFY(captioned != bare);
        // The corner pixel is unchanged by the caption, so the text does not reach the edge.
        QCOMPARE(captioned.pixel(0, 0), bare.pixel(0, 0));  // the caption stays in the middle
        QVERIFY(saveScreen(captioned, QStringLiteral("button_ok_normal")));
        for (auto [face, name] :
             {std::pair{Face::Rollover, "button_ok_rollover"}, std::pair{Face::Click, "button_ok_click"}}) {
            // setCurrentPixmap switches the face directly, without any events.
            skin->setCurrentPixmap(plain.of(face));
            QVERIFY(saveScreen(render(QStringLiteral("OK")), QString::fromLatin1(name)));
        }
    }
};

QTEST_MAIN(SkinnedButtonsTest)
#include "test_skinned_buttons.moc"
