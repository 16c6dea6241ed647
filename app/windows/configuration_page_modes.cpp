// The configuration page between construction and Apply: which mode
// buttons are allowed, the selected mode, the help, the view drawn, and
// following the selected controller and every refresh.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QReadLocker>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QWriteLocker>

#include <cstring>

#include "app/configuration_texts.h"
#include "app/hvraidapi.h"
#include "app/raid_volume.h"
#include "app/selection_key.h"
#include "app/widgets/disk_chart.h"
#include "app/widgets/shaped_button.h"
#include "app/windows/configuration_page.h"

// Clears the selected mode, then enables the three new-volume buttons only when at least two disk
// ports are listed, and the fourth only when a volume exists. A wanted mode is selected again only
// if its button is still enabled: with one disk and wantedMode 2, selectedMode stays 0 and no
// preview is drawn. Callers pass -1 for no selection and compare selectedMode afterwards to learn
// whether their mode survived.
void ConfigurationPage::updateModeButtons(uint8_t controller, int wantedMode) {
    const ControllerStatusRecord& record = controllers[controller].Status;
    // Recomputed on every call, so it always follows the controller whose buttons are being set.
    canKeepData = CHVRaidAPI::canUsePairsafe(record);

    // Cleared before anything is checked, so a wanted mode that is no longer allowed leaves the
    // page with no mode at all.
    selectedMode = 0;
    for (ShapedButton* button : modeButtons) button->setSelected(false);

    // Room for three disk ports and one volume index; only the returned counts are used here.
    uint8_t ports[3]{};
    uint8_t raids[1]{};
    const int disks = listDiskPorts(&record, ports);
    const int volumes = listRaidVolumes(record, raids);

    // A new volume needs at least two disks: two or three listed ports enable the first three
    // buttons, one or none disable them.
    const bool newVolumeAllowed = disks >= 2;
    for (int m = 0; m < 3; ++m) modeButtons[m]->setEnabled(newVolumeAllowed);
    if (newVolumeAllowed && wantedMode >= 1 && wantedMode <= 3) {
        selectedMode = wantedMode;
        // Modes 1, 2 and 3 preview RAID 0, RAID 1 and JBOD; each slot draws the preview and turns
        // Apply and Cancel on.
        if (wantedMode == 1) slotSelectRaid0();
        if (wantedMode == 2) slotSelectRaid1();
        if (wantedMode == 3) slotSelectRaidJBOD();
        modeButtons[wantedMode - 1]->setSelected(true);
    }

    // The fourth button, which previews the disks as plain disks, only makes sense when there is a
    // volume to undo.
    modeButtons[3]->setEnabled(volumes > 0);
    if (volumes > 0 && wantedMode == 4) {
        selectedMode = 4;
        slotSelectNonRaid();
        modeButtons[3]->setSelected(true);
    }
}

// Modes 1 to 4 show the first picture of that mode's group of three images and narrow the help
// text to the right of it; any other value hides the picture and shows the general help across the
// page. With a picture 120 wide and a page 600 wide, the label starts at x 305 and is 267 wide; a
// page 475 high gives it a height of (475 - 75) / 2 - 35 = 165.
void ConfigurationPage::showModeHelp(int mode) {
    const int W = background->width();
    const int H = background->height();
    const int w1 = images[StripeNormal].width();
    const int helpHeight = (H - 75) / 2 - 35;
    if (mode >= 1 && mode <= 4) {
        modePicture->setPixmap(images[StripeNormal + 3 * (mode - 1)]);
        modePicture->show();
        helpLabel->setText(ModeHelpTexts[mode]);
        helpLabel->setGeometry(w1 + 185, 43, W - w1 - 213, helpHeight);
    } else {
        modePicture->hide();
        helpLabel->setText(ModeHelpTexts[0]);
        helpLabel->setGeometry(185, 43, W - 221, helpHeight);
    }
    helpLabel->show();
}

