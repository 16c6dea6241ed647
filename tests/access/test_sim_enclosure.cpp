// The enclosure file: its errors, hot-plugging, the disk images and the
// metadata sector that seeds a new image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/platform/platform.h"
#include "access/platform/sim/sim_platform.h"
#include "tests/support/ambient_capability.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using hvplatform::Direction;
using hvplatform::SimPlatform;
using hvtest::EnclosureBuilder;
using hvtest::SimBridge;
using hvtest::simDisk;
using hvtest::SimPort;

// Reads part of a file with pread. If the open fails, the failure is recorded and an empty vector
// is returned, so the caller's comparison fails instead of reading from descriptor -1.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& file, uint64_t offset, std::size_t length) {
    std::vector<uint8_t> bytes(length);
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << file;
    if (fd < 0) return {};
    EXPECT_EQ(::pread(fd, bytes.data(), length, static_cast<off_t>(offset)), static_cast<ssize_t>(length));
    ::close(fd);
    return bytes;
}

// Counts newline characters, so a single error line ending in '\n' counts as 1.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ATA PASS-THROUGH(16) of one sector at a 32-bit LBA on a port.
std::array<uint8_t, 16> sectorCommand(bool write, uint32_t lba, int port) {
    // Unlike the 48-bit block in the bridge tests, bytes 9 and 11 stay 0, so only LBAs below 2^32
    // can be named. The device byte for each port is the same.
    const uint8_t device = port == 0 ? 0x40 : port == 1 ? 0x50 : 0xC0;
    return {0x85,
            uint8_t(write ? 0x0B : 0x09),
            uint8_t(write ? 0x03 : 0x0B),
            0,
            0,
            0,
            1,
            uint8_t(lba >> 24),
            uint8_t(lba),
            0,
            uint8_t(lba >> 8),
            0,
            uint8_t(lba >> 16),
            device,
            uint8_t(write ? 0x34 : 0x24),
            0};
}

// The smallest valid enclosure the tests use: one bridge with serial 0001 and a 4096-sector disk
// on port 0.
const char* kOneBridge = R"({"bridges": [{"serial": "0001", "ports": [{"port": 0, "sectors": 4096}]}]})";

// One malformed enclosure. Its name becomes the instance's suffix, json is written as the file,
// and field must appear in the error line.
struct MalformedCase {
    const char* name;
    std::string json;
    const char* field;  // what the error line must name
};

class MalformedEnclosure : public ::testing::TestWithParam<MalformedCase> {};

// The second snapshot meets the same fault, yet stderr must hold exactly one line. That line names
// the file and the field and equals lastError() plus a newline. Every list still comes back,
// present and empty, with one node and no system disk signature.
TEST_P(MalformedEnclosure, GivesOneLineNamingFileAndFieldAndHoldsNothing) {
    hvtest::TempDir dir;
    const auto file = dir.write("enclosure.json", GetParam().json);
    ::testing::internal::CaptureStderr();
    SimPlatform sim(file.string());
    const auto snapshot = sim.snapshot();
    sim.snapshot();  // the same fault again is not printed again
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(lineCount(err), 1u) << err;
    EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().field), std::string::npos) << err;
    EXPECT_EQ(sim.lastError() + "\n", err);

    // The ASSERT comes first, so the empty() checks below never dereference a missing list.
    ASSERT_TRUE(snapshot.diskInterfaces && snapshot.cdromInterfaces && snapshot.hubs && snapshot.diskDrives &&
                snapshot.cdromDrives);
    EXPECT_TRUE(snapshot.diskInterfaces->empty());
    EXPECT_TRUE(snapshot.cdromInterfaces->empty());
    EXPECT_TRUE(snapshot.hubs->empty());
    EXPECT_TRUE(snapshot.diskDrives->empty());
    EXPECT_TRUE(snapshot.cdromDrives->empty());
    EXPECT_EQ(snapshot.nodes.size(), 1u);
    EXPECT_FALSE(sim.systemDiskSignature());
}

// Puts the bridge's fields ahead of its ports array, adding a comma only when fields is not empty.
// For example, bridgeWith(R"("chip": "h7120")") yields {"bridges": [{"chip": "h7120", "ports":
// [{"port": 0, "sectors": 4096}]}]}.
std::string bridgeWith(const std::string& fields,
                       const std::string& port = R"({"port": 0, "sectors": 4096})") {
    return R"({"bridges": [{)" + fields + (fields.empty() ? "" : ", ") + R"("ports": [)" + port + "]}]}";
}

