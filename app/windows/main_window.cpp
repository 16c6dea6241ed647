/*
 * Builds the frameless, skinned main window with its caption buttons, two tab buttons and a stack
 * holding the information and configuration pages, and wires them so that a selection made on one
 * page reaches the other page and the window's selection key. Notices from the monitor thread and
 * from the configuration page arrive at slotUpdateControllerState, which keeps a current and a
 * previous copy of the controller table. A set-change notice refreshes the pages and re-aims their
 * selection. A typed notice stores snapshots, writes a log entry and shows a popup per event, then
 * refreshes the pages through InfoChanged. The destructor stops both threads before the widgets
 * go.
 */
#include "app/windows/main_window.h"

#include <QApplication>
#include <QBitmap>
#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/hvraidapi.h"
#include "app/widgets/shaped_button.h"
#include "app/widgets/skin_button.h"
#include "app/windows/configuration_page.h"
#include "app/windows/message_window.h"
#include "app/windows/raid_disk_page.h"

namespace {

const QString kWindowTitle = QStringLiteral("HVB71X RAID MANAGER");
const QString kVersion = QStringLiteral("0.00.01");
// The top-left corner of the page stack inside the window.
const QPoint kPageStackPos(136, 60);
// The most distinct RAID indices gathered per notice in the created list or in the deleted list.
constexpr int kMaxCollectedRaids = 12;

// What an event's texts name, and which of the window's tables they read.
enum class Names { Controller, Disk, Raid, Member };
// Controller events read no table. Additions read the current table, and removals read the
// previous one, because only that table still describes the removed disk or volume.
enum class Table { None, Current, Previous };

// One row per event type: how severe it is, which table its names come from, which names fill its
// placeholders, and its two texts.
struct EventText {
    int type;
    uint8_t severity;  // 0 Info, 1 Warning, 2 Error: also the popup's kind
    Table table;
    Names names;
    const char* message;  // the event log's message
    const char* popup;    // the popup's rich text, without its colour
};

// The event texts. Placeholders: the title for the controller
// events; disk model and serial for the disk events; RAID name and serial
// for the RAID events; disk model, disk serial, RAID name and RAID serial
// for the member events.
const EventText kEventTexts[] = {
    {1, 0, Table::None, Names::Controller, "Plug in a new %1 controller.",
     "Plug in a new %1 controller!<br>The %1 setup and disk info is updated."},
    {2, 1, Table::None, Names::Controller, "Unplug the existing %1 controller.",
     "Unplug the existing %1 controller!<br>The %1 setup and disk info is updated."},
    {3, 0, Table::Current, Names::Member, "A member disk (%1, %2) is plugged in. %3 (%4) is in NORMAL state.",
     " A member disk (%1, %2) is plugged in.<br>%3 (%4) is in NORMAL state now."},
    {4, 0, Table::Current, Names::Raid, "%1 (%2) has been rebuilt successfully.",
     "%1 (%2) has been rebuilt successfully.<br>It is in NORMAL state now."},
    {5, 0, Table::Current, Names::Member,
     "A member disk (%1, %2) is plugged in. But %3 (%4) is still in BROKEN state.",
     " A member disk (%1, %2) is plugged in.<br>But %3 (%4) is still in BROKEN state."},
    {6, 2, Table::Previous, Names::Member, "A member disk (%1, %2) is unplugged. %3 (%4) is in BROKEN state.",
     " A member disk (%1, %2) is unplugged.<br>%3 (%4) is in BROKEN state."},
    {7, 2, Table::Previous, Names::Member,
     "A member disk (%1, %2) is unplugged. %3 (%4) is in BROKEN state. The rebuilding process is suspended.",
     " A member disk (%1, %2) is unplugged.<br>%3 (%4) is in BROKEN state.<br>The rebuilding process is "
     "suspended."},
    {8, 0, Table::Current, Names::Member, "A member disk (%1, %2) is plugged in. %3 (%4) is in DEGRADED state.",
     " A member disk (%1, %2) is plugged in.<br>%3 (%4) is in DEGRADED state."},
    {9, 1, Table::Previous, Names::Member, "A member disk (%1, %2) is unplugged. %3 (%4) is in DEGRADED state.",
     " A member disk (%1, %2) is unplugged.<br>%3 (%4) is in DEGRADED state."},
    {10, 1, Table::Previous, Names::Member,
     "A member disk (%1, %2) is unplugged. %3 (%4) is in DEGRADED state. The rebuilding process is suspended.",
     " A member disk (%1, %2) is unplugged.<br>%3 (%4) is in DEGRADED state.<br>The rebuilding process is "
     "suspended."},
    {11, 0, Table::Current, Names::Member,
     "A member disk (%1, %2) is plugged in. %3 (%4) is in REBUILDING state.",
     " A member disk (%1, %2) is plugged in.<br>%3 (%4) is in REBUILDING state."},
    {12, 1, Table::Previous, Names::Member,
     "A member disk (%1, %2) is unplugged. But %3 (%4) is still in REBUILDING state.",
     " A member disk (%1, %2) is unplugged.<br>But %3 (%4) is still in REBUILDING state."},
    {14, 0, Table::Current, Names::Disk, "The disk (%1, %2) is plugged in.",
     "The disk (%1, %2) is just plugged in."},
    {15, 1, Table::Previous, Names::Disk, "The disk (%1, %2) is unplugged.", "The disk (%1, %2) is just unplugged."},
    {18, 0, Table::Current, Names::Raid, "%1 (%2) is created.", "%1 (%2) is created."},
    {19, 1, Table::Previous, Names::Raid, "%1 (%2) is deleted.", "%1 (%2) is deleted."},
    {21, 0, Table::Current, Names::Member, "A member disk (%1, %2) is plugged in. %3 (%4) is in Backup state.",
     " A member disk (%1, %2) is plugged in.<br>%3 (%4) is in Backup state."},
};

// A linear search over the texts. A type without a row, such as 13 or 20, returns null, and
// eventMessage then shows nothing.
const EventText* eventTextOf(int type) {
    for (const EventText& text : kEventTexts)
        if (text.type == type) return &text;
    return nullptr;
}

// Severity 0 is blue, 1 is pink, and anything else is red.
const char* severityColour(uint8_t severity) {
    switch (severity) {
        case 0:
            return "blue";
        case 1:
            return "pink";
        default:
            return "red";
    }
}

// Fills %1, %2, ... in one pass, so a '%' inside a value stays as it is.
QString fill(const QString& pattern, const QStringList& values) {
    // The number of values follows Names: one for a controller, two for a disk or a RAID, four for
    // a member. Any other count returns the pattern unfilled.
    switch (values.size()) {
        case 1:
            return pattern.arg(values[0]);
        case 2:
            return pattern.arg(values[0], values[1]);
        case 4:
            return pattern.arg(values[0], values[1], values[2], values[3]);
        default:
            return pattern;
    }
}

// The field width is narrowed to uint8_t for the library's call.
QString ataText(const char* field, std::size_t width) {
    return CHVRaidAPI::ataStringToQString(field, static_cast<uint8_t>(width));
}

// Only a notice made of exactly one record holding exactly one ControllerSetChanged event counts
// as a change of the controller set.
bool isSetNotice(const HVB74X_EVENTINFO* records, int count) {
    return count == 1 && records && records[0].EventCount == 1 && records[0].Events[0].Type == ControllerSetChanged;
}

// A (RAID index, controller) pair of the created or deleted list.
struct CollectedRaid {
    uint8_t raid;
    uint8_t controller;
};

// Adds the RAID indices that an event's flags name, taken from the port's
// pages in `entry`, unless the list holds the same RAID index already.
void collectRaids(std::vector<CollectedRaid>& list, const ControllerRecord* table, const ControllerEvent& event) {
    // Zero flags, or a controller or port outside the table, add nothing.
    if (event.RaidOrFlags == 0 || event.Controller >= kMaxTableControllers || event.Port >= kPortsPerController)
        return;
    const SataPortRecord& port = table[event.Controller].Status.Sata[event.Port];
    const auto add = [&](uint8_t raid) {
        const bool known =
            std::any_of(list.begin(), list.end(), [raid](const CollectedRaid& c) { return c.raid == raid; });
        // Duplicates are detected by RAID index alone, not by controller, and the list stops
        // growing at kMaxCollectedRaids.
        if (!known && list.size() < kMaxCollectedRaids) list.push_back({raid, event.Controller});
    };
    // Bit 0 names the RAID of the port's page 0, and bit 1 that of page 1. With flags 3 and both
    // pages in RAID 0, a single entry is added.
    if (event.RaidOrFlags & 0x01) add(port.Page0RaidIndex);
    if (event.RaidOrFlags & 0x02) add(port.Page1RaidIndex);
}

}  // namespace

