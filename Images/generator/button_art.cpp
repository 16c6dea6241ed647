// Button faces: caption buttons, tab buttons, mode buttons and plain buttons,
// each in the states normal, click and rollover.
#include "art.h"
#include "paint_kit.h"

#include <QPainterPath>

namespace skingen {
namespace {

// The three states each button picture comes in, read from the file-name suffix.
enum class Face { Normal, Click, Rollover };

// Sets face only when name is exactly stem plus one of the three suffixes, e.g. "close_click.bmp"
// with stem "close" gives Click; on any other name it returns false and leaves face untouched.
bool faceOf(const QString& name, const QString& stem, Face& face) {
    if (name == stem + QLatin1String("_normal.bmp"))
        face = Face::Normal;
    else if (name == stem + QLatin1String("_click.bmp"))
        face = Face::Click;
    else if (name == stem + QLatin1String("_rollover.bmp"))
        face = Face::Rollover;
    else
        return false;
    return true;
}

// Caption buttons hang from the top edge of the main window's caption band.
QImage captionButton(const QSize& size, int x, char glyph, bool danger, Face face) {
    // Starts from the main background at the button's own spot in the caption band, so the corners
    // outside the rounded shape match the window behind it.
    QImage img = mainBackground().copy(QRect(QPoint(x, 0), size));
    QPainter p(&img);
    prepare(p);
    const qreal w = size.width(), h = size.height();
    QPainterPath shape;
    // The rectangle begins 6 pixels above the image, so its top corners are cut off and only the
    // bottom corners show rounded; its bottom edge lands at h - 1.
    shape.addRoundedRect(QRectF(1, -6, w - 2, h - 1 + 6), 5, 5);
    // Only the danger button (close) turns red on rollover and click; the others use teal.
    const QColor hot = danger ? QColor(0xD2, 0x3F, 0x33) : colours::tealMid;
    switch (face) {
        case Face::Normal:
            p.setBrush(verticalGradient(0, h, QColor(0, 0, 0, 30), QColor(0, 0, 0, 80)));
            p.setPen(QPen(QColor(255, 255, 255, 34), 1));
            break;
        case Face::Rollover:
            p.setBrush(verticalGradient(0, h, hot.lighter(115), hot.darker(125)));
            p.setPen(QPen(QColor(255, 255, 255, 90), 1));
            break;
        case Face::Click:
            p.setBrush(verticalGradient(0, h, hot.darker(180), hot.darker(130)));
            p.setPen(QPen(QColor(0, 0, 0, 140), 1));
            break;
    }
    // The half-pixel shift puts the 1-pixel outline on pixel centres so it stays sharp.
    p.drawPath(shape.translated(0.5, 0.5));
    const QColor ink = face == Face::Normal ? QColor(0xE4, 0xE8, 0xE8) : Qt::white;
    // Click moves the glyph one pixel right and down to look pressed; e.g. w = 30 gives a 12 x 12
    // box at (9, 12), or (10, 13) when clicked.
    const qreal shift = face == Face::Click ? 1 : 0;
    const QRectF box(w / 2 - 6 + shift, 12 + shift, 12, 12);
    // The dark copy one pixel lower is drawn first so it shows as a shadow under the light glyph.
    drawGlyph(p, box.translated(0, 1), glyph, QColor(0, 0, 0, 120), 2.2);
    drawGlyph(p, box, glyph, ink, 2.2);
    return img;
}

// RaidST draws two stacked drives and Config a gear; any other stem gets the sheet with lines.
// onLight only changes the gear's fill.
void drawTabIcon(QPainter& p, const QString& stem, const QPointF& c, bool onLight) {
    if (stem == QLatin1String("RaidST")) {
        drawDrive(p, QRectF(c.x() - 14, c.y() - 4, 28, 14), true);
        drawDrive(p, QRectF(c.x() - 14, c.y() - 13, 28, 14), true);
    } else if (stem == QLatin1String("Config")) {
        drawGear(p, c, 12, onLight ? colours::tealMid : QColor(0xE8, 0xF2, 0xF2), colours::outline);
    } else {
        // events: a sheet with lines
        const QRectF sheet(c.x() - 9, c.y() - 12, 18, 23);
        p.setPen(QPen(colours::outline, 1));
        p.setBrush(verticalGradient(sheet.top(), sheet.bottom(), Qt::white, QColor(0xD6, 0xE4, 0xE5)));
        p.drawRoundedRect(sheet, 2, 2);
        p.setPen(QPen(colours::tealMid, 1.6));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(sheet.left() + 4, sheet.top() + 5 + i * 4.5),
                       QPointF(sheet.right() - 4, sheet.top() + 5 + i * 4.5));
    }
}

QImage tabButton(const QSize& size, const QString& stem, const QString& caption, Face face) {
    const qreal w = size.width(), h = size.height();
    // The painter lives in the inner block, so it is finished before paintRim works on the image.
    QImage img = blankImage(size.width(), size.height(), Qt::black);
    {
        QPainter p(&img);
        prepare(p);
        QLinearGradient fill;
        switch (face) {
            case Face::Normal:
                fill = verticalGradient(0, h, QColor(0x52, 0x8E, 0x90), QColor(0x2C, 0x58, 0x5A));
                break;
            case Face::Rollover:
                fill = verticalGradient(0, h, QColor(0x6F, 0xAE, 0xB0), QColor(0x3B, 0x74, 0x76));
                break;
            case Face::Click:
                fill = verticalGradient(0, h, colours::panelTop, colours::panelBottom);
                break;
        }
        p.fillRect(QRectF(0, 0, w, h), fill);
        // A clicked tab gets a 4-pixel teal bar on its left edge, inset 4 pixels at top and
        // bottom; the other faces get a faint white sheen over their top half.
        if (face == Face::Click)
            p.fillRect(QRectF(0, 4, 4, h - 8), colours::tealMid);
        else
            p.fillRect(QRectF(0, 0, w, h / 2), QColor(255, 255, 255, 18));
        // The clicked face uses the light panel gradient, so its icon and caption switch to dark
        // ink and a light shadow.
        const bool light = face == Face::Click;
        drawTabIcon(p, stem, QPointF(w / 2 + 1, 22), light);
        drawFittedText(p, QRectF(6, 40, w - 10, 20), caption, 11, true, light ? colours::tealDeep : Qt::white,
                       light ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 130));
    }
    // Only the rim's highlight changes with the face: bright for Click, faint otherwise.
    paintRim(img, tabOutline(), colours::outline,
             face == Face::Click ? QColor(255, 255, 255, 200) : QColor(255, 255, 255, 60), Qt::white);
    return img;
}

