// The controller access library's public face: the fixed-size records it
// answers in and its entry points. Records are packed, little-endian and
// byte-exact; the application copies them whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the records are little-endian and are used in place");

#pragma pack(push, 1)

// One SATA port of a controller. ATA strings stay in ATA byte order.
struct SataPortRecord {
    char ModelName[40];
    char SerialNumber[20];
    uint8_t PairsafeSupport;
    uint32_t Capacity;  // 32-MiB units
    uint16_t CapacityOffset;
    uint8_t PortState;  // 0 none, 1 single disk, 2 RAID member, 3 packet device, 4 usable disk
    uint8_t Reserved;
    uint8_t Page0State;
    uint8_t Page0RaidIndex;
    uint8_t Page0MemberIndex;
    uint8_t Page1State;
    uint8_t Page1RaidIndex;
    uint8_t Page1MemberIndex;
};
static_assert(sizeof(SataPortRecord) == 75);
static_assert(offsetof(SataPortRecord, SerialNumber) == 40);
static_assert(offsetof(SataPortRecord, PairsafeSupport) == 60);
static_assert(offsetof(SataPortRecord, Capacity) == 61);
static_assert(offsetof(SataPortRecord, CapacityOffset) == 65);
static_assert(offsetof(SataPortRecord, PortState) == 67);
static_assert(offsetof(SataPortRecord, Reserved) == 68);
static_assert(offsetof(SataPortRecord, Page0State) == 69);
static_assert(offsetof(SataPortRecord, Page0RaidIndex) == 70);
static_assert(offsetof(SataPortRecord, Page0MemberIndex) == 71);
static_assert(offsetof(SataPortRecord, Page1State) == 72);
static_assert(offsetof(SataPortRecord, Page1RaidIndex) == 73);
static_assert(offsetof(SataPortRecord, Page1MemberIndex) == 74);

// One member disk of a RAID volume.
struct RaidMemberRecord {
    uint8_t Ready;
    uint8_t Lba48BitSupport;
    uint8_t SATAPage;
    uint8_t SATAPort;
    uint32_t SATABase;  // 32-MiB units
    uint32_t SATASize;  // 32-MiB units
};
static_assert(sizeof(RaidMemberRecord) == 12);
static_assert(offsetof(RaidMemberRecord, Lba48BitSupport) == 1);
static_assert(offsetof(RaidMemberRecord, SATAPage) == 2);
static_assert(offsetof(RaidMemberRecord, SATAPort) == 3);
static_assert(offsetof(RaidMemberRecord, SATABase) == 4);
static_assert(offsetof(RaidMemberRecord, SATASize) == 8);

// One RAID volume.
struct RAID_PORT {
    char ModelName[40];  // level name, ATA byte order, zero-terminated
    char SerialNumber[20];
    uint8_t PairsafeSupport;
    uint32_t Capacity;  // 32-MiB units
    uint8_t PortState;  // 0 none, 1 RAID volume, 0x81 single-disk volume
    uint8_t RaidStatus;
    uint8_t RaidLevel;  // on-disk level - 1
    char Password[8];
    uint8_t MarkType;
    uint8_t MarkMember;
    uint32_t MarkLevel;
    uint8_t RaidMemberCount;
    RaidMemberRecord RaidMember[3];
};
static_assert(sizeof(RAID_PORT) == 119);
static_assert(offsetof(RAID_PORT, SerialNumber) == 40);
static_assert(offsetof(RAID_PORT, PairsafeSupport) == 60);
static_assert(offsetof(RAID_PORT, Capacity) == 61);
static_assert(offsetof(RAID_PORT, PortState) == 65);
static_assert(offsetof(RAID_PORT, RaidStatus) == 66);
static_assert(offsetof(RAID_PORT, RaidLevel) == 67);
static_assert(offsetof(RAID_PORT, Password) == 68);
static_assert(offsetof(RAID_PORT, MarkType) == 76);
static_assert(offsetof(RAID_PORT, MarkMember) == 77);
static_assert(offsetof(RAID_PORT, MarkLevel) == 78);
static_assert(offsetof(RAID_PORT, RaidMemberCount) == 82);
static_assert(offsetof(RAID_PORT, RaidMember) == 83);

// One controller as the library reports it.
struct ControllerStatusRecord {
    uint16_t ChipId;
    uint8_t ParentCtlIdx;
    char DriveName[128];
    SataPortRecord Sata[3];
    RAID_PORT Raid[1];
};
static_assert(sizeof(ControllerStatusRecord) == 475);
static_assert(offsetof(ControllerStatusRecord, ParentCtlIdx) == 2);
static_assert(offsetof(ControllerStatusRecord, DriveName) == 3);
static_assert(offsetof(ControllerStatusRecord, Sata) == 131);
static_assert(offsetof(ControllerStatusRecord, Raid) == 356);