// Draws the page for the current configuration (current true, with toNonRaid showing its disks as
// freed) or for the preview of level 0, 1 or 2.
void ConfigurationPage::showView(int level, bool current, uint8_t controller, bool toNonRaid) {
    // With no controller, the table and bars are emptied and a single message replaces the help,
    // so nothing is read from the controller table.
    if (!g_raidApi.controllersPresent) {
        while (volumeTable->rowCount() > 0) volumeTable->removeRow(volumeTable->rowCount() - 1);
        // Widths are set again after the rows are removed, so the header keeps its layout while
        // the table is empty.
        setColumnWidths();
        for (DiskChart* chart : diskCharts) chart->hide();
        modePicture->hide();
        const int W = background->width();
        const int H = background->height();
        helpLabel->setText(tr("No disk connected!"));
        helpLabel->setGeometry(185, 45, W - 221, (H - 75) / 2 - 15);
        helpLabel->show();
        return;
    }
    // The current view gets the plain-disk help when returning to plain disks and the general help
    // otherwise; a preview of level n gets the help of mode n + 1. Any other preview level leaves
    // the help as it was.
    if (current)
        showModeHelp(toNonRaid ? 4 : 0);
    else if (level >= 0 && level <= 2)
        showModeHelp(level + 1);
    // The table comes first: in a preview it builds previewRequest, which the disk bars read to
    // place the new volume.
    fillTable(current, controller, level, toNonRaid);
    fillCharts(current, controller, toNonRaid);
}

// All four mode buttons go off together with Apply and Cancel.
void ConfigurationPage::disableModeUi() {
    for (ShapedButton* button : modeButtons) button->setEnabled(false);
    setApplyEnabled(false);
}

// Apply and Cancel are always enabled and disabled together.
void ConfigurationPage::setApplyEnabled(bool enabled) {
    applyButton->setEnabled(enabled);
    cancelButton->setEnabled(enabled);
}

// The current configuration with nothing selected.
void ConfigurationPage::showReturnedView() {
    // Level -1 with current set draws the current volume, the general help and no preview.
    showView(-1, true, controllerIndex, false);
    setApplyEnabled(false);
}

// The mode buttons act like radio buttons: pressing the selected one again changes nothing, and
// otherwise only the previously selected button is cleared. Button ids are compared with
// selectedMode, so the two share one numbering.
void ConfigurationPage::slotCheckButtonPressed(int nPressedTabButtonID) {
    if (selectedMode == nPressedTabButtonID) return;
    const int previous = selectedMode;
    selectedMode = nPressedTabButtonID;
    for (ShapedButton* button : modeButtons)
        if (button->id() == previous) {
            button->setSelected(false);
            break;
        }
}

// Each of these slots previews one mode for the shown controller and lets the user apply or cancel
// it.
void ConfigurationPage::slotSelectRaid0() {
    showView(0, false, controllerIndex, false);
    setApplyEnabled(true);
}

void ConfigurationPage::slotSelectRaid1() {
    showView(1, false, controllerIndex, false);
    setApplyEnabled(true);
}

void ConfigurationPage::slotSelectRaidJBOD() {
    showView(2, false, controllerIndex, false);
    setApplyEnabled(true);
}

void ConfigurationPage::slotSelectNonRaid() {
    // Draws the current configuration with its disks shown as free, which is what Apply would
    // leave behind.
    showView(-1, true, controllerIndex, true);
    setApplyEnabled(true);
}

// The button is cleared before updateModeButtons runs, because -1 selects nothing and would leave
// the old button looking pressed.
void ConfigurationPage::slotCancel() {
    for (ShapedButton* button : modeButtons)
        if (button->id() == selectedMode) {
            button->setSelected(false);
            break;
        }
    // Passing -1 re-enables the buttons for the present disk and volume counts without selecting
    // any of them.
    updateModeButtons(controllerIndex, -1);
    showReturnedView();
}

