// The recording platform and the simulated-enclosure fixture.
#include <gtest/gtest.h>

#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"

namespace {

using hvplatform::Direction;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::simDisk;

// install() puts a simulated enclosure behind a recording platform, and recorder() reaches that
// platform.
class RecordingTest : public hvtest::SimEnclosureTest {};

TEST_F(RecordingTest, RecordsEveryPassThroughAndDescriptorRequest) {
    EnclosureBuilder e;
    e.add(SimBridge{.ports = {simDisk(0, 4096)}});
    install(e);
    // The installed platform is the recorder.
    EXPECT_EQ(&hvplatform::platform(), static_cast<hvplatform::Platform*>(&recorder()));
    const auto s = hvplatform::platform().snapshot();
    // Index 1 is the bridge's disk; index 0 is the machine's own disk.
    const std::string path = (*s.diskInterfaces)[1];

    // The INQUIRY asks for 40 bytes, enough to reach bytes 36 to 39, which hold the chip name
    // checked below.
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 40};
    uint8_t reply[40] = {};
    hvplatform::platform().scsiPassThrough(path, Direction::In, inquiry, 12, reply, 40, 10);
    const uint8_t write[12] = {0xDF, 0x00, 0x00, 0x00, 0x04, 0, 0x19, 0x80, 0, 0, 0, 0xFE};
    uint8_t pattern[4] = {1, 2, 3, 4};
    hvplatform::platform().scsiPassThrough(path, Direction::Out, write, 12, pattern, 4, 10);
    // No device answers this path, so the call is logged with ok false.
    hvplatform::platform().scsiPassThrough("\\\\?\\elsewhere", Direction::In, inquiry, 12, reply, 40, 10);
    uint8_t descriptor[12];
    hvplatform::platform().usbDescriptorRequest((*s.hubs)[0].interfacePath, 1, {0x80, 6, 0x8002, 0, 16},
                                                descriptor, 12);

    const auto log = recorder().passThroughs();
    // Three pass-throughs are logged, the failed one included. The descriptor request is kept in
    // its own log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, path);
    EXPECT_EQ(log[0].cdb, std::vector<uint8_t>(inquiry, inquiry + 12));
    EXPECT_EQ(log[0].direction, Direction::In);
    EXPECT_TRUE(log[0].ok);
    EXPECT_EQ(log[0].transferred, 40u);
    EXPECT_EQ(std::string(log[0].data.begin() + 36, log[0].data.begin() + 40), "h712");
    EXPECT_EQ(log[1].data, std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(log[1].length, 4u);
    EXPECT_FALSE(log[2].ok);
    EXPECT_EQ(recorder().commandCount(), 3u);
    // commandCount with an opcode counts by the first CDB byte, so both INQUIRYs match, the failed
    // one too.
    EXPECT_EQ(recorder().commandCount(0x12), 2u);
    // The predicate form counts whatever the caller selects, here the calls that failed.
    EXPECT_EQ(recorder().commandCount([](const hvtest::PassThroughCall& c) { return !c.ok; }), 1u);
    EXPECT_EQ(recorder().snapshotCount(), 1u);

    const auto descriptors = recorder().descriptorRequests();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_TRUE(descriptors[0].ok);
    EXPECT_EQ(descriptors[0].port, 1u);
    EXPECT_EQ(descriptors[0].setup.value, 0x8002);
    EXPECT_EQ(std::string(descriptors[0].answer.begin(), descriptors[0].answer.begin() + 4), "h712");

    // clear() empties both logs: pass-throughs and descriptor requests.
    recorder().clear();
    EXPECT_EQ(recorder().commandCount(), 0u);
    EXPECT_TRUE(recorder().descriptorRequests().empty());
}

TEST(ScopedSimPlatform, InstallsForItsLifeOnly) {
    hvtest::TempDir dir;
    const auto file = dir.write("e.json", R"({"admin": false})");
    {
        // For its lifetime the scoped object installs the simulated platform wrapped in a
        // recorder, and exposes both.
        hvtest::ScopedSimPlatform installed(file);
        EXPECT_EQ(&hvplatform::platform(), static_cast<hvplatform::Platform*>(&installed.recorder()));
        EXPECT_FALSE(hvplatform::platform().isAdministrator());
        EXPECT_EQ(installed.sim().enclosureFile(), file.string());
    }
    // Afterwards the default choice comes back: an enclosure named by the
    // environment, else the machine's own backend.
    ::setenv("HVRAID_SIMULATION", file.c_str(), 1);
    // Reaching platform() again with the variable set yields a SimPlatform. This shows the scoped
    // install left nothing installed behind it.
    EXPECT_NE(dynamic_cast<hvplatform::SimPlatform*>(&hvplatform::platform()), nullptr);
    // Clearing the platform chosen here lets the next test make its own choice again.
    hvplatform::setPlatform(nullptr);
    ::unsetenv("HVRAID_SIMULATION");
}

}  // namespace
