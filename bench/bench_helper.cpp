// What the pass-through helper costs: the library's scan (enumerateControllers),
// poll (detectChanges) and configuration (a mirror on ports 0 and 1) on the
// Linux backend over an umockdev testbed of 1 and 4 bridges with three
// disks each, sent by this process itself as root does, and through the
// helper's request loop in a process of its own
// (tests/linux/support/testbed_helper.h), which asks the disk with an
// IDENTIFY before every sector command. Figures: time per call, and the
// commands the bridges' nodes received per call, of them IDENTIFY DEVICE.
//
// Runs itself under umockdev-wrapper when started without it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/hvaccess.h"
#include "access/platform/linux/linux_platform.h"
#include "access/platform/platform.h"
#include "tests/linux/support/enclosure_testbed.h"
#include "tests/linux/support/testbed_helper.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace hvplatform;

// Road chooses whether device commands go from this process directly or through the helper
// process; Call chooses the library call being timed.
enum class Road { Direct, Helper };
enum class Call { Scan, Poll, Configure };

hvtest::EnclosureBuilder enclosureOf(int bridges) {
    hvtest::EnclosureBuilder enclosure;
    // One hub with 8 ports. Bridge b sits on hub port b + 1 with device number b + 1, so four
    // bridges take ports 1 to 4.
    enclosure.hubs = std::vector<hvtest::SimHub>{{8, std::nullopt, std::nullopt}};
    for (int b = 0; b < bridges; ++b) {
        hvtest::SimBridge bridge;
        bridge.serial = "BENCH" + std::to_string(b);
        bridge.hub = 0;
        bridge.hubPort = b + 1;
        bridge.deviceNumber = static_cast<uint32_t>(b + 1);
        for (int p = 0; p < 3; ++p) {
            hvtest::SimPort disk = hvtest::simDisk(p, 1'000'000);
            disk.image = "b" + std::to_string(b) + "p" + std::to_string(p) + ".img";
            // Ports 0 and 1 of each bridge carry raid 2 and port 2 carries none, so configure has
            // existing members to work on.
            disk.raid = p < 2 ? std::optional<int>(2) : std::nullopt;
            bridge.ports.push_back(disk);
        }
        enclosure.add(bridge);
    }
    return enclosure;
}

bool isIdentifyDevice(const hvlinuxtest::SgRequest& r) {
    return r.cdb.size() == 12 && r.cdb[0] == 0xDF && r.cdb[11] == 0xEC;
}

void run(benchmark::State& state, Road road, Call call) {
    const int bridges = static_cast<int>(state.range(0));
    // dir is declared before testbed, so the enclosure file outlives the testbed built from it.
    const hvtest::TempDir dir;
    const auto file = dir.write("enclosure.json", enclosureOf(bridges).json());
    hvlinuxtest::EnclosureTestbed testbed(file);
    if (!testbed.error().empty()) {
        state.SkipWithError(testbed.error().c_str());
        return;
    }
    std::unique_ptr<Platform> backend;
    if (road == Road::Helper) {
        std::unique_ptr<linuxsys::PassThroughHelper> helper = hvlinuxtest::startTestbedHelper();
        if (!helper) {
            state.SkipWithError("the testbed helper does not start");
            return;
        }
        backend = makeLinuxPlatform(std::move(helper));
    } else {
        backend = makeLinuxPlatform();
    }
    // From here on, each exit resets the platform with setPlatform(nullptr), so no backend
    // outlives its testbed.
    setPlatform(std::move(backend));

    ControllerStatusRecord records[4];
    // records holds four entries, so the expected count is capped: 1 bridge expects 1 and 4
    // bridges expect 4.
    if (enumerateControllers(records) != std::min(bridges, 4)) {
        setPlatform(nullptr);
        state.SkipWithError("the testbed's bridges were not found");
        return;
    }
    RaidRequest mirror{};
    mirror.RaidLevel = 1;
    // Drops the setup scan's commands, so the counters cover only the timed calls.
    testbed.clearCommands();
    std::size_t commands = 0;
    std::size_t identifies = 0;
    int64_t failures = 0;
    // Adds the received commands and the IDENTIFY ones among them to the totals, then empties the
    // testbed's record.
    const auto count = [&] {
        const std::vector<hvlinuxtest::SgRequest> received = testbed.commands();
        commands += received.size();
        for (const auto& r : received) identifies += isIdentifyDevice(r) ? 1 : 0;
        testbed.clearCommands();
    };
    int64_t n = 0;
    for (auto _ : state) {
        switch (call) {
            case Call::Scan:
                benchmark::DoNotOptimize(enumerateControllers(records));
                break;
            case Call::Poll:
                benchmark::DoNotOptimize(detectChanges());
                break;
            case Call::Configure:
                // A failed configure is counted rather than stopping the loop; it is reported once
                // the figures are in.
                if (!configure(0, 1, &mirror, 0, nullptr, 0)) ++failures;
                break;
        }
        // Every 64 iterations the record is drained with timing paused, so it neither grows
        // through the run nor adds to the measured time.
        if (++n % 64 == 0) {
            state.PauseTiming();
            count();
            state.ResumeTiming();
        }
    }
    count();
    setPlatform(nullptr);
    const auto calls = static_cast<double>(state.iterations());
    // Totals are divided by iterations: 640 commands over 64 calls reports 10 per call.
    state.counters["commands"] = static_cast<double>(commands) / calls;
    state.counters["identify"] = static_cast<double>(identifies) / calls;
    state.counters["bridges"] = bridges;
    if (failures > 0) state.SkipWithError("a configuration failed");
}

void shapes(benchmark::internal::Benchmark* b) {
    // Wall time is measured because, on the helper road, the work happens in another process that
    // this thread's CPU time would not include.
    b->Arg(1)->Arg(4)->ArgName("bridges")->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(run, scan_direct, Road::Direct, Call::Scan)->Apply(shapes);
BENCHMARK_CAPTURE(run, scan_helper, Road::Helper, Call::Scan)->Apply(shapes);
BENCHMARK_CAPTURE(run, poll_direct, Road::Direct, Call::Poll)->Apply(shapes);
BENCHMARK_CAPTURE(run, poll_helper, Road::Helper, Call::Poll)->Apply(shapes);
BENCHMARK_CAPTURE(run, configure_direct, Road::Direct, Call::Configure)->Apply(shapes);
BENCHMARK_CAPTURE(run, configure_helper, Road::Helper, Call::Configure)->Apply(shapes);

int main(int argc, char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    // Without umockdev's preload, the program re-executes itself under umockdev-wrapper with the
    // same arguments. execvp returns only on failure.
    if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr) {
        // The testbed needs umockdev's preload from the start.
        std::vector<char*> args = {const_cast<char*>("umockdev-wrapper")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror("umockdev-wrapper");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
