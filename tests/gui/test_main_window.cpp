// HVRaidMgrDlg on the offscreen platform over simulated enclosures: its
// layout, tabs, about box, selection, the notices of the monitor and the
// configuration page, the event messages, bad enclosure files, and the
// pictures under build/screens/.
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStackedWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "gui_support.h"
#include "support/window_test_support.h"

#include "app/widgets/shaped_button.h"
#include "app/widgets/skin_button.h"
#include "app/windows/configuration_page.h"
#include "app/windows/main_window.h"
#include "app/windows/message_window.h"
#include "app/windows/raid_disk_page.h"
#include "tests/support/packed_field.h"

using namespace std::chrono_literals;
using namespace hvtest;
using namespace windowtest;

namespace {

// Quick periods, so a change reaches the window within a test's patience.
constexpr MonitorPeriods kQuick{50ms, 20ms, 20ms};
// Periods that never run out during a test: nothing but the test's own calls.
constexpr MonitorPeriods kStill{1h, 1h, 1h};

// Finds a child by its object name. It gives null when no child has that name, so a renamed widget
// fails at its first use.
template <class T>
T* child(QWidget& w, const char* name) {
    return w.findChild<T*>(QLatin1String(name));
}

// Only message windows named eventPopup are counted, so the about box, which is also a
// MessageWindow, is left out.
QList<MessageWindow*> popupsOf(QWidget& w) {
    QList<MessageWindow*> popups;
    for (MessageWindow* m : w.findChildren<MessageWindow*>())
        if (m->objectName() == QLatin1String("eventPopup")) popups.append(m);
    return popups;
}

// Writes `text` in ATA byte order (pairs swapped, blank-padded).
template <std::size_t N>
void setAta(char (&field)[N], const char* text) {
    // The field is blank-padded first, then text longer than the field is cut to N bytes, and no
    // terminator is written. For example, "AB C" in six bytes becomes "AB C  " and then "BAC   "
    // once the pairs are swapped. With an odd N, the last byte is never swapped.
    std::memset(field, ' ', N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
    for (std::size_t i = 0; i + 1 < N; i += 2) std::swap(field[i], field[i + 1]);
}

HVB74X_EVENTINFO recordOf(const ControllerStatusRecord& status,
                          std::initializer_list<ControllerEvent> events) {
    // Every event in the list shares the one status snapshot, and EventCount grows by one for each
    // event, in order.
    HVB74X_EVENTINFO record{};
    record.Status = status;
    for (const ControllerEvent& e : events) record.Events[record.EventCount++] = e;
    return record;
}

// The notice carries only a ControllerSetChanged event and no status of its own.
HVB74X_EVENTINFO setNotice() {
    HVB74X_EVENTINFO record{};
    record.EventCount = 1;
    record.Events[0].Type = ControllerSetChanged;
    return record;
}

QString ata(const char* field, std::size_t width) {
    // The width is narrowed to uint8_t, and the callers here pass 40 for model names and 20 for
    // serial numbers.
    return CHVRaidAPI::ataStringToQString(field, static_cast<uint8_t>(width));
}

// The window as it shows, with any of its visible pop-ups painted over it.
// The lines of `err` that the offscreen platform did not write (it cannot
// shape windows and says so).
long ownLines(const std::string& err) {
    // Lines are split on '\n', and a final line with no newline still counts. Empty lines and
    // lines holding the plugin's notice are skipped. For example, "a\nThis plugin does not support
    // x\n\nb" counts 2.
    long n = 0;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (!line.empty() && line.find("This plugin does not support") == std::string::npos) ++n;
        start = end + 1;
    }
    return n;
}

// Each visible MessageWindow child is painted at its offset from the window. A pop-up at (303,
// 142) over a window at (100, 50) lands at (203, 92) in the picture.
QImage windowPicture(HVRaidMgrDlg& w) {
    QImage image = renderShaped(&w);
    QPainter p(&image);
    for (MessageWindow* m : w.findChildren<MessageWindow*>())
        if (m->isVisible()) p.drawImage(m->pos() - w.pos(), renderShaped(m));
    return image;
}

class MainWindow : public WindowTest {};

// --- Construction -----------------------------------------------------------

TEST_F(MainWindow, TheWindowIsFramelessSkinnedAndLaidOut) {
    // kStill keeps the monitor from running a cycle of its own, so the table cannot change while
    // the layout is checked.
    ASSERT_EQ(startOn(EnclosureBuilder{}.add(stripeBridge())), 1);
    HVRaidMgrDlg w(kStill);
    EXPECT_EQ(w.size(), QSize(788, 527));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w.mask().isEmpty());
    EXPECT_EQ(w.windowTitle(), "HVB71X RAID MANAGER");
    EXPECT_FALSE(w.isVisible());  // main decides

