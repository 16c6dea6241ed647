// Change detection and the auxiliary queries on simulated enclosures, and
// the exact number of commands a poll sends.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/access/answering_platform.h"
#include "tests/access/controller_test_support.h"
#include "tests/support/packed_field.h"

namespace {

using hvtest::controllerOf;
using hvtest::diskOf;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;

// A fixture over the simulated-enclosure base: its helpers build the usual two-controller
// enclosure, install and enumerate it, force a re-read of a rewritten enclosure, and collect the
// change flag of each table index.
class ChangeDetection : public hvtest::SimEnclosureTest {
protected:
    // Two controllers: A with disks on ports 0 and 1 (a stripe), B with one disk.
    EnclosureBuilder twoControllers() {
        EnclosureBuilder enclosure;
        // A's two disks both carry raid value 1 and B's disk carries none; the three distinct
        // image names let a test overwrite the metadata of one disk only.
        SimBridge a = controllerOf("A1", {diskOf(0, 100, "a0.img", 1), diskOf(1, 120, "a1.img", 1)});
        // The hub ports set the order in which the controllers are found, with A first;
        // FlagsLandOnTheFreshPositionsWhenTheOrderSwaps swaps them to put B first.
        a.hubPort = 1;
        SimBridge b = controllerOf("B1", {diskOf(0, 140, "b0.img")});
        b.hubPort = 2;
        return enclosure.add(a).add(b);
    }

    void installAndEnumerate(const EnclosureBuilder& enclosure, int32_t expected) {
        // If the count is wrong, ASSERT_EQ here returns from this helper only, so the calling test
        // goes on with its next line.
        install(enclosure);
        ASSERT_EQ(hvtest::enumerate().count, expected);
    }

    // The enclosure is read again at a snapshot; this takes one without a discovery.
    void rewriteNow(const EnclosureBuilder& enclosure) {
        rewrite(enclosure);
        // The snapshot is taken only to make the platform read the rewritten file now, so that the
        // next library call sees the change without a detectChanges or an enumeration in between.
        hvplatform::platform().snapshot();
    }

    static std::vector<bool> flags(int32_t count) {
        std::vector<bool> changed;
        for (int32_t i = 0; i < count; ++i) {
            // Preset to a value the call must overwrite, so the check that follows proves
            // isControllerChanged stores 0 in kind for every index, flagged or not.
            int32_t kind = 77;
            changed.push_back(isControllerChanged(i, &kind));
            EXPECT_EQ(kind, 0);
        }
        return changed;
    }
};

TEST_F(ChangeDetection, NothingChangedNothingFlagged) {
    installAndEnumerate(twoControllers(), 2);
    // The baseline for every test below: with nothing edited, the poll asks for no rescan and
    // flags no controller.
    EXPECT_FALSE(detectChanges());
    EXPECT_EQ(flags(2), (std::vector<bool>{false, false}));
}

TEST_F(ChangeDetection, ChangesOfTheControllerSetOrOfTheirDevicesAskForARescan) {
    struct Case {
        const char* what;
        void (*edit)(EnclosureBuilder&);
    };
    const Case cases[] = {
        {"disk pulled", [](EnclosureBuilder& e) { e.bridges[0].ports.pop_back(); }},
        {"disk added", [](EnclosureBuilder& e) { e.bridges[1].ports.push_back(diskOf(2, 160, "b2.img")); }},
        {"other disk", [](EnclosureBuilder& e) { e.bridges[1].ports[0] = diskOf(0, 150, "b0-new.img"); }},
        {"controller gone", [](EnclosureBuilder& e) { e.bridges.pop_back(); }},
        {"controller renamed", [](EnclosureBuilder& e) { e.bridges[1].serial = "C1"; }},
        {"controller unresponsive", [](EnclosureBuilder& e) { e.bridges[1].unresponsive = true; }},
        {"IDENTIFY fails", [](EnclosureBuilder& e) { e.bridges[0].ports[1].failIdentify = true; }},
    };
    // Each case starts again from a fresh twoControllers and installs it anew, so the edits never
    // add up; every edit changes the set of controllers or the devices on them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnclosureBuilder enclosure = twoControllers();
        installAndEnumerate(enclosure, 2);
        c.edit(enclosure);
        rewrite(enclosure);
        EXPECT_TRUE(detectChanges());
        // The poll only answers that a rescan is needed: it leaves the controller count and the
        // names in the table as the last enumeration left them.
        EXPECT_EQ(controllerCount, 2) << "the table stays as it was";
        EXPECT_STREQ(controllerTable[1].Name, hvtest::usbBridgeName("B1").c_str());
    }
}

