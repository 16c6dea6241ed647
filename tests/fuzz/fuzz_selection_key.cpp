// The selection key: its bytes and the controller table come from the
// input. A repaired key has six bytes, names only what the table holds, and
// stays as it is when repaired again.
#include <cstring>

#include "app/raid_volume.h"
#include "app/selection_key.h"
#include "tests/fuzz/reply_platform.h"

namespace {

// Stands for the key bytes and choice fields that name nothing.
constexpr uint8_t kNone = kSelectionNone;

// Checks that a repaired key is six bytes and names something the table holds. It reads the level
// and controller bytes first. An empty table allows only the controller level with controller 0.
// Otherwise each level is checked against the status record of the named controller, and the
// choice's raid is kNone for the controller and free-disk levels and the key's raid byte for the
// rest.
void checkNames(const SelectionKey& key, const SelectionChoice& choice, const ControllerTable& table) {
    hvfuzz::require(key.size() == kSelectionKeySize, "six bytes");
    const uint8_t level = selectionByte(key, kKeyLevel);
    const uint8_t c = selectionByte(key, kKeyController);
    hvfuzz::require(level >= kSelectController && level <= kSelectFreeDisk, "a level that names something");
    hvfuzz::require(c == choice.controller, "the chosen controller");
    // A table with no controllers still leaves controller byte 0 in the key.
    hvfuzz::require(table.count <= 0 ? c == 0 : c < table.count, "a controller of the table");
    if (table.count <= 0) {
        hvfuzz::require(level == kSelectController, "only the controller of an empty table");
        return;
    }
    const ControllerStatusRecord& status = table.controllers[c].Status;
    const RAID_PORT& raid = status.Raid[0];
    const uint8_t r = selectionByte(key, kKeyRaid);
    const uint8_t m = selectionByte(key, kKeyMember);
    const uint8_t p = selectionByte(key, kKeyPort);
    hvfuzz::require(choice.raid == (level == kSelectController || level == kSelectFreeDisk ? kNone : r),
                    "the chosen RAID volume");
    switch (level) {
        case kSelectController:
            // At the controller level every byte from the raid byte through the port byte must be
            // kNone.
            for (int i = kKeyRaid; i <= kKeyPort; ++i)
                hvfuzz::require(selectionByte(key, i) == kNone, "127s");
            break;
        case kSelectRaidVolume:
            hvfuzz::require(r == 0 && isRaidVolume(raid), "a RAID volume");
            break;
        case kSelectMemberDisk:
            // A member must sit in volume 0 in state 1, with a slot under 3 whose Ready is set.
            hvfuzz::require(r == 0 && raid.PortState == 1 && m < 3 && raid.RaidMember[m].Ready == 1,
                            "a member");
            hvfuzz::require(p == kNone, "no port byte on a member");
            break;
        case kSelectSingleDiskVolume:
            // Here the raid byte is not checked, only the volume state 0x81 and a port whose
            // PortState is 2.
            hvfuzz::require(raid.PortState == 0x81 && m < 3 && p < 3 && status.Sata[p].PortState == 2,
                            "a single-disk volume");
            break;
        case kSelectFreeDisk:
            hvfuzz::require(p < 3 && status.Sata[p].PortState == 1, "a disk in no volume");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0: the key's length (0 to 15) and the table's count (0 to 4 in
    // bits 4 to 6); then the key; then, for each controller, what the
    // repair reads of its record.
    if (size < 1) return 0;
    // The low four bits give the key length, and three bits give the count before clamping. For
    // example 0x5A gives a 10-byte key and a count of 5, which the clamp lowers to
    // kMaxTableControllers.
    const std::size_t keyLength = data[0] & 0x0F;
    ControllerTable table{};
    table.count = (data[0] >> 4) & 0x07;
    if (table.count > kMaxTableControllers) table.count = kMaxTableControllers;
    std::size_t at = 1;
    // Once the input runs out, every later read yields 0, so short inputs give zero-filled keys
    // and records.
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };

    SelectionKey key;
    // The key may be any length from 0 to 15, so normalisation must resize it to six bytes as well
    // as correct its values.
    for (std::size_t i = 0; i < keyLength; ++i) key.append(static_cast<char>(next()));
    for (auto& controller : table.controllers) {
        RAID_PORT& raid = controller.Status.Raid[0];
        // Each volume state is one of these three values only.
        constexpr uint8_t kVolumeStates[3] = {0, 1, 0x81};
        raid.PortState = kVolumeStates[next() % 3];
        raid.RaidMemberCount = next() % 4;
        for (auto& member : raid.RaidMember) {
            member.Ready = next() & 1;
            member.SATAPage = next() & 1;
        }
        // Each SATA port state falls in 0 to 3.
        for (auto& port : controller.Status.Sata) port.PortState = next() & 3;
    }

    const SelectionChoice choice = normaliseSelectionKey(key, table);
    checkNames(key, choice, table);
    // A repair runs again on a copy, so the copy can be compared with the once-repaired key: a
    // second repair must change no byte and give the same choice.
    SelectionKey again = key;
    const SelectionChoice second = normaliseSelectionKey(again, table);
    hvfuzz::require(again == key, "a repaired key stays as it is");
    hvfuzz::require(second.controller == choice.controller && second.raid == choice.raid, "the same choice");
    return 0;
}
