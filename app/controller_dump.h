// The controller dump: a listing of the controller records of the first
// scan, one labelled value a line, written once at start-up.
#pragma once

#include <QString>

#include "app/controller_record.h"

// Replaces `fileName` with the dump of entries 0 to count - 1 of `table`;
// false when the file cannot be opened or a line did not reach it. The RAID
// password is masked. A relative name is opened from the current folder
// itself, never through a path rebuilt from the folder's name.
bool writeControllerDump(const ControllerTable& table, const QString& fileName = QStringLiteral("test.log"));
