// Discovery's own derivations from identifiers, to check that the Linux
// backend's identifiers and paths fit them.
#pragma once

#include <cctype>
#include <string>

namespace hvlinuxtest {

inline std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string replaceFirst(std::string s, char from, char to) {
    if (const auto at = s.find(from); at != std::string::npos) s[at] = to;
    return s;
}

// The key by which a drive's interface path is recognised: its identifier in
// lower case without the bus prefix, the first '\' and then the first '/' as '#'.
inline std::string deviceKey(const std::string& storageId) {
    const std::string id = lowerCase(storageId);
    return replaceFirst(replaceFirst(id.substr(id.starts_with("usbstor") ? 8 : 5), '\\', '#'), '/', '#');
}

// The key that finds a hub's interface path: its identifier in lower case
// from the fifth character, the first '\' as '#'.
inline std::string hubKey(const std::string& hubId) {
    return replaceFirst(lowerCase(hubId).substr(4), '\\', '#');
}

}  // namespace hvlinuxtest
