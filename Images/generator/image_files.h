// Exact writers for the skin's file formats: uncompressed bottom-up BMP with
// the 40-byte information header, and 8-bit PNG (RGBA, or palette with a
// transparency table).
#pragma once

#include <QByteArray>
#include <QImage>

namespace skingen {

// 24 or 32 bits per pixel; the image is taken as opaque.
QByteArray encodeBmp(const QImage& image, int bitsPerPixel);

// Colour type 6, 8 bits a channel, straight (not premultiplied) alpha.
QByteArray encodePngRgba(const QImage& image);

// Colour type 3 with PLTE and tRNS; every distinct colour gets its own entry,
// so the image may hold at most 256 colours (any 16 x 16 picture does).
// Returns an empty array when it holds more.
QByteArray encodePngPalette(const QImage& image);

}  // namespace skingen
