// One enclosure, two backends: the library's discovery, controller table,
// change detection and configuration answer the same records through the
// Linux backend on a testbed laid out from the enclosure as through the
// simulated backend on the enclosure file itself.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <memory>

#include "access/discovery.h"
#include "access/hvaccess.h"
#include "access/platform/linux/linux_platform.h"
#include "access/platform/sim/sim_platform.h"
#include "tests/linux/support/as_other_user.h"
#include "tests/linux/support/enclosure_testbed.h"
#include "tests/linux/support/testbed.h"
#include "tests/linux/support/testbed_helper.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;
using namespace hvlinuxtest;

struct Reading {
    int32_t count = -9;
    std::array<ControllerStatusRecord, 4> records{};
    bool changedAtOnce = true;
    bool configured = false;
    bool changedAfterConfigure = true;
    int32_t countAfterConfigure = -9;
    std::array<ControllerStatusRecord, 4> afterConfigure{};
    bool changedAfterUnplug = false;
    int32_t countAfterUnplug = -9;
    std::array<ControllerStatusRecord, 4> afterUnplug{};
};

// Disks of 1 to 2 million sectors; one bridge of another maker; one
// optical bridge; one bridge on IEEE 1394; one behind an external hub.
hvtest::EnclosureBuilder enclosure() {
    hvtest::EnclosureBuilder e;
    e.hubs = std::vector<hvtest::SimHub>{{4, std::nullopt, std::nullopt}, {4, 0, 2}};
    hvtest::SimBridge a;
    a.serial = "A0001";
    a.hub = 0;
    a.hubPort = 1;
    a.deviceNumber = 1;
    a.ports = {hvtest::simDisk(0, 1'000'000), hvtest::simDisk(1, 1'200'000)};
    hvtest::SimBridge b = a;
    b.chip = "h716";
    b.serial = "B0002";
    b.hub = 1;
    b.hubPort = 3;
    b.deviceNumber = 2;
    b.ports = {hvtest::simDisk(0, 2'000'000), hvtest::simDisk(2, 2'000'000)};
    b.ports[0].raid = 2;
    b.ports[1].raid = 2;
    hvtest::SimBridge optical = a;
    optical.presentsAs = "optical";
    optical.serial = "C0003";
    optical.hubPort = 3;
    optical.deviceNumber = 0;
    optical.ports = {hvtest::simDisk(1, 1'500'000)};
    hvtest::SimBridge firewire = a;
    firewire.bus = "1394";
    firewire.serial = "0090A9000000ABCD";
    firewire.hub.reset();
    firewire.hubPort.reset();
    firewire.deviceNumber = 3;
    firewire.ports = {hvtest::simDisk(0, 1'100'000), hvtest::simDisk(2, 1'100'000)};
    hvtest::SimBridge foreign = a;
    foreign.chip = "x999";
    foreign.memoryProbe = false;
    foreign.serial = "D0004";
    foreign.hubPort = 4;
    foreign.deviceNumber = 4;
    e.add(a).add(b).add(optical).add(firewire).add(foreign);
    // Images named by bridge, so that unplugging one leaves the others' disks as they are.
    for (auto& bridge : e.bridges)
        for (auto& port : bridge.ports)
            port.image = *bridge.serial + "-" + std::to_string(port.port) + ".img";
    return e;
}

constexpr std::size_t kUnplugged = 0;  // bridge a

// Runs the library on the installed backend; `unplug` takes bridge a away.
Reading readLibrary(const std::function<void()>& unplug) {
    Reading r;
    r.count = enumerateControllers(r.records.data());
    r.changedAtOnce = detectChanges();
    RaidRequest mirror{};
    mirror.RaidLevel = 1;
    r.configured = configure(0, 1, &mirror, 0, nullptr, 0);
    r.changedAfterConfigure = detectChanges();
    r.countAfterConfigure = enumerateControllers(r.afterConfigure.data());
    unplug();
    r.changedAfterUnplug = detectChanges();
    r.countAfterUnplug = enumerateControllers(r.afterUnplug.data());
    return r;
}

void expectSameRecords(const std::array<ControllerStatusRecord, 4>& sim,
                       const std::array<ControllerStatusRecord, 4>& linux, const char* when) {
    for (std::size_t i = 0; i < sim.size(); ++i) {
        const auto* a = reinterpret_cast<const uint8_t*>(&sim[i]);
        const auto* b = reinterpret_cast<const uint8_t*>(&linux[i]);
        std::size_t first = 0;
        while (first < sizeof(ControllerStatusRecord) && a[first] == b[first]) ++first;
        EXPECT_EQ(first, sizeof(ControllerStatusRecord))
            << when << ": controller " << i << " differs first at byte " << first << " (sim "
            << sim[i].DriveName << ", linux " << linux[i].DriveName << ")";
    }
}