// Places fields inside the only port of a bridge that has no fields of its own. For example,
// portWith(R"("raid": 4)") yields {"bridges": [{"ports": [{"raid": 4}]}]}.
std::string portWith(const std::string& fields) { return bridgeWith("", "{" + fields + "}"); }

// The name lambda turns each case's name into the instance's suffix, so the names must stay unique
// and be valid identifiers. Among the lengths refused are a 5-character chip, a 21-character
// serial, a 41-character model and a 4097-character image path. The text {"admin": true} is 15
// bytes long, so the NUL appended after it sits at offset 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedEnclosure,
    ::testing::Values(
        MalformedCase{"BadJson", R"({"bridges": [)", "not valid JSON"},
        MalformedCase{"TopLevelNotObject", "[1, 2]", "top level"},
        MalformedCase{"AdminWrongType", R"({"admin": "yes"})", "admin"},
        MalformedCase{"SignatureNotHex", R"({"systemDiskSignature": "7856341Z"})", "systemDiskSignature"},
        MalformedCase{"SystemDiskOnAMissingBridge", R"({"systemDiskBridge": 0})", "systemDiskBridge"},
        MalformedCase{"SystemDiskBridgeBelowMinusOne", R"({"systemDiskBridge": -2})", "systemDiskBridge"},
        MalformedCase{"UnknownTopField", R"({"bridge": []})", "\"bridge\""},
        MalformedCase{"BridgesNotArray", R"({"bridges": {}})", "bridges"},
        MalformedCase{"UnknownBus", bridgeWith(R"("bus": "scsi")"), "bridges[0].bus"},
        MalformedCase{"UnknownPresentsAs", bridgeWith(R"("presentsAs": "tape")"), "bridges[0].presentsAs"},
        MalformedCase{"ChipTooLong", bridgeWith(R"("chip": "h7120")"), "bridges[0].chip"},
        MalformedCase{"ChipWrongType", bridgeWith(R"("chip": 712)"), "bridges[0].chip"},
        MalformedCase{"PortsMissing", R"({"bridges": [{"chip": "h712"}]})", "bridges[0].ports"},
        MalformedCase{"PortOutside", portWith(R"("port": 3, "sectors": 4096)"), "bridges[0].ports[0].port"},
        // A port without a number takes its place in the list: a fourth has none.
        MalformedCase{"FourthPortByPlace", bridgeWith("", "{}, {}, {}, {}"), "bridges[0].ports[3].port"},
        MalformedCase{"FourthPacketPortByPlace", bridgeWith("", R"({}, {}, {}, {"packet": true})"),
                      "bridges[0].ports[3].port"},
        MalformedCase{"PortTwice", bridgeWith("", R"({"port": 1}, {"port": 1})"), "bridges[0].ports[1].port"},
        MalformedCase{"SerialTooLong", portWith(R"("serial": "ABCDEFGHIJKLMNOPQRSTU")"),
                      "bridges[0].ports[0].serial"},
        MalformedCase{"ModelTooLong", portWith(R"("model": ")" + std::string(41, 'M') + "\""),
                      "bridges[0].ports[0].model"},
        MalformedCase{"SectorsNegative", portWith(R"("sectors": -5)"), "bridges[0].ports[0].sectors"},
        MalformedCase{"SectorsFraction", portWith(R"("sectors": 1.5)"), "bridges[0].ports[0].sectors"},
        MalformedCase{"RaidUnknown", portWith(R"("raid": 4)"), "bridges[0].ports[0].raid"},
        MalformedCase{"UnknownPortField", portWith(R"("sector": 4096)"), "\"sector\""},
        MalformedCase{"ImageCannotBeCreated", portWith(R"("sectors": 4096, "image": "no/such/folder/x.img")"),
                      "bridges[0].ports[0].image"},
        MalformedCase{"HubDoesNotExist", bridgeWith(R"("hub": 3)"), "bridges[0].hub"},
        MalformedCase{"HubPortOutside", bridgeWith(R"("hubPort": 9)"), "bridges[0].hubPort"},
        MalformedCase{"HubPortTaken",
                      R"({"bridges": [{"hubPort": 2, "ports": []}, {"hubPort": 2, "ports": []}]})",
                      "bridges[1].hubPort"},
        MalformedCase{"HubParentMissing", R"({"hubs": [{"ports": 4}, {"ports": 4, "parent": 7}]})",
                      "hubs[1].parent"},
        MalformedCase{"HubPortsMissing", R"({"hubs": [{}]})", "hubs[0].ports"},
        MalformedCase{"InfoNotFourBytes", bridgeWith(R"("info": [1, 2, 3])"), "bridges[0].info"},
        MalformedCase{"InfoByteTooBig", bridgeWith(R"("info": [1, 2, 3, 256])"), "bridges[0].info[3]"},
        MalformedCase{"GuidNotHex", bridgeWith(R"("bus": "1394", "serial": "XYZ")"), "bridges[0].serial"},
        MalformedCase{"FireWireOnHub", bridgeWith(R"("bus": "1394", "hub": 0)"), "bridges[0].hub"},
        MalformedCase{"PacketWithRaid", portWith(R"("packet": true, "raid": 1)"), "bridges[0].ports[0].raid"},
        // Only a regular file keeps sectors, and each keeps one disk's.
        MalformedCase{"ImageIsADevice", portWith(R"("sectors": 4096, "image": "/dev/zero")"),
                      "bridges[0].ports[0].image"},
        MalformedCase{"ImageIsAFolder", portWith(R"("sectors": 4096, "image": ".")"),
                      "bridges[0].ports[0].image"},
        MalformedCase{"ImageOfTwoPorts",
                      bridgeWith("", R"({"port": 0, "image": "one.img"}, {"port": 2, "image": "./one.img"})"),
                      "bridges[0].ports[1].image"},
        MalformedCase{
            "ImageOfTwoBridges",
            R"({"bridges": [{"ports": [{"image": "one.img"}]}, {"ports": [{"image": "one.img"}]}]})",
            "bridges[1].ports[0].image"},
        MalformedCase{"ImagePathTooLong", portWith(R"("image": ")" + std::string(4097, 'i') + "\""),
                      "bridges[0].ports[0].image"},
        // The JSON reader would stop at a NUL byte and settle a twice-given key silently.
        MalformedCase{"NulByte", std::string(R"({"admin": true})") + '\0' + "junk", "NUL byte at offset 15"},
        MalformedCase{"KeyTwice", R"({"admin": true, "admin": false})", "\"admin\" is given twice"},
        MalformedCase{"PortKeyTwice", portWith(R"("sectors": 4096, "sectors": 8192)"),
                      "\"sectors\" is given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each text carries a 100'000-character string in a different place: a key, the chip, the bus, the
// model, the serial, or an unterminated admin value. The error must still be a single line under
// 400 characters.
TEST(EnclosureFile, ErrorLinesQuoteAtMostTheStartOfALongText) {
    const std::string huge(100'000, 'x');
    for (const std::string& json :
         {R"({")" + huge + R"(": 1})", bridgeWith(R"("chip": ")" + huge + "\""),
          bridgeWith(R"("bus": ")" + huge + "\""), portWith(R"("model": ")" + huge + "\""),
          R"({"bridges": [{"serial": ")" + huge + R"(", "ports": []}]})", R"({"admin": ")" + huge}) {
        hvtest::TempDir dir;
        SimPlatform sim(dir.write("enclosure.json", json).string());
        const std::string error = sim.lastError();
        EXPECT_FALSE(error.empty());
        EXPECT_LT(error.size(), 400u) << error.substr(0, 400);
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// A hard link gives one file two names. The second port's image is refused as the same file, and
// the enclosure then holds no disks at all.
TEST(EnclosureFile, TwoNamesOfOneImageFileAreOneImage) {
    hvtest::TempDir dir;
    std::ofstream(dir / "one.img").put('\0');
    std::filesystem::create_hard_link(dir / "one.img", dir / "other.img");
    const auto file = dir.write("enclosure.json", bridgeWith("", R"({"port": 0, "image": "one.img"},
                                                                  {"port": 1, "image": "other.img"})"));
    SimPlatform sim(file.string());
    EXPECT_NE(sim.lastError().find("bridges[0].ports[1].image"), std::string::npos) << sim.lastError();
    EXPECT_TRUE(sim.snapshot().diskDrives->empty());
}

// An absent file gives one line, "<path>: cannot be read", and no interfaces.
TEST(EnclosureFile, MissingFileIsReportedAndHoldsNothing) {
    hvtest::TempDir dir;
    const auto file = dir / "absent.json";
    ::testing::internal::CaptureStderr();
    SimPlatform sim(file.string());
    const auto snapshot = sim.snapshot();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lineCount(err), 1u);
    EXPECT_NE(err.find(file.string() + ": cannot be read"), std::string::npos) << err;
    EXPECT_TRUE(snapshot.diskInterfaces->empty());
}

// Only a regular file of at most 1 MiB is read, and nothing waits on it:
// /dev/zero once grew the process without end, a FIFO held discovery.
TEST(EnclosureFile, AnythingButARegularFileOfAtMostOneMiBIsRefusedAtOnce) {
    hvtest::TempDir dir;
    const auto fifo = dir / "fifo.json";
    // A FIFO with no writer blocks a plain open for reading. The test returning at all therefore
    // shows that the platform does not wait on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = dir / "large.json";
    std::filesystem::copy_file(dir.write("one.json", kOneBridge), large);
    // resize_file pads the copy with zero bytes up to 1 MiB + 1. The file is valid JSON before the
    // padding and one byte too large.
    std::filesystem::resize_file(large, (1u << 20) + 1);  // a valid start, then zero bytes
    struct Case {
        const char* name;
        std::string file;
        const char* why;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero", "not a regular file"},
        {"a FIFO that no one writes", fifo.string(), "not a regular file"},
        {"a folder", dir.path().string(), "not a regular file"},
        {"one byte over 1 MiB", large.string(), "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        SimPlatform sim(c.file);
        const auto snapshot = sim.snapshot();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_NE(err.find(c.file + ": cannot be read: " + c.why), std::string::npos) << err;
        EXPECT_TRUE(snapshot.diskInterfaces->empty());
    }
}

// Padding with spaces up to exactly 1 << 20 bytes keeps the JSON valid. The padded file must read
// with no error and give the same disk interfaces as the unpadded one.
TEST(EnclosureFile, AFileOfExactlyOneMiBIsReadWhole) {
    hvtest::TempDir dir;
    std::string text = kOneBridge;
    text.resize(1u << 20, ' ');
    SimPlatform padded(dir.write("padded.json", text).string());
    SimPlatform plain(dir.write("plain.json", kOneBridge).string());
    EXPECT_EQ(padded.lastError(), "");
    ASSERT_FALSE(plain.snapshot().diskInterfaces->empty());
    EXPECT_EQ(*padded.snapshot().diskInterfaces, *plain.snapshot().diskInterfaces);
}

// Run in a copy of this program started by the test below: answers through
// its exit code whether the platform chosen from the environment is the
// simulated enclosure.
TEST(SecureExecution, Probe) {
    // Skipped unless HVTEST_SECURE_PROBE is set, which the parent test sets only for its child. A
    // normal run passes over it.
    if (std::getenv("HVTEST_SECURE_PROBE") == nullptr)
        GTEST_SKIP() << "run only by SecureExecution.TheEnclosureVariableIsIgnored";
    const bool simulated = dynamic_cast<SimPlatform*>(&hvplatform::platform()) != nullptr;
    // The exit code is 2 when the kernel flagged secure execution, plus 1 when platform() chose
    // SimPlatform. std::_Exit ends the process at once, so gtest's own exit status cannot replace
    // this answer.
    std::_Exit((::getauxval(AT_SECURE) != 0 ? 2 : 0) + (simulated ? 1 : 0));
}

// A set-gid copy of this program, run by another user, runs in
// secure-execution mode, and a plain one run with an ambient capability
// carries it: HVRAID_SIMULATION must not choose their files.
TEST(SecureExecution, TheEnclosureVariableIsIgnored) {
    // Root is needed to chown the copy and to switch the child to the nobody user.
    if (::geteuid() != 0) GTEST_SKIP() << "a set-gid copy run as another user needs root to make";
    hvtest::TempDir dir;
    struct statvfs mount {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &mount), 0);
    // On a nosuid mount the set-gid bit has no effect, so a secure run could not arise there.
    if (mount.f_flag & ST_NOSUID) GTEST_SKIP() << dir.path() << " is mounted nosuid";
    const auto enclosure = dir.write("empty.json", R"({"bridges": []})");
    const auto copy = dir / "probe";
    // Copies the running test binary, so that its mode and group can be changed without affecting
    // the binary being run.
    std::filesystem::copy_file("/proc/self/exe", copy);
    // The folder is opened to others and the enclosure made readable, so nobody can run the probe
    // and read the file. An answer without the simulated platform then comes from the variable
    // being ignored.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(enclosure.c_str(), 0644), 0);
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kProbeGroup = 4242;
    // The copy's group is 4242. A set-gid run by nobody therefore gets effective group 4242 while
    // its real group stays nobody's, and the kernel sets AT_SECURE for that mismatch.
    ASSERT_EQ(::chown(copy.c_str(), 0, kProbeGroup), 0);

    // Answers the probe's exit code: 2 for secure execution, plus 1 when it
    // chose the simulated enclosure.
    const auto runProbe = [&](mode_t mode, bool ambientRawio = false) {
        // The mode is set before each run: 0755 for a plain copy, 02755 with set-gid.
        EXPECT_EQ(::chmod(copy.c_str(), mode), 0);
        const pid_t child = ::fork();
        // In the child, the supplementary groups and group IDs are dropped before the user ID,
        // because once setresuid makes the process nobody it can no longer change them. Codes 100
        // to 102 mark a child that failed before the probe ran, apart from the probe's answers 0
        // to 3.
        if (child == 0) {
            if (ambientRawio) {
                if (!hvtest::becomeUserWithAmbientRawio(kNobody, kNobody)) std::_Exit(102);
            } else if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                       ::setresuid(kNobody, kNobody, kNobody) != 0) {
                std::_Exit(100);
            }
            ::setenv("HVRAID_SIMULATION", enclosure.c_str(), 1);
            ::setenv("HVTEST_SECURE_PROBE", "1", 1);
            ::execl(copy.c_str(), copy.c_str(), "--gtest_filter=SecureExecution.Probe", nullptr);
            // execl returns only when it fails.
            std::_Exit(101);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        // A child ended by a signal gives -1, which matches no expected answer.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Under no_new_privs, exec ignores the set-gid bit, so the 02755 run could not be secure.
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
        GTEST_SKIP() << "set-gid is ignored under no_new_privs";
    // A plain run as nobody is neither secure nor holding a capability. It must follow the
    // variable and answer 1.
    const int plain = runProbe(0755);
    if (plain == 100) GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(plain, 1) << "a plain run follows the variable";
    // The set-gid run is secure, giving 2, and must not choose the simulated platform, so there is
    // no extra 1.
    EXPECT_EQ(runProbe(02755), 2) << "a set-gid run ignores it";
    // No secure execution, but a capability that the variable's files must
    // not be handled with.
    if (const std::string why = hvtest::whyNoAmbientRawio(); !why.empty()) GTEST_SKIP() << why;
    // The run with an ambient capability is not secure but must still ignore the variable, so it
    // answers 0.
    EXPECT_EQ(runProbe(0755, true), 0)
        << "a run with an ambient capability ignores it (102: the child could not take the capability)";
}

// The file gives two bridges, the first with one empty port object. Every other field must take
// its default without any output on stderr.
TEST(EnclosureFile, DefaultsFillEveryFieldButPorts) {
    hvtest::TempDir dir;
    const auto file = dir.write("plain.json", R"({"bridges": [{"ports": [{}]}, {"ports": []}]})");
    ::testing::internal::CaptureStderr();
    SimPlatform sim(file.string());
    const auto snapshot = sim.snapshot();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(sim.isAdministrator());
    EXPECT_FALSE(sim.systemDiskSignature());
    // One root hub of 8 ports; the bridges on its first free ports.
    ASSERT_EQ(snapshot.hubs->size(), 1u);
    // Of the eight hub ports, the two bridges take ports 0 and 1, and port 2 stays free.
    const auto& ports = *(*snapshot.hubs)[0].ports;
    ASSERT_EQ(ports.size(), 8u);
    EXPECT_TRUE(ports[0].connection->connected);
    EXPECT_TRUE(ports[1].connection->connected);
    EXPECT_FALSE(ports[2].connection->connected);
    // Port 0 of bridge 0 got a default image beside the file, 1 TB sparse.
    const auto image = dir / "plain-bridge0-port0.img";
    ASSERT_TRUE(std::filesystem::exists(image));
    // 1'953'525'168 sectors × 512 bytes = 1'000'204'886'016 bytes.
    EXPECT_EQ(std::filesystem::file_size(image), 1953525168ull * 512);
    // The chip defaults to h712 and answers INQUIRY.
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 40};
    uint8_t reply[40] = {};
    // Index 0 of diskInterfaces is the system disk, so index 1 is the first bridge. The
    // slow-bridge test shows the last argument is a time-out in seconds.
    const auto path = (*snapshot.diskInterfaces)[1];
    ASSERT_TRUE(sim.scsiPassThrough(path, Direction::In, inquiry, 12, reply, 40, 10).ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 36), 4), "h712");
    // A bridge's path has no storage device number.
    EXPECT_FALSE(sim.storageDeviceNumber(path));
}

