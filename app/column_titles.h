// The titles of the information table's lines for a RAID volume and for a
// disk; never translated. Internal linkage, like the other display tables.
#pragma once

#include <QString>

static const QString RaidColumnTitles[4] = {
    QStringLiteral("Mode"),
    QStringLiteral("Status"),
    QStringLiteral("Capacity"),
    QStringLiteral("Plugged Member(s)"),
};

static const QString DiskColumnTitles[4] = {
    QStringLiteral("Model Name"),
    QStringLiteral("Serial Number"),
    QStringLiteral("Capacity"),
    QStringLiteral("Unused Space"),
};
