// Whether this process holds privileges that its caller's environment must
// not steer: Qt's plugin and settings paths, the enclosure file.
#pragma once

namespace hvplatform {

// Secure execution (set-uid, set-gid, file capabilities), or a user other
// than root who holds a capability anyway, such as an ambient one. Root is
// trusted with its own environment. A capability set that cannot be read
// counts as raised.
bool runsWithRaisedPrivileges();

}  // namespace hvplatform
