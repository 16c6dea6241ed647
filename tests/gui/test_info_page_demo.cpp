// The information page on the bundled demo enclosure: a picture of the page
// for each kind of selection under build/screens/, and no text that its
// bar, legend or table cell cuts off.
#include "gui_support.h"
#include "page_inspection.h"
#include "page_tables.h"

#include "app/hvraidapi.h"
#include "app/windows/raid_disk_page.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFontMetrics>
#include <QTest>

#include <filesystem>
#include <memory>

using namespace pagetest;

namespace {

// The texts that do not fit where they are drawn.
QStringList clippedTexts(const RaidDiskPage& page) {
    // One entry is collected for each clipped text, each prefixed with where it was found, so a
    // failing shot lists every offending text at once instead of stopping at the first.
    QStringList clipped;
    for (int row = 0; row < RaidDiskPage::kBarRows; ++row)
        for (int column = 0; column < RaidDiskPage::kBarColumns; ++column) {
            // Hidden bars and bars with no text draw nothing, so they cannot clip and are skipped.
            const DiskChart* bar = page.barChart(row, column);
            if (bar->isHidden() || bar->chartText().isEmpty()) continue;
            const QRect area = bar->textArea();
            // boundingRect lays the text out centred in the bar's text area, so text that is too
            // big spills past the area on both sides. For example, text 120 pixels wide in an area
            // 100 pixels wide spans from -10 to 110, and the area does not contain that rectangle.
            const QRect used =
                QFontMetrics(bar->font()).boundingRect(area, Qt::AlignCenter, bar->chartText());
            if (!area.contains(used)) clipped << QStringLiteral("bar: ") + bar->chartText();
        }
    // Legend labels are checked only by width. A visible label whose text is wider than the label
    // is cut off on the right.
    for (int i = 0; i < RaidDiskPage::kLegendLines; ++i) {
        const QLabel* label = page.legendLabel(i);
        if (!label->isHidden() &&
            QFontMetrics(label->font()).horizontalAdvance(label->text()) > label->width())
            clipped << QStringLiteral("legend: ") + label->text();
    }
    // The table counts as clipped when its rows together are taller than the viewport. For
    // example, nine rows of 20 pixels (180) in a viewport of 170 hide part of the last line.
    const QTableWidget* table = page.tableWidget();
    int rowsHeight = 0;
    for (int row = 0; row < table->rowCount(); ++row) rowsHeight += table->rowHeight(row);
    if (rowsHeight > table->viewport()->height()) clipped << QStringLiteral("table: the last line");
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < table->columnCount(); ++column) {
            // Cells that were never filled give a null item, and they are skipped along with empty
            // ones.
            const QTableWidgetItem* item = table->item(row, column);
            if (!item || item->text().isEmpty()) continue;
            // The cell keeps a few pixels of margin on each side.
            if (QFontMetrics(item->font()).horizontalAdvance(item->text()) > table->columnWidth(column) - 6)
                clipped << QStringLiteral("cell: ") + item->text();
        }
    return clipped;
}

}  // namespace

// The whole class shares one copy of the demo enclosure and one simulated platform, set up once
// for all slots. A slot that edits the live table must publish the scanned table again before it
// ends, so later slots see the demo unchanged.
class InfoPageDemoTest : public QObject {
    Q_OBJECT

    hvtest::TempDir dir;
    // The platform is held by pointer so it can be built in initTestCase, after the copy exists,
    // and released in cleanupTestCase.
    std::unique_ptr<hvtest::ScopedSimPlatform> platform;

private slots:
    void initTestCase() {
        // The demo is copied into the temporary directory, so nothing the tests do can change the
        // bundled file.
        const std::filesystem::path demo = dir / "demo.json";
        std::filesystem::copy_file(HVRAID_DEMO_ENCLOSURE, demo);
        platform = std::make_unique<hvtest::ScopedSimPlatform>(demo);
        // The scan must find both controllers of the demo before any page is built, because the
        // expected tree below lists two.
        QCOMPARE(g_raidApi.scanControllers(), 2);
        g_raidApi.controllersPresent = 1;
    }

    void cleanupTestCase() { platform.reset(); }