    EXPECT_EQ(child<QLabel>(w, "titleLabel")->geometry(), QRect(200, 0, 370, 45));
    EXPECT_EQ(child<QLabel>(w, "companyLabel")->geometry(), QRect(0, 468, 200, 32));
    EXPECT_EQ(child<SkinButton>(w, "minimizeButton")->geometry(), QRect(651, 0, 28, 37));
    EXPECT_EQ(child<SkinButton>(w, "closeButton")->geometry(), QRect(682, 0, 29, 37));
    EXPECT_EQ(child<SkinButton>(w, "aboutButton")->geometry(), QRect(716, 0, 29, 37));
    EXPECT_EQ(child<SkinButton>(w, "minimizeButton")->toolTip(), "Minimize window");
    EXPECT_EQ(child<SkinButton>(w, "closeButton")->toolTip(), "Close window");
    EXPECT_EQ(child<SkinButton>(w, "aboutButton")->toolTip(), "About HVB71X RAID MANAGER ...");
    auto* info = child<ShapedButton>(w, "infoTabButton");
    auto* config = child<ShapedButton>(w, "configTabButton");
    EXPECT_EQ(info->geometry(), QRect(33, 90, 101, 66));
    EXPECT_EQ(config->geometry(), QRect(33, 156, 101, 66));
    // These ids are what pressedTabId reports for the information tab and the configuration tab.
    EXPECT_EQ(info->id(), 10);
    EXPECT_EQ(config->id(), 11);
    EXPECT_EQ(info->toolTip(), "Raid Manager information");
    EXPECT_EQ(config->toolTip(), "Raid Manager configuration...");

    QStackedWidget* stack = w.pages();
    // The stack holds both pages in a fixed order: the information page at index 0 and the
    // configuration page at index 1. It starts on the information page.
    EXPECT_EQ(stack->geometry(), QRect(136, 60, 609, 391));
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->widget(0), w.informationPage());
    EXPECT_EQ(stack->widget(1), w.configPage());
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_EQ(w.pressedTabId(), 10);
    EXPECT_TRUE(info->isSelected());
    EXPECT_FALSE(config->isSelected());

    EXPECT_EQ(w.shownControllerCount(), 1);
    const ControllerTable table = g_raidApi.copyControllers();
    // Right after construction, the window's own table matches the API's table byte for byte,
    // including the unused slots.
    EXPECT_EQ(std::memcmp(w.shownControllers(), table.controllers, sizeof table.controllers), 0);
    // The selection key is six bytes long both here and with no controller at all.
    EXPECT_EQ(w.currentSelection().size(), 6);
    // Both background threads are started by the constructor, even with periods that never run
    // out.
    EXPECT_TRUE(w.monitor().isRunning());
    EXPECT_TRUE(w.heartbeatWorker().isRunning());
}

TEST_F(MainWindow, WithNoControllerTheTableIsAllZero) {
    ASSERT_EQ(startOn(EnclosureBuilder{}), 0);
    HVRaidMgrDlg w(kStill);
    EXPECT_EQ(w.shownControllerCount(), 0);
    // With no controller, every slot up to kMaxTableControllers must be zero bytes.
    std::vector<char> zero(sizeof(ControllerRecord) * kMaxTableControllers, 0);
    EXPECT_EQ(std::memcmp(w.shownControllers(), zero.data(), zero.size()), 0);
    EXPECT_EQ(w.currentSelection().size(), 6);
}

// --- Tabs, about box, selection ---------------------------------------------

TEST_F(MainWindow, TheTabButtonsAreExclusive) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    w.show();
    auto* info = child<ShapedButton>(w, "infoTabButton");
    auto* config = child<ShapedButton>(w, "configTabButton");

    // The click lands near the middle of the 101 by 66 tab button.
    QTest::mouseClick(config, Qt::LeftButton, {}, QPoint(50, 33));
    EXPECT_EQ(w.pages()->currentIndex(), 1);
    EXPECT_EQ(w.pressedTabId(), 11);
    EXPECT_TRUE(config->isSelected());
    EXPECT_FALSE(info->isSelected());

    // The pressed one again: nothing changes.
    QTest::mouseClick(config, Qt::LeftButton, {}, QPoint(50, 33));
    EXPECT_EQ(w.pages()->currentIndex(), 1);
    EXPECT_TRUE(config->isSelected());
    EXPECT_FALSE(info->isSelected());

    QTest::mouseClick(info, Qt::LeftButton, {}, QPoint(50, 33));
    EXPECT_EQ(w.pages()->currentIndex(), 0);
    EXPECT_EQ(w.pressedTabId(), 10);
    EXPECT_TRUE(info->isSelected());
    EXPECT_FALSE(config->isSelected());
}

