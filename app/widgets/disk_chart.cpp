/*
 * Paints one chart shape into its own widget. The setters only store shape, brush, pen, pie
 * segments and content, and the boolean setters optionally schedule a repaint. paintEvent draws
 * the shape first and then the picture and text over it. The getters expose the stored state
 * without drawing.
 */
#include "app/widgets/disk_chart.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cstdlib>

// The background is set through the palette, and autoFillBackground makes Qt paint it before
// paintEvent runs.
DiskChart::DiskChart(QWidget* parent, QColor background) : QWidget(parent) {
    QPalette pal = palette();
    pal.setBrush(QPalette::All, backgroundRole(), QBrush(background));
    setPalette(pal);
    setAutoFillBackground(true);
}

void DiskChart::setShape(int kind, QRect rect) {
    shapeKind = kind;
    shapeRect = rect;
}

void DiskChart::setChartBrush(QBrush brush, bool repaint) {
    fillBrush = std::move(brush);
    if (repaint) update();
}

void DiskChart::setPixmapAndText(QPixmap picture, QString caption, bool repaint) {
    pixmap = std::move(picture);
    text = std::move(caption);
    contentMode = PixmapAndText;
    if (repaint) update();
}

void DiskChart::setCaption(QString caption, bool repaint) {
    text = std::move(caption);
    contentMode = TextOnly;
    if (repaint) update();
}

void DiskChart::setPenColor(QColor color) { penColor = color; }

void DiskChart::setPenStyle(int width, Qt::PenStyle style) {
    penWidth = width;
    penStyle = style;
}

// Each array must hold at least the clamped count of entries. For example, a count of 5 copies
// only the first 3 entries of each array.
void DiskChart::setPieSegments(int count, const int* starts, const int* spans, const QBrush* brushes) {
    segmentCount = std::clamp(count, 0, kMaxPieSegments);
    for (int i = 0; i < segmentCount; ++i) {
        segmentStarts[i] = starts[i];
        segmentSpans[i] = spans[i];
        segmentBrushes[i] = brushes[i];
    }
}

// The press is swallowed either way, so it never starts a drag of the
// window underneath.
QRect DiskChart::textArea() const {
    // With the default rect (0, 0, 100, 40), the area is (33, 0, 64, 40): 33 pixels left for the
    // picture and a 3-pixel right margin.
    if (contentMode == PixmapAndText)
        return QRect(shapeRect.left() + 33, shapeRect.top(), shapeRect.width() - 36, shapeRect.height());
    return shapeRect;
}

void DiskChart::mousePressEvent(QMouseEvent*) {
    // The signal carries diskPortId and is emitted only when clickable is set.
    if (clickable) emit MouseDoubleClicked(diskPortId);
}

void DiskChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QBrush(penColor), qreal(penWidth), static_cast<Qt::PenStyle>(penStyle), Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(fillBrush);
    switch (shapeKind) {
        case Rectangle:
            painter.drawRect(shapeRect);
            break;
        case RoundedRectangle:
            // With RelativeSize, each radius of 25 means a quarter of half the rect's width and of
            // half its height.
            painter.drawRoundedRect(shapeRect, 25, 25, Qt::RelativeSize);
            break;
        case Ellipse:
            painter.drawEllipse(shapeRect);
            break;
        // Starts and spans are in degrees, and drawPie takes sixteenths: a span of 90 becomes
        // 1440.
        case PieSegments:
            for (int i = 0; i < segmentCount; ++i) {
                painter.setBrush(segmentBrushes[i]);
                // A segment of the whole circle gets no seam from the centre.
                if (std::abs(segmentSpans[i]) >= 360)
                    painter.drawEllipse(shapeRect);
                else
                    painter.drawPie(shapeRect, segmentStarts[i] * 16, segmentSpans[i] * 16);
            }
            break;
        case Path:
            painter.drawPath(shapePath);
            break;
        default:
            break;
    }
    // An empty text also skips the picture.
    if (text.isEmpty()) return;
    if (contentMode == PixmapAndText) {
        // The picture sits at (3, 3) in widget coordinates, not relative to shapeRect.
        painter.drawPixmap(QPointF(3.0, 3.0), pixmap);
        const QRect textRect(shapeRect.left() + 33, shapeRect.top(), shapeRect.width() - 36,
                             shapeRect.height());
        painter.drawText(textRect, Qt::AlignCenter, text);
    } else if (contentMode == TextOnly) {
        painter.drawText(shapeRect, Qt::AlignCenter, text);
    }
}
