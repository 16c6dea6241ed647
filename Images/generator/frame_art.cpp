// Window backgrounds, masks, title pictures and the other frame pieces.
#include "art.h"
#include "paint_kit.h"

#include <QPainterPath>

namespace skingen {
namespace {

// Sizes of the two window backgrounds; the crops and masks elsewhere rely on these.
constexpr QSize kMainSize(788, 527);
constexpr QSize kMessageSize(448, 299);
constexpr int kMainBand = 45;     // the caption band under the title picture
constexpr int kMessageBand = 27;  // the band the title strips hang in
// The page stack stands at (136, 60) with the page size 609 x 391; the panel
// drawn behind it has a 2-pixel border around that area.
constexpr QRect kPageArea(136, 60, 609, 391);
// The splitter stands 171 pixels right and 34 pixels down from the page area's corner.
constexpr QPoint kSplitterAt(136 + 171, 60 + 34);

// Paints the gradient, then a faint line every 3 rows from the band down, then the caption band
// over the top, then a 2-pixel teal line and a 1-pixel dark line under it; e.g. band 45 gives teal
// rows 45 to 46 and the dark line at row 47.
void fillFrame(QPainter& p, const QSize& size, int band) {
    p.fillRect(QRect(QPoint(0, 0), size),
               verticalGradient(0, size.height(), colours::frameTop, colours::frameBottom));
    // faint brushed lines
    for (int y = band; y < size.height(); y += 3)
        p.fillRect(QRect(0, y, size.width(), 1), QColor(255, 255, 255, 5));
    p.fillRect(QRect(0, 0, size.width(), band), captionGradient(0, band));
    p.fillRect(QRect(0, band, size.width(), 2), colours::tealMid);
    p.fillRect(QRect(0, band + 2, size.width(), 1), colours::outline);
}

void drawPanel(QPainter& p, const QRect& inner, qreal radius) {
    const QRectF outer = QRectF(inner).adjusted(-1.5, -1.5, 1.5, 1.5);
    p.setPen(QPen(colours::outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 1, radius + 1);
    p.setPen(QPen(colours::tealMid, 1));
    p.setBrush(verticalGradient(inner.top(), inner.bottom(), colours::panelTop, colours::panelBottom));
    p.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QImage renderMainBackground() {
    // The painter lives in the inner block, so it is finished before paintRim works on the image.
    QImage img = blankImage(kMainSize.width(), kMainSize.height(), Qt::black);
    {
        QPainter p(&img);
        prepare(p);
        fillFrame(p, kMainSize, kMainBand);
        drawPanel(p, kPageArea, 4);
        // an engraved line over the bottom strip
        p.fillRect(QRect(14, 458, kMainSize.width() - 28, 1), QColor(0, 0, 0, 70));
        p.fillRect(QRect(14, 459, kMainSize.width() - 28, 1), QColor(255, 255, 255, 22));
    }
    // The rim follows mainWindowOutline, the same outline the RaidGUI mask is made from.
    paintRim(img, mainWindowOutline(), QColor(0x0E, 0x12, 0x13), QColor(255, 255, 255, 38), Qt::white);
    return img;
}

QImage renderMessageBackground() {
    QImage img = blankImage(kMessageSize.width(), kMessageSize.height(), Qt::black);
    {
        QPainter p(&img);
        prepare(p);
        fillFrame(p, kMessageSize, kMessageBand);
        // The panel spans x 16 to 432 and y 42 to 282.
        drawPanel(p, QRect(16, 42, kMessageSize.width() - 32, 240), 5);
        // a rule above the OK button
        p.fillRect(QRect(44, 230, kMessageSize.width() - 88, 1), QColor(0x9C, 0xBF, 0xC0));
        p.fillRect(QRect(44, 231, kMessageSize.width() - 88, 1), Qt::white);
    }
    paintRim(img, messageOutline(), QColor(0x0E, 0x12, 0x13), QColor(255, 255, 255, 38), Qt::white);
    return img;
}

// Starts from the main background at x 200, so the title blends into the caption band.
QImage titlePicture(const QSize& size) {
    QImage img = mainBackground().copy(QRect(QPoint(200, 0), size));
    QPainter p(&img);
    prepare(p);
    const QString title = QStringLiteral("HVB71X RAID MANAGER");
    QFont f = uiFont(20, true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    const QFontMetricsF fm(f);
    // The width is measured with the letter-spaced font so that the centring matches what is
    // drawn.
    const qreal textW = fm.horizontalAdvance(title);
    const qreal emblemW = 30, gap = 10;
    // The emblem, 10-pixel gap and text are centred together: left = (width - (40 + textW)) / 2.
    const qreal left = (size.width() - (emblemW + gap + textW)) / 2;
    drawDrive(p, QRectF(left, 11, emblemW, 22), true);
    p.setFont(f);
    const QRectF textBox(left + emblemW + gap, 0, textW + 4, size.height() - 2);
    p.setPen(QColor(0, 0, 0, 150));
    // The shadow copy goes one pixel right and down, then white text over it.
    p.drawText(textBox.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, title);
    return img;
}

QImage companyPicture(const QSize& size) {
    // The crop starts at row 468, below the engraved line at rows 458 and 459.
    QImage img = mainBackground().copy(QRect(QPoint(0, 468), size));
    QPainter p(&img);
    prepare(p);
    // a bridge chip: a square with pins on two sides
    const QRectF chip(18, 6, 20, 20);
    p.setPen(QPen(QColor(0xC8, 0xD6, 0xD8), 1.2));
    // Four 4-pixel pins on each side of the chip, at 4, 8, 12 and 16 below its top.
    for (int i = 0; i < 4; ++i) {
        const qreal y = chip.top() + 4 + i * 4;
        p.drawLine(QPointF(chip.left() - 4, y), QPointF(chip.left(), y));
        p.drawLine(QPointF(chip.right(), y), QPointF(chip.right() + 4, y));
    }
    p.setPen(QPen(colours::outline, 1));
    p.setBrush(verticalGradient(chip.top(), chip.bottom(), colours::tealMid, colours::tealDeep));
    p.drawRoundedRect(chip, 2.5, 2.5);
    p.setPen(colours::panelTeal);
    p.setFont(uiFont(8, true));
    p.drawText(chip, Qt::AlignCenter, QStringLiteral("HV"));

    p.setFont(uiFont(13, true));
    p.setPen(QColor(0, 0, 0, 140));
    p.drawText(QRectF(49, 2, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("HVB71X"));
    p.setPen(Qt::white);
    p.drawText(QRectF(48, 1, 150, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("HVB71X"));
    p.setFont(uiFont(9, false));
    p.setPen(colours::panelTeal);
    p.drawText(QRectF(48, 17, 150, 13), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("RAID storage bridge"));
    return img;
}

QImage splitterPicture(const QSize& size) {
    // The crop is taken from the spot the splitter covers, so it blends with the panel.
    QImage img = mainBackground().copy(QRect(kSplitterAt, size));
    QPainter p(&img);
    prepare(p);
    const int h = size.height();
    // Three 1-pixel columns at x 3, 4 and 5 form a groove, inset 4 pixels at top and bottom.
    p.fillRect(QRect(3, 4, 1, h - 8), QColor(0x9C, 0xBF, 0xC0));
    p.fillRect(QRect(4, 4, 1, h - 8), QColor(0xC9, 0xDE, 0xDE));
    p.fillRect(QRect(5, 4, 1, h - 8), Qt::white);
    p.setPen(Qt::NoPen);
    // Seven dots 4 pixels apart, from h / 2 - 12 to h / 2 + 12, each with a white copy offset by
    // 0.6 as a highlight.
    for (int i = 0; i < 7; ++i) {
        const QPointF c(4.5, h / 2.0 - 12 + i * 4);
        p.setBrush(Qt::white);
        p.drawEllipse(c + QPointF(0.6, 0.6), 1.3, 1.3);
        p.setBrush(colours::tealDark);
        p.drawEllipse(c, 1.2, 1.2);
    }
    return img;
}

struct StripStyle {
    const char* text;
    QColor colour;
    char glyph;
};

QImage titleStrip(const QSize& size, const StripStyle& style) {
    // The crop starts at x 130 of the message background's top rows, where the strip hangs.
    QImage img = messageBackground().copy(QRect(QPoint(130, 0), size));
    QPainter p(&img);
    prepare(p);
    const qreal w = size.width(), h = size.height();
    QPainterPath tab;
    tab.moveTo(0, 0);
    tab.lineTo(w, 0);
    // The tab is flat along the top and curves in to a bottom edge at h - 2, inset 14 pixels at
    // each end.
    tab.cubicTo(w - 6, 0, w - 6, h - 2, w - 14, h - 2);
    tab.lineTo(14, h - 2);
    tab.cubicTo(6, h - 2, 6, 0, 0, 0);
    tab.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(verticalGradient(0, h, QColor(0x3C, 0x42, 0x44), QColor(0x1E, 0x22, 0x23)));
    p.drawPath(tab);
    // The clip keeps the coloured stripe (rows h - 5 to h - 2) inside the tab's curved sides.
    p.setClipPath(tab);
    p.fillRect(QRectF(0, h - 5, w, 3), style.colour);
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 45), 1));
    p.setBrush(Qt::NoBrush);
    // The outline is stroked after the stripe so that the stripe does not cover it.
    p.drawPath(tab);

    drawBadge(p, QPointF(28, 11.5), 7.5, style.colour, style.glyph);
    // The text starts at x 40, just past the badge, which ends at 28 + 7.5.
    drawFittedText(p, QRectF(40, 0, w - 58, h - 5), QString::fromLatin1(style.text), 12, true, Qt::white,
                   QColor(0, 0, 0, 160));
    return img;
}

}  // namespace

// The function-local static renders the picture once, on the first call; every later crop reuses
// that one image.
const QImage& mainBackground() {
    static const QImage img = renderMainBackground();
    return img;
}

const QImage& messageBackground() {
    static const QImage img = renderMessageBackground();
    return img;
}

// Compares exact file names and returns a null image for any other name. RaidGUI.bmp and
// message.bmp return the cached image at its own size, whatever size is asked for.
QImage drawFrameArt(const QString& name, const QSize& size) {
    if (name == QLatin1String("RaidGUI.bmp")) return mainBackground();
    if (name == QLatin1String("RaidGUI_mask.bmp")) return maskImage(size, mainWindowOutline());
    if (name == QLatin1String("subpage_bg.bmp")) return mainBackground().copy(kPageArea);
    if (name == QLatin1String("RaidAPTitle.bmp")) return titlePicture(size);
    if (name == QLatin1String("Company.bmp")) return companyPicture(size);
    if (name == QLatin1String("splitter.bmp")) return splitterPicture(size);
    if (name == QLatin1String("message.bmp")) return messageBackground();
    if (name == QLatin1String("message_mask.bmp")) return maskImage(size, messageOutline());
    if (name == QLatin1String("title_info.bmp"))
        return titleStrip(size, {"Information", colours::infoBlue, 'i'});
    if (name == QLatin1String("title_warning.bmp"))
        return titleStrip(size, {"Warning", colours::warnAmber, '!'});
    if (name == QLatin1String("title_error.bmp")) return titleStrip(size, {"Error", colours::errorRed, 'x'});
    if (name == QLatin1String("title_about.bmp"))
        return titleStrip(size, {"HVB71X RAID MANAGER", colours::tealMid, 'i'});
    return {};
}

}  // namespace skingen