TEST_F(MainWindow, TheAboutBoxIsOneAndKeepsItsPlace) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    // With the window at (100, 50), the about box opens at (303, 142), an offset of (203, 92).
    // After the window moves to (300, 300), the same box shows again where it was.
    w.move(100, 50);
    w.show();
    auto* about = child<SkinButton>(w, "aboutButton");
    QTest::mouseClick(about, Qt::LeftButton);
    MessageWindow* box = w.aboutBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->pos(), QPoint(303, 142));
    EXPECT_EQ(box->messageKind(), MessageWindow::About);
    EXPECT_TRUE(box->keepsOnClose());
    EXPECT_EQ(box->messageText(), "<font color=blue>HVB71X RAID MANAGER<br>Version 0.00.01</font>");

    QTest::mouseClick(about, Qt::LeftButton);
    EXPECT_EQ(w.aboutBox(), box);
    box->close();
    EXPECT_FALSE(box->isVisible());
    w.move(300, 300);
    QTest::mouseClick(about, Qt::LeftButton);
    EXPECT_EQ(w.aboutBox(), box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->pos(), QPoint(303, 142));  // where it was
    // Repeated clicks reuse one box, so the window never owns more than this single MessageWindow.
    EXPECT_EQ(w.findChildren<MessageWindow*>().size(), 1);
}

TEST_F(MainWindow, PopUpsStayOnScreenWhenTheWindowIsNot) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    w.move(-50, 40);
    // Each coordinate of the pop-up place is the window's position plus (203, 92), but it becomes
    // 0 when the window's coordinate is negative. So (-50, 40) gives (0, 132), and (60, -10) gives
    // (263, 0).
    EXPECT_EQ(w.popupPosition(), QPoint(0, 132));
    w.move(60, -10);
    EXPECT_EQ(w.popupPosition(), QPoint(263, 0));
    w.move(-5, -5);
    w.slotShowAboutDlg();
    EXPECT_EQ(w.aboutBox()->pos(), QPoint(0, 0));
    // Event pop-ups use the same clamped place as the about box.
    w.eventMessage(ControllerPlugged, 0, 0, 0);
    ASSERT_EQ(popupsOf(w).size(), 1);
    EXPECT_EQ(popupsOf(w)[0]->pos(), QPoint(0, 0));
}

TEST_F(MainWindow, DraggingMovesTheWindow) {
    startOn(EnclosureBuilder{});
    HVRaidMgrDlg w(kStill);
    w.move(100, 100);
    w.show();
    // A right-button press starts the drag. Moving 30 by 20 pixels while the button is held moves
    // the window by the same amount.
    sendMouse(&w, QEvent::MouseButtonPress, QPoint(400, 300), Qt::RightButton, Qt::RightButton);
    const QPoint start = w.pos();
    // The global point is computed from the pressed point, because the window has not moved yet
    // when the event is built.
    QMouseEvent move(QEvent::MouseMove, QPointF(430, 320),
                     QPointF(w.mapToGlobal(QPoint(400, 300)) + QPoint(30, 20)), Qt::NoButton, Qt::RightButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    EXPECT_EQ(w.pos(), start + QPoint(30, 20));
    sendMouse(&w, QEvent::MouseButtonRelease, QPoint(430, 320), Qt::RightButton, Qt::NoButton);
}

TEST_F(MainWindow, TheSelectionSlotRepairsAndKeepsTheKey) {
    startOn(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    HVRaidMgrDlg w(kStill);
    // Bytes after the sixth are dropped, and the controller byte becomes the API's current
    // controller. A controller index with nothing behind it sets the current controller back to 0.
    SelectionKey key = makeSelectionKey(kSelectController, 1);
    key.append("extra");
    w.slotUpdateSelectedInfo(key);
    EXPECT_EQ(w.currentSelection().size(), 6);
    EXPECT_EQ(selectionByte(w.currentSelection(), kKeyController), 1);
    EXPECT_EQ(g_raidApi.currentController, 1);
    w.slotUpdateSelectedInfo(makeSelectionKey(kSelectController, 3));  // no such controller
    EXPECT_EQ(g_raidApi.currentController, 0);
}

// --- Notices ----------------------------------------------------------------

TEST_F(MainWindow, APluggedControllerReachesTheWindowWithinOnePeriod) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    // kQuick lets the monitor pick up the rewritten enclosure well within the three-second wait.
    HVRaidMgrDlg w(kQuick);
    QSignalSpy info(&w, &HVRaidMgrDlg::InfoChanged);
    QSignalSpy unplugged(&w, &HVRaidMgrDlg::CurrentControllerUnplugged);
    rewrite(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.shownControllerCount() == 2; }, 3000));
    ASSERT_GE(info.size(), 1);
    // InfoChanged first carries false here, while controllers remain. When the last controller is
    // pulled it carries true, as the next test shows.
    EXPECT_EQ(info[0][0].toBool(), false);
    // CurrentControllerUnplugged is emitted exactly once, and it carries the window's current
    // selection.
    ASSERT_EQ(unplugged.size(), 1);
    EXPECT_EQ(unplugged[0][0].toByteArray(), w.currentSelection());
    // controllersPresent reads 1 even with two controllers shown, and 0 once none are left.
    EXPECT_EQ(g_raidApi.controllersPresent, 1);
    EXPECT_EQ(w.previousShownControllerCount(), 1);
    EXPECT_EQ(w.monitor().pendingNotices(), 0u);  // each block released after its slot
}

