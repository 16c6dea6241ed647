/*
 * Builds the brushes for the capacity charts. Each volume colour comes from ChartColors, indexed
 * by RAID number.
 */
#include "app/widgets/chart_brushes.h"

#include <QColor>
#include <QLinearGradient>
#include <QRadialGradient>
#include <iterator>

#include "app/display_tables.h"

namespace {

// A RAID index past the colour table takes the first colour.
QColor chartColor(uint8_t raid) { return ChartColors[raid < std::size(ChartColors) ? raid : 0]; }

}  // namespace

QBrush diskBarBrush() {
    // The gradient runs vertically from y 0 to y 100. With Qt's default pad spread, anything past
    // 100 takes the last colour.
    QLinearGradient gradient(0, 0, 0, 100);
    gradient.setColorAt(0, QColor("#616161"));
    gradient.setColorAt(0.5, QColor("#505050"));
    gradient.setColorAt(0.6, QColor("#434343"));
    gradient.setColorAt(1, QColor("#656565"));
    return QBrush(gradient);
}

QBrush volumeBarBrush(uint8_t raid) {
    QLinearGradient gradient(0, 0, 0, 100);
    gradient.setColorAt(0, chartColor(raid));
    gradient.setColorAt(1, QColor("cornsilk"));
    return QBrush(gradient);
}

QBrush volumePieBrush(uint8_t raid) {
    // The centre and focal point coincide at (95, 75), so the colour changes evenly outward over a
    // radius of 90.
    QRadialGradient gradient(QPointF(95, 75), 90, QPointF(95, 75));
    gradient.setColorAt(0, QColor("cornsilk"));
    gradient.setColorAt(1, chartColor(raid));
    return QBrush(gradient);
}

QBrush unusedSpaceBrush() { return QBrush(QColor("yellowgreen"), Qt::Dense3Pattern); }