TEST_F(ChangeDetection, TheFirstDeviceChangeAnswersAndLaterControllersStayUnflagged) {
    EnclosureBuilder enclosure = twoControllers();
    installAndEnumerate(enclosure, 2);
    // A loses its disk on port 1 (its metadata differs as well); B's metadata is rewritten.
    enclosure.bridges[0].ports.pop_back();
    rewrite(enclosure);
    hvtest::writeImageSector(dir() / "b0.img", hvtest::metadataLba(140), hvtest::metadataSector(2, 0));

    // A's change is found first, and the answer comes before B's rewritten metadata is compared,
    // so B stays unflagged even though its sector changed.
    EXPECT_TRUE(detectChanges());
    EXPECT_EQ(flags(2), (std::vector<bool>{true, false})) << "A flagged before the answer, B never compared";
}

TEST_F(ChangeDetection, AControllerWithoutANamesakeIsReadBeforeTheAnswer) {
    EnclosureBuilder enclosure = twoControllers();
    installAndEnumerate(enclosure, 2);
    enclosure.bridges[1].serial = "C1";
    rewrite(enclosure);
    recorder().clear();

    EXPECT_TRUE(detectChanges());
    // Counts the IDENTIFY task-file commands (ATA 0xEC) by the device byte at cdb[10]: 0x00 for
    // port 0 and 0x10 for port 1, as the expected counts show.
    const auto identifies = [this](uint8_t device) {
        return recorder().commandCount([device](const hvtest::PassThroughCall& c) {
            return hvtest::isTaskFile(c, 0xEC) && c.cdb[10] == device;
        });
    };
    // A has disks on ports 0 and 1 and the renamed C has a disk on port 0 only, which makes two
    // IDENTIFYs to 0x00 and one to 0x10.
    EXPECT_EQ(identifies(0x00), 2u) << "port 0 of A, then port 0 of the new C";
    EXPECT_EQ(identifies(0x10), 1u);
}

TEST_F(ChangeDetection, MetadataRewrittenBehindTheLibrarysBackIsFlagged) {
    installAndEnumerate(twoControllers(), 2);
    hvtest::writeImageSector(dir() / "b0.img", hvtest::metadataLba(140), hvtest::metadataSector(2, 0));

    // The same disks mean no rescan; only the metadata differs, and that shows up as the flag on B
    // alone.
    EXPECT_FALSE(detectChanges()) << "same disks: no rescan";
    EXPECT_EQ(flags(2), (std::vector<bool>{false, true}));
    EXPECT_FALSE(detectChanges());
    EXPECT_EQ(flags(2), (std::vector<bool>{false, true})) << "until the controller is re-read";

    ControllerStatusRecord rec{};
    // Reading the controller's record again is what clears its flag, as the poll that follows
    // shows.
    ASSERT_TRUE(getControllerRecord(1, &rec));
    // The sector's level byte 2 reads back as RaidLevel 1, the same offset of one that pairSector
    // uses in the big-disk tests.
    EXPECT_EQ(rec.Raid[0].RaidLevel, 1);
    EXPECT_FALSE(detectChanges());
    EXPECT_EQ(flags(2), (std::vector<bool>{false, false}));
}

TEST_F(ChangeDetection, AConfigurationWrittenThroughTheLibraryIsNotAChange) {
    // Beside an optical drive, which takes no sector, the table's record of
    // its port stays what a reading finds.
    const hvtest::SimPort optical{.port = 2, .model = "HV OPTICAL", .serial = "OPT2", .packet = true};
    // The second enclosure has a single controller, K1, with two disks and the optical drive on
    // port 2.
    const std::pair<EnclosureBuilder, int32_t> enclosures[] = {
        {twoControllers(), 2},
        {EnclosureBuilder{}.add(
             controllerOf("K1", {diskOf(0, 100, "k0.img"), diskOf(1, 120, "k1.img"), optical})),
         1}};
    for (const auto& [enclosure, count] : enclosures) {
        installAndEnumerate(enclosure, count);
        // Each level is set through the library and followed at once by a poll; level 3 returns
        // the disks to plain disks, and the loop ends on 0.
        for (const uint8_t level : {1, 2, 3, 0}) {
            SCOPED_TRACE(static_cast<int>(level));
            RaidRequest request{};
            request.RaidLevel = level;
            ASSERT_TRUE(configure(0, 1, &request, 0, nullptr, 0));
            EXPECT_FALSE(detectChanges());
            EXPECT_EQ(flags(count), std::vector<bool>(static_cast<std::size_t>(count), false));
        }
    }
}

