/*
 * Builds icon files in memory, spoils some of them on purpose, and checks what MultiStateIcon
 * makes of them: the picture count or the error text, the painted colours, and the sharing of one
 * icon per path. A file is a version, a header and a list of SVG sources; the header holds the
 * design size, the variant count and the records, four pictures to a variant, and each record
 * points to a source by index. The helpers build these layers separately so that a test can damage
 * just one. decode() works on bytes alone, while load() goes through a path, so the tests that
 * write files do so in a temporary directory of their own.
 */
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/base/multistateicon.h"
#include "qtctrl/base/multistateimage.h"
#include "tools/iconpack/iconwriter.h"

#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

using iconpack::IconWriter;
using qtctrl::base::MultiStateIcon;

namespace {

// The rectangle covers the whole picture, so a sample taken anywhere inside shows the fill colour.
QString square(const QString& fill)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" "
                          "viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"%1\"/></svg>")
        .arg(fill);
}

// Four bands from left to right: a three-digit colour, then the same six-digit colour three times.
const char* const bandsSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"10\">"
                             "<rect x=\"0\" width=\"10\" height=\"10\" fill=\"#000\"/>"
                             "<rect x=\"10\" width=\"10\" height=\"10\" fill=\"#123ABC\"/>"
                             "<rect x=\"20\" width=\"10\" height=\"10\" fill=\"#123ABC\"/>"
                             "<rect x=\"30\" width=\"10\" height=\"10\" fill=\"#123ABC\"/></svg>";

// The index refers to the source list later handed to encodeFile, and nothing is checked here,
// which lets tests write indexes that are out of range.
QByteArray record(qint32 sourceIndex, const QVector<QColor>& colours = {})
{
    return IconWriter::encodeRecord(QPointF(), sourceIndex, colours);
}

QList<QByteArray> records(int count, qint32 sourceIndex = 0)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list.append(record(sourceIndex));
    return list;
}

// The variant count and the records are passed separately so that they can contradict each other.
QByteArray header(qint32 variants, const QList<QByteArray>& recordList)
{
    return IconWriter::encodeHeader(QSize(10, 10), variants, recordList);
}

// Writes the four records each variant needs. For 0 or -1 variants the loop in records() adds
// none, and only the bad count is left in the header.
QByteArray icon(qint32 variants, const QStringList& sources = { square(QStringLiteral("#ff0000")) })
{
    return IconWriter::encodeFile(1, header(variants, records(variants * 4)), sources);
}

// QDataStream writes big-endian unless told otherwise, so 1 becomes the bytes 0, 0, 0, 1. This
// lets a test replace a count or length in an encoded file.
QByteArray bigEndian(quint32 value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

// QDataStream stores a QString as a 32-bit byte length followed by UTF-16 text, the form a source
// has inside the file.
QByteArray encodedString(const QString& text)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << text;
    return bytes;
}

// One record whose colour count promises two billion colours and delivers one.
QByteArray lyingColourRecord()
{
    QByteArray bytes = record(0, { QColor(Qt::green) });
    // The colour count sits at byte 20, after the point's two doubles (16 bytes) and the source
    // index (4 bytes).
    bytes.replace(20, 4, bigEndian(0x7fffffffu));
    return bytes;
}

// A record holding one colour whose colour-model byte names no model (found by fuzzing).
QByteArray unknownModelRecord()
{
    QByteArray bytes = record(0, { QColor(Qt::green) });
    // The first colour follows the four-byte count at 20, and a streamed QColor begins with its
    // model byte.
    bytes[24] = char(101);
    return bytes;
}

// Returns an empty string when decoding succeeds. Any exception other than std::runtime_error
// passes through and fails the test.
QString decodeError(const QByteArray& data)
{
    try {
        MultiStateIcon::decode(data);
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Truncating matters when a path is written twice, as a shorter file would otherwise keep the tail
// of the longer one. The file is closed on return, so a load that follows sees all the data.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QRgb pixelAt(
    MultiStateIcon& icon, const QSize& size, const QPoint& point, const qtctrl::base::WidgetState& state = {})
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(QPoint(), size), state);
    // Painting has to end before the image's pixels are read.
    painter.end();
    return image.pixel(point);
}

} // namespace

class tst_MultiStateIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qtctrl::animation::createAnimationManager(); }
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }

    void decode_data();
    void decode();
    void missingFile();
    void colourSubstitution();
    void sharedPerPath();
    void failedLoadIsNotCached();
};

