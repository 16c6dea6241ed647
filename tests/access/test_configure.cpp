// Applying a configuration end to end: the sectors that reach the disk
// images behind the emulated bridge, the records the table keeps, and the
// failures that stop the procedure.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "access/bridge_table.h"
#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "access/metadata.h"
#include "tests/access/answering_platform.h"
#include "tests/access/controller_test_support.h"
#include "tests/support/packed_field.h"

namespace {

using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::SimPort;
using Sector = std::array<uint8_t, 512>;

const char* const kName = "usb\\vid_4856&pid_0710\\0001";
const uint32_t kLastLba[3] = {1'000'000, 2'000'000, 3'000'000};

std::string imageName(int port) { return "port" + std::to_string(port) + ".img"; }

// Text as IDENTIFY data holds it: blank-padded, the bytes of each word swapped.
std::string ataString(std::string text, std::size_t width) {
    text.resize(width, ' ');
    for (std::size_t i = 0; i + 1 < width; i += 2) std::swap(text[i], text[i + 1]);
    return text;
}

// What a port's metadata sector holds before configure runs.
enum class Seed { Nothing, Pattern, Tag };

class Configure : public ::testing::Test {
protected:
    std::optional<hvtest::CommandEnclosure> enclosure;
    std::array<std::optional<SimPort>, 3> disks;

    void SetUp() override {
        for (int p = 0; p < 3; ++p) {
            disks[p] = hvtest::simDisk(p, uint64_t{kLastLba[p]} + 1);
            disks[p]->image = imageName(p);
        }
    }
    void TearDown() override {
        controllerCount = 0;
        bridgeCount = 0;
        enclosure.reset();
    }

    // Installs the enclosure and fills the tables as a controller reading
    // would: the name, the present ports, their IDENTIFY data and last LBAs.
    // The table's records stay zero, whatever the disks hold.
    void install(std::array<Seed, 3> seeds) {
        SimBridge bridge;
        for (const auto& disk : disks)
            if (disk) bridge.ports.push_back(*disk);
        enclosure.reset();
        enclosure.emplace(EnclosureBuilder{}.add(bridge));
        for (int p = 0; p < 3; ++p)
            if (disks[p] && !disks[p]->packet && seeds[p] != Seed::Nothing)
                writeImageSector(p, seeds[p] == Seed::Tag ? oldTag(p) : oldSector(p));

        BridgeEntry& entry = bridgeTable[0];
        std::memset(&entry, 0, sizeof(entry));
        std::strcpy(entry.Name, kName);
        std::strcpy(entry.Interface.DevicePath, enclosure->diskInterface(0).c_str());
        bridgeCount = 1;

        ControllerEntry& controller = controllerTable[0];
        std::memset(&controller, 0, sizeof(controller));
        std::strcpy(controller.Name, kName);
        for (int p = 0; p < 3; ++p) {
            if (!disks[p]) continue;
            controller.Ports[p].Present = 1;
            controller.Ports[p].Packet = disks[p]->packet ? 1 : 0;
            controller.LastLba[p] = kLastLba[p];
            ASSERT_EQ(identifyByName(kName, controller.Identify[p], p, controller.Ports[p].Packet), 1);
        }
        controllerCount = 1;
        enclosure->recorder().clear();
    }
    void install(Seed seed = Seed::Nothing) { install({seed, seed, seed}); }

    std::filesystem::path image(int port) const { return enclosure->dir() / imageName(port); }