TEST_F(ChangeDetection, FlagsLandOnTheFreshPositionsWhenTheOrderSwaps) {
    EnclosureBuilder enclosure = twoControllers();
    installAndEnumerate(enclosure, 2);
    ASSERT_STREQ(controllerTable[0].Name, hvtest::usbBridgeName("A1").c_str());
    std::swap(enclosure.bridges[0].hubPort, enclosure.bridges[1].hubPort);
    rewrite(enclosure);
    // Only A's metadata changes, so the flag shows where A now stands in the order rather than
    // where it stood at enumeration.
    hvtest::writeImageSector(dir() / "a0.img", hvtest::metadataLba(100), hvtest::metadataSector(3, 0));

    EXPECT_FALSE(detectChanges()) << "same count, same names, same disks";
    EXPECT_EQ(flags(2), (std::vector<bool>{false, true})) << "A is found second now";
}

TEST_F(ChangeDetection, FailuresAfterDiscoveryLeaveTheTableSound) {
    EnclosureBuilder enclosure = twoControllers();
    installAndEnumerate(enclosure, 2);
    // A byte copy of A's entry, taken so the poll's failed read can be shown to leave the entry
    // untouched.
    const ControllerEntry before = controllerTable[0];

    // A metadata read that fails during the poll is a metadata change.
    enclosure.bridges[0].ports[0].failReads = true;
    rewrite(enclosure);
    EXPECT_FALSE(detectChanges());
    EXPECT_EQ(flags(2), (std::vector<bool>{true, false}));
    EXPECT_EQ(std::memcmp(&controllerTable[0], &before, sizeof before), 0) << "the table is not touched";

    ControllerStatusRecord rec{};
    // Re-reading A while port 0's reads still fail gives these port states and a volume of one
    // member.
    ASSERT_TRUE(getControllerRecord(0, &rec));
    EXPECT_EQ(rec.Sata[0].PortState, 1);
    EXPECT_EQ(rec.Sata[1].PortState, 2);
    EXPECT_EQ(rec.Raid[0].RaidMemberCount, 1);
}

TEST_F(ChangeDetection, FindingNothingWithControllersInTheTableIsAChange) {
    installAndEnumerate(twoControllers(), 2);
    // An empty enclosure: no controller is found although the table still holds two.
    rewrite(EnclosureBuilder{});
    EXPECT_TRUE(detectChanges());
    ControllerStatusRecord rec{};
    // The table is not cleared on this answer; indexes stay readable until enumerateControllers
    // rebuilds it.
    EXPECT_TRUE(getControllerRecord(1, &rec)) << "index 1 stays valid until the next enumeration";
}

TEST_F(ChangeDetection, AFifthControllerIsComparedWithAReadingOfItsOwn) {
    EnclosureBuilder enclosure;
    for (int i = 0; i < 5; ++i) {
        const std::string serial = "Q" + std::to_string(i);
        enclosure.add(controllerOf(serial, {diskOf(0, 100, serial + ".img")}));
    }
    // Enumeration returns four records, the size of Enumeration's array, although five controllers
    // are found.
    installAndEnumerate(enclosure, 4);
    EXPECT_FALSE(detectChanges()) << "controller 4 has no record, but its table entry was read";
    // isControllerChanged also answers for index 4, the controller without a record, and it is
    // unflagged because the poll read it as well.
    EXPECT_EQ(flags(5), (std::vector<bool>(5, false)));
}