TEST_F(MainWindow, TheLastControllerPulledOutEmptiesTheWindow) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kQuick);
    QSignalSpy info(&w, &HVRaidMgrDlg::InfoChanged);
    rewrite(EnclosureBuilder{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.shownControllerCount() == 0; }, 3000));
    ASSERT_GE(info.size(), 1);
    EXPECT_EQ(info.last()[0].toBool(), true);
    EXPECT_EQ(g_raidApi.controllersPresent, 0);
    EXPECT_EQ(w.previousShownControllerCount(), 0);
}

TEST_F(MainWindow, WhileBusyAnEmptyRescanChangesNothing) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    QSignalSpy info(&w, &HVRaidMgrDlg::InfoChanged);
    // These slot calls are made directly under kStill, so each step is controlled by the test.
    // While the API is busy, a notice with its first argument false changes nothing and emits
    // nothing. The same call after setBusy(false) empties the window and emits InfoChanged(true).
    setBusy(true);
    HVB74X_EVENTINFO notice = setNotice();
    w.slotUpdateControllerState(false, &notice, 1);
    EXPECT_EQ(w.shownControllerCount(), 1);
    EXPECT_EQ(info.size(), 0);
    setBusy(false);
    w.slotUpdateControllerState(false, &notice, 1);
    EXPECT_EQ(w.shownControllerCount(), 0);
    ASSERT_EQ(info.size(), 1);
    EXPECT_TRUE(info[0][0].toBool());
}

TEST_F(MainWindow, WhileBusyASetNoticeWithFewerControllersIsDropped) {
    startOn(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    HVRaidMgrDlg w(kStill);
    // The raw bytes of the whole table are kept, so that a dropped notice can be shown to leave
    // every byte unchanged.
    const std::vector<char> before(
        reinterpret_cast<const char*>(w.shownControllers()),
        reinterpret_cast<const char*>(w.shownControllers() + kMaxTableControllers));
    QSignalSpy info(&w, &HVRaidMgrDlg::InfoChanged);
    QSignalSpy unplugged(&w, &HVRaidMgrDlg::CurrentControllerUnplugged);
    // The enclosure is rewritten and scanned again, so the API now has one controller, fewer than
    // the two the window shows.
    rewrite(EnclosureBuilder{}.add(stripeBridge()));
    ASSERT_EQ(g_raidApi.scanControllers(), 1);
    setBusy(true);
    HVB74X_EVENTINFO notice = setNotice();
    w.slotUpdateControllerState(true, &notice, 1);
    EXPECT_EQ(w.shownControllerCount(), 2);
    EXPECT_EQ(std::memcmp(w.shownControllers(), before.data(), before.size()), 0);
    EXPECT_EQ(info.size(), 0);
    EXPECT_EQ(unplugged.size(), 0);
    // Not busy: the same notice goes through.
    setBusy(false);
    w.slotUpdateControllerState(true, &notice, 1);
    EXPECT_EQ(w.shownControllerCount(), 1);
    EXPECT_EQ(info.size(), 1);
    EXPECT_EQ(unplugged.size(), 1);
}

// The configuration page shows the third controller when it is pulled: the
// page goes to the first controller and tells the window and the
// information page so, once.
TEST_F(MainWindow, TheConfigurationPageLeavesAPulledControllerForTheFirst) {
    startOn(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()).add(stripeBridge("0003", 5)));
    HVRaidMgrDlg w(kQuick);
    ConfigurationPage* page = w.configPage();
    auto* combo = child<QComboBox>(*page, "controllerCombo");
    // Choosing the third entry moves both the window's selection and the information page's key to
    // controller 2, as the asserts check.
    combo->setCurrentIndex(2);
    ASSERT_EQ(selectionByte(w.currentSelection(), kKeyController), 2);
    ASSERT_EQ(selectionByte(w.informationPage()->currentKey(), kKeyController), 2);

    QSignalSpy told(page, &ConfigurationPage::ControllerChanged);
    rewrite(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.shownControllerCount() == 2; }, 3000));
    // After the pull, the page reports its change exactly once, and the key it reports is for the
    // first controller.
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0][0].toByteArray(), makeSelectionKey(kSelectController, 0));
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(selectionByte(w.currentSelection(), kKeyController), 0);
    EXPECT_EQ(selectionByte(w.informationPage()->currentKey(), kKeyController), 0);
}