TEST(EnclosureFile, SignatureAndAdminAreRead) {
    hvtest::TempDir dir;
    const auto file = dir.write("e.json", R"({"admin": false, "systemDiskSignature": "78563412"})");
    SimPlatform sim(file.string());
    EXPECT_FALSE(sim.isAdministrator());
    // The hex string is read in text order, two digits per byte: "78563412" gives 78 56 34 12.
    const std::array<uint8_t, 4> expected = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(sim.systemDiskSignature(), expected);
}

class EnclosureHotPlug : public hvtest::SimEnclosureTest {};

// Each snapshot reads the file again. Adding an optical bridge adds a CD-ROM interface but no disk
// interface. An invalid file empties every list and prints one error line. Writing back the first
// file restores the lists and clears lastError.
TEST_F(EnclosureHotPlug, EveryReadingFollowsTheFile) {
    EnclosureBuilder one;
    one.add(SimBridge{.serial = "0001", .ports = {simDisk(0, 4096)}});
    install(one);
    EXPECT_EQ(recorder().snapshot().diskInterfaces->size(), 2u);  // the system disk and the bridge

    EnclosureBuilder two = one;
    two.add(SimBridge{.presentsAs = "optical", .serial = "0002", .ports = {simDisk(1, 4096)}});
    rewrite(two);
    auto snapshot = recorder().snapshot();
    EXPECT_EQ(snapshot.diskInterfaces->size(), 2u);
    EXPECT_EQ(snapshot.cdromInterfaces->size(), 1u);

    ::testing::internal::CaptureStderr();
    rewrite(R"({"bridges": 5})");
    snapshot = recorder().snapshot();
    EXPECT_EQ(lineCount(::testing::internal::GetCapturedStderr()), 1u);
    EXPECT_TRUE(snapshot.diskInterfaces->empty());
    EXPECT_FALSE(sim().lastError().empty());

    rewrite(one);
    snapshot = recorder().snapshot();
    EXPECT_EQ(snapshot.diskInterfaces->size(), 2u);
    EXPECT_TRUE(snapshot.cdromInterfaces->empty());
    EXPECT_TRUE(sim().lastError().empty());
}

