// The read-only texts and colours that several screens share, indexed by the
// numeric codes of the controller records. Every unit that includes this
// header holds its own copy (internal linkage), built during its static
// initialisation in the order below.
#pragma once

#include <QString>
#include <cstddef>

static const QString RaidLevelNames[8] = {
    QStringLiteral("Stripe"), QStringLiteral("Mirror"), QStringLiteral("JBOD"),    QStringLiteral("RAID 3"),
    QStringLiteral("CLONE"),  QStringLiteral("RAID 5"), QStringLiteral("RAID 10"), QStringLiteral("Normal"),
};

static const QString RaidStateNames[6] = {
    QStringLiteral("Broken"), QStringLiteral("Degrade"),   QStringLiteral("Rebuilding"),
    QStringLiteral("Normal"), QStringLiteral("Expansion"), QStringLiteral("Backup"),
};

static const QString EventSeverityNames[3] = {
    QStringLiteral("Info"),
    QStringLiteral("Warning"),
    QStringLiteral("Error"),
};

// The colours need QtGui; the non-GUI core sees only the texts.
#ifdef QT_GUI_LIB
#include <QColor>

static const QColor ChartColors[5] = {
    QColor("orange"),       QColor("lightpink"), QColor("mediumslateblue"),
    QColor("lightskyblue"), QColor("orchid"),
};
#endif

// A level or state code comes from a byte on disk and may lie beyond its
// table; such a code reads as "Unknown" instead of outside the table.
template <std::size_t N>
static QString displayTableEntry(const QString (&table)[N], unsigned code) {
    return code < N ? table[code] : QStringLiteral("Unknown");
}

static inline QString raidLevelName(unsigned level) { return displayTableEntry(RaidLevelNames, level); }
static inline QString raidStateName(unsigned state) { return displayTableEntry(RaidStateNames, state); }
static inline QString eventSeverityName(unsigned severity) {
    return displayTableEntry(EventSeverityNames, severity);
}
