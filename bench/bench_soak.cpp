// A soak of the monitor thread, the product's own, with its waits set to zero:
// detectChanges, a rescan after a change, a refresh of each controller whose
// metadata changed and the port pages every tenth quiet cycle, at zero
// latency, while a second thread keeps changing
// the simulated enclosure (bridges and disks plugged and pulled, metadata
// sectors rewritten). Prints cycles per second and the process's resident
// memory, heap in use and open descriptors at the start and the end.
//
//   bench_soak [--cycles N] [--seed S] [--check]
//
// The monitor runs the cycles it is granted and then waits at the start of
// the next, so both samples are taken between cycles, with the changer paused and the enclosure set back
// to the same reference state (the open images depend on what is plugged).
// With --check the exit status is 1 when descriptors or memory grew between
// them; the tolerances are the constants below.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "access/hvaccess.h"
#include "access/metadata.h"
#include "access/platform/sim/sim_platform.h"
#include "app/hvraidapi.h"
#include "app/state_monitor_thread.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kBridges = 3;
constexpr int kPorts = 3;
constexpr uint64_t kSectors = 1'000'000;
constexpr std::chrono::milliseconds kNoWait{0};

// Heap in use may differ by what the allocator keeps per thread and by the
// capacity of a few strings and vectors that grew to the longest text seen
// (paths, the enclosure text): well under 64 KiB. A leak of a single
// controller record per cycle over 1,000 cycles would be 475 kB.
constexpr long kHeapTolerance = 64 * 1024;
// Resident memory also holds freed pages the allocator has not handed back
// and the page cache of the mapped libraries touched late: up to 1 MiB.
constexpr long kResidentTolerance = 1024 * 1024;

struct Sample {
    int32_t controllers = 0;
    long residentBytes = 0;
    long heapInUse = 0;
    int openFds = 0;
};

Sample sample() {
    Sample s;
    s.controllers = g_raidApi.controllerCount();
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    s.residentBytes = resident * sysconf(_SC_PAGESIZE);
    s.heapInUse = static_cast<long>(mallinfo2().uordblks);
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++s.openFds;
    return s;
}

void print(const char* when, const Sample& s) {
    std::printf("%-6s controllers %d  resident %8.1f KiB  heap in use %8.1f KiB  open fds %d\n", when,
                s.controllers, s.residentBytes / 1024.0, s.heapInUse / 1024.0, s.openFds);
}

// What is plugged: bridge b is present, and disk p on it.
struct Plugged {
    bool bridge[kBridges] = {};
    bool disk[kBridges][kPorts] = {};
};

std::string imageName(int b, int p) { return "b" + std::to_string(b) + "p" + std::to_string(p) + ".img"; }

std::string enclosureText(const Plugged& plugged) {
    hvtest::EnclosureBuilder enclosure;
    for (int b = 0; b < kBridges; ++b) {
        if (!plugged.bridge[b]) continue;
        hvtest::SimBridge bridge;
        bridge.serial = "SOAK" + std::to_string(b);
        bridge.hubPort = b + 1;
        for (int p = 0; p < kPorts; ++p) {
            if (!plugged.disk[b][p]) continue;
            hvtest::SimPort disk = hvtest::simDisk(p, kSectors);
            disk.image = imageName(b, p);
            disk.raid = p < 2 ? std::optional<int>(kModeStripe) : std::nullopt;
            bridge.ports.push_back(disk);
        }
        enclosure.add(bridge);
    }
    return enclosure.json();
}

class Enclosure {
public:
    Enclosure() : file_(dir_ / "enclosure.json") {}

    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Replaced whole, so a reading never sees half a file.
    void write(const Plugged& plugged) const {
        const auto next = dir_ / "enclosure.json.next";
        std::ofstream(next, std::ios::trunc) << enclosureText(plugged);
        std::filesystem::rename(next, file_);
    }

    // Writes a metadata sector (or zeros) into an existing image, as another
    // program on the machine might.
    void rewriteMetadata(int b, int p, uint8_t level) const {
        const auto path = dir_ / imageName(b, p);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        RaidMetadataSector sector{};
        if (level != 0) {
            sector.Tag[0] = 'H';
            sector.Tag[1] = 'V';
            sector.Level = level;
            sector.MemberPort = static_cast<uint8_t>(p);
            sector.RaidSizeSectors = p < 2 ? static_cast<uint32_t>(kSectors / 2) : 0;
            sector.Marker[0] = 1;
            sector.EndMarker = 1;
        }
        const auto offset = static_cast<off_t>((kSectors - 1 - kMetadataSectorBack) * 512);
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, &sector, sizeof sector, offset);
        ::close(fd);
    }

private:
    hvtest::TempDir dir_;
    std::filesystem::path file_;
};

Plugged referenceState() {
    Plugged plugged;
    for (int b = 0; b < 2; ++b) {
        plugged.bridge[b] = true;
        for (int p = 0; p < kPorts; ++p) plugged.disk[b][p] = true;
    }
    return plugged;
}

// Keeps changing the enclosure until stopped; holds `step` while it changes
// anything, so the sampler can pause it.
class Changer {
public:
    Changer(const Enclosure& enclosure, unsigned seed) : enclosure_(enclosure), random_(seed) {}

