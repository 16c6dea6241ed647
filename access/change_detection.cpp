// Change detection: a fresh reading of every controller into a private
// table, compared with the controller table, which stays as it is.
#include <cstring>
#include <memory>

#include "access/controller_table.h"
#include "access/hvaccess.h"

namespace {

// Per controller position: its metadata changed at the last detectChanges.
int32_t changedFlags[kMaxControllers] = {};

const ControllerEntry* findByName(const char* name, int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        if (std::strcmp(controllerTable[j].Name, name) == 0) return &controllerTable[j];
    }
    return nullptr;
}

}  // namespace

bool detectChanges() {
    std::memset(changedFlags, 0, sizeof changedFlags);
    // buildControllerTable zeroes every entry.
    auto fresh = std::make_unique_for_overwrite<ControllerEntry[]>(kMaxControllers);
    const int32_t found = buildControllerTable(fresh.get());
    if (found != controllerCount) return true;

    for (int32_t i = 0; i < found; ++i) {
        const ControllerEntry* known = findByName(fresh[i].Name, found);
        fillControllerEntry(i, fresh.get());
        if (known == nullptr) return true;
        if (std::memcmp(fresh[i].Metadata, known->Metadata, sizeof known->Metadata) != 0) changedFlags[i] = 1;
        if (std::memcmp(fresh[i].Identify, known->Identify, sizeof known->Identify) != 0) return true;
    }
    return false;
}

bool isControllerChanged(int32_t controller, int32_t* changeKind) {
    if (!isValidController(controller)) return false;
    if (changeKind != nullptr) *changeKind = 0;
    return changedFlags[controller] == 1;
}
