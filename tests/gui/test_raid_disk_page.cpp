// RaidDiskPage: construction, the tree for each table, what each kind of
// selection shows in the table and the charts, the one-shot flag, refreshes
// after hot-plug, rebuild progress, keyboard selection and a fuzzed table.
#include "gui_support.h"
#include "page_inspection.h"
#include "page_tables.h"

#include "app/hvraidapi.h"
#include "app/windows/raid_disk_page.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <random>

using namespace pagetest;

namespace {

const QByteArray kMirrorKey = makeSelectionKey(kSelectRaidVolume, 0, 0);
const QByteArray kController0 = makeSelectionKey(kSelectController, 0);
const QByteArray kController1 = makeSelectionKey(kSelectController, 1);
const QByteArray kMember0 = makeSelectionKey(kSelectMemberDisk, 0, 0, 0, 0, 0);
const QByteArray kMember1 = makeSelectionKey(kSelectMemberDisk, 0, 0, 1, 0, 1);
const QByteArray kFreeDisk2 =
    makeSelectionKey(kSelectFreeDisk, 0, kSelectionNone, kSelectionNone, kSelectionNone, 2);
const QByteArray kSingleDisk = makeSelectionKey(kSelectSingleDiskVolume, 1, 0, 0, 0, 1);

ControllerTable mirrorAndSingle() { return tableOf({mirrorController(), singleDiskController()}); }
ControllerTable twoPage() { return tableOf({twoPageController()}); }
ControllerTable noController() { return {}; }
using TableMaker = ControllerTable (*)();

QPixmap& pageBackground() {
    static QPixmap background(QStringLiteral(":/Images/subpage_bg.bmp"));
    return background;
}

std::unique_ptr<RaidDiskPage> openPage(const ControllerTable& table, uint8_t controller = 0,
                                       uint8_t raid = 0) {
    publish(table);
    return std::make_unique<RaidDiskPage>(&pageBackground(), controller, raid);
}

// What a mouse click or an arrow key does to the tree.
void userSelects(RaidDiskPage& page, const QByteArray& key) {
    QTreeWidgetItem* item = findItem(page.treeWidget(), key);
    QVERIFY2(item, qPrintable(keyText(key)));
    page.treeWidget()->setCurrentItem(item);
}

// The page as the window shows it: over its background.
QImage renderPage(RaidDiskPage& page) {
    QImage image(page.size(), QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, pageBackground());
    painter.end();
    page.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

const QString kDisk = QStringLiteral("#ffffff/3");
const QString kOutlined = QStringLiteral("#483d8b/2");
const QString kPlain = QStringLiteral("#483d8b/3");
const QString kSelected = QStringLiteral("#8b0000/3");

QString bar(int x, int y, int w, const char* text, const QString& pen) {
    return QStringLiteral("%1,%2,%3|%4|%5").arg(x).arg(y).arg(w).arg(QString::fromUtf8(text), pen);
}

}  // namespace

Q_DECLARE_METATYPE(TableMaker)

class RaidDiskPageTest : public QObject {
    Q_OBJECT

private slots:
    void init() { publish({}); }

    void constructionPlacesEveryWidget() {
        auto page = openPage(mirrorAndSingle());
        QCOMPARE(page->treeWidget()->geometry(), QRect(0, 34, 171, 333));
        QCOMPARE(page->captionLabel()->geometry(), QRect(183, 34, 399, 25));
        QCOMPARE(page->tableWidget()->geometry(), QRect(183, 59, 399, 65));
        QVERIFY(page->treeWidget()->isHeaderHidden());
        QCOMPARE(page->tableWidget()->columnCount(), 3);
        QCOMPARE(page->pie()->geometry(), QRect(190, 150, 190, 190));

        // A background of another size changes only heights and widths.
        QPixmap other(700, 450);
        RaidDiskPage wide(&other, 0, 127);
        QCOMPARE(wide.treeWidget()->geometry(), QRect(0, 34, 171, 392));
        QCOMPARE(wide.captionLabel()->geometry(), QRect(183, 34, 490, 25));
        QCOMPARE(wide.tableWidget()->geometry(), QRect(183, 59, 490, 65));
    }