void tst_MultiStateIcon::decode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error"); // empty: the file is accepted
    // Only read for accepted files; rows with an error carry 0.
    QTest::addColumn<int>("pictures");

    // The messages are compared letter for letter with what decode() throws.
    const QString version = QStringLiteral("Usupported icon version.");
    const QString badHeader = QStringLiteral("Invalid icon header.");
    const QString badCount = QStringLiteral("Invalid state count.");
    const QString badIndex = QStringLiteral("Invalid source index.");
    const QString badSvg = QStringLiteral("Could not parse svg source.");
    const QStringList sources = { square(QStringLiteral("#ff0000")) };
    const QStringList twoSources = { square(QStringLiteral("#ff0000")), square(QStringLiteral("#0000ff")) };

    QTest::newRow("version 1") << icon(1) << QString() << 4;
    for (qint32 v : { 0, 2, -1 }) {
        QTest::addRow("version %d", v)
            << IconWriter::encodeFile(v, header(1, records(4)), sources) << version << 0;
    }
    QTest::newRow("empty file") << QByteArray() << version << 0;
    // The length is given because a plain C string would end at the first zero byte and make this
    // the same as the empty file.
    QTest::newRow("version cut short") << QByteArray("\0\0\0", 3) << version << 0;

    QTest::newRow("empty header") << IconWriter::encodeFile(1, QByteArray(), sources) << badHeader << 0;
    QTest::newRow("no sources") << IconWriter::encodeFile(1, header(1, records(4)), {}) << badHeader << 0;
    QByteArray cutSource = icon(1);
    // Two bytes are one UTF-16 character, so the last source is shorter than its length says.
    cutSource.chop(2);
    QTest::newRow("source cut short") << cutSource << badHeader << 0;
    // An empty source list ends the file with its four-byte count. That count is replaced by a
    // huge one, and a single source follows.
    QTest::newRow("source count lies")
        << QByteArray(IconWriter::encodeFile(1, header(1, records(4)), {}).chopped(4) + bigEndian(0x7fffffffu)
               + encodedString(sources.first()))
        << badHeader << 0;
    // The header claims nearly four gigabytes, far more than the data holds.
    QTest::newRow("header length lies")
        << QByteArray(bigEndian(1) + bigEndian(0xfffffff0u) + "\0\0\0\1\0\0\0\1") << badHeader << 0;

    // Accepted counts run from 1 to 100; these rows test both ends and their neighbours.
    QTest::newRow("0 variants") << icon(0) << badCount << 0;
    QTest::newRow("1 variant") << icon(1) << QString() << 4;
    QTest::newRow("100 variants") << icon(100) << QString() << 400;
    QTest::newRow("101 variants") << icon(101) << badCount << 0;
    QTest::newRow("-1 variants") << icon(-1) << badCount << 0;
    QByteArray widthOnly;
    QDataStream widthOut(&widthOnly, QIODevice::WriteOnly);
    // Only the width is written, so the data ends before the height and the variant count.
    widthOut << qint32(10);
    QTest::newRow("header without count") << IconWriter::encodeFile(1, widthOnly, sources) << badCount << 0;
    // Missing records are no error: the variant count alone decides that there are four pictures.
    QTest::newRow("records missing") << IconWriter::encodeFile(1, header(1, {}), sources) << QString() << 4;

    QTest::newRow("source index -1") << IconWriter::encodeFile(1, header(1, records(4, -1)), twoSources)
                                     << badIndex << 0;
    QTest::newRow("source index 1 of 2")
        << IconWriter::encodeFile(1, header(1, records(4, 1)), twoSources) << QString() << 4;
    QTest::newRow("source index 2 of 2")
        << IconWriter::encodeFile(1, header(1, records(4, 2)), twoSources) << badIndex << 0;
    // Two variants take 8 records. The first seven are valid and only the eighth is wrong, so a
    // check that stops early would miss it.
    QTest::newRow("last record out of range")
        << IconWriter::encodeFile(1, header(2, records(7) << record(2)), twoSources) << badIndex << 0;

    QTest::newRow("source not svg") << icon(1, { QStringLiteral("not an svg") }) << badSvg << 0;
    QTest::newRow("unclosed svg") << icon(1, { QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\">") })
                                  << badSvg << 0;

    // Damaged colours do not make a file invalid; this row and the next still expect all four
    // pictures.
    QTest::newRow("colour count lies") << IconWriter::encodeFile(
        1, header(1, QList<QByteArray>() << lyingColourRecord() << records(3)), sources)
                                       << QString() << 4;
    QTest::newRow("colour of unknown model") << IconWriter::encodeFile(
        1, header(1, QList<QByteArray>() << unknownModelRecord() << records(3)), sources)
                                            << QString() << 4;
}

