// The heartbeat file that tells a starting instance that another one runs:
// a "CurrentDate=dd.MM.yyyy" and a "CurrentTime=HH:mm:ss" line, rewritten
// every second.
#pragma once

#include <QDateTime>
#include <QString>

#include "app/folder_handle.h"

// The heartbeat file's name in its folder.
inline constexpr char kHeartbeatFileName[] = "HV.cfg";

// "HV.cfg" in `folder`.
QString heartbeatFileIn(const QString& folder);

// Rewrites `fileName` in `folder` (an absolute name stands alone) with the
// date and time of `now`: a new file made beside it is renamed over it, so a
// symlink at the name is replaced and its target never touched. False,
// leaving it alone, when anything else but a regular file of this user with
// one link stands there, and when the bytes did not reach the new file.
bool writeHeartbeatFile(const QString& fileName, const QDateTime& now,
                        const FolderHandle& folder = FolderHandle::current());

// True when `fileName` carries a moment at least 0 and less than 2 seconds
// before `now`. Both are taken as wall-clock values; a missing or unreadable
// file, one that is not a regular file, or one without a valid date in its
// first 4 KiB answers false.
bool heartbeatFileIsFresh(const QString& fileName, const QDateTime& now);

// The single-instance test: a fresh heartbeat in the storage directory or,
// when that is another one, in the application directory.
bool anotherInstanceIsAlive(const QString& applicationDirectory, const QString& storageDirectory,
                            const QDateTime& now);