TEST_F(MainWindow, CreatedVolumesAreCollectedOnce) {
    startOn(EnclosureBuilder{}.add(stripeBridge()).add(plainBridge()));
    HVRaidMgrDlg w(kStill);
    QSignalSpy info(&w, &HVRaidMgrDlg::InfoChanged);
    const ControllerTable table = g_raidApi.copyControllers();
    // Two records each report a created volume, yet only one event is logged and one pop-up shown.
    // Both are named from the first controller's first volume, using 40 bytes of model name and 20
    // of serial number.
    HVB74X_EVENTINFO records[2] = {
        recordOf(table.controllers[0].Status, {{RaidCreated, 0, 0x01, 0}}),
        recordOf(table.controllers[1].Status, {{RaidCreated, 1, 0x01, 0}}),
    };
    w.slotUpdateControllerState(true, records, 2);
    ASSERT_EQ(g_raidApi.eventList.size(), 1);
    const RAID_PORT& raid = table.controllers[0].Status.Raid[0];
    const QString name = ata(raid.ModelName, 40) + " (" + ata(raid.SerialNumber, 20) + ")";
    EXPECT_EQ(g_raidApi.eventList[0].Source, name);
    EXPECT_EQ(g_raidApi.eventList[0].Message, name + " is created.");
    EXPECT_EQ(popupsOf(w).size(), 1);
    ASSERT_EQ(info.size(), 1);
    EXPECT_TRUE(info[0][0].toBool());
    // Flags 0 and type 13 say nothing; a notice with no records still refreshes.
    HVB74X_EVENTINFO quiet =
        recordOf(table.controllers[0].Status, {{RaidCreated, 0, 0, 0}, {RebuildProgress, 0, 0, 0}});
    w.slotUpdateControllerState(true, &quiet, 1);
    w.slotUpdateControllerState(true, nullptr, 0);
    EXPECT_EQ(g_raidApi.eventList.size(), 1);
    // InfoChanged fires once per slot call, three calls in all, even when the call logs nothing.
    EXPECT_EQ(info.size(), 3);
}

TEST_F(MainWindow, DeletedVolumesAreNamedAsTheyWere) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    // The record's snapshot carries the old names, so the message names the volume as it was in
    // the record rather than as it is in the live table.
    ControllerStatusRecord before = g_raidApi.copyControllers().controllers[0].Status;
    setAta(before.Raid[0].ModelName, "OLD STRIPE");
    setAta(before.Raid[0].SerialNumber, "S-OLD");
    HVB74X_EVENTINFO record = recordOf(before, {{RaidDeleted, 0, 0x01, 0}});
    w.slotUpdateControllerState(true, &record, 1);
    ASSERT_EQ(g_raidApi.eventList.size(), 1);
    EXPECT_EQ(g_raidApi.eventList[0].Message, "OLD STRIPE (S-OLD) is deleted.");
    EXPECT_EQ(g_raidApi.eventList[0].Severity, 1);
}

TEST_F(MainWindow, UnplugEventsNameTheDiskAsItWasPlugEventsAsItIs) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    // Only the snapshot's port 2 gets new names. The unplug message must use them, while the plug
    // message uses the window's current table.
    ControllerStatusRecord snapshot = g_raidApi.copyControllers().controllers[0].Status;
    setAta(snapshot.Sata[2].ModelName, "GONE DISK");
    setAta(snapshot.Sata[2].SerialNumber, "G-1");
    HVB74X_EVENTINFO records[1] = {recordOf(snapshot, {{DiskUnplugged, 0, 0, 2}, {DiskPlugged, 0, 0, 2}})};
    w.slotUpdateControllerState(true, records, 1);
    ASSERT_EQ(g_raidApi.eventList.size(), 2);
    EXPECT_EQ(g_raidApi.eventList[0].Message, "The disk (GONE DISK, G-1) is unplugged.");
    EXPECT_EQ(g_raidApi.eventList[0].Source, "DISK (GONE DISK, G-1)");
    const SataPortRecord& now = w.shownControllers()[0].Status.Sata[2];
    EXPECT_EQ(g_raidApi.eventList[1].Message,
              "The disk (" + ata(now.ModelName, 40) + ", " + ata(now.SerialNumber, 20) + ") is plugged in.");
    const auto popups = popupsOf(w);
    ASSERT_EQ(popups.size(), 2);
    EXPECT_EQ(popups[0]->pos(), popups[1]->pos());  // all at the same place
}