// The commands of one enumerateControllers and one detectChanges, counted
// step by step: per candidate the identity
// INQUIRY (and the four memory commands of the probe for a chip text not
// beginning "h7"; the mode command for an optical one); per bridge the
// chip-kind INQUIRY of the table build; per controller read the chip-kind
// INQUIRY again, the status read, and per present port an IDENTIFY and a
// metadata read. Both read every controller, also past the fourth.
TEST_F(ChangeDetection, APollSendsWhatEnumerationSendsPerBridgeControllerAndPort) {
    struct Shape {
        const char* serial;
        const char* chip;
        bool optical;
        int disks;
    };
    const Shape shapes[] = {
        {"A1", "h712", false, 3}, {"B1", "h716", false, 1}, {"Z1", "zz12", false, 0},
        {"C1", "h712", false, 1}, {"D1", "h712", false, 2}, {"O1", "h712", true, 2},
    };
    EnclosureBuilder enclosure;
    std::size_t discovery = 0;
    std::size_t build = 0;
    std::size_t fillAll = 0;
    for (const Shape& s : shapes) {
        std::vector<hvtest::SimPort> ports;
        for (int p = 0; p < s.disks; ++p)
            ports.push_back(diskOf(p, 100, std::string(s.serial) + std::to_string(p) + ".img"));
        SimBridge bridge = controllerOf(s.serial, ports, s.chip);
        if (s.optical) bridge.presentsAs = "optical";
        enclosure.add(bridge);

        const bool h7 = std::string(s.chip).starts_with("h7");
        // Worked counts: Z1's chip text zz12 does not begin "h7", so it costs 1 + 4 = 5; the
        // optical O1 costs 1 + 1 = 2; the other four cost 1 each, so discovery comes to 11.
        discovery += 1 + (h7 ? 0 : 4) + (s.optical ? 1 : 0);
        build += 1;
        // Only h712 and h716 are counted as controllers, so Z1 adds to discovery and build but not
        // to fillAll. That leaves five controllers, and fillAll = 8 + 4 + 4 + 6 + 6 = 28.
        const bool controller = std::string(s.chip) == "h712" || std::string(s.chip) == "h716";
        if (controller) fillAll += 2 + 2 * static_cast<std::size_t>(s.disks);
    }
    install(enclosure);

    // Only four records come back from enumerate, but the table holds all five controllers;
    // together with the build of 6, the expected total comes to 11 + 6 + 28 = 45 commands.
    ASSERT_EQ(hvtest::enumerate().count, 4);
    ASSERT_EQ(controllerCount, 5);
    EXPECT_EQ(recorder().commandCount(), discovery + build + fillAll);
    EXPECT_EQ(recorder().commandCount(0x12), 6u + 6u + 5u) << "INQUIRY: identity, table build, fills";

    recorder().clear();
    ASSERT_FALSE(detectChanges());
    // A poll sends exactly the commands of an enumeration; of these, the metadata reads (0x85)
    // come to 3 + 1 + 1 + 2 + 2 = 9, one per disk of the five controllers.
    EXPECT_EQ(recorder().commandCount(), discovery + build + fillAll);
    EXPECT_EQ(recorder().commandCount(0x85), 9u) << "one metadata read per present port";
}

class AuxiliaryQueries : public ChangeDetection {};

TEST_F(AuxiliaryQueries, ControllerInfoFromTheReplyBytes) {
    struct Case {
        std::array<uint8_t, 4> bytes;  // reply bytes 4 to 7
        uint32_t value;
        uint16_t word;
    };
    // InfoValue is bytes 4 and 5 read high byte first; InfoWord is byte 6 shifted left four bits
    // and ORed with byte 7. For example, 0x0A << 4 | 0x05 = 0xA5, and 0x12 << 4 | 0xF0 = 0x1F0,
    // where a sum would give 0x210.
    const Case cases[] = {
        {{0x12, 0x34, 0x0A, 0x05}, 0x1234, 0xA5},
        {{0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFF, 0xFFF},  // byte 6 shifted stays in 16 bits
        {{0x00, 0x01, 0x12, 0xF0}, 0x0001, 0x1F0},  // OR, not a sum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EnclosureBuilder enclosure = twoControllers();
        enclosure.bridges[0].info = c.bytes;
        installAndEnumerate(enclosure, 2);

        ControllerInfoBlock info;
        std::memset(&info, 0xEE, sizeof info);
        ASSERT_TRUE(readControllerInfo(0, &info));
        EXPECT_EQ(hvtest::packed(info.InfoValue), c.value);
        EXPECT_EQ(hvtest::packed(info.InfoWord), c.word);
        // The 0xEE fill shows that the call writes only the two fields and leaves both reserved
        // areas alone.
        for (const uint8_t b : info.Reserved1) EXPECT_EQ(b, 0xEE);
        for (const uint8_t b : info.Reserved2) EXPECT_EQ(b, 0xEE);
    }

    EnclosureBuilder enclosure = twoControllers();
    installAndEnumerate(enclosure, 2);
    enclosure.bridges[0].unresponsive = true;
    rewriteNow(enclosure);
    ControllerInfoBlock untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    const ControllerInfoBlock copy = untouched;
    // Once the platform has re-read the enclosure with A unresponsive, the query fails and the
    // block is left byte for byte as it was.
    EXPECT_FALSE(readControllerInfo(0, &untouched));
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);
}