// The library on the simulated backend and on the Linux backend that
// `linuxBackend` makes on a testbed of the same enclosure.
void expectTheRecordsOfTheSimulatedBackend(const std::function<std::unique_ptr<Platform>()>& linuxBackend) {
    hvtest::TempDir simDir, linuxDir;
    const hvtest::EnclosureBuilder description = enclosure();
    const auto simFile = simDir.write("enclosure.json", description.json());
    const auto linuxFile = linuxDir.write("enclosure.json", description.json());
    EnclosureTestbed testbed(linuxFile);
    if (!Testbed::active()) GTEST_SKIP() << "needs umockdev-wrapper";
    ASSERT_EQ(testbed.error(), "");

    hvtest::EnclosureBuilder withoutA = description;
    withoutA.bridges.erase(withoutA.bridges.begin() + kUnplugged);
    setPlatform(std::make_unique<SimPlatform>(simFile.string()));
    const Reading sim = readLibrary([&] { simDir.write("enclosure.json", withoutA.json()); });
    setPlatform(nullptr);

    std::unique_ptr<Platform> backend = linuxBackend();
    ASSERT_TRUE(backend);
    setPlatform(std::move(backend));
    const Reading linux = readLibrary([&] { testbed.unplug(kUnplugged); });
    setPlatform(nullptr);

    // Four controllers (all but the foreign bridge): no comparison of empty tables.
    ASSERT_EQ(sim.count, 4);
    EXPECT_EQ(linux.count, sim.count);
    expectSameRecords(sim.records, linux.records, "first scan");
    EXPECT_EQ(linux.changedAtOnce, sim.changedAtOnce);
    EXPECT_FALSE(sim.changedAtOnce);
    EXPECT_TRUE(sim.configured);
    EXPECT_EQ(linux.configured, sim.configured);
    EXPECT_EQ(linux.changedAfterConfigure, sim.changedAfterConfigure);
    EXPECT_EQ(linux.countAfterConfigure, sim.countAfterConfigure);
    expectSameRecords(sim.afterConfigure, linux.afterConfigure, "after configure");
    EXPECT_TRUE(sim.changedAfterUnplug);
    EXPECT_EQ(linux.changedAfterUnplug, sim.changedAfterUnplug);
    EXPECT_EQ(linux.countAfterUnplug, sim.count - 1);
    EXPECT_EQ(linux.countAfterUnplug, sim.countAfterUnplug);
    expectSameRecords(sim.afterUnplug, linux.afterUnplug, "after unplugging");
}

TEST(TestbedEquivalence, TheLinuxBackendGivesTheRecordsOfTheSimulatedOne) {
    expectTheRecordsOfTheSimulatedBackend([] { return makeLinuxPlatform(); });
}

// Every command through the helper, whose sector commands wait on its own
// IDENTIFY of the disk: the same records, the same configuration.
TEST(TestbedEquivalence, ThroughTheHelperTheLinuxBackendGivesTheSameRecords) {
    expectTheRecordsOfTheSimulatedBackend([]() -> std::unique_ptr<Platform> {
        std::unique_ptr<linuxsys::PassThroughHelper> helper = startTestbedHelper();
        return helper ? makeLinuxPlatform(std::move(helper)) : nullptr;
    });
}

// Bus and hub port of each bridge that discovery kept, one line each.
std::string keptBridges(int32_t count) {
    std::ostringstream out;
    out << "count " << count << "\n";
    for (int32_t i = 0; i < count; ++i)
        out << "bridge " << bridgeTable[i].Bus << " port " << bridgeTable[i].HubPort << "\n";
    return out.str();
}

// The library's discovery as the unprivileged user, on the testbed of the
// parent: prints what it kept; exit 2 when the user counts as an administrator.
const ChildBodyRegistration kBridgesAsUser("bridges", [](const std::vector<std::string>&) {
    return UnprivilegedPart([] {
        ::unsetenv("XDG_RUNTIME_DIR");
        setPlatform(makeLinuxPlatform());
        if (platform().isAdministrator()) return 2;
        static char names[kMaxBridges][kBridgeNameListEntry];
        std::fprintf(stderr, "%s", keptBridges(enumerateBridges(names, kMaxBridges)).c_str());
        return 0;
    });
});

TEST(TestbedEquivalence, WithoutRightsTheSameBridgesAreFoundByTheirDescriptors) {
    hvtest::TempDir simDir, linuxDir;
    hvtest::EnclosureBuilder description = enclosure();
    description.admin = false;
    const auto simFile = simDir.write("enclosure.json", description.json());
    const auto linuxFile = linuxDir.write("enclosure.json", description.json());
    EnclosureTestbed testbed(linuxFile);
    if (!Testbed::active()) GTEST_SKIP() << "needs umockdev-wrapper";
    ASSERT_EQ(testbed.error(), "");

    static char names[kMaxBridges][kBridgeNameListEntry];
    setPlatform(std::make_unique<SimPlatform>(simFile.string()));
    const std::string sim = keptBridges(enumerateBridges(names, kMaxBridges));
    setPlatform(nullptr);
    // Bridge a (h712 on hub 0 port 1) and the optical bridge (port 3); not the
    // h716, whose descriptor is not accepted, nor the foreign or 1394 ones.
    ASSERT_EQ(sim, "count 2\nbridge 3 port 1\nbridge 3 port 3\n");

    // An unprivileged user may read sysfs and, as a udev rule grants, write
    // the usbfs nodes; the disk nodes stay closed to them.
    testbed.testbed().openToAllUsers();
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(testbed.testbed().rootDir() + "/dev/bus/usb"))
        if (!entry.is_directory()) std::filesystem::permissions(entry.path(), std::filesystem::perms(0666));
    const std::optional<ChildOutcome> child = runAsUnprivilegedUser("bridges");
    if (!child) GTEST_SKIP() << "needs root to drop to another user";
    EXPECT_EQ(child->exitCode, 0) << child->errorText;
    const auto from = child->errorText.find("count ");
    ASSERT_NE(from, std::string::npos) << child->errorText;
    EXPECT_EQ(child->errorText.substr(from), sim);
}

}  // namespace