    void run() {
        Plugged plugged = referenceState();
        while (!stop_.load()) {
            {
                const std::lock_guard lock(step);
                change(plugged);
                ++changes_;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    void stop() { stop_.store(true); }
    long changes() const { return changes_.load(); }

    std::mutex step;

private:
    void change(Plugged& plugged) {
        const int b = pick(kBridges);
        const int p = pick(kPorts);
        switch (pick(4)) {
            case 0:
                plugged.bridge[b] = !plugged.bridge[b];
                break;
            case 1:
                plugged.disk[b][p] = !plugged.disk[b][p];
                break;
            default:
                enclosure_.rewriteMetadata(b, p, static_cast<uint8_t>(pick(4)));
                return;  // the enclosure file stays as it is
        }
        enclosure_.write(plugged);
    }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    const Enclosure& enclosure_;
    std::mt19937 random_;
    std::atomic<bool> stop_{false};
    std::atomic<long> changes_{0};
};

// The product's backend, counting what the loop does. It holds the monitor
// at the start of each cycle (the busy question comes first) until the cycle
// is granted, so the soak knows when no cycle runs.
class SteppedBackend : public MonitorBackend {
public:
    long rescans = 0;
    long refreshes = 0;
    long pageRefreshes = 0;

    bool isBusy() override {
        {
            std::unique_lock lock(mutex_);
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return granted_ > 0 || released_; });
            holding_ = false;
            if (granted_ > 0) --granted_;
        }
        return MonitorBackend::isBusy();
    }
    int32_t scanControllers() override {
        ++rescans;
        return MonitorBackend::scanControllers();
    }
    bool refreshController(int32_t controller) override {
        ++refreshes;
        return MonitorBackend::refreshController(controller);
    }
    bool refreshPortPages(int32_t controller) override {
        if (controller == 0) ++pageRefreshes;
        return MonitorBackend::refreshPortPages(controller);
    }

    // Lets `cycles` cycles run and returns once the monitor waits again.
    void runCycles(long cycles) {
        std::unique_lock lock(mutex_);
        granted_ += cycles;
        changed_.notify_all();
        changed_.wait(lock, [this] { return granted_ == 0 && holding_; });
    }
    // Lets the monitor go for good, so that a stop request can end it.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long granted_ = 0;
    bool holding_ = false;
    bool released_ = false;
};

// With the changer paused: the reference enclosure, read by two cycles, then
// the sample.
Sample settledSample(Changer& changer, const Enclosure& enclosure, SteppedBackend& monitor) {
    const std::lock_guard lock(changer.step);
    enclosure.write(referenceState());
    monitor.runCycles(2);
    return sample();
}

}  // namespace

int main(int argc, char** argv) {
    long cycles = 10'000;
    unsigned seed = 1;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--cycles" && i + 1 < argc) {
            cycles = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--check") {
            check = true;
        } else {
            std::fprintf(stderr, "usage: %s [--cycles N] [--seed S] [--check]\n", argv[0]);
            return 2;
        }
    }
    if (cycles < 1) cycles = 1;

    const Enclosure enclosure;
    enclosure.write(referenceState());
    hvplatform::setPlatform(std::make_unique<hvplatform::SimPlatform>(enclosure.file().string()));
    const Sample launch = sample();
    g_raidApi.scanControllers();

    Changer changer(enclosure, seed);
    std::thread changing([&] { changer.run(); });

    SteppedBackend backend;
    StateMonitorThread monitor(MonitorPeriods{kNoWait, kNoWait, kNoWait}, &backend);
    // No window takes the notices: each block is taken back as it is sent.
    QObject::connect(&monitor, &StateMonitorThread::controllerStateChanged,
                     [&monitor](bool, HVB74X_EVENTINFO* records, int) { monitor.adoptNotice(records); });
    monitor.start();

    // The first cycles grow the allocator's arenas and the library's
    // buffers to their working size; the start is sampled after them.
    const long warmUp = std::max(50L, cycles / 10);
    backend.runCycles(warmUp);
    const Sample start = settledSample(changer, enclosure, backend);

    const auto begin = std::chrono::steady_clock::now();
    backend.runCycles(cycles);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    const Sample end = settledSample(changer, enclosure, backend);

    monitor.requestStop();
    backend.release();
    monitor.wait();
    changer.stop();
    changing.join();
    hvplatform::setPlatform(nullptr);

    std::printf("%ld cycles (after %ld to warm up) in %.2f s: %.0f cycles/s, %ld enclosure changes\n", cycles,
                warmUp, elapsed.count(), static_cast<double>(cycles) / elapsed.count(), changer.changes());
    std::printf("%ld rescans, %ld controller refreshes, %ld port-page refreshes\n", backend.rescans,
                backend.refreshes, backend.pageRefreshes);
    print("launch", launch);
    print("start", start);
    print("end", end);
    if (!check) return 0;

    bool grew = false;
    if (end.openFds != start.openFds) {
        std::printf("FAIL: open descriptors went from %d to %d\n", start.openFds, end.openFds);
        grew = true;
    }
    if (end.heapInUse - start.heapInUse > kHeapTolerance) {
        std::printf("FAIL: heap in use grew by %ld bytes (tolerance %ld)\n", end.heapInUse - start.heapInUse,
                    kHeapTolerance);
        grew = true;
    }
    if (end.residentBytes - start.residentBytes > kResidentTolerance) {
        std::printf("FAIL: resident memory grew by %ld bytes (tolerance %ld)\n",
                    end.residentBytes - start.residentBytes, kResidentTolerance);
        grew = true;
    }
    if (!grew) std::printf("memory and descriptors held steady\n");
    return grew ? 1 : 0;
}
