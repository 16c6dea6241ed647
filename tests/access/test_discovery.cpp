// Discovery on simulated enclosures: the walks with administrator rights
// (tested by command) and without (kept by their hub descriptor).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "access/bridge_table.h"
#include "access/commands.h"
#include "access/discovery.h"
#include "tests/access/controller_test_support.h"
#include "tests/support/packed_field.h"

namespace {

using hvtest::controllerOf;
using hvtest::diskOf;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;

class Discovery : public hvtest::SimEnclosureTest {
protected:
    int32_t discover() { return enumerateBridges(names_, kMaxBridges); }

    // The candidates of an interface list of the current enclosure, in list order.
    static std::vector<std::string> candidates(const std::optional<std::vector<std::string>>& list) {
        std::vector<std::string> paths;
        for (const auto& path : list.value())
            if (path.find("usbstor") != std::string::npos || path.find("sbp2") != std::string::npos)
                paths.push_back(path);
        return paths;
    }

    bool isModeCommand(const hvtest::PassThroughCall& call) const {
        return call.cdb.size() == 12 && call.cdb[0] == 0xFF && call.cdb[1] == 0x04 &&
               call.cdb[2] == kModeCommandBytes[0] && call.cdb[3] == kModeCommandBytes[1] &&
               call.cdb[4] == kModeCommandBytes[2];
    }

    char names_[kMaxBridges][kBridgeNameListEntry] = {};
};

SimBridge optical(const std::string& serial, std::string chip = "h712") {
    SimBridge bridge = controllerOf(serial, {}, std::move(chip));
    bridge.presentsAs = "optical";
    return bridge;
}

TEST_F(Discovery, DiskBridgesFirstThenOpticalBridgesInListOrder) {
    // A candidate that fails the identity test takes no place: the next
    // candidate, disk or optical, lands where it would have been.
    SimBridge foreignDisk = controllerOf("X1", {}, "zz12");
    foreignDisk.memoryProbe = false;
    SimBridge foreignOptical = optical("X2", "zz12");
    foreignOptical.memoryProbe = false;
    EnclosureBuilder enclosure;
    enclosure.add(optical("O1")).add(controllerOf("D1", {})).add(foreignDisk).add(controllerOf("D2", {}));
    enclosure.add(foreignOptical).add(optical("O2")).add(controllerOf("D3", {})).add(foreignDisk);
    enclosure.bridges.back().serial = "X3";
    install(enclosure);

    ASSERT_EQ(discover(), 5);
    EXPECT_EQ(bridgeCount, 5);
    const auto world = hvplatform::platform().snapshot();
    const auto isForeign = [](const std::string& path) { return path.find("#x") != std::string::npos; };
    auto disks = candidates(world.diskInterfaces);
    auto opticals = candidates(world.cdromInterfaces);
    ASSERT_EQ(std::erase_if(disks, isForeign), 2u);
    ASSERT_EQ(std::erase_if(opticals, isForeign), 1u);
    ASSERT_EQ(disks.size(), 3u);
    ASSERT_EQ(opticals.size(), 2u);
    std::vector<std::string> expected = disks;
    expected.insert(expected.end(), opticals.begin(), opticals.end());
    const char* serials[] = {"D1", "D2", "D3", "O1", "O2"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bridgeTable[i].Interface.DevicePath, expected[static_cast<std::size_t>(i)]);
        EXPECT_EQ(bridgeTable[i].Bus, kBusUsb);
        EXPECT_STREQ(bridgeTable[i].Name, hvtest::usbBridgeName(serials[i]).c_str());
        EXPECT_STREQ(names_[i], bridgeTable[i].Name);
        EXPECT_NE(bridgeTable[i].HubPort, 0) << "the hub ports are mapped on this path too";
    }
    EXPECT_TRUE(hvtest::allZero(&bridgeTable[5], sizeof bridgeTable[5]));
    EXPECT_EQ(recorder().mutexLockCount(), 1u);
    EXPECT_EQ(recorder().snapshotCount(), 2u) << "one for the run, one for this test";
}

TEST_F(Discovery, CandidatesAreTestedByCommand) {
    struct Case {
        const char* chip;
        bool memoryProbe;
        bool unresponsive;
        bool kept;
    };
    const Case cases[] = {
        {"h712", true, false, true}, {"h7zz", false, false, true},  // "h7" needs no probe
        {"zz12", true, false, true}, {"zz12", false, false, false}, {"h712", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + (c.memoryProbe ? " probe" : " no probe"));
        for (const bool asOptical : {false, true}) {
            SimBridge bridge = asOptical ? optical("T1", c.chip) : controllerOf("T1", {}, c.chip);
            bridge.memoryProbe = c.memoryProbe;
            bridge.unresponsive = c.unresponsive;
            install(EnclosureBuilder{}.add(bridge));
            EXPECT_EQ(discover(), c.kept ? 1 : 0);
            const auto calls = recorder().passThroughs();
            const auto modes = std::count_if(calls.begin(), calls.end(),
                                             [&](const auto& call) { return isModeCommand(call); });
            EXPECT_EQ(modes, asOptical ? 1 : 0) << "the mode command goes to every optical candidate";
            const bool probed = std::any_of(calls.begin(), calls.end(), [](const auto& call) {
                return call.cdb.size() == 12 && call.cdb[0] == 0xDF && call.cdb[11] == 0xFD &&
                       call.cdb[6] == 0x19 && call.cdb[7] == 0x80;  // a read of the probe's scratch location
            });
            EXPECT_EQ(probed, std::string(c.chip).substr(0, 2) != "h7" && !c.unresponsive);
        }
    }
}

