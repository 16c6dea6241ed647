// Where the heartbeat file and the event log live.
#pragma once

#include <QString>
#include <functional>

// The process may create files in `directory` (for root, only a read-only
// file system says no).
bool directoryIsWritable(const QString& directory);

// The application directory when it is a directory that `isWritable`
// accepts; otherwise the user's writable application-data location,
// created when missing, so that an installed program loses nothing.
QString chooseStorageDirectory(const QString& applicationDirectory,
                               const std::function<bool(const QString&)>& isWritable = directoryIsWritable);
