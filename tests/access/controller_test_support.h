// Helpers of the controller-table and change-detection tests: enclosures of
// controllers, disk-image edits behind the library's back, ATA strings.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/controller_table.h"
#include "access/hvaccess.h"
#include "tests/support/sim_fixture.h"

namespace hvtest {

inline constexpr uint64_t kSectorsPer32MiB = 65'536;

// A disk of `units` x 32 MiB on `port`, in an image file of its own name.
inline SimPort diskOf(int port, uint32_t units, const std::string& image,
                      std::optional<int> raid = std::nullopt) {
    SimPort disk = simDisk(port, units * kSectorsPer32MiB);
    disk.image = image;
    disk.raid = raid;
    return disk;
}

// An optical drive (a packet device) on `port`.
inline SimPort opticalOf(int port) {
    SimPort optical;
    optical.port = port;
    optical.packet = true;
    optical.model = "HV OPTICAL";
    optical.serial = "OPT1";
    return optical;
}

// A controller with the given serial and ports.
inline SimBridge controllerOf(const std::string& serial, std::vector<SimPort> ports,
                              std::string chip = "h712") {
    SimBridge bridge;
    bridge.chip = std::move(chip);
    bridge.serial = serial;
    bridge.ports = std::move(ports);
    return bridge;
}

// The name a simulated USB bridge has in the device and controller tables.
inline std::string usbBridgeName(const std::string& serial) {
    std::string name = "usb\\vid_4856&pid_0710\\" + serial;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// `text` as an ATA string of `width` bytes: blank-padded, byte pairs swapped.
inline std::string ataString(const std::string& text, std::size_t width) {
    std::string padded = text;
    padded.resize(width, ' ');
    for (std::size_t i = 0; i + 1 < width; i += 2) std::swap(padded[i], padded[i + 1]);
    return padded;
}

// Overwrites one sector of a disk image, as another program would.
inline void writeImageSector(const std::filesystem::path& image, uint64_t lba,
                             const std::array<uint8_t, 512>& bytes) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open()) << image;
    file.seekp(static_cast<std::streamoff>(lba * 512));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << image;
}

// A sector filled with one byte: something the library must leave alone.
inline std::array<uint8_t, 512> patternSector(uint8_t byte) {
    std::array<uint8_t, 512> sector;
    sector.fill(byte);
    return sector;
}

// A metadata sector with the tag, a level and the member port.
inline std::array<uint8_t, 512> metadataSector(uint8_t level, uint8_t port, uint32_t sizeSectors = 0) {
    std::array<uint8_t, 512> sector{};
    sector[0] = 'H';
    sector[1] = 'V';
    sector[2] = level;
    sector[3] = port;
    std::memcpy(&sector[8], &sizeSectors, sizeof sizeSectors);
    sector[76] = 0x01;
    sector[511] = 0x01;
    return sector;
}

// `sector` naming as its partner the disk of this model and serial, as
// configure copies them from that disk's IDENTIFY data (ATA byte order).
inline std::array<uint8_t, 512> namingPartner(std::array<uint8_t, 512> sector, const std::string& model,
                                              const std::string& serial) {
    const std::string serialField = ataString(serial, 20);
    const std::string modelField = ataString(model, 40);
    std::memcpy(&sector[16], serialField.data(), serialField.size());
    std::memcpy(&sector[36], modelField.data(), modelField.size());
    return sector;
}

// The LBA of the metadata sector of a disk of `units` x 32 MiB.
inline uint64_t metadataLba(uint32_t units) { return units * kSectorsPer32MiB - 1 - 14; }

// The records of one enumerateControllers.
struct Enumeration {
    int32_t count = 0;
    ControllerStatusRecord records[4];
};

inline Enumeration enumerate() {
    Enumeration result;
    std::memset(result.records, 0xEE, sizeof result.records);  // all must be rewritten
    result.count = enumerateControllers(result.records);
    return result;
}

inline bool allZero(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Does a pass-through carry the vendor task-file command for an ATA command?
inline bool isTaskFile(const PassThroughCall& call, uint8_t ataCommand) {
    return call.cdb.size() == 12 && call.cdb[0] == 0xDF && call.cdb[11] == ataCommand;
}

}  // namespace hvtest
