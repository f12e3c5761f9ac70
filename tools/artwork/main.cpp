// Writes the launcher's images from one source drawing:
//   vorneth-artwork <source.svg> <output folder>
// vorneth-blue-icon.svg (the drawing itself), icon-grayed.png (96 px, tray), icon.ico (window icon)
// and vorneth.icns. Both icon containers are written here byte by byte, little- and big-endian.
//   vorneth-artwork --icon-theme <source.svg> <output folder> <name> <size>...
// <output folder>/<size>x<size>/apps/<name>.png for each size, as an icon theme lays them out: the
// package's icons, rendered at build time.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <QVector>

#include <cstdio>

namespace {

// Paints in premultiplied format, then returns straight alpha, because grayed() and iconBitmap()
// read the colour channels as they stand.
QImage render(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this the areas the drawing leaves open would
    // show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The tray shows the mark in grey: a calm, quiet icon until the user registers.
QImage grayed(const QImage& source)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Maps 0..255 to 70..220, so black turns dark grey and white stays below full white:
            // 128 gives 70 + 19200 / 255 = 145. Multiplying first matters, since 150 / 255 alone
            // is 0 in integers.
            const int gray = 70 + qGray(line[x]) * 150 / 255;
            line[x] = qRgba(gray, gray, gray, qAlpha(line[x]));
        }
    }
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void putLe16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xff)).append(char(value >> 8));
}

void putLe32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xff));
}

void putBe32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

// A 32-bit icon bitmap: header with the doubled height, bottom-up BGRA rows with straight alpha,
// then the 1-bit AND mask (set where the pixel is fully transparent), rows padded to 32 bits.
QByteArray iconBitmap(const QImage& image)
{
    const int size = image.width();
    // Mask bytes per row, rounded up to whole 32-bit words: 24 pixels need 4 bytes, 48 need 8.
    // Colour rows take 4 bytes a pixel and need no padding. The image must be square, as the width
    // also serves as height.
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray colour;
    QByteArray mask(maskStride * size, '\0');
    // y walks the image from the bottom while row counts the mask rows from 0, so both parts are
    // stored bottom-up.
    for (int y = size - 1, row = 0; y >= 0; --y, ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = line[x];
            colour.append(char(qBlue(pixel))).append(char(qGreen(pixel))).append(char(qRed(pixel)));
            colour.append(char(qAlpha(pixel)));
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte.
            if (qAlpha(pixel) == 0)
                mask[row * maskStride + x / 8] = char(mask[row * maskStride + x / 8] | (0x80 >> (x % 8)));
        }
    }
    QByteArray out;
    putLe32(out, 40);
    putLe32(out, quint32(size));
    putLe32(out, quint32(size * 2));
    putLe16(out, 1);
    putLe16(out, 32);
    putLe32(out, 0);
    // Size of the pixel data without the 40-byte header: a 16-pixel icon has 1024 colour bytes and
    // 64 mask bytes, so 1088.
    putLe32(out, quint32(colour.size() + mask.size()));
    putLe32(out, 0);
    putLe32(out, 0);
    putLe32(out, 0);
    putLe32(out, 0);
    return out + colour + mask;
}

QByteArray icoFile(QSvgRenderer& renderer)
{
    const QVector<int> bitmapSizes = { 16, 24, 32, 48, 64, 96 };
    const QVector<int> pngSizes = { 256, 512, 768 };
    // The images are encoded first, because the directory ahead of them holds their lengths and
    // offsets.
    QVector<QPair<int, QByteArray>> entries;
    for (int size : bitmapSizes)
        entries.append({ size, iconBitmap(render(renderer, size)) });
    for (int size : pngSizes)
        entries.append({ size, png(render(renderer, size)) });

    QByteArray out;
    putLe16(out, 0);
    putLe16(out, 1);
    putLe16(out, quint16(entries.size()));
    // Image data starts after the 6-byte header and 16 bytes per directory entry: nine entries
    // give 150. The 16-pixel bitmap takes 40 + 1088 = 1128 bytes, so the next image starts at
    // 1278.
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const auto& [size, data] : entries) {
        // One byte per dimension: 0 stands for 256 and more; readers take the real size from the PNG.
        out.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        out.append(char(0)).append(char(0));
        putLe16(out, 1);
        putLe16(out, 32);
        putLe32(out, quint32(data.size()));
        putLe32(out, offset);
        offset += quint32(data.size());
    }
    // The data must follow in directory order, since the offsets above were summed in that order.
    for (const auto& entry : entries)
        out.append(entry.second);
    return out;
}

