/*
 * Provides the fuzz targets' platform: a ReplyPlatform wrapping a SimPlatform built from a fixed
 * enclosure description, written to a temporary folder and installed once as the process platform.
 * Each inbound SCSI pass-through is classified by its CDB and offered to the target's answer
 * callback. A reply it returns fills the caller's buffer; nullopt lets the simulated bridge
 * answer. Hub descriptor requests go through descriptor in the same way, and every other platform
 * call is forwarded to the bridge. slices cuts a target's input into zero-padded pieces, and
 * require/fail abort when a checked property breaks.
 */
#include "tests/fuzz/reply_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "access/platform/sim/sim_platform.h"

namespace hvfuzz {
namespace {

// One h712 bridge with a disk on each of three ports; ports 0 and 1 carry raid 1, and port 2 has
// twice their sector count.
constexpr const char* kEnclosure = R"({
  "admin": true,
  "bridges": [ { "chip": "h712", "serial": "FUZZ0001", "deviceNumber": 3, "ports": [
    { "port": 0, "sectors": 1000000, "image": "p0.img", "raid": 1 },
    { "port": 1, "sectors": 1000000, "image": "p1.img", "raid": 1 },
    { "port": 2, "sectors": 2000000, "image": "p2.img" } ] } ]
})";

// The folder of the enclosure, removed when the process ends.
class Folder {
public:
    // mkdtemp fills the XXXXXX in place, so pattern then holds the folder made; failure aborts the
    // process.
    Folder() {
        char pattern[] = "/tmp/hvfuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) fail("cannot make a temporary folder");
        path_ = pattern;
    }
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copies are deleted so that only one object removes the folder.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

// An empty CDB is Other. 0x85 is MetadataRead only for a 16-byte CDB with cdb[14] 0x24. 0xDF needs
// 12 bytes and a nonzero cdb[1]; then cdb[11] picks Identify for either of two values, or
// PortStatus for 0xFD with cdb[6] 0x72 and cdb[7] 0x0F.
Command classify(const uint8_t* cdb, std::size_t cdbLength) {
    if (cdbLength == 0) return Command::Other;
    switch (cdb[0]) {
        case 0x12:
            return Command::Inquiry;
        case 0xE0:
            return Command::Information;
        case 0x85:
            return cdbLength >= 16 && cdb[14] == 0x24 ? Command::MetadataRead : Command::Other;
        case 0xDF:
            if (cdbLength < 12 || cdb[1] == 0) return Command::Other;
            if (cdb[11] == 0xEC || cdb[11] == 0xA1) return Command::Identify;
            if (cdb[11] == 0xFD && cdb[6] == 0x72 && cdb[7] == 0x0F) return Command::PortStatus;
            return Command::Other;
        default:
            return Command::Other;
    }
}

// The port is read from one CDB byte, cdb[10] for Identify and cdb[13] for MetadataRead. Other
// commands return -1 without reading the CDB. For example, a MetadataRead with cdb[13] 0x50 gives
// port 1.
int commandPort(Command command, const uint8_t* cdb) {
    if (command == Command::Identify) {
        switch (cdb[10]) {
            case 0x00:
                return 0;
            case 0x10:
                return 1;
            case 0x80:
                return 2;
        }
    }
    if (command == Command::MetadataRead) {
        switch (cdb[13]) {
            case 0x40:
                return 0;
            case 0x50:
                return 1;
            case 0xC0:
                return 2;
        }
    }
    return -1;
}

ReplyPlatform::ReplyPlatform(std::unique_ptr<hvplatform::Platform> bridge) : bridge_(std::move(bridge)) {}

ReplyPlatform& ReplyPlatform::installed() {
    // The folder is constructed first, so it is destroyed after the platform that reads its files.
    static const Folder folder;
    static ReplyPlatform* platform = [] {
        const auto file = folder.path() / "enclosure.json";
        // The temporary stream is flushed and closed at the end of this statement, before
        // SimPlatform opens the file.
        std::ofstream(file) << kEnclosure;
        auto owned =
            std::make_unique<ReplyPlatform>(std::make_unique<hvplatform::SimPlatform>(file.string()));
        // The pointer is taken before the move, since ownership passes to setPlatform.
        ReplyPlatform* raw = owned.get();
        hvplatform::setPlatform(std::move(owned));
        return raw;
    }();
    // The callbacks capture a target run's locals by reference, so each call clears them before a
    // new run can reach them.
    platform->answer = nullptr;
    platform->descriptor = nullptr;
    platform->administrator = true;
    return *platform;
}

hvplatform::DeviceSnapshot ReplyPlatform::snapshot() { return bridge_->snapshot(); }

hvplatform::PassThroughResult ReplyPlatform::scsiPassThrough(const std::string& path,
                                                             hvplatform::Direction direction,
                                                             const uint8_t* cdb, std::size_t cdbLength,
                                                             uint8_t* buffer, uint32_t length,
                                                             uint32_t timeoutSeconds) {
    // Only inbound commands are offered to answer; outbound ones always reach the bridge.
    if (answer && direction == hvplatform::Direction::In) {
        if (const auto reply = answer(classify(cdb, cdbLength), cdb)) {
            if (!reply->ok) return {false, 0};
            // At most the length asked arrives: a 40-byte reply to a 36-byte request copies and
            // reports 36. An empty reply reports 0 and skips the copy.
            const auto n = static_cast<uint32_t>(std::min<std::size_t>(reply->bytes.size(), length));
            if (n != 0) std::memcpy(buffer, reply->bytes.data(), n);
            return {true, n};
        }
    }
    return bridge_->scsiPassThrough(path, direction, cdb, cdbLength, buffer, length, timeoutSeconds);
}

bool ReplyPlatform::usbDescriptorRequest(const std::string& hubPath, uint32_t port,
                                         const hvplatform::UsbSetupPacket& setup, uint8_t* out,
                                         std::size_t length) {
    // A successful reply copies at most length bytes and returns true; any bytes past the reply
    // keep their earlier contents.
    if (descriptor) {
        if (const auto reply = descriptor()) {
            if (!reply->ok) return false;
            std::copy_n(reply->bytes.begin(), std::min(reply->bytes.size(), length), out);
            return true;
        }
    }
    return bridge_->usbDescriptorRequest(hubPath, port, setup, out, length);
}

// These calls pass straight to the simulated bridge.
std::optional<uint32_t> ReplyPlatform::storageDeviceNumber(const std::string& path) {
    return bridge_->storageDeviceNumber(path);
}
bool ReplyPlatform::lockNamedMutex(const std::string& name) { return bridge_->lockNamedMutex(name); }
void ReplyPlatform::unlockNamedMutex(const std::string& name) { bridge_->unlockNamedMutex(name); }
std::optional<std::array<uint8_t, 4>> ReplyPlatform::systemDiskSignature() {
    return bridge_->systemDiskSignature();
}
std::optional<bool> ReplyPlatform::holdsSystemDisk(const std::string& path) {
    return bridge_->holdsSystemDisk(path);
}

// Piece i starts at byte i times sliceSize. For example, 700 bytes cut into three 512-byte pieces
// give a full first piece, a second piece with 188 bytes and then zeros, and a third piece of
// zeros.
std::vector<std::vector<uint8_t>> slices(const uint8_t* data, std::size_t size, std::size_t count,
                                         std::size_t sliceSize) {
    std::vector<std::vector<uint8_t>> out(count, std::vector<uint8_t>(sliceSize, 0));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t from = i * sliceSize;
        if (from >= size) break;
        std::memcpy(out[i].data(), data + from, std::min(sliceSize, size - from));
    }
    return out;
}

// abort makes the fuzzer record the input as a crash after the message names the check.
void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace hvfuzz
