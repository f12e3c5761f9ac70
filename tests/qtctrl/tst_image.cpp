/*
 * Checks how logical sizes become device pixels at a ratio of 1.5, how an SVG is rendered into a
 * pixmap and how a pixmap is cut to a round shape. The SVG cases pass a file path to svgToPixmap,
 * then convert the result to one fixed format and read single pixels from it. Qt Test runs
 * initTestCase before the other slots and skips them if it fails, so a wrong ratio is reported
 * once, at the start. The last case chains both image functions on the application's icon and
 * saves the outcome.
 */
#include "qtctrl/dpi.h"
#include "qtctrl/image.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// Runs with QT_SCALE_FACTOR=1.5: the application's device pixel ratio is 1.5 at 96 logical DPI.
class tst_Image : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void toDevicePixels_data();
    void toDevicePixels();
    void svgToPixmap_data();
    void svgToPixmap();
    void svgIsStretched();
    void roundPixmapOfSquare();
    void roundPixmapOfWideSource();
    void roundPixmapOfNull();
    void roundApplicationIcon();

private:
    QString writeSvg(const QString& name, const QByteArray& content);
    QTemporaryDir m_folder;
};

namespace {

// Left half red, right half empty.
const QByteArray halfRed
    = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100' viewBox='0 0 100 100'>"
      "<rect x='0' y='0' width='50' height='100' fill='#ff0000'/></svg>";

// Pixel positions in the result count device pixels, and the fixed format keeps comparisons
// independent of how the platform stores pixmaps.
QImage image(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Returns the full path, or an empty string if the file can't be opened or is written short.
// WriteOnly truncates, so repeating a name for each data row is fine. The file is closed by the
// time the caller gets the path.
QString tst_Image::writeSvg(const QString& name, const QByteArray& content)
{
    QFile file(m_folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return file.fileName();
}

void tst_Image::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QCOMPARE(qApp->devicePixelRatio(), 1.5);
    QCOMPARE(qtctrl::dpi::devicePixelRatio(), 1.5);
    QCOMPARE(qtctrl::dpi::logicalDpiX(), 96);
}

// Each product rounded half away from zero.
void tst_Image::toDevicePixels_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("icon") << QSize(44, 44) << QSize(66, 66);
    // 1 * 1.5 = 1.5 gives 2 and 3 * 1.5 = 4.5 gives 5; rounding halves to even would give 4 for
    // the second.
    QTest::newRow("halves") << QSize(1, 3) << QSize(2, 5);
    QTest::newRow("odd and even") << QSize(5, 8) << QSize(8, 12);
    QTest::newRow("empty") << QSize(0, 0) << QSize(0, 0);
}

void tst_Image::toDevicePixels()
{
    QFETCH(QSize, size);
    QFETCH(QSize, expected);
    QCOMPARE(qtctrl::dpi::toDevicePixels(size), expected);
}

void tst_Image::svgToPixmap_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");
    const QColor red(255, 0, 0);
    const QColor transparent(0, 0, 0, 0);
    QTest::newRow("transparent fill") << QStringLiteral("half.svg") << transparent << red << transparent;
    QTest::newRow("white fill") << QStringLiteral("half.svg") << QColor(Qt::white) << red
                                << QColor(Qt::white);
    // A file that is missing or can't be parsed still yields a pixmap of the full size, holding
    // only the fill colour, so both sampled sides expect the fill.
    QTest::newRow("missing file") << QStringLiteral("missing.svg") << QColor(Qt::blue) << QColor(Qt::blue)
                                  << QColor(Qt::blue);
    QTest::newRow("not an svg") << QStringLiteral("broken.svg") << QColor(Qt::green) << QColor(Qt::green)
                                << QColor(Qt::green);
}

void tst_Image::svgToPixmap()
{
    QFETCH(QString, file);
    QFETCH(QColor, fill);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    QVERIFY(!writeSvg(QStringLiteral("half.svg"), halfRed).isEmpty());
    QVERIFY(!writeSvg(QStringLiteral("broken.svg"), "<svg><rect").isEmpty());

    const QPixmap pixmap = qtctrl::image::svgToPixmap(m_folder.filePath(file), QSize(44, 44), fill);
    QCOMPARE(pixmap.size(), QSize(66, 66));
    QCOMPARE(pixmap.devicePixelRatio(), 1.5);
    const QImage pixels = image(pixmap);
    // In a 66-pixel row the drawing's edge falls at x = 33, so 10 lies well inside the red half
    // and 55 well inside the empty one.
    QCOMPARE(QColor(pixels.pixel(10, 33)), left);
    // QColor(QRgb) drops the alpha, so the line above would also accept a half-transparent red.
    QCOMPARE(QColor::fromRgba(pixels.pixel(10, 33)).alpha(), left.alpha());
    QCOMPARE(QColor::fromRgba(pixels.pixel(55, 33)), right);
}

