// Applying the selected mode: the checks and questions before anything is
// written, the requests handed to the configuration thread, and the answer.
#include <QMessageBox>
#include <QReadLocker>

#include <algorithm>
#include <cstring>

#include "app/configuration_texts.h"
#include "app/display_tables.h"
#include "app/hvraidapi.h"
#include "app/raid_volume.h"
#include "app/windows/configuration_page.h"
#include "app/windows/configuration_page_support.h"
#include "app/windows/setup_dialog.h"

using configpage::managerBoxTitle;

namespace {

constexpr uint8_t kMirror = 1;
constexpr uint8_t kPlainDisksLevel = 3;
constexpr uint8_t kRaidMemberPort = 2;
constexpr int kReturnToPlainDisks = 4;

const QString kManagerName = QStringLiteral("HVB71X RAID MANAGER");

const QString kSystemDiskText = QStringLiteral(
    "Mode change might damage the operating system when the operating system is already "
    "installed on one of the SATA_E1 & SATA_E2 hard disks.\nFor your system safety, the "
    "Volmira user interface cannot allow you to do mode change. Please do the mode change in "
    "BIOS setup environment if necessary.");

void warn(QWidget* page, const QString& text) {
    QMessageBox::warning(page, managerBoxTitle(), text, QMessageBox::Ok);
}

bool isKeepDataMirror(const RAID_PORT& volume) {
    return volume.RaidLevel == kMirror && volume.PairsafeSupport == 1;
}

// The ports a change touches, each once: the ready members of the listed
// volumes when the disks return to plain disks, else the preview's ports.
int touchedPorts(int mode, const RaidList& raids, int volumes, const RaidRequest& preview,
                 uint8_t (&ports)[3]) {
    if (mode != kReturnToPlainDisks) {
        const int count = std::min<int>(preview.MemberCount, 3);
        std::copy_n(preview.SATAPort, count, ports);
        return count;
    }
    int count = 0;
    for (int v = 0; v < volumes; ++v) {
        const RAID_PORT& volume = raids.Records[v];
        for (int k = 0; k < volume.RaidMemberCount && k < 3; ++k) {
            const RaidMemberRecord& member = volume.RaidMember[k];
            if (member.Ready == 0 || count == 3) continue;
            if (std::find(ports, ports + count, member.SATAPort) == ports + count)
                ports[count++] = member.SATAPort;
        }
    }
    return count;
}

// Copies the members of `volume` that are ready and whose port still holds
// a RAID member into the member fields of `request`; answers their number.
int collectReadyMembers(const RAID_PORT& volume, const ControllerStatusRecord& record, RaidRequest& request) {
    int members = 0;
    for (int k = 0; k < volume.RaidMemberCount && k < 3; ++k) {
        const RaidMemberRecord& member = volume.RaidMember[k];
        if (member.Ready == 0 || member.SATAPort >= 3) continue;
        if (record.Sata[member.SATAPort].PortState != kRaidMemberPort) continue;
        request.SATAPort[members] = member.SATAPort;
        request.SATAPage[members] = member.SATAPage;
        request.SATASize[members] = member.SATASize;
        request.SATABase[members] = member.SATABase;
        ++members;
    }
    request.MemberCount = static_cast<uint8_t>(members);
    return members;
}

// The request that returns the first volume with usable members to plain
// disks; false when no listed volume has one.
bool buildReturnRequest(const RaidList& raids, int volumes, const ControllerStatusRecord& record,
                        RaidRequest& request) {
    for (int v = 0; v < volumes; ++v) {
        const RAID_PORT& volume = raids.Records[v];
        request = {};
        if (collectReadyMembers(volume, record, request) == 0) continue;
        request.RaidLevel = kPlainDisksLevel;
        request.PairsafeMode = isKeepDataMirror(volume) ? 1 : 0;
        request.Capacity = volume.Capacity;
        return true;
    }
    request = {};
    return false;
}

// The preview turned into the request to send, and the volume it replaces
// when that one qualifies; answers the number of delete records (0 or 1).
int buildCreateRequest(const RaidRequest& preview, const RaidList& raids, int volumes,
                       const ControllerStatusRecord& record, bool canKeepData, RaidRequest& request,
                       RaidRequest& deletion) {
    request = preview;
    deletion = {};
    const bool keepData = request.RaidLevel == kMirror && canKeepData;
    if (keepData) {
        if (request.SATAPort[0] < 3) request.CapacityOffset = record.Sata[request.SATAPort[0]].CapacityOffset;
        request.PairsafeMode = 1;
    }
    if (volumes == 0) return 0;

    const RAID_PORT& volume = raids.Records[0];
    std::memcpy(request.Password, volume.Password, sizeof request.Password);
    const bool qualifies = keepData ? !isKeepDataMirror(volume) : isKeepDataMirror(volume);
    if (!qualifies || collectReadyMembers(volume, record, deletion) == 0) {
        deletion = {};
        return 0;
    }
    deletion.RaidLevel = volume.RaidLevel;
    deletion.Capacity = volume.Capacity;
    deletion.PairsafeMode = keepData ? 0 : 1;
    return 1;
}

// Asks for the volume's password; true when the one typed matches in all
// 8 bytes. The dialog's record is zeroed once it has been compared.
bool passwordAccepted(QWidget* page, const RAID_PORT& volume, int volumes) {
    {
        SetupDialog dialog(1, volumes, false, page);
        dialog.move(configpage::dialogPosition(*page));
        dialog.exec();
    }
    PasswordDialogResult& entered = g_raidApi.passwordResult;
    if (entered.Mode != 1) {
        warn(page, QStringLiteral("Fail to get the password!"));
        return false;
    }
    const bool matches = configpage::samePassword(volume.Password, entered.Password1);
    configpage::wipePassword(&entered, sizeof entered);
    if (!matches) warn(page, QStringLiteral("The password is wrong. Please enter the correct password."));
    return matches;
}

}  // namespace

