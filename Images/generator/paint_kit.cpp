/*
 * A shared drawing kit for the skin pictures: a font, gradients, a premultiplied blank canvas,
 * pixel outlines and vector icons. An outline is a function from a row and the image height to how
 * many pixels are cut from each end of that row. insideOutline turns an outline into a per-pixel
 * test, and maskImage and paintRim are both built on it. The draw functions paint with a QPainter
 * the caller set up, usually through prepare. drawGlyph, drawBadge and drawGear restore the
 * painter's state, while drawDrive, drawCylinder and drawFittedText leave their last pen, brush or
 * font set.
 */
#include "paint_kit.h"

#include <QPainterPath>
#include <QtMath>

#include <array>

namespace skingen {

QFont uiFont(qreal pixelSize, bool bold) {
    QFont f;
    f.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    // The size is rounded to whole pixels, so 11.5 asks for 12, and each shrink step in
    // drawFittedText then moves by exactly one pixel.
    f.setPixelSize(qRound(pixelSize));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QLinearGradient captionGradient(qreal top, qreal bottom) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.0, QColor(0x61, 0x61, 0x61));
    g.setColorAt(0.5, QColor(0x50, 0x50, 0x50));
    g.setColorAt(0.6, QColor(0x43, 0x43, 0x43));
    g.setColorAt(1.0, QColor(0x65, 0x65, 0x65));
    return g;
}

QLinearGradient verticalGradient(qreal top, qreal bottom, const QColor& from, const QColor& to) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

QImage blankImage(int width, int height, const QColor& fill) {
    // Premultiplied ARGB keeps an alpha channel, so with the default transparent fill every pixel
    // nobody paints stays see-through.
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

QPainter& prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    return p;
}

Outline mainWindowOutline() {
    // Rounds both top corners with cuts of 2 and then 1 pixel, and shapes the bottom from the
    // table read upward from its last entry. With height 100, row 99 cuts 12 from each side and
    // row 89 cuts 1 from the left only. The top rows are tested first, so they win when the image
    // is shorter than 13 rows.
    return [](int row, int height) -> RowCut {
        static constexpr std::array<RowCut, 11> bottom{{
            {1, 0},
            {1, 1},
            {2, 1},
            {2, 1},
            {2, 2},
            {3, 2},
            {3, 3},
            {4, 4},
            {6, 6},
            {7, 7},
            {12, 12},
        }};
        if (row == 0) return {2, 2};
        if (row == 1) return {1, 1};
        const int fromBottom = height - 1 - row;
        if (fromBottom < int(bottom.size())) return bottom[bottom.size() - 1 - fromBottom];
        return {};
    };
}

Outline messageOutline() {
    // The first row loses one pixel at each end; the last row loses 3 at each end, the one above
    // it 2 and the next 1; every other row is full width.
    return [](int row, int height) -> RowCut {
        if (row == 0) return {1, 1};
        const int fromBottom = height - 1 - row;
        if (fromBottom < 3) return {3 - fromBottom, 3 - fromBottom};
        return {};
    };
}

Outline modeButtonOutline() {
    return [](int row, int height) -> RowCut {
        // Only the first and last rows lose a pixel at each end, which clips the four corners.
        return (row == 0 || row == height - 1) ? RowCut{1, 1} : RowCut{};
    };
}

Outline tabOutline() {
    // Cuts only on the left. The first five rows lose 5, 3, 2, 1 and 0 pixels, and the last five
    // lose 1, 2, 3, 5 and 7. With height 20, row 17 has fromEnd 2 and loses 3. For heights under
    // 10 the top table wins over the bottom one.
    return [](int row, int height) -> RowCut {
        static constexpr std::array<int, 5> top{5, 3, 2, 1, 0};
        static constexpr std::array<int, 5> bottom{1, 2, 3, 5, 7};
        if (row < 5) return {top[row], 0};
        const int fromEnd = row - (height - 5);
        if (fromEnd >= 0) return {bottom[fromEnd], 0};
        return {};
    };
}

bool insideOutline(const Outline& outline, const QSize& size, int x, int y) {
    // Coordinates off the image count as outside, which lets paintRim treat the image border as an
    // edge; with width 20 and a cut of {2, 2}, that row's inside is x = 2 to 17.
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height()) return false;
    const RowCut cut = outline(y, size.height());
    return x >= cut.left && x < size.width() - cut.right;
}