// The table is copied only when controllers are present; the monitor's notices update it
// afterwards.
HVRaidMgrDlg::HVRaidMgrDlg(MonitorPeriods monitorPeriods, MonitorBackend* monitorBackend)
    : QWidget(nullptr, Qt::FramelessWindowHint), monitorThread(monitorPeriods, monitorBackend) {
    // The window's copy of the table.
    if (g_raidApi.controllersPresent) {
        const ControllerTable table = g_raidApi.copyControllers();
        std::memcpy(currentControllers, table.controllers, sizeof currentControllers);
        currentControllerCount = table.count;
    }

    // The first selection.
    selectionKey = makeSelectionKey(kSelectNothing, 0);
    // The starting key names nothing and is normalised by the library before the pages read its
    // bytes.
    g_raidApi.normaliseSelection(selectionKey);

    // The skin.
    initImagePaths();
    // Every skin image except the mask is loaded and kept.
    for (int i = 0; i < ImageCount; ++i)
        if (i != Mask) skinPixmaps[i] = QPixmap(skinImagePaths[i]);
    // The mask is read once, for the shape, and not kept: as a pixmap it
    // would stay in the pixmap cache, 1.6 MB that nothing draws.
    setMask(skinMask(QImage(skinImagePaths[Mask])));
    // The background image is painted as the window's palette brush, and the window takes that
    // image's size.
    QPalette shade = palette();
    shade.setBrush(backgroundRole(), QBrush(skinPixmaps[Background]));
    setPalette(shade);
    resize(skinPixmaps[Background].size());
    setWindowTitle(kWindowTitle);
    setWindowIcon(QIcon(QStringLiteral(":/Images/Raidlogo.png")));

    // The title pictures.
    const QPixmap title(QStringLiteral(":/Images/RaidAPTitle.bmp"));
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setPixmap(title);
    titleLabel->setGeometry(QRect(QPoint(200, 0), title.size()));
    titleLabel->show();
    const QPixmap company(QStringLiteral(":/Images/Company.bmp"));
    companyLabel = new QLabel(this);
    companyLabel->setObjectName(QStringLiteral("companyLabel"));
    companyLabel->setPixmap(company);
    companyLabel->setGeometry(QRect(QPoint(0, 468), company.size()));
    companyLabel->show();

    // The caption buttons.
    minimizeButton = makeCaptionButton(MiniNormal, 651, tr("Minimize window"), "minimizeButton");
    closeButton = makeCaptionButton(CloseNormal, 682, tr("Close window"), "closeButton");
    aboutButton = makeCaptionButton(AboutNormal, 716, tr("About %1 ...").arg(kWindowTitle), "aboutButton");
    connect(minimizeButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    // Closing the window ends the whole application.
    connect(closeButton, &QAbstractButton::clicked, qApp, &QCoreApplication::quit);
    connect(aboutButton, &QAbstractButton::clicked, this, &HVRaidMgrDlg::slotShowAboutDlg);

    // The tab buttons.
    infoTabButton = new ShapedButton(&skinPixmaps[InfoTabNormal], &skinPixmaps[InfoTabClick],
                                     &skinPixmaps[InfoTabRollover], &skinPixmaps[TabMask], kInfoTabId, this);
    // The two tabs share one mask and carry the ids that slotCheckButtonPressed compares.
    infoTabButton->setObjectName(QStringLiteral("infoTabButton"));
    infoTabButton->setGeometry(QRect(QPoint(33, 90), skinPixmaps[InfoTabNormal].size()));
    infoTabButton->setToolTip(tr("%1 information").arg(QStringLiteral("Raid Manager")));
    infoTabButton->show();
    configTabButton = new ShapedButton(&skinPixmaps[ConfigTabNormal], &skinPixmaps[ConfigTabClick],
                                       &skinPixmaps[ConfigTabRollover], &skinPixmaps[TabMask], kConfigTabId, this);
    configTabButton->setObjectName(QStringLiteral("configTabButton"));
    configTabButton->setGeometry(QRect(QPoint(33, 156), skinPixmaps[ConfigTabNormal].size()));
    configTabButton->setToolTip(tr("%1 configuration...").arg(QStringLiteral("Raid Manager")));
    configTabButton->show();
    connect(infoTabButton, &QAbstractButton::clicked, this, &HVRaidMgrDlg::slotShowRaidDiskPage);
    connect(configTabButton, &QAbstractButton::clicked, this, &HVRaidMgrDlg::slotShowConfigRaidPage);
    // buttonPressed lets the window clear the tab that was pressed before, so only one tab stays
    // selected.
    connect(infoTabButton, &ShapedButton::buttonPressed, this, &HVRaidMgrDlg::slotCheckButtonPressed);
    connect(configTabButton, &ShapedButton::buttonPressed, this, &HVRaidMgrDlg::slotCheckButtonPressed);

    // The pages.
    pageStack = new QStackedWidget(this);
    pageStack->setObjectName(QStringLiteral("pageStack"));
    // Both pages start from the controller and RAID bytes of the normalised starting key.
    const char keyController = static_cast<char>(selectionByte(selectionKey, kKeyController));
    const char keyRaid = static_cast<char>(selectionByte(selectionKey, kKeyRaid));
    raidDiskPage = new RaidDiskPage(&skinPixmaps[PageBackground], keyController, keyRaid);
    configurationPage = new ConfigurationPage(&skinPixmaps[PageBackground], keyController);
    pageStack->addWidget(raidDiskPage);
    pageStack->addWidget(configurationPage);
    // A selection on the information page updates the window's key and the configuration page.
    connect(raidDiskPage, &RaidDiskPage::SelectedTreeItemChanged, this, &HVRaidMgrDlg::slotUpdateSelectedInfo);
    connect(raidDiskPage, &RaidDiskPage::SelectedTreeItemChanged, configurationPage,
            &ConfigurationPage::slotUpdateSelectedInfo);
    // A controller switch on the configuration page updates the window's key and the information
    // page, so neither page hears its own change back.
    connect(configurationPage, &ConfigurationPage::ControllerChanged, this, &HVRaidMgrDlg::slotUpdateSelectedInfo);
    connect(configurationPage, &ConfigurationPage::ControllerChanged, raidDiskPage,
            &RaidDiskPage::slotUpdateSelectedInfo);
    // After a set change, both pages are re-aimed at the normalised key.
    connect(this, &HVRaidMgrDlg::CurrentControllerUnplugged, raidDiskPage, &RaidDiskPage::slotUpdateSelectedInfo);
    connect(this, &HVRaidMgrDlg::CurrentControllerUnplugged, configurationPage,
            &ConfigurationPage::slotUpdateSelectedInfo);
    // InfoChanged redraws both pages from fresh copies of the table.
    connect(this, &HVRaidMgrDlg::InfoChanged, raidDiskPage, &RaidDiskPage::slotRefreshGUIData);
    connect(this, &HVRaidMgrDlg::InfoChanged, configurationPage, &ConfigurationPage::slotRefreshGUIData);
    connect(this, &HVRaidMgrDlg::RebuildDataChanged, raidDiskPage, &RaidDiskPage::slotUpdateRebuildProgress);

    // The stack, with the information page and its tab pressed.
    pageStack->setGeometry(QRect(kPageStackPos, skinPixmaps[PageBackground].size()));
    // The information page is shown first, and pressedTabButtonId must match the selected tab so
    // that the first press on the configuration tab clears it.
    slotShowRaidDiskPage();
    pressedTabButtonId = kInfoTabId;
    infoTabButton->setSelected(true);
    pageStack->show();

    // The heartbeat thread, the notice connections, and the monitor last,
    // once everything it may reach is connected.
    heartbeatThread.setObjectName(QStringLiteral("HVHeartbeat"));  // the threads' names in the system
    // The names are set before start, so the threads carry them from the beginning.
    monitorThread.setObjectName(QStringLiteral("HVMonitor"));
    // The heartbeat starts at once; the monitor starts only after every connection it can reach is
    // in place.
    heartbeatThread.start();
    connect(&monitorThread, &StateMonitorThread::controllerStateChanged, this,
            &HVRaidMgrDlg::slotUpdateControllerState);
    connect(&monitorThread, &StateMonitorThread::RebuildProgressChanged, this,
            &HVRaidMgrDlg::slotUpdateRebuildingProgress);
    // The configuration page's update notice goes through the same handler as the monitor's
    // notices.
    connect(configurationPage, &ConfigurationPage::signalUpdateUI, this, &HVRaidMgrDlg::slotUpdateControllerState);
    monitorThread.start();
}

// Stop is requested from both threads before either is waited for, so the two can wind down
// together.
HVRaidMgrDlg::~HVRaidMgrDlg() {
    // Both threads first: a stop ends a pending wait at once, a library call
    // under way is finished. Only then do the pages and the table go.
    monitorThread.requestStop();
    heartbeatThread.requestStop();
    monitorThread.stopAndWait();
    heartbeatThread.wait();
    // Notices still queued for this window go with it; the pages, the popups
    // and the about box go with the QWidget base.
}

// The file names must follow the order of ImageIndex, one per entry up to ImageCount; each caption
// or tab button's normal, click and rollover faces sit next to each other.
void HVRaidMgrDlg::initImagePaths() {
    static const char* const kFiles[ImageCount] = {
        "RaidGUI.bmp",         "RaidGUI_mask.bmp",   "subpage_bg.bmp",     "about_normal.bmp",
        "about_click.bmp",     "about_rollover.bmp", "mini_normal.bmp",    "mini_click.bmp",
        "mini_rollover.bmp",   "close_normal.bmp",   "close_click.bmp",    "close_rollover.bmp",
        "RaidST_normal.bmp",   "RaidST_click.bmp",   "RaidST_rollover.bmp", "Config_normal.bmp",
        "Config_click.bmp",    "Config_rollover.bmp", "TabButton_mask.bmp",
    };
    for (int i = 0; i < ImageCount; ++i)
        skinImagePaths[i] = QStringLiteral(":/Images/") + QLatin1String(kFiles[i]);
}

// Takes the face at normal and the two that follow it as the click and rollover faces, and places
// the button on the top edge at x.
SkinButton* HVRaidMgrDlg::makeCaptionButton(ImageIndex normal, int x, const QString& toolTip, const char* name) {
    auto* button = new SkinButton(this);
    button->setObjectName(QLatin1String(name));
    button->setFaces(&skinPixmaps[normal], &skinPixmaps[normal + 1], &skinPixmaps[normal + 2]);
    button->setCurrentPixmap(&skinPixmaps[normal]);
    button->setGeometry(QRect(QPoint(x, 0), skinPixmaps[normal].size()));
    button->setToolTip(toolTip);
    button->show();
    return button;
}

// --- Dragging ---------------------------------------------------------------

void HVRaidMgrDlg::mousePressEvent(QMouseEvent* event) { drag.press(event); }

// Dragging the frameless window is left entirely to the drag helper.
void HVRaidMgrDlg::mouseReleaseEvent(QMouseEvent*) { drag.release(); }

void HVRaidMgrDlg::mouseMoveEvent(QMouseEvent* event) { drag.move(this, event); }

// --- About box, pages, tabs, selection --------------------------------------

QPoint HVRaidMgrDlg::popupPosition() const {
    // The offsets are fixed from the window's background and a
    // 381 x 343 message image: (788 - 381) / 2 = 203, (527 - 343) / 2 = 92.
    // They stay so whatever size this skin's message image has.
    constexpr QSize kPopupBase(381, 343);
    const QSize window = skinPixmaps[Background].size();
    const int dx = (window.width() - kPopupBase.width()) / 2;
    const int dy = (window.height() - kPopupBase.height()) / 2;
    // A negative window coordinate pins the popup to 0 on that axis alone.
    return QPoint(x() < 0 ? 0 : x() + dx, y() < 0 ? 0 : y() + dy);
}

// A single about window is kept: it is raised when visible, shown again when hidden, and created
// only the first time.
void HVRaidMgrDlg::slotShowAboutDlg() {
    if (aboutWindow) {
        if (aboutWindow->isVisible())
            aboutWindow->raise();
        else
            aboutWindow->show();
        return;
    }
    const QString text = QStringLiteral("<font color=blue>%1<br>Version %2</font>").arg(kWindowTitle, kVersion);
    aboutWindow = new MessageWindow(text, MessageWindow::About, this, true, true);
    aboutWindow->setObjectName(QStringLiteral("aboutWindow"));
    aboutWindow->move(popupPosition());
    aboutWindow->show();
}

void HVRaidMgrDlg::slotShowRaidDiskPage() {
    // Index 0 is the information page and index 1 the configuration page, following the order of
    // addWidget.
    pageStack->setCurrentIndex(0);
    if (infoTabButton->hasFocus()) infoTabButton->clearFocus();
}

void HVRaidMgrDlg::slotShowConfigRaidPage() {
    pageStack->setCurrentIndex(1);
    if (configTabButton->hasFocus()) configTabButton->clearFocus();
}

// Pressing the tab that is already pressed changes nothing; otherwise the tab whose id matches the
// previous one is cleared.
void HVRaidMgrDlg::slotCheckButtonPressed(int nPressedTabButtonID) {
    if (nPressedTabButtonID == pressedTabButtonId) return;
    const int released = pressedTabButtonId;
    pressedTabButtonId = nPressedTabButtonID;
    if (infoTabButton->id() == released)
        infoTabButton->setSelected(false);
    else if (configTabButton->id() == released)
        configTabButton->setSelected(false);
}

void HVRaidMgrDlg::slotUpdateSelectedInfo(QByteArray listCurrentItem) {
    // The key is cut to kSelectionKeySize and normalised before it replaces the window's own key.
    QByteArray key = listCurrentItem.left(kSelectionKeySize);
    g_raidApi.normaliseSelection(key);
    selectionKey = key;
}

// --- Notices from the monitor and the configuration page --------------------

void HVRaidMgrDlg::slotUpdateControllerState(bool bUpdate, HVB74X_EVENTINFO* event, int nCount) {
    // A notice of the monitor brings its own block, released on return.
    const std::unique_ptr<HVB74X_EVENTINFO[]> held = monitorThread.adoptNotice(event);

    // A notice without an update means the controllers are gone. While a configuration runs and
    // controllers are known, it is ignored and the tables are kept; otherwise both tables are
    // cleared and the pages are redrawn.
    if (!bUpdate) {
        if (g_raidApi.isBusy() && currentControllerCount > 0) return;
        g_raidApi.controllersPresent = 0;
        std::memset(currentControllers, 0, sizeof currentControllers);
        std::memset(previousControllers, 0, sizeof previousControllers);
        currentControllerCount = 0;
        previousControllerCount = 0;
        emit InfoChanged(true);
        return;
    }

    // The current table moves into the previous one before the fresh copy arrives, so removal
    // events still find what was there before.
    std::memcpy(previousControllers, currentControllers, sizeof previousControllers);
    previousControllerCount = currentControllerCount;
    const ControllerTable table = g_raidApi.copyControllers();
    std::memcpy(currentControllers, table.controllers, sizeof currentControllers);
    currentControllerCount = table.count;

    if (isSetNotice(event, nCount)) {
        // While busy, a set change that lowers the controller count is undone by restoring the
        // previous table, and the pages are not told.
        if (g_raidApi.isBusy() && previousControllerCount > currentControllerCount) {
            std::memcpy(currentControllers, previousControllers, sizeof currentControllers);
            currentControllerCount = previousControllerCount;
            return;
        }
        g_raidApi.controllersPresent = 1;
        // The selection is normalised again so that it names a controller that still exists, and
        // the pages receive it after their redraw.
        g_raidApi.normaliseSelection(selectionKey);
        emit InfoChanged(false);
        emit CurrentControllerUnplugged(selectionKey);
        return;
    }

    // Every other notice carries typed events.
    takeTypedNotice(event, nCount);
}

// The previous table's entry for that controller takes the status carried by the notice, so a
// removal message reads the record that came with it.
void HVRaidMgrDlg::takeSnapshot(const HVB74X_EVENTINFO& record, const ControllerEvent& event) {
    if (event.Controller >= kMaxTableControllers) return;
    previousControllers[event.Controller].Status = record.Status;
}

// Handles each record's events, then shows one message per distinct created RAID and then per
// distinct deleted RAID, and redraws the pages once at the end.
void HVRaidMgrDlg::takeTypedNotice(const HVB74X_EVENTINFO* records, int count) {
    std::vector<CollectedRaid> created;
    std::vector<CollectedRaid> deleted;
    for (int r = 0; records && r < count; ++r) {
        const HVB74X_EVENTINFO& record = records[r];
        // A negative event count reads as 0, and a count above kEventsPerNotice is cut to that
        // limit.
        const int events = std::clamp<int32_t>(record.EventCount, 0, kEventsPerNotice);
        for (int e = 0; e < events; ++e) {
            const ControllerEvent& ev = record.Events[e];
            switch (ev.Type) {
                case RebuildProgress:
                    break;
                // These two events get a message without a snapshot, so their names come from the
                // current table.
                case MemberPluggedRebuilding:
                case MemberPluggedBackup:
                    eventMessage(ev.Type, ev.Controller, ev.RaidOrFlags, ev.Port);
                    break;
                case 17:
                case RaidCreated:
                    // Type 17 and RaidCreated both gather RAIDs from the current table; their
                    // messages wait until the loop ends.
                    collectRaids(created, currentControllers, ev);
                    break;
                case RaidDeleted:
                    // A deletion with zero flags is skipped entirely, snapshot included.
                    if (ev.RaidOrFlags == 0) break;
                    takeSnapshot(record, ev);
                    collectRaids(deleted, previousControllers, ev);
                    break;
                default:
                    takeSnapshot(record, ev);
                    eventMessage(ev.Type, ev.Controller, ev.RaidOrFlags, ev.Port);
                    break;
            }
        }
    }
    for (const CollectedRaid& c : created) eventMessage(RaidCreated, c.controller, c.raid, 0);
    for (const CollectedRaid& c : deleted) eventMessage(RaidDeleted, c.controller, c.raid, 0);
    emit InfoChanged(true);
}

// Refreshes a single RAID entry of the window's table from the library and hands the pages a
// pointer into that table. The pointer stays valid as long as the entry is not overwritten.
void HVRaidMgrDlg::slotUpdateRebuildingProgress(unsigned char nController, unsigned char nRaidPort) {
    constexpr int kRaids = sizeof(ControllerStatusRecord::Raid) / sizeof(RAID_PORT);
    if (nController >= kMaxTableControllers || nRaidPort >= kRaids) return;
    const ControllerTable table = g_raidApi.copyControllers();
    RAID_PORT& record = currentControllers[nController].Status.Raid[nRaidPort];
    record = table.controllers[nController].Status.Raid[nRaidPort];
    emit RebuildDataChanged(nController, nRaidPort, &record);
}

// --- Event messages ---------------------------------------------------------

void HVRaidMgrDlg::eventMessage(int type, unsigned char controller, unsigned char raid, unsigned char port) {
    EventRecord record;
    record.Time = QDateTime::currentDateTime();
    const EventText* text = eventTextOf(type);
    // A type without a text gets neither a log entry nor a popup.
    if (!text) return;

    // Names outside the tables (controller above 3, RAID index above 0, port
    // above 2) read as empty texts.
    const ControllerRecord* table = text->table == Table::Previous ? previousControllers : currentControllers;
    constexpr int kRaids = sizeof(ControllerStatusRecord::Raid) / sizeof(RAID_PORT);
    QString diskModel, diskSerial, raidName, raidSerial;
    if (controller < kMaxTableControllers) {
        const ControllerStatusRecord& status = table[controller].Status;
        if (port < kPortsPerController) {
            diskModel = ataText(status.Sata[port].ModelName, sizeof status.Sata[port].ModelName);
            diskSerial = ataText(status.Sata[port].SerialNumber, sizeof status.Sata[port].SerialNumber);
        }
        if (raid < kRaids) {
            raidName = ataText(status.Raid[raid].ModelName, sizeof status.Raid[raid].ModelName);
            raidSerial = ataText(status.Raid[raid].SerialNumber, sizeof status.Raid[raid].SerialNumber);
        }
    }

    QStringList values;
    QString source;
    switch (text->names) {
        case Names::Controller:
            values = {kWindowTitle};
            // The controller number is written as given, zero-based.
            source = QStringLiteral("Controller %1").arg(controller);
            break;
        case Names::Disk:
            values = {diskModel, diskSerial};
            source = QStringLiteral("DISK (%1, %2)").arg(diskModel, diskSerial);
            break;
        case Names::Raid:
            values = {raidName, raidSerial};
            source = QStringLiteral("%1 (%2)").arg(raidName, raidSerial);
            break;
        case Names::Member:
            values = {diskModel, diskSerial, raidName, raidSerial};
            source = QStringLiteral("%1 (%2)").arg(raidName, raidSerial);
            break;
    }
    record.Severity = text->severity;
    record.Message = fill(QLatin1String(text->message), values);
    record.Source = source;
    // The popup's text is wrapped in the colour of its severity.
    const QString popupText = QStringLiteral("<font color=%1>%2</font>")
                                  .arg(QLatin1String(severityColour(text->severity)),
                                       fill(QLatin1String(text->popup), values));

    // The severity also chooses the popup's kind, and the popup is parented to the window.
    auto* popup = new MessageWindow(popupText, text->severity, this, false, false);
    popup->setObjectName(QStringLiteral("eventPopup"));
    // The log entry is written before the popup is placed and shown.
    g_raidApi.writeEvent(record);
    popup->move(popupPosition());
    popup->show();
}
