// DiskChart: what each shape and content mode paints, the pie's own
// brushes, the swallowed mouse press, and a picture of every drawing mode.
#include "gui_support.h"

#include "app/widgets/disk_chart.h"

#include <QLinearGradient>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include <memory>

namespace {

// Given to every chart; onlyBackground counts pixels of this colour, so the chart must paint its
// own background.
const QColor kBackground(152, 202, 203);
// The default pen colour, seen on the rectangle's edges and in the text.
const QColor kOutline("darkslateblue");

QImage paint(DiskChart& chart) {
    // Pixels the chart leaves unpainted stay transparent; because near ignores alpha, they compare
    // as black.
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    chart.render(&image);
    return image;
}

// Sums the absolute red, green and blue differences and ignores alpha; e.g. (152,202,203) against
// (150,200,200) gives 2+2+3 = 7.
bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <=
           tolerance;
}

int countNear(const QImage& image, QColor colour, QRect area) {
    // Both bounds are inclusive, and the tolerance of 10 is tighter than near's default of 40.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += near(image.pixelColor(x, y), colour, 10);
    return n;
}

bool onlyBackground(const QImage& image) {
    return countNear(image, kBackground, image.rect()) == image.width() * image.height();
}

QPixmap solidPixmap(QColor colour) {
    QPixmap p(32, 32);
    p.fill(colour);
    return p;
}

// Records presses that reach it.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

class DiskChartTest : public QObject {
    Q_OBJECT

    QWidget host;

    std::unique_ptr<DiskChart> chart(QSize size) {
        auto c = std::make_unique<DiskChart>(&host, kBackground);
        c->resize(size);
        return c;
    }

private slots:
    void defaultsAreASparseBlueRectangleOutlinedInSlateBlue() {
        auto c = chart({100, 40});
        // With no shape set, the chart rectangle covers the whole widget.
        QCOMPARE(c->chartRect(), QRect(0, 0, 100, 40));
        const QImage image = paint(*c);
        QVERIFY(near(image.pixelColor(0, 20), kOutline));
        QVERIFY(near(image.pixelColor(50, 0), kOutline) && near(image.pixelColor(99, 20), kOutline));
        const QRect inside(5, 5, 90, 30);
        const int blue = countNear(image, Qt::blue, inside);
        const int background = countNear(image, kBackground, inside);
        QVERIFY(blue > 0);
        QVERIFY(background > blue);  // a sparse dot pattern over the background
        // Inside the outline, every pixel is either blue or background.
        QCOMPARE(blue + background, inside.width() * inside.height());
    }

    void pieSegmentsUseTheirOwnBrushes() {
        auto c = chart({190, 190});
        c->setShape(DiskChart::PieSegments, QRect(5, 5, 180, 180));
        c->setChartBrush(QBrush(Qt::yellow), false);
        const int starts[] = {0, 120, 240};
        const int spans[] = {120, 120, 120};
        const QBrush brushes[] = {QBrush(Qt::red), QBrush(Qt::green), QBrush(Qt::blue)};
        c->setPieSegments(3, starts, spans, brushes);
        // Fewer segments keep the later entries but draw only the first ones.
        const int twoSpans[] = {180, 180};
        c->setPieSegments(2, starts, twoSpans, brushes);
        QCOMPARE(c->pieSegmentCount(), 2);
        // Entry 2 keeps its span of 120 even though only two segments are drawn.
        QCOMPARE(c->pieSegmentSpan(2), 120);
        c->setPieSegments(3, starts, spans, brushes);

        const QImage image = paint(*c);
        // 0 degrees is three o'clock; angles turn counter-clockwise.
        const auto at = [&](double degrees) {
            // The circle in (5,5,180,180) is centred at (95,95); e.g. at(60) samples (125,43), 60
            // pixels from the centre.
            const double r = qDegreesToRadians(degrees);
            return image.pixelColor(int(95 + 60 * std::cos(r)), int(95 - 60 * std::sin(r)));
        };
        QVERIFY(near(at(60), Qt::red));
        QVERIFY(near(at(180), Qt::green));
        QVERIFY(near(at(300), Qt::blue));
        QCOMPARE(countNear(image, Qt::yellow, image.rect()), 0);
        QVERIFY(near(image.pixelColor(2, 2), kBackground));  // outside the circle

        // A segment of the whole circle draws no radius at three o'clock.
        const int whole[] = {360};
        c->setPieSegments(1, starts, whole, brushes);
        // (140,95) is 45 pixels right of the centre on the three o'clock line; it stays red
        // because a full-circle segment draws no radius there.
        QVERIFY(near(paint(*c).pixelColor(140, 95), Qt::red));
    }

