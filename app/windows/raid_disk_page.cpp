// Construction of the information page: every widget at its place.
#include "app/windows/raid_disk_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "app/hvraidapi.h"
#include "app/widgets/chart_brushes.h"
#include "app/widgets/disk_chart.h"

namespace {

const QColor kChartBackground(152, 202, 203);  // the #98CACB of tree and table
// Column i of every bar row is placed at kBarX[i] with width kBarWidth[i], so both arrays hold one
// entry per column of diskCharts.
constexpr int kBarX[RaidDiskPage::kBarColumns] = {183, 288, 398, 508, 552};
constexpr int kBarWidth[RaidDiskPage::kBarColumns] = {100, 110, 110, 44, 30};

}  // namespace

RaidDiskPage::RaidDiskPage(QPixmap* background, unsigned char nController, unsigned char nRaidPort)
    : QWidget(nullptr), background(background) {
    const int w = background->width();
    const int h = background->height();

    // Without controllers the local copy stays empty and controllerCount stays 0; rebuildTree
    // below checks the same flag and shows the no-disk line instead of items.
    if (g_raidApi.controllersPresent) copyTable();
    // This is connected before rebuildTree, because the first selection can make updateTable
    // request a reading for a volume in a progress state.
    connect(&progressReader, &RebuildProgressReader::progressRead, this, &RaidDiskPage::showRebuildProgress);
    // Every child, the charts' texts included, inherits the page's font.
    setFont(QFont(QStringLiteral("Verdana"), 8));

    titleLabel = new QLabel(this);
    titleLabel->setText(tr("<h3><font face=Verdana color=blue>%1 Information</font></h3>")
                            .arg(QStringLiteral("Raid Manager")));
    titleLabel->setGeometry(35, 8, 300, 24);
    titleLabel->show();

    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    // Wider than the widget, so long item texts scroll sideways.
    tree->setColumnWidth(0, 290);
    tree->setStyleSheet(QStringLiteral(
        "QTreeWidget {border: 1px solid black; background-color: #98CACB;}QTreeWidget:pressed, "
        "QTreeWidget:!pressed {border: 1px solid black; selection-background-color: blue; selection-color: "
        "white;}"));
    tree->setAnimated(true);
    // Every selection change runs slotUpdateData, including the ones this page makes in code;
    // suppressEmit decides whether the change is passed on.
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &RaidDiskPage::slotUpdateData);

    splitterLabel = new QLabel(this);
    splitterLabel->setPixmap(QPixmap(QStringLiteral(":/Images/splitter.bmp")));
    // x 171 is the tree's width, and the top and height match the tree's geometry set at the end,
    // so the splitter sits against the tree's right edge.
    splitterLabel->setGeometry(171, 34, 9, h - 58);

    infoLabel = new QLabel(this);
    infoLabel->setStyleSheet(QStringLiteral(
        "border: 2px solid white;border-radius: 4px;padding: 2px;color: white;background-color: "
        "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #616161, stop: 0.5 #505050, stop: 0.6 #434343, "
        "stop:1 #656565);"));
    infoLabel->setAlignment(Qt::AlignCenter);
    // The caption and the table share x 183 and width w - 210; the table starts at 59, which is
    // the caption's top of 34 plus its 25 pixel height.
    infoLabel->setGeometry(183, 34, w - 210, 25);
    infoLabel->show();

    table = new QTableWidget(this);
    table->setColumnCount(3);
    table->setShowGrid(false);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    // The style's smallest row is taller than a line; four lines must fit.
    table->verticalHeader()->setMinimumSectionSize(kLineHeight);
    setColumnWidths(30, 150, 215);
    table->setStyleSheet(QStringLiteral("background-color: #98CACB"));

    // All fifteen bars are created once and hidden. Row r sits at 130 + 45 r, so rows start at
    // 130, 175 and 220, and a height of 40 leaves a 5 pixel gap.
    for (int row = 0; row < kBarRows; ++row) {
        for (int column = 0; column < kBarColumns; ++column) {
            auto* bar = new DiskChart(this, kChartBackground);
            bar->setGeometry(kBarX[column], kBarRowTop + kBarRowPitch * row, kBarWidth[column], kBarHeight);
            bar->hide();
            diskCharts[row][column] = bar;
        }
    }

    const QBrush unusedBrush = unusedSpaceBrush();
    pieChart = new DiskChart(this, kChartBackground);
    pieChart->setShape(DiskChart::Ellipse, QRect(QPoint(5, 5), QPoint(184, 184)));
    pieChart->setChartBrush(unusedBrush, false);
    pieChart->setGeometry(190, 150, 190, 190);
    pieChart->hide();

    // Legend line i starts at y 153 + 20 i, giving 153, 173 and 193; its 15 pixel swatch sits 2
    // pixels below the top of its 20 pixel label.
    for (int i = 0; i < kLegendLines; ++i) {
        const int y = 153 + 20 * i;
        auto* swatch = new DiskChart(this, kChartBackground);
        swatch->setShape(DiskChart::Rectangle, QRect(QPoint(0, 0), QPoint(14, 14)));
        swatch->setChartBrush(unusedBrush, false);
        swatch->setGeometry(400, y + 2, 15, 15);
        swatch->hide();
        legendSwatches[i] = swatch;

        auto* label = new QLabel(this);
        label->setGeometry(418, y, 170, 20);
        label->hide();
        legendLabels[i] = label;
    }

    // A zero nRaidPort starts the page on the controller's RAID volume; any other value starts it
    // on the controller itself.
    selectionKey =
        makeSelectionKey(nRaidPort == 0 ? kSelectRaidVolume : kSelectController, nController, nRaidPort);
    // This must follow copyTable and the creation of the table and charts, because the selection
    // it makes runs slotUpdateData at once, and that fills them. suppressEmit still holds its
    // initial true here, so that first selection is not announced.
    rebuildTree(selectionKey, true, true);

    tree->setGeometry(0, 34, 171, h - 58);
    tree->show();
    table->setGeometry(183, 59, w - 210, 65);
    table->show();
}

RaidDiskPage::~RaidDiskPage() = default;

void RaidDiskPage::copyTable() {
    const ControllerTable fresh = g_raidApi.copyControllers();
    // Clamping keeps the loops over controllers inside the array: a negative count becomes 0, and
    // anything above kMaxTableControllers becomes kMaxTableControllers.
    controllerCount = std::clamp(fresh.count, 0, kMaxTableControllers);
    std::memcpy(controllers, fresh.controllers, sizeof controllers);
}

void RaidDiskPage::setColumnWidths(int number, int title, int value) {
    table->setColumnWidth(0, number);
    table->setColumnWidth(1, title);
    table->setColumnWidth(2, value);
}

// Hides the whole 3 by 5 bar grid, the pie, and each legend swatch and label, so nothing drawn for
// an earlier selection stays on screen.
void RaidDiskPage::hideCharts() {
    for (auto& row : diskCharts)
        for (DiskChart* bar : row) bar->hide();
    pieChart->hide();
    for (DiskChart* swatch : legendSwatches) swatch->hide();
    for (QLabel* label : legendLabels) label->hide();
}
