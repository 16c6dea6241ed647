#include "app/heartbeat.h"

#include <QFile>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/hvraidapi.h"
#include "app/owned_file_writer.h"

namespace {

const QString kDateKey = QStringLiteral("CurrentDate");
const QString kTimeKey = QStringLiteral("CurrentTime");
const QString kDateForm = QStringLiteral("dd.MM.yyyy");
const QString kTimeForm = QStringLiteral("HH:mm:ss");
// The file holds two short lines; anything past this is not a heartbeat.
constexpr qint64 kHeartbeatReadLimit = 4096;

QString valueOf(const QString& line) {
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    return (equals < 0 ? line : line.mid(equals + 1)).trimmed();
}

}  // namespace

bool writeHeartbeatFile(const QString& fileName, const QDateTime& now, const FolderHandle& folder) {
    // Made anew beside its name and put there in one step, so that a
    // starting instance never reads a half-written heartbeat, and a link at
    // the name is replaced, never followed. No sync: the one step alone
    // gives a reader a whole file, and a heartbeat lost in a crash would be
    // stale anyway.
    OwnedFileWriter file = OwnedFileWriter::replaceByRename(folder, QFile::encodeName(fileName).toStdString());
    const QString lines =
        QStringLiteral("%1=%2\n%3=%4\n")
            .arg(kDateKey, now.date().toString(kDateForm), kTimeKey, now.time().toString(kTimeForm));
    return file.write(lines.toUtf8().toStdString()) && file.commit();
}

bool heartbeatFileIsFresh(const QString& fileName, const QDateTime& now) {
    // Non-blocking, so that a FIFO in the file's place cannot hold the start
    // up, and not through a link, so that no device is opened in its name;
    // only a regular file is read, and only its first few kilobytes.
    const int fd = ::open(QFile::encodeName(fileName).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    const QByteArray head = file.read(kHeartbeatReadLimit);
    file.close();

    QDate date;
    QTime time;
    QTextStream in(head);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringView key = QStringView(line).left(kDateKey.size());
        if (key == kDateKey)
            date = QDate::fromString(valueOf(line), kDateForm);
        else if (key == kTimeKey)
            time = QTime::fromString(valueOf(line), kTimeForm);
    }

    if (!date.isValid()) return false;
    if (!time.isValid()) time = QTime(0, 0, 0);

    const qint64 seconds = date.daysTo(now.date()) * 86400 + time.msecsTo(now.time()) / 1000;
    return seconds >= 0 && seconds < 2;
}

QString heartbeatFileIn(const QString& folder) {
    return QStringLiteral("%1/%2").arg(folder, QLatin1String(kHeartbeatFileName));
}

bool anotherInstanceIsAlive(const QString& applicationDirectory, const QString& storageDirectory,
                            const QDateTime& now) {
    // An instance of another user may write in the program's folder while
    // this one, unable to, writes in its own application data.
    if (!storageDirectory.isEmpty() && heartbeatFileIsFresh(heartbeatFileIn(storageDirectory), now))
        return true;
    return !applicationDirectory.isEmpty() && applicationDirectory != storageDirectory &&
           heartbeatFileIsFresh(heartbeatFileIn(applicationDirectory), now);
}

bool CHVRaidAPI::heartbeat(bool write) {
    const QDateTime now = QDateTime::currentDateTime();
    if (write) return writeHeartbeatFile(QLatin1String(kHeartbeatFileName), now, storageFolder_);
    return anotherInstanceIsAlive(directory(), storageDirectory(), now);
}
