/*
 * Tries the frame, button and icon drawers in turn and returns the first non-null picture.
 */
#include "art.h"

namespace skingen {

QImage drawArt(const QString& name, const QSize& size) {
    for (auto group : {drawFrameArt, drawButtonArt, drawIconArt}) {
        QImage img = group(name, size);
        if (!img.isNull()) return img;
    }
    return {};
}

}  // namespace skingen