// A RAID volume to create or delete.
struct RaidRequest {
    uint8_t RaidLevel;  // 0 stripe, 1 mirror, 2 JBOD, 3 plain disks
    uint8_t PairsafeMode;
    uint32_t Capacity;
    uint16_t CapacityOffset;
    uint8_t Reserved[32];
    uint8_t MemberCount;
    uint8_t SATAPort[3];
    uint32_t SATASize[3];
    uint8_t SATAPage[3];
    uint32_t SATABase[3];
    char Password[8];
};
static_assert(sizeof(RaidRequest) == 79);
static_assert(offsetof(RaidRequest, PairsafeMode) == 1);
static_assert(offsetof(RaidRequest, Capacity) == 2);
static_assert(offsetof(RaidRequest, CapacityOffset) == 6);
static_assert(offsetof(RaidRequest, Reserved) == 8);
static_assert(offsetof(RaidRequest, MemberCount) == 40);
static_assert(offsetof(RaidRequest, SATAPort) == 41);
static_assert(offsetof(RaidRequest, SATASize) == 44);
static_assert(offsetof(RaidRequest, SATAPage) == 56);
static_assert(offsetof(RaidRequest, SATABase) == 59);
static_assert(offsetof(RaidRequest, Password) == 71);

// One controller event (the library reports none).
struct ControllerEvent {
    int32_t Type;
    uint8_t Controller;
    uint8_t RaidOrFlags;
    uint8_t Port;
};
static_assert(sizeof(ControllerEvent) == 7);
static_assert(offsetof(ControllerEvent, Controller) == 4);
static_assert(offsetof(ControllerEvent, RaidOrFlags) == 5);
static_assert(offsetof(ControllerEvent, Port) == 6);

// The answer of readControllerInfo.
struct ControllerInfoBlock {
    uint16_t InfoWord;
    uint8_t Reserved1[3];
    uint32_t InfoValue;
    uint8_t Reserved2[64];
};
static_assert(sizeof(ControllerInfoBlock) == 73);
static_assert(offsetof(ControllerInfoBlock, Reserved1) == 2);
static_assert(offsetof(ControllerInfoBlock, InfoValue) == 5);
static_assert(offsetof(ControllerInfoBlock, Reserved2) == 9);

// Sector 0 of a disk, as readSectorZero answers it.
struct SectorZeroRecord {
    uint8_t Port;
    uint8_t Flags;
    uint8_t Sector0A[512];
    uint8_t Sector0B[512];
};
static_assert(sizeof(SectorZeroRecord) == 1026);
static_assert(offsetof(SectorZeroRecord, Flags) == 1);
static_assert(offsetof(SectorZeroRecord, Sector0A) == 2);
static_assert(offsetof(SectorZeroRecord, Sector0B) == 514);

// A per-port page; the library never writes it.
struct PortPageRecord {
    uint8_t Bytes[360];
};
static_assert(sizeof(PortPageRecord) == 360);

#pragma pack(pop)

// Every index-taking entry point answers false (or 0) for an index outside
// 0 <= index < the controller count of the last enumerateControllers, and
// then touches neither the device nor its output arguments.
// The library is not reentrant: calls must never overlap.

int32_t enumerateControllers(ControllerStatusRecord out[4]);
bool getControllerRecord(int32_t controller, ControllerStatusRecord* out);
bool refreshRaidRecord(int32_t controller, uint8_t port, RAID_PORT* out);
int32_t listDiskPorts(const ControllerStatusRecord* rec, uint8_t* ports);
int32_t listRaids(const ControllerStatusRecord* rec, uint8_t* raids);
bool readControllerInfo(int32_t controller, ControllerInfoBlock* out);
bool configure(int32_t controller, int32_t requestCount, const RaidRequest* requests, int32_t deleteCount,
               const RaidRequest* deletes, uint8_t flag);
uint32_t raidCapacity(const RaidRequest* req);
// Whether the RAID size that configure would record for the level of
// `request` fits the metadata sector's 32-bit field: configure's own rule
// over the exact sector counts of the controller's disks, as its last
// reading left them. Sends no command.
bool raidSizeFits(int32_t controller, const RaidRequest* request, bool* fits);
int32_t getRebuildProgress(int32_t controller, int32_t raid);
bool detectChanges();
bool isControllerChanged(int32_t controller, int32_t* changeKind);
int32_t getControllerEvents(int32_t controller, ControllerStatusRecord* info, ControllerEvent events[10],
                            int32_t* count);
bool portRequest(int32_t controller, uint8_t index, void* buffer);
int32_t readSectorZero(int32_t controller, SectorZeroRecord out[3]);
bool systemDriveSignature(uint32_t* signature);
// Whether the disk that holds the running system is one of the controller's
// own disk devices, as the platform knows it without reading any disk; false
// when it cannot tell (then *holds is not written).
bool controllerHoldsSystemDrive(int32_t controller, bool* holds);