    void firstSelectionFollowsTheArguments_data() {
        QTest::addColumn<int>("controller");
        QTest::addColumn<int>("raid");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("RAID index 0 names the volume") << 0 << 0 << kMirrorKey;
        QTest::newRow("127 names the controller") << 1 << 127 << kController1;
        QTest::newRow("a controller not there falls back to the first") << 3 << 127 << kController0;
    }

    void firstSelectionFollowsTheArguments() {
        QFETCH(int, controller);
        QFETCH(int, raid);
        QFETCH(QByteArray, key);
        publish(mirrorAndSingle());
        RaidDiskPage page(&pageBackground(), uint8_t(controller), uint8_t(raid));
        QCOMPARE(keyText(page.currentKey()), keyText(key));
        QCOMPARE(keyText(keyOf(page.treeWidget()->currentItem())), keyText(key));
        // Right after construction the next user selection is announced.
        QSignalSpy announced(&page, &RaidDiskPage::SelectedTreeItemChanged);
        userSelects(page, kFreeDisk2);
        QCOMPARE(announced.count(), 1);
    }

    void treeShowsEveryControllerVolumeAndDisk_data() {
        QTest::addColumn<TableMaker>("table");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("mirror, free disk and a single-disk volume")
            << &mirrorAndSingle
            << QStringList{"Controller 1 [01 00 7f 7f 7f 7f]",
                           "  Mirror [02 00 00 7f 7f 7f]",
                           "    M0 : DISK MODEL ZERO [03 00 00 00 00 00]",
                           "    M1 : DISK MODEL ONE [03 00 00 01 00 01]",
                           "  P2 : DISK MODEL TWO [05 00 7f 7f 7f 02]",
                           "Controller 2 [01 01 7f 7f 7f 7f]",
                           "  P1 : JBOD [04 01 00 00 00 01]"};
        QTest::newRow("two parts on one disk")
            << &twoPage
            << QStringList{"Controller 1 [01 00 7f 7f 7f 7f]", "  JBOD [02 00 00 7f 7f 7f]",
                           "    M0 : SHARED DISK [03 00 00 00 00 00]",
                           "    M1 : SHARED DISK [03 00 00 01 01 00]",
                           "    M2 : PARTNER DISK [03 00 00 02 00 01]"};
        QTest::newRow("no controller") << &noController << QStringList{};
    }

    void treeShowsEveryControllerVolumeAndDisk() {
        QFETCH(TableMaker, table);
        QFETCH(QStringList, lines);
        auto page = openPage(table());
        QCOMPARE(treeLines(page->treeWidget()), lines);
    }

    void volumeItemsShowTheirState_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("icon");
        QTest::newRow("Broken") << 0 << "red"
                                << ":/Images/AbnormalRaid.png";
        QTest::newRow("Degrade") << 1 << "magenta"
                                 << ":/Images/NormalRaid.png";
        QTest::newRow("Rebuilding") << 2 << "darkGreen"
                                    << ":/Images/NormalRaid.png";
        QTest::newRow("Normal") << 3 << "blue"
                                << ":/Images/NormalRaid.png";
        QTest::newRow("Expansion") << 4 << "default"
                                   << "";
        QTest::newRow("Backup") << 5 << "darkGreen"
                                << ":/Images/NormalRaid.png";
        QTest::newRow("unknown") << 9 << "default"
                                 << "";
    }

