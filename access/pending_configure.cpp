// configure, answering as for an empty controller table until it is built.
#include "access/controller_table.h"
#include "access/hvaccess.h"

bool configure(int32_t, int32_t, const RaidRequest*, int32_t, const RaidRequest*, uint8_t) {
    return false;
}
