// Paths of the shared test fixtures as Qt strings.
#pragma once

#include <QString>
#include <filesystem>

namespace apptest {

inline QString qPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace apptest
