// The controller table shared between a monitor-like thread that rescans a
// simulated enclosure and a GUI-like thread that copies the table: every
// copy is one whole state of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/hvraidapi.h"
#include "tests/support/sim_fixture.h"

using namespace hvtest;

namespace {

bool sameTable(const ControllerTable& a, const ControllerTable& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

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

    // The whole states that a scan, and a scan followed by a refresh of
    // controller 0, leave for the enclosure on file.
    void learnStates(CHVRaidAPI& api) {
        ASSERT_GT(api.scanControllers(), 0);
        states_.push_back(api.copyControllers());
        ASSERT_TRUE(api.refreshController(0));
        states_.push_back(api.copyControllers());
    }

    bool isKnownState(const ControllerTable& table) const {
        for (const ControllerTable& state : states_)
            if (sameTable(table, state)) return true;
        return false;
    }

    std::vector<ControllerTable> states_;
};

TEST_F(TableThreads, EveryCopyIsOneWholeState) {
    CHVRaidAPI api;
    install(oneBridge());
    learnStates(api);
    rewrite(twoBridges());
    learnStates(api);
    ASSERT_EQ(states_[0].count, 1);
    ASSERT_EQ(states_[2].count, 2);

    // The reader copies without pause. The writer starts only once the
    // reader has copied, and ends each round by waiting for a copy that began
    // after the round's last rewrite: however the threads are scheduled, the
    // reader runs across every round and sees each round's final state.
    constexpr int kRounds = 40;
    std::atomic<int> copies{0};
    std::atomic<bool> writerDone{false};
    const auto awaitCopyAfter = [&](int seen) {
        while (copies.load() <= seen) std::this_thread::yield();
    };
    // A standard thread: ThreadSanitizer cannot follow QThread's own join.
    std::thread monitor([&] {
        awaitCopyAfter(0);
        for (int round = 0; round < kRounds; ++round) {
            rewrite(round % 2 ? twoBridges() : oneBridge());
            api.scanControllers();
            api.refreshController(0);
            api.refreshPortPages(1);
            // Copy seen + 1 may have begun before the round's work ended;
            // copy seen + 2 began after it.
            const int seen = copies.load();
            awaitCopyAfter(seen + 1);
        }
        writerDone = true;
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

    EXPECT_EQ(unknown, 0) << "of " << copies << " copies";
    EXPECT_GT(copies, kRounds);
    // Rounds alternate one and two bridges, and each round's end was copied.
    EXPECT_TRUE(seenCounts[1]);
    EXPECT_TRUE(seenCounts[2]);
}

}  // namespace
