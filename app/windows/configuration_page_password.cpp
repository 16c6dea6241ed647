// Changing the password of the shown controller's RAID setup.
#include <QMessageBox>

#include <algorithm>

#include "app/configuration_texts.h"
#include "app/hvraidapi.h"
#include "app/raid_volume.h"
#include "app/windows/configuration_page.h"
#include "app/windows/configuration_page_support.h"
#include "app/windows/setup_dialog.h"

using configpage::managerBoxTitle;

void ConfigurationPage::slotChangePassword() {
    // A change asked while a configuration runs would be checked against
    // the volume as it was before that configuration.
    if (refusedWhileConfiguring()) return;
    // The controller as the user sees it when asked: a notice while the
    // dialog is open re-targets the page, not this change.
    const uint8_t c = controllerIndex;
    ControllerStatusRecord seen = shownRecord();
    configpage::WipedOnExit wipeSeen(seen);
    RaidList raids{};
    configpage::WipedOnExit wipeRaids(raids);
    uint8_t raidIndices[1]{};
    const int volumes =
        CHVRaidAPI::collectRaids(listRaidVolumes(seen, raidIndices), seen, raids, raidIndices);
    // A controller record carries one volume; no other index can be re-read.
    if (volumes <= 0 || raids.Raids[0] != 0) {
        QMessageBox::warning(this, managerBoxTitle(),
                             QStringLiteral("No Setup! Fail to change the password!"), QMessageBox::Ok);
        return;
    }

    const RAID_PORT& volume = raids.Records[0];
    const uint8_t raidIndex = raids.Raids[0];
    {
        SetupDialog dialog(2, std::min(volumes, 2), volume.Password[0] == 0, this);
        dialog.move(configpage::dialogPosition(*this));
        dialog.exec();
    }
    const PasswordDialogResult& entered = g_raidApi.passwordResult;
    if (entered.Mode != 2) {
        QMessageBox::warning(this, managerBoxTitle(), QStringLiteral("Fail to change the password!"),
                             QMessageBox::Ok);
        return;
    }

    const auto refuse = [this](const char* text) {
        QMessageBox::warning(this, managerBoxTitle(), QString::fromLatin1(text), QMessageBox::Ok);
    };
    if (!configpage::samePassword(volume.Password, entered.Password1)) {
        refuse("The old password is wrong. Please enter the correct password.");
    } else if (!configpage::samePassword(entered.Password2, entered.Password3)) {
        refuse("The new password is different from the confirm password.");
    } else if (configpage::samePassword(entered.Password2, entered.Password1)) {
        refuse("The new password is same with the old password. Nothing is done!");
    } else if (const auto sent = g_raidApi.passwordRequest(c, raidIndex, entered.Password3, seen);
               sent == CHVRaidAPI::ConfirmedWrite::BridgeChanged) {
        QMessageBox::warning(this, managerBoxTitle(), PasswordBridgesChangedText, QMessageBox::Ok);
        // The check re-read the controller into the library's tables, after
        // which the monitor may find nothing changed: the pages catch up here.
        showDisksAsTheyAre();
    } else if (sent == CHVRaidAPI::ConfirmedWrite::Failed) {
        refuse("Fail to change the password for the current setup!");
    } else {
        QMessageBox::information(this, managerBoxTitle(),
                                 QStringLiteral("Change the password for the current setup successfully!"),
                                 QMessageBox::Ok);
        const RAID_PORT reread = g_raidApi.withLibrary([c, raidIndex](ControllerTable& table) {
            RAID_PORT& kept = table.controllers[c].Status.Raid[raidIndex];
            refreshRaidRecord(c, raidIndex, &kept);
            return kept;
        });
        controllers[c].Status.Raid[raidIndex] = reread;
    }
    g_raidApi.setPasswordDialogResult(0, nullptr, nullptr, nullptr);
}
