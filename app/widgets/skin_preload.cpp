#include "app/widgets/skin_preload.h"

#include <malloc.h>

#include <utility>

SkinPreload::SkinPreload(QStringList paths) : paths_(std::move(paths)), images_(paths_.size()) {
    thread_ = std::thread([this] {
        for (qsizetype i = 0; i < paths_.size(); ++i) images_[i] = QImage(paths_[i]);
        // The decoding's passing buffers were freed into this thread's own
        // malloc arena, which no other thread reuses: hand them back.
        malloc_trim(0);
    });
}

SkinPreload::~SkinPreload() { join(); }

void SkinPreload::join() {
    if (thread_.joinable()) thread_.join();
}

QImage SkinPreload::take(const QString& path) {
    join();
    const qsizetype index = paths_.indexOf(path);
    return index < 0 ? QImage() : std::exchange(images_[index], QImage());
}
