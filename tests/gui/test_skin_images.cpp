// The image bundle: every file with its name, format and size, the masks'
// shapes pixel by pixel, and a preview of the skin put together.
#include "gui_support.h"

#include "Images/skin_resources.h"
#include "app/widgets/skin_window.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <map>

namespace {

// The four encodings the format test tells apart: the two BMP kinds differ only in bits per pixel
// (24 or 32), while the two PNG kinds differ in IHDR colour type (6 for RGBA, 3 for palette), and
// palette files must also carry PLTE and tRNS chunks.
enum class Format { Bmp24, Bmp32, PngRgba, PngPalette };

// Expected facts about one resource file: its name under :/Images, its pixel size and its
// encoding.
struct Entry {
    const char* name;
    int width;
    int height;
    Format format;
};

// The single list of expected files, with 72 entries. It drives the exact listing check, one data
// row of the format test per entry, and the contact sheet, which places pictures in this order.
const Entry kBundle[] = {
    {"RaidGUI.bmp", 788, 527, Format::Bmp24},
    {"RaidGUI_mask.bmp", 788, 527, Format::Bmp24},
    {"subpage_bg.bmp", 609, 391, Format::Bmp24},
    {"RaidAPTitle.bmp", 370, 45, Format::Bmp24},
    {"Company.bmp", 200, 32, Format::Bmp32},
    {"Raidlogo.png", 16, 16, Format::PngPalette},
    {"about_normal.bmp", 29, 37, Format::Bmp24},
    {"about_click.bmp", 29, 37, Format::Bmp24},
    {"about_rollover.bmp", 29, 37, Format::Bmp24},
    {"mini_normal.bmp", 28, 37, Format::Bmp24},
    {"mini_click.bmp", 28, 37, Format::Bmp24},
    {"mini_rollover.bmp", 28, 37, Format::Bmp24},
    {"close_normal.bmp", 29, 37, Format::Bmp24},
    {"close_click.bmp", 29, 37, Format::Bmp24},
    {"close_rollover.bmp", 29, 37, Format::Bmp24},
    {"RaidST_normal.bmp", 101, 66, Format::Bmp24},
    {"RaidST_click.bmp", 101, 66, Format::Bmp24},
    {"RaidST_rollover.bmp", 101, 66, Format::Bmp24},
    {"Config_normal.bmp", 101, 66, Format::Bmp24},
    {"Config_click.bmp", 101, 66, Format::Bmp24},
    {"Config_rollover.bmp", 101, 66, Format::Bmp24},
    {"TabButton_mask.bmp", 101, 66, Format::Bmp24},
    {"Raid_mask.bmp", 96, 67, Format::Bmp24},
    {"Raid0_normal.bmp", 96, 67, Format::Bmp24},
    {"Raid0_click.bmp", 96, 67, Format::Bmp24},
    {"Raid0_rollover.bmp", 96, 67, Format::Bmp24},
    {"Backup_normal.bmp", 96, 67, Format::Bmp24},
    {"Backup_click.bmp", 96, 67, Format::Bmp24},
    {"Backup_rollover.bmp", 96, 67, Format::Bmp24},
    {"JBOD_normal.bmp", 96, 67, Format::Bmp24},
    {"JBOD_click.bmp", 96, 67, Format::Bmp24},
    {"JBOD_rollover.bmp", 96, 67, Format::Bmp24},
    {"NonRaid_normal.bmp", 96, 67, Format::Bmp24},
    {"NonRaid_click.bmp", 96, 67, Format::Bmp24},
    {"NonRaid_rollover.bmp", 96, 67, Format::Bmp24},
    {"button_normal.bmp", 59, 20, Format::Bmp24},
    {"button_click.bmp", 59, 20, Format::Bmp24},
    {"button_rollover.bmp", 59, 20, Format::Bmp24},
    {"message.bmp", 448, 299, Format::Bmp24},
    {"message_mask.bmp", 448, 299, Format::Bmp24},
    {"title_info.bmp", 195, 27, Format::Bmp24},
    {"title_warning.bmp", 195, 27, Format::Bmp24},
    {"title_error.bmp", 195, 27, Format::Bmp24},
    {"title_about.bmp", 195, 27, Format::Bmp24},
    {"splitter.bmp", 9, 334, Format::Bmp24},
    {"Controller.png", 32, 32, Format::PngRgba},
    {"NormalDisk.png", 32, 32, Format::PngRgba},
    {"NormalRaid.png", 32, 32, Format::PngRgba},
    {"AbnormalRaid.png", 32, 32, Format::PngRgba},
    {"Raid1_normal.bmp", 96, 67, Format::Bmp24},
    {"Raid1_click.bmp", 96, 67, Format::Bmp24},
    {"Raid1_rollover.bmp", 96, 67, Format::Bmp24},
    {"Lbutton_normal.bmp", 144, 20, Format::Bmp24},
    {"Lbutton_click.bmp", 144, 20, Format::Bmp24},
    {"Lbutton_rollover.bmp", 144, 20, Format::Bmp24},
    {"Event_normal.bmp", 101, 66, Format::Bmp24},
    {"Event_click.bmp", 101, 66, Format::Bmp24},
    {"Event_rollover.bmp", 101, 66, Format::Bmp24},
    {"Delete.png", 32, 32, Format::PngRgba},
    {"Error.png", 32, 32, Format::PngRgba},
    {"Exit.png", 32, 32, Format::PngRgba},
    {"Info.png", 32, 32, Format::PngRgba},
    {"Warning.png", 32, 32, Format::PngRgba},
    {"port_ready.png", 16, 16, Format::PngPalette},
    {"port_disable.png", 16, 16, Format::PngPalette},
    {"port0_error.png", 16, 16, Format::PngPalette},
    {"port1_error.png", 16, 16, Format::PngPalette},
    {"port01_error.png", 16, 16, Format::PngPalette},
    {"rebuild.png", 16, 16, Format::PngPalette},
    {"tray_about.png", 16, 16, Format::PngRgba},
    {"tray_close.png", 16, 16, Format::PngRgba},
    {"tray_show.png", 16, 16, Format::PngRgba},
};

// Resource path of a bundled file. Names are plain ASCII, so Latin-1 conversion is exact.
QString path(const char* name) { return QStringLiteral(":/Images/") + QLatin1String(name); }

// Raw file bytes. The result is empty when the file cannot be opened, and the format test turns
// that into a failure naming the file.
QByteArray bytesOf(const char* name) {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// None of these readers checks bounds: the caller must know that at + 4 (or at + 2) bytes exist.
// The BMP branch checks size >= 54 before any header read for that reason.
quint32 le32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 le16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
qint32 sle32(const QByteArray& b, int at) { return qFromLittleEndian<qint32>(b.constData() + at); }
// PNG stores its integers big-endian, unlike the little-endian BMP headers.
quint32 be32(const QByteArray& b, int at) { return qFromBigEndian<quint32>(b.constData() + at); }

// The chunk types of a PNG file, in order.
QList<QByteArray> pngChunks(const QByteArray& b) {
    QList<QByteArray> types;
    // Start past the 8-byte PNG signature.
    int at = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so at least 12
    // bytes must remain. A trailing fragment shorter than that is ignored.
    while (at + 12 <= b.size()) {
        const quint32 length = be32(b, at);
        types << b.mid(at + 4, 4);
        // Skip header, data and CRC. For example, IHDR always has length 13, so the next chunk
        // starts at 8 + 12 + 13 = 33.
        at += 12 + int(length);
    }
    return types;
}

// A mask's black part, given as the pixels cut away at the two ends of a row.
struct Cut {
    // Count of white (cut away) pixels at the start of the row. Zero means the row is black from x
    // = 0.
    int left;
    // Count of white pixels at the end of the row, so the black run ends just before width -
    // right.
    int right;
};
using Shape = std::function<Cut(int row)>;

// Rounded corners of the main window mask. Rows absent from the table are fully black. For
// example, row 526 cuts 12 at each end, so on the 788-wide mask x = 12..775 is black (764 pixels),
// and row 516 cuts only one pixel on the left.
Shape mainWindowShape() {
    return [](int row) -> Cut {
        // Built once on first call; lookups are by exact row number.
        static const std::map<int, Cut> cuts{
            {0, {2, 2}},   {1, {1, 1}},   {516, {1, 0}},   {517, {1, 1}}, {518, {2, 1}},
            {519, {2, 1}}, {520, {2, 2}}, {521, {3, 2}},   {522, {3, 3}}, {523, {4, 4}},
            {524, {6, 6}}, {525, {7, 7}}, {526, {12, 12}},
        };
        const auto it = cuts.find(row);
        return it == cuts.end() ? Cut{0, 0} : it->second;
    };
}

// Message box mask: with 299 rows, row 0 and the bottom three rows 296–298 lose pixels at both
// ends, and every other row is full width.
Shape messageShape() {
    return [](int row) -> Cut {
        switch (row) {
            case 0:
                return {1, 1};
            case 296:
                return {1, 1};
            case 297:
                return {2, 2};
            case 298:
                return {3, 3};
            default:
                return {0, 0};
        }
    };
}

// Mode button mask (67 rows): only the first row and the last row (66) lose one pixel at each end.
Shape modeButtonShape() {
    return [](int row) -> Cut { return row == 0 || row == 66 ? Cut{1, 1} : Cut{0, 0}; };
}

// Tab mask: only the left end is cut, stepping in over rows 0–4 and out over rows 61–65. Row 4
// starts at 0 and so is full width, and row 65 starts at 7, so pixels 0–6 are white there.
Shape tabShape() {
    return [](int row) -> Cut {
        static const std::map<int, int> starts{{0, 5},  {1, 3},  {2, 2},  {3, 1},  {4, 0},
                                               {61, 1}, {62, 2}, {63, 3}, {64, 5}, {65, 7}};
        const auto it = starts.find(row);
        return {it == starts.end() ? 0 : it->second, 0};
    };
}

}  // namespace

// Qt Test class. QTEST_MAIN builds it into its own executable, and each private slot is one test,
// with _data slots supplying rows to the slot of the same name.
class SkinImagesTest : public QObject {
    Q_OBJECT

private slots:
    // Both lists are sorted before comparing, so the result does not depend on QDir's listing
    // order. Any extra, missing or misnamed file fails, and a subdirectory under :/Images fails
    // too.
    void bundleHoldsExactlyTheNamedFiles() {
        QStringList expected;
        for (const Entry& e : kBundle) expected << QLatin1String(e.name);
        QStringList actual = QDir(QStringLiteral(":/Images")).entryList(QDir::Files);
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
        QCOMPARE(actual.size(), 72);
        QVERIFY(QDir(QStringLiteral(":/Images")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }

    // Registering a second time must neither duplicate nor drop entries: the file count stays 72
    // and a decoded image keeps its expected size.
    void registeringAgainChangesNothing() {
        registerSkinResources();
        registerSkinResources();
        QCOMPARE(QDir(QStringLiteral(":/Images")).entryList(QDir::Files).size(), 72);
        QCOMPARE(QImage(path("RaidGUI.bmp")).size(), QSize(788, 527));
    }

    // One row per bundle entry, named by the file so a failure names it, carrying its index into
    // kBundle.
    void everyFileHasItsFormatAndSize_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kBundle)); ++i) QTest::newRow(kBundle[i].name) << i;
    }

    // Checks the file's header bytes directly, then that QImage decodes it to the listed size.
    void everyFileHasItsFormatAndSize() {
        QFETCH(int, index);
        const Entry& e = kBundle[index];
        const QByteArray b = bytesOf(e.name);
        QVERIFY2(!b.isEmpty(), e.name);

        if (e.format == Format::Bmp24 || e.format == Format::Bmp32) {
            const int bits = e.format == Format::Bmp24 ? 24 : 32;
            // 14-byte file header plus 40-byte info header, so every read below stays inside the
            // array.
            QVERIFY(b.size() >= 54);
            QCOMPARE(b.left(2), QByteArray("BM"));
            // The BMP file-size field at offset 2 must match the real byte count.
            QCOMPARE(le32(b, 2), quint32(b.size()));
            QCOMPARE(le32(b, 14), 40u);  // information header size
            QCOMPARE(sle32(b, 18), e.width);
            QCOMPARE(sle32(b, 22), e.height);  // positive: rows bottom-up
            // Planes field, always 1 in a valid BMP.
            QCOMPARE(le16(b, 26), quint16(1));
            QCOMPARE(le16(b, 28), quint16(bits));
            QCOMPARE(le32(b, 30), 0u);  // no compression
            // BMP rows are padded to a multiple of 4 bytes. For example, a 29-wide 24-bit face
            // gives 87 bytes, rounded to 88; with 37 rows the file must be 54 + 88 * 37 = 3310
            // bytes.
            const quint32 stride = (quint32(e.width) * bits / 8 + 3) & ~3u;
            // Pixel data starts right after the two headers, so there is no palette or colour-mask
            // block.
            QCOMPARE(le32(b, 10), 54u);
            // No trailing bytes after the last pixel row.
            QCOMPARE(quint32(b.size()), 54 + stride * quint32(e.height));
        } else {
            QCOMPARE(b.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
            const QList<QByteArray> chunks = pngChunks(b);
            QVERIFY(!chunks.isEmpty());
            QCOMPARE(chunks.first(), QByteArray("IHDR"));
            QCOMPARE(chunks.last(), QByteArray("IEND"));
            // IHDR data starts at 16 (signature 8 + length 4 + type 4): width at 16, height at 20,
            // bit depth at 24, colour type at 25.
            QCOMPARE(int(be32(b, 16)), e.width);
            QCOMPARE(int(be32(b, 20)), e.height);
            QCOMPARE(int(quint8(b[24])), 8);  // bits per channel or index
            if (e.format == Format::PngRgba) {
                // Colour type 6 is 8-bit RGBA truecolour.
                QCOMPARE(int(quint8(b[25])), 6);
            } else {
                // Colour type 3 is indexed. tRNS must come after PLTE for its per-entry alphas to
                // apply to the palette.
                QCOMPARE(int(quint8(b[25])), 3);
                QVERIFY(chunks.contains("PLTE"));
                QVERIFY(chunks.contains("tRNS"));
                QVERIFY(chunks.indexOf("tRNS") > chunks.indexOf("PLTE"));
            }
        }

        const QImage image(path(e.name));
        QVERIFY2(!image.isNull(), e.name);
        QCOMPARE(image.size(), QSize(e.width, e.height));
        // Palette files get their alpha from tRNS, so both PNG kinds must decode with an alpha
        // channel.
        if (e.format == Format::PngRgba || e.format == Format::PngPalette)
            QVERIFY2(image.hasAlphaChannel(), e.name);
    }

    // The four mask files with their sizes and expected shapes. widgetMaskIsTheBlackPart reuses
    // these same rows.
    void masksAreBlackExactlyWhereTheShapeSays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Shape>("shape");
        QTest::newRow("main window") << QStringLiteral("RaidGUI_mask.bmp") << QSize(788, 527)
                                     << mainWindowShape();
        QTest::newRow("message") << QStringLiteral("message_mask.bmp") << QSize(448, 299) << messageShape();
        QTest::newRow("mode buttons")
            << QStringLiteral("Raid_mask.bmp") << QSize(96, 67) << modeButtonShape();
        QTest::newRow("tab buttons") << QStringLiteral("TabButton_mask.bmp") << QSize(101, 66) << tabShape();
    }

    void masksAreBlackExactlyWhereTheShapeSays() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(Shape, shape);
        // Converted to RGB32 so pixel() can be compared with exact qRgb values whatever depth the
        // file was stored in.
        const QImage mask = QImage(QStringLiteral(":/Images/") + name).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(mask.size(), size);
        int black = 0;
        for (int y = 0; y < size.height(); ++y) {
            const Cut cut = shape(y);
            for (int x = 0; x < size.width(); ++x) {
                // Example: main window row 526 has cut {12, 12}, so x = 12..775 must be black and
                // the 12 pixels at each end white.
                const bool inside = x >= cut.left && x < size.width() - cut.right;
                const QRgb px = mask.pixel(x, y);
                if (inside) {
                    // Stops at the first wrong pixel, reporting the file and its coordinates.
                    QVERIFY2(
                        px == qRgb(0, 0, 0),
                        qPrintable(QStringLiteral("%1 (%2, %3) should be black").arg(name).arg(x).arg(y)));
                    ++black;
                } else {
                    QVERIFY2(
                        px == qRgb(255, 255, 255),
                        qPrintable(QStringLiteral("%1 (%2, %3) should be white").arg(name).arg(x).arg(y)));
                }
            }
        }
        // More than 90% of the mask must be black. With integer arithmetic, for 788 × 527 that
        // means more than 373748 pixels.
        QVERIFY(black > size.width() * size.height() * 9 / 10);
    }

    // What a window or button takes from its mask image: exactly the black part.
    void widgetMaskIsTheBlackPart_data() { masksAreBlackExactlyWhereTheShapeSays_data(); }

    // Builds the expected region as one 1-pixel-high rectangle per row. For example, tab row 0
    // gives QRect(5, 0, 96, 1). skinMask's result, read as a region, must equal it exactly.
    void widgetMaskIsTheBlackPart() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(Shape, shape);
        QRegion expected;
        for (int y = 0; y < size.height(); ++y) {
            const Cut cut = shape(y);
            expected += QRect(cut.left, y, size.width() - cut.left - cut.right, 1);
        }
        QCOMPARE(QRegion(skinMask(QPixmap(QStringLiteral(":/Images/") + name))), expected);
    }

    // Near-black edge pixels belong to the widget and near-white ones are cut
    // away, each as a whole: a threshold, never a dithered pattern.
    void nearBlackCountsAsDark() {
        // Left half dark grey (60), right half light grey (200). The mask must be exactly the 8
        // dark columns, with no light pixels included and no dark ones lost.
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(qRgb(200, 200, 200));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) image.setPixel(x, y, qRgb(60, 60, 60));
        QCOMPARE(QRegion(skinMask(QPixmap::fromImage(image))), QRegion(0, 0, 8, 16));
    }

    void theWindowIconIsThePortReadyPicture() {
        // QImage equality compares size, format and every pixel, so the two files must decode
        // identically.
        QCOMPARE(QImage(path("Raidlogo.png")), QImage(path("port_ready.png")));
    }

    // One row per stem that has normal, click and rollover faces in the bundle; these 13 stems
    // cover every such triple.
    void buttonFacesDifferFromEachOther_data() {
        QTest::addColumn<QString>("stem");
        for (const char* stem : {"about", "mini", "close", "RaidST", "Config", "Event", "Raid0", "Backup",
                                 "JBOD", "NonRaid", "Raid1", "button", "Lbutton"})
            QTest::newRow(stem) << QString::fromLatin1(stem);
    }

    void buttonFacesDifferFromEachOther() {
        QFETCH(QString, stem);
        const QImage normal(QStringLiteral(":/Images/%1_normal.bmp").arg(stem));
        const QImage click(QStringLiteral(":/Images/%1_click.bmp").arg(stem));
        const QImage rollover(QStringLiteral(":/Images/%1_rollover.bmp").arg(stem));
        QVERIFY(!normal.isNull());
        // The three faces must be pairwise different images, so every state change is visible.
        QVERIFY(normal != click);
        QVERIFY(normal != rollover);
        QVERIFY(click != rollover);
    }

    // Writes the skin put together as the main window will stand, and a
    // contact sheet of every picture, for looking at.
    void renderPreviews() {
        QImage main(path("RaidGUI.bmp"));
        // Premultiplied ARGB is QPainter's fast target format, and the later tab faces are drawn
        // onto it with transparency.
        main = main.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&main);
            p.drawImage(200, 0, QImage(path("RaidAPTitle.bmp")));
            p.drawImage(0, 468, QImage(path("Company.bmp")));
            p.drawImage(651, 0, QImage(path("mini_normal.bmp")));
            p.drawImage(682, 0, QImage(path("close_rollover.bmp")));
            p.drawImage(716, 0, QImage(path("about_normal.bmp")));
            // Tab faces are drawn as the widget shows them: pixels where the tab mask is light
            // (gray >= 128) become transparent, so the cut corners show the main picture beneath.
            auto tab = [&](const char* file, int y) {
                QImage face = QImage(path(file)).convertToFormat(QImage::Format_ARGB32);
                const QImage mask(path("TabButton_mask.bmp"));
                for (int my = 0; my < face.height(); ++my)
                    for (int mx = 0; mx < face.width(); ++mx)
                        if (qGray(mask.pixel(mx, my)) >= 128) face.setPixel(mx, my, 0);
                p.drawImage(33, y, face);
            };
            tab("RaidST_click.bmp", 90);
            tab("Config_normal.bmp", 156);
            p.drawImage(136 + 171, 60 + 34, QImage(path("splitter.bmp")));
            const int modeX = 136 + 37;
            const char* modes[] = {"Raid0_click.bmp", "Backup_rollover.bmp", "JBOD_normal.bmp",
                                   "NonRaid_normal.bmp"};
            // The four mode faces, each 67 pixels tall, are stacked 68 pixels apart.
            for (int i = 0; i < 4; ++i) p.drawImage(modeX + 200, 60 + 82 + i * 68, QImage(path(modes[i])));
            QImage icons[] = {QImage(path("Controller.png")), QImage(path("NormalDisk.png")),
                              QImage(path("NormalRaid.png")), QImage(path("AbnormalRaid.png"))};
            for (int i = 0; i < 4; ++i) {
                // Each icon is drawn at its own 32 × 32 size, and the next line draws it again
                // scaled into 16 × 16; rows are 36 pixels apart.
                p.drawImage(140 + 8, 60 + 40 + i * 36, icons[i]);
                p.drawImage(QRect(140 + 48, 60 + 48 + i * 36, 16, 16), icons[i]);
            }
        }
        // saveScreen reports whether the file was written.
        QVERIFY(saveScreen(main, QStringLiteral("skin_main_window_preview")));

        const int cell = 120;
        // 8 columns × 10 rows of 120-pixel cells, giving 80 slots.
        QImage sheet(cell * 8, cell * 10, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(0xB0, 0xB0, 0xB0));
        QPainter p(&sheet);
        int i = 0;
        for (const Entry& e : kBundle) {
            const QImage img(path(e.name));
            // Pictures larger than a cell in either direction are left out and take no slot,
            // because i only counts pictures that are drawn.
            if (img.width() > cell || img.height() > cell) continue;
            const QPoint at((i % 8) * cell + 4, (i / 8) * cell + 4);
            // Small pictures are doubled to be readable. For example, a 16 × 16 icon is drawn at
            // 32 × 32, while a 96 × 67 face stays 1:1.
            const int scale = img.width() <= 32 ? 2 : 1;
            p.drawImage(QRect(at, img.size() * scale), img);
            p.setPen(Qt::black);
            // File name in a 14-pixel strip near the bottom of the cell, clipped to the cell width
            // less margins.
            p.drawText(QRect(at.x(), at.y() + cell - 20, cell - 8, 14), Qt::AlignLeft, QLatin1String(e.name));
            ++i;
        }
        // Painting must end before the sheet is saved.
        p.end();
        QVERIFY(saveScreen(sheet, QStringLiteral("skin_contact_sheet")));
    }
};

QTEST_MAIN(SkinImagesTest)
#include "test_skin_images.moc"
