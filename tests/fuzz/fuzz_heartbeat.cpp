// The heartbeat file. Any bytes: the test answers true only for a file with
// a date line that reads. Lines of plain text that spell neither key, put
// around a file the program wrote, change nothing: it is fresh at once and stale two
// seconds later.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "app/heartbeat.h"
#include "tests/fuzz/reply_platform.h"

namespace {

const QString& folder() {
    static const QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void put(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        hvfuzz::fail("cannot write the heartbeat file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString name = folder() + QStringLiteral("/HV.cfg");
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // In UTC: the test reads only the wall-clock date and time.
    const QDateTime now(QDate(2026, 12, 15), QTime(21, 0, 0), Qt::UTC);

    put(name, bytes);
    if (heartbeatFileIsFresh(name, now)) {
        hvfuzz::require(bytes.contains("CurrentDate"), "fresh only with a date line");
    }

    // The input's lines, without those that start with a key, around a file
    // the program wrote.
    QByteArray extra;
    for (const QByteArray& line : bytes.split('\n')) {
        // Plain text only: bytes that are not printable ASCII (a byte-order mark
        // among them) make the reader take the whole file for another encoding.
        const bool plain =
            std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        if (!plain) continue;
        if (line.startsWith("CurrentDate") || line.startsWith("CurrentTime")) continue;
        extra += line + '\n';
    }
    if (!writeHeartbeatFile(name, now)) hvfuzz::fail("cannot write the heartbeat file");
    QFile written(name);
    if (!written.open(QIODevice::ReadOnly)) hvfuzz::fail("cannot read the heartbeat file");
    const QByteArray own = written.readAll();
    written.close();
    const qsizetype half = extra.size() / 2;
    const qsizetype cut = extra.lastIndexOf('\n', half > 0 ? half - 1 : 0) + 1;
    put(name, extra.left(cut) + own + extra.mid(cut));
    hvfuzz::require(heartbeatFileIsFresh(name, now), "fresh at once, whatever lines stand around it");
    hvfuzz::require(heartbeatFileIsFresh(name, now.addMSecs(1999)), "fresh for two seconds");
    hvfuzz::require(!heartbeatFileIsFresh(name, now.addSecs(2)), "stale after two seconds");
    hvfuzz::require(!heartbeatFileIsFresh(name, now.addSecs(-1)), "a moment ahead is no heartbeat");
    return 0;
}
