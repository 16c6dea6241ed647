// Applying the selected mode: the checks and questions before anything is
// written, the requests handed to the configuration thread, and the answer.
#include <QMessageBox>
#include <QReadLocker>

#include <algorithm>
#include <cstring>

#include "app/configuration_texts.h"
#include "app/hvraidapi.h"
#include "app/windows/configuration_page.h"
#include "app/windows/configuration_page_support.h"
#include "app/windows/setup_dialog.h"

using configpage::managerBoxTitle;

namespace {

constexpr uint8_t kMirror = 1;
constexpr uint8_t kPlainDisksLevel = 3;
constexpr uint8_t kRaidMemberPort = 2;

bool isKeepDataMirror(const RAID_PORT& volume) {
    return volume.RaidLevel == kMirror && volume.PairsafeSupport == 1;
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

const QString kSystemDiskText = QStringLiteral(
    "Mode change might damage the operating system when the operating system is already installed on one of "
    "the "
    "SATA_E1 & SATA_E2 hard disks.\nFor your system safety, the Volmira user interface cannot allow you to "
    "do mode "
    "change. Please do the mode change in BIOS setup environment if necessary.");

}  // namespace

void ConfigurationPage::slotConfigureRaid() {
    bool busy = false;
    {
        QReadLocker lock(&g_busyLock);
        busy = g_raidApi.busy != 0;
    }
    if (busy || configureThread.isRunning()) {
        QMessageBox::warning(
            this, managerBoxTitle(),
            QStringLiteral("The previous %1 Configuration has not finished yet.\nPlease do it again "
                           "when the previous %2 Configuration has finished.")
                .arg(QStringLiteral("HVB71X RAID MANAGER"), QStringLiteral("HVB71X RAID MANAGER")),
            QMessageBox::Ok);
        return;
    }
    if (selectedMode < 1 || selectedMode > 4) {
        QMessageBox::warning(this, managerBoxTitle(),
                             QStringLiteral("No button is selected. Fail to apply the configuration!"),
                             QMessageBox::Ok);
        return;
    }

    const ControllerStatusRecord& record = shownRecord();
    RaidList raids{};
    configpage::WipedOnExit wipeRaids(raids);
    uint8_t raidIndices[1]{};
    const int volumes = CHVRaidAPI::collectRaids(listRaids(&record, raidIndices), record, raids, raidIndices);

    uint8_t ports[3]{};
    int portCount = 0;
    if (selectedMode == 4) {
        for (int v = 0; v < volumes; ++v) {
            const RAID_PORT& volume = raids.Records[v];
            for (int k = 0; k < volume.RaidMemberCount && k < 3; ++k) {
                const RaidMemberRecord& member = volume.RaidMember[k];
                if (member.Ready == 0) continue;
                if (std::find(ports, ports + portCount, member.SATAPort) == ports + portCount &&
                    portCount < 3)
                    ports[portCount++] = member.SATAPort;
            }
        }
    } else {
        portCount = std::min<int>(previewRequest.MemberCount, 3);
        std::copy_n(previewRequest.SATAPort, portCount, ports);
    }

    if (g_raidApi.controllerHoldsSystemDisk(controllerIndex, portCount, ports)) {
        QMessageBox::warning(this, managerBoxTitle(), kSystemDiskText, QMessageBox::Ok);
        return;
    }

    if (volumes > 0 && raids.Records[0].Password[0] != 0) {
        SetupDialog dialog(1, volumes, false, this);
        dialog.move(configpage::dialogPosition(*this));
        dialog.exec();
        PasswordDialogResult& entered = g_raidApi.passwordResult;
        if (entered.Mode != 1) {
            QMessageBox::warning(this, managerBoxTitle(), QStringLiteral("Fail to get the password!"),
                                 QMessageBox::Ok);
            return;
        }
        const bool matches = configpage::samePassword(raids.Records[0].Password, entered.Password1);
        configpage::wipePassword(&entered, sizeof entered);
        if (!matches) {
            QMessageBox::warning(this, managerBoxTitle(),
                                 QStringLiteral("The password is wrong. Please enter the correct password."),
                                 QMessageBox::Ok);
            return;
        }
    }

    const int question = selectedMode == 2 && !canKeepData ? 5 : selectedMode;
    if (QMessageBox::information(this, managerBoxTitle(), ConfirmTexts[question],
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    if (selectedMode == 4) {
        RaidRequest request{};
        configpage::WipedOnExit wipeRequest(request);
        int records = 0;
        for (int v = 0; v < volumes && records == 0; ++v) {
            const RAID_PORT& volume = raids.Records[v];
            if (collectReadyMembers(volume, record, request) == 0) continue;
            request.RaidLevel = kPlainDisksLevel;
            request.PairsafeMode = isKeepDataMirror(volume) ? 1 : 0;
            request.Capacity = volume.Capacity;
            records = 1;
        }
        if (records == 0) {
            QMessageBox::warning(this, managerBoxTitle(), QStringLiteral("Detect no RAID!"), QMessageBox::Ok);
            return;
        }
        configureThread.setParameters(controllerIndex, &request, records, nullptr, 0, 2);
    } else {
        if (previewRequest.MemberCount == 0) return;
        RaidRequest request = previewRequest;
        RaidRequest deletion{};
        configpage::WipedOnExit wipeRequest(request);
        configpage::WipedOnExit wipeDeletion(deletion);
        const bool keepData = request.RaidLevel == kMirror && canKeepData;
        if (volumes > 0) std::memcpy(request.Password, raids.Records[0].Password, sizeof request.Password);
        if (keepData) {
            if (request.SATAPort[0] < 3)
                request.CapacityOffset = record.Sata[request.SATAPort[0]].CapacityOffset;
            request.PairsafeMode = 1;
        }
        int deletions = 0;
        if (volumes > 0) {
            const RAID_PORT& volume = raids.Records[0];
            const bool qualifies = keepData ? !isKeepDataMirror(volume) : isKeepDataMirror(volume);
            if (qualifies && collectReadyMembers(volume, record, deletion) > 0) {
                deletion.RaidLevel = volume.RaidLevel;
                deletion.Capacity = volume.Capacity;
                deletion.PairsafeMode = keepData ? 0 : 1;
                deletions = 1;
            } else {
                deletion = {};
            }
        }
        configureThread.setParameters(controllerIndex, &request, 1, deletions ? &deletion : nullptr,
                                      deletions, 1);
    }

    configureThread.start();
    disableModeUi();
}

void ConfigurationPage::slotUpdateFinish(bool bSuccess, int /*nConfigureType*/) {
    if (!bSuccess) {
        QMessageBox::warning(this, QStringLiteral("RAID Configuration"),
                             QStringLiteral("Fail to config. RAID!"), QMessageBox::Ok);
        slotRefreshGUIData(false);
        return;
    }
    QMessageBox::information(this, QStringLiteral("RAID Configuration"),
                             QStringLiteral("Success to config. RAID!"), QMessageBox::Ok);
    g_raidApi.scanControllers();
    // Delivered directly, so the notice may live here.
    HVB74X_EVENTINFO notice{};
    notice.EventCount = 1;
    notice.Events[0].Type = ControllerSetChanged;
    emit signalUpdateUI(true, &notice, 1);
}
