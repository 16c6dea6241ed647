// What the main-window tests share: a GoogleTest entry with a QApplication,
// simulated enclosures, and a g_raidApi laid anew for each test.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/hvraidapi.h"
#include "app/state_monitor_thread.h"
#include "tests/support/sim_fixture.h"

namespace windowtest {

// A bridge whose ports 0 and 1 hold a two-disk stripe and port 2 a plain disk.
inline hvtest::SimBridge stripeBridge(const std::string& serial = "0001", uint32_t deviceNumber = 3) {
    hvtest::SimBridge bridge;
    bridge.serial = serial;
    bridge.deviceNumber = deviceNumber;
    bridge.info = std::array<uint8_t, 4>{1, 2, 0, 5};
    for (int port = 0; port < 3; ++port) {
        hvtest::SimPort disk = hvtest::simDisk(port, 4'000'000);
        disk.image = serial + "-port" + std::to_string(port) + ".img";
        if (port < 2) disk.raid = 1;
        bridge.ports.push_back(disk);
    }
    return bridge;
}

// A bridge of plain disks on ports 0 and 2.
inline hvtest::SimBridge plainBridge(const std::string& serial = "0002", uint32_t deviceNumber = 4) {
    hvtest::SimBridge bridge;
    bridge.chip = "h716";
    bridge.serial = serial;
    bridge.deviceNumber = deviceNumber;
    bridge.ports = {hvtest::simDisk(0, 2'000'000), hvtest::simDisk(2, 3'000'000)};
    for (auto& p : bridge.ports) p.image = serial + "-port" + std::to_string(p.port) + ".img";
    return bridge;
}

// The product's backend, counting what the monitor has done: `waits` the
// periods it began (it asks whether a configuration runs right before
// each), `looks` the change checks it finished (each begins a cycle).
class CountingBackend : public MonitorBackend {
public:
    bool isBusy() override {
        ++waits;
        return MonitorBackend::isBusy();
    }
    bool detectChanges() override {
        const bool changed = MonitorBackend::detectChanges();
        ++looks;
        return changed;
    }

    std::atomic<int> waits{0};
    std::atomic<int> looks{0};
};

// Each test: its own directory as application directory and current
// directory, the enclosure it installs, and g_raidApi scanned as main does.
class WindowTest : public hvtest::SimEnclosureTest {
protected:
    void SetUp() override {
        g_raidApi.setDirectory(QString::fromStdString(dir().path().string()));
        g_raidApi.eventList.clear();
        g_raidApi.controllersPresent = 0;
        g_raidApi.pollCounter = 0;
        {
            QWriteLocker lock(&g_busyLock);
            g_raidApi.busy = 0;
        }
    }
    void TearDown() override {
        {
            QWriteLocker lock(&g_busyLock);
            g_raidApi.busy = 0;
        }
        hvtest::SimEnclosureTest::TearDown();
    }
    // Installs `enclosure` and scans it as main does before the window.
    int startOn(const hvtest::EnclosureBuilder& enclosure) {
        install(enclosure);
        const int found = g_raidApi.scanControllers();
        g_raidApi.controllersPresent = found > 0 ? 1 : 0;
        return found;
    }
    static void setBusy(bool busy) {
        QWriteLocker lock(&g_busyLock);
        g_raidApi.busy = busy ? 1 : 0;
    }
};

}  // namespace windowtest
