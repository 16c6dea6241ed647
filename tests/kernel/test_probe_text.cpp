// The kernel test's normaliser: the probes' text of one device world, its
// two LUNs named by the kernel in either order, becomes one text, and a
// line that pairs a path, a name or a number with the wrong node still
// shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/kernel/probe_text.h"

namespace {

using hvkerneltest::normaliseProbeText;
using hvkerneltest::stableKey;

// Fails the test with the normaliser's error message when it returns none, and then gives an empty
// string so comparisons still run.
std::string normalised(const std::string& text) {
    std::string error;
    const std::optional<std::string> out = normaliseProbeText(text, error);
    EXPECT_TRUE(out) << error;
    return out.value_or("");
}

// A disk behind a hub port, an optical drive, and two LUNs of the one USB interface 2-3:1.0 that
// differ only in the last address group.
constexpr char kHub1[] =
    "/sys/devices/pci0000:00/0000:00:01.0/usb1/1-1/1-1.1/1-1.1:1.0/host0/target0:0:0/0:0:0:0";
constexpr char kOptical[] = "/sys/devices/pci0000:00/0000:00:01.0/usb2/2-2/2-2:1.0/host3/target3:0:0/3:0:0:0";
constexpr char kLun0[] = "/sys/devices/pci0000:00/0000:00:01.0/usb2/2-3/2-3:1.0/host4/target4:0:0/4:0:0:0";
constexpr char kLun1[] = "/sys/devices/pci0000:00/0000:00:01.0/usb2/2-3/2-3:1.0/host4/target4:0:0/4:0:0:1";

// A node's kernel name with its storage number as text.
struct Named {
    const char* name;
    const char* number;
};

// The probe's text of a world whose LUN 0 the kernel named `lun0` and LUN 1
// `lun1`, sdd and sde either way round. The library's notices come by
// number, so they name sdd before sde whichever LUN it is; the probe
// visits the tree in order.
std::string probeText(Named lun0, Named lun1) {
    // The block lines carry placeholders, so both namings are built from the same paths; the
    // notice lines and the closed list keep sdd before sde either way.
    std::string text = std::string("=== block sda ") + kHub1 + "\n=== block sr0 " + kOptical +
                       "\n=== block $L0 " + kLun0 + "\n=== block $L1 " + kLun1 + "\n" + R"(=== run user+disk
disk \\?\usbstor#hubdisk1&0#{53f56307} number 0
disk \\?\usbstor#lun&0#{53f56307} number $N0
disk \\?\usbstor#lun&1#{53f56307} number $N1
disk list in number order yes
cdrom \\?\usbstor#optical1&0#{53f5630d} number 0
cdrom list in number order yes
hvaccess: cannot open /dev/sda: Permission denied
hvaccess: cannot open /dev/sdd: Permission denied
hvaccess: cannot open /dev/sde: Permission denied
hvaccess: cannot open /dev/sr0: Permission denied
controllers 1
record 0 050000 drive PhysicalDrive$N0 0003
inquiry \\?\usbstor#lun&0#{53f56307} ok QEMU
hvaccess: SG_IO on /dev/$L0: Operation not permitted
ata-read \\?\usbstor#lun&0#{53f56307} failed
inquiry \\?\usbstor#lun&1#{53f56307} ok QEMU
hvaccess: SG_IO on /dev/$L1: Operation not permitted
ata-read \\?\usbstor#lun&1#{53f56307} failed
closed after a write-open: sdd sde
=== exit 0
)";
    const std::pair<const char*, const char*> fields[] = {
        {"$L0", lun0.name}, {"$L1", lun1.name}, {"$N0", lun0.number}, {"$N1", lun1.number}};
    // Every placeholder is three characters long, hence the fixed replace length; each is replaced
    // at all its occurrences.
    for (const auto& [field, value] : fields)
        for (std::size_t at; (at = text.find(field)) != std::string::npos;) text.replace(at, 3, value);
    return text;
}

// With sda as 0, sdd counts as 3 and sde as 4; kInReverse gives LUN 0 the name sde and its number
// 4.
const std::string kInLunOrder = probeText({"sdd", "3"}, {"sde", "4"});
const std::string kInReverse = probeText({"sde", "4"}, {"sdd", "3"});

// The one text both namings must give; braces in the usbstor paths stay because they do not follow
// sd or sr.
const std::string kCompared = R"(=== run user+disk
disk \\?\usbstor#hubdisk1&0#{53f56307} number #sd{1-1.1:1.0 lun 0}
disk \\?\usbstor#lun&0#{53f56307} number #sd{2-3:1.0 lun 0}
disk \\?\usbstor#lun&1#{53f56307} number #sd{2-3:1.0 lun 1}
disk list in number order yes
cdrom \\?\usbstor#optical1&0#{53f5630d} number #sr{2-2:1.0 lun 0}
cdrom list in number order yes
hvaccess: cannot open /dev/sd{1-1.1:1.0 lun 0}: Permission denied
hvaccess: cannot open /dev/sd{2-3:1.0 lun 0}: Permission denied
hvaccess: cannot open /dev/sd{2-3:1.0 lun 1}: Permission denied
hvaccess: cannot open /dev/sr{2-2:1.0 lun 0}: Permission denied
controllers 1
record 0 050000 drive PhysicalDrive#sd{2-3:1.0 lun 0} 0003
inquiry \\?\usbstor#lun&0#{53f56307} ok QEMU
hvaccess: SG_IO on /dev/sd{2-3:1.0 lun 0}: Operation not permitted
ata-read \\?\usbstor#lun&0#{53f56307} failed
inquiry \\?\usbstor#lun&1#{53f56307} ok QEMU
hvaccess: SG_IO on /dev/sd{2-3:1.0 lun 1}: Operation not permitted
ata-read \\?\usbstor#lun&1#{53f56307} failed
closed after a write-open: sd{2-3:1.0 lun 0} sd{2-3:1.0 lun 1}
=== exit 0
)";

