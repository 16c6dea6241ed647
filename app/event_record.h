// One controller event as the event log keeps it.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

struct EventRecord {
    QDateTime Time;        // local time the event was taken up
    uint8_t Severity = 0;  // 0 information, 1 warning, 2 error
    QString Message;
    QString Source;  // what the event is about
};

// The event log's line for `event`: source, time, severity name and message,
// separated by semicolons and ended by a line end.
QString eventLogLine(const EventRecord& event);