TEST_F(MainWindow, RebuildProgressCopiesTheVolumeRecord) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    QSignalSpy rebuild(&w, &HVRaidMgrDlg::RebuildDataChanged);
    // withLibrary edits the library's table directly. The progress slot then copies that volume
    // record into the window's table and passes a pointer to the window's copy as the third signal
    // argument.
    g_raidApi.withLibrary([](ControllerTable& t) { t.controllers[0].Status.Raid[0].MarkLevel = 4321; });
    w.slotUpdateRebuildingProgress(0, 0);
    ASSERT_EQ(rebuild.size(), 1);
    auto* record = rebuild[0][2].value<RAID_PORT*>();
    EXPECT_EQ(record, &w.shownControllers()[0].Status.Raid[0]);
    // packed reads the field out of the packed record.
    EXPECT_EQ(hvtest::packed(record->MarkLevel), 4321u);
    w.slotUpdateRebuildingProgress(4, 0);  // outside the table: nothing
    // Neither this call nor the one before it emits anything, so the single emission is still the
    // only one.
    w.slotUpdateRebuildingProgress(0, 1);
    EXPECT_EQ(rebuild.size(), 1);
}

// --- Event messages ---------------------------------------------------------

struct ExpectedEvent {
    // The event type number that is passed to eventMessage.
    int type;
    // The expected Severity of the log record, which is also the expected messageKind of the
    // pop-up.
    uint8_t severity;
    const char* message;
    const char* source;
    const char* popup;
};

