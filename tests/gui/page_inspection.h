// Reading the information page back as text: the tree, the table, the
// visible bars, the pie and its legend.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QTableWidget>
#include <QTreeWidget>

#include "app/selection_key.h"
#include "app/widgets/disk_chart.h"
#include "app/windows/raid_disk_page.h"

namespace pagetest {

// The background the window gives its pages.
inline QPixmap& pageBackground() {
    // The pixmap is loaded from the resource on the first call only; every later call returns a
    // reference to that same object, so the page tests share one copy.
    static QPixmap background(QStringLiteral(":/Images/subpage_bg.bmp"));
    return background;
}

// The page as it shows in the window: its children over the background.
inline QImage renderPage(QWidget& page) {
    // The image is not cleared first; the background drawn next is meant to cover the page, as it
    // does in the window.
    QImage image(page.size(), QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, pageBackground());
    // The painter is ended before render() so that two painters never work on the same image; the
    // page's children are then drawn over the background, without the page's own window
    // background.
    painter.end();
    page.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Bytes are written as hex pairs separated by spaces, so the key bytes {0x01, 0x00} read "01 00";
// an empty key gives an empty string.
inline QString keyText(const QByteArray& key) { return QString::fromLatin1(key.toHex(' ')); }

// Items keep their key in column 0 under Qt::UserRole; an item without one gives an empty array,
// which matches no real key.
inline QByteArray keyOf(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toByteArray(); }

// Every item in tree order as "<indent>text [key]".
inline QStringList treeLines(const QTreeWidget* tree) {
    QStringList lines;
    // The lambda receives itself as `self` so that it can recurse, since a lambda cannot name
    // itself. Each level adds two spaces: a child of a top-level item with text "Disk0" and key
    // {0x01} reads "  Disk0 [01]".
    const auto walk = [&](auto&& self, const QTreeWidgetItem* item, int depth) -> void {
        lines << QString(depth * 2, QLatin1Char(' ')) + item->text(0) + QStringLiteral(" [") +
                     keyText(keyOf(item)) + QLatin1Char(']');
        for (int i = 0; i < item->childCount(); ++i) self(self, item->child(i), depth + 1);
    };
    // Top-level items are walked in order and each subtree depth-first, so the lines follow the
    // tree as it is shown.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(walk, tree->topLevelItem(i), 0);
    return lines;
}

inline QTreeWidgetItem* findItem(const QTreeWidget* tree, const QByteArray& key) {
    // QTreeWidgetItemIterator takes a non-const tree, so the const is cast away; the tree is only
    // read. The first item with the key is returned, later duplicates are ignored, and nullptr
    // means there is no match.
    QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree));
    for (; *it; ++it)
        if (keyOf(*it) == key) return *it;
    return nullptr;
}

inline QString colourName(const QBrush& brush) {
    // A foreground that was never set has no brush style, and it is reported as "default" rather
    // than as a colour.
    if (brush.style() == Qt::NoBrush) return QStringLiteral("default");
    const QColor c = brush.color();
    // A colour must equal one of the five named colours exactly. QColor(0, 0, 255) equals Qt::blue
    // and reads "blue"; any other colour falls through to its "#rrggbb" name.
    for (auto [name, colour] :
         {std::pair{"blue", Qt::blue}, std::pair{"red", Qt::red}, std::pair{"black", Qt::black},
          std::pair{"magenta", Qt::magenta}, std::pair{"darkGreen", Qt::darkGreen}})
        if (c == QColor(colour)) return QString::fromLatin1(name);
    return c.name();
}

// Each line as "number|title|value|colour of the value".
inline QStringList tableLines(const QTableWidget* table) {
    QStringList lines;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 3; ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QStringLiteral("<none>"));
        }
        // The colour of column 2 is added as a fourth field, for example "1.|Stripe|0.47
        // GB|default"; the field is empty when that cell is missing.
        const QTableWidgetItem* value = table->item(row, 2);
        cells << (value ? colourName(value->foreground()) : QString());
        lines << cells.join(QLatin1Char('|'));
    }
    return lines;
}

// The visible bars by row and position as "x,y,w|text|pen colour/width".
inline QStringList barLines(const RaidDiskPage& page) {
    QStringList lines;
    for (int row = 0; row < RaidDiskPage::kBarRows; ++row)
        for (int column = 0; column < RaidDiskPage::kBarColumns; ++column) {
            // barChart() is expected to return a chart for every row and column within kBarRows
            // and kBarColumns; hidden charts are left out.
            const DiskChart* bar = page.barChart(row, column);
            if (bar->isHidden()) continue;
            const QRect g = bar->geometry();
            lines << QStringLiteral("%1,%2,%3|%4|%5/%6")
                         .arg(g.x())
                         .arg(g.y())
                         .arg(g.width())
                         .arg(bar->chartText(), bar->chartPenColor().name())
                         .arg(bar->chartPenWidth());
        }
    // The lines are sorted as strings, so the result does not depend on how the grid is numbered.
    // Because the sort is textual, "100,..." comes before "20,...".
    lines.sort();
    return lines;
}

// "hidden", "ellipse" or the segments as "start+span" joined by ",".
inline QString pieText(const RaidDiskPage& page) {
    const DiskChart* pie = page.pie();
    // Hidden is tested first, so a hidden ellipse reads "hidden" and not "ellipse".
    if (pie->isHidden()) return QStringLiteral("hidden");
    if (pie->chartShape() == DiskChart::Ellipse) return QStringLiteral("ellipse");
    QStringList segments;
    // Segments starting at 0 with span 90, and at 90 with span 270, read "0+90,90+270". With no
    // segments the result is empty, which is distinct from "hidden" and "ellipse".
    for (int i = 0; i < pie->pieSegmentCount(); ++i)
        segments << QStringLiteral("%1+%2").arg(pie->pieSegmentStart(i)).arg(pie->pieSegmentSpan(i));
    return segments.join(QLatin1Char(','));
}

// The visible legend lines as "label y|text".
inline QStringList legendLines(const RaidDiskPage& page) {
    QStringList lines;
    // Hidden labels are skipped, so only the lines that are shown count. The label's y lets the
    // tests check the vertical order of the legend.
    for (int i = 0; i < RaidDiskPage::kLegendLines; ++i) {
        const QLabel* label = page.legendLabel(i);
        if (label->isHidden()) continue;
        lines << QStringLiteral("%1|%2").arg(label->y()).arg(label->text());
    }
    return lines;
}

inline bool anyChartShown(const RaidDiskPage& page) {
    // True as soon as any bar, the pie or any legend line is visible; false only when all three
    // are absent.
    return !barLines(page).isEmpty() || !page.pie()->isHidden() || !legendLines(page).isEmpty();
}

}  // namespace pagetest