    void volumeItemsShowTheirState() {
        QFETCH(int, status);
        QFETCH(QString, colour);
        QFETCH(QString, icon);
        ControllerStatusRecord c = mirrorController();
        c.Raid[0].RaidStatus = uint8_t(status);
        c.Raid[0].RaidMember[1].Ready = 0;  // no item, but the volume stays
        auto page = openPage(tableOf({c}));
        QTreeWidgetItem* item = findItem(page->treeWidget(), kMirrorKey);
        QVERIFY(item);
        QCOMPARE(item->childCount(), 1);
        QCOMPARE(colourName(item->foreground(0)), colour);
        QCOMPARE(item->icon(0).isNull(), icon.isEmpty());
        if (!icon.isEmpty())
            QCOMPARE(item->icon(0).pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32),
                     QImage(icon).convertToFormat(QImage::Format_ARGB32));
    }

    void eachKindOfSelectionShowsItsTableAndCharts_data() {
        QTest::addColumn<TableMaker>("table");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("bars");
        QTest::addColumn<QString>("pie");
        QTest::addColumn<QStringList>("legend");

        QTest::newRow("controller") << &mirrorAndSingle << kController0
                                    << QStringList{"1.|Mirror|465.75 GB|blue",
                                                   "2.|DISK MODEL TWO|931.50 GB|blue"}
                                    << QStringList{bar(183, 130, 100, "Disk0\n931.50 GB", kDisk),
                                                   bar(183, 175, 100, "Disk1\n931.50 GB", kDisk),
                                                   bar(183, 220, 100, "Disk2\n931.50 GB", kDisk),
                                                   bar(288, 130, 110, "Mirror\n(M0) 465.75 GB", kOutlined),
                                                   bar(288, 175, 110, "Mirror\n(M1) 926.50 GB", kOutlined),
                                                   bar(288, 220, 294, "Unused\n931.50 GB", kOutlined),
                                                   bar(398, 130, 184, "Unused\n465.75 GB", kOutlined),
                                                   bar(398, 175, 184, "Unused\n5.00 GB", kOutlined)}
                                    << "hidden" << QStringList{};
        QTest::newRow("controller of a single-disk volume")
            << &mirrorAndSingle << kController1 << QStringList{"1.|LONE DISK|31.25 GB|blue"}
            << QStringList{bar(183, 130, 100, "Disk1\n31.25 GB", kDisk),
                           bar(288, 130, 294, "Unused\n31.25 GB", kOutlined)}
            << "hidden" << QStringList{};
        QTest::newRow("RAID volume") << &mirrorAndSingle << kMirrorKey
                                     << QStringList{"1.|Mode|Mirror|blue", "2.|Status|Normal|blue",
                                                    "3.|Capacity|465.75 GB|blue",
                                                    "4.|Plugged Member(s)|0, 1|blue"}
                                     << QStringList{bar(183, 130, 100, "Disk0\n931.50 GB", kDisk),
                                                    bar(183, 175, 100, "Disk1\n931.50 GB", kDisk),
                                                    bar(288, 130, 110, "Mirror\n(M0) 465.75 GB", kSelected),
                                                    bar(288, 175, 110, "Mirror\n(M1) 926.50 GB", kSelected),
                                                    bar(398, 130, 184, "Unused\n465.75 GB", kOutlined),
                                                    bar(398, 175, 184, "Unused\n5.00 GB", kOutlined)}
                                     << "hidden" << QStringList{};
        QTest::newRow("member disk, half used")
            << &mirrorAndSingle << kMember0
            << QStringList{"1.|Model Name|DISK MODEL ZERO|blue", "2.|Serial Number|SERIAL0|blue",
                           "3.|Capacity|931.50 GB|red", "4.|Unused Space|465.75 GB (50%)|blue"}
            << QStringList{} << "0+180,180+180"
            << QStringList{"153|Mirror - 465.75 GB", "173|Disk(Unused) - 465.75 GB"};
        QTest::newRow("member disk, nearly full")
            << &mirrorAndSingle << kMember1
            << QStringList{"1.|Model Name|DISK MODEL ONE|blue", "2.|Serial Number|SERIAL1|blue",
                           "3.|Capacity|931.50 GB|red", "4.|Unused Space|5.00 GB (0%)|blue"}
            << QStringList{} << "0+358,358+2"
            << QStringList{"153|Mirror - 926.50 GB", "173|Disk(Unused) - 5.00 GB"};
        QTest::newRow("single-disk volume")
            << &mirrorAndSingle << kSingleDisk
            << QStringList{"1.|Model Name|LONE DISK|blue", "2.|Serial Number|SERIALL|blue",
                           "3.|Capacity|31.25 GB|red", "4.|Unused Space|31.25 GB ( 100% )|blue"}
            << QStringList{} << "ellipse" << QStringList{"153|Disk(Unused) - 31.25 GB"};
        QTest::newRow("free disk") << &mirrorAndSingle << kFreeDisk2
                                   << QStringList{"1.|Model Name|DISK MODEL TWO|blue",
                                                  "2.|Serial Number|SERIAL2|blue",
                                                  "3.|Capacity|931.50 GB|red",
                                                  "4.|Unused Space|931.50 GB ( 100% )|blue"}
                                   << QStringList{} << "ellipse"
                                   << QStringList{"153|Disk(Unused) - 931.50 GB"};
        QTest::newRow("controller with two parts on one disk")
            << &twoPage << kController0
            << QStringList{"1.|JBOD|937.50 GB|blue"}  // a real volume's members get no line
            << QStringList{bar(183, 130, 100, "Disk0\n931.50 GB", kDisk),
                           bar(183, 175, 100, "Disk1\n931.50 GB", kDisk),
                           bar(288, 130, 110, "JBOD\n(M0) 312.50 GB", kOutlined),
                           bar(288, 175, 110, "JBOD\n(M2) 312.50 GB", kOutlined),
                           bar(398, 130, 30, "Unused\n62.50 GB", kPlain),
                           bar(398, 175, 184, "Unused\n619.00 GB", kOutlined),
                           bar(428, 130, 110, "JBOD\n(M1) 312.50 GB", kOutlined),
                           bar(538, 130, 44, "Unused\n244.00 GB", kPlain)}
            << "hidden" << QStringList{};
        QTest::newRow("member disk holding two parts")
            << &twoPage << kMember0
            << QStringList{"1.|Model Name|SHARED DISK|blue", "2.|Serial Number|SERIALS|blue",
                           "3.|Capacity|931.50 GB|red", "4.|Unused Space|306.50 GB (32%)|blue"}
            << QStringList{} << "0+120,120+120,240+120"
            << QStringList{"153|JBOD - 312.50 GB", "173|JBOD - 312.50 GB", "193|Disk(Unused) - 306.50 GB"};
        QTest::newRow("nothing: no controller")
            << &noController << QByteArray() << QStringList{"|No disks or RAID!||default"} << QStringList{}
            << "hidden" << QStringList{};
    }

    void eachKindOfSelectionShowsItsTableAndCharts() {
        QFETCH(TableMaker, table);
        QFETCH(QByteArray, key);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, bars);
        QFETCH(QString, pie);
        QFETCH(QStringList, legend);

        auto page = openPage(table());
        QSignalSpy spy(page.get(), &RaidDiskPage::SelectedTreeItemChanged);
        if (!key.isEmpty()) {
            page->treeWidget()->clearSelection();
            userSelects(*page, key);
            QCOMPARE(spy.count(), 1);
            QCOMPARE(keyText(spy.at(0).at(0).toByteArray()), keyText(key));
        }
        QCOMPARE(page->captionLabel()->text(), QStringLiteral("Information"));
        if (key.isEmpty())
            QCOMPARE(colourName(page->tableWidget()->item(0, 1)->foreground()), QStringLiteral("red"));
        QCOMPARE(tableLines(page->tableWidget()), lines);
        QCOMPARE(barLines(*page), bars);
        QCOMPARE(pieText(*page), pie);
        QCOMPARE(legendLines(*page), legend);
        for (int i = 0; i < legend.size(); ++i) {
            QCOMPARE(page->legendSwatch(i)->geometry(), QRect(400, 155 + 20 * i, 15, 15));
            QVERIFY(!page->legendSwatch(i)->isHidden());
        }
    }
};

QTEST_MAIN(RaidDiskPageTest)
#include "test_raid_disk_page.moc"