// After the file drops the bridge and a new snapshot reads it, the path that reached the bridge
// fails. A path that never existed fails too.
TEST_F(EnclosureHotPlug, CommandsReachOnlyWhatTheLastReadingHolds) {
    install(kOneBridge);
    const std::string path = (*recorder().snapshot().diskInterfaces)[1];
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 40};
    uint8_t reply[40];
    EXPECT_TRUE(recorder().scsiPassThrough(path, Direction::In, inquiry, 12, reply, 40, 10).ok);
    rewrite(R"({"bridges": []})");
    // Taking a snapshot here makes the platform read the rewritten file before the second command.
    recorder().snapshot();
    EXPECT_FALSE(recorder().scsiPassThrough(path, Direction::In, inquiry, 12, reply, 40, 10).ok);
    EXPECT_FALSE(recorder().scsiPassThrough("\\\\?\\nowhere", Direction::In, inquiry, 12, reply, 40, 10).ok);
}

// A latency of 1500 ms against a 1-second time-out: the call fails, and not before 1 s has passed.
// With a 10-second time-out the same command succeeds.
TEST(EnclosureFile, BridgeSlowerThanTheTimeOutFailsWhenItRunsOut) {
    hvtest::TempDir dir;
    const auto file = dir.write("slow.json", R"({"bridges": [{"latencyMs": 1500, "ports": []}]})");
    SimPlatform sim(file.string());
    const auto path = (*sim.snapshot().diskInterfaces)[1];
    const uint8_t inquiry[12] = {0x12, 0, 0, 0, 40};
    uint8_t reply[40];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sim.scsiPassThrough(path, Direction::In, inquiry, 12, reply, 40, 1).ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(sim.scsiPassThrough(path, Direction::In, inquiry, 12, reply, 40, 10).ok);
}