TEST(ControllerInfo, AReplyThatDoesNotEchoTheCodeBytesIsRefused) {
    struct Case {
        uint8_t first, second;
        bool accepted;
    };
    const Case cases[] = {
        {kInfoCodeBytes[0], kInfoCodeBytes[1], true},
        {kInfoCodeBytes[1], kInfoCodeBytes[0], false},
        {kInfoCodeBytes[0], 0x00, false},
        {0x00, kInfoCodeBytes[1], false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first) * 256 + c.second);
        // A new enclosure for each case gives a fresh AnsweringPlatform, so the answer set in one
        // case does not carry over into the next.
        hvtest::CommandEnclosure enclosure(
            EnclosureBuilder{}.add(controllerOf("I1", {diskOf(0, 100, "i.img")})));
        ASSERT_EQ(hvtest::enumerate().count, 1);
        // The answer is set after enumeration, so only later 0xE0 commands get the made-up reply;
        // every other command still reaches the emulated enclosure.
        enclosure.answering().answer = [&](const hvtest::AnsweringPlatform::Command& command)
            -> std::optional<hvplatform::PassThroughResult> {
            if (command.cdb[0] != 0xE0) return std::nullopt;
            std::memset(command.buffer, 0, command.length);
            // Bytes 4 to 7 are the first case of ControllerInfoFromTheReplyBytes, so an accepted
            // reply must read back InfoValue 0x1234.
            const uint8_t reply[8] = {c.first, c.second, 0, 0, 0x12, 0x34, 0x0A, 0x05};
            std::memcpy(command.buffer, reply, sizeof reply);
            return hvplatform::PassThroughResult{true, command.length};
        };
        ControllerInfoBlock info;
        std::memset(&info, 0xEE, sizeof info);
        const ControllerInfoBlock copy = info;
        // Only the code bytes in their own order are accepted; swapped or half-zero echoes are
        // refused, and the block is left unchanged.
        EXPECT_EQ(readControllerInfo(0, &info), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(hvtest::packed(info.InfoValue), 0x1234u);
        } else {
            EXPECT_EQ(std::memcmp(&info, &copy, sizeof copy), 0);
        }
    }
}

TEST_F(AuxiliaryQueries, SectorZeroOfTheControllersDisk) {
    EnclosureBuilder enclosure = twoControllers();
    installAndEnumerate(enclosure, 2);
    std::array<uint8_t, 512> mbr{};
    // The pattern varies from byte to byte, so a shifted or partial copy of the sector would not
    // compare equal.
    for (std::size_t i = 0; i < mbr.size(); ++i) mbr[i] = static_cast<uint8_t>(i * 7);
    hvtest::writeImageSector(dir() / "b0.img", 0, mbr);

    SectorZeroRecord out[3];
    std::memset(out, 0xEE, sizeof out);
    // For this single-disk controller the call returns one record and fills only Sector0A; Port,
    // Flags, Sector0B and the second record keep the 0xEE fill.
    ASSERT_EQ(readSectorZero(1, out), 1);
    EXPECT_EQ(std::memcmp(out[0].Sector0A, mbr.data(), 512), 0);
    EXPECT_EQ(out[0].Port, 0xEE);
    EXPECT_EQ(out[0].Flags, 0xEE);
    EXPECT_EQ(out[0].Sector0B[0], 0xEE);
    EXPECT_EQ(out[1].Sector0A[0], 0xEE);

    enclosure.bridges[1].unresponsive = true;
    rewriteNow(enclosure);
    std::memset(out, 0xEE, sizeof out);
    // Once the platform has re-read the enclosure with B unresponsive, the call reports no records
    // and writes nothing.
    EXPECT_EQ(readSectorZero(1, out), 0);
    EXPECT_EQ(out[0].Sector0A[0], 0xEE) << "a failed read leaves the record as it was";
}

TEST_F(AuxiliaryQueries, SystemDriveSignatureInDiskOrder) {
    EnclosureBuilder enclosure;
    enclosure.systemDiskSignature = "78563412";
    install(enclosure);
    uint32_t signature = 0;
    ASSERT_TRUE(systemDriveSignature(&signature));
    // The signature's eight hex digits are stored in their own order, so the uint32_t's bytes in
    // memory are 78 56 34 12, whatever the machine's byte order.
    const uint8_t expected[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(&signature, expected, 4), 0);

    // Unknown, and zero: the bytes every new disk, a GPT and a file system
    // on the whole disk carry there, which identify no disk.
    for (const std::optional<std::string>& unknown :
         {std::optional<std::string>{}, std::optional<std::string>{"00000000"}}) {
        enclosure.systemDiskSignature = unknown;
        install(enclosure);
        // Both an absent signature and one of zeros make the call fail and leave the output as it
        // was.
        uint32_t untouched = 0xCAFEF00D;
        EXPECT_FALSE(systemDriveSignature(&untouched)) << unknown.value_or("absent");
        EXPECT_EQ(untouched, 0xCAFEF00Du);
    }
}

