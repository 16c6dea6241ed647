// RaidDiskPage: construction, the tree for each table, what each kind of
// selection shows in the table and the charts, the one-shot flag, refreshes
// after hot-plug, rebuild progress, keyboard selection and a fuzzed table.
#include "gui_support.h"
#include "page_inspection.h"
#include "page_tables.h"
#include "support/library_holder.h"

#include "app/hvraidapi.h"
#include "app/windows/raid_disk_page.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>

using namespace pagetest;

namespace {

// Selection keys the tests compare against: the mirror volume of controller 0, both controllers,
// the two mirror members, the free disk on port 2 and the single-disk volume of controller 1. The
// tree lines in treeShowsEveryControllerVolumeAndDisk show these same keys as keyText prints them.
const QByteArray kMirrorKey = makeSelectionKey(kSelectRaidVolume, 0, 0);
const QByteArray kController0 = makeSelectionKey(kSelectController, 0);
const QByteArray kController1 = makeSelectionKey(kSelectController, 1);
const QByteArray kMember0 = makeSelectionKey(kSelectMemberDisk, 0, 0, 0, 0, 0);
const QByteArray kMember1 = makeSelectionKey(kSelectMemberDisk, 0, 0, 1, 0, 1);
// A free disk belongs to no volume, member or part, so those positions carry kSelectionNone and
// only the controller and port 2 are given.
const QByteArray kFreeDisk2 =
    makeSelectionKey(kSelectFreeDisk, 0, kSelectionNone, kSelectionNone, kSelectionNone, 2);
const QByteArray kSingleDisk = makeSelectionKey(kSelectSingleDiskVolume, 1, 0, 0, 0, 1);

// Each table maker returns a fresh ControllerTable. This lets a data row hold a plain function
// pointer (TableMaker) and build its table only when the row runs.
ControllerTable mirrorAndSingle() { return tableOf({mirrorController(), singleDiskController()}); }
ControllerTable twoPage() { return tableOf({twoPageController()}); }
// An empty table with no controller at all, for which the page shows its "No disks or RAID!" line.
ControllerTable noController() { return {}; }
ControllerTable oversized() { return tableOf({oversizedPartsController()}); }
using TableMaker = ControllerTable (*)();

// Publishes the table before construction, because the page reads the published controller set
// while it is built. The controller and raid arguments choose the first selection; raid 127 picks
// the controller itself (see firstSelectionFollowsTheArguments).
std::unique_ptr<RaidDiskPage> openPage(const ControllerTable& table, uint8_t controller = 0,
                                       uint8_t raid = 0) {
    publish(table);
    return std::make_unique<RaidDiskPage>(&pageBackground(), controller, raid);
}

// What a mouse click or an arrow key does to the tree.
void userSelects(RaidDiskPage& page, const QByteArray& key) {
    // setCurrentItem takes the same path as a click or an arrow key, so the page treats it as a
    // user selection and emits SelectedTreeItemChanged.
    QTreeWidgetItem* item = findItem(page.treeWidget(), key);
    QVERIFY2(item, qPrintable(keyText(key)));
    page.treeWidget()->setCurrentItem(item);
}

// Pens as barLines reports them: disk bars, outlined part and unused bars, plain unused bars, and
// the selected pen that the parts of a selected volume take instead of the outlined one.
const QString kDisk = QStringLiteral("#ffffff/3");
const QString kOutlined = QStringLiteral("#483d8b/2");
const QString kPlain = QStringLiteral("#483d8b/3");
const QString kSelected = QStringLiteral("#8b0000/3");

// Builds one expected barLines entry in the form "x,y,width|text|pen". For example, bar(183, 130,
// 100, "Disk0\n931.50 GB", kDisk) gives "183,130,100|Disk0\n931.50 GB|#ffffff/3".
QString bar(int x, int y, int w, const char* text, const QString& pen) {
    return QStringLiteral("%1,%2,%3|%4|%5").arg(x).arg(y).arg(w).arg(QString::fromUtf8(text), pen);
}

}  // namespace

// Lets QTest data columns hold TableMaker pointers, so each row names its table by function.
Q_DECLARE_METATYPE(TableMaker)

