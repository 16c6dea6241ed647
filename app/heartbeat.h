// The heartbeat file that tells a starting instance that another one runs:
// a "CurrentDate=dd.MM.yyyy" and a "CurrentTime=HH:mm:ss" line, rewritten
// every second.
#pragma once

#include <QDateTime>
#include <QString>

// Rewrites `fileName` with the date and time of `now`; false when it cannot
// be opened or the bytes did not reach it.
bool writeHeartbeatFile(const QString& fileName, const QDateTime& now);

// True when `fileName` carries a moment at least 0 and less than 2 seconds
// before `now`. Both are taken as wall-clock values; a missing or unreadable
// file, one that is not a regular file, or one without a valid date in its
// first 4 KiB answers false.
bool heartbeatFileIsFresh(const QString& fileName, const QDateTime& now);
