// The cost of one command through the emulated bridge, and of one configure
// on a controller with three disks: time per operation and the commands it
// sends, counted at the platform layer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

#include "access/bridge_table.h"
#include "access/commands.h"
#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/access/answering_platform.h"

namespace {

const char* const kName = "usb\\vid_4856&pid_0710\\0001";

// One bridge with three disks, entered in the device and controller tables.
class Rig {
public:
    Rig() : enclosure_(enclosure()) {
        BridgeEntry& bridge = bridgeTable[0];
        std::memset(&bridge, 0, sizeof(bridge));
        std::strcpy(bridge.Name, kName);
        std::strcpy(bridge.Interface.DevicePath, enclosure_.diskInterface(0).c_str());
        bridgeCount = 1;

        ControllerEntry& controller = controllerTable[0];
        std::memset(&controller, 0, sizeof(controller));
        std::strcpy(controller.Name, kName);
        for (int p = 0; p < 3; ++p) {
            controller.Ports[p].Present = 1;
            controller.LastLba[p] = 1'000'000;
            identifyByName(kName, controller.Identify[p], p, 0);
        }
        controllerCount = 1;
        enclosure_.recorder().clear();
    }
    ~Rig() {
        controllerCount = 0;
        bridgeCount = 0;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Runs `operation` once per iteration; the recording is emptied now and
    // then so that it does not grow with the run.
    void run(benchmark::State& state, const std::function<bool()>& operation) {
        std::size_t commands = 0;
        int64_t failures = 0;
        int64_t n = 0;
        for (auto _ : state) {
            if (!operation()) ++failures;
            if (++n % 1024 == 0) {
                commands += enclosure_.recorder().commandCount();
                enclosure_.recorder().clear();
            }
        }
        commands += enclosure_.recorder().commandCount();
        state.counters["commands"] =
            benchmark::Counter(static_cast<double>(commands), benchmark::Counter::kAvgIterations);
        if (failures > 0) state.SkipWithError("an operation failed");
    }

private:
    static hvtest::EnclosureBuilder enclosure() {
        hvtest::SimBridge bridge;
        bridge.ports = {hvtest::simDisk(0, 1'000'001), hvtest::simDisk(1, 1'000'001),
                        hvtest::simDisk(2, 1'000'001)};
        return hvtest::EnclosureBuilder{}.add(bridge);
    }

    hvtest::CommandEnclosure enclosure_;
};

void BM_Inquiry(benchmark::State& state) {
    Rig rig;
    uint8_t data[40];
    rig.run(state, [&] { return inquiryByName(kName, data, sizeof(data)) == 1; });
}
BENCHMARK(BM_Inquiry)->Unit(benchmark::kMicrosecond);

void BM_Identify(benchmark::State& state) {
    Rig rig;
    uint8_t data[512];
    rig.run(state, [&] { return identifyByName(kName, data, 1, 0) == 1; });
}
BENCHMARK(BM_Identify)->Unit(benchmark::kMicrosecond);

void BM_MetadataRead(benchmark::State& state) {
    Rig rig;
    uint8_t sector[512];
    rig.run(state, [&] { return readMetadataSector(kName, sector, 1'000'000, 0) == 1; });
}
BENCHMARK(BM_MetadataRead)->Unit(benchmark::kMicrosecond);

void BM_ConfigureThreePorts(benchmark::State& state) {
    Rig rig;
    RaidRequest request{};
    request.RaidLevel = 1;  // mirror
    rig.run(state, [&] { return configure(0, 1, &request, 0, nullptr, 0); });
}
BENCHMARK(BM_ConfigureThreePorts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
