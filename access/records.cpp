// The entry points that are pure functions of a record.
#include "access/hvaccess.h"

// Counts ports whose state is 1, 2 or 4 and writes their indices in port order. A null `ports`
// only counts, so a caller can size its buffer, which needs room for 3.
int32_t listDiskPorts(const ControllerStatusRecord* rec, uint8_t* ports) {
    int32_t n = 0;
    for (uint8_t p = 0; p < 3; ++p) {
        const uint8_t state = rec->Sata[p].PortState;
        if (state == 1 || state == 2 || state == 4) {
            if (ports != nullptr) ports[n] = p;
            ++n;
        }
    }
    return n;
}

int32_t listRaids(const ControllerStatusRecord* rec, uint8_t* raids) {
    const RAID_PORT& raid = rec->Raid[0];
    // Only Raid[0] is read, so the result is 0 or 1.
    if (raid.PortState != 1 || raid.RaidMemberCount < 2) return 0;
    if (raids != nullptr) raids[0] = 0;
    return 1;
}

uint32_t raidCapacity(const RaidRequest* req) {
    switch (req->RaidLevel) {
        case 0:
            // SATASize[0] = 1000 gives 2000 for level 0 and 1000 for level 1.
            return 2u * req->SATASize[0];
        case 1:
            return req->SATASize[0];
        case 2: {
            // MemberCount may claim more than the three entries the record holds.
            const unsigned members = req->MemberCount < 3 ? req->MemberCount : 3;
            uint32_t sum = 0;
            for (unsigned i = 0; i < members; ++i) sum += req->SATASize[i];
            return sum;
        }
        default:
            return 0;
    }
}