bool ConfigurationPage::refusedWhileConfiguring() {
    bool busy = false;
    {
        QReadLocker lock(&g_busyLock);
        busy = g_raidApi.busy != 0;
    }
    if (!busy && !configureThread.isRunning()) return false;
    warn(this,
         QStringLiteral("The previous %1 Configuration has not finished yet.\nPlease do it again when the "
                        "previous %2 Configuration has finished.")
             .arg(kManagerName, kManagerName));
    return true;
}

void ConfigurationPage::slotConfigureRaid() {
    if (refusedWhileConfiguring()) return;
    if (selectedMode < 1 || selectedMode > 4) {
        warn(this, QStringLiteral("No button is selected. Fail to apply the configuration!"));
        return;
    }

    // What the user is asked about, fixed before the first box: notices
    // that arrive while a box is open re-target the page, not this.
    const uint8_t target = controllerIndex;
    const int mode = selectedMode;
    const bool keepData = canKeepData;
    const RaidRequest preview = previewRequest;
    ControllerStatusRecord seen = shownRecord();
    configpage::WipedOnExit wipeSeen(seen);

    if (explainedMetadataLimit(target, seen, mode)) return;

    RaidList raids{};
    configpage::WipedOnExit wipeRaids(raids);
    uint8_t raidIndices[1]{};
    const int volumes =
        CHVRaidAPI::collectRaids(listRaidVolumes(seen, raidIndices), seen, raids, raidIndices);

    uint8_t ports[3]{};
    const int portCount = touchedPorts(mode, raids, volumes, preview, ports);
    if (g_raidApi.controllerHoldsSystemDisk(target, portCount, ports)) {
        warn(this, kSystemDiskText);
        return;
    }
    if (volumes > 0 && raids.Records[0].Password[0] != 0 &&
        !passwordAccepted(this, raids.Records[0], volumes))
        return;

    const int question = mode == 2 && !keepData ? 5 : mode;
    if (QMessageBox::information(this, managerBoxTitle(), ConfirmTexts[question],
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    RaidRequest request{};
    RaidRequest deletion{};
    configpage::WipedOnExit wipeRequest(request);
    configpage::WipedOnExit wipeDeletion(deletion);
    if (mode == kReturnToPlainDisks) {
        if (!buildReturnRequest(raids, volumes, seen, request)) {
            warn(this, QStringLiteral("Detect no RAID!"));
            return;
        }
        configureThread.setParameters(target, &request, 1, nullptr, 0, 2, seen);
    } else {
        if (preview.MemberCount == 0) return;
        const int deletions = buildCreateRequest(preview, raids, volumes, seen, keepData, request, deletion);
        configureThread.setParameters(target, &request, 1, deletions > 0 ? &deletion : nullptr, deletions, 1,
                                      seen);
    }

    configureThread.start();
    disableModeUi();
}

bool ConfigurationPage::explainedMetadataLimit(uint8_t target, const ControllerStatusRecord& seen, int mode) {
    if (const std::optional<uint8_t> port = CHVRaidAPI::diskBeyondMetadataLimit(seen)) {
        warn(this, DiskBeyondLimitText.arg(QStringLiteral("Disk%1").arg(*port)));
        return true;
    }
    if (mode == kReturnToPlainDisks) return false;
    // The library decides from exact sector counts, which the records round
    // down to 32 MiB: only it can say whether the size fits.
    const std::optional<bool> fits = g_raidApi.volumeFitsMetadata(target, seen, mode - 1);
    if (!fits) {
        showBridgesChanged();
        return true;
    }
    if (!*fits) {
        warn(this, VolumeBeyondLimitText.arg(raidLevelName(mode - 1)));
        return true;
    }
    return false;
}

void ConfigurationPage::slotUpdateFinish(bool bSuccess, int /*nConfigureType*/) {
    if (bSuccess)
        QMessageBox::information(this, QStringLiteral("RAID Configuration"),
                                 QStringLiteral("Success to config. RAID!"), QMessageBox::Ok);
    else
        QMessageBox::warning(this, QStringLiteral("RAID Configuration"),
                             QStringLiteral("Fail to config. RAID!"), QMessageBox::Ok);
    showDisksAsTheyAre();
}

void ConfigurationPage::showBridgesChanged() {
    QMessageBox::warning(this, QStringLiteral("RAID Configuration"), BridgesChangedText, QMessageBox::Ok);
    showDisksAsTheyAre();
}

// Every end of a configuration, and a change refused because the bridges
// changed: both pages show what the disks hold now, not the copy from
// before (a write that failed part-way may have left metadata behind).
void ConfigurationPage::showDisksAsTheyAre() {
    const int found = g_raidApi.scanControllers();
    // The refresh ends the busy period first: while the flag is set the
    // window drops a notice with fewer controllers, and the monitor does not
    // repeat a notice of a pulled bridge that was dropped so.
    slotRefreshGUIData(false);
    announceRescan(found);
}

void ConfigurationPage::announceRescan(int found) {
    // Delivered directly, so the notice may live here. No controller found
    // reads as after an unplug, as the monitor's notice does.
    HVB74X_EVENTINFO notice{};
    notice.EventCount = 1;
    notice.Events[0].Type = ControllerSetChanged;
    emit signalUpdateUI(found > 0, &notice, 1);
}
