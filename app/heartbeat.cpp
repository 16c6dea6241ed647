#include "app/heartbeat.h"

#include <QFile>
#include <QTextStream>

#include "app/hvraidapi.h"

namespace {

const QString kDateKey = QStringLiteral("CurrentDate");
const QString kTimeKey = QStringLiteral("CurrentTime");
const QString kDateForm = QStringLiteral("dd.MM.yyyy");
const QString kTimeForm = QStringLiteral("HH:mm:ss");

QString valueOf(const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    return (equals < 0 ? line : line.mid(equals + 1)).trimmed();
}

}  // namespace

bool writeHeartbeatFile(const QString& fileName, const QDateTime& now) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
    QTextStream out(&file);
    out << kDateKey << '=' << now.date().toString(kDateForm) << '\n'
        << kTimeKey << '=' << now.time().toString(kTimeForm) << '\n';
    return true;
}

bool heartbeatFileIsFresh(const QString& fileName, const QDateTime& now) {
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;

    QDate date;
    QTime time;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringView key = QStringView(line).left(kDateKey.size());
        if (key == kDateKey)
            date = QDate::fromString(valueOf(line), kDateForm);
        else if (key == kTimeKey)
            time = QTime::fromString(valueOf(line), kTimeForm);
    }
    file.close();

    if (!date.isValid()) return false;
    if (!time.isValid()) time = QTime(0, 0, 0);

    const qint64 seconds = date.daysTo(now.date()) * 86400 + time.msecsTo(now.time()) / 1000;
    return seconds >= 0 && seconds < 2;
}

bool CHVRaidAPI::heartbeat(bool write) {
    const QString fileName = QStringLiteral("%1/HV.cfg").arg(storageDirectory());
    const QDateTime now = QDateTime::currentDateTime();
    return write ? writeHeartbeatFile(fileName, now) : heartbeatFileIsFresh(fileName, now);
}
