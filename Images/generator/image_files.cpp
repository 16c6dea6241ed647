/*
 * Turns QImages into BMP and PNG file bytes by hand. encodeBmp writes an uncompressed bottom-up
 * BMP with 3 or 4 bytes per pixel. The two PNG encoders build unfiltered scanlines, either RGBA or
 * palette indexes, and pass them to png. png writes the signature, IHDR, the optional PLTE and
 * tRNS pair, one IDAT holding a zlib stream, and IEND. Every chunk carries a CRC-32 over its type
 * and payload.
 */
#include "image_files.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace skingen {
namespace {

void putLe16(QByteArray& out, uint16_t v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putLe32(QByteArray& out, uint32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putBe32(QByteArray& out, uint32_t v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

uint32_t crc32(const QByteArray& data) {
    // The table for the reflected polynomial 0xEDB88320 is built once, on the first call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starts from all ones and inverts at the end, as the CRC-32 that PNG uses does.
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : data) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putChunk(QByteArray& out, const char type[4], const QByteArray& payload) {
    // The length counts only the payload; the CRC covers the type and payload but not the length.
    putBe32(out, static_cast<uint32_t>(payload.size()));
    QByteArray typed(type, 4);
    typed.append(payload);
    out.append(typed);
    putBe32(out, crc32(typed));
}

QByteArray header(uint32_t width, uint32_t height, uint8_t colourType) {
    QByteArray ihdr;
    // Width and height are big-endian, followed by a bit depth of 8 and the colour type.
    putBe32(ihdr, width);
    putBe32(ihdr, height);
    ihdr.append(char(8));  // bits per channel or per palette index
    ihdr.append(char(colourType));
    ihdr.append(char(0));  // deflate
    ihdr.append(char(0));  // adaptive filtering
    ihdr.append(char(0));  // no interlace
    return ihdr;
}

// qCompress prefixes the zlib stream with its 4-byte uncompressed length.
QByteArray zlibStream(const QByteArray& raw) { return qCompress(raw, 9).mid(4); }

QByteArray png(const QImage& image, uint8_t colourType, const QByteArray& palette, const QByteArray& alphas,
               const QByteArray& scanlines) {
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    putChunk(out, "IHDR", header(image.width(), image.height(), colourType));
    // tRNS is written only together with a palette; the RGBA path has neither.
    if (!palette.isEmpty()) {
        putChunk(out, "PLTE", palette);
        putChunk(out, "tRNS", alphas);
    }
    putChunk(out, "IDAT", zlibStream(scanlines));
    putChunk(out, "IEND", {});
    return out;
}

}  // namespace

QByteArray encodeBmp(const QImage& image, int bitsPerPixel) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const int bytesPerPixel = bitsPerPixel / 8;
    // Each row is padded to a multiple of 4 bytes; e.g. 5 pixels at 24 bits is 15 bytes, stored as
    // 16.
    const int stride = (img.width() * bytesPerPixel + 3) & ~3;
    const uint32_t pixelBytes = static_cast<uint32_t>(stride) * img.height();
    // A 14-byte file header plus a 40-byte info header come before the pixels.
    constexpr uint32_t offset = 14 + 40;

    QByteArray out;
    out.reserve(int(offset + pixelBytes));
    out.append("BM", 2);
    putLe32(out, offset + pixelBytes);
    putLe32(out, 0);
    putLe32(out, offset);
    putLe32(out, 40);
    putLe32(out, static_cast<uint32_t>(img.width()));
    putLe32(out, static_cast<uint32_t>(img.height()));  // positive: bottom-up rows
    putLe16(out, 1);
    putLe16(out, static_cast<uint16_t>(bitsPerPixel));
    putLe32(out, 0);  // BI_RGB, no compression
    putLe32(out, pixelBytes);
    putLe32(out, 2835);  // 72 dpi
    putLe32(out, 2835);
    putLe32(out, 0);
    putLe32(out, 0);

    // The rows go last to first to match the positive height, with bytes in blue, green, red
    // order.
    for (int y = img.height() - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray row;
        for (int x = 0; x < img.width(); ++x) {
            row.append(char(qBlue(line[x])));
            row.append(char(qGreen(line[x])));
            row.append(char(qRed(line[x])));
            // The 32-bit form stores 0xFF in the fourth byte, so alpha is dropped.
            if (bytesPerPixel == 4) row.append(char(0xFF));
        }
        row.append(QByteArray(stride - row.size(), '\0'));
        out.append(row);
    }
    return out;
}

QByteArray encodePngRgba(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray scanlines;
    for (int y = 0; y < img.height(); ++y) {
        // Each scanline begins with filter type 0 (None); RGBA8888's byte order matches PNG's
        // RGBA.
        scanlines.append(char(0));
        scanlines.append(reinterpret_cast<const char*>(img.constScanLine(y)), img.width() * 4);
    }
    // Colour type 6 is truecolour with alpha.
    return png(img, 6, {}, {}, scanlines);
}

QByteArray encodePngPalette(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // Fully transparent pixels all share one entry; translucent entries go
    // first so that the transparency table stays short.
    auto key = [](QRgb c) { return qAlpha(c) == 0 ? QRgb(0) : c; };
    std::vector<QRgb> colours;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) colours.push_back(key(img.pixel(x, y)));
    // Sorting by alpha puts translucent colours first, so tRNS lists only those leading entries
    // and the opaque ones after them count as 255. The sort also makes unique remove every
    // duplicate.
    std::sort(colours.begin(), colours.end(),
              [](QRgb a, QRgb b) { return qAlpha(a) != qAlpha(b) ? qAlpha(a) < qAlpha(b) : a < b; });
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    // More than 256 distinct colours gives an empty result instead of a PNG.
    if (colours.size() > 256) return {};

    std::map<QRgb, int> index;
    QByteArray palette, alphas;
    for (QRgb c : colours) {
        index[c] = int(index.size());
        palette.append(char(qRed(c)));
        palette.append(char(qGreen(c)));
        palette.append(char(qBlue(c)));
        if (qAlpha(c) < 255) alphas.append(char(qAlpha(c)));
    }
    // png always writes tRNS with a palette, so an all-opaque image still gets one 255 entry.
    if (alphas.isEmpty()) alphas.append(char(0xFF));  // keep the table, one opaque entry

    QByteArray scanlines;
    for (int y = 0; y < img.height(); ++y) {
        scanlines.append(char(0));
        // Each pixel becomes one index byte after the filter byte; png gets colour type 3,
        // indexed.
        for (int x = 0; x < img.width(); ++x) scanlines.append(char(index[key(img.pixel(x, y))]));
    }
    return png(img, 3, palette, alphas, scanlines);
}

}  // namespace skingen
