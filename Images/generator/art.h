// Every picture of the skin, by file name.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace skingen {

// Draws the picture that the bundle holds under `name` at `size`; a null
// image when the name is unknown.
QImage drawArt(const QString& name, const QSize& size);

// The groups drawArt dispatches to; each answers a null image for names
// that are not its own.
QImage drawFrameArt(const QString& name, const QSize& size);
QImage drawButtonArt(const QString& name, const QSize& size);
QImage drawIconArt(const QString& name, const QSize& size);

// The two window backgrounds; overlays (title pictures, caption buttons,
// splitter) are painted on crops of them so that they blend in.
const QImage& mainBackground();
const QImage& messageBackground();

}  // namespace skingen
