// Runs inside the test guest: the first bridge of an enclosure file as a
// real USB device. It attaches itself to vhci-hcd through one end of a
// socket pair and speaks the USB/IP protocol on the other: a high-speed
// mass-storage device with bulk-only transport, which answers the control
// requests itself and hands each SCSI command block to the emulated bridge.
// Given a second enclosure file, SIGUSR1 makes the first bridge of that
// file answer in place of the first one, and the next SIGUSR1 the other
// way round, while the device stays attached: the disks behind the bridge
// swapped. Each swap creates /tmp/swapped once it holds.
//
//   usbip_bridge ENCLOSURE_FILE [SWAP_ENCLOSURE_FILE]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "access/platform/sim/enclosure_loader.h"

namespace {

using namespace hvplatform;

constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr std::size_t kHeaderSize = 48;
constexpr int kStall = -EPIPE;
constexpr uint32_t kHighSpeed = 3;
constexpr uint16_t kVendorId = 0x1a2b;
constexpr uint16_t kProductId = 0x0712;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint32_t le32(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool readAll(int fd, uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, data, n);
        if (got <= 0) return false;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}
bool writeAll(int fd, const uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put <= 0) return false;
        data += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

std::vector<uint8_t> stringDescriptor(const std::string& text) {
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// Which of the two bridges answers: flipped by SIGUSR1.
std::atomic<int> answering{0};
static_assert(std::atomic<int>::is_always_lock_free);

void swapBridges(int) {
    answering.fetch_xor(1);
    const int saved = errno;
    const int fd = ::open("/tmp/swapped", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    errno = saved;
}

class MassStorageDevice {
public:
    // `swapped` answers in place of `bridge` while SIGUSR1 says so; the
    // same as `bridge` where nothing is swapped.
    MassStorageDevice(sim::EmulatedBridge& bridge, sim::EmulatedBridge& swapped)
        : bridges_{&bridge, &swapped} {}

    // One control request; answers the status and fills `data` for IN.
    int control(const uint8_t* setup, std::vector<uint8_t>& data) {
        const uint8_t type = setup[0];
        const uint8_t request = setup[1];
        const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
        const uint16_t index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
        const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
        std::vector<uint8_t> answer;
        if (type == 0x80 && request == 6) {
            if (!descriptor(value, index, answer)) return kStall;
        } else if (type == 0x80 && request == 0) {
            answer = {0, 0};  // GET_STATUS: bus powered, no remote wake-up
        } else if (type == 0xA1 && request == 0xFE) {
            answer = {0};  // Get Max LUN: one LUN
        } else if (type == 0x21 && request == 0xFF) {
            state_ = State::Command;  // Bulk-Only Mass Storage Reset
        } else if (!((type == 0x00 && request == 9) || (type == 0x01 && request == 11) ||
                     (type == 0x02 && request == 1))) {
            return kStall;  // all but SET_CONFIGURATION, SET_INTERFACE, CLEAR_FEATURE
        }
        answer.resize(std::min<std::size_t>(answer.size(), length));
        data = std::move(answer);
        return 0;
    }

    // A bulk-out transfer: a command block wrapper or data for the command.
    int bulkOut(const std::vector<uint8_t>& data) {
        if (state_ == State::DataOut) {
            transfer_.insert(transfer_.end(), data.begin(), data.end());
            if (transfer_.size() >= expected_) execute();
            return 0;
        }
        if (state_ != State::Command || data.size() != 31 || le32(data.data()) != 0x43425355) return kStall;
        tag_ = le32(data.data() + 4);
        expected_ = le32(data.data() + 8);
        const bool in = (data[12] & 0x80) != 0;
        cdb_.assign(data.begin() + 15, data.begin() + 15 + std::min<uint8_t>(data[14], 16));
        transfer_.clear();
        sent_ = 0;
        if (expected_ > 0 && !in) {
            state_ = State::DataOut;
            return 0;
        }
        execute(in && expected_ > 0);
        return 0;
    }

    // A bulk-in transfer of up to `length` bytes: data, then the status wrapper.
    int bulkIn(uint32_t length, std::vector<uint8_t>& data) {
        if (state_ == State::DataIn) {
            const std::size_t n = std::min<std::size_t>(length, transfer_.size() - sent_);
            data.assign(transfer_.begin() + static_cast<long>(sent_),
                        transfer_.begin() + static_cast<long>(sent_ + n));
            sent_ += n;
            if (sent_ >= transfer_.size()) state_ = State::Status;
            return 0;
        }
        if (state_ != State::Status) return kStall;
        data.assign(13, 0);
        putLe32(data.data(), 0x53425355);
        putLe32(data.data() + 4, tag_);
        putLe32(data.data() + 8, expected_ - std::min<uint32_t>(expected_, transferred_));
        data[12] = good_ ? 0 : 1;
        state_ = State::Command;
        return 0;
    }

private:
    enum class State { Command, DataIn, DataOut, Status };

    bool descriptor(uint16_t value, uint16_t index, std::vector<uint8_t>& out) const {
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        const uint8_t number = static_cast<uint8_t>(value);
        if (type == 1) {
            out = {18,
                   1,
                   0x00,
                   0x02,
                   0,
                   0,
                   0,
                   64,
                   kVendorId & 0xFF,
                   kVendorId >> 8,
                   kProductId & 0xFF,
                   kProductId >> 8,
                   0x00,
                   0x01,
                   1,
                   2,
                   3,
                   1};
        } else if (type == 2) {
            out = {9, 2, 32,   0, 1,    1,    0,    0x80, 50,  // configuration
                   9, 4, 0,    0, 2,    0x08, 0x06, 0x50, 0,   // interface: mass storage, SCSI, bulk-only
                   7, 5, 0x81, 2, 0x00, 0x02, 0,               // bulk in, 512 bytes
                   7, 5, 0x02, 2, 0x00, 0x02, 0};              // bulk out, 512 bytes
        } else if (type == 3) {
            const std::string texts[] = {"", "HV", "RAID Bridge", bridge().config().serial};
            if (number == 0)
                out = {4, 3, 0x09, 0x04};
            else if (number < 4 && !texts[number].empty())
                out = stringDescriptor(texts[number]);
            else
                return false;
        } else if (value == 0x8002 && index == 0 && !bridge().config().descriptor.empty()) {
            const std::string& text = bridge().config().descriptor;
            out.assign(text.begin(), text.end());
        } else {
            return false;
        }
        return true;
    }

    // The bridge first; what it leaves unanswered of the commands the
    // kernel's disk driver sends, a plain disk would answer.
    void execute(bool in = false) {
        const Direction direction = in ? Direction::In : Direction::Out;
        if (in) transfer_.assign(expected_, 0);
        PassThroughResult result = bridge().execute(cdb_.data(), cdb_.size(), direction,
                                                    transfer_.empty() ? nullptr : transfer_.data(),
                                                    static_cast<uint32_t>(transfer_.size()));
        if (!result.ok) result = standardCommand(in);
        good_ = result.ok;
        transferred_ = result.transferred;
        if (good_)
            sense_ = {};
        else if (cdb_.empty() || cdb_[0] != 0x03)
            sense_ = {0x05, 0x20, 0x00};  // invalid operation code
        if (in) {
            transfer_.resize(good_ ? result.transferred : 0);
            state_ = State::DataIn;
        } else {
            state_ = State::Status;
        }
    }

    PassThroughResult standardCommand(bool in) {
        if (cdb_.empty()) return {};
        switch (cdb_[0]) {
            case 0x00:  // TEST UNIT READY
            case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
            case 0x35:  // SYNCHRONIZE CACHE
                return {true, 0};
            case 0x03: {  // REQUEST SENSE
                const uint8_t sense[18] = {0x70, 0, sense_[0], 0, 0, 0,         0,
                                           10,   0, 0,         0, 0, sense_[1], sense_[2]};
                return answer(in, sense, sizeof sense);
            }
            case 0x1A: {  // MODE SENSE(6): a header without pages
                const uint8_t header[4] = {3, 0, 0, 0};
                return answer(in, header, sizeof header);
            }
            case 0x25: {  // READ CAPACITY(10): the lowest disk
                uint64_t sectors = 0;
                for (const auto& port : bridge().config().ports)
                    if (!port.packet && sectors == 0) sectors = port.sectors;
                if (sectors == 0) return {};
                uint8_t capacity[8] = {};
                putBe32(capacity, static_cast<uint32_t>(std::min<uint64_t>(sectors - 1, UINT32_MAX)));
                putBe32(capacity + 4, 512);
                return answer(in, capacity, sizeof capacity);
            }
            default:
                return {};
        }
    }

    PassThroughResult answer(bool in, const uint8_t* bytes, std::size_t n) {
        if (!in) return {};
        const std::size_t given = std::min(n, transfer_.size());
        std::copy_n(bytes, given, transfer_.begin());
        return {true, static_cast<uint32_t>(given)};
    }

    sim::EmulatedBridge& bridge() const { return *bridges_[static_cast<std::size_t>(answering.load() & 1)]; }

    std::array<sim::EmulatedBridge*, 2> bridges_;
    State state_ = State::Command;
    uint32_t tag_ = 0;
    uint32_t expected_ = 0;
    std::vector<uint8_t> cdb_;
    std::vector<uint8_t> transfer_;
    std::size_t sent_ = 0;
    bool good_ = false;
    uint32_t transferred_ = 0;
    std::array<uint8_t, 3> sense_{};
};

int serve(int fd, MassStorageDevice& device) {
    std::array<uint8_t, kHeaderSize> header{};
    while (readAll(fd, header.data(), header.size())) {
        const uint32_t command = be32(&header[0]);
        const uint32_t seqnum = be32(&header[4]);
        std::array<uint8_t, kHeaderSize> reply{};
        putBe32(&reply[4], seqnum);
        if (command == kCmdUnlink) {
            // Every request is answered before the next is read: nothing is left to unlink.
            putBe32(&reply[0], kRetUnlink);
            if (!writeAll(fd, reply.data(), reply.size())) return 1;
            continue;
        }
        if (command != kCmdSubmit) return 1;
        const bool in = be32(&header[12]) == 1;
        const uint32_t endpoint = be32(&header[16]);
        const uint32_t length = be32(&header[24]);
        std::vector<uint8_t> data;
        if (!in && length > 0) {
            data.resize(length);
            if (!readAll(fd, data.data(), length)) return 1;
        }
        int status = kStall;
        if (endpoint == 0) {
            status = device.control(&header[40], data);
        } else if (endpoint == 1 && in) {
            status = device.bulkIn(length, data);
        } else if (endpoint == 2 && !in) {
            status = device.bulkOut(data);
        }
        putBe32(&reply[0], kRetSubmit);
        putBe32(&reply[20], static_cast<uint32_t>(status));
        const uint32_t actual = status != 0 ? 0
                                : in ? static_cast<uint32_t>(std::min<std::size_t>(data.size(), length))
                                     : length;
        putBe32(&reply[24], actual);
        if (!writeAll(fd, reply.data(), reply.size())) return 1;
        if (in && actual > 0 && !writeAll(fd, data.data(), actual)) return 1;
    }
    return 0;
}

// The enclosure of `file`, absent (after a line) unless it holds a bridge.
std::unique_ptr<sim::LoadedEnclosure> enclosureWithBridge(const char* file) {
    std::unique_ptr<sim::LoadedEnclosure> enclosure = sim::loadEnclosure(file);
    if (enclosure->error.empty() && !enclosure->bridges.empty()) return enclosure;
    std::fprintf(stderr, "usbip_bridge: %s\n",
                 enclosure->error.empty() ? "the enclosure has no bridge" : enclosure->error.c_str());
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: usbip_bridge ENCLOSURE_FILE [SWAP_ENCLOSURE_FILE]\n");
        return 2;
    }
    const std::unique_ptr<sim::LoadedEnclosure> enclosure = enclosureWithBridge(argv[1]);
    const std::unique_ptr<sim::LoadedEnclosure> swap = argc == 3 ? enclosureWithBridge(argv[2]) : nullptr;
    if (!enclosure || (argc == 3 && !swap)) return 1;
    MassStorageDevice device(*enclosure->bridges.front(), *(swap ? swap : enclosure)->bridges.front());
    if (swap) {
        struct sigaction action {};
        action.sa_handler = swapBridges;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, nullptr);
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        std::perror("usbip_bridge: socketpair");
        return 1;
    }
    {
        // port 0 (the first high-speed port), the socket, a device id, high speed
        std::ofstream attach("/sys/devices/platform/vhci_hcd.0/attach");
        attach << "0 " << ends[1] << " " << ((1u << 16) | 2u) << " " << kHighSpeed << std::flush;
        if (!attach) {
            std::fprintf(stderr, "usbip_bridge: vhci-hcd refuses the device\n");
            return 1;
        }
    }
    ::close(ends[1]);  // vhci-hcd holds its own reference
    return serve(ends[0], device);
}