TEST(DiskImage, CreatedSparseAndKeptAcrossPlatforms) {
    hvtest::TempDir dir;
    // 2^31 sectors × 512 bytes = 2^40 bytes.
    constexpr uint64_t kSectors = uint64_t{1} << 31;  // 1 TiB
    const auto file = dir.write(
        "e.json", R"({"bridges": [{"ports": [{"port": 1, "sectors": 2147483648, "image": "big.img"}]}]})");
    std::array<uint8_t, 512> written{};
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<uint8_t>(i * 7 + 3);
    // LBA 0x7FFF0000 lies 0x10000 = 65'536 sectors below the disk's end. The image must be 1 TiB
    // long while only that sector is written.
    const uint32_t lba = 0x7FFF0000u;
    {
        // The first platform lives only in this scope, so the platform below opens the image
        // afresh.
        SimPlatform sim(file.string());
        const auto path = (*sim.snapshot().diskInterfaces)[1];
        const auto write = sectorCommand(true, lba, 1);
        EXPECT_TRUE(sim.scsiPassThrough(path, Direction::Out, write.data(), 16, written.data(), 512, 10).ok);
    }
    struct stat info {};
    ASSERT_EQ(::stat((dir / "big.img").c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), kSectors * 512);
    // st_blocks counts 512-byte units. Fewer than 1 MiB of allocated blocks shows that the 1 TiB
    // file is sparse.
    EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, uint64_t{1} << 20);  // sparse

    SimPlatform again(file.string());
    const auto path = (*again.snapshot().diskInterfaces)[1];
    const auto read = sectorCommand(false, lba, 1);
    std::array<uint8_t, 512> back{};
    ASSERT_TRUE(again.scsiPassThrough(path, Direction::In, read.data(), 16, back.data(), 512, 10).ok);
    EXPECT_EQ(back, written);
}