class RaidDiskPageTest : public QObject {
    Q_OBJECT

private slots:
    // Each test starts from an empty published table and does not see the controllers left by the
    // one before.
    void init() { publish({}); }

    // Geometry on the default background from pageBackground(); the second half shows which
    // rectangles follow the background's size.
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
        // Raid 127 makes the first selection the controller rather than a volume.
        RaidDiskPage wide(&other, 0, 127);
        // Compared with the default page, the tree grows 59 px in height (333 to 392) and the
        // caption and table grow 91 px in width (399 to 490). Every x, every y and the table
        // height stay the same.
        QCOMPARE(wide.treeWidget()->geometry(), QRect(0, 34, 171, 392));
        QCOMPARE(wide.captionLabel()->geometry(), QRect(183, 34, 490, 25));
        QCOMPARE(wide.tableWidget()->geometry(), QRect(183, 59, 490, 65));
    }

    // The window connects to these by position in the meta-object.
    void signalsAndSlotsKeepTheirOrder() {
        // Only methods RaidDiskPage declares itself are listed, from methodOffset on. Adding,
        // removing or reordering a signal or slot shifts the indices the window connects by, and
        // this comparison fails.
        const QMetaObject& meta = RaidDiskPage::staticMetaObject;
        QStringList methods;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            methods << QString::fromLatin1(meta.method(i).methodSignature());
        QCOMPARE(methods, (QStringList{"SelectedTreeItemChanged(QByteArray)", "slotUpdateData()",
                                       "slotRefreshGUIData(bool)", "slotUpdateSelectedInfo(QByteArray)",
                                       "slotUpdateRebuildProgress(uchar,uchar,RAID_PORT*)"}));
    }

    // Each row pairs the constructor's controller and raid arguments with the key selected first.
    // Controller indices 2 and 3 lie past the two published controllers and fall back to
    // controller 0.
    void firstSelectionFollowsTheArguments_data() {
        QTest::addColumn<int>("controller");
        QTest::addColumn<int>("raid");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("RAID index 0 names the volume") << 0 << 0 << kMirrorKey;
        QTest::newRow("127 names the controller") << 1 << 127 << kController1;
        QTest::newRow("a controller not there falls back to the first") << 3 << 127 << kController0;
        QTest::newRow("the controller just past the last falls back to the first")
            << 2 << 127 << kController0;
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

    // Expected treeLines output: two spaces of indent per level, the item text, then the key bytes
    // in brackets.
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
        // In twoPage, one disk holds two parts of the same volume (M0 and M1 on SHARED DISK) and a
        // second disk holds M2.
        QTest::newRow("two parts on one disk")
            << &twoPage
            << QStringList{"Controller 1 [01 00 7f 7f 7f 7f]", "  JBOD [02 00 00 7f 7f 7f]",
                           "    M0 : SHARED DISK [03 00 00 00 00 00]",
                           "    M1 : SHARED DISK [03 00 00 01 01 00]",
                           "    M2 : PARTNER DISK [03 00 00 02 00 01]"};
        // With no controller the tree stays empty.
        QTest::newRow("no controller") << &noController << QStringList{};
    }

    void treeShowsEveryControllerVolumeAndDisk() {
        QFETCH(TableMaker, table);
        QFETCH(QStringList, lines);
        auto page = openPage(table());
        QCOMPARE(treeLines(page->treeWidget()), lines);
    }

    // Status codes 0 to 5 plus an out-of-range 9. Expansion and the unknown code get no colour
    // ("default") and no icon (empty path).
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
        // The second member is marked not ready. Its item must disappear while the volume item
        // stays with one child.
        c.Raid[0].RaidMember[1].Ready = 0;  // no item, but the volume stays
        auto page = openPage(tableOf({c}));
        QTreeWidgetItem* item = findItem(page->treeWidget(), kMirrorKey);
        QVERIFY(item);
        QCOMPARE(item->childCount(), 1);
        QCOMPARE(colourName(item->foreground(0)), colour);
        // An empty icon path means the item must have no icon. Otherwise its icon, drawn at 32 px,
        // must match the resource image pixel for pixel once both are converted to ARGB32.
        QCOMPARE(item->icon(0).isNull(), icon.isEmpty());
        if (!icon.isEmpty())
            QCOMPARE(item->icon(0).pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32),
                     QImage(icon).convertToFormat(QImage::Format_ARGB32));
    }

    // Each row gives the table, the key a user selects (empty for none), and the expected table
    // lines, bar entries, pie description and legend lines. In these rows, a row that expects bars
    // expects the pie hidden, and a row that expects a pie expects no bars.
    void eachKindOfSelectionShowsItsTableAndCharts_data() {
        QTest::addColumn<TableMaker>("table");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("bars");
        QTest::addColumn<QString>("pie");
        QTest::addColumn<QStringList>("legend");

        // In the controller view, x 183 holds one disk bar per port, on rows at y 130, 175 and
        // 220, and the parts and unused space fill to the right up to x 582 (183 + 399). Disk 2 is
        // free, so its whole 931.50 GB is one unused bar from x 288, width 294, ending at 582.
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
        // Selecting the volume draws the bars of its member disks only, with its parts in the
        // selected pen; free disk 2 is left out.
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
        // The pie is given as start+span in degrees. M0 uses 465.75 of its 931.50 GB, so the part
        // and the unused space take 180 degrees each.
        QTest::newRow("member disk, half used")
            << &mirrorAndSingle << kMember0
            << QStringList{"1.|Model Name|DISK MODEL ZERO|blue", "2.|Serial Number|SERIAL0|blue",
                           "3.|Capacity|931.50 GB|red", "4.|Unused Space|465.75 GB (50%)|blue"}
            << QStringList{} << "0+180,180+180"
            << QStringList{"153|Mirror - 465.75 GB", "173|Disk(Unused) - 465.75 GB"};
        // 926.50 of 931.50 GB are used. The 5.00 GB left is about 0.54%, shown as 0% and as a
        // 2-degree segment beside the part's 358.
        QTest::newRow("member disk, nearly full")
            << &mirrorAndSingle << kMember1
            << QStringList{"1.|Model Name|DISK MODEL ONE|blue", "2.|Serial Number|SERIAL1|blue",
                           "3.|Capacity|931.50 GB|red", "4.|Unused Space|5.00 GB (0%)|blue"}
            << QStringList{} << "0+358,358+2"
            << QStringList{"153|Mirror - 926.50 GB", "173|Disk(Unused) - 5.00 GB"};
        // A disk with no part is drawn as a whole ellipse with one legend line. Its percentage
        // reads "( 100% )" with spaces, unlike the "(50%)" of a member disk.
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
        // Disk 0 holds M0 and M1 with 62.50 GB unused between them and 244.00 GB after M1; both of
        // these gaps take the plain pen. Disk 1's trailing 619.00 GB after M2 takes the outlined
        // pen.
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
        // The three segments get 120 degrees each, although the sizes are 312.50, 312.50 and
        // 306.50 GB. The 306.50 of 931.50 GB unused is 32.9%, shown as 32%.
        QTest::newRow("member disk holding two parts")
            << &twoPage << kMember0
            << QStringList{"1.|Model Name|SHARED DISK|blue", "2.|Serial Number|SERIALS|blue",
                           "3.|Capacity|931.50 GB|red", "4.|Unused Space|306.50 GB (32%)|blue"}
            << QStringList{} << "0+120,120+120,240+120"
            << QStringList{"153|JBOD - 312.50 GB", "173|JBOD - 312.50 GB", "193|Disk(Unused) - 306.50 GB"};
        // A part larger than what holds it leaves 0, never a wrapped amount.
        QTest::newRow("controller with parts larger than their disks")
            << &oversized << kController0 << QStringList{"1.|Stripe|3.81 GB|blue"}
            << QStringList{bar(183, 130, 100, "Disk0\n0.00 GB", kDisk),
                           bar(183, 175, 100, "Disk1\n3.00 GB", kDisk),
                           bar(288, 130, 110, "Stripe\n(M0) 1.91 GB", kOutlined),
                           bar(288, 175, 110, "Stripe\n(M1) 1.91 GB", kOutlined),
                           bar(398, 175, 110, "Stripe\n(M2) 0.31 GB", kOutlined),
                           bar(508, 175, 74, "Unused\n1.44 GB", kPlain)}
            << "hidden" << QStringList{};
        // The disk reports 0.00 GB under a 1.91 GB part, so unused space reads 0.00 GB and 0%, and
        // the one part takes all 360 degrees.
        QTest::newRow("member disk smaller than its part")
            << &oversized << kMember0
            << QStringList{"1.|Model Name|SMALL DISK|blue", "2.|Serial Number|SERIALS|blue",
                           "3.|Capacity|0.00 GB|red", "4.|Unused Space|0.00 GB (0%)|blue"}
            << QStringList{} << "0+360" << QStringList{"153|Stripe - 1.91 GB"};
        // With no controller, no key is selected and the table holds the single message line,
        // whose second column is checked below to be red.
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
            // Clearing the selection first means the RAID volume row, whose key the constructor
            // already chose, still makes one announced selection.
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
            // Legend swatches sit at x 400, 20 px apart from y 155, each 2 px below the y of its
            // legend text (153, 173, 193).
            QCOMPARE(page->legendSwatch(i)->geometry(), QRect(400, 155 + 20 * i, 15, 15));
            QVERIFY(!page->legendSwatch(i)->isHidden());
        }
    }

    // Follows the page's one-shot flag. Only a user change of the current item emits; refreshes
    // and slotUpdateSelectedInfo select silently.
    void selectionIsAnnouncedOnlyWhenTheUserMakesIt() {
        auto page = openPage(mirrorAndSingle());  // the volume, chosen silently
        QSignalSpy spy(page.get(), &RaidDiskPage::SelectedTreeItemChanged);
        const auto announced = [&] {
            QStringList keys;
            for (const QList<QVariant>& call : spy) keys << keyText(call.at(0).toByteArray());
            return keys;
        };

        userSelects(*page, kFreeDisk2);
        QCOMPARE(announced(), QStringList{keyText(kFreeDisk2)});

        // A refresh selects the same item again, silently.
        page->slotRefreshGUIData(false);
        QCOMPARE(keyText(keyOf(page->treeWidget()->currentItem())), keyText(kFreeDisk2));
        QVERIFY(page->treeWidget()->currentItem()->isSelected());

        // A selection made elsewhere is followed, not echoed.
        page->slotUpdateSelectedInfo(kController1);
        QCOMPARE(keyText(page->currentKey()), keyText(kController1));
        QCOMPARE(tableLines(page->tableWidget()), QStringList{"1.|LONE DISK|31.25 GB|blue"});
        // A repeat of the same key, and then a 2-byte array that is no key, must neither emit nor
        // move the selection.
        page->slotUpdateSelectedInfo(kController1);
        page->slotUpdateSelectedInfo(QByteArray("\x01\x00", 2));  // not a key
        // A key that differs only in bytes the tree does not compare names
        // the item already shown; the flag must not outlive it.
        page->slotUpdateSelectedInfo(makeSelectionKey(kSelectController, 1, 0));
        QCOMPARE(keyText(page->currentKey()), keyText(kController1));
        QCOMPARE(spy.count(), 1);

        userSelects(*page, kMember0);
        QCOMPARE(announced().size(), 2);

        // The item is gone and a default is asked for: announced.
        publish(tableOf({singleDiskController(), mirrorController()}));
        page->slotRefreshGUIData(true);
        QCOMPARE(announced().last(), keyText(kController0));
        QCOMPARE(announced().size(), 3);
    }

    // Rows give the selected item, a table change that removes it, and the key
    // normaliseSelectionKey makes of the old one against the new table.
    void aRefreshThatLosesTheItemWaitsForTheRepairedKey_data() {
        QTest::addColumn<QByteArray>("selected");
        QTest::addColumn<TableMaker>("changed");
        QTest::addColumn<QByteArray>("repaired");
        QTest::newRow("the disk of a member pulled") << kMember1 << TableMaker([] {
            ControllerStatusRecord pulled = mirrorController();
            pulled.Sata[1] = SataPortRecord{};
            pulled.Raid[0].RaidMember[1].Ready = 0;
            return tableOf({pulled, singleDiskController()});
        }) << kController0;
        QTest::newRow("the selected controller unplugged")
            << kSingleDisk << TableMaker([] { return tableOf({mirrorController()}); }) << kController0;
    }

    void aRefreshThatLosesTheItemWaitsForTheRepairedKey() {
        QFETCH(QByteArray, selected);
        QFETCH(TableMaker, changed);
        QFETCH(QByteArray, repaired);
        auto page = openPage(mirrorAndSingle());
        userSelects(*page, selected);
        const QStringList shownLines = tableLines(page->tableWidget());
        const QString shownPie = pieText(*page);
        QSignalSpy spy(page.get(), &RaidDiskPage::SelectedTreeItemChanged);

        // What the window does after a change of the controller set.
        const ControllerTable table = changed();
        publish(table);
        // After a refresh with false that loses the selected item, nothing is selected in the
        // tree. currentKey, the table and the pie stay on the old item until a repaired key
        // arrives.
        page->slotRefreshGUIData(false);
        QVERIFY(page->treeWidget()->selectedItems().isEmpty());
        QVERIFY(!findItem(page->treeWidget(), selected));
        QCOMPARE(keyText(page->currentKey()), keyText(selected));
        QCOMPARE(tableLines(page->tableWidget()), shownLines);
        QCOMPARE(pieText(*page), shownPie);

        // The key is repaired as the window would repair it against the new table, then handed to
        // the page, which moves to it silently.
        SelectionKey key = selected;
        normaliseSelectionKey(key, table);
        QCOMPARE(keyText(key), keyText(repaired));
        page->slotUpdateSelectedInfo(key);
        QCOMPARE(keyText(page->currentKey()), keyText(repaired));
        QCOMPARE(keyText(keyOf(page->treeWidget()->currentItem())), keyText(repaired));
        QCOMPARE(spy.count(), 0);

        // A key that names nothing selects nothing and leaves the flag alone.
        page->slotUpdateSelectedInfo(selected);
        QCOMPARE(keyText(page->currentKey()), keyText(repaired));
        userSelects(*page, kMirrorKey);
        QCOMPARE(spy.count(), 1);
    }

    // Hot-plug steps on one page. Free disk B stays selected while it keeps the same key, and the
    // selection is lost once B becomes a stripe member with a member key.
    void theTreeFollowsHotPlug() {
        ControllerStatusRecord plain{};
        plain.Sata[0] = disk(1, "DISK A", "SA", 1000);
        plain.Sata[1] = disk(1, "DISK B", "SB", 1000);
        plain.Sata[2] = disk(1, "DISK C", "SC", 1000);
        ControllerStatusRecord pulled = plain;
        pulled.Sata[2] = SataPortRecord{};
        ControllerStatusRecord joined = pulled;
        joined.Raid[0] = volume(1, 0, "Stripe", 2000);
        join(joined, 0, 0, 0, 1000);
        join(joined, 1, 0, 0, 1000);

        const QByteArray diskB =
            makeSelectionKey(kSelectFreeDisk, 0, kSelectionNone, kSelectionNone, kSelectionNone, 1);
        auto page = openPage(tableOf({plain}), 0, 127);
        userSelects(*page, diskB);

        struct Step {
            const char* what;
            ControllerTable table;
            QStringList tree;
            QByteArray selected;  // empty: nothing selected
        };
        const QString c1 = QStringLiteral("Controller 1 [01 00 7f 7f 7f 7f]");
        const QString a = QStringLiteral("  P0 : DISK A [05 00 7f 7f 7f 00]");
        const QString b = QStringLiteral("  P1 : DISK B [05 00 7f 7f 7f 01]");
        const QString c = QStringLiteral("  P2 : DISK C [05 00 7f 7f 7f 02]");
        const QStringList second{"Controller 2 [01 01 7f 7f 7f 7f]", "  P1 : JBOD [04 01 00 00 00 01]"};
        // In the last step the single-disk controller is the only one left, so it becomes
        // Controller 1 and its key's controller byte becomes 00.
        const Step steps[] = {
            {"a controller added", tableOf({plain, singleDiskController()}),
             QStringList{c1, a, b, c} + second, diskB},
            {"a disk pulled", tableOf({pulled, singleDiskController()}), QStringList{c1, a, b} + second,
             diskB},
            {"a volume created", tableOf({joined, singleDiskController()}),
             QStringList{c1, "  Stripe [02 00 00 7f 7f 7f]", "    M0 : DISK A [03 00 00 00 00 00]",
                         "    M1 : DISK B [03 00 00 01 00 01]"} +
                 second,
             QByteArray()},
            {"the first controller unplugged", tableOf({singleDiskController()}),
             QStringList{c1, "  P1 : JBOD [04 00 00 00 00 01]"}, QByteArray()},
        };
        for (const Step& step : steps) {
            publish(step.table);
            page->slotRefreshGUIData(false);
            // Updates must be enabled again after every refresh.
            QVERIFY2(page->updatesEnabled(), step.what);
            QCOMPARE(treeLines(page->treeWidget()), step.tree);
            const QList<QTreeWidgetItem*> selected = page->treeWidget()->selectedItems();
            QCOMPARE(selected.isEmpty(), step.selected.isEmpty());
            if (!selected.isEmpty()) QCOMPARE(keyText(keyOf(selected.first())), keyText(step.selected));
        }

        // Every controller gone: the no-controller line and nothing drawn.
        publish({});
        // True with an empty table: no tree items, the message line, and no chart shown.
        page->slotRefreshGUIData(true);
        QCOMPARE(page->treeWidget()->topLevelItemCount(), 0);
        QCOMPARE(tableLines(page->tableWidget()), QStringList{"|No disks or RAID!||default"});
        QVERIFY(!anyChartShown(*page));
    }

    void rebuildProgressRewritesOnlyTheShownStatus() {
        auto page = openPage(tableOf({mirrorController(), mirrorController()}), 0, 0);
        // The expected percentage comes from the library reading for volume 0 of controller c,
        // taken under g_raidApi.withLibrary.
        const auto progress = [](int c) {
            return g_raidApi.withLibrary([&] { return getRebuildProgress(c, 0); });
        };
        const auto status = [&] { return tableLines(page->tableWidget()).value(1); };
        QCOMPARE(status(), QStringLiteral("2.|Status|Normal|blue"));

        RAID_PORT record = mirrorController().Raid[0];
        record.RaidStatus = 2;
        page->slotUpdateRebuildProgress(0, 0, &record);
        // QTRY_COMPARE is needed because the reading arrives after the slot returns (see
        // progressReadsNeverHoldUpThePage), not within the call.
        QTRY_COMPARE(status(), QStringLiteral("2.|Status|Rebuilding (%1%)|darkGreen").arg(progress(0)));
        QCOMPARE(tableLines(page->tableWidget()).value(0), QStringLiteral("1.|Mode|Mirror|blue"));

        // A state without progress leaves the line until the next selection.
        record.RaidStatus = 0;
        page->slotUpdateRebuildProgress(0, 0, &record);
        QTest::qWait(50);
        QCOMPARE(status(), QStringLiteral("2.|Status|Rebuilding (%1%)|darkGreen").arg(progress(0)));

        // Another volume's record changes only the page's copy.
        RAID_PORT other = mirrorController().Raid[0];
        other.RaidStatus = 5;
        page->slotUpdateRebuildProgress(1, 0, &other);
        page->slotUpdateRebuildProgress(4, 0, &other);
        page->slotUpdateRebuildProgress(1, 1, &record);
        page->slotUpdateRebuildProgress(1, 0, nullptr);
        QTest::qWait(50);
        QCOMPARE(status(), QStringLiteral("2.|Status|Rebuilding (%1%)|darkGreen").arg(progress(0)));
        userSelects(*page, makeSelectionKey(kSelectRaidVolume, 1, 0));
        QTRY_COMPARE(status(), QStringLiteral("2.|Status|Backup (%1%)|darkGreen").arg(progress(1)));
        userSelects(*page, kMirrorKey);
        QCOMPARE(status(), QStringLiteral("2.|Status|Broken|red"));
    }

    // The progress is a device read: while another thread holds the library
    // (a monitor poll), the page shows the volume at once and fills in the
    // reading when it comes; the last reading stands in on the next visit.
    void progressReadsNeverHoldUpThePage() {
        // Controller 1's volume is rebuilding while controller 0's is normal.
        ControllerStatusRecord rebuilding = mirrorController();
        rebuilding.Raid[0].RaidStatus = 2;
        auto page = openPage(tableOf({mirrorController(), rebuilding}), 0, 0);
        const auto status = [&] { return tableLines(page->tableWidget()).value(1); };
        const int reading = g_raidApi.withLibrary([] { return getRebuildProgress(1, 0); });
        const QString withReading = QStringLiteral("2.|Status|Rebuilding (%1%)|darkGreen").arg(reading);

        // In the first pass there is no earlier reading, so while the holder keeps the library the
        // line shows "Rebuilding" without a percentage. In the second pass the first pass's
        // reading is shown at once.
        for (const bool visitedBefore : {false, true}) {
            guitest::LibraryHolder poll;
            userSelects(*page, makeSelectionKey(kSelectRaidVolume, 1, 0));
            const QString before =
                visitedBefore ? withReading : QStringLiteral("2.|Status|Rebuilding|darkGreen");
            QCOMPARE(status(), before);
            RAID_PORT record = rebuilding.Raid[0];
            page->slotUpdateRebuildProgress(1, 0, &record);
            // Releasing the holder lets the pending read finish, and its reading replaces the
            // line.
            QVERIFY(poll.release());
            QTRY_COMPARE(status(), withReading);
            if (visitedBefore) {
                // The screenshot is taken only in the second pass, once the line carries its
                // reading.
                page->resize(pageBackground().size());
                QVERIFY(saveScreen(renderPage(*page), "info_page_rebuilding_volume"));
            }
            userSelects(*page, kMirrorKey);
        }
    }

    void theKeyboardMovesTheSelection() {
        auto page = openPage(mirrorAndSingle());
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->treeWidget()->setFocus();
        QSignalSpy spy(page.get(), &RaidDiskPage::SelectedTreeItemChanged);
        // Starting on the mirror volume, Down reaches M0 and then M1, Up returns to M0, Home goes
        // to the first controller and End to the last item, the single-disk volume. Each press is
        // one announcement.
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End})
            QTest::keyClick(page->treeWidget(), key);
        QStringList keys;
        for (const QList<QVariant>& call : spy) keys << keyText(call.at(0).toByteArray());
        QCOMPARE(keys, (QStringList{keyText(kMember0), keyText(kMember1), keyText(kMember0),
                                    keyText(kController0), keyText(kSingleDisk)}));
        QCOMPARE(keyText(page->currentKey()), keyText(kSingleDisk));
        QCOMPARE(legendLines(*page), QStringList{"153|Disk(Unused) - 31.25 GB"});
    }

    // Random bytes in every record: codes out of range, member counts above
    // 3, indices of 127. Whatever is drawn must come from the records' own
    // bounds and the name tables.
    void aFuzzedTableDrawsNamesOrNothing() {
        // A fixed seed, so every run walks the same 3000 rounds and a failure repeats.
        std::mt19937 random(20261215);
        // Half the bytes from the codes the records use and their edges, so
        // that the rounds also reach valid-looking memberships.
        const uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 8, 0x81, 127, 255};
        const auto byte = [&] {
            // When the first draw is odd the byte is fully random; when it is even the byte is one
            // of the listed codes.
            return static_cast<char>(random() % 2 ? random() & 0xFF : codes[random() % std::size(codes)]);
        };
        // A legend line must start with one of these names or Disk(Unused), followed by a size
        // with two decimals in GB.
        const QRegularExpression legendText(QStringLiteral(
            "^((Stripe|Mirror|JBOD|RAID 3|CLONE|RAID 5|RAID 10|Normal|Unknown)|Disk\\(Unused\\)) - "
            "\\d+\\.\\d\\d GB$"));
        // The volume lines may only show entries of RaidLevelNames or RaidStateNames, or
        // "Unknown".
        QStringList levels(std::begin(RaidLevelNames), std::end(RaidLevelNames));
        QStringList states(std::begin(RaidStateNames), std::end(RaidStateNames));
        // A code beyond its table reads "Unknown", as on the configuration page.
        levels << QStringLiteral("Unknown");
        states << QStringLiteral("Unknown");

        auto page = openPage({});
        int itemsSeen = 0;
        int piesSeen = 0;
        for (int round = 0; round < 3000; ++round) {
            // Even rounds: every byte random. Odd rounds: a sound table with a
            // few bytes changed, which reaches the deeper drawing paths.
            ControllerTable table = round % 4 == 1 ? mirrorAndSingle() : twoPage();
            // The controller records are overwritten as raw memory. Even rounds randomise every
            // byte and a count of 0 to 4; odd rounds change 1 to 8 bytes within the first record.
            auto* bytes = reinterpret_cast<char*>(table.controllers);
            if (round % 2 == 0) {
                for (std::size_t i = 0; i < sizeof table.controllers; ++i) bytes[i] = byte();
                table.count = int(random() % 5);
            } else {
                for (int n = 1 + int(random() % 8); n > 0; --n)
                    bytes[random() % sizeof(ControllerStatusRecord)] = byte();
            }
            publish(table);
            // About one round in eight reports no controllers present while the table still holds
            // records.
            g_raidApi.controllersPresent = random() % 8 != 0 ? 1 : 0;
            // Even rounds ask for a default selection; odd rounds keep the current one.
            page->slotRefreshGUIData(round % 2 == 0);

            QTreeWidgetItemIterator it(page->treeWidget());
            for (; *it; ++it) {
                const QByteArray key = keyOf(*it);
                // Rules for every item: a key of full size, a level between controller and free
                // disk, and for member-disk levels and above a port below 3.
                QCOMPARE(key.size(), kSelectionKeySize);
                const uint8_t level = selectionByte(key, kKeyLevel);
                QVERIFY(level >= kSelectController && level <= kSelectFreeDisk);
                if (level >= kSelectMemberDisk) QVERIFY(selectionByte(key, kKeyPort) < 3);
                // Selecting each item in turn draws its table and charts, which the checks below
                // then inspect.
                page->treeWidget()->setCurrentItem(*it);
                ++itemsSeen;

                const QStringList lines = tableLines(page->tableWidget());
                QVERIFY(lines.size() <= 4);
                if (level == kSelectRaidVolume) {
                    QVERIFY2(levels.contains(lines.value(0).section(QLatin1Char('|'), 2, 2)),
                             qPrintable(lines.value(0)));
                    const QString state =
                        lines.value(1).section(QLatin1Char('|'), 2, 2).section(QLatin1String(" ("), 0, 0);
                    QVERIFY2(states.contains(state), qPrintable(lines.value(1)));
                }
                for (int row = 0; row < RaidDiskPage::kBarRows; ++row)
                    for (int column = 0; column < RaidDiskPage::kBarColumns; ++column) {
                        const DiskChart* bar = page->barChart(row, column);
                        if (bar->isHidden()) continue;
                        // Shown bars stay within x 183 to 582 and on the three rows.
                        QVERIFY(bar->x() >= 183 && bar->geometry().right() < 583);
                        QVERIFY(bar->y() == 130 || bar->y() == 175 || bar->y() == 220);
                    }
                const DiskChart* pie = page->pie();
                if (!pie->isHidden() && pie->chartShape() == DiskChart::PieSegments) {
                    ++piesSeen;
                    int total = 0;
                    QVERIFY(pie->pieSegmentCount() >= 1 && pie->pieSegmentCount() <= 3);
                    for (int i = 0; i < pie->pieSegmentCount(); ++i) total += pie->pieSegmentSpan(i);
                    // Pie segments must add up to a full 360 degrees.
                    QCOMPARE(total, 360);
                }
                for (const QString& line : legendLines(*page))
                    QVERIFY2(legendText.match(line.section(QLatin1Char('|'), 1)).hasMatch(),
                             qPrintable(line));
            }

            // A random key with a level byte of 0 to 6, then a rebuild record copied from the
            // random bytes for a random controller (0 to 5) and volume (0 to 1); the page must
            // take both without failing.
            QByteArray key(kSelectionKeySize, '\0');
            for (char& b : key) b = byte();
            key[kKeyLevel] = char(random() % 7);
            page->slotUpdateSelectedInfo(key);
            RAID_PORT record;
            std::memcpy(&record, bytes, sizeof record);
            page->slotUpdateRebuildProgress(uint8_t(random() % 6), uint8_t(random() % 2), &record);
        }
        // The rounds reached the pages' drawing, not only empty trees.
        QVERIFY(itemsSeen > 3000);
        QVERIFY(piesSeen > 0);
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(RaidDiskPageTest)
#include "test_raid_disk_page.moc"
