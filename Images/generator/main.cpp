// Draws the skin bundle: reads the manifest ("name format width height" a
// line) and writes every file it lists into the output folder.
#include "art.h"
#include "image_files.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Prints the message after the program name on standard error and returns 1, so every error path
// in main can end the run with `return fail(...)`.
int fail(const QString& message) {
    std::fprintf(stderr, "hvskingen: %s\n", qPrintable(message));
    return 1;
}

// Maps the manifest's format word to an encoder. An unknown word gives the same empty array as an
// encoder that refuses the image, such as a palette PNG with more than 256 colours, so main
// reports both alike.
QByteArray encode(const QImage& image, const QString& format) {
    if (format == QLatin1String("bmp24")) return skingen::encodeBmp(image, 24);
    if (format == QLatin1String("bmp32")) return skingen::encodeBmp(image, 32);
    if (format == QLatin1String("png-rgba")) return skingen::encodePngRgba(image);
    if (format == QLatin1String("png-palette")) return skingen::encodePngPalette(image);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets QGuiApplication start without a display, and fonts and painting
    // need that application object; a platform the caller set beforehand is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) return fail(QStringLiteral("usage: hvskingen MANIFEST OUTPUT_DIR"));

    QFile manifest(QString::fromLocal8Bit(argv[1]));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(QStringLiteral("cannot read %1").arg(manifest.fileName()));
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!out.mkpath(QStringLiteral("."))) return fail(QStringLiteral("cannot create %1").arg(out.path()));

    QTextStream lines(&manifest);
    int lineNo = 0;
    // Lines are handled in order, and the first bad one ends the run; files written for earlier
    // lines stay in the folder.
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        ++lineNo;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool okW = false, okH = false;
        // Missing fields read as empty strings, and converting those clears the ok flags. So a
        // short line such as "a.png png-rgba 16" fails the check below without indexing past the
        // list.
        const QSize size(f.value(2).toInt(&okW), f.value(3).toInt(&okH));
        if (f.size() != 4 || !okW || !okH)
            return fail(QStringLiteral("manifest line %1 is malformed: %2").arg(lineNo).arg(line));

        const QImage image = skingen::drawArt(f[0], size);
        if (image.isNull()) return fail(QStringLiteral("no picture is drawn for %1").arg(f[0]));
        if (image.size() != size)
            return fail(QStringLiteral("%1 is drawn at %2 x %3, not %4 x %5")
                            .arg(f[0])
                            .arg(image.width())
                            .arg(image.height())
                            .arg(size.width())
                            .arg(size.height()));
        const QByteArray bytes = encode(image, f[1]);
        if (bytes.isEmpty()) return fail(QStringLiteral("%1 cannot be written as %2").arg(f[0], f[1]));

        // The manifest's name is used as the file name inside the output folder; Truncate makes a
        // rerun replace the old file, and a partial write counts as failure.
        QFile file(out.filePath(f[0]));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    }
    return 0;
}
