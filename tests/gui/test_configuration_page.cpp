// ConfigurationPage over a simulated enclosure: the page as built, the four
// modes applied through its own buttons down to the bytes on the disks, the
// refusals of Apply, a failing configuration, Apply during a configuration
// and the page on the demo enclosure.
#include "config_page_rig.h"
#include "page_tables.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QWriteLocker>

#include <cstring>

using cfgtest::PageRig;
using cfgtest::Sector;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::SimPort;

namespace {

// The expected sizes below are derived from these counts. A mirror records 1,000,001 − 16 =
// 999,985 sectors, a stripe twice that (1,999,970), and JBOD 1,000,001 + 2,000,001 − 32 =
// 2,999,970.
constexpr uint64_t kSectors0 = 1'000'001;  // last LBA 1,000,000
constexpr uint64_t kSectors1 = 2'000'001;  // last LBA 2,000,000

// Every warning and question box checked in these tests must carry this title.
const QString kManagerTitle = QStringLiteral("HVB71X RAID MANAGER Configuration");
// The whole text is compared, so any change to the wording the page asks with must be made here
// too.
const QString kEraseBoth = QStringLiteral(
    "This setup will erase all original data in the both hard disks. Ensure to back up all data in the hard "
    "disks "
    "before using this setup.\nDo you want to continue it?");
// The refusal shown when Apply meets the busy flag or a configuration that is still running.
const QString kBusyText = QStringLiteral(
    "The previous HVB71X RAID MANAGER Configuration has not finished yet.\nPlease do it again when the "
    "previous "
    "HVB71X RAID MANAGER Configuration has finished.");

// The image name is the file that metadataSector() and writeBytes() read and write. A set `raid`
// seeds the disk as a member of that level: twoDisks(1) gives the stripe whose level byte
// refusalsChangeNothing checks.
SimPort disk(int port, uint64_t sectors, std::optional<int> raid = {}) {
    SimPort d = hvtest::simDisk(port, sectors);
    d.image = "port" + std::to_string(port) + ".img";
    d.raid = raid;
    return d;
}

// Two disks of different sizes on ports 0 and 1, free unless `raid` seeds a
// volume; the system disk's signature is set but no disk carries it.
EnclosureBuilder twoDisks(std::optional<int> raid = {}, uint32_t latencyMs = 0, bool failWrites1 = false) {
    // latencyMs slows each bridge command, and failWrites1 makes writes to port 1 fail. The
    // refusal case for the system disk writes these same signature bytes into both images.
    SimBridge bridge;
    bridge.serial = "0001";
    bridge.latencyMs = latencyMs;
    bridge.ports = {disk(0, kSectors0, raid), disk(1, kSectors1, raid)};
    bridge.ports[1].failWrites = failWrites1;
    EnclosureBuilder e;
    e.systemDiskSignature = "78563412";
    e.add(bridge);
    return e;
}

// One bridge with these disks.
EnclosureBuilder bridgeOf(std::vector<SimPort> ports) {
    // Uses the same serial as twoDisks, but the caller chooses the disks and their image names.
    SimBridge bridge;
    bridge.serial = "0001";
    bridge.ports = std::move(ports);
    return EnclosureBuilder{}.add(std::move(bridge));
}

// Pads with spaces to `width`, or truncates to it, then swaps each byte pair as ATA strings do:
// "AB" at width 4 becomes "AB  " and then "BA  ". An odd last byte stays in place.
std::string ataText(std::string text, std::size_t width) {
    text.resize(width, ' ');
    for (std::size_t i = 0; i + 1 < width; i += 2) std::swap(text[i], text[i + 1]);
    return text;
}

// The sector the format gives a member disk: tag, level, its port, the RAID
// size in sectors, the partner's serial and model, the two markers.
Sector memberSector(uint8_t level, int port, uint32_t raidSectors, const SimPort& partner) {
    // Bytes 4 to 7 and 12 to 15 stay zero. The size is copied in the host's byte order. The
    // partner must have both serial and model set, because both optionals are dereferenced.
    Sector s{};
    s[0] = 'H';
    s[1] = 'V';
    s[2] = level;
    s[3] = static_cast<uint8_t>(port);
    std::memcpy(&s[8], &raidSectors, 4);
    std::memcpy(&s[16], ataText(*partner.serial, 20).data(), 20);
    std::memcpy(&s[36], ataText(*partner.model, 40).data(), 40);
    s[76] = 0x01;
    s[511] = 0x01;
    return s;
}

// The same on a disk of twoDisks().
Sector memberSector(uint8_t level, int port, uint32_t raidSectors) {
    // disk() changes only the image and the raid level of a simDisk, so a fresh simDisk of the
    // other port and size carries the same serial and model as the partner in twoDisks().
    return memberSector(level, port, raidSectors,
                        hvtest::simDisk(1 - port, port == 0 ? kSectors1 : kSectors0));
}

// The sector count tells metadataSector() where the metadata sector of each image lies.
std::array<Sector, 2> onDisk(const PageRig& rig) {
    return {rig.metadataSector("port0.img", kSectors0), rig.metadataSector("port1.img", kSectors1)};
}

// Used so that each test can check whether a configuration is still in progress.
bool threadRunning(const ConfigurationPage& page) { return page.isConfiguring(); }

std::string demoEnclosure() {
    // If the file cannot be opened, the stream iterators yield nothing and the enclosure text is
    // empty.
    std::ifstream in(std::string(HVRAID_SOURCE_DIR) + "/examples/demo.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expected when the bridges seen at the question are no longer where they were when the write
// would start.
const QString kBridgesChanged = QStringLiteral(
    "The RAID bridges changed before the configuration could be written, so nothing was written.\n"
    "Please look at the configuration again and try once more.");

// A bridge of two blank disks whose images and serials carry `name`.
SimBridge namedBridge(const std::string& name, uint32_t deviceNumber, bool sameDisksAsA = false) {
    // Unless `sameDisksAsA` is set, each disk serial is prefixed with `name`. With the flag, the
    // disks keep simDisk's own serials, so they no longer identify the bridge.
    SimBridge bridge;
    bridge.serial = name;
    bridge.deviceNumber = deviceNumber;
    for (int p = 0; p < 2; ++p) {
        SimPort d = hvtest::simDisk(p, p == 0 ? kSectors0 : kSectors1);
        d.image = name + "-port" + std::to_string(p) + ".img";
        if (!sameDisksAsA) d.serial = name + "-" + *d.serial;
        bridge.ports.push_back(d);
    }
    return bridge;
}

// Reads both metadata sectors of the bridge whose image names start with `name`.
std::array<Sector, 2> onDiskOf(const PageRig& rig, const std::string& name) {
    return {rig.metadataSector(name + "-port0.img", kSectors0),
            rig.metadataSector(name + "-port1.img", kSectors1)};
}

}  // namespace

// Each private slot is one test. init() runs before each of them, and the `_data` slots supply the
// rows of their namesakes.
class ConfigurationPageTest : public QObject {
    Q_OBJECT

    // Picks a mode as a user does: press and release over its button.
    static void pick(PageRig& rig, int mode) { PageRig::click(rig.mode(mode)); }

    // Apply through the button; waits until the refresh after the answer has
    // cleared the busy flag.
    static void applyAndWait(PageRig& rig, cfgtest::ModalAnswerer& answerer, const QString& finalText) {
        // The box count is taken before the click, so only the boxes of this Apply are counted:
        // the question and then the result.
        const std::size_t before = answerer.boxes.size();
        PageRig::click(rig.apply());
        // A long timeout allows for slow bridges. The last box must carry the expected text, not
        // merely exist.
        QTRY_VERIFY_WITH_TIMEOUT(
            answerer.boxes.size() >= before + 2 && answerer.boxes.back().text == finalText, 20000);
        // The worker must finish first; the refresh that follows it is what clears the busy flag,
        // which the next line waits for.
        QTRY_VERIFY(!threadRunning(*rig.page));
        QTRY_VERIFY(!g_raidApi.isBusy());
    }

private slots:
    // Earlier tests can leave the busy flag or a password result set, and either would change what
    // Apply does here.
    void init() {
        g_raidApi.busy = 0;
        g_raidApi.passwordResult = {};
    }

    void builtPageShowsTheCurrentSetup() {
        PageRig rig(twoDisks());
        ConfigurationPage& page = rig.build(0);
        // The page is built without a parent, so these geometries are in the page's own
        // coordinates.
        QCOMPARE(page.parentWidget(), nullptr);
        QVERIFY(!rig.apply()->isEnabled());
        QVERIFY(!rig.cancel()->isEnabled());
        QCOMPARE(rig.apply()->geometry(), QRect(465, 369, 59, 22));
        QCOMPARE(rig.cancel()->geometry(), QRect(534, 369, 59, 22));
        QCOMPARE(rig.table()->geometry(), QRect(180, 192, 398, 57));
        // Mode buttons are stacked 68 px apart: mode 3 sits at y = 82 + 68·2 = 218.
        for (int m = 1; m <= 4; ++m) QCOMPARE(rig.mode(m)->geometry(), QRect(37, 82 + 68 * (m - 1), 96, 67));
        // With two free disks, every mode but Normal is offered; Normal needs a volume to clear.
        QCOMPARE(rig.modesEnabled(), (std::array<bool, 4>{true, true, true, false}));
        QCOMPARE(rig.mode(4)->toolTip(), QStringLiteral("Normal"));
        QCOMPARE(rig.row(0), (QStringList{{}, QStringLiteral("No Setup!"), {}, {}}));
        QVERIFY(rig.label("controllerLabel")->isVisible());
        QCOMPARE(rig.label("controllerLabel")->text(), QStringLiteral("Controller 1"));
        // With a single controller, the label is shown and the combo box is hidden.
        QVERIFY(!page.findChild<QComboBox*>(QStringLiteral("controllerCombo"))->isVisible());
        QVERIFY(rig.label("helpLabel")->text().contains(QStringLiteral("<Change Password>")));
        QCOMPARE(rig.label("helpLabel")->geometry(), QRect(185, 43, 388, 123));
        // The two bars: a free disk is a picture and one free part.
        QVERIFY(page.findChild<DiskChart*>(QStringLiteral("diskChart0"))->isVisible());
        // Chart 0 is Disk0's picture and chart 1 its first part; charts 5 and 6 are the same for
        // Disk1.
        auto* free0 = page.findChild<DiskChart*>(QStringLiteral("diskChart1"));
        QCOMPARE(free0->geometry(), QRect(285, 260, 294, 40));
        QVERIFY(free0->chartText().startsWith(QStringLiteral("Unused\n")));
        QCOMPARE(page.findChild<DiskChart*>(QStringLiteral("diskChart5"))->geometry(),
                 QRect(180, 305, 100, 40));
        QVERIFY(!page.findChild<DiskChart*>(QStringLiteral("diskChart2"))->isVisible());
        // The password change is offered in the page's context menu.
        QCOMPARE(page.contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(page.actions().size(), 1);
        QCOMPARE(page.actions().first()->text(), QStringLiteral("Change &Password..."));
    }

    // The introduction names a <Change Password> button: there is one, with
    // the skin's long face, in room that nothing else of the page takes.
    void changePasswordButtonIsThereAndRunsTheChange() {
        PageRig rig(twoDisks());
        ConfigurationPage& page = rig.build(0);
        auto* button = page.findChild<SkinButton*>(QStringLiteral("changePasswordButton"));
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QCOMPARE(button->captionText(), QStringLiteral("Change Password"));
        // The button must lie inside the page, and no visible direct child may overlap it; the
        // loop reports the name of any child that does.
        QCOMPARE(button->geometry(), QRect(13, 370, 144, 20));
        QVERIFY(page.rect().contains(button->geometry()));
        for (QWidget* other : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == button || other->isHidden()) continue;
            QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
        }
        QVERIFY(saveScreen(page.grab().toImage(), QStringLiteral("config-change-password-button")));

        // Its click runs the password change, which finds no setup here.
        cfgtest::ModalAnswerer answerer;
        PageRig::click(button);
        // No volume exists, so the change ends with this one box and never opens the password
        // dialog.
        QTRY_COMPARE(answerer.texts(), QStringList{QStringLiteral("No Setup! Fail to change the password!")});
        QCOMPARE(answerer.dialogsSeen, 0);
    }

    void previewBarsOfEachMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("part0");
        QTest::addColumn<QString>("part1");
        QTest::addColumn<bool>("restOfTheLargerDisk");
        // Capacities are in units of 65,536 sectors (32 MiB). Disk0 is 1,000,001 >> 16 = 15 units
        // = 0.47 GB and Disk1 is 30 units = 0.94 GB. Stripe and mirror use 15 units of each disk
        // and leave 15 units of Disk1 unused; JBOD uses all of Disk1.
        QTest::newRow("stripe") << 1 << "New Volume\n(M0) 0.47 GB"
                                << "New Volume\n(M1) 0.47 GB" << true;
        QTest::newRow("mirror") << 2 << "New Volume\n(M0) 0.47 GB"
                                << "New Volume\n(M1) 0.47 GB" << true;
        QTest::newRow("jbod") << 3 << "New Volume\n(M0) 0.47 GB"
                              << "New Volume\n(M1) 0.94 GB" << false;
    }

    void previewBarsOfEachMode() {
        QFETCH(int, mode);
        QFETCH(QString, part0);
        QFETCH(QString, part1);
        QFETCH(bool, restOfTheLargerDisk);
        PageRig rig(twoDisks());
        ConfigurationPage& page = rig.build(0);
        const auto chart = [&](int i) {
            return page.findChild<DiskChart*>(QStringLiteral("diskChart%1").arg(i));
        };
        pick(rig, mode);
        QCOMPARE(chart(0)->chartText(), QStringLiteral("Disk0\n0.47 GB"));
        QCOMPARE(chart(5)->chartText(), QStringLiteral("Disk1\n0.94 GB"));
        QCOMPARE(chart(1)->chartText(), part0);
        QCOMPARE(chart(6)->chartText(), part1);
        // Part and rest together span the 294 px of the full free bar (285 to 579).
        QCOMPARE(chart(6)->geometry(), QRect(285, 305, 110, 40));
        QVERIFY(!chart(2)->isVisible());
        QCOMPARE(chart(7)->isVisible(), restOfTheLargerDisk);
        if (restOfTheLargerDisk) {
            QCOMPARE(chart(7)->geometry(), QRect(395, 305, 184, 40));
            QCOMPARE(chart(7)->chartText(), QStringLiteral("Unused\n0.47 GB"));
        }
        // Mode buttons count from 1 and raidLevelName() counts from 0.
        QCOMPARE(rig.row(0)[1], raidLevelName(mode - 1));
        QCOMPARE(rig.row(0)[3], QStringLiteral("D0, D1"));
    }

    // A disk under 32 MiB holds 0 units: the preview's stripe is what the
    // library writes, 0.00 GB, not twice the other disk.
    void previewOfADiskUnder32MiBIsWhatIsWritten() {
        // 20,000 >> 16 = 0 units, while 976,773,168 >> 16 = 14,904 units = 465.75 GB. The stripe
        // is twice the smaller disk, 0 units, and all of Disk1 is left unused.
        PageRig rig(bridgeOf({disk(0, 20'000), disk(1, 976'773'168)}));
        ConfigurationPage& page = rig.build(0);
        const auto chart = [&](int i) {
            return page.findChild<DiskChart*>(QStringLiteral("diskChart%1").arg(i));
        };
        pick(rig, 1);
        QCOMPARE(rig.row(0), (QStringList{"1.", "Stripe", "0.00 GB", "D0, D1"}));
        QCOMPARE(chart(1)->chartText(), QStringLiteral("New Volume\n(M0) 0.00 GB"));
        QCOMPARE(chart(6)->chartText(), QStringLiteral("New Volume\n(M1) 0.00 GB"));
        QCOMPARE(chart(7)->chartText(), QStringLiteral("Unused\n465.75 GB"));
        QVERIFY(saveScreen(page.grab().toImage(), QStringLiteral("config-preview-small-disk")));

        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        applyAndWait(rig, answerer, QStringLiteral("Success to config. RAID!"));
        // After the write and the rescan, the page shows the same row the preview showed.
        QCOMPARE(rig.row(0), (QStringList{"1.", "Stripe", "0.00 GB", "D0, D1"}));
    }

    // The current view of hand-written records: the parts of each disk bar
    // as (chart, caption) in the order the bar shows them.
    void currentViewOfEachDiskLayout_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QStringList>("parts");
        // One unit is 1/32 GB. Port 0 is 12,000 units free (375 GB), a 10,000-unit member (312.5),
        // and then 29,808 − 22,000 = 7,808 units (244). Port 1 is its member and 19,808 units
        // (619).
        QTest::newRow("page 0 free, page 1 a member: the base comes first")
            << 0
            << QStringList{"1|Unused\n375.00 GB", "2|JBOD\n(M0) 312.50 GB", "3|Unused\n244.00 GB",
                           "6|JBOD\n(M1) 312.50 GB", "7|Unused\n619.00 GB"};
        // Port 0 holds 0 units yet its member has 61 (1.91 GB), and no rest is shown for it. On
        // port 1 the rest is 96 − (40 + 10) = 46 units = 1.44 GB.
        QTest::newRow("parts larger than their disks leave nothing, not a wrapped rest")
            << 1
            << QStringList{"1|Stripe\n(M0) 1.91 GB", "6|Stripe\n(M1) 1.91 GB", "7|Stripe\n(M2) 0.31 GB",
                           "8|Unused\n1.44 GB"};
    }

    void currentViewOfEachDiskLayout() {
        QFETCH(int, layout);
        QFETCH(QStringList, parts);
        PageRig rig(twoDisks());
        // publish() replaces the table scanned from twoDisks() before the page is built, so the
        // page reads these hand-written records.
        pagetest::publish(pagetest::tableOf(
            {layout == 0 ? pagetest::secondPageOnlyController() : pagetest::oversizedPartsController()}));
        ConfigurationPage& page = rig.build(0);
        QStringList shown;
        for (int i = 0; i < 10; ++i) {
            // Only the parts are compared; the disk pictures are skipped.
            if (i == 0 || i == 5) continue;  // the disk pictures
            const auto* chart = page.findChild<DiskChart*>(QStringLiteral("diskChart%1").arg(i));
            if (chart->isVisible()) shown << QStringLiteral("%1|%2").arg(i).arg(chart->chartText());
        }
        QCOMPARE(shown, parts);
        QVERIFY(saveScreen(page.grab().toImage(), QStringLiteral("config-layout-%1").arg(layout)));
    }

    // The volume's row names its state unless it is Normal, within the
    // width of the "Mode" column.
    void volumeRowShowsTheStateThatIsNotNormal_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mode");
        // Status 3 (Normal) adds nothing to the mode, and a value outside 0 to 5 reads "Unknown".
        QTest::newRow("Broken") << 0 << "Mirror (Broken)";
        QTest::newRow("Degrade") << 1 << "Mirror (Degrade)";
        QTest::newRow("Rebuilding") << 2 << "Mirror (Rebuilding)";
        QTest::newRow("Normal") << 3 << "Mirror";
        QTest::newRow("Expansion") << 4 << "Mirror (Expansion)";
        QTest::newRow("Backup") << 5 << "Mirror (Backup)";
        QTest::newRow("unknown") << 9 << "Mirror (Unknown)";
    }

    void volumeRowShowsTheStateThatIsNotNormal() {
        QFETCH(int, status);
        QFETCH(QString, mode);
        PageRig rig(twoDisks());
        ControllerStatusRecord mirror = pagetest::mirrorController();
        mirror.Raid[0].RaidStatus = static_cast<uint8_t>(status);
        pagetest::publish(pagetest::tableOf({mirror}));
        rig.build(0);
        // mirrorController's volume holds 14,904 units, and 14,904 / 32 gives 465.75 GB.
        QCOMPARE(rig.row(0), (QStringList{"1.", mode, "465.75 GB", "D0, D1"}));
        const QTableWidgetItem* cell = rig.table()->item(0, 1);
        // The longest state must still fit its column with 6 px to spare.
        QVERIFY(QFontMetrics(cell->font()).horizontalAdvance(mode) < rig.table()->columnWidth(1) - 6);
        QVERIFY(rig.mode(4)->isEnabled());
    }

    void refreshKeepsOrDropsTheSelection() {
        PageRig rig(twoDisks());
        ConfigurationPage& page = rig.build(0);
        pick(rig, 2);
        // A second press on the selected mode must not toggle it off.
        pick(rig, 2);  // pressing the selected mode again keeps it
        QVERIFY(rig.mode(2)->isSelected());
        page.slotRefreshGUIData(false);
        QVERIFY(rig.mode(2)->isSelected());
        QVERIFY(rig.apply()->isEnabled());
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Mirror"));

        // One disk goes: the mirror is no longer allowed.
        SimBridge one;
        one.serial = "0001";
        one.ports = {disk(0, kSectors0)};
        EnclosureBuilder e;
        e.add(one);
        rig.dir.write("enclosure.json", e.json());
        // The page reads the new table only once it is refreshed, so every rescan is followed by
        // slotRefreshGUIData.
        rig.rescan();
        page.slotRefreshGUIData(false);
        // One disk is left and no volume exists, so no mode can be offered; the picked mirror and
        // Apply are dropped as well.
        QCOMPARE(rig.modesEnabled(), (std::array<bool, 4>{false, false, false, false}));
        QVERIFY(!rig.mode(2)->isSelected());
        QVERIFY(!rig.apply()->isEnabled());
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("No Setup!"));
        QVERIFY(!page.findChild<DiskChart*>(QStringLiteral("diskChart5"))->isVisible());

        // No controller at all.
        rig.dir.write("enclosure.json", EnclosureBuilder{}.json());
        rig.rescan();
        page.slotRefreshGUIData(false);
        QCOMPARE(rig.label("helpLabel")->text(), QStringLiteral("No disk connected!"));
        QCOMPARE(rig.label("controllerLabel")->text(), QStringLiteral("No Controller"));
        QCOMPARE(rig.table()->rowCount(), 0);
        QVERIFY(!page.findChild<DiskChart*>(QStringLiteral("diskChart0"))->isVisible());
    }

    void eachModeThroughTheButtonsWritesTheDisks() {
        PageRig rig(twoDisks());
        rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = rig.page.get();
        answerer.shotPrefix = QStringLiteral("config-apply-stripe");

        struct Step {
            int mode;
            QString shownMode;  // what the table shows after the rescan
            uint8_t level;      // on-disk level; 0: plain disks
            uint32_t raidSectors;
        };
        // Stripe and JBOD add both disks less 15 sectors each; the mirror
        // is the smaller disk less 15.
        const Step steps[] = {{1, QStringLiteral("Stripe"), 1, 1'999'970},
                              {2, QStringLiteral("Mirror"), 2, 999'985},
                              {3, QStringLiteral("JBOD"), 3, 2'999'970},
                              {4, QStringLiteral("No Setup!"), 0, 0}};
        for (const Step& step : steps) {
            // Indexed by mode; index 0 is unused.
            const char* names[] = {"", "stripe", "mirror", "jbod", "normal"};
            answerer.shotPrefix = QStringLiteral("config-apply-%1").arg(QLatin1String(names[step.mode]));
            // The boxes are cleared so that indexes 0 and 1 belong to this step.
            answerer.boxes.clear();
            pick(rig, step.mode);
            QVERIFY(rig.apply()->isEnabled());
            applyAndWait(rig, answerer, QStringLiteral("Success to config. RAID!"));

            QCOMPARE(answerer.boxes.size(), std::size_t{2});
            const cfgtest::SeenBox& question = answerer.boxes[0];
            QCOMPARE(question.title, kManagerTitle);
            QCOMPARE(question.icon, QMessageBox::Information);
            QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(question.defaultButton, QMessageBox::No);
            // The bridge reports no keep-data support, so the mirror asks
            // the generic question too.
            QCOMPARE(question.text, kEraseBoth);
            QCOMPARE(answerer.boxes[1].title, QStringLiteral("RAID Configuration"));
            QCOMPARE(answerer.boxes[1].icon, QMessageBox::Information);

            const std::array<Sector, 2> sectors = onDisk(rig);
            for (int p = 0; p < 2; ++p) {
                // Normal (level 0) must leave an all-zero sector on both disks.
                const Sector expected = step.level ? memberSector(step.level, p, step.raidSectors) : Sector{};
                QVERIFY2(sectors[p] == expected,
                         qPrintable(QStringLiteral("mode %1 port %2").arg(step.mode).arg(p)));
            }
            QCOMPARE(rig.cellText(0, 1), step.shownMode);
            if (step.level) QCOMPARE(rig.cellText(0, 3), QStringLiteral("D0, D1"));
            // Normal is offered only after a step that left a volume on the disks.
            QCOMPARE(rig.modesEnabled(), (std::array<bool, 4>{true, true, true, step.level != 0}));
            QVERIFY(!rig.apply()->isEnabled());
            // A successful Apply drops the selection, so Apply is disabled again.
            QVERIFY(!rig.mode(step.mode)->isSelected());
        }
        // Each of the four Applies sends one notice to the other pages.
        QCOMPARE(rig.notices, 4);
    }

    void refusalsChangeNothing_data() {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("text");
        QTest::newRow("busy") << 0 << kBusyText;
        // Refusal codes 0 to 7 select the setup in refusalsChangeNothing; each row gives the last
        // box's text, empty where No ends it.
        QTest::newRow("no mode") << 1
                                 << QStringLiteral("No button is selected. Fail to apply the configuration!");
        QTest::newRow("system disk")
            << 2
            << QStringLiteral(
                   "Mode change might damage the operating system when the operating system is already "
                   "installed on one of the SATA_E1 & SATA_E2 hard disks.\nFor your system safety, the "
                   "Volmira user interface cannot allow you to do mode change. Please do the mode change "
                   "in BIOS setup environment if necessary.");
        QTest::newRow("dialog closed") << 3 << QStringLiteral("Fail to get the password!");
        QTest::newRow("short password")
            << 4 << QStringLiteral("The password is wrong. Please enter the correct password.");
        QTest::newRow("last byte differs")
            << 5 << QStringLiteral("The password is wrong. Please enter the correct password.");
        QTest::newRow("answered No") << 6 << QString();
        QTest::newRow("no ready member") << 7 << QStringLiteral("Detect no RAID!");
    }

    void refusalsChangeNothing() {
        QFETCH(int, refusal);
        QFETCH(QString, text);
        // A stripe on the two disks; Mirror is picked, or Normal for the
        // case of no ready member.
        PageRig rig(twoDisks(1));
        const std::array<Sector, 2> before = onDisk(rig);
        QCOMPARE(before[0][2], uint8_t{1});
        const QByteArray stored("secret12");
        // Storing a password makes cases 3 to 5 ask for it. Exactly the eight bytes of "secret12"
        // are copied.
        if (refusal >= 3 && refusal <= 5)
            g_raidApi.withLibrary([&](ControllerTable& t) {
                std::memcpy(t.controllers[0].Status.Raid[0].Password, stored.constData(), 8);
            });
        if (refusal == 7)
            g_raidApi.withLibrary([](ControllerTable& t) {
                // Every member is marked not ready, so Normal finds no volume to clear after the
                // confirmation.
                for (RaidMemberRecord& m : t.controllers[0].Status.Raid[0].RaidMember) m.Ready = 0;
            });
        if (refusal == 2) {
            // The same bytes as the enclosure's system-disk signature, so the page takes these
            // disks for the system disk.
            rig.writeBytes("port0.img", 440, QByteArray::fromHex("78563412"));
            rig.writeBytes("port1.img", 440, QByteArray::fromHex("78563412"));
        }
        ConfigurationPage& page = rig.build(0);

        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-refusal-%1").arg(refusal);
        // Case 4 types one byte too few and case 5 gets only the last byte wrong; case 3 sets no
        // answer for the dialog.
        if (refusal == 4) answerer.onDialog = cfgtest::typeAndOk({QStringLiteral("secret1")});
        if (refusal == 5) answerer.onDialog = cfgtest::typeAndOk({QStringLiteral("secret13")});
        if (refusal == 6) answerer.answers = {QMessageBox::No};

        // Normal is picked for the no-ready-member case and Mirror for every other case.
        const int picked = refusal == 7 ? 4 : 2;
        if (refusal != 1) pick(rig, picked);
        // The flag is set after the pick, so the pick is not refused as well.
        if (refusal == 0) g_raidApi.busy = 1;
        const bool applyWas = rig.apply()->isEnabled();
        // With no mode picked, Apply is disabled, so the slot is called directly.
        if (refusal == 1)
            page.slotConfigureRaid();
        else
            PageRig::click(rig.apply());

        QTRY_VERIFY(!answerer.boxes.empty());
        // Gives any further box time to appear before the last one is checked.
        QTest::qWait(100);
        const cfgtest::SeenBox& last = answerer.boxes.back();
        if (refusal == 6) {
            QCOMPARE(answerer.boxes.size(), std::size_t{1});
            QCOMPARE(last.defaultButton, QMessageBox::No);
        } else {
            QCOMPARE(last.text, text);
            QCOMPARE(last.icon, QMessageBox::Warning);
            QCOMPARE(last.title, kManagerTitle);
        }
        // The password is asked before anything else is, the confirmation
        // before "Detect no RAID!".
        QCOMPARE(answerer.dialogsSeen, refusal >= 3 && refusal <= 5 ? 1 : 0);
        if (refusal == 7) QCOMPARE(answerer.boxes.front().text, kEraseBoth);
        // A wrong password must not leave its result stored.
        if (refusal == 4 || refusal == 5) QVERIFY(cfgtest::passwordResultIsClear());

        QVERIFY(!threadRunning(page));
        // The flag stays set only in the case that set it; every other refusal leaves it cleared.
        QCOMPARE(g_raidApi.busy.load(), uint8_t(refusal == 0 ? 1 : 0));
        // Apply's state, the disks, the selection and the notices are all unchanged after a
        // refusal.
        QVERIFY(onDisk(rig) == before);
        QCOMPARE(rig.apply()->isEnabled(), applyWas);
        QCOMPARE(rig.cancel()->isEnabled(), applyWas);
        if (refusal != 1) QVERIFY(rig.mode(picked)->isSelected());
        QCOMPARE(rig.notices, 0);
    }

    void passwordOfTheVolumeLetsApplyThrough() {
        PageRig rig(twoDisks(1));
        g_raidApi.withLibrary(
            [](ControllerTable& t) { std::memcpy(t.controllers[0].Status.Raid[0].Password, "pW4x!k", 6); });
        rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = rig.page.get();
        answerer.shotPrefix = QStringLiteral("config-apply-password");
        answerer.onDialog = cfgtest::typeAndOk({QStringLiteral("pW4x!k")});
        pick(rig, 3);
        // stderr is captured so that the test can check the password never reaches the log.
        cfgtest::StderrCapture err(rig.dir / "stderr.txt");
        applyAndWait(rig, answerer, QStringLiteral("Success to config. RAID!"));
        QVERIFY(!err.text().contains("pW4x!k"));
        QCOMPARE(answerer.dialogsSeen, 1);
        QVERIFY(cfgtest::passwordResultIsClear());
        QCOMPARE(onDisk(rig)[0], memberSector(3, 0, 2'999'970));
    }

    void keepDataMirrorNamesTheDiskItErases() {
        PageRig rig(twoDisks());
        g_raidApi.withLibrary([](ControllerTable& t) {
            // Every port reports keep-data support, so the mirror asks the question that names one
            // port; answering No ends the Apply.
            for (SataPortRecord& port : t.controllers[0].Status.Sata) port.PairsafeSupport = 1;
        });
        rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.answers = {QMessageBox::No};
        pick(rig, 2);
        PageRig::click(rig.apply());
        QCOMPARE(
            answerer.texts(),
            QStringList{QStringLiteral(
                "This setup will erase all original data in the hard disk connected to the SATA_E2 (port 1) "
                "connector. Ensure to back up all data in the hard disk before using this setup.\nDo you "
                "want "
                "to continue it?")});
        QVERIFY(!threadRunning(*rig.page));
    }

    void failedConfigurationLeavesThePageUsable() {
        PageRig rig(twoDisks({}, 0, true));
        rig.build(0);
        // The notice finds the table rescanned already: port 0 took its
        // metadata before the write to port 1 failed.
        QObject::disconnect(rig.page.get(), &ConfigurationPage::signalUpdateUI, nullptr, nullptr);
        std::vector<uint8_t> port0AtNotice;
        connect(rig.page.get(), &ConfigurationPage::signalUpdateUI, this, [&](bool, HVB74X_EVENTINFO*, int) {
            ++rig.notices;
            port0AtNotice.push_back(g_raidApi.copyControllers().controllers[0].Status.Sata[0].PortState);
        });
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = rig.page.get();
        answerer.shotPrefix = QStringLiteral("config-apply-failure");
        // Two attempts show that the page stays usable after a failure.
        for (int attempt = 0; attempt < 2; ++attempt) {
            answerer.boxes.clear();
            pick(rig, 1);
            applyAndWait(rig, answerer, QStringLiteral("Fail to config. RAID!"));
            // The checks ran from the start: the question came first again.
            QCOMPARE(answerer.boxes.size(), std::size_t{2});
            QCOMPARE(answerer.boxes[0].text, kEraseBoth);
            QCOMPARE(answerer.boxes[1].title, QStringLiteral("RAID Configuration"));
            QCOMPARE(answerer.boxes[1].icon, QMessageBox::Warning);
            // Port 0's sector stands alone: the page shows the stripe it names,
            // broken and no larger than its one disk, and Normal is offered to
            // clear it.
            QCOMPARE(rig.modesEnabled(), (std::array<bool, 4>{true, true, true, true}));
            QVERIFY(!rig.apply()->isEnabled());
            QCOMPARE(rig.row(0), (QStringList{QStringLiteral("1."), QStringLiteral("Stripe (Broken)"),
                                              QStringLiteral("0.47 GB"), QStringLiteral("D0")}));
        }
        QCOMPARE(rig.notices, 2);
        // 2 is the port state the tables give a member disk, so each notice saw the rescanned
        // table.
        QCOMPARE(port0AtNotice, (std::vector<uint8_t>{2, 2}));
        QCOMPARE(onDisk(rig)[0][2], uint8_t{1});
        // The failing disk kept nothing.
        QCOMPARE(onDisk(rig)[1], Sector{});
    }

    // Normal on a stripe whose sectors another program cleared while the
    // question was open: the disks are plain already, nothing is written,
    // and nothing failed.
    void normalOnDisksAlreadyPlainSucceeds() {
        PageRig rig(twoDisks(1));
        rig.build(0);
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Stripe"));
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = rig.page.get();
        answerer.shotPrefix = QStringLiteral("config-normal-already-plain");
        answerer.beforeAnswer = [&](const cfgtest::SeenBox& box) {
            // Only the Yes/No question clears the disks; the final box does not.
            if (!box.buttons.testFlag(QMessageBox::Yes)) return;
            const QByteArray zeros(512, '\0');
            // Zeroes the metadata sector 15 sectors from each disk's end: (1,000,001 − 15) × 512
            // bytes into port 0's image.
            rig.writeBytes("port0.img", static_cast<std::streamoff>((kSectors0 - 15) * 512), zeros);
            rig.writeBytes("port1.img", static_cast<std::streamoff>((kSectors1 - 15) * 512), zeros);
            // Clearing the recorder here means that only writes made after Yes are counted.
            rig.platform->recorder().clear();
        };
        pick(rig, 4);
        applyAndWait(rig, answerer, QStringLiteral("Success to config. RAID!"));
        QCOMPARE(answerer.boxes.back().icon, QMessageBox::Information);
        QCOMPARE(rig.sectorWrites(), std::size_t{0});
        QCOMPARE(onDisk(rig), (std::array<Sector, 2>{}));
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("No Setup!"));
    }

    // While the confirmation is open the enclosure changes and the monitor's
    // rescan reaches the page; then Yes. Only the bridge the user confirmed
    // may be written, and only while it is still at its index.
    void confirmedWriteGoesOnlyToTheConfirmedBridge_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("written");
        // A is at index 0 and B at index 1 when the question is asked.
        QTest::newRow("A pulled, B moves to index 0") << 0 << false;
        QTest::newRow("A pulled, B with disks like A's moves to index 0") << 1 << false;
        QTest::newRow("a third bridge plugged behind B") << 2 << true;
    }

    void confirmedWriteGoesOnlyToTheConfirmedBridge() {
        QFETCH(int, change);
        QFETCH(bool, written);
        const bool bLikeA = change == 1;
        EnclosureBuilder both;
        // A gets device number 3 and B device number 4.
        both.add(namedBridge("A", 3)).add(namedBridge("B", 4, bLikeA));
        PageRig rig(both);
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-bridges-changed-%1").arg(change);
        answerer.beforeAnswer = [&](const cfgtest::SeenBox& box) {
            if (box.text != kEraseBoth) return;
            EnclosureBuilder after;
            if (change == 2)
                after.add(namedBridge("A", 3)).add(namedBridge("B", 4)).add(namedBridge("C", 5));
            else
                after.add(namedBridge("B", 4, bLikeA));
            // Runs while the question is open, so the bridges change between Yes and the write.
            rig.replug(after);
            rig.platform->recorder().clear();
        };
        pick(rig, 1);
        PageRig::click(rig.apply());
        // Exactly two boxes: the question, then success or the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(answerer.boxes.size() == 2, 20000);
        QTRY_VERIFY(!threadRunning(page));
        QTRY_VERIFY(!g_raidApi.isBusy());

        const QStringList texts = answerer.texts();
        QCOMPARE(texts.first(), kEraseBoth);
        QCOMPARE(texts.last(), written ? QStringLiteral("Success to config. RAID!") : kBridgesChanged);
        QCOMPARE(answerer.boxes.back().icon, written ? QMessageBox::Information : QMessageBox::Warning);
        // Both of A's disks get a sector only when A is still at index 0.
        QCOMPARE(rig.sectorWrites(), std::size_t(written ? 2 : 0));
        QCOMPARE(onDiskOf(rig, "B"), (std::array<Sector, 2>{}));
        if (written) {
            // Tag, level, port and size; the partner's serial is A's own.
            const Sector a0 = onDiskOf(rig, "A")[0];
            const Sector expected = memberSector(1, 0, 1'999'970);
            // Only the first 16 bytes are compared: from byte 16 on, A's partner serial carries
            // the "A-" prefix, which memberSector's default partner lacks.
            QVERIFY(std::equal(a0.begin(), a0.begin() + 16, expected.begin()));
            QCOMPARE(onDiskOf(rig, "C"), (std::array<Sector, 2>{}));
        } else {
            QCOMPARE(onDiskOf(rig, "A"), (std::array<Sector, 2>{}));
        }
        // Either way the page shows the disks as they are now, ready for the
        // next Apply.
        QCOMPARE(rig.cellText(0, 1), written ? QStringLiteral("Stripe") : QStringLiteral("No Setup!"));
        QCOMPARE(rig.modesEnabled(), (std::array<bool, 4>{true, true, true, written}));
        QVERIFY(!rig.apply()->isEnabled());
    }

    // Disks and volumes whose sectors the 32-bit metadata cannot address:
    // a box names the disk or the volume and the limit before anything is
    // asked, and nothing is written.
    void beyondTheMetadataLimitNothingIsAsked_data() {
        QTest::addColumn<quint64>("sectors0");
        QTest::addColumn<quint64>("sectors1");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asRead");  // false: Disk1's capacity is written into the table
        // Even a 2 TB stripe is 2 × 3,907,029,168 sectors, which is over 2^32.
        const quint64 twoTB = 3'907'029'168;
        // Seeded as a volume, with Disk1's capacity set to 119,232 units; 119,232 × 65,536 =
        // 7,813,988,352 sectors, which is past 2^32.
        QTest::newRow("a record of a 4 TB disk on port 1, Normal")
            << quint64{kSectors0} << quint64{kSectors1} << 4
            << QStringLiteral(
                   "Disk1 holds 2 TiB or more, which this bridge's RAID setup cannot describe. "
                   "Nothing was written.")
            << false;
        QTest::newRow("a 4 TB disk on port 1, JBOD")
            << quint64{kSectors0} << quint64{7'814'037'168} << 3
            << QStringLiteral(
                   "Disk1 holds 2 TiB or more, which this bridge's RAID setup cannot describe. "
                   "Nothing was written.")
            << true;
        QTest::newRow("just over 2^32 sectors on port 0, Mirror")
            << (quint64{1} << 32) + 1 << quint64{kSectors1} << 2
            << QStringLiteral(
                   "Disk0 holds 2 TiB or more, which this bridge's RAID setup cannot describe. "
                   "Nothing was written.")
            << true;
        // The limit includes the value itself: 2^32 sectors is refused, just as 2^32 + 1 is.
        QTest::newRow("exactly 2^32 sectors on port 0, Mirror")
            << (quint64{1} << 32) << quint64{kSectors1} << 2
            << QStringLiteral(
                   "Disk0 holds 2 TiB or more, which this bridge's RAID setup cannot describe. "
                   "Nothing was written.")
            << true;
        QTest::newRow("a stripe of two 2 TB disks")
            << twoTB << twoTB << 1
            << QStringLiteral(
                   "A Stripe volume of these disks would hold 2 TiB or more, which this "
                   "bridge's RAID setup cannot describe. Nothing was written.")
            << true;
    }

    void beyondTheMetadataLimitNothingIsAsked() {
        QFETCH(quint64, sectors0);
        QFETCH(quint64, sectors1);
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(bool, asRead);
        PageRig rig(bridgeOf({disk(0, sectors0, asRead ? std::nullopt : std::optional<int>(1)),
                              disk(1, sectors1, asRead ? std::nullopt : std::optional<int>(1))}));
        // Only the table is changed; the image stays at kSectors1.
        if (!asRead)
            g_raidApi.withLibrary(
                [](ControllerTable& t) { t.controllers[0].Status.Sata[1].Capacity = 119'232; });
        const ControllerStatusRecord seen = g_raidApi.copyControllers().controllers[0].Status;
        // The window sees these disks at their real size: the 48-bit count.
        for (int p = 0; asRead && p < 2; ++p)
            QCOMPARE(quint64{seen.Sata[p].Capacity}, (p == 0 ? sectors0 : sectors1) >> 16);
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-limit-%1").arg(mode);
        pick(rig, mode);
        // Cleared after the pick, so sectorWrites() counts only what this Apply writes.
        rig.platform->recorder().clear();
        PageRig::click(rig.apply());
        QTRY_VERIFY(!answerer.boxes.empty());
        QTest::qWait(100);
        // A single box means the refusal comes before the confirmation.
        QCOMPARE(answerer.texts(), QStringList{text});
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(answerer.boxes[0].title, kManagerTitle);
        QVERIFY(!threadRunning(page));
        QCOMPARE(rig.sectorWrites(), std::size_t{0});
        QVERIFY(rig.mode(mode)->isSelected());
    }

    // The size a volume records counts every sector, where the page's
    // capacities round down to 32 MiB (2^31 + 100 sectors read as 2^31):
    // a Stripe or JBOD too large for the field is refused before anything
    // is asked, and nothing is written; the largest that fits, and a Mirror
    // of the large disks, are asked and written.
    void theVolumeSizeCountsEverySector_data() {
        QTest::addColumn<quint64>("sectors0");
        QTest::addColumn<quint64>("sectors1");
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("raidSectors");  // -1: refused
        const quint64 half = quint64{1} << 31;
        // 2^31 sectors and 2^31 + 100 both read as 32,768 units, so only a count of sectors tells
        // them apart. The stripe would be 2·(2^31 + 84) = 2^32 + 168 sectors, which is refused.
        QTest::newRow("2^31 + 100 sectors each, Stripe") << half + 100 << half + 100 << 1 << qint64{-1};
        QTest::newRow("2^31 + 100 sectors each, JBOD") << half + 100 << half + 100 << 3 << qint64{-1};
        // A mirror records a single disk less 16 sectors: 2^31 + 84.
        QTest::newRow("2^31 + 100 sectors each, Mirror")
            << half + 100 << half + 100 << 2 << qint64(half + 100 - 16);
        // 2·(2^31 + 16 − 16) = 2^32, one past the field.
        QTest::newRow("one sector more than the largest Stripe") << half + 16 << half + 16 << 1 << qint64{-1};
        // 2·(2^31 − 1) = 0xFFFF'FFFE, and 2^31 + 16 + 2^31 + 15 − 32 = 0xFFFF'FFFF for the JBOD
        // row.
        QTest::newRow("the largest Stripe") << half + 15 << half + 15 << 1 << qint64{0xFFFF'FFFE};
        QTest::newRow("the largest JBOD") << half + 16 << half + 15 << 3 << qint64{0xFFFF'FFFF};
    }

    void theVolumeSizeCountsEverySector() {
        QFETCH(quint64, sectors0);
        QFETCH(quint64, sectors1);
        QFETCH(int, mode);
        QFETCH(qint64, raidSectors);
        PageRig rig(bridgeOf({disk(0, sectors0), disk(1, sectors1)}));
        const ControllerStatusRecord seen = g_raidApi.copyControllers().controllers[0].Status;
        for (int p = 0; p < 2; ++p) QCOMPARE(seen.Sata[p].Capacity, uint32_t{32'768});
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-size-%1-%2-%3").arg(mode).arg(sectors0).arg(sectors1);
        pick(rig, mode);
        rig.platform->recorder().clear();
        const auto onTheseDisks = [&] {
            return std::array<Sector, 2>{rig.metadataSector("port0.img", sectors0),
                                         rig.metadataSector("port1.img", sectors1)};
        };

        // A refused size must leave both disks blank and the mode still picked, and it returns
        // before the Apply path below.
        if (raidSectors < 0) {
            PageRig::click(rig.apply());
            QCOMPARE(
                answerer.texts(),
                QStringList{QStringLiteral("A %1 volume of these disks would hold 2 TiB or more, which this "
                                           "bridge's RAID setup cannot describe. Nothing was written.")
                                .arg(mode == 1 ? "Stripe" : "JBOD")});
            QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
            QVERIFY(!threadRunning(page));
            QCOMPARE(rig.sectorWrites(), std::size_t{0});
            QCOMPARE(onTheseDisks(), (std::array<Sector, 2>{}));
            QVERIFY(rig.mode(mode)->isSelected());
            return;
        }
        applyAndWait(rig, answerer, QStringLiteral("Success to config. RAID!"));
        QCOMPARE(answerer.boxes.size(), std::size_t{2});
        QCOMPARE(answerer.boxes[0].text, kEraseBoth);
        const std::array<Sector, 2> written = onTheseDisks();
        for (int p = 0; p < 2; ++p)
            QVERIFY2(
                written[p] == memberSector(static_cast<uint8_t>(mode), p, static_cast<uint32_t>(raidSectors),
                                           hvtest::simDisk(1 - p, p == 0 ? sectors1 : sectors0)),
                qPrintable(QStringLiteral("port %1").arg(p)));
    }

    // The bridge changed and the table was rescanned, but the monitor's
    // notice has not reached the page: the size cannot be checked on the
    // disks seen, so nothing is asked or written.
    void theSizeCheckOfAChangedBridgeAsksNothing_data() {
        QTest::addColumn<bool>("pulled");  // false: other disks under the bridge
        QTest::newRow("pulled") << true;
        QTest::newRow("other disks") << false;
    }

    void theSizeCheckOfAChangedBridgeAsksNothing() {
        QFETCH(bool, pulled);
        PageRig rig(twoDisks());
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-size-bridge-%1").arg(pulled ? "pulled" : "other-disks");
        pick(rig, 1);
        // The table is rescanned but the page is not refreshed, so Apply still works from the
        // disks the page saw.
        rig.dir.write("enclosure.json", pulled ? EnclosureBuilder{}.json()
                                               : EnclosureBuilder{}.add(namedBridge("0009", 1)).json());
        rig.rescan();
        rig.platform->recorder().clear();
        PageRig::click(rig.apply());
        QCOMPARE(answerer.texts(), QStringList{kBridgesChanged});
        QVERIFY(!threadRunning(page));
        QCOMPARE(rig.sectorWrites(), std::size_t{0});
        QCOMPARE(onDisk(rig), (std::array<Sector, 2>{}));
        // After the refusal the page shows the rescanned table; with the bridge pulled, that table
        // is empty.
        if (pulled)
            QCOMPARE(rig.label("helpLabel")->text(), QStringLiteral("No disk connected!"));
        else
            QCOMPARE(onDiskOf(rig, "0009"), (std::array<Sector, 2>{}));
    }

    void applyDuringAConfigurationIsRefused() {
        // Each command of the bridge takes 300 ms, so the configuration
        // runs for more than a second.
        PageRig rig(twoDisks({}, 300));
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-apply-busy");
        pick(rig, 1);
        PageRig::click(rig.apply());
        // Checked without waiting: Apply starts the worker and disables Apply and the modes at
        // once.
        QVERIFY(threadRunning(page));
        QVERIFY(!rig.apply()->isEnabled());
        QVERIFY(!rig.mode(1)->isEnabled());

        // A refresh may clear the flag while the thread still runs; the
        // running thread alone then refuses another Apply.
        {
            QWriteLocker lock(&g_busyLock);
            g_raidApi.busy = 0;
        }
        // Called directly, because the button is disabled while the worker runs.
        page.slotConfigureRaid();
        // The first box is the question; the second is this refusal.
        QCOMPARE(answerer.boxes.size(), std::size_t{2});
        QCOMPARE(answerer.boxes[1].text, kBusyText);
        QCOMPARE(answerer.boxes[1].icon, QMessageBox::Warning);
        QVERIFY(threadRunning(page));

        // The third box is the running configuration's own result.
        QTRY_VERIFY_WITH_TIMEOUT(answerer.boxes.size() == 3, 30000);
        QCOMPARE(answerer.boxes[2].text, QStringLiteral("Success to config. RAID!"));
        QTRY_VERIFY(!g_raidApi.isBusy());
        QCOMPARE(onDisk(rig)[0], memberSector(1, 0, 1'999'970));
        QCOMPARE(onDisk(rig)[1], memberSector(1, 1, 1'999'970));
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Stripe"));
    }

    // A refresh on any controller but the first keeps the controller, the
    // chosen mode and Apply, and tells no other page of a change.
    void refreshOnTheSecondControllerKeepsTheMode() {
        // The demo enclosure has two controllers; index 1 is the second.
        PageRig rig(demoEnclosure());
        ConfigurationPage& page = rig.build(0);
        auto* combo = page.findChild<QComboBox*>(QStringLiteral("controllerCombo"));
        combo->setCurrentIndex(1);
        pick(rig, 3);
        QVERIFY(rig.mode(3)->isSelected());

        QList<QByteArray> told;
        // Collects every key the page tells the other pages.
        connect(&page, &ConfigurationPage::ControllerChanged, this, [&](QByteArray key) { told << key; });
        rig.rescan();
        page.slotRefreshGUIData(false);
        QVERIFY(told.isEmpty());
        QCOMPARE(combo->currentIndex(), 1);
        QVERIFY(rig.mode(3)->isSelected());
        QVERIFY(rig.apply()->isEnabled());
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("JBOD"));
        QCOMPARE(rig.table()->item(0, 1)->foreground().color(), QColor(0, 0, 255));

        // The next pick in the combo box is still told.
        combo->setCurrentIndex(0);
        // Only this explicit pick in the combo box is told, with the first controller's key.
        QCOMPARE(told, QList<QByteArray>{QByteArray::fromHex("01007f7f7f7f")});
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Stripe"));
    }

    void eachModePickedOnTheDemoEnclosure() {
        PageRig rig(demoEnclosure());
        ConfigurationPage& page = rig.build(0);
        QVERIFY(page.findChild<QComboBox*>(QStringLiteral("controllerCombo"))->isVisible());
        QCOMPARE(page.findChild<QComboBox*>(QStringLiteral("controllerCombo"))->count(), 2);
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Stripe"));
        QCOMPARE(rig.cellText(0, 3), QStringLiteral("D0, D1"));
        QVERIFY(saveScreen(page.grab().toImage(), QStringLiteral("config-demo-current")));

        const char* names[] = {"", "stripe", "mirror", "jbod", "normal"};
        const QString shown[] = {{},
                                 QStringLiteral("Stripe"),
                                 QStringLiteral("Mirror"),
                                 QStringLiteral("JBOD"),
                                 QStringLiteral("No Setup!")};
        for (int m = 1; m <= 4; ++m) {
            pick(rig, m);
            QVERIFY(rig.mode(m)->isSelected());
            QVERIFY(rig.apply()->isEnabled());
            QCOMPARE(rig.cellText(0, 1), shown[m]);
            QCOMPARE(rig.label("modePicture")->isVisible(), true);
            QVERIFY(saveScreen(page.grab().toImage(),
                               QStringLiteral("config-demo-%1").arg(QLatin1String(names[m]))));
        }
        // The preview is blue, the current configuration black.
        pick(rig, 1);
        // A preview shows the mode in blue; Cancel goes back to the current setup in black and
        // disables Apply.
        QCOMPARE(rig.table()->item(0, 1)->foreground().color(), QColor(0, 0, 255));
        PageRig::click(rig.cancel());
        QCOMPARE(rig.table()->item(0, 1)->foreground().color(), QColor(0, 0, 0));
        QVERIFY(!rig.apply()->isEnabled());

        // Picking the second controller in the combo box tells the other pages.
        QByteArray told;
        connect(&page, &ConfigurationPage::ControllerChanged, this, [&](QByteArray key) { told = key; });
        page.findChild<QComboBox*>(QStringLiteral("controllerCombo"))->setCurrentIndex(1);
        QCOMPARE(told, QByteArray::fromHex("01017f7f7f7f"));
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Mirror"));
        QVERIFY(saveScreen(page.grab().toImage(), QStringLiteral("config-demo-controller2")));
        // A selection from the information page follows without an echo.
        told.clear();
        // The key comes from the information page, so the page switches controllers without
        // sending ControllerChanged back.
        page.slotUpdateSelectedInfo(QByteArray::fromHex("01007f7f7f7f"));
        QCOMPARE(rig.cellText(0, 1), QStringLiteral("Stripe"));
        QVERIFY(told.isEmpty());
    }
};

// QTEST_MAIN creates the application and runs the private slots. The moc include is needed because
// this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ConfigurationPageTest)
#include "test_configuration_page.moc"