QImage maskImage(const QSize& size, const Outline& outline) {
    // RGB32 stores no alpha, so the mask is plain black and white, with one outline test per
    // pixel.
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, insideOutline(outline, size, x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

void paintRim(QImage& image, const Outline& outline, const QColor& edge, const QColor& bevel,
              const QColor& outside) {
    const QSize size = image.size();
    // Scans the square ring at distance 1 around the pixel, then the ring at distance 2, and
    // returns the depth of the first ring that touches an outside pixel. On full-width rows, x = 0
    // sees x = -1 at distance 1 and is ring 0. x = 1 first reaches it at distance 2 and is ring 1.
    auto ringOf = [&](int x, int y) {
        // 0 on the outer ring, 1 on the next, 2 deeper inside.
        for (int depth = 0; depth < 2; ++depth)
            for (int dy = -depth - 1; dy <= depth + 1; ++dy)
                for (int dx = -depth - 1; dx <= depth + 1; ++dx)
                    if ((std::abs(dx) == depth + 1 || std::abs(dy) == depth + 1) &&
                        !insideOutline(outline, size, x + dx, y + dy))
                        return depth;
        return 2;
    };
    // Lays `over` on `under` by over's alpha and always returns an opaque colour; a
    // half-transparent black edge over white gives grey (0.5, 0.5, 0.5).
    auto blend = [](const QColor& under, const QColor& over) {
        const qreal a = over.alphaF();
        return QColor::fromRgbF(under.redF() * (1 - a) + over.redF() * a,
                                under.greenF() * (1 - a) + over.greenF() * a,
                                under.blueF() * (1 - a) + over.blueF() * a, 1.0);
    };
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Outside pixels are replaced rather than blended, so an `outside` with alpha 0 leaves
            // them fully transparent whatever was painted there.
            if (!insideOutline(outline, size, x, y)) {
                image.setPixelColor(x, y, outside);
                continue;
            }
            // Pixels that come out as ring 2 keep whatever was painted before the call.
            const int ring = ringOf(x, y);
            if (ring == 0)
                image.setPixelColor(x, y, blend(image.pixelColor(x, y), edge));
            else if (ring == 1 && bevel.alpha() > 0)
                image.setPixelColor(x, y, blend(image.pixelColor(x, y), bevel));
        }
    }
}

void drawFittedText(QPainter& p, const QRectF& box, const QString& text, qreal pixelSize, bool bold,
                    const QColor& colour, const QColor& shadow) {
    QFont f = uiFont(pixelSize, bold);
    // Shrinks one pixel at a time but stops at 6 pixels, so text still too long at that size is
    // drawn wider than the box. For example, 12-pixel text measuring 80 in a 60-wide box shrinks
    // until its advance is 60 or less.
    while (f.pixelSize() > 6 && QFontMetricsF(f).horizontalAdvance(text) > box.width())
        f.setPixelSize(f.pixelSize() - 1);
    p.setFont(f);
    // The shadow is drawn first and one pixel lower, so the main text covers all of it but its
    // lower edge.
    if (shadow.alpha() > 0) {
        p.setPen(shadow);
        p.drawText(box.translated(0, 1), Qt::AlignCenter, text);
    }
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

void drawDrive(QPainter& p, const QRectF& box, bool active, bool dimmed) {
    const qreal w = box.width();
    // The stroke grows with the width (a 56-wide box gets a 2-pixel line, never less than 1). The
    // body is inset by half a line so the outline stroke stays inside the box.
    const qreal line = qMax<qreal>(1.0, w / 28.0);
    const QRectF body = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    const qreal radius = w / 9.0;
    // The body is split at 58% of its height: the lid gradient goes above the split and the darker
    // front colour below it.
    const qreal split = body.top() + body.height() * 0.58;

    QColor topFrom = dimmed ? QColor(0xD4, 0xD4, 0xD4) : QColor(0xF2, 0xF6, 0xF7);
    QColor topTo = dimmed ? QColor(0xA8, 0xA8, 0xA8) : QColor(0xB4, 0xC3, 0xC6);
    QColor front = dimmed ? QColor(0x70, 0x70, 0x70) : QColor(0x4A, 0x55, 0x58);

    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(front);
    p.drawPath(shape);
    // Clipping to the rounded shape keeps the lid rectangle and the platter ellipse out of the cut
    // corners; the restore below drops the clip before the outline is stroked.
    p.setClipPath(shape);
    p.setBrush(verticalGradient(body.top(), split, topFrom, topTo));
    p.drawRect(QRectF(body.left(), body.top(), body.width(), split - body.top()));
    // the lid's screws and a platter hint
    p.setBrush(QColor(0, 0, 0, 40));
    const qreal platter = (split - body.top()) * 0.62;
    p.drawEllipse(QPointF(body.center().x() - w * 0.08, (body.top() + split) / 2), platter * 1.25,
                  platter / 2);
    p.restore();

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(dimmed ? QColor(0x55, 0x55, 0x55) : colours::outline, line));
    p.drawPath(shape);
    p.setPen(QPen(QColor(255, 255, 255, 90), line * 0.8));
    p.drawLine(QPointF(body.left() + radius, split + line * 0.2),
               QPointF(body.right() - radius, split + line * 0.2));

    // LED and vents on the front
    const qreal frontH = body.bottom() - split;
    const QPointF led(body.right() - w * 0.16, split + frontH / 2);
    const QColor ledColour =
        dimmed ? QColor(0x9A, 0x9A, 0x9A) : (active ? colours::ledGreen : QColor(0x2A, 0x80, 0x30));
    p.setPen(Qt::NoPen);
    p.setBrush(ledColour);
    p.drawEllipse(led, qMax<qreal>(1.0, w * 0.06), qMax<qreal>(1.0, w * 0.06));
    p.setPen(QPen(QColor(255, 255, 255, dimmed ? 60 : 70), line * 0.8));
    // The three vents are drawn only when the box is at least 20 wide, at 14%, 22% and 30% of the
    // width from the body's left edge.
    for (int i = 0; i < 3 && w >= 20; ++i) {
        const qreal x = body.left() + w * (0.14 + 0.08 * i);
        p.drawLine(QPointF(x, split + frontH * 0.3), QPointF(x, split + frontH * 0.72));
    }
}

