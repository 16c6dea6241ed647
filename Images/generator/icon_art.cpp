// Icons of the tree, the lists and the status markers, 32 x 32 and 16 x 16.
#include "art.h"
#include "paint_kit.h"

#include <QPainterPath>

#include <array>

namespace skingen {
namespace {

// The drawing gets a scale s = width / 32, so a 32-pixel design also fills a 16-pixel icon with s
// = 0.5. The height does not affect the scale.
template <typename Draw>
QImage icon(const QSize& size, Draw draw) {
    QImage img = blankImage(size.width(), size.height());
    QPainter p(&img);
    prepare(p);
    draw(p, qreal(size.width()) / 32.0);
    return img;
}

void drawController(QPainter& p, qreal s) {
    // the bridge: a box with its three SATA ports and their lights
    const QRectF body(1.5 * s, 6.5 * s, 29 * s, 19 * s);
    // The pen is at least one pixel wide so that the outline of a 16-pixel icon stays visible.
    p.setPen(QPen(colours::outline, qMax<qreal>(1.0, s)));
    p.setBrush(verticalGradient(body.top(), body.bottom(), QColor(0x6C, 0xB2, 0xB4), colours::tealDeep));
    p.drawRoundedRect(body, 3 * s, 3 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawRoundedRect(QRectF(body.left() + s, body.top() + s, body.width() - 2 * s, 5 * s), 2 * s, 2 * s);
    for (int i = 0; i < 3; ++i) {
        // Ports start 8 * s apart: at 32 pixels, x = 5, 13 and 21, each 6.5 wide, with a light
        // centred under each at y = 22.
        const QRectF port(5 * s + i * 8 * s, 13.5 * s, 6.5 * s, 5 * s);
        p.setBrush(QColor(0x10, 0x14, 0x15));
        p.drawRect(port);
        p.setBrush(colours::ledGreen);
        p.drawEllipse(QPointF(port.center().x(), 22 * s), 1.1 * s, 1.1 * s);
    }
}

// The second drive is offset 2 right and 9 down, and the badge covers the lower-right corner.
void drawRaidStack(QPainter& p, qreal s, const QColor& badge, char glyph) {
    drawDrive(p, QRectF(2 * s, 3 * s, 26 * s, 14 * s), true);
    drawDrive(p, QRectF(4 * s, 12 * s, 26 * s, 14 * s), true);
    drawBadge(p, QPointF(24 * s, 24 * s), 6.8 * s, badge, glyph);
}

void drawWarning(QPainter& p, qreal s) {
    QPainterPath tri;
    tri.moveTo(16 * s, 2.5 * s);
    tri.lineTo(30 * s, 28 * s);
    tri.lineTo(2 * s, 28 * s);
    tri.closeSubpath();
    p.setPen(QPen(colours::warnAmber.darker(170), 1.2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(verticalGradient(2 * s, 28 * s, QColor(0xFF, 0xD8, 0x5A), colours::warnAmber));
    p.drawPath(tri);
    // The glyph is drawn with a heavy 3 * s stroke so that it still reads at 16 pixels.
    drawGlyph(p, QRectF(9 * s, 9 * s, 14 * s, 17 * s), '!', QColor(0x3A, 0x2A, 0x00), 3 * s);
}

void drawBin(QPainter& p, qreal s) {
    p.setPen(QPen(QColor(0x6E, 0x1A, 0x14), 1.2 * s));
    p.setBrush(verticalGradient(8 * s, 29 * s, QColor(0xE8, 0x6A, 0x5E), colours::errorRed.darker(120)));
    QPainterPath can;
    can.moveTo(7 * s, 9 * s);
    can.lineTo(25 * s, 9 * s);
    can.lineTo(23 * s, 29 * s);
    can.lineTo(9 * s, 29 * s);
    can.closeSubpath();
    p.drawPath(can);
    // The lid, then the handle above it.
    p.drawRoundedRect(QRectF(5 * s, 5 * s, 22 * s, 4 * s), 1.5 * s, 1.5 * s);
    p.drawRect(QRectF(13 * s, 2.5 * s, 6 * s, 2.5 * s));
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.6 * s, Qt::SolidLine, Qt::RoundCap));
    // Three ribs at x = 12, 16 and 20 (times s).
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF((12 + 4 * i) * s, 13 * s), QPointF((12 + 4 * i) * s, 25 * s));
}

void drawExit(QPainter& p, qreal s) {
    p.setPen(QPen(colours::outline, 1.2 * s));
    p.setBrush(verticalGradient(3 * s, 29 * s, QColor(0xC9, 0xA0, 0x6A), QColor(0x7A, 0x52, 0x2C)));
    // The door frame, then its dark opening; the arrow is drawn last so it comes out of the door.
    p.drawRect(QRectF(4 * s, 3 * s, 15 * s, 26 * s));
    p.setBrush(QColor(0x24, 0x28, 0x2A));
    p.drawRect(QRectF(7 * s, 6 * s, 9 * s, 20 * s));
    QPainterPath arrow;
    arrow.moveTo(13 * s, 13 * s);
    arrow.lineTo(22 * s, 13 * s);
    arrow.lineTo(22 * s, 8.5 * s);
    arrow.lineTo(30 * s, 16 * s);
    arrow.lineTo(22 * s, 23.5 * s);
    arrow.lineTo(22 * s, 19 * s);
    arrow.lineTo(13 * s, 19 * s);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x1E, 0x6A, 0x24), 1.2 * s, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(verticalGradient(8 * s, 24 * s, QColor(0x8A, 0xE8, 0x7E), QColor(0x2E, 0x9A, 0x36)));
    p.drawPath(arrow);
}

// 3 x 5 pixel digits for the port markers.
void drawPixelDigits(QImage& img, QPoint at, const QString& digits, QRgb ink) {
    // Only two glyphs exist: '1' selects the second, and any other character draws the first.
    static constexpr std::array<std::array<const char*, 5>, 2> font{{
        {"###", "#.#", "#.#", "#.#", "###"},
        {".#.", "##.", ".#.", ".#.", "###"},
    }};
    for (QChar d : digits) {
        const auto& glyph = font[d == QLatin1Char('1') ? 1 : 0];
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                if (glyph[y][x] == '#') img.setPixel(at.x() + x, at.y() + y, ink);
        // Each digit is 3 pixels wide plus a 1-pixel gap.
        at.rx() += 4;
    }
}

QImage portMarker(const QSize& size, const QString& ports) {
    // Fixed coordinates, ignoring the scale, for a 16-pixel icon.
    QImage img = icon(size, [](QPainter& p, qreal) { drawDrive(p, QRectF(0, 2, 16, 9), false); });
    // The label grows 4 pixels per digit: "01" gives w = 11, a box at x 5 to 15 and rows 8 to 15,
    // with the digits starting at x 7, row 9; "0" gives w = 7 and the digit at x 11.
    const int w = ports.size() * 4 + 3;
    {
        QPainter p(&img);
        p.setPen(QColor(0x7A, 0x10, 0x0A));
        p.setBrush(colours::errorRed);
        p.drawRect(QRect(16 - w, 8, w - 1, 7));
    }
    drawPixelDigits(img, QPoint(16 - w + 2, 9), ports, qRgb(255, 255, 255));
    return img;
}

void drawRebuild(QPainter& p, qreal s) {
    const QPointF c(16 * s, 16 * s);
    const qreal r = 10.5 * s;
    const QRectF ring(c.x() - r, c.y() - r, 2 * r, 2 * r);
    // Two 125-degree arcs, one starting at 20 degrees and one at 200 degrees; Qt counts these in
    // sixteenths of a degree, counter-clockwise from three o'clock.
    for (int half = 0; half < 2; ++half) {
        const QColor colour = half == 0 ? QColor(0x2E, 0xA0, 0x3A) : colours::infoBlue;
        p.setPen(QPen(colour, 5 * s, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(ring, (half * 180 + 20) * 16, 125 * 16);
        // arrow head at the end of the arc
        const qreal a = qDegreesToRadians(half * 180.0 + 145);
        // y is subtracted because screen y grows downward.
        const QPointF tip(c.x() + r * qCos(a), c.y() - r * qSin(a));
        // dir is the direction of travel at the arc's end, the derivative of (cos a, -sin a); side
        // points outward along the radius, so the head's base spans the ring and its point leads
        // 6.5 * s ahead.
        const QPointF dir(-qSin(a), -qCos(a));
        const QPointF side(qCos(a), -qSin(a));
        QPolygonF head{tip + side * 5.5 * s, tip - side * 5.5 * s, tip + dir * 6.5 * s};
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(head);
    }
}

void drawWindowIcon(QPainter& p, qreal s) {
    const QRectF win(3 * s, 5 * s, 26 * s, 22 * s);
    p.setPen(QPen(colours::outline, qMax<qreal>(1.0, 1.5 * s)));
    p.setBrush(colours::panelTop);
    p.drawRect(win);
    // Filling the title band covers the top edge of the outline, so the frame is stroked again
    // below with no brush.
    p.fillRect(QRectF(win.left(), win.top(), win.width(), 7 * s), colours::tealMid);
    p.setBrush(Qt::NoBrush);
    p.drawRect(win);
}

}  // namespace

// Compares exact file names and returns a null image for any other name. port_disable passes the
// third drawDrive flag, and port_ready and Raidlogo share one picture.
QImage drawIconArt(const QString& name, const QSize& size) {
    using P = QPainter;
    if (name == QLatin1String("Controller.png")) return icon(size, drawController);
    if (name == QLatin1String("NormalDisk.png"))
        return icon(size, [](P& p, qreal s) { drawDrive(p, QRectF(2 * s, 8 * s, 28 * s, 17 * s), true); });
    if (name == QLatin1String("NormalRaid.png"))
        return icon(size, [](P& p, qreal s) { drawRaidStack(p, s, QColor(0x2E, 0xA0, 0x3A), 'v'); });
    if (name == QLatin1String("AbnormalRaid.png"))
        return icon(size, [](P& p, qreal s) { drawRaidStack(p, s, colours::errorRed, 'x'); });
    if (name == QLatin1String("Delete.png")) return icon(size, drawBin);
    if (name == QLatin1String("Error.png"))
        return icon(size, [](P& p, qreal s) {
            drawBadge(p, QPointF(16 * s, 16 * s), 13.5 * s, colours::errorRed, 'x');
        });
    if (name == QLatin1String("Exit.png")) return icon(size, drawExit);
    if (name == QLatin1String("Info.png"))
        return icon(size, [](P& p, qreal s) {
            drawBadge(p, QPointF(16 * s, 16 * s), 13.5 * s, colours::infoBlue, 'i');
        });
    if (name == QLatin1String("Warning.png")) return icon(size, drawWarning);
    if (name == QLatin1String("port_ready.png") || name == QLatin1String("Raidlogo.png"))
        return icon(size, [](P& p, qreal) { drawDrive(p, QRectF(0, 3, 16, 10), true); });
    if (name == QLatin1String("port_disable.png"))
        return icon(size, [](P& p, qreal) { drawDrive(p, QRectF(0, 3, 16, 10), false, true); });
    if (name == QLatin1String("port0_error.png")) return portMarker(size, QStringLiteral("0"));
    if (name == QLatin1String("port1_error.png")) return portMarker(size, QStringLiteral("1"));
    if (name == QLatin1String("port01_error.png")) return portMarker(size, QStringLiteral("01"));
    if (name == QLatin1String("rebuild.png")) return icon(size, drawRebuild);
    if (name == QLatin1String("tray_about.png"))
        return icon(size, [](P& p, qreal s) {
            drawBadge(p, QPointF(16 * s, 16 * s), 14 * s, colours::infoBlue, 'i');
        });
    if (name == QLatin1String("tray_close.png"))
        return icon(size, [](P& p, qreal s) {
            drawBadge(p, QPointF(16 * s, 16 * s), 14 * s, colours::errorRed, 'x');
        });
    if (name == QLatin1String("tray_show.png")) return icon(size, drawWindowIcon);
    return {};
}

}  // namespace skingen
