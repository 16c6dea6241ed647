// The configuration page's password change: every refusal, one success, and
// the typed passwords kept out of standard error and the controller dump.
#include "config_page_rig.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/controller_dump.h"
#include "app/raid_volume.h"

using cfgtest::PageRig;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;

namespace {

const QString kManagerTitle = QStringLiteral("HVB71X RAID MANAGER Configuration");

// A mirror on two disks; `name` sets the bridge's serial, its disks'
// serials and its images apart from another bridge's.
SimBridge mirrorBridge(bool withVolume = true, const std::string& name = "0001", uint32_t deviceNumber = 3) {
    // The default name "0001" gives images "port0.img" and "port1.img" and keeps the stock disk
    // serials; any other name, such as "A", gives "A-port0.img" and serials prefixed "A-", so two
    // bridges in one enclosure never share an image or a serial.
    SimBridge bridge;
    bridge.serial = name;
    bridge.deviceNumber = deviceNumber;
    for (int p = 0; p < 2; ++p) {
        hvtest::SimPort d = hvtest::simDisk(p);
        d.image = (name == "0001" ? std::string() : name + "-") + "port" + std::to_string(p) + ".img";
        if (name != "0001") d.serial = name + "-" + *d.serial;
        // raid is set only when withVolume is true, so mirrorBridge(false) yields two plain disks
        // that form no volume.
        if (withVolume) d.raid = 2;
        bridge.ports.push_back(d);
    }
    return bridge;
}

// A one-bridge enclosure using the default name "0001", so its images keep their unprefixed names.
EnclosureBuilder mirror(bool withVolume = true) {
    EnclosureBuilder e;
    e.add(mirrorBridge(withVolume));
    return e;
}

// Every request the library's port entry is handed, seen on its way there:
// the build links this program with --wrap for that entry.
struct SeenPortRequest {
    int32_t controller;
    uint8_t index;
    PasswordChangeRequest request;
};
// Cleared by each test just before the call it checks, so requests made while the rig is built are
// not counted.
std::vector<SeenPortRequest> seenPortRequests;
// The library refuses every port request while this is set.
bool refusePortRequests = false;

}  // namespace

// The mangled name is portRequest(int, unsigned char, void*); with --wrap, callers of the library
// entry land in __wrap_ and __real_ reaches the library's own code.
extern "C" bool __real__Z11portRequestihPv(int32_t controller, uint8_t index, void* buffer);
extern "C" bool __wrap__Z11portRequestihPv(int32_t controller, uint8_t index, void* buffer) {
    // The copy is taken before the refusal flag is read, so a refused request is still recorded; a
    // null buffer is recorded as a zeroed request, and any other buffer is read as a full
    // PasswordChangeRequest.
    SeenPortRequest seen{controller, index, {}};
    if (buffer != nullptr) std::memcpy(&seen.request, buffer, sizeof seen.request);
    seenPortRequests.push_back(seen);
    if (refusePortRequests) return false;
    return __real__Z11portRequestihPv(controller, index, buffer);
}

namespace {

// The requests that carried a new password; a rescan's requests for port
// pages carry zero bytes.
std::vector<SeenPortRequest> passwordRequests() {
    // Only the first byte of NewPassword is tested, so a request whose new password is empty also
    // counts as carrying none.
    std::vector<SeenPortRequest> carried;
    std::copy_if(seenPortRequests.begin(), seenPortRequests.end(), std::back_inserter(carried),
                 [](const SeenPortRequest& r) { return r.request.NewPassword[0] != 0; });
    return carried;
}

// Writes the eight-byte field built by passwordField into the first volume of controller 0 through
// the library's table; an empty QByteArray stands for a volume with no password yet.
void storePassword(const QByteArray& password) {
    const std::array<char, 8> field = cfgtest::passwordField(password);
    g_raidApi.withLibrary(
        [&](ControllerTable& t) { std::memcpy(t.controllers[0].Status.Raid[0].Password, field.data(), 8); });
}

}  // namespace

class ConfigurationPasswordTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so a dialog result recorded by one row
    // cannot reach the next.
    void init() { g_raidApi.passwordResult = {}; }

    // stored goes into the volume before the page is built; typed is the old, new and confirm
    // entries handed to typeAndOk; mismatchedRecord skips typing and records a dialog result
    // directly; text is the one warning expected.
    void refusals_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("typed");  // empty: closed without OK
        QTest::addColumn<bool>("mismatchedRecord");
        QTest::addColumn<QString>("text");
        const QString wrongOld =
            QStringLiteral("The old password is wrong. Please enter the correct password.");
        QTest::newRow("closed without OK")
            << QByteArray("old") << QStringList{} << false << QStringLiteral("Fail to change the password!");
        // Stored "oldpass1" against typed "oldpass": a typed prefix of the stored password is
        // still refused as wrong.
        QTest::newRow("old is a prefix")
            << QByteArray("oldpass1") << QStringList{"oldpass", "new", "new"} << false << wrongOld;
        // Stored "old" against typed "old1": a typed password that only starts with the stored one
        // is also refused.
        QTest::newRow("old is longer")
            << QByteArray("old") << QStringList{"old1", "new", "new"} << false << wrongOld;
        QTest::newRow("new and confirm differ")
            << QByteArray("old") << QStringList{} << true
            << QStringLiteral("The new password is different from the confirm password.");
        QTest::newRow("new is the old")
            << QByteArray("old") << QStringList{"old", "old", "old"} << false
            << QStringLiteral("The new password is same with the old password. Nothing is done!");
        // With nothing stored and three empty entries, the change is refused as one that equals
        // the old password.
        QTest::newRow("no password yet, none set")
            << QByteArray() << QStringList{"", "", ""} << false
            << QStringLiteral("The new password is same with the old password. Nothing is done!");
    }

    void refusals() {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, typed);
        QFETCH(bool, mismatchedRecord);
        QFETCH(QString, text);

        PageRig rig(mirror());
        storePassword(stored);
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        // The data tag with spaces turned into dashes names the pictures, e.g.
        // "config-password-old-is-a-prefix".
        answerer.shotPrefix = QStringLiteral("config-password-%1")
                                  .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        bool oldRowEnabled = false;
        answerer.onDialog = [&](SetupDialog& d) {
            oldRowEnabled = d.findChild<QLineEdit*>(QStringLiteral("passwordEdit0"))->isEnabled();
            if (mismatchedRecord) {
                // The dialog itself refuses this; the page checks it again.
                g_raidApi.setPasswordDialogResult(2, cfgtest::passwordField("old").data(),
                                                  cfgtest::passwordField("new1").data(),
                                                  cfgtest::passwordField("new2").data());
                d.close();
            } else if (typed.isEmpty()) {
                d.close();
            } else {
                cfgtest::typeAndOk(typed)(d);
            }
        };
        // Taken before the call to show that a refused change leaves the shown cell as it was.
        const QString shownBefore = rig.cellText(0, 1);
        seenPortRequests.clear();
        page.slotChangePassword();

        // No port request at all: every refusal in this table happens before the library is asked.
        QVERIFY(seenPortRequests.empty());
        QCOMPARE(answerer.dialogsSeen, 1);
        QCOMPARE(oldRowEnabled, !stored.isEmpty());
        QCOMPARE(answerer.boxes.size(), std::size_t{1});
        QCOMPARE(answerer.boxes[0].text, text);
        QCOMPARE(answerer.boxes[0].title, kManagerTitle);
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
        // The recorded dialog result is wiped on refusal as well as on success.
        QCOMPARE(cfgtest::passwordResultIsClear(), true);
        QCOMPARE(rig.cellText(0, 1), shownBefore);
        // Apply stays disabled, so a refused change leaves nothing pending.
        QVERIFY(!rig.apply()->isEnabled());
    }

    void noVolumeIsRefusedBeforeAnyDialog() {
        PageRig rig(mirror(false));
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        page.slotChangePassword();
        // The missing volume is caught before the dialog opens, so answerer sees no dialog.
        QCOMPARE(answerer.dialogsSeen, 0);
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("No Setup! Fail to change the password!")});
    }

    // A configuration that runs may rebuild or remove the volume whose old
    // password the dialog would check.
    void refusedWhileAConfigurationRuns() {
        PageRig rig(mirror());
        storePassword("old");
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        {
            // The busy flag is changed under the write lock and put back to 0 right after the
            // call, so later tests start idle.
            QWriteLocker lock(&g_busyLock);
            g_raidApi.busy = 1;
        }
        seenPortRequests.clear();
        page.slotChangePassword();
        {
            QWriteLocker lock(&g_busyLock);
            g_raidApi.busy = 0;
        }
        // Neither a dialog nor a port request: the running configuration is checked first.
        QCOMPARE(answerer.dialogsSeen, 0);
        QVERIFY(seenPortRequests.empty());
        QCOMPARE(answerer.texts(),
                 QStringList{QStringLiteral(
                     "The previous HVB71X RAID MANAGER Configuration has not finished yet.\nPlease do it "
                     "again when the previous HVB71X RAID MANAGER Configuration has finished.")});
    }

    void refusedRequestSaysSo() {
        PageRig rig(mirror());
        storePassword("old");
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.onDialog = cfgtest::typeAndOk({"old", "new", "new"});
        // Reset straight after the call so the refusal cannot leak into later tests.
        refusePortRequests = true;
        seenPortRequests.clear();
        page.slotChangePassword();
        refusePortRequests = false;
        // Exactly one request was seen, so the failure came from the library's answer, not from a
        // check before it.
        QCOMPARE(seenPortRequests.size(), std::size_t{1});
        QCOMPARE(answerer.texts(),
                 QStringList{QStringLiteral("Fail to change the password for the current setup!")});
        QVERIFY(cfgtest::passwordResultIsClear());
    }

    // While the dialog is open the enclosure changes and the monitor's
    // rescan reaches the page. The old password was checked against A's
    // volume: only A may take the new one, and only while it is at index 0.
    void changeGoesOnlyToTheBridgeAsked_data() {
        // change 0 leaves only B, which moves to index 0; change 1 keeps serial "A" and device
        // number 3 but with B's disks; change 2 adds C after A and B, so A stays at index 0 with
        // its own disks.
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("sent");
        QTest::newRow("A pulled, B moves to index 0") << 0 << false;
        QTest::newRow("A's disks swapped for B's under the same bridge") << 1 << false;
        QTest::newRow("a third bridge plugged behind B") << 2 << true;
    }

    void changeGoesOnlyToTheBridgeAsked() {
        QFETCH(int, change);
        QFETCH(bool, sent);
        EnclosureBuilder both;
        // A gets device number 3 and B gets 4, so the two bridges differ in serial, disks, images
        // and device number.
        both.add(mirrorBridge(true, "A", 3)).add(mirrorBridge(true, "B", 4));
        PageRig rig(both);
        storePassword("old");
        ConfigurationPage& page = rig.build(0);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-password-bridges-changed-%1").arg(change);
        answerer.onDialog = [&](SetupDialog& d) {
            EnclosureBuilder after;
            if (change == 0) after.add(mirrorBridge(true, "B", 4));
            if (change == 1) {
                SimBridge swapped = mirrorBridge(true, "B", 3);
                swapped.serial = "A";
                after.add(swapped);
            }
            if (change == 2)
                after.add(mirrorBridge(true, "A", 3))
                    .add(mirrorBridge(true, "B", 4))
                    .add(mirrorBridge(true, "C", 5));
            // The replug happens before OK is pressed, so the page's rescan has already run when
            // the change is checked.
            rig.replug(after);
            cfgtest::typeAndOk({"old", "new", "new"})(d);
        };
        seenPortRequests.clear();
        page.slotChangePassword();

        const std::vector<SeenPortRequest> carried = passwordRequests();
        // Traced: only row 2 keeps A at index 0 unchanged, so it alone sends one request and
        // raises no notice.
        QCOMPARE(carried.size(), std::size_t(sent ? 1 : 0));
        // A refused change rescans and tells the window, as a refused Apply does.
        QCOMPARE(rig.notices, sent ? 0 : 1);
        if (sent) {
            QCOMPARE(carried[0].controller, 0);
            // Only three bytes are compared because "new" is three characters long.
            QCOMPARE(QByteArray(carried[0].request.NewPassword, 3), QByteArray("new"));
            QCOMPARE(answerer.texts(),
                     QStringList{QStringLiteral("Change the password for the current setup successfully!")});
        } else {
            QCOMPARE(answerer.texts(),
                     QStringList{QStringLiteral(
                         "The RAID bridges changed while the question was open, so nothing was written.\n"
                         "Please look at the configuration again and try once more.")});
            QCOMPARE(answerer.boxes[0].title, kManagerTitle);
            QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
        }
        QVERIFY(cfgtest::passwordResultIsClear());
    }

    void changeSucceedsAndRereadsTheVolume_data() {
        QTest::addColumn<bool>("oneMemberLeft");
        QTest::newRow("both members") << false;
        // Port 1's disk pulled: the pages show the mirror with its one member.
        QTest::newRow("one member left") << true;
    }

    void changeSucceedsAndRereadsTheVolume() {
        QFETCH(bool, oneMemberLeft);
        PageRig rig(mirror());
        if (oneMemberLeft) {
            SimBridge left = mirrorBridge();
            // Drops port 1's disk; the new enclosure file and a rescan bring the library's table
            // down to one member.
            left.ports.pop_back();
            rig.dir.write("enclosure.json", EnclosureBuilder{}.add(left).json());
            rig.rescan();
            const RAID_PORT& volume = g_raidApi.copyControllers().controllers[0].Status.Raid[0];
            QVERIFY(isRaidVolume(volume));
            QCOMPARE(volume.RaidMemberCount, uint8_t{1});
        }
        const uint32_t capacity = g_raidApi.copyControllers().controllers[0].Status.Raid[0].Capacity;
        QVERIFY(capacity != 0);
        storePassword("old");
        // A stale capacity in the table shows that the volume is read again.
        g_raidApi.withLibrary([](ControllerTable& t) { t.controllers[0].Status.Raid[0].Capacity = 7; });
        ConfigurationPage& page = rig.build(0);
        QCOMPARE(rig.cellText(0, 2), QStringLiteral("0.22 GB"));

        const std::filesystem::path errFile = rig.dir / "stderr.txt";
        // Standard error is captured only while the change runs; its text is read right after,
        // before anything else writes to it.
        cfgtest::StderrCapture err(errFile);
        cfgtest::ModalAnswerer answerer;
        answerer.overWidget = &page;
        answerer.shotPrefix = QStringLiteral("config-password-success") +
                              (oneMemberLeft ? QStringLiteral("-one-member") : QString());
        answerer.onDialog = cfgtest::typeAndOk({"old", "Zq7!pw8x", "Zq7!pw8x"});
        seenPortRequests.clear();
        page.slotChangePassword();
        const QByteArray errText = err.text();

        // Exactly one request, for the volume shown, with all eight new bytes.
        QCOMPARE(seenPortRequests.size(), std::size_t{1});
        QCOMPARE(seenPortRequests[0].controller, 0);
        QCOMPARE(seenPortRequests[0].index, uint8_t{0});
        // "Zq7!pw8x" fills all eight bytes, so no terminator follows it, and every Reserved byte
        // must stay zero.
        QCOMPARE(QByteArray(seenPortRequests[0].request.NewPassword, 8), QByteArray("Zq7!pw8x"));
        for (const uint8_t b : seenPortRequests[0].request.Reserved) QCOMPARE(b, uint8_t{0});

        QCOMPARE(answerer.boxes.size(), std::size_t{1});
        QCOMPARE(answerer.boxes[0].text,
                 QStringLiteral("Change the password for the current setup successfully!"));
        QCOMPARE(answerer.boxes[0].icon, QMessageBox::Information);
        // The capacity is back to the value read before tampering, so the volume was read again
        // after the change.
        QCOMPARE(g_raidApi.copyControllers().controllers[0].Status.Raid[0].Capacity, capacity);
        QVERIFY(cfgtest::passwordResultIsClear());
        QVERIFY(!errText.contains("Zq7!pw8x"));
        // The change adds nothing to the event list.
        QVERIFY(g_raidApi.eventList.isEmpty());

        // Neither the typed password nor the stored one reaches the dump.
        const QString dumpFile = QString::fromStdString((rig.dir / "dump.txt").string());
        // The dump is written from the table as it stands after the change.
        QVERIFY(writeControllerDump(g_raidApi.copyControllers(), dumpFile));
        QFile dump(dumpFile);
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QByteArray dumped = dump.readAll();
        QVERIFY(!dumped.isEmpty());
        QVERIFY(!dumped.contains("Zq7!pw8x"));
        // The stored password shows only as its mask.
        QVERIFY(dumped.contains("********"));
    }
};

QTEST_MAIN(ConfigurationPasswordTest)
#include "test_configuration_password.moc"
