/*
 * Picks the directory for the program's files: the application directory when the check accepts
 * it, otherwise the application-data location, which is created when missing.
 */
#include "app/storage_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool directoryIsWritable(const QString& directory) {
    const QFileInfo info(directory);
    return info.isDir() && info.isWritable();
}

QString chooseStorageDirectory(const QString& applicationDirectory,
                               const std::function<bool(const QString&)>& isWritable) {
    if (!applicationDirectory.isEmpty() && isWritable(applicationDirectory)) return applicationDirectory;

    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With no data location known, the application directory is returned even though the check
    // rejected it.
    if (appData.isEmpty()) return applicationDirectory;
    QDir().mkpath(appData);
    return appData;
}
