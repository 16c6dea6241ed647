/*
 * Builds and repairs the six-byte keys that name the user's selection. makeSelectionKey writes
 * each byte in a fixed slot. normaliseSelectionKey checks a key level by level against the
 * controller table, in this order: controller, then free port, RAID index, member and port state.
 * Whatever it cannot confirm falls back to a plain controller key. The caller gets back the
 * controller and RAID index that the repaired key names.
 */
#include "app/selection_key.h"

#include "app/raid_volume.h"

namespace {

void setByte(SelectionKey& key, int index, uint8_t value) { key[index] = static_cast<char>(value); }

// Both ends are inclusive: clearBytes(key, kKeyRaid, kKeyMemberPage) sets bytes 2, 3 and 4 to 127.
void clearBytes(SelectionKey& key, int from, int to) {
    for (int i = from; i <= to; ++i) setByte(key, i, kSelectionNone);
}

}  // namespace

SelectionKey makeSelectionKey(uint8_t level, uint8_t controller, uint8_t raid, uint8_t member, uint8_t page,
                              uint8_t port) {
    // The zero fill never survives, because all six slots are written below.
    SelectionKey key(kSelectionKeySize, '\0');
    setByte(key, kKeyLevel, level);
    setByte(key, kKeyController, controller);
    setByte(key, kKeyRaid, raid);
    setByte(key, kKeyMember, member);
    setByte(key, kKeyMemberPage, page);
    setByte(key, kKeyPort, port);
    return key;
}

SelectionChoice normaliseSelectionKey(SelectionKey& key, const ControllerTable& table) {
    // This runs before any selectionByte call, so every later read of bytes 0 to 5 stays inside
    // the key.
    if (key.size() != kSelectionKeySize) key.resize(kSelectionKeySize, static_cast<char>(kSelectionNone));

    // Replaces the whole key, so a repaired key keeps only its level and controller bytes. Every
    // other byte becomes 127.
    const auto controllerKey = [&](uint8_t c) {
        key = makeSelectionKey(kSelectController, c);
        return SelectionChoice{c, kSelectionNone};
    };

    const uint8_t level = selectionByte(key, kKeyLevel);
    // An empty key selects the RAID volume of controller 0 when its first record is one, and
    // otherwise controller 0 itself.
    if (level == kSelectNothing) {
        if (table.count <= 0) return controllerKey(0);
        const RAID_PORT& raid = table.controllers[0].Status.Raid[0];
        if (isRaidVolume(raid)) {
            key = makeSelectionKey(kSelectRaidVolume, 0, 0);
            return {0, 0};
        }
        return controllerKey(0);
    }

    const uint8_t c = selectionByte(key, kKeyController);
    // An index past the filled table, or past its fixed size, falls back to controller 0. Because
    // of this check, `status` below never indexes outside the table.
    if (c >= table.count || c >= kMaxTableControllers) return controllerKey(0);
    const ControllerStatusRecord& status = table.controllers[c].Status;

    if (level == kSelectController) return controllerKey(c);

    // A free disk keeps its level, controller and port bytes. It is accepted only when that port's
    // state is 1.
    if (level == kSelectFreeDisk) {
        const uint8_t p = selectionByte(key, kKeyPort);
        if (p < kPortsPerController && status.Sata[p].PortState == 1) {
            clearBytes(key, kKeyRaid, kKeyMemberPage);
            return {c, kSelectionNone};
        }
        return controllerKey(c);
    }

    // Each controller holds a single RAID record, so any RAID byte other than 0 falls back to the
    // controller.
    const uint8_t r = selectionByte(key, kKeyRaid);
    if (r != 0) return controllerKey(c);
    const RAID_PORT& raid = status.Raid[0];
    const uint8_t m = selectionByte(key, kKeyMember);
    // The member byte is bounds-checked before RaidMember is read. For example, a member of 127
    // makes readyMember false.
    const bool readyMember = m < 3 && raid.RaidMember[m].Ready == 1;

    if (raid.PortState == kRaidVolume) {
        if (!isRaidVolume(raid)) return controllerKey(c);
        if (level == kSelectRaidVolume) {
            clearBytes(key, kKeyMember, kKeyPort);
            return {c, r};
        }
        // Example: key {3, 0, 0, 1, 4, 9} is accepted when member 1 is ready and its SATAPage is
        // 4. The port byte becomes 127 and the call returns {0, 0}.
        if (level == kSelectMemberDisk && readyMember &&
            raid.RaidMember[m].SATAPage == selectionByte(key, kKeyMemberPage)) {
            setByte(key, kKeyPort, kSelectionNone);
            return {c, r};
        }
        return controllerKey(c);
    }

    // A single-disk volume key is returned unchanged only when its member is ready and its port's
    // state is 2.
    if (raid.PortState == kSingleDiskVolume) {
        const uint8_t p = selectionByte(key, kKeyPort);
        if (level == kSelectSingleDiskVolume && readyMember && p < kPortsPerController &&
            status.Sata[p].PortState == 2)
            return {c, r};
        return controllerKey(c);
    }

    // Any other RAID port state, or an unknown level, falls back here.
    return controllerKey(c);
}