// Takes a fresh copy of the library's controller table and then redraws the selection it had, if
// that selection is still allowed.
void ConfigurationPage::slotRefreshGUIData(bool /*bNeedDefaultController*/) {
    const ControllerTable table = g_raidApi.copyControllers();
    std::memcpy(controllers, table.controllers, sizeof controllers);
    controllerCount = table.count;

    // The refresh that follows a configuration ends its busy period.
    bool wasBusy = false;
    {
        // The flag is only read under the read lock; the write lock is taken only when there is
        // something to clear.
        QReadLocker lock(&g_busyLock);
        wasBusy = g_raidApi.busy != 0;
    }
    if (wasBusy) {
        QWriteLocker lock(&g_busyLock);
        g_raidApi.busy = 0;
    }
    // After a configuration, the preview describes a request that has already been sent, so the
    // selection is dropped and the page falls back to the current view.
    if (wasBusy) selectedMode = 0;

    const int kept = selectedMode;
    bool stillShown = false;
    if (kept >= 1 && kept <= 4) {
        updateModeButtons(controllerIndex, kept);
        // stillShown holds only when updateModeButtons kept the mode. For example, a kept mode 4
        // after the last volume was deleted leaves selectedMode at 0, and the current view is
        // drawn instead.
        stillShown = selectedMode == kept;
    } else {
        updateModeButtons(controllerIndex, -1);
    }
    if (!stillShown) showReturnedView();

    // With one controller or none, a label names it; with two or more, the combo offers the
    // choice.
    if (controllerCount < 2) {
        controllerCombo->hide();
        comboShown = false;
        showControllerLabel();
    } else {
        controllerLabel->hide();
        comboShown = true;
        // The combo is refilled on every refresh, so plugged-in or removed controllers show up in
        // it.
        fillControllerCombo(controllerCount, controllerIndex);
        controllerCombo->show();
        // The controller shown is gone: the first one is shown and told.
        if (controllerIndex >= controllerCount) slotControllerChanged(0);
    }
}

void ConfigurationPage::slotUpdateSelectedInfo(QByteArray currentItem) {
    // A key too short to name a controller, or one beyond the table, names
    // nothing the page can show.
    if (currentItem.size() <= kKeyController) return;
    // Reads the controller byte of the selection key that the other page or the window sends.
    const uint8_t c = selectionByte(currentItem, kKeyController);
    // The same controller, or an index beyond the table, leaves the page untouched.
    if (c == controllerIndex || c >= kMaxTableControllers) return;

    // The buttons and the view are rebuilt for the new controller, with no mode selected.
    controllerIndex = c;
    updateModeButtons(c, -1);
    showView(-1, true, c, false);
    if (comboShown) {
        controllerLabel->hide();
        // The blocker keeps setCurrentIndex from calling slotControllerChanged, which would emit
        // ControllerChanged back to the senders of this key.
        const QSignalBlocker quiet(controllerCombo);
        controllerCombo->setCurrentIndex(c);
        controllerCombo->show();
    } else {
        controllerCombo->hide();
        // Controller indices are zero-based but shown one-based: index 0 reads "Controller 1".
        controllerLabel->setText(tr("Controller %1").arg(int(c) + 1));
        controllerLabel->show();
    }
    setApplyEnabled(false);
}

void ConfigurationPage::slotControllerChanged(int nCurrentIndex) {
    // Ignored until the first chart fill clears firstFill, so the combo's own filling triggers no
    // switch.
    if (firstFill) return;
    const QVariant data = controllerCombo->itemData(nCurrentIndex);
    // The controller index is taken from the item's data, with 0 when there is none.
    const auto c = static_cast<uint8_t>(data.isValid() ? data.toInt() : 0);
    if (c == controllerIndex || c >= kMaxTableControllers) return;

    controllerIndex = c;
    updateModeButtons(c, -1);
    showView(-1, true, c, false);
    setApplyEnabled(false);

    // Sends the new controller to the window and the information page as a selection key.
    emit ControllerChanged(makeSelectionKey(kSelectController, c));
}