    // The metadata sector of a port's disk as its image file holds it.
    Sector imageSector(int port) const {
        Sector sector{};
        std::ifstream in(image(port), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(kLastLba[port] - 14) * 512);
        in.read(reinterpret_cast<char*>(sector.data()), sector.size());
        return sector;
    }
    void writeImageSector(int port, const Sector& sector) const {
        std::fstream out(image(port), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(kLastLba[port] - 14) * 512);
        out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
        ASSERT_TRUE(out.good());
    }
    // Something that is not metadata: it must keep every byte.
    static Sector oldSector(int port) {
        Sector old;
        old.fill(static_cast<uint8_t>(0xA0 + port));
        return old;
    }
    // Metadata of an earlier configuration.
    static Sector oldTag(int port) { return hvtest::metadataSector(3, static_cast<uint8_t>(port), 12'345); }

    // The sector a disk on `port` should carry, built from the format.
    Sector expectedSector(uint8_t level, int port, uint32_t size) const {
        Sector s{};
        s[0] = 'H';
        s[1] = 'V';
        s[2] = level;
        s[3] = static_cast<uint8_t>(port);
        if (port < 2) {
            std::memcpy(&s[8], &size, 4);
            if (const auto& partner = disks[1 - port]) {
                std::memcpy(&s[16], ataString(*partner->serial, 20).data(), 20);
                std::memcpy(&s[36], ataString(*partner->model, 40).data(), 40);
            }
        }
        s[76] = 0x01;
        s[511] = 0x01;
        return s;
    }

    static bool configureLevel(int32_t controller, uint8_t raidLevel) {
        RaidRequest request{};
        request.RaidLevel = raidLevel;
        request.MemberCount = 2;
        return configure(controller, 1, &request, 0, nullptr, 0);
    }

    // Every command sent, as "R0" (metadata read, port 0), "W1" (metadata
    // write, port 1) or "F2" (FLUSH CACHE, port 2).
    std::vector<std::string> commandsSent() const {
        std::vector<std::string> sent;
        for (const auto& call : enclosure->recorder().passThroughs()) {
            const bool metadata = call.opcode() == 0x85;
            const uint8_t device = metadata ? call.cdb[13] : call.cdb[8];
            const char kind = !metadata ? 'F' : call.cdb[14] == 0x34 ? 'W' : 'R';
            sent.push_back(kind + std::to_string(device == 0x40 ? 0 : device == 0x50 ? 1 : 2));
        }
        return sent;
    }
};

// Disks on ports 0 and 1 make the volume; the disk on port 2 stays a plain
// disk. The decision is read from the disk, not from the table, which here
// claims the opposite of what port 2 holds.
TEST_F(Configure, OnlyTheVolumeDisksGetASector) {
    struct Case {
        uint8_t raidLevel;
        uint32_t size;
    };
    // A level the application never sends still becomes RaidLevel + 1 in 8
    // bits, and records the smaller last LBA.
    for (const Case c : {Case{0, 1'999'970}, Case{1, 999'985}, Case{2, 2'999'970}, Case{3, 0},
                         Case{4, 1'000'000}, Case{255, 1'000'000}}) {
        for (const Seed port2 : {Seed::Pattern, Seed::Tag}) {
            const uint8_t level = c.raidLevel + 1;
            const bool plain = level == kModePlain;
            const bool tagged = port2 == Seed::Tag;
            SCOPED_TRACE("level " + std::to_string(level) +
                         (tagged ? ", port 2 tagged" : ", port 2 pattern"));
            install({Seed::Tag, Seed::Tag, port2});
            if (!tagged) buildMetadataRecord(&controllerTable[0].Metadata[2], 1, 2);
            ASSERT_TRUE(configureLevel(0, c.raidLevel));

            for (int p = 0; p < 2; ++p) {
                const Sector onDisk = imageSector(p);
                EXPECT_EQ(onDisk, plain ? Sector{} : expectedSector(level, p, c.size)) << "port " << p;
                // The table holds what was written.
                const RaidMetadataRecord& kept = controllerTable[0].Metadata[p];
                EXPECT_EQ(std::memcmp(&kept, onDisk.data(), 76), 0) << "port " << p;
                EXPECT_EQ(kept.Valid, plain ? 0 : 1);
            }
            EXPECT_EQ(imageSector(2), tagged ? Sector{} : oldSector(2));
            EXPECT_TRUE(hvtest::allZero(&controllerTable[0].Metadata[2], sizeof(RaidMetadataRecord)));
            std::vector<std::string> order = {"R2", "W0", "F0", "W1", "F1"};
            if (plain) order = {"R0", "R1", "R2", "W0", "F0", "W1", "F1"};
            if (tagged) order.insert(order.end(), {"W2", "F2"});
            EXPECT_EQ(commandsSent(), order);

            // Read back: the volume has the two members, port 2 is a plain disk.
            ControllerStatusRecord reread{};
            ASSERT_TRUE(getControllerRecord(0, &reread));
            EXPECT_EQ(reread.Sata[2].PortState, 1);
            const RAID_PORT& volume = reread.Raid[0];
            EXPECT_EQ(volume.RaidMemberCount, plain ? 0 : 2);
            for (int k = 0; k < volume.RaidMemberCount && k < 3; ++k)
                EXPECT_EQ(volume.RaidMember[k].SATAPort, k);
        }
    }
}

// Without the pair on ports 0 and 1 every disk makes the volume.
TEST_F(Configure, WithoutThePairBothDisksGetASector) {
    for (const int missing : {1, 0}) {
        SCOPED_TRACE("port " + std::to_string(missing) + " empty");
        SetUp();
        disks[missing].reset();
        install(Seed::Pattern);
        ASSERT_TRUE(configureLevel(0, 0));  // a stripe
        const int first = 1 - missing;
        const uint32_t size = 2 * (kLastLba[first] - 15);
        EXPECT_EQ(imageSector(first), expectedSector(1, first, size));
        EXPECT_EQ(imageSector(2), expectedSector(1, 2, 0));
        const std::vector<std::string> order = {"W" + std::to_string(first), "F" + std::to_string(first),
                                                "W2", "F2"};
        EXPECT_EQ(commandsSent(), order);
        // The empty port's record names its partner and the size but reaches no disk.
        EXPECT_EQ(hvtest::packed(controllerTable[0].Metadata[missing].CapacitySectors), size);
        EXPECT_EQ(std::string(controllerTable[0].Metadata[missing].PartnerSerial, 20),
                  ataString(*disks[first]->serial, 20));
    }
}

TEST_F(Configure, PlainDisksClearOnlyMetadata) {
    disks[1].reset();
    install({Seed::Tag, Seed::Nothing, Seed::Tag});
    // RaidLevel 3 (back to plain disks) is mode 4; delete requests beside it change nothing.
    RaidRequest request{};
    request.RaidLevel = 3;
    RaidRequest deletes[2]{};
    deletes[1].RaidLevel = 1;
    ASSERT_TRUE(configure(0, 1, &request, 2, deletes, 0xFF));

    EXPECT_EQ(imageSector(0), Sector{});
    EXPECT_EQ(imageSector(2), Sector{});
    const std::vector<std::string> order = {"R0", "R2", "W0", "F0", "W2", "F2"};
    EXPECT_EQ(commandsSent(), order) << "port 1 is left alone";
    const RaidMetadataRecord zero{};
    EXPECT_EQ(std::memcmp(&controllerTable[0].Metadata[0], &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&controllerTable[0].Metadata[2], &zero, sizeof(zero)), 0);

    // Disks that carry no metadata are already plain: nothing is written,
    // and nothing failed.
    install(Seed::Pattern);
    buildMetadataRecord(&controllerTable[0].Metadata[0], 1, 0);
    EXPECT_TRUE(configureLevel(0, 3));
    const std::vector<std::string> reads = {"R0", "R2"};
    EXPECT_EQ(commandsSent(), reads);
    EXPECT_EQ(imageSector(0), oldSector(0));
    EXPECT_EQ(imageSector(2), oldSector(2));
}

// A disk whose sector cannot be read cannot be decided: nothing is written
// to any disk, and the table keeps its records.
TEST_F(Configure, AnUnreadableSectorStopsBeforeTheFirstWrite) {
    struct Case {
        uint8_t raidLevel;
        int unreadable;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {0, 2, {"R2"}}, {1, 2, {"R2"}}, {2, 2, {"R2"}}, {3, 0, {"R0"}}, {3, 2, {"R0", "R1", "R2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.raidLevel + 1) + ", port " + std::to_string(c.unreadable));
        install(Seed::Tag);
        for (auto& record : controllerTable[0].Metadata) buildMetadataRecord(&record, 9, 9);
        const ControllerEntry before = controllerTable[0];
        const uint8_t device = c.unreadable == 0 ? 0x40 : 0xC0;
        enclosure->answering().answer = [device](const hvtest::AnsweringPlatform::Command& cmd)
            -> std::optional<hvplatform::PassThroughResult> {
            if (cmd.cdb[0] == 0x85 && cmd.cdb[14] == 0x24 && cmd.cdb[13] == device)
                return hvplatform::PassThroughResult{false, 0};
            return std::nullopt;
        };
        EXPECT_FALSE(configureLevel(0, c.raidLevel));
        EXPECT_EQ(commandsSent(), c.sent);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(imageSector(p), oldTag(p)) << "port " << p;
        EXPECT_EQ(std::memcmp(controllerTable[0].Metadata, before.Metadata, sizeof before.Metadata), 0);
    }
}

TEST_F(Configure, FailedWriteStopsAtThatPort) {
    disks[1]->failWrites = true;
    for (const uint8_t raidLevel : {uint8_t{0}, uint8_t{3}}) {
        install(Seed::Tag);
        // Records of an earlier reading, so that what configure leaves shows.
        for (auto& record : controllerTable[0].Metadata) buildMetadataRecord(&record, 9, 9);
        const RaidMetadataRecord earlier = controllerTable[0].Metadata[2];
        EXPECT_FALSE(configureLevel(0, raidLevel)) << "level " << int(raidLevel);

        EXPECT_EQ(imageSector(0), raidLevel == 3 ? Sector{} : expectedSector(1, 0, 1'999'970));
        EXPECT_EQ(imageSector(1), oldTag(1));
        EXPECT_EQ(imageSector(2), oldTag(2));
        const std::vector<std::string> order =
            raidLevel == 3 ? std::vector<std::string>{"R0", "R1", "R2", "W0", "F0", "W1"}
                           : std::vector<std::string>{"R2", "W0", "F0", "W1"};
        EXPECT_EQ(commandsSent(), order);
        EXPECT_FALSE(enclosure->recorder().passThroughs().back().ok);
        const RaidMetadataRecord& port2 = controllerTable[0].Metadata[2];
        if (raidLevel == 3) {
            // Plain disks: each record is cleared just before its write, and
            // no later port is touched.
            const RaidMetadataRecord zero{};
            EXPECT_EQ(std::memcmp(&controllerTable[0].Metadata[1], &zero, sizeof(zero)), 0);
            EXPECT_EQ(std::memcmp(&port2, &earlier, sizeof(earlier)), 0);
        } else {
            // A volume: every record was rebuilt before the first write, and
            // port 2 is outside it.
            EXPECT_TRUE(hvtest::allZero(&port2, sizeof(port2)));
        }
    }
}

TEST_F(Configure, AFailedFlushIsNotReported) {
    for (const uint8_t raidLevel : {uint8_t{1}, uint8_t{3}}) {
        install(Seed::Tag);
        enclosure->answering().answer =
            [](const hvtest::AnsweringPlatform::Command& c) -> std::optional<hvplatform::PassThroughResult> {
            if (c.cdb[0] == 0xA1) return hvplatform::PassThroughResult{false, 0};
            return std::nullopt;
        };
        EXPECT_TRUE(configureLevel(0, raidLevel)) << "level " << int(raidLevel);
        const std::vector<std::string> writes = {"W0", "F0", "W1", "F1", "W2", "F2"};
        std::vector<std::string> order =
            raidLevel == 3 ? std::vector<std::string>{"R0", "R1", "R2"} : std::vector<std::string>{"R2"};
        order.insert(order.end(), writes.begin(), writes.end());
        EXPECT_EQ(commandsSent(), order) << "every write is made and flushed";
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(imageSector(p), raidLevel == 3 ? Sector{} : expectedSector(2, p, 999'985))
                << "port " << p;
        EXPECT_EQ(imageSector(2), Sector{});
    }
}

TEST_F(Configure, RefusesWithoutAControllerOrADisk) {
    install(Seed::Pattern);
    EXPECT_FALSE(configureLevel(-1, 0));
    EXPECT_FALSE(configureLevel(1, 0));
    EXPECT_FALSE(configureLevel(kMaxControllers, 0));
    EXPECT_FALSE(configure(0, 1, nullptr, 0, nullptr, 0));
    EXPECT_FALSE(applyConfig(-1, kModeStripe));
    EXPECT_TRUE(enclosure->recorder().passThroughs().empty());

    for (auto& port : controllerTable[0].Ports) port.Present = 0;
    EXPECT_FALSE(configureLevel(0, 0));
    EXPECT_FALSE(configureLevel(0, 3));
    EXPECT_TRUE(enclosure->recorder().passThroughs().empty());
    for (int p = 0; p < 3; ++p) EXPECT_EQ(imageSector(p), oldSector(p));
}

}  // namespace

namespace {

// A packet device holds no sectors: it takes no metadata sector and no FLUSH
// CACHE, adds nothing to the size, and configure answers for the disks.
TEST_F(Configure, PacketDeviceIsNeitherWrittenNorFlushed) {
    const SimPort optical{.port = 2, .model = "HV TEST OPTICAL", .serial = "OPT2", .packet = true};
    struct Case {
        const char* what;
        bool disk1;
        bool port1Fails;
        uint8_t raidLevel;
        bool answer;
        uint32_t size;
    };
    const Case cases[] = {
        {"stripe of two disks", true, false, 0, true, 1'999'970},
        {"mirror of two disks", true, false, 1, true, 999'985},
        {"JBOD of two disks", true, false, 2, true, 2'999'970},
        {"plain disks", true, false, 3, true, 0},
        {"one disk beside it", false, false, 0, true, kLastLba[0] - 15},
        {"a disk's write fails", true, true, 0, false, 1'999'970},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disks[1].reset();
        if (c.disk1) {
            disks[1] = hvtest::simDisk(1, uint64_t{kLastLba[1]} + 1);
            disks[1]->image = imageName(1);
            disks[1]->failWrites = c.port1Fails;
        }
        disks[2] = optical;
        install(Seed::Tag);
        // As a controller reading leaves it: the packet flag from the status
        // register, IDENTIFY PACKET data without a sector count.
        ControllerEntry& controller = controllerTable[0];
        std::memset(&controller, 0, sizeof(controller));
        std::strcpy(controller.Name, kName);
        ASSERT_EQ(fillControllerEntry(0, controllerTable), 1);
        ASSERT_EQ(controller.Ports[2].Packet, 1);
        ASSERT_EQ(controller.LastLba[0], kLastLba[0]);
        enclosure->recorder().clear();

        EXPECT_EQ(configureLevel(0, c.raidLevel), c.answer);
        for (const std::string& command : commandsSent()) EXPECT_NE(command.back(), '2') << command;
        const bool plain = c.raidLevel == 3;
        EXPECT_EQ(imageSector(0), plain ? Sector{} : expectedSector(c.raidLevel + 1, 0, c.size));
        if (c.disk1 && !c.port1Fails) {
            EXPECT_EQ(imageSector(1), plain ? Sector{} : expectedSector(c.raidLevel + 1, 1, c.size));
        }
        if (c.port1Fails) {
            EXPECT_EQ(imageSector(1), oldTag(1));
        }
        EXPECT_EQ(controller.Metadata[2].Valid, 0) << "the table holds no sector for it either";
    }

    // A packet device alone: no disk, so configure answers false in every mode.
    disks[0].reset();
    disks[1].reset();
    install();
    EXPECT_FALSE(configureLevel(0, 0));
    EXPECT_FALSE(configureLevel(0, 3));
    EXPECT_EQ(commandsSent().size(), 0u);
}

}  // namespace

namespace {

// What a metadata sector at `lba` of an image holds.
Sector sectorAt(const std::filesystem::path& image, uint64_t lba) {
    Sector sector{};
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(sector.data()), sector.size());
    return sector;
}

TEST(ConfigureAfterFailedIdentify, WritesNoPortUntilThePortAnswersAgain) {
    // Port 1's IDENTIFY fails at a re-read, so its last LBA cannot be trusted:
    // 0 - 14 wraps to 4,294,967,282, which on a disk of 2^32 - 1 sectors (the
    // largest the metadata can describe) is user data.
    SimPort small = hvtest::simDisk(0, 1'000'000);
    small.image = imageName(0);
    SimPort large = hvtest::simDisk(1, 0xFFFF'FFFFu);
    large.image = imageName(1);
    SimBridge bridge;
    bridge.ports = {small, large};
    hvtest::CommandEnclosure enclosure(EnclosureBuilder{}.add(bridge));
    ControllerStatusRecord records[4];
    ASSERT_EQ(enumerateControllers(records), 1);
    const uint64_t wrapped = uint32_t{0} - 14u;
    const uint64_t metadata = 0xFFFF'FFFEu - 14u;
    hvtest::writeImageSector(enclosure.dir() / imageName(1), wrapped, hvtest::patternSector(0x5A));

    bool identifyFails = true;
    enclosure.answering().answer =
        [&](const hvtest::AnsweringPlatform::Command& c) -> std::optional<hvplatform::PassThroughResult> {
        const bool port1Identify = c.cdb[0] == 0xDF && c.cdb[11] == 0xEC && c.cdb[10] == 0x10;
        if (port1Identify && identifyFails) return hvplatform::PassThroughResult{false, 0};
        return std::nullopt;
    };
    ControllerStatusRecord reread{};
    ASSERT_TRUE(getControllerRecord(0, &reread));
    for (const uint8_t raidLevel : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
        enclosure.recorder().clear();
        RaidRequest request{};
        request.RaidLevel = raidLevel;
        EXPECT_FALSE(configure(0, 1, &request, 0, nullptr, 0)) << "level " << int(raidLevel);
        EXPECT_EQ(enclosure.recorder().commandCount(), 0u) << "no port is written, not even port 0";
    }
    EXPECT_EQ(sectorAt(enclosure.dir() / imageName(0), 1'000'000 - 1 - 14), Sector{});

    // The next re-read finds the disk answering: configure writes again, at
    // the disk's own metadata sector.
    identifyFails = false;
    ASSERT_TRUE(getControllerRecord(0, &reread));
    RaidRequest stripe{};
    EXPECT_TRUE(configure(0, 1, &stripe, 0, nullptr, 0));
    EXPECT_EQ(sectorAt(enclosure.dir() / imageName(1), wrapped), hvtest::patternSector(0x5A));
    EXPECT_EQ(sectorAt(enclosure.dir() / imageName(1), metadata)[0], 'H');
    EXPECT_EQ(sectorAt(enclosure.dir() / imageName(0), 1'000'000 - 1 - 14)[0], 'H');
    controllerCount = 0;
    bridgeCount = 0;
}

}  // namespace
