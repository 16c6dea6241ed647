// The fault matrix: a configuration on three ports and a full scan through
// the simulated enclosure, with each of their commands failing in turn (the
// bridge rejects it and does nothing). After every fault the disks hold the
// old state or the partial one a failed configuration leaves, the library
// and the RAID API object report what the disks hold, and no failed write is
// reported as a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/hvraidapi.h"
#include "tests/access/answering_platform.h"

namespace {

using hvtest::PassThroughCall;
using Sector = std::array<uint8_t, 512>;
using Disks = std::array<Sector, 3>;  // the metadata sector of each port's disk

constexpr uint64_t kSectors[3] = {2'000'000, 3'000'000, 4'000'000};
constexpr uint8_t kNoLevel = 0;

std::string imageName(int port) { return "port" + std::to_string(port) + ".img"; }

// Ports 0 and 1 hold a stripe, port 2 a plain disk.
hvtest::EnclosureBuilder threePorts() {
    hvtest::SimBridge bridge;
    bridge.serial = "0001";
    bridge.deviceNumber = 2;
    bridge.info = std::array<uint8_t, 4>{1, 2, 0, 5};
    for (int p = 0; p < 3; ++p) {
        hvtest::SimPort disk = hvtest::simDisk(p, kSectors[p]);
        disk.image = imageName(p);
        if (p < 2) disk.raid = 1;
        bridge.ports.push_back(disk);
    }
    return hvtest::EnclosureBuilder{}.add(bridge);
}

// The level a metadata sector names, or kNoLevel when it carries none.
uint8_t levelOf(const Sector& sector) { return sector[0] == 'H' && sector[1] == 'V' ? sector[2] : kNoLevel; }

std::vector<int> memberPorts(const RAID_PORT& raid) {
    std::vector<int> ports;
    for (int m = 0; m < raid.RaidMemberCount && m < 3; ++m) ports.push_back(raid.RaidMember[m].SATAPort);
    return ports;
}

bool samePort(const SataPortRecord& a, const SataPortRecord& b) {
    return a.PortState == b.PortState && a.Capacity == b.Capacity &&
           std::memcmp(a.ModelName, b.ModelName, sizeof a.ModelName) == 0 &&
           std::memcmp(a.SerialNumber, b.SerialNumber, sizeof a.SerialNumber) == 0;
}

bool sameStatus(const ControllerStatusRecord& a, const ControllerStatusRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What one command of a scan or a configuration is.
struct CommandKind {
    enum What { Inquiry, PortStatus, Identify, MetadataRead, MetadataWrite, Flush, Information, Other } what;
    int port = -1;
};

int portOfPassThroughDevice(uint8_t device) { return device == 0x40 ? 0 : device == 0x50 ? 1 : 2; }

CommandKind kindOf(const PassThroughCall& call) {
    const auto& cdb = call.cdb;
    switch (call.opcode()) {
        case 0x12:
            return {CommandKind::Inquiry};
        case 0xDF:
            if (cdb[11] == 0xEC || cdb[11] == 0xA1)
                return {CommandKind::Identify, cdb[10] == 0x00 ? 0 : cdb[10] == 0x10 ? 1 : 2};
            if (cdb[11] == 0xFD && cdb[6] == 0x72 && cdb[7] == 0x0F) return {CommandKind::PortStatus};
            return {CommandKind::Other};
        case 0x85:
            return {cdb[14] == 0x34 ? CommandKind::MetadataWrite : CommandKind::MetadataRead,
                    portOfPassThroughDevice(cdb[13])};
        case 0xA1:
            return {CommandKind::Flush, portOfPassThroughDevice(cdb[8])};
        case 0xE0:
            return {CommandKind::Information};
        default:
            return {CommandKind::Other};
    }
}

class FaultMatrix : public ::testing::Test {
protected:
    void TearDown() override { enclosure_.reset(); }

    // A fresh enclosure: new images carrying the stripe's sectors.
    void install() {
        enclosure_.reset();
        enclosure_.emplace(threePorts());
        failAt_ = 0;
        enclosure_->answering().answer =
            [this](
                const hvtest::AnsweringPlatform::Command&) -> std::optional<hvplatform::PassThroughResult> {
            if (failAt_ > 0 && ++seen_ == failAt_) return hvplatform::PassThroughResult{false, 0};
            return std::nullopt;
        };
    }
    // Fails the n-th command from now (1 = the next one).
    void failCommand(int n) {
        enclosure_->recorder().clear();
        seen_ = 0;
        failAt_ = n;
    }
    void failNothing() { failCommand(0); }
    // Port 2 outside the stripe carries the sector a configuration over
    // three disks left: a configuration clears it.
    void tagPort2() const {
        Sector tag{};
        tag[0] = 'H';
        tag[1] = 'V';
        tag[2] = 1;
        tag[3] = 2;
        tag[76] = 0x01;
        tag[511] = 0x01;
        std::fstream out(enclosure_->dir() / imageName(2), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>((kSectors[2] - 1 - 14) * 512));
        out.write(reinterpret_cast<const char*>(tag.data()), tag.size());
        ASSERT_TRUE(out.good());
    }
    std::vector<PassThroughCall> sent() const { return enclosure_->recorder().passThroughs(); }

    Disks disks() const {
        Disks held{};
        for (int p = 0; p < 3; ++p) {
            std::ifstream in(enclosure_->dir() / imageName(p), std::ios::binary);
            in.seekg(static_cast<std::streamoff>((kSectors[p] - 1 - 14) * 512));
            in.read(reinterpret_cast<char*>(held[p].data()), 512);
        }
        return held;
    }

    // The records the RAID API object shows must be what its disks hold.
    // Every sector on ports 0 and 1 here names the other port's disk, and
    // port 2's sector names none: so ports 0 and 1 make the volume as far as
    // they carry a sector, and port 2's sector is a volume of its own only
    // where neither does.
    static void expectRecordShowsDisks(const ControllerStatusRecord& status, const Disks& held) {
        const bool tagged[3] = {levelOf(held[0]) != kNoLevel, levelOf(held[1]) != kNoLevel,
                                levelOf(held[2]) != kNoLevel};
        std::vector<int> members;
        if (tagged[0]) members.push_back(0);
        if (tagged[1]) members.push_back(1);
        if (members.empty() && tagged[2]) members.push_back(2);
        for (int p = 0; p < 3; ++p) {
            const bool member = std::find(members.begin(), members.end(), p) != members.end();
            EXPECT_EQ(status.Sata[p].PortState, member ? 2 : 1) << "port " << p;
        }
        EXPECT_EQ(memberPorts(status.Raid[0]), members);
        if (!members.empty()) {
            EXPECT_EQ(status.Raid[0].RaidLevel, levelOf(held[members.back()]) - 1);
        }
    }

    static bool configureLevel(CHVRaidAPI& api, uint8_t raidLevel) {
        RaidRequest request{};
        request.RaidLevel = raidLevel;
        return api.withLibrary([&] { return configure(0, 1, &request, 0, nullptr, 0); });
    }

    std::optional<hvtest::CommandEnclosure> enclosure_;
    int failAt_ = 0;
    int seen_ = 0;
};

TEST_F(FaultMatrix, EveryCommandOfAConfigurationOnThreePortsFails) {
    int faults = 0;
    for (const uint8_t raidLevel : {uint8_t{2}, uint8_t{3}}) {  // JBOD of ports 0 and 1; back to plain disks
        SCOPED_TRACE("RaidLevel " + std::to_string(raidLevel));
        install();
        tagPort2();
        CHVRaidAPI api;
        ASSERT_EQ(api.scanControllers(), 1);
        const Disks old = disks();
        failNothing();
        ASSERT_TRUE(configureLevel(api, raidLevel));
        const Disks fresh = disks();
        const std::size_t commands = sent().size();
        // The sectors that decide are read first: port 2's for the JBOD of
        // ports 0 and 1, every port's for plain disks.
        ASSERT_EQ(commands, raidLevel == 3 ? 9u : 7u) << "the reads, then a write and a flush per port";
        for (int p = 0; p < 3; ++p) ASSERT_NE(fresh[p], old[p]) << "every disk changes in both modes";

        for (std::size_t n = 1; n <= commands; ++n) {
            SCOPED_TRACE("command " + std::to_string(n) + " fails");
            ++faults;
            install();
            tagPort2();
            ASSERT_EQ(api.scanControllers(), 1);
            const ControllerTable before = api.copyControllers();
            failCommand(static_cast<int>(n));
            const bool answered = configureLevel(api, raidLevel);
            const auto calls = sent();
            ASSERT_GE(calls.size(), n);
            const CommandKind failed = kindOf(calls[n - 1]);
            failNothing();

            // Only a failed flush is not reported; a failed read writes
            // nothing, a failed write stops at its port.
            const bool readFailed = failed.what == CommandKind::MetadataRead;
            const bool writeFailed = failed.what == CommandKind::MetadataWrite;
            ASSERT_TRUE(readFailed || writeFailed || failed.what == CommandKind::Flush);
            EXPECT_EQ(answered, !readFailed && !writeFailed);
            if (readFailed || writeFailed) {
                EXPECT_EQ(calls.size(), n) << "no command after the failed one";
            }
            const Disks held = disks();
            for (int p = 0; p < 3; ++p) {
                const bool written = !readFailed && (!writeFailed || p < failed.port);
                EXPECT_EQ(held[p], written ? fresh[p] : old[p]) << "port " << p;
            }
            // The object's table changes only by a reading.
            const ControllerTable after = api.copyControllers();
            EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);

            // The monitor's poll sees what the failure left, and a re-read shows the disks.
            bool changed = true;
            int32_t kind = -1;
            api.withLibrary([&] { changed = detectChanges(); });
            EXPECT_FALSE(changed) << "the same disks on the same ports";
            // A configuration refused before its first write leaves the table as it was.
            EXPECT_EQ(api.withLibrary([&] { return isControllerChanged(0, &kind); }),
                      held != (readFailed ? old : fresh))
                << "flagged exactly when the disks do not hold what configure put in the table";
            ASSERT_TRUE(api.refreshController(0));
            const ControllerStatusRecord shown = api.copyControllers().controllers[0].Status;
            expectRecordShowsDisks(shown, held);
            CHVRaidAPI rescanned;
            ASSERT_EQ(rescanned.scanControllers(), 1);
            EXPECT_TRUE(sameStatus(rescanned.copyControllers().controllers[0].Status, shown))
                << "a re-read and a full scan agree";
        }
    }
    std::printf("fault matrix: %d failed commands of a configuration on three ports\n", faults);
    RecordProperty("configurationFaults", faults);
}

TEST_F(FaultMatrix, EveryCommandOfAFullScanFails) {
    install();
    const Disks old = disks();
    CHVRaidAPI api;
    failNothing();
    ASSERT_EQ(api.scanControllers(), 1);
    const ControllerTable whole = api.copyControllers();
    const ControllerStatusRecord& full = whole.controllers[0].Status;
    const auto commands = sent();
    ASSERT_EQ(memberPorts(full.Raid[0]), (std::vector<int>{0, 1}));

    int faults = 0;
    int inquiries = 0;
    for (std::size_t n = 1; n <= commands.size(); ++n) {
        const CommandKind failed = kindOf(commands[n - 1]);
        if (failed.what == CommandKind::Inquiry) ++inquiries;
        SCOPED_TRACE("command " + std::to_string(n) + " fails, opcode " +
                     std::to_string(commands[n - 1].opcode()));
        ++faults;
        CHVRaidAPI scanned;
        failCommand(static_cast<int>(n));
        const int32_t found = scanned.scanControllers();
        failNothing();
        const ControllerTable table = scanned.copyControllers();
        const ControllerStatusRecord& status = table.controllers[0].Status;

        switch (failed.what) {
            case CommandKind::Inquiry:
                if (inquiries <= 2) {  // the identity test, then the chip kind: not a controller
                    EXPECT_EQ(found, 0);
                    EXPECT_EQ(table.count, 0);
                } else {  // the chip kind of the reading: only the chip is unknown
                    ASSERT_EQ(found, 1);
                    ControllerStatusRecord expected = full;
                    expected.ChipId = 0;
                    EXPECT_TRUE(sameStatus(status, expected));
                }
                break;
            case CommandKind::PortStatus:
                ASSERT_EQ(found, 1);
                EXPECT_EQ(status.ChipId, full.ChipId);
                EXPECT_STREQ(status.DriveName, full.DriveName);
                for (const auto& port : status.Sata) EXPECT_EQ(port.PortState, 0) << "no port read";
                EXPECT_EQ(status.Raid[0].PortState, 0);
                break;
            case CommandKind::Identify:
            case CommandKind::MetadataRead: {
                ASSERT_EQ(found, 1);
                const int p = failed.port;
                for (int q = 0; q < 3; ++q)
                    if (q != p) {
                        EXPECT_TRUE(samePort(status.Sata[q], full.Sata[q])) << "port " << q;
                    }
                EXPECT_EQ(status.Sata[p].PortState, 1) << "present, but no member";
                if (failed.what == CommandKind::Identify) {
                    EXPECT_EQ(uint32_t{status.Sata[p].Capacity}, 0u);
                    // Without its last LBA the port gets no write, and neither does any other.
                    RaidRequest request{};
                    EXPECT_FALSE(
                        scanned.withLibrary([&] { return configure(0, 1, &request, 0, nullptr, 0); }));
                } else {
                    EXPECT_EQ(uint32_t{status.Sata[p].Capacity}, uint32_t{full.Sata[p].Capacity});
                }
                std::vector<int> members = memberPorts(full.Raid[0]);
                std::erase(members, p);
                EXPECT_EQ(memberPorts(status.Raid[0]), members);
                break;
            }
            case CommandKind::Information:
                ASSERT_EQ(found, 1);
                EXPECT_TRUE(sameStatus(status, full));
                EXPECT_EQ(uint16_t{table.controllers[0].Info.InfoWord}, 0);
                EXPECT_EQ(uint32_t{table.controllers[0].Info.InfoValue}, 0u);
                break;
            default:
                ADD_FAILURE() << "a scan sends no such command";
        }
        EXPECT_EQ(disks(), old) << "a scan writes nothing";

        // The next scan without a fault reads the whole state again.
        ASSERT_EQ(scanned.scanControllers(), 1);
        const ControllerTable again = scanned.copyControllers();
        EXPECT_EQ(std::memcmp(&again, &whole, sizeof again), 0);
    }
    EXPECT_EQ(inquiries, 3);
    std::printf("fault matrix: %d failed commands of a full scan\n", faults);
    RecordProperty("scanFaults", faults);
}

}  // namespace