TEST(DiskImage, ExistingImageIsUsedAsItIs) {
    hvtest::TempDir dir;
    std::string content(1024, '\0');
    content.replace(0, 5, "HELLO");
    // The old image holds two sectors, far fewer than the 4096 the port declares.
    dir.write("old.img", content);
    // A raid seed applies only to a new image; the short file keeps its size.
    const auto file = dir.write(
        "e.json",
        R"({"bridges": [{"ports": [{"port": 0, "sectors": 4096, "image": "old.img", "raid": 2}]}]})");
    SimPlatform sim(file.string());
    const auto path = (*sim.snapshot().diskInterfaces)[1];
    EXPECT_EQ(std::filesystem::file_size(dir / "old.img"), 1024u);
    const uint8_t read10[12] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    std::array<uint8_t, 512> sector{};
    ASSERT_TRUE(sim.scsiPassThrough(path, Direction::In, read10, 12, sector.data(), 512, 10).ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector.data()), 5), "HELLO");
    // Past the file's end the disk reads as zeros, also where a seed would lie.
    const auto seedRead = sectorCommand(false, 4095 - 14, 0);
    sector.fill(0xEE);
    ASSERT_TRUE(sim.scsiPassThrough(path, Direction::In, seedRead.data(), 16, sector.data(), 512, 10).ok);
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; }));
}