TEST_F(Discovery, IeeeBridgesAreFoundWithRights) {
    SimBridge firewire = controllerOf("00A1B2", {diskOf(0, 100, "fw.img")});
    firewire.bus = "1394";
    install(EnclosureBuilder{}.add(firewire));
    ASSERT_EQ(discover(), 1);
    EXPECT_EQ(bridgeTable[0].Bus, kBusIeee1394);
    EXPECT_NE(std::string(bridgeTable[0].Name).find("1394\\"), std::string::npos) << bridgeTable[0].Name;
    EXPECT_EQ(hvtest::enumerate().count, 1);
}

TEST_F(Discovery, IeeeGuidsAreComparedAsNumbers) {
    // "1" and "0001" are one GUID: two units of one device, each on a path of its own.
    SimBridge first = controllerOf("1", {diskOf(0, 100, "a.img")});
    SimBridge second = controllerOf("0001", {diskOf(0, 120, "b.img")}, "h716");
    first.bus = second.bus = "1394";
    install(EnclosureBuilder{}.add(first).add(second));
    ASSERT_EQ(discover(), 2);
    EXPECT_STRNE(bridgeTable[0].Interface.DevicePath, bridgeTable[1].Interface.DevicePath);
    EXPECT_STREQ(bridgeTable[0].Name, bridgeTable[1].Name) << "one device, so one name";
    const char* chips[] = {"h712", "h716"};
    for (int i = 0; i < 2; ++i) {
        uint8_t data[40] = {};
        uint32_t transferred = 0;
        ASSERT_EQ(inquiry(&bridgeTable[i], data, sizeof data, &transferred), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 36), 4), chips[i])
            << "each path reaches its own bridge";
    }
}

TEST_F(Discovery, TheAdministratorTestAnswersForTheReadingOfItsDiscovery) {
    // A 1394 bridge is kept only with rights: each flip of the file's admin
    // shows at the very next discovery.
    SimBridge firewire = controllerOf("00A1B2", {diskOf(0, 100, "fw.img")});
    firewire.bus = "1394";
    EnclosureBuilder enclosure;
    enclosure.add(firewire);
    install(enclosure);
    ASSERT_EQ(discover(), 1);
    for (const bool admin : {false, true, false, true}) {
        enclosure.admin = admin;
        rewrite(enclosure);
        EXPECT_EQ(discover(), admin ? 1 : 0) << (admin ? "with rights" : "without rights");
    }
    EXPECT_EQ(recorder().mutexLockCount(), 5u) << "one hold of the mutex per discovery";
}

TEST_F(Discovery, WithoutRightsTheHubDescriptorDecides) {
    EnclosureBuilder enclosure;
    enclosure.admin = false;
    enclosure.hubs = std::vector<hvtest::SimHub>{{4, {}, {}}, {4, 0, 2}};  // an external hub on root port 2
    SimBridge root = controllerOf("R1", {diskOf(0, 100, "r.img")});
    root.hub = 0;
    root.hubPort = 3;
    SimBridge external = controllerOf("E1", {diskOf(0, 110, "e.img")});
    external.hub = 1;
    external.hubPort = 4;
    SimBridge firewire = controllerOf("00A1B2", {diskOf(0, 120, "fw.img")});
    firewire.bus = "1394";
    SimBridge foreign = controllerOf("F1", {diskOf(0, 130, "f.img")});
    foreign.hub = 0;
    foreign.hubPort = 1;
    foreign.descriptor = "zz12";
    SimBridge opticalOne = optical("O1", "h716");  // h716 is not an accepted descriptor
    opticalOne.hub = 1;
    opticalOne.hubPort = 1;
    SimBridge opticalTwo = optical("O2", "h766");
    opticalTwo.hub = 1;
    opticalTwo.hubPort = 2;
    enclosure.add(root).add(external).add(firewire).add(foreign).add(opticalOne).add(opticalTwo);
    install(enclosure);

    ASSERT_EQ(discover(), 3);
    EXPECT_EQ(recorder().commandCount(), 0u) << "no command reaches a device without rights";
    const auto world = hvplatform::platform().snapshot();
    const std::string rootHub = world.hubs->at(0).interfacePath;
    const std::string externalHub = world.hubs->at(1).interfacePath;

    struct Expected {
        const char* serial;
        const std::string& hubPath;
        int32_t hubPort;
    };
    // Disk interfaces come depth first in hub-port order: E1 (behind root port 2) before R1.
    const Expected expected[] = {{"E1", externalHub, 4}, {"R1", rootHub, 3}, {"O2", externalHub, 2}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].serial);
        EXPECT_STREQ(names_[i], hvtest::usbBridgeName(expected[i].serial).c_str());
        EXPECT_EQ(bridgeTable[i].Bus, kBusUsb);
        EXPECT_EQ(bridgeTable[i].HubPath, expected[i].hubPath);
        EXPECT_EQ(bridgeTable[i].HubPort, expected[i].hubPort);
    }
    // The external hub's identifier is the one the bridge behind it carries.
    EXPECT_NE(externalHub.find(bridgeTable[0].HubId), std::string::npos);
    EXPECT_EQ(rootHub.find(bridgeTable[0].HubId), std::string::npos);

    // Only the kept bridges are controllers; only now do commands flow.
    const auto found = hvtest::enumerate();
    ASSERT_EQ(found.count, 2);
    EXPECT_EQ(hvtest::packed(found.records[0].Sata[0].Capacity), 110u);
    EXPECT_EQ(hvtest::packed(found.records[1].Sata[0].Capacity), 100u);
}

}  // namespace