// The drawing fills the whole size whatever its own aspect ratio.
void tst_Image::svgIsStretched()
{
    const QString file = writeSvg(QStringLiteral("wide.svg"),
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='50' viewBox='0 0 200 50'>"
        "<rect x='0' y='0' width='200' height='50' fill='#0000ff'/></svg>");
    const QImage pixels = image(qtctrl::image::svgToPixmap(file, QSize(44, 44), Qt::transparent));
    // Scaled with its 4:1 ratio kept, the drawing would be a strip about 16 pixels high in the
    // middle, and the four corner points would be empty.
    for (const QPoint& point : { QPoint(1, 1), QPoint(64, 1), QPoint(1, 64), QPoint(64, 64), QPoint(33, 33) })
        QCOMPARE(QColor::fromRgba(pixels.pixel(point)), QColor(0, 0, 255));
}

void tst_Image::roundPixmapOfSquare()
{
    QPixmap source(66, 66);
    source.setDevicePixelRatio(1.5);
    source.fill(QColor(200, 100, 50));

    const QPixmap round = qtctrl::image::roundPixmap(source);
    QCOMPARE(round.size(), QSize(66, 66));
    QCOMPARE(round.devicePixelRatio(), 1.5);
    const QImage pixels = image(round);
    // The circle of logical diameter 44 covers the whole 66-pixel square: its edges touch the sides.
    QCOMPARE(QColor::fromRgba(pixels.pixel(33, 33)), QColor(200, 100, 50));
    for (const QPoint& point : { QPoint(33, 1), QPoint(1, 33), QPoint(64, 33), QPoint(33, 64) })
        QCOMPARE(qAlpha(pixels.pixel(point)), 255);
    // (7, 7) is the close call: its centre is 25.5 pixels from the middle on both axes, about 36
    // in all, beyond the radius of 33.
    for (const QPoint& point : { QPoint(0, 0), QPoint(65, 0), QPoint(0, 65), QPoint(65, 65), QPoint(7, 7) })
        QCOMPARE(qAlpha(pixels.pixel(point)), 0);
}

// A wide source is cut to its inscribed ellipse, not to a circle.
void tst_Image::roundPixmapOfWideSource()
{
    QPixmap source(90, 60);
    source.setDevicePixelRatio(1.5);
    source.fill(Qt::black);
    const QImage pixels = image(qtctrl::image::roundPixmap(source));
    QCOMPARE(pixels.size(), QSize(90, 60));
    QCOMPARE(qAlpha(pixels.pixel(2, 30)), 255);
    QCOMPARE(qAlpha(pixels.pixel(87, 30)), 255);
    QCOMPARE(qAlpha(pixels.pixel(45, 2)), 255);
    // The ellipse has half-axes 45 and 30. This pixel gives (29.5 / 45)² + (24.5 / 30)² = 1.10,
    // just outside, while a circle 60 wide would leave x = 2 and x = 87 empty.
    QCOMPARE(qAlpha(pixels.pixel(15, 5)), 0);
}

void tst_Image::roundPixmapOfNull()
{
    QVERIFY(qtctrl::image::roundPixmap(QPixmap()).isNull());
}

// The notification's icon as the launcher makes it; written out to look at.
void tst_Image::roundApplicationIcon()
{
    const QPixmap icon = qtctrl::image::roundPixmap(qtctrl::image::svgToPixmap(
        QStringLiteral(VORNETH_SOURCE_DIR "/launcher/resources/images/vorneth-blue-icon.svg"), QSize(44, 44),
        Qt::transparent));
    // The size alone proves little, as an unreadable SVG gives it too; the colours below show that
    // the icon was drawn.
    QCOMPARE(icon.size(), QSize(66, 66));
    const QImage pixels = image(icon);
    QCOMPARE(qAlpha(pixels.pixel(0, 0)), 0);
    QCOMPARE(QColor::fromRgba(pixels.pixel(33, 4)).blue(), 0xE5); // the blue disc
    QCOMPARE(QColor::fromRgba(pixels.pixel(20, 22)), QColor(Qt::white)); // the bubble
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QVERIFY(icon.save(QStringLiteral(VORNETH_SCREENSHOTS "/round-icon-1.5.png")));
}

// The class is declared in this source file, so the generated moc code has to be included after
// it.
QTEST_MAIN(tst_Image)
#include "tst_image.moc"
