// Builds enclosure files for tests. Every optional left empty is left out of
// the file, so the enclosure's own default applies.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hvtest {

struct SimPort {
    int port = 0;
    std::optional<std::string> model{};
    std::optional<std::string> serial{};
    std::optional<uint64_t> sectors{};
    bool packet = false;
    std::optional<std::string> image{};
    std::optional<int> raid{};
    bool failReads = false;
    bool failWrites = false;
    bool failIdentify = false;
};

struct SimBridge {
    std::string chip = "h712";
    std::string bus = "usb";
    std::string presentsAs = "disk";
    std::optional<std::string> serial{};
    std::optional<int> hub{};
    std::optional<int> hubPort{};
    std::optional<uint32_t> deviceNumber{};
    std::optional<std::string> descriptor{};
    std::optional<std::array<uint8_t, 4>> info{};
    bool memoryProbe = true;
    bool unresponsive = false;
    uint32_t latencyMs = 0;
    std::vector<SimPort> ports{};
};

struct SimHub {
    int ports = 8;
    std::optional<int> parent{};
    std::optional<int> parentPort{};
};

struct EnclosureBuilder {
    bool admin = true;
    std::optional<std::string> systemDiskSignature{};
    std::optional<int> systemDiskBridge{};
    std::optional<std::vector<SimHub>> hubs{};
    std::vector<SimBridge> bridges{};

    EnclosureBuilder& add(SimBridge bridge) {
        bridges.push_back(std::move(bridge));
        return *this;
    }

    std::string json() const;
};

// A disk of `sectors` sectors on `port` with a model and serial of its own.
SimPort simDisk(int port, uint64_t sectors = 1'000'000);

}  // namespace hvtest
