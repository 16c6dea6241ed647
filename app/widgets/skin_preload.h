// Decodes skin images on a thread of its own, started before the
// application object, so that the decoding overlaps what start-up does
// before the window exists: connecting to the display and the first scan.
// QImage is reentrant; the thread needs no application object.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <thread>
#include <vector>

class SkinPreload {
public:
    explicit SkinPreload(QStringList paths);
    ~SkinPreload();
    SkinPreload(const SkinPreload&) = delete;
    SkinPreload& operator=(const SkinPreload&) = delete;

    // The decoded image of `path`, once the decoding is done; the second
    // take of a path, or a path not asked for, gives a null image.
    QImage take(const QString& path);

private:
    void join();

    const QStringList paths_;
    std::vector<QImage> images_;  // by the index of paths_; the thread's until joined
    std::thread thread_;
};