TEST(ProbeText, KeysAreTheUsbInterfaceAndTheLun) {
    // The virtio path has a SCSI address but no USB interface; the last two lack a valid address,
    // one ending at the host and one with a non-digit group.
    const struct {
        const char* path;
        const char* key;  // nullptr: none
    } cases[] = {
        {kLun1, "2-3:1.0 lun 1"},
        {kHub1, "1-1.1:1.0 lun 0"},
        {"/sys/devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/host0/target0:0:0/0:0:0:0", "3-1:1.0 lun 0"},
        {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/host2/target2:0:0/2:0:0:0", nullptr},
        {"/sys/devices/pci0000:00/0000:00:01.0/usb2/2-3/2-3:1.0/host4", nullptr},
        {"/sys/devices/pci0000:00/0000:00:01.0/usb2/2-3/2-3:1.0/host4/target4:0:0/4:0:x:1", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> key = stableKey(c.path);
        // value_or("none") makes a missing key fail the comparison with a readable value.
        if (c.key)
            EXPECT_EQ(key.value_or("none"), c.key) << c.path;
        else
            EXPECT_FALSE(key) << c.path << " gave " << *key;
    }
}

TEST(ProbeText, EitherLunOrderGivesTheSameText) {
    // Only the table maps both texts onto the same tokens, since each names and numbers the two
    // LUNs the other way round.
    EXPECT_EQ(normalised(kInLunOrder), kCompared);
    EXPECT_EQ(normalised(kInReverse), kCompared);
}

// What a library that kept to the first order after the kernel took the
// other would print: each pairing of a node with another's path, name or
// number differs from what the comparison expects.
TEST(ProbeText, ALineNamingAnotherLunStillDiffers) {
    // Each fault is applied at its first match in the reverse text; for instance PhysicalDrive4
    // becoming 3 turns the record line's token from LUN 0's into LUN 1's.
    const struct {
        const char* what;
        const char* from;
        const char* to;
    } faults[] = {
        {"numbers of the first order",
         "lun&0#{53f56307} number 4\ndisk \\\\?\\usbstor#lun&1#{53f56307} number 3",
         "lun&0#{53f56307} number 3\ndisk \\\\?\\usbstor#lun&1#{53f56307} number 4"},
        {"the drive name of the other LUN", "PhysicalDrive4", "PhysicalDrive3"},
        {"a command's notice naming the other LUN's node", "SG_IO on /dev/sde", "SG_IO on /dev/sdd"},
        {"a node closed that was not", "closed after a write-open: sdd sde",
         "closed after a write-open: sdd sda"},
    };
    for (const auto& fault : faults) {
        std::string text = kInReverse;
        const std::size_t at = text.find(fault.from);
        ASSERT_NE(at, std::string::npos) << fault.what;
        text.replace(at, std::string(fault.from).size(), fault.to);
        EXPECT_NE(normalised(text), kCompared) << fault.what;
    }
}

TEST(ProbeText, NumbersCountAsTheKernelNamesAndStayWithoutANode) {
    const struct {
        const char* name;
        const char* usb;
    } world[] = {{"sda", "1-1"}, {"sdz", "1-2"}, {"sdaa", "1-3"}, {"sr1", "1-4"}};
    // Names chosen to test the count: sda 0, sdz 25, sdaa 26, and sr1 counted as 1 from its
    // digits.
    std::string text;
    for (const auto& node : world)
        text += std::string("=== block ") + node.name + " /sys/devices/usb1/" + node.usb + "/" + node.usb +
                ":1.0/host0/target0:0:0/0:0:0:0\n";
    // E and F have numbers with no node of their prefix, G no number, and sdb and sda1 match no
    // table name as whole words, so all stay; only sdz is replaced.
    EXPECT_EQ(normalised(text + "disk A number 0\ndisk B number 25\ndisk C number 26\ncdrom D number 1\n"
                                "disk E number 1\ncdrom F number 0\ndisk G number -\n"
                                "hvaccess: cannot open /dev/sdb, /dev/sda1 or /dev/hvfolder/sdz\n"),
              "disk A number #sd{1-1:1.0 lun 0}\ndisk B number #sd{1-2:1.0 lun 0}\n"
              "disk C number #sd{1-3:1.0 lun 0}\ncdrom D number #sr{1-4:1.0 lun 0}\n"
              "disk E number 1\ncdrom F number 0\ndisk G number -\n"
              "hvaccess: cannot open /dev/sdb, /dev/sda1 or /dev/hvfolder/sd{1-2:1.0 lun 0}\n");
}

TEST(ProbeText, TwoNodesOfOnePlaceCannotBeToldApart) {
    std::string error;
    // Both block lines give the same path, hence one key, and the message names the later node
    // first.
    EXPECT_FALSE(
        normaliseProbeText(std::string("=== block sdd ") + kLun0 + "\n=== block sde " + kLun0 + "\n", error));
    EXPECT_NE(error.find("sde and sdd"), std::string::npos) << error;
}

}  // namespace
