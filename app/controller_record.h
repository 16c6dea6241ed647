// The application's per-controller record, the table of four that the RAID
// API object keeps, and the small records of the password dialog and the
// password change. All byte-exact: they are copied whole between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/hvaccess.h"

inline constexpr int kMaxTableControllers = 4;
inline constexpr int kPortsPerController = 3;

#pragma pack(push, 1)

// One controller: what the library reported, its information block and the
// three per-port pages.
struct ControllerRecord {
    ControllerStatusRecord Status;
    ControllerInfoBlock Info;
    PortPageRecord PortPages[kPortsPerController];
};
static_assert(sizeof(ControllerRecord) == 1628);
static_assert(offsetof(ControllerRecord, Status) == 0);
static_assert(offsetof(ControllerRecord, Info) == 475);
static_assert(offsetof(ControllerRecord, PortPages) == 548);

// What the password dialog entered last. Passwords are 8-bit text padded
// with zero bytes; one of exactly 8 characters has no terminating zero.
struct PasswordDialogResult {
    int32_t Mode;  // 0 no result, 1 verify, 2 change
    char Password1[8];
    char Password2[8];
    char Password3[8];
};
static_assert(sizeof(PasswordDialogResult) == 28);
static_assert(offsetof(PasswordDialogResult, Password1) == 4);
static_assert(offsetof(PasswordDialogResult, Password2) == 12);
static_assert(offsetof(PasswordDialogResult, Password3) == 20);

// The buffer a password change hands to the library's port request.
struct PasswordChangeRequest {
    char NewPassword[8];
    uint8_t Reserved[64];
};
static_assert(sizeof(PasswordChangeRequest) == 72);
static_assert(offsetof(PasswordChangeRequest, Reserved) == 8);

#pragma pack(pop)

// One whole state of the controller table: four records and the number of
// valid ones. Entries at and beyond `count` are zero bytes after a scan.
struct ControllerTable {
    int32_t count = 0;
    ControllerRecord controllers[kMaxTableControllers]{};
};
static_assert(sizeof(ControllerTable::controllers) == 6512);