// Serial and model as IDENTIFY holds them: blank-padded, bytes swapped per word.
std::vector<uint8_t> ataOrder(const std::string& text, std::size_t width) {
    std::string padded = text;
    padded.resize(width, ' ');
    std::vector<uint8_t> out(width);
    for (std::size_t i = 0; i < width; i += 2) {
        out[i] = static_cast<uint8_t>(padded[i + 1]);
        out[i + 1] = static_cast<uint8_t>(padded[i]);
    }
    return out;
}

// Mode 1 gives 2 × 999'985 = 1'999'970, mode 2 gives 999'985, and mode 3 gives 999'985 + 1'999'985
// = 2'999'970.
struct SeedCase {
    int mode;
    uint32_t expectedSize;  // for last LBAs 1,000,000 and 2,000,000
};

class RaidSeed : public ::testing::TestWithParam<SeedCase> {};

// Three disks with last LBAs 1'000'000, 2'000'000 and 500'000 all carry the same mode. Only the
// pair on ports 0 and 1 forms the volume, so only their new images get a seed, 14 sectors below
// their last LBA.
TEST_P(RaidSeed, NewImagesCarryTheSectorConfigureWouldWrite) {
    const int mode = GetParam().mode;
    hvtest::TempDir dir;
    EnclosureBuilder enclosure;
    SimBridge bridge;
    bridge.ports = {simDisk(0, 1'000'001), simDisk(1, 2'000'001), simDisk(2, 500'001)};
    for (auto& port : bridge.ports) port.raid = mode;
    enclosure.add(bridge);
    const auto file = dir.write("seed.json", enclosure.json());
    SimPlatform sim(file.string());
    ASSERT_EQ(sim.lastError(), "");

    const uint64_t lastLba[3] = {1'000'000, 2'000'000, 500'000};
    for (int port = 0; port < 3; ++port) {
        SCOPED_TRACE(port);
        // The disk beside the pair on ports 0 and 1 is not in the volume.
        std::vector<uint8_t> expected(512, 0);
        // Seed layout: 'H','V' at bytes 0 and 1, the mode at 2, the port's own number at 3, and
        // the size little-endian at 8 to 11. The partner's serial follows at 16 to 35 and its
        // model at 36 to 75, both in ATA order, with 0x01 at bytes 76 and 511.
        if (port < 2) {
            expected[0] = 'H';
            expected[1] = 'V';
            expected[2] = static_cast<uint8_t>(mode);
            expected[3] = static_cast<uint8_t>(port);
            const uint32_t size = GetParam().expectedSize;
            for (int i = 0; i < 4; ++i) expected[8 + i] = static_cast<uint8_t>(size >> (8 * i));
            // Each port's partner is the other port of the pair: port 0 names port 1's disk, and
            // port 1 names port 0's.
            const auto& partner = bridge.ports[port == 0 ? 1 : 0];
            const auto serial = ataOrder(*partner.serial, 20);
            const auto model = ataOrder(*partner.model, 40);
            std::copy(serial.begin(), serial.end(), expected.begin() + 16);
            std::copy(model.begin(), model.end(), expected.begin() + 36);
            expected[76] = 0x01;
            expected[511] = 0x01;
        }
        const auto image = dir / ("seed-bridge0-port" + std::to_string(port) + ".img");
        EXPECT_EQ(readFileBytes(image, (lastLba[port] - 14) * 512, 512), expected);
        // Nothing else is written: the sector before it reads zero.
        EXPECT_EQ(readFileBytes(image, (lastLba[port] - 15) * 512, 512), std::vector<uint8_t>(512, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RaidSeed,
                         ::testing::Values(SeedCase{1, 1'999'970}, SeedCase{2, 999'985},
                                           SeedCase{3, 2'999'970}));

// The stripe of ports 1 and 2 takes the smaller last LBA less 15, 500'000 - 15 = 499'985, twice,
// giving 999'970. JBOD adds 1'999'985 + 499'985 = 2'499'970. In every case the checked port's
// partner port is empty, so the partner fields stay zero.
TEST(RaidSeed, WithoutThePairTheSizeComesFromThePresentDisks) {
    struct Case {
        std::vector<SimPort> ports;
        int mode;
        int checkedPort;
        uint32_t size;
    };
    const Case cases[] = {
        {{simDisk(0, 1'000'001)}, 2, 0, 999'985},                       // one disk, whatever the mode
        {{simDisk(1, 2'000'001), simDisk(2, 500'001)}, 1, 1, 999'970},  // stripe of ports 1 and 2
        {{simDisk(1, 2'000'001), simDisk(2, 500'001)}, 3, 1, 2'499'970},
        // A packet device holds no sectors: the lone disk's own, in every mode.
        {{simDisk(0, 1'000'001), SimPort{.port = 2, .packet = true}}, 1, 0, 999'985},
        {{simDisk(0, 1'000'001), SimPort{.port = 2, .packet = true}}, 3, 0, 999'985},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        hvtest::TempDir dir;
        SimBridge bridge;
        bridge.ports = c.ports;
        // Packet ports get no raid value, because the file reader refuses raid on a packet port.
        for (auto& port : bridge.ports)
            if (!port.packet) port.raid = c.mode;
        EnclosureBuilder enclosure;
        enclosure.add(bridge);
        SimPlatform sim(dir.write("solo.json", enclosure.json()).string());
        ASSERT_EQ(sim.lastError(), "");
        // The checked port's last LBA is its sector count less 1, so its seed lies at sectors -
        // 15.
        const uint64_t sectors = *std::find_if(c.ports.begin(), c.ports.end(), [&](const SimPort& p) {
                                      return p.port == c.checkedPort;
                                  })->sectors;
        std::vector<uint8_t> expected(512, 0);
        expected[0] = 'H';
        expected[1] = 'V';
        expected[2] = static_cast<uint8_t>(c.mode);
        expected[3] = static_cast<uint8_t>(c.checkedPort);
        for (int i = 0; i < 4; ++i) expected[8 + i] = static_cast<uint8_t>(c.size >> (8 * i));
        expected[76] = 1;  // the partner port is empty: zero partner fields
        expected[511] = 1;
        const auto image = dir / ("solo-bridge0-port" + std::to_string(c.checkedPort) + ".img");
        EXPECT_EQ(readFileBytes(image, (sectors - 1 - 14) * 512, 512), expected);
    }
}

// CMake hands the compiler absolute source paths.
std::filesystem::path sourceRoot() {
    // Three parent steps climb from this file to tests/access, then tests, then the source root.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The demo is copied into a temporary folder so the images it creates land there and can be
// counted. The read must be silent and give two bridges beside the system disk, and five images
// must appear.
TEST(DemoEnclosure, ReadsWholeWithTwoControllersOfVolumes) {
    hvtest::TempDir dir;
    std::filesystem::copy_file(sourceRoot() / "examples/demo.json", dir / "demo.json");
    ::testing::internal::CaptureStderr();
    SimPlatform sim((dir / "demo.json").string());
    const auto snapshot = sim.snapshot();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(snapshot.diskInterfaces->size(), 3u);  // the system disk and two bridges
    std::size_t seeded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".img") ++seeded;
    EXPECT_EQ(seeded, 5u);
}

}  // namespace