void drawCylinder(QPainter& p, const QRectF& box, const QList<QColor>& bands) {
    // ry is the half-height of the end ellipses, at 18% of the width. The body is the straight
    // part between the two ellipse centres, so the side has length only when the box is taller
    // than 2 * ry.
    const qreal ry = box.width() * 0.18;
    const QRectF body(box.left(), box.top() + ry, box.width(), box.height() - 2 * ry);
    QLinearGradient metal(box.left(), 0, box.right(), 0);
    metal.setColorAt(0.0, QColor(0x8E, 0x9C, 0x9F));
    metal.setColorAt(0.35, QColor(0xF4, 0xF8, 0xF8));
    metal.setColorAt(1.0, QColor(0x6E, 0x7B, 0x7E));

    QPainterPath side;
    side.moveTo(body.topLeft());
    side.lineTo(body.bottomLeft());
    // Qt counts angles anticlockwise from three o'clock, with 270 at the bottom. So 180 sweeping
    // +180 traces the front half of the bottom ellipse, and 0 sweeping -180 traces the front half
    // of the top one. The back half of the top is left to the lid ellipse drawn later.
    side.arcTo(QRectF(body.left(), body.bottom() - ry, body.width(), 2 * ry), 180, 180);
    side.lineTo(body.topRight());
    side.arcTo(QRectF(body.left(), body.top() - ry, body.width(), 2 * ry), 0, -180);
    side.closeSubpath();

    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(metal);
    p.drawPath(side);
    // data bands: slices of the side between two front arcs
    if (!bands.isEmpty()) {
        // The side is divided evenly, and each band is inset by 1.2 pixels at both ends, which
        // leaves metal showing between bands. A 60-high body with 3 bands puts band 0 from 1.2 to
        // 18.8 below the body top.
        const qreal bandH = body.height() / bands.size();
        for (int i = 0; i < bands.size(); ++i) {
            if (bands[i].alpha() == 0) continue;
            const qreal top = body.top() + i * bandH + 1.2;
            const qreal bottom = body.top() + (i + 1) * bandH - 1.2;
            QPainterPath band;
            band.moveTo(body.left(), top);
            band.arcTo(QRectF(body.left(), top - ry, body.width(), 2 * ry), 180, 180);
            band.lineTo(body.right(), bottom);
            band.arcTo(QRectF(body.left(), bottom - ry, body.width(), 2 * ry), 0, -180);
            band.closeSubpath();
            QLinearGradient shade(box.left(), 0, box.right(), 0);
            shade.setColorAt(0.0, bands[i].darker(130));
            shade.setColorAt(0.35, bands[i].lighter(120));
            shade.setColorAt(1.0, bands[i].darker(145));
            p.setBrush(shade);
            p.drawPath(band);
        }
    }
    p.restore();

    // The lid is drawn after the restore, over the side and the bands, and the side is stroked
    // last so its outline lies over every fill.
    const QRectF lid(body.left(), body.top() - ry, body.width(), 2 * ry);
    p.setPen(QPen(colours::outline, 1));
    p.setBrush(verticalGradient(lid.top(), lid.bottom(), QColor(0xFF, 0xFF, 0xFF), QColor(0xC4, 0xD0, 0xD2)));
    p.drawEllipse(lid);
    p.setBrush(Qt::NoBrush);
    p.drawPath(side);
}

