// The cost of a poll: the commands sent and the time of one detectChanges and
// one enumerateControllers, for 1, 2, 4 and 8 controllers of three disks each,
// without latency and with 1 ms of simulated latency per command.
#include <benchmark/benchmark.h>

#include <string>

#include "access/hvaccess.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Chooses which library call the loop times.
enum class Call { DetectChanges, EnumerateControllers };

hvtest::EnclosureBuilder enclosureOf(int controllers, uint32_t latencyMs) {
    hvtest::EnclosureBuilder enclosure;
    for (int c = 0; c < controllers; ++c) {
        hvtest::SimBridge bridge;
        bridge.serial = "BENCH" + std::to_string(c);
        // Every bridge's commands get the same simulated latency; ports 0 and 1 carry raid 1.
        bridge.latencyMs = latencyMs;
        for (int p = 0; p < 3; ++p) {
            hvtest::SimPort disk = hvtest::simDisk(p, 1'000'000);
            disk.image = "c" + std::to_string(c) + "p" + std::to_string(p) + ".img";
            disk.raid = p < 2 ? std::optional<int>(1) : std::nullopt;
            bridge.ports.push_back(disk);
        }
        enclosure.add(bridge);
    }
    return enclosure;
}

void poll(benchmark::State& state, Call call) {
    const int controllers = static_cast<int>(state.range(0));
    const auto latencyMs = static_cast<uint32_t>(state.range(1));
    const hvtest::TempDir dir;
    const auto file = dir.write("enclosure.json", enclosureOf(controllers, latencyMs).json());
    hvtest::ScopedSimPlatform platform(file);

    ControllerStatusRecord records[4];
    const int32_t filled = enumerateControllers(records);
    // Only four records fit, so 8 controllers expect 4 filled entries.
    if (filled != std::min(controllers, 4)) {
        state.SkipWithError("the enclosure's controllers were not found");
        return;
    }
    // Drops the setup scan's commands. The record is not emptied during the loop, so it grows with
    // the number of iterations.
    platform.recorder().clear();

    for (auto _ : state) {
        if (call == Call::DetectChanges) {
            benchmark::DoNotOptimize(detectChanges());
        } else {
            benchmark::DoNotOptimize(enumerateControllers(records));
        }
    }
    const auto calls = static_cast<double>(state.iterations());
    // The recorded total divided by iterations gives commands per call: 3000 over 100 calls
    // reports 30.
    state.counters["commands"] = static_cast<double>(platform.recorder().commandCount()) / calls;
    state.counters["controllers"] = controllers;
    state.counters["latency_ms"] = latencyMs;
}

void shapes(benchmark::internal::Benchmark* b) {
    // Registers eight shapes: 1, 2, 4 and 8 controllers, first with no latency and then with 1 ms.
    for (const int latency : {0, 1})
        for (const int controllers : {1, 2, 4, 8}) b->Args({controllers, latency});
    b->ArgNames({"controllers", "latency_ms"})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(poll, detectChanges, Call::DetectChanges)->Apply(shapes);
BENCHMARK_CAPTURE(poll, enumerateControllers, Call::EnumerateControllers)->Apply(shapes);

BENCHMARK_MAIN();