QByteArray icnsFile(QSvgRenderer& renderer)
{
    const QVector<QPair<QByteArray, int>> types
        = { { "ic07", 128 }, { "ic08", 256 }, { "ic09", 512 }, { "ic10", 1024 } };
    QByteArray body;
    for (const auto& [type, size] : types) {
        const QByteArray data = png(render(renderer, size));
        body.append(type);
        // The length includes the 8 bytes of type and length themselves, so a PNG of 1000 bytes is
        // recorded as 1008. The file header below counts its own 8 bytes the same way.
        putBe32(body, quint32(8 + data.size()));
        body.append(data);
    }
    QByteArray out("icns");
    putBe32(out, quint32(8 + body.size()));
    return out + body;
}

bool write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen lets the tool run without a display, while a platform the caller has set is kept.
    // This must come before QGuiApplication, which picks its platform when constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QStringList arguments = QGuiApplication::arguments();
    const bool iconTheme = arguments.value(1) == QLatin1String("--icon-theme");
    // With the switch gone, the source is argument 1 and the folder argument 2 in both modes.
    // Counting the program name, theme mode then needs at least 5 entries and the other exactly 3.
    if (iconTheme)
        arguments.removeAt(1);
    if (iconTheme ? arguments.size() < 5 : arguments.size() != 3) {
        std::fprintf(stderr,
            "usage: vorneth-artwork <source.svg> <output folder>\n"
            "       vorneth-artwork --icon-theme <source.svg> <output folder> <name> <size>...\n");
        return 2;
    }
    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    const QByteArray drawing = source.readAll();
    QSvgRenderer renderer(drawing);
    // render() fills a square, so a drawing with another aspect ratio would come out stretched.
    if (!renderer.isValid() || renderer.viewBoxF() != QRectF(0, 0, 68, 68)) {
        std::fprintf(stderr, "the source drawing must be a valid SVG with the view box 0 0 68 68\n");
        return 1;
    }

    const QDir out(arguments.at(2));
    if (!QDir().mkpath(out.path()))
        return 1;
    if (iconTheme) {
        for (const QString& value : arguments.mid(4)) {
            bool number = false;
            const int size = value.toInt(&number);
            const QString folder = QStringLiteral("%1x%1/apps").arg(size);
            // The number is checked before mkpath, so a size such as "abc", which parses as 0,
            // leaves no 0x0 folder behind. Sizes handled before a failing one keep their files.
            if (!number || size <= 0 || !out.mkpath(folder)
                || !write(out.filePath(folder + QLatin1Char('/') + arguments.at(3) + QStringLiteral(".png")),
                    png(render(renderer, size))))
                return 1;
        }
        return 0;
    }
    // The chain stops at the first failure: later images are not rendered, and files already
    // written stay.
    const bool ok = write(out.filePath(QStringLiteral("vorneth-blue-icon.svg")), drawing)
        && write(out.filePath(QStringLiteral("icon-grayed.png")), png(grayed(render(renderer, 96))))
        && write(out.filePath(QStringLiteral("icon.ico")), icoFile(renderer))
        && write(out.filePath(QStringLiteral("vorneth.icns")), icnsFile(renderer));
    return ok ? 0 : 1;
}