TEST_F(MainWindow, EveryTypedEventHasItsRecordLogLineAndPopUp) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    // Give both tables the same names, so each text is known beforehand.
    ControllerStatusRecord named = g_raidApi.copyControllers().controllers[0].Status;
    setAta(named.Sata[1].ModelName, "DISK M");
    setAta(named.Sata[1].SerialNumber, "DS1");
    setAta(named.Raid[0].ModelName, "RAID N");
    setAta(named.Raid[0].SerialNumber, "RS1");
    g_raidApi.withLibrary([&](ControllerTable& t) { t.controllers[0].Status = named; });
    HVB74X_EVENTINFO snap = recordOf(named, {{DiskPlugged, 0, 0, 1}});
    w.slotUpdateControllerState(true, &snap, 1);  // current = named; previous entry 0 = named
    // Clearing the list left by the set-up means each row below adds exactly one entry.
    g_raidApi.eventList.clear();

    // Types 13, 16, 17 and 20 have no row; they stay silent, as the next test checks. The pop-up
    // colour follows the severity: 0 is blue, 1 is pink and 2 is red.
    const ExpectedEvent table[] = {
        {1, 0, "Plug in a new HVB71X RAID MANAGER controller.", "Controller 0",
         "<font color=blue>Plug in a new HVB71X RAID MANAGER controller!<br>The HVB71X RAID MANAGER setup "
         "and "
         "disk info is updated.</font>"},
        {2, 1, "Unplug the existing HVB71X RAID MANAGER controller.", "Controller 0",
         "<font color=pink>Unplug the existing HVB71X RAID MANAGER controller!<br>The HVB71X RAID MANAGER "
         "setup "
         "and disk info is updated.</font>"},
        {3, 0, "A member disk (DISK M, DS1) is plugged in. RAID N (RS1) is in NORMAL state.", "RAID N (RS1)",
         "<font color=blue> A member disk (DISK M, DS1) is plugged in.<br>RAID N (RS1) is in NORMAL state "
         "now.</font>"},
        {4, 0, "RAID N (RS1) has been rebuilt successfully.", "RAID N (RS1)",
         "<font color=blue>RAID N (RS1) has been rebuilt successfully.<br>It is in NORMAL state now.</font>"},
        {5, 0, "A member disk (DISK M, DS1) is plugged in. But RAID N (RS1) is still in BROKEN state.",
         "RAID N (RS1)",
         "<font color=blue> A member disk (DISK M, DS1) is plugged in.<br>But RAID N (RS1) is still in "
         "BROKEN "
         "state.</font>"},
        {6, 2, "A member disk (DISK M, DS1) is unplugged. RAID N (RS1) is in BROKEN state.", "RAID N (RS1)",
         "<font color=red> A member disk (DISK M, DS1) is unplugged.<br>RAID N (RS1) is in BROKEN "
         "state.</font>"},
        {7, 2,
         "A member disk (DISK M, DS1) is unplugged. RAID N (RS1) is in BROKEN state. The rebuilding process "
         "is "
         "suspended.",
         "RAID N (RS1)",
         "<font color=red> A member disk (DISK M, DS1) is unplugged.<br>RAID N (RS1) is in BROKEN "
         "state.<br>The "
         "rebuilding process is suspended.</font>"},
        {8, 0, "A member disk (DISK M, DS1) is plugged in. RAID N (RS1) is in DEGRADED state.",
         "RAID N (RS1)",
         "<font color=blue> A member disk (DISK M, DS1) is plugged in.<br>RAID N (RS1) is in DEGRADED "
         "state.</font>"},
        {9, 1, "A member disk (DISK M, DS1) is unplugged. RAID N (RS1) is in DEGRADED state.", "RAID N (RS1)",
         "<font color=pink> A member disk (DISK M, DS1) is unplugged.<br>RAID N (RS1) is in DEGRADED "
         "state.</font>"},
        {10, 1,
         "A member disk (DISK M, DS1) is unplugged. RAID N (RS1) is in DEGRADED state. The rebuilding "
         "process is "
         "suspended.",
         "RAID N (RS1)",
         "<font color=pink> A member disk (DISK M, DS1) is unplugged.<br>RAID N (RS1) is in DEGRADED "
         "state.<br>The rebuilding process is suspended.</font>"},
        {11, 0, "A member disk (DISK M, DS1) is plugged in. RAID N (RS1) is in REBUILDING state.",
         "RAID N (RS1)",
         "<font color=blue> A member disk (DISK M, DS1) is plugged in.<br>RAID N (RS1) is in REBUILDING "
         "state.</font>"},
        {12, 1, "A member disk (DISK M, DS1) is unplugged. But RAID N (RS1) is still in REBUILDING state.",
         "RAID N (RS1)",
         "<font color=pink> A member disk (DISK M, DS1) is unplugged.<br>But RAID N (RS1) is still in "
         "REBUILDING state.</font>"},
        {14, 0, "The disk (DISK M, DS1) is plugged in.", "DISK (DISK M, DS1)",
         "<font color=blue>The disk (DISK M, DS1) is just plugged in.</font>"},
        {15, 1, "The disk (DISK M, DS1) is unplugged.", "DISK (DISK M, DS1)",
         "<font color=pink>The disk (DISK M, DS1) is just unplugged.</font>"},
        {18, 0, "RAID N (RS1) is created.", "RAID N (RS1)",
         "<font color=blue>RAID N (RS1) is created.</font>"},
        {19, 1, "RAID N (RS1) is deleted.", "RAID N (RS1)",
         "<font color=pink>RAID N (RS1) is deleted.</font>"},
        {21, 0, "A member disk (DISK M, DS1) is plugged in. RAID N (RS1) is in Backup state.", "RAID N (RS1)",
         "<font color=blue> A member disk (DISK M, DS1) is plugged in.<br>RAID N (RS1) is in Backup "
         "state.</font>"},
    };
    // Every pop-up in the loop must open at this one place.
    const QPoint place = w.popupPosition();
    for (const ExpectedEvent& e : table) {
        SCOPED_TRACE(e.type);
        const auto before = popupsOf(w).size();
        const auto logged = g_raidApi.eventList.size();
        const QDateTime start = QDateTime::currentDateTime();
        // Controller 0, volume 0 and port 1 are the entries that were renamed above, so every text
        // is known beforehand.
        w.eventMessage(e.type, 0, 0, 1);
        ASSERT_EQ(g_raidApi.eventList.size(), logged + 1);
        const EventRecord& r = g_raidApi.eventList.last();
        EXPECT_EQ(r.Severity, e.severity);
        EXPECT_EQ(r.Message, QString::fromUtf8(e.message));
        EXPECT_EQ(r.Source, QString::fromUtf8(e.source));
        // One second of slack allows for the record's time having less precision than the start
        // time.
        EXPECT_GE(r.Time, start.addSecs(-1));
        const auto popups = popupsOf(w);
        ASSERT_EQ(popups.size(), before + 1);
        MessageWindow* popup = popups.last();
        EXPECT_EQ(popup->messageText(), QString::fromUtf8(e.popup));
        EXPECT_EQ(popup->messageKind(), e.severity);
        EXPECT_FALSE(popup->keepsOnClose());
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(popup->pos(), place);
    }
    // Every event reached the event log as one line (after the one of the set-up).
    QFile log(QString::fromStdString((dir() / "HVRaidEvent.log").string()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly | QIODevice::Text));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // The log holds one line from the set-up, then 17 rows, then an empty piece after the final
    // newline, giving 19 lines. The last row is therefore at index 17.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(table)) + 2);  // the last one is empty
    EXPECT_TRUE(lines[std::size(table)].endsWith("RAID N (RS1) is in Backup state."));
}

