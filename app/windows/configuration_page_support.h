// What the configuration page's parts share: the title of its boxes, where
// its dialogs open, and the handling of password bytes.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "app/password_wipe.h"

namespace configpage {

inline QString managerBoxTitle() {
    return QStringLiteral("%1 Configuration").arg(QStringLiteral("HVB71X RAID MANAGER"));
}

// The position the page's parent reports, never negative: the password
// dialogs open there.
inline QPoint dialogPosition(const QWidget& page) {
    const QPoint at = page.parentWidget() ? page.parentWidget()->pos() : page.pos();
    return {std::max(at.x(), 0), std::max(at.y(), 0)};
}

// Passwords are compared over all 8 bytes, the zero padding included.
inline bool samePassword(const char* a, const char* b) { return std::memcmp(a, b, 8) == 0; }

using ::wipePassword;

// Wipes a record that carries a password when it goes out of scope.
template <class Record>
class WipedOnExit {
public:
    explicit WipedOnExit(Record& record) : record_(record) {}
    ~WipedOnExit() { wipePassword(&record_, sizeof record_); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

private:
    Record& record_;
};

}  // namespace configpage