    void whatIsDrawnWithoutShapeOrText_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("segments");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("outline");
        QTest::addColumn<bool>("text");
        QTest::newRow("pie of no segment") << int(DiskChart::PieSegments) << 0 << QString() << false << false;
        QTest::newRow("pie of no segment, with text")
            << int(DiskChart::PieSegments) << 0 << "Text" << false << true;
        // 7 is not one of DiskChart's shapes, so only the text is drawn.
        QTest::newRow("unknown shape, with text") << 7 << 0 << "Text" << false << true;
        QTest::newRow("path left empty") << int(DiskChart::Path) << 0 << QString() << false << false;
        QTest::newRow("rectangle") << int(DiskChart::Rectangle) << 0 << QString() << true << false;
    }

    void whatIsDrawnWithoutShapeOrText() {
        QFETCH(int, shape);
        QFETCH(int, segments);
        QFETCH(QString, caption);
        QFETCH(bool, outline);
        QFETCH(bool, text);
        auto c = chart({100, 40});
        c->setShape(shape, QRect(0, 0, 100, 40));
        // Zero segments with null arrays, so none of the arrays is read.
        c->setPieSegments(segments, nullptr, nullptr, nullptr);
        c->setCaption(caption, false);
        const QImage image = paint(*c);
        QCOMPARE(near(image.pixelColor(0, 20), kOutline), outline);
        const QRect middle(30, 10, 40, 20);
        // The middle differs from the background only when text is drawn or the rectangle's
        // default brush fills it.
        QCOMPARE(countNear(image, kBackground, middle) < middle.width() * middle.height(), text || outline);
        if (!text && !outline) QVERIFY(onlyBackground(image));
    }

    void pictureAndTextNeedAText() {
        auto c = chart({100, 40});
        c->setShape(7, QRect(0, 0, 100, 40));  // no shape, so only the content shows
        c->setPixmapAndText(solidPixmap(Qt::red), QString(), false);
        QCOMPARE(c->chartContent(), int(DiskChart::PixmapAndText));
        // An empty text draws neither the picture nor the text, even though the content mode is
        // set.
        QVERIFY(onlyBackground(paint(*c)));

        c->setPixmapAndText(solidPixmap(Qt::red), QStringLiteral("Disk0"), false);
        const QImage image = paint(*c);
        QVERIFY(near(image.pixelColor(3, 3), Qt::red));  // at (3, 3) of the widget
        QVERIFY(near(image.pixelColor(34, 34), Qt::red));
        QVERIFY(!near(image.pixelColor(2, 2), Qt::red));
        QVERIFY(!near(image.pixelColor(35, 35), Qt::red));
        // The text keeps to the right of the picture.
        QCOMPARE(countNear(image, kOutline, QRect(36, 5, 60, 30)) > 0, true);
        // No text colour falls in the strip left of the picture.
        QCOMPARE(countNear(image, kOutline, QRect(0, 0, 3, 40)), 0);

        // A caption keeps the picture but no longer draws it.
        c->setCaption(QStringLiteral("Unused"), false);
        QCOMPARE(countNear(paint(*c), Qt::red, c->rect()), 0);
    }

    void aPressIsSwallowedAndEmitsNothing() {
        PressCounter parent;
        DiskChart c(&parent, kBackground);
        c.setGeometry(10, 10, 100, 40);
        QSignalSpy spy(&c, &DiskChart::MouseDoubleClicked);
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
            QTest::mousePress(&c, button, {}, QPoint(50, 20));
        QCOMPARE(spy.count(), 0);
        // The parent counted no press, so the chart keeps presses from reaching it.
        QCOMPARE(parent.presses, 0);
    }

    void renderEveryDrawingMode() {
        QLinearGradient grey(0, 0, 0, 100);
        grey.setColorAt(0, QColor("#616161"));
        grey.setColorAt(0.5, QColor("#505050"));
        grey.setColorAt(0.6, QColor("#434343"));
        grey.setColorAt(1, QColor("#656565"));
        QLinearGradient volume(0, 0, 0, 100);
        volume.setColorAt(0, QColor("orange"));
        volume.setColorAt(1, QColor("cornsilk"));
        // A patterned brush that must not show: the pie's third segment uses it, and so do shapes
        // other than the rectangle.
        const QBrush unused(QColor("yellowgreen"), Qt::Dense3Pattern);

        struct Mode {
            const char* name;
            int shape;
            QSize size;
        };
        for (const Mode& m : {Mode{"rectangle", DiskChart::Rectangle, {110, 40}},
                              Mode{"rounded_rectangle", DiskChart::RoundedRectangle, {110, 40}},
                              Mode{"ellipse", DiskChart::Ellipse, {190, 190}},
                              Mode{"pie_segments", DiskChart::PieSegments, {190, 190}},
                              Mode{"path", DiskChart::Path, {110, 40}},
                              Mode{"pixmap_and_text", DiskChart::Rectangle, {100, 40}},
                              Mode{"text_only", DiskChart::Rectangle, {110, 40}}}) {
            auto c = chart(m.size);
            // Only the ellipse and the pie are 190 high; they get the 180-pixel square, and the
            // others fill the widget.
            const bool round = m.size.height() > 40;
            c->setShape(m.shape, round ? QRect(5, 5, 180, 180) : QRect(QPoint(0, 0), m.size));
            // Only Rectangle modes get the orange gradient; pixmap_and_text replaces it with the
            // grey gradient below.
            c->setChartBrush(m.shape == DiskChart::Rectangle ? QBrush(volume) : unused, false);
            if (m.shape == DiskChart::PieSegments) {
                const int starts[] = {0, 120, 240};
                const int spans[] = {120, 120, 120};
                const QBrush brushes[] = {QBrush(QColor("orange")), QBrush(QColor("lightpink")), unused};
                c->setPieSegments(3, starts, spans, brushes);
            }
            const QString name = QString::fromLatin1(m.name);
            if (name == QLatin1String("pixmap_and_text")) {
                c->setChartBrush(QBrush(grey), false);
                c->setPenColor(Qt::white);
                c->setPixmapAndText(QPixmap(QStringLiteral(":/Images/NormalDisk.png")),
                                    QStringLiteral("Disk0\n931.50 GB"), false);
            } else if (name == QLatin1String("text_only")) {
                c->setPenColor(QColor("darkred"));
                c->setPenStyle(3, Qt::DashDotLine);
                c->setCaption(QStringLiteral("Stripe\n(M0) 465.75 GB"), false);
            }
            const QImage image = paint(*c);
            // Path mode with no path set paints only background, so it alone may pass blank; every
            // picture is still saved.
            QVERIFY(!onlyBackground(image) || m.shape == DiskChart::Path);
            QVERIFY(saveScreen(image, QStringLiteral("disk_chart_") + name));
        }
    }
};

QTEST_MAIN(DiskChartTest)
#include "test_disk_chart.moc"
