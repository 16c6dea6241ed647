#include "app/storage_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString chooseStorageDirectory(const QString& applicationDirectory) {
    const QFileInfo info(applicationDirectory);
    if (!applicationDirectory.isEmpty() && info.isDir() && info.isWritable()) return applicationDirectory;

    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (appData.isEmpty()) return applicationDirectory;
    QDir().mkpath(appData);
    return appData;
}
