// Where the heartbeat file and the event log live.
#pragma once

#include <QString>

// The application directory when it is a writable directory; otherwise the
// user's writable application-data location, created when missing, so that
// an installed program loses nothing.
QString chooseStorageDirectory(const QString& applicationDirectory);
