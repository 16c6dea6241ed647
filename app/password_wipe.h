// Overwrites memory that held a password once it is no longer needed.
#pragma once

#include <cstddef>

// The volatile writes are not optimised away as dead stores.
inline void wipePassword(void* data, std::size_t size) {
    auto* p = static_cast<volatile char*>(data);
    while (size--) *p++ = 0;
}
