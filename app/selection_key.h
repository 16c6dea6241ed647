// The key that names what the user selected: a controller, its RAID volume,
// a member disk, a single-disk volume or a disk in no RAID volume. Six bytes
// in a QByteArray, passed by value in signals and kept as tree item data.
#pragma once

#include <QByteArray>
#include <cstdint>

#include "app/controller_record.h"

using SelectionKey = QByteArray;

inline constexpr int kSelectionKeySize = 6;
inline constexpr uint8_t kSelectionNone = 127;  // the byte names nothing

enum SelectionLevel : uint8_t {
    kSelectNothing = 0,
    kSelectController = 1,
    kSelectRaidVolume = 2,
    kSelectMemberDisk = 3,
    kSelectSingleDiskVolume = 4,
    kSelectFreeDisk = 5,  // a disk in no RAID volume
};

enum SelectionByte : int {
    kKeyLevel = 0,
    kKeyController = 1,
    kKeyRaid = 2,
    kKeyMember = 3,
    kKeyMemberPage = 4,
    kKeyPort = 5,
};

SelectionKey makeSelectionKey(uint8_t level, uint8_t controller, uint8_t raid = kSelectionNone,
                              uint8_t member = kSelectionNone, uint8_t page = kSelectionNone,
                              uint8_t port = kSelectionNone);

// Byte `index` of a key as an unsigned number.
inline uint8_t selectionByte(const SelectionKey& key, int index) {
    return static_cast<uint8_t>(key.at(index));
}

// What normalising chose besides the repaired key.
struct SelectionChoice {
    uint8_t controller = 0;
    uint8_t raid = kSelectionNone;
};

// Repairs `key` in place against `table` so that it names nothing the table
// does not hold. A key of the wrong size is first cut or padded with 127.
SelectionChoice normaliseSelectionKey(SelectionKey& key, const ControllerTable& table);