void drawGlyph(QPainter& p, const QRectF& box, char glyph, const QColor& colour, qreal width) {
    p.save();
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Every glyph is placed by fractions of the box, so it scales with it; a character outside the
    // handled set draws nothing.
    const qreal x = box.left(), y = box.top(), w = box.width(), h = box.height();
    switch (glyph) {
        case 'x':
            p.drawLine(QPointF(x + w * 0.2, y + h * 0.2), QPointF(x + w * 0.8, y + h * 0.8));
            p.drawLine(QPointF(x + w * 0.8, y + h * 0.2), QPointF(x + w * 0.2, y + h * 0.8));
            break;
        case 'v':
            p.drawPolyline(QPolygonF{QPointF(x + w * 0.2, y + h * 0.52), QPointF(x + w * 0.42, y + h * 0.74),
                                     QPointF(x + w * 0.8, y + h * 0.28)});
            break;
        case '-':
            p.drawLine(QPointF(x + w * 0.2, y + h * 0.75), QPointF(x + w * 0.8, y + h * 0.75));
            break;
        case 'i':
            p.drawLine(QPointF(x + w * 0.5, y + h * 0.45), QPointF(x + w * 0.5, y + h * 0.8));
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // Dots are filled circles of 0.62 times the stroke width, drawn with the pen off so
            // the stroke does not widen them.
            p.drawEllipse(QPointF(x + w * 0.5, y + h * 0.24), width * 0.62, width * 0.62);
            break;
        case '!':
            p.drawLine(QPointF(x + w * 0.5, y + h * 0.18), QPointF(x + w * 0.5, y + h * 0.58));
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QPointF(x + w * 0.5, y + h * 0.8), width * 0.62, width * 0.62);
            break;
        case '?': {
            QPainterPath q;
            q.moveTo(x + w * 0.3, y + h * 0.33);
            q.cubicTo(x + w * 0.3, y + h * 0.08, x + w * 0.72, y + h * 0.08, x + w * 0.7, y + h * 0.33);
            q.cubicTo(x + w * 0.68, y + h * 0.5, x + w * 0.5, y + h * 0.48, x + w * 0.5, y + h * 0.62);
            p.drawPath(q);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QPointF(x + w * 0.5, y + h * 0.83), width * 0.62, width * 0.62);
            break;
        }
        default:
            break;
    }
    p.restore();
}

void drawBadge(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour, char glyph) {
    p.save();
    // The gradient's centre sits up and to the left of the badge centre, which puts the lightest
    // colour there; its radius of 1.6 times the badge's reaches past the far edge.
    QRadialGradient fill(centre.x() - radius * 0.3, centre.y() - radius * 0.4, radius * 1.6);
    fill.setColorAt(0, colour.lighter(150));
    fill.setColorAt(0.6, colour);
    fill.setColorAt(1, colour.darker(130));
    p.setPen(QPen(colour.darker(170), qMax<qreal>(1.0, radius / 8)));
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // The glyph gets the badge's square inset by a fifth of the radius on each side, and a stroke
    // of 0.32 of the radius, at least 1.2.
    drawGlyph(p, box.adjusted(radius * 0.2, radius * 0.2, -radius * 0.2, -radius * 0.2), glyph, Qt::white,
              qMax<qreal>(1.2, radius * 0.32));
    p.restore();
}

void drawGear(QPainter& p, const QPointF& centre, qreal radius, const QColor& fill, const QColor& line) {
    QPainterPath gear;
    const int teeth = 8;
    // Walks 16 arcs of pi/8 each, alternating the full radius and 0.76 of it, and joins their end
    // points with straight lines. Step 0 spans -11.25 to 11.25 degrees at the full radius, which
    // makes one flat tooth top.
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = (i % 2 == 0) ? radius : radius * 0.76;
        const QPointF p0(centre.x() + r * qCos(a0), centre.y() + r * qSin(a0));
        const QPointF p1(centre.x() + r * qCos(a1), centre.y() + r * qSin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    // The centre hole is a second subpath, and odd-even fill leaves it unpainted.
    gear.addEllipse(centre, radius * 0.32, radius * 0.32);
    gear.setFillRule(Qt::OddEvenFill);
    p.save();
    p.setPen(QPen(line, qMax<qreal>(1.0, radius / 9)));
    p.setBrush(fill);
    p.drawPath(gear);
    p.restore();
}

}  // namespace skingen
