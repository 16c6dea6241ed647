// Forms the Windows-style identifiers that discovery expects from what
// sysfs tells about a device. Pure string work, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hvplatform::linuxids {

// Interface classes and setup classes, as the identifiers carry them.
inline constexpr std::string_view kDiskInterfaceGuid = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kCdromInterfaceGuid = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr std::string_view kHubInterfaceGuid = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
inline constexpr std::string_view kUsbClassGuid = "{36fc9e60-c465-11cf-8056-444553540000}";
inline constexpr std::string_view kDiskClassGuid = "{4d36e967-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view kCdromClassGuid = "{4d36e965-e325-11ce-bfc1-08002be10318}";
inline constexpr std::string_view k1394ClassGuid = "{6bdd1fc1-810f-11d0-bec7-08002be2092f}";

inline constexpr std::string_view kRootNodeId = "HTREE\\ROOT\\0";

enum class StorageKind { Disk, Optical };

// A vendor, model or revision string as it goes into an identifier: the
// padding trimmed, in upper case, and every character that would break the
// identifier's structure (blanks, control and non-ASCII bytes, ',', '\',
// '/', '#') replaced by '_'.
std::string idField(std::string_view raw);

// Whether a serial number can stand in an identifier as it is.
bool isUsableSerial(std::string_view serial);

// A stable stand-in for a missing or unusable serial, made from the
// device's sysfs path so that it stays the same while the device stays on
// the same port.
std::string substituteSerial(std::string_view sysfsPath);

// The serial part of an identifier: the serial in upper case when usable,
// else the substitute.
std::string serialPart(std::string_view serial, std::string_view sysfsPath);

// "0x0090a9..." (the firewire guid attribute) → "0090A9...", or "" when
// the text is not a 64-bit hexadecimal number.
std::string firewireGuid(std::string_view attribute);

// USB\VID_xxxx&PID_xxxx\<serial>
std::string usbDeviceId(uint16_t vendorId, uint16_t productId, std::string_view serial);
// USB\ROOT_HUB20\<serial> or USB\ROOT_HUB30\<serial>
std::string rootHubId(bool superSpeed, std::string_view serial);
// USBSTOR\DISK&VEN_<v>&PROD_<p>&REV_<r>\<serial>&<lun> (CDROM for optical)
std::string usbStorageId(StorageKind kind, std::string_view vendor, std::string_view model,
                         std::string_view revision, std::string_view serial, uint32_t lun);
// 1394\<vendor>&<model>\<guid>
std::string firewireDeviceId(std::string_view vendor, std::string_view model, std::string_view guid);
// SBP2\<vendor>&<model>&LUN<lun>\<guid>
std::string sbp2StorageId(std::string_view vendor, std::string_view model, uint32_t lun,
                          std::string_view guid);
// 1394BUS\HOST\<serial>: the controller the 1394 devices hang on.
std::string firewireHostId(std::string_view serial);

// \\?\<identifier in lower case, every '\' as '#'>#<interface class>
std::string interfacePath(std::string_view instanceId, std::string_view interfaceGuid);

// <class>\NNNN
std::string driverKey(std::string_view classGuid, uint32_t index);

}  // namespace hvplatform::linuxids