// Colour lists for the left and right cylinders, handed to drawCylinder, and the symbol drawn
// between them.
struct ModeArt {
    QList<QColor> first;
    QList<QColor> second;
    char link;  // '=', '+', '<' (stripe arrows) or 0
};

// save and restore keep the round-capped pen local; any link other than the three characters, such
// as 0, draws nothing.
void drawLink(QPainter& p, const QPointF& c, char link, const QColor& ink) {
    p.save();
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (link) {
        case '=':
            p.drawLine(QPointF(c.x() - 5, c.y() - 3), QPointF(c.x() + 5, c.y() - 3));
            p.drawLine(QPointF(c.x() - 5, c.y() + 3), QPointF(c.x() + 5, c.y() + 3));
            break;
        case '+':
            p.drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
            break;
        // A horizontal line with an arrow head at each end.
        case '<':
            p.drawLine(QPointF(c.x() - 6, c.y()), QPointF(c.x() + 6, c.y()));
            p.drawPolyline(QPolygonF{QPointF(c.x() - 3, c.y() - 3), QPointF(c.x() - 6, c.y()),
                                     QPointF(c.x() - 3, c.y() + 3)});
            p.drawPolyline(QPolygonF{QPointF(c.x() + 3, c.y() - 3), QPointF(c.x() + 6, c.y()),
                                     QPointF(c.x() + 3, c.y() + 3)});
            break;
        default:
            break;
    }
    p.restore();
}

QImage modeButton(const QSize& size, const ModeArt& art, const QString& caption, Face face) {
    const qreal w = size.width(), h = size.height();
    // The painter lives in the inner block, so it is finished before paintRim works on the image.
    QImage img = blankImage(size.width(), size.height(), Qt::white);
    {
        QPainter p(&img);
        prepare(p);
        switch (face) {
            case Face::Normal:
                p.fillRect(QRectF(0, 0, w, h), verticalGradient(0, h, Qt::white, QColor(0xD2, 0xE6, 0xE7)));
                break;
            case Face::Rollover:
                p.fillRect(QRectF(0, 0, w, h), verticalGradient(0, h, Qt::white, QColor(0xB2, 0xDD, 0xDE)));
                p.setPen(QPen(QColor(0x6C, 0xC0, 0xC3, 150), 2));
                p.drawRect(QRectF(2, 2, w - 4, h - 4));
                break;
            case Face::Click:
                p.fillRect(QRectF(0, 0, w, h),
                           verticalGradient(0, h, QColor(0x3F, 0x80, 0x82), QColor(0x5E, 0xA1, 0xA3)));
                break;
        }
        const bool dark = face == Face::Click;
        // Both 22 x 34 cylinders sit 10 pixels either side of the centre; e.g. w = 100 puts them
        // at x 28 to 50 and 60 to 82, leaving the link at x 50 in the 20-pixel gap.
        const qreal diskW = 22, diskH = 34, top = 5;
        drawCylinder(p, QRectF(w / 2 - 10 - diskW, top, diskW, diskH), art.first);
        drawCylinder(p, QRectF(w / 2 + 10, top, diskW, diskH), art.second);
        // The link sits in the gap between the cylinders, one pixel below their mid-height.
        drawLink(p, QPointF(w / 2, top + diskH / 2 + 1), art.link, dark ? Qt::white : colours::tealDark);
        drawFittedText(p, QRectF(2, 43, w - 4, 20), caption, 13, true, dark ? Qt::white : colours::tealDeep,
                       dark ? QColor(0, 0, 0, 110) : QColor(255, 255, 255, 220));
    }
    // Normal keeps the lighter teal edge; the bevel turns dark only when clicked.
    const QColor edge = face == Face::Normal ? colours::tealMid : colours::tealDark;
    const QColor bevel = face == Face::Click ? QColor(0, 0, 0, 60) : QColor(255, 255, 255, 220);
    paintRim(img, modeButtonOutline(), edge, bevel, Qt::white);
    return img;
}

