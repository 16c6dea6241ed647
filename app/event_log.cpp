// The event log: every event shown to the user is kept in memory and
// appended as one line to HVRaidEvent.log.
#include "app/display_tables.h"
#include "app/hvraidapi.h"
#include "app/owned_file_writer.h"

QString eventLogLine(const EventRecord& event) {
    // One pass over the markers, so a '%' in a source text is never
    // mistaken for a marker of a later field.
    return QStringLiteral("%1;%2;%3;%4\n")
        .arg(event.Source, event.Time.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")),
             eventSeverityName(event.Severity), event.Message);
}

void CHVRaidAPI::writeEvent(const EventRecord& event) {
    eventList.append(event);
    OwnedFileWriter log =
        OwnedFileWriter::openInPlace(storageFolder_, "HVRaidEvent.log", OwnedFileWriter::Mode::Append);
    log.reportRefusal();
    if (log.write(eventLogLine(event).toUtf8().toStdString())) log.commit();
}
