// The controller table shared between threads: a monitor-like thread that
// rescans a simulated enclosure, a configuration-like thread that calls into
// the library, and a GUI-like thread that copies the table. Every copy is one
// whole state of it, calls into the library never overlap, and a copy never
// waits for a device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/hvraidapi.h"
#include "tests/support/sim_fixture.h"

using namespace hvtest;

namespace {

// Only keeps a broken lock from hanging the test; nothing is timed.
constexpr auto kHangBound = std::chrono::seconds(30);

bool sameTable(const ControllerTable& a, const ControllerTable& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Passes every call to the simulated enclosure. Counts device calls that
// begin while another one is under way, and holds the first pass-through
// after arm() at the device until release().
class WatchedPlatform : public RecordingPlatform {
public:
    using RecordingPlatform::RecordingPlatform;

    hvplatform::DeviceSnapshot snapshot() override {
        const Inside inside(*this);
        return RecordingPlatform::snapshot();
    }
    hvplatform::PassThroughResult scsiPassThrough(const std::string& path, hvplatform::Direction direction,
                                                  const uint8_t* cdb, std::size_t cdbLength, uint8_t* buffer,
                                                  uint32_t length, uint32_t timeoutSeconds) override {
        const Inside inside(*this);
        holdIfArmed();
        return RecordingPlatform::scsiPassThrough(path, direction, cdb, cdbLength, buffer, length,
                                                  timeoutSeconds);
    }
    bool usbDescriptorRequest(const std::string& hubPath, uint32_t port,
                              const hvplatform::UsbSetupPacket& setup, uint8_t* out,
                              std::size_t length) override {
        const Inside inside(*this);
        return RecordingPlatform::usbDescriptorRequest(hubPath, port, setup, out, length);
    }

    int overlaps() const { return overlaps_.load(); }

    void arm() {
        std::lock_guard lock(gate_);
        armed_ = true;
        held_ = false;
        released_ = false;
    }
    // true once a pass-through is held.
    bool awaitHeld() {
        std::unique_lock lock(gate_);
        return changed_.wait_for(lock, kHangBound, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(gate_);
        armed_ = false;
        released_ = true;
        changed_.notify_all();
    }

private:
    struct Inside {
        explicit Inside(WatchedPlatform& p) : platform(p) {
            if (platform.inside_.fetch_add(1) != 0) ++platform.overlaps_;
        }
        ~Inside() { platform.inside_.fetch_sub(1); }
        WatchedPlatform& platform;
    };

    void holdIfArmed() {
        std::unique_lock lock(gate_);
        if (!armed_) return;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }

    std::atomic<int> inside_{0};
    std::atomic<int> overlaps_{0};
    std::mutex gate_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool held_ = false;
    bool released_ = false;
};

SimBridge stripeBridge(const std::string& serial, uint32_t deviceNumber) {
    SimBridge bridge;
    bridge.serial = serial;
    bridge.deviceNumber = deviceNumber;
    for (int port = 0; port < 2; ++port) {
        SimPort disk = simDisk(port, 4'000'000);
        disk.raid = 1;
        bridge.ports.push_back(disk);
    }
    return bridge;
}

class TableThreads : public SimEnclosureTest {
protected:
    // One bridge, then two: each rescan leaves one of two tables.
    EnclosureBuilder oneBridge() const { return EnclosureBuilder{}.add(stripeBridge("0001", 1)); }
    EnclosureBuilder twoBridges() const {
        EnclosureBuilder enclosure = oneBridge();
        SimBridge plain;
        plain.chip = "h716";
        plain.serial = "0002";
        plain.deviceNumber = 2;
        plain.ports = {simDisk(0, 2'000'000), simDisk(2, 3'000'000)};
        return enclosure.add(plain);
    }

    // Writes the enclosure file and installs a watched platform on it.
    WatchedPlatform& watch(const EnclosureBuilder& enclosure) {
        rewrite(enclosure);
        auto watched = std::make_unique<WatchedPlatform>(
            std::make_unique<hvplatform::SimPlatform>(enclosureFile().string()));
        WatchedPlatform& platform = *watched;
        hvplatform::setPlatform(std::move(watched));
        return platform;
    }
    void TearDown() override {
        hvplatform::setPlatform(nullptr);
        SimEnclosureTest::TearDown();
    }

    // What the monitor's round does, in its order.
    static void monitorRound(CHVRaidAPI& api) {
        api.scanControllers();
        api.refreshController(0);
        api.withLibrary(
            [](ControllerTable& t) { return refreshRaidRecord(0, 0, &t.controllers[0].Status.Raid[0]); });
        api.refreshPortPages(1);
    }

    // The whole states that each step of a round leaves for the enclosure
    // on file.
    void learnStates(CHVRaidAPI& api) {
        ASSERT_GT(api.scanControllers(), 0);
        states_.push_back(api.copyControllers());
        ASSERT_TRUE(api.refreshController(0));
        states_.push_back(api.copyControllers());
        ASSERT_TRUE(api.withLibrary(
            [](ControllerTable& t) { return refreshRaidRecord(0, 0, &t.controllers[0].Status.Raid[0]); }));
        states_.push_back(api.copyControllers());
        api.refreshPortPages(1);
        states_.push_back(api.copyControllers());
    }

    bool isKnownState(const ControllerTable& table) const {
        for (const ControllerTable& state : states_)
            if (sameTable(table, state)) return true;
        return false;
    }

    // Runs `work` on a worker thread until the platform holds its first
    // pass-through, then runs `read` on a thread of its own; true when `read`
    // finished while the worker was still held at the device.
    static bool readsWhileHeld(WatchedPlatform& platform, const std::function<void()>& work,
                               const std::function<void()>& read) {
        platform.arm();
        std::thread worker(work);
        if (!platform.awaitHeld()) {
            ADD_FAILURE() << "the work sent no command";
            platform.release();
            worker.join();
            return false;
        }
        std::promise<void> done;
        std::thread reader([&] {
            read();
            done.set_value();
        });
        const bool finished = done.get_future().wait_for(kHangBound) == std::future_status::ready;
        platform.release();
        reader.join();
        worker.join();
        return finished;
    }

    std::vector<ControllerTable> states_;
};

TEST_F(TableThreads, EveryCopyIsOneWholeState) {
    CHVRaidAPI api;
    WatchedPlatform& platform = watch(oneBridge());
    learnStates(api);
    rewrite(twoBridges());
    learnStates(api);
    ASSERT_EQ(states_[0].count, 1);
    ASSERT_EQ(states_[4].count, 2);

    // The reader copies without pause. The writer starts only once the
    // reader has copied, and ends each round by waiting for a copy that began
    // after the round's last rewrite: however the threads are scheduled, the
    // reader runs across every round and sees each round's final state.
    // Beside them a configuration-like thread keeps calling into the library.
    constexpr int kRounds = 40;
    std::atomic<int> copies{0};
    std::atomic<bool> writerDone{false};
    const auto awaitCopyAfter = [&](int seen) {
        while (copies.load() <= seen) std::this_thread::yield();
    };
    std::atomic<int> libraryCalls{0};
    // Standard threads: ThreadSanitizer cannot follow QThread's own join.
    std::thread monitor([&] {
        awaitCopyAfter(0);
        while (libraryCalls.load() == 0) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            rewrite(round % 2 ? twoBridges() : oneBridge());
            monitorRound(api);
            // Copy seen + 1 may have begun before the round's work ended;
            // copy seen + 2 began after it.
            const int seen = copies.load();
            awaitCopyAfter(seen + 1);
        }
        writerDone = true;
    });
    std::thread configuration([&] {
        do {
            api.withLibrary([] {
                SectorZeroRecord sectors[3]{};
                readSectorZero(0, sectors);
                getRebuildProgress(0, 0);
            });
            ++libraryCalls;
        } while (!writerDone);
    });

    int unknown = 0;
    bool seenCounts[3] = {};
    do {
        const ControllerTable copy = api.copyControllers();
        if (isKnownState(copy))
            seenCounts[copy.count] = true;
        else
            ++unknown;
        SelectionKey key = makeSelectionKey(kSelectNothing, 0);
        api.normaliseSelection(key);
        ++copies;
    } while (!writerDone);
    monitor.join();
    configuration.join();

    EXPECT_EQ(unknown, 0) << "of " << copies << " copies";
    EXPECT_GT(copies, kRounds);
    // Rounds alternate one and two bridges, and each round's end was copied.
    EXPECT_TRUE(seenCounts[1]);
    EXPECT_TRUE(seenCounts[2]);
    EXPECT_EQ(platform.overlaps(), 0) << "device calls of two threads overlapped";
}

TEST_F(TableThreads, ACopyDoesNotWaitForADevice) {
    CHVRaidAPI api;
    WatchedPlatform& platform = watch(oneBridge());
    ASSERT_EQ(api.scanControllers(), 1);

    // Each copy below is taken while a worker holds the library lock and
    // waits at the device; it shows the table as it was before the work.
    ControllerTable before = api.copyControllers();
    ControllerTable during;
    int32_t countDuring = -1;
    const auto copy = [&] {
        during = api.copyControllers();
        countDuring = api.controllerCount();
        SelectionKey key = makeSelectionKey(kSelectNothing, 0);
        api.normaliseSelection(key);
    };

    {
        SCOPED_TRACE("full rescan");
        rewrite(twoBridges());
        int32_t found = 0;
        EXPECT_TRUE(readsWhileHeld(
            platform, [&] { found = api.scanControllers(); }, copy));
        EXPECT_TRUE(sameTable(during, before));
        EXPECT_EQ(countDuring, 1);
        EXPECT_EQ(found, 2);
        EXPECT_EQ(api.controllerCount(), 2);
    }
    {
        SCOPED_TRACE("refresh of one controller");
        api.withLibrary([](ControllerTable& t) {
            std::memset(t.controllers[0].PortPages, 0x5A, sizeof t.controllers[0].PortPages);
        });
        before = api.copyControllers();
        bool refreshed = false;
        EXPECT_TRUE(readsWhileHeld(
            platform, [&] { refreshed = api.refreshController(0); }, copy));
        EXPECT_TRUE(sameTable(during, before));
        EXPECT_TRUE(refreshed);
        EXPECT_EQ(api.copyControllers().controllers[0].PortPages[0].Bytes[0], 0);
    }
    {
        SCOPED_TRACE("library call that rewrites the table");
        // Two marks with a device call between them: readers see neither or
        // both, and the call's answer comes back.
        before = api.copyControllers();
        int32_t answer = 0;
        const auto work = [&] {
            answer = api.withLibrary([](ControllerTable& t) {
                t.controllers[0].PortPages[0].Bytes[0] = 0x11;
                SectorZeroRecord sectors[3]{};
                const int32_t read = readSectorZero(0, sectors);
                t.controllers[3].PortPages[2].Bytes[359] = 0x22;
                return read;
            });
        };
        EXPECT_TRUE(readsWhileHeld(platform, work, copy));
        EXPECT_TRUE(sameTable(during, before));
        EXPECT_EQ(answer, 1);
        const ControllerTable after = api.copyControllers();
        EXPECT_EQ(after.controllers[0].PortPages[0].Bytes[0], 0x11);
        EXPECT_EQ(after.controllers[3].PortPages[2].Bytes[359], 0x22);
    }
    {
        SCOPED_TRACE("library call that leaves the table alone");
        before = api.copyControllers();
        EXPECT_TRUE(readsWhileHeld(
            platform, [&] { api.withLibrary([] { getRebuildProgress(0, 0); }); }, copy));
        EXPECT_TRUE(sameTable(during, before));
        EXPECT_TRUE(sameTable(api.copyControllers(), before));
    }
}

}  // namespace