    void picturesOfEveryKindOfSelection() {
        // The page is sized to the background picture, which must be 609 by 391, the same size as
        // the main window's page stack.
        RaidDiskPage page(&pageBackground(), 0, 0);
        page.resize(pageBackground().size());
        QCOMPARE(page.size(), QSize(609, 391));
        QCOMPARE(
            treeLines(page.treeWidget()),
            (QStringList{"Controller 1 [01 00 7f 7f 7f 7f]", "  Raid 0 [02 00 00 7f 7f 7f]",
                         "    M0 : WDC WD10EZEX-00BN5A0 [03 00 00 00 00 00]",
                         "    M1 : WDC WD10EZEX-00BN5A0 [03 00 00 01 00 01]",
                         "  P2 : ST2000DM008-2FR102 [05 00 7f 7f 7f 02]", "Controller 2 [01 01 7f 7f 7f 7f]",
                         "  Raid 1 [02 01 00 7f 7f 7f]", "    M0 : TOSHIBA DT01ACA200 [03 01 00 00 00 00]",
                         "    M1 : TOSHIBA DT01ACA200 [03 01 00 01 00 01]"}));

        struct Shot {
            const char* name;
            QByteArray key;
        };
        // There is one shot for each kind of selection on each controller. The free disk appears
        // only once because only the first controller has one in the expected tree.
        const Shot shots[] = {
            {"controller", makeSelectionKey(kSelectController, 0)},
            {"raid_volume", makeSelectionKey(kSelectRaidVolume, 0, 0)},
            {"member_disk", makeSelectionKey(kSelectMemberDisk, 0, 0, 1, 0, 1)},
            {"free_disk",
             makeSelectionKey(kSelectFreeDisk, 0, kSelectionNone, kSelectionNone, kSelectionNone, 2)},
            {"mirror_controller", makeSelectionKey(kSelectController, 1)},
            {"mirror_volume", makeSelectionKey(kSelectRaidVolume, 1, 0)},
            {"mirror_member_disk", makeSelectionKey(kSelectMemberDisk, 1, 0, 0, 0, 0)},
        };
        // Each shot's name labels its failures and its picture file, so a missing item or an empty
        // chart area points straight at the selection.
        for (const Shot& shot : shots) {
            QTreeWidgetItem* item = findItem(page.treeWidget(), shot.key);
            QVERIFY2(item, shot.name);
            // Making the item current is what drives the page to show that selection, and
            // anyChartShown confirms that something was drawn for it.
            page.treeWidget()->setCurrentItem(item);
            QVERIFY2(anyChartShown(page), shot.name);
            QVERIFY(saveScreen(renderPage(page), QStringLiteral("info_page_") + QLatin1String(shot.name)));
            const QStringList clipped = clippedTexts(page);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
        }
    }

    // The demo holds no single-disk volume; its second controller is made
    // one by hand, and then every controller is unplugged.
    void picturesOfASingleDiskVolumeAndOfNoController() {
        // The edit is made on a copy of the live table and published. The untouched scan is kept
        // so it can be published again at the end.
        ControllerTable table = g_raidApi.copyControllers();
        ControllerStatusRecord& second = table.controllers[1].Status;
        // Clearing port 1 and leaving the volume with one member turns the second controller's
        // first volume into the single-disk volume that the demo lacks.
        second.Sata[1] = SataPortRecord{};
        second.Raid[0].PortState = 0x81;
        second.Raid[0].RaidLevel = 2;
        setAta(second.Raid[0].ModelName, sizeof second.Raid[0].ModelName, "JBOD");
        second.Raid[0].RaidMemberCount = 1;
        // This copy is taken before publish, so it still holds the demo as it was scanned.
        const ControllerTable scanned = g_raidApi.copyControllers();
        publish(table);

        // The page is built only after publish, so the first thing it reads is the edited table.
        RaidDiskPage page(&pageBackground(), 1, 127);
        page.resize(pageBackground().size());
        QTreeWidgetItem* item =
            findItem(page.treeWidget(), makeSelectionKey(kSelectSingleDiskVolume, 1, 0, 0, 0, 0));
        QVERIFY(item);
        page.treeWidget()->setCurrentItem(item);
        // The single-disk volume must show exactly one legend line, for its unused space.
        QCOMPARE(legendLines(page), QStringList{"153|Disk(Unused) - 1863.00 GB"});
        QVERIFY(saveScreen(renderPage(page), QStringLiteral("info_page_single_disk_volume")));
        const QStringList clipped = clippedTexts(page);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

        // Publishing an empty table and then refreshing stands for every controller being
        // unplugged. No chart may remain on the page.
        publish({});
        page.slotRefreshGUIData(true);
        QVERIFY(!anyChartShown(page));
        QVERIFY(saveScreen(renderPage(page), QStringLiteral("info_page_no_controller")));
        // The scanned demo is published again so that any later slot starts from the same table.
        publish(scanned);
    }
};

QTEST_MAIN(InfoPageDemoTest)
#include "test_info_page_demo.moc"