TEST_F(MainWindow, TypesWithoutARowSayNothing) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    HVRaidMgrDlg w(kStill);
    // Types without a row, including negative and very large numbers, neither log anything nor
    // open a pop-up.
    for (int type : {-1, 0, 13, 16, 17, 20, 22, 1000}) w.eventMessage(type, 0, 0, 0);
    EXPECT_TRUE(g_raidApi.eventList.isEmpty());
    EXPECT_TRUE(popupsOf(w).isEmpty());
    // Names outside the tables read as empty texts.
    w.eventMessage(DiskPlugged, 7, 0, 9);
    ASSERT_EQ(g_raidApi.eventList.size(), 1);
    EXPECT_EQ(g_raidApi.eventList[0].Message, "The disk (, ) is plugged in.");
}

// --- Bad enclosure files ----------------------------------------------------

TEST_F(MainWindow, AMalformedEnclosureLeavesTheWindowEmptyWithOneMessage) {
    // Standard error is captured so the test can count the messages the app writes across all
    // cycles.
    testing::internal::CaptureStderr();
    // The enclosure text stops in the middle of the JSON.
    install("{ \"bridges\": [ { \"chip\": ");
    const int found = g_raidApi.scanControllers();
    // controllersPresent is set from the scan, so here it is 0.
    g_raidApi.controllersPresent = found > 0;
    {
        CountingBackend backend;
        HVRaidMgrDlg w(kQuick, &backend);
        w.show();
        // Several cycles read the file again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return backend.looks >= 4; }, 10000));
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.shownControllerCount(), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, 0);
    // Several reads fail, but exactly one line comes from the app, so the error is reported once
    // rather than on every cycle.
    EXPECT_EQ(ownLines(err), 1) << err;
}

TEST_F(MainWindow, AnEnclosureThatVanishesLeavesTheWindowEmptyWithOneMessage) {
    startOn(EnclosureBuilder{}.add(stripeBridge()));
    testing::internal::CaptureStderr();
    {
        CountingBackend backend;
        HVRaidMgrDlg w(kQuick, &backend);
        w.show();
        // The file is removed after the window is shown, so the first cycles still read the
        // enclosure.
        std::filesystem::remove(enclosureFile());
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.shownControllerCount() == 0; }, 3000));
        // Several cycles after the one that emptied the window read the file again.
        const int emptied = backend.looks;
        // Three more reads after the emptying cycle must still add only the single message counted
        // below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return backend.looks >= emptied + 3; }, 10000));
        EXPECT_TRUE(w.isVisible());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ownLines(err), 1) << err;
}

// --- Pictures ---------------------------------------------------------------

TEST_F(MainWindow, PicturesOfTheWindowAndItsPopUps) {
    // The demo enclosure, as scripts/run.sh shows it.
    TempDir demo;
    // The copy keeps the bundled demo untouched, and the platform reads the copy.
    std::filesystem::copy_file(HVRAID_DEMO_ENCLOSURE, demo / "demo.json");
    ScopedSimPlatform platform(demo / "demo.json");
    ASSERT_EQ(g_raidApi.scanControllers(), 2);
    g_raidApi.controllersPresent = 1;
    HVRaidMgrDlg w(kStill);
    w.move(0, 0);
    w.show();
    QApplication::processEvents();
    // saveScreen writes the picture under build/screens/ with this name.
    EXPECT_TRUE(saveScreen(windowPicture(w), "main_window_information"));

    QTest::mouseClick(child<ShapedButton>(w, "configTabButton"), Qt::LeftButton, {}, QPoint(50, 33));
    QApplication::processEvents();
    EXPECT_TRUE(saveScreen(windowPicture(w), "main_window_configuration"));

    w.slotShowAboutDlg();
    QApplication::processEvents();
    EXPECT_TRUE(saveScreen(windowPicture(w), "main_window_about"));
    w.aboutBox()->close();

    // There is one event for each severity, each with the picture name it is saved under.
    const std::pair<int, const char*> severities[] = {{DiskPlugged, "event_popup_info"},
                                                      {DiskUnplugged, "event_popup_warning"},
                                                      {MemberUnpluggedBroken, "event_popup_error"}};
    const ControllerTable table = g_raidApi.copyControllers();
    for (const auto& [type, name] : severities) {
        // Through the notice slot, so an unplug names the disk from its snapshot.
        HVB74X_EVENTINFO record = recordOf(table.controllers[0].Status, {{type, 0, 0, 1}});
        w.slotUpdateControllerState(true, &record, 1);
        MessageWindow* popup = popupsOf(w).last();
        QApplication::processEvents();
        EXPECT_TRUE(saveScreen(renderShaped(popup), name));
        // Closing each pop-up leaves only the next record's new pop-up visible in its picture.
        popup->close();
    }
}

}  // namespace
