// Reading a field of a packed record in a check: the checks take their
// arguments by reference, and a reference to a packed field may be
// misaligned, so the field is copied first.
#pragma once

namespace hvtest {

template <typename T>
constexpr T packed(T value) {
    return value;
}

}  // namespace hvtest