TEST_F(AuxiliaryQueries, ControllerHoldsSystemDriveAsThePlatformPlacesIt) {
    EnclosureBuilder enclosure = twoControllers();
    const struct {
        std::optional<int> systemDiskBridge;
        std::optional<bool> first, second;  // absent: the query answers false
    } cases[] = {
        {std::nullopt, false, false},  // the machine's own disk
        {1, false, true},
        {0, true, false},
        {-1, std::nullopt, std::nullopt},  // the platform cannot find it
    };
    for (const auto& c : cases) {
        // The cases are: no bridge index for the machine's own disk, a real index for the
        // controller holding it, and -1 where the platform cannot place it.
        enclosure.systemDiskBridge = c.systemDiskBridge;
        installAndEnumerate(enclosure, 2);
        for (int32_t controller : {0, 1}) {
            const std::optional<bool> expected = controller == 0 ? c.first : c.second;
            // The flag is preset to the opposite of the expected answer, so a written answer is
            // visible; for an unknown answer, the preset true must come back unchanged.
            bool holds = !expected.value_or(true);  // the opposite of what must be written
            EXPECT_EQ(controllerHoldsSystemDrive(controller, &holds), expected.has_value())
                << c.systemDiskBridge.value_or(-2) << " controller " << controller;
            EXPECT_EQ(holds, expected.value_or(false)) << "an unknown answer writes nothing";
        }
        bool untouched = true;
        // Index 2 is past the two controllers, so the call fails and writes nothing.
        EXPECT_FALSE(controllerHoldsSystemDrive(2, &untouched));
        EXPECT_TRUE(untouched);
    }
}

TEST_F(AuxiliaryQueries, PlaceholdersAnswerNoProgressNoEventsAndNoPortPage) {
    installAndEnumerate(twoControllers(), 2);
    recorder().clear();

    // A valid index gets -1 whatever its second argument; index 2, past the table, gets 0.
    EXPECT_EQ(getRebuildProgress(0, 5), -1);
    EXPECT_EQ(getRebuildProgress(1, 0), -1);
    EXPECT_EQ(getRebuildProgress(2, 0), 0);
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) {
        // The identifier query is the 12-byte command FF 04 3A 0C; it is sent once for each of the
        // two valid indexes and not for index 2.
        return c.cdb.size() == 12 && c.cdb[0] == 0xFF && c.cdb[1] == 0x04 && c.cdb[2] == 0x3A &&
               c.cdb[3] == 0x0C;
    }),
              2u)
        << "the identifier query, once per valid index";

    recorder().clear();
    ControllerStatusRecord info;
    std::memset(&info, 0xEE, sizeof info);
    const ControllerStatusRecord copy = info;
    ControllerEvent events[10];
    std::memset(events, 0xEE, sizeof events);
    int32_t count = 77;
    // The events call reports zero events and touches neither the record nor the event array.
    EXPECT_EQ(getControllerEvents(1, &info, events, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::memcmp(&info, &copy, sizeof info), 0);
    EXPECT_EQ(hvtest::packed(events[0].Type), static_cast<int32_t>(0xEEEEEEEE));

    PortPageRecord page;
    std::memset(&page, 0xEE, sizeof page);
    // portRequest succeeds for a valid controller and fails past the table, but neither call
    // writes the page, and no command is sent.
    EXPECT_TRUE(portRequest(1, 2, &page));
    EXPECT_FALSE(portRequest(2, 0, &page));
    EXPECT_EQ(page.Bytes[0], 0xEE);
    EXPECT_EQ(recorder().commandCount(), 0u);

    // One controller: progress -1 for controller 0 and 0 for controller 1.
    installAndEnumerate(EnclosureBuilder{}.add(controllerOf("S1", {diskOf(0, 100, "s.img")})), 1);
    // With one controller, index 1 falls past the table and drops from -1 to 0.
    EXPECT_EQ(getRebuildProgress(0, 0), -1);
    EXPECT_EQ(getRebuildProgress(1, 0), 0);
}

}  // namespace