void tst_MultiStateIcon::decode()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    QFETCH(int, pictures);

    if (!error.isEmpty()) {
        QCOMPARE(decodeError(data), error);
        return;
    }
    const auto decoded = MultiStateIcon::decode(data);
    QCOMPARE(decoded->imageCount(), pictures);
    QCOMPARE(decoded->variantCount(), pictures / 4);
    // Each accepted row gets its header from header(), which fixes the size at 10 x 10.
    QCOMPARE(decoded->designSize(), QSize(10, 10));
}

void tst_MultiStateIcon::missingFile()
{
    const QString path = QDir::temp().filePath(QStringLiteral("no-such-icon"));
    QVERIFY(!QFile::exists(path));
    QVERIFY_EXCEPTION_THROWN(MultiStateIcon::load(path), std::runtime_error);
    // The macro above checks only the exception's type, so the file is loaded once more to read
    // the message. It is the same one an empty file gives.
    try {
        MultiStateIcon::load(path);
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Usupported icon version."));
    }
}

void tst_MultiStateIcon::colourSubstitution()
{
    const QStringList sources = { QString::fromLatin1(bandsSvg) };
    // Colours are handed out by order of appearance, not by the colour they replace: the three
    // bands share #123ABC, yet the first turns red, the second blue, and the third keeps its own
    // because the list has run out.
    const QByteArray data = IconWriter::encodeFile(1,
        IconWriter::encodeHeader(
            QSize(40, 10), 1, QList<QByteArray>() << record(0, { Qt::red, Qt::blue }) << records(3)),
        sources);
    const auto decoded = MultiStateIcon::decode(data);

    // At the design size each band is 10 pixels wide, so x = 5, 15, 25 and 35 fall in the middle
    // of the four bands.
    const QSize size(40, 10);
    QCOMPARE(pixelAt(*decoded, size, QPoint(5, 5)), qRgb(0, 0, 0)); // "#000" is not a six-digit colour
    QCOMPARE(pixelAt(*decoded, size, QPoint(15, 5)), qRgb(255, 0, 0));
    QCOMPARE(pixelAt(*decoded, size, QPoint(25, 5)), qRgb(0, 0, 255));
    QCOMPARE(pixelAt(*decoded, size, QPoint(35, 5)), qRgb(0x12, 0x3a, 0xbc));
    // The pictures without colours keep the source as written.
    QCOMPARE(pixelAt(*decoded, size, QPoint(15, 5), { 0, 1 }), qRgb(0x12, 0x3a, 0xbc));
}

void tst_MultiStateIcon::sharedPerPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("icon"));
    IconWriter first(QSize(10, 10));
    for (int i = 0; i < 4; ++i)
        first.addPicture(first.addSource(square(QStringLiteral("#ff0000"))));
    QVERIFY(writeFile(path, first.encode()));

    // Holding this pointer to the end keeps the first icon alive, so an equal address later means
    // the same object and not reused memory.
    const auto loaded = MultiStateIcon::load(path);
    qtctrl::base::MultiStateImage image(path);

    // Another icon under the same path: whoever loads it now still gets the first file.
    IconWriter second(QSize(30, 20));
    // Eight pictures make two variants. The second icon differs from the first in count, size and
    // colour, so reading the file again would show in each check below.
    for (int i = 0; i < 8; ++i)
        second.addPicture(second.addSource(square(QStringLiteral("#0000ff"))));
    QVERIFY(writeFile(path, second.encode()));

    const auto again = MultiStateIcon::load(path);
    QCOMPARE(again.get(), loaded.get());
    QCOMPARE(again->path(), path);
    QCOMPARE(again->designSize(), QSize(10, 10));
    qtctrl::base::MultiStateImage laterImage(path);
    QCOMPARE(laterImage.stateCount(), 1);
    QCOMPARE(laterImage.size(), image.size());
    QCOMPARE(pixelAt(*again, QSize(10, 10), QPoint(5, 5)), qRgb(255, 0, 0));

    // Decoding the same bytes without the path gives the new size, so the old results above come
    // from sharing and not from a bad second file.
    QCOMPARE(MultiStateIcon::decode(second.encode())->designSize(), QSize(30, 20));
}

void tst_MultiStateIcon::failedLoadIsNotCached()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("icon"));
    // 101 variants is one over the limit, so the first load throws.
    QVERIFY(writeFile(path, icon(101)));
    QVERIFY_EXCEPTION_THROWN(MultiStateIcon::load(path), std::runtime_error);

    QVERIFY(writeFile(path, icon(2)));
    // The same path now holds a valid file; a remembered failure would keep it from loading.
    QCOMPARE(MultiStateIcon::load(path)->variantCount(), 2);
}

QTEST_MAIN(tst_MultiStateIcon)
#include "tst_multistateicon.moc"