// Plain push faces; the SkinButton draws the caption over them. They stand on
// the message panel, so their corners are painted over a crop of it.
QImage plainButton(const QSize& size, Face face) {
    // The crop is centred across the message background, starting at row 236, just under the rule
    // at rows 230 and 231; e.g. an 80-pixel-wide button gives x = (448 - 80) / 2 = 184.
    const int x = (messageBackground().width() - size.width()) / 2;
    QImage img = messageBackground().copy(QRect(QPoint(x, 236), size));
    QPainter p(&img);
    prepare(p);
    // Inset by half a pixel so the 1-pixel outline falls on pixel centres.
    const QRectF r = QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal h = size.height();
    switch (face) {
        case Face::Normal:
            p.setPen(QPen(colours::tealMid, 1));
            p.setBrush(verticalGradient(0, h, Qt::white, QColor(0xC9, 0xE0, 0xE1)));
            break;
        case Face::Rollover:
            p.setPen(QPen(colours::tealDark, 1));
            p.setBrush(verticalGradient(0, h, Qt::white, QColor(0xA9, 0xDA, 0xDC)));
            break;
        case Face::Click:
            p.setPen(QPen(colours::tealDeep, 1));
            p.setBrush(verticalGradient(0, h, QColor(0x9E, 0xC6, 0xC8), QColor(0xE2, 0xF0, 0xF0)));
            break;
    }
    p.drawRoundedRect(r, 4, 4);
    // Normal and Rollover get a white inner ring as a raised highlight; Click leaves it out to
    // look pressed.
    if (face != Face::Click) {
        p.setPen(QPen(QColor(255, 255, 255, 230), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    }
    return img;
}

}  // namespace

QImage drawButtonArt(const QString& name, const QSize& size) {
    // The default value is never used: face is only read after faceOf has set it.
    Face face{};
    // The x offsets pick the part of the caption band each button covers.
    if (faceOf(name, QStringLiteral("mini"), face)) return captionButton(size, 651, '-', false, face);
    if (faceOf(name, QStringLiteral("close"), face)) return captionButton(size, 682, 'x', true, face);
    if (faceOf(name, QStringLiteral("about"), face)) return captionButton(size, 716, '?', false, face);
    if (faceOf(name, QStringLiteral("RaidST"), face))
        return tabButton(size, QStringLiteral("RaidST"), QStringLiteral("Information"), face);
    if (faceOf(name, QStringLiteral("Config"), face))
        return tabButton(size, QStringLiteral("Config"), QStringLiteral("Configuration"), face);
    if (faceOf(name, QStringLiteral("Event"), face))
        return tabButton(size, QStringLiteral("Event"), QStringLiteral("Events"), face);
    // Masks are drawn from the same outlines that paintRim uses for the tab and mode faces.
    if (name == QLatin1String("TabButton_mask.bmp")) return maskImage(size, tabOutline());
    if (name == QLatin1String("Raid_mask.bmp")) return maskImage(size, modeButtonOutline());

    // a and b are the colour lists' entries; none is transparent, so the JBOD right cylinder is
    // drawn with only its first entry coloured.
    const QColor a = colours::dataOrange, b = colours::dataBlue, none = Qt::transparent;
    if (faceOf(name, QStringLiteral("Raid0"), face))
        return modeButton(size, {{a, b, a}, {b, a, b}, '<'}, QStringLiteral("Stripe"), face);
    if (faceOf(name, QStringLiteral("Backup"), face))
        return modeButton(size, {{a, b, a}, {a, b, a}, '='}, QStringLiteral("Mirror"), face);
    if (faceOf(name, QStringLiteral("JBOD"), face))
        return modeButton(size, {{a, a, a}, {a, none, none}, '+'}, QStringLiteral("JBOD"), face);
    if (faceOf(name, QStringLiteral("NonRaid"), face))
        return modeButton(size, {{a, a, a}, {b, b, b}, 0}, QStringLiteral("Normal"), face);
    // Same drawing as Backup; only the caption differs.
    if (faceOf(name, QStringLiteral("Raid1"), face))
        return modeButton(size, {{a, b, a}, {a, b, a}, '='}, QStringLiteral("RAID 1"), face);
    // Both names share one face; only the requested size tells them apart.
    if (faceOf(name, QStringLiteral("button"), face) || faceOf(name, QStringLiteral("Lbutton"), face))
        return plainButton(size, face);
    return {};
}

}  // namespace skingen
