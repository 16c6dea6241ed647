// What the kernel test compares of the probes' text, made independent of
// how the kernel numbered the disks. The kernel names the LUNs of one
// device in no fixed order, and a node's name gives its storage device
// number, so every name and number of a node becomes the node's place: its
// USB interface and LUN. The library's loops visit the nodes in number
// order; the lines they print are put in the order of those places.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hvkerneltest {

// The place of a block device from its SCSI device's sysfs path (what
// `readlink -f /sys/class/block/NAME/device` gives): "2-3:1.0 lun 1", the
// USB interface and the LUN. None when the path holds no USB interface or
// does not end in a SCSI address.
std::optional<std::string> stableKey(std::string_view devicePath);

// One pass of the probes' text, with the lines "=== block NAME DEVICE_PATH"
// that init prints before the probes run (the table of the whole pass,
// wherever they stand; they are dropped). Each name of a node in the table becomes
// "sd{KEY}" or "sr{KEY}"; a storage device number of a "disk" or "cdrom"
// line and the number of a "PhysicalDriveN" becomes "#sd{KEY}" or
// "#sr{KEY}" (the node with that number); the names of a "closed after a
// write-open:" line are sorted; and each run of lines that follow each
// other and name one node alone is sorted by that node, keeping the order
// of the lines of one node. Names, numbers and paths outside the table
// stay as they are. Nothing, with `error` set, when two nodes of the table
// have one key.
std::optional<std::string> normaliseProbeText(std::string_view text, std::string& error);

}  // namespace hvkerneltest
