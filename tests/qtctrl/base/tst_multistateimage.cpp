/*
 * Checks that icons packed by IconWriter are drawn with the right picture, place, size and
 * opacity. Most tests encode plain coloured squares into a temporary folder, load that file,
 * choose a state and paint into a QImage, whose pixels then tell which picture was used. The cross
 * icon comes from the resources instead and is checked against known opacities. The last tests
 * look at the blend between two pictures, first at fixed progress values and then driven by the
 * running animation.
 */
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/base/multistateicon.h"
#include "qtctrl/base/multistateimage.h"
#include "qtctrl/dpi.h"
#include "tools/iconpack/iconwriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cmath>

using qtctrl::base::MultiStateIcon;
using qtctrl::base::MultiStateImage;
using qtctrl::base::WidgetState;

Q_DECLARE_METATYPE(QColor)

namespace qtctrl::base {
// QCOMPARE finds this by argument-dependent lookup, so it has to stay in the namespace of
// WidgetState. QTest releases the returned buffer with delete[], which is why QTest::toString()
// allocates it.
char* toString(const WidgetState& state)
{
    return QTest::toString(QStringLiteral("State(%1, %2)").arg(state.variant).arg(state.visual));
}
} // namespace qtctrl::base

namespace {

// One colour per picture, so a pixel tells which picture was drawn.
const QRgb pictureColours[]
    = { 0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xffff00ff, 0xff00ffff, 0xff800000, 0xff008000 };

// QColor::name() gives #rrggbb without the alpha, so 0xff800000 becomes #800000. The rectangle
// fills the whole view box, so a pixel anywhere in the drawn icon shows the colour.
QString square(QRgb colour)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" "
                          "viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"%1\"/></svg>")
        .arg(QColor(colour).name());
}

// Pictures are added variant by variant, four visuals each, so variant 1 with visual 2 is picture
// 1 * 4 + 2 = 6. The colour table has eight entries, so variants must not exceed 2.
QByteArray colouredIcon(int variants)
{
    iconpack::IconWriter writer(QSize(10, 10));
    for (int i = 0; i < variants * 4; ++i)
        writer.addPicture(writer.addSource(square(pictureColours[i])));
    return writer.encode();
}

// The default background is fully transparent, so the alpha read back is the icon's own. The icon
// is stretched over the whole of size.
QImage paintImage(MultiStateImage& image, const QSize& size, QRgb background = 0)
{
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    target.fill(background);
    QPainter painter(&target);
    image.paint(&painter, QRect(QPoint(), size));
    return target;
}

// Integer division drops the fraction: 10 at 120 DPI is 1200 / 96 = 12.5, which gives 12.
int expectedDesignScale(int design, int dpi)
{
    return design * dpi / 96;
}

} // namespace

// QTest runs a slot once for each row that its _data namesake adds, and initTestCase() and
// cleanupTestCase() once around the whole run.
class tst_MultiStateImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }

    void crossIcon();
    void crossIconPictures_data();
    void crossIconPictures();
    void statePictures_data();
    void statePictures();
    void renderedAtEverySize();
    void offsetScales_data();
    void offsetScales();
    void crossFade_data();
    void crossFade();
    void animatesToState();

private:
    QString iconPath(int variants);
    // Icon files stay here between tests and rows, and QTemporaryDir deletes the folder when the
    // test object goes.
    QTemporaryDir m_dir;
};

void tst_MultiStateImage::initTestCase()
{
    qtctrl::animation::createAnimationManager();
    QVERIFY(m_dir.isValid());
}

// Writes the icon on the first call for a variant count and reuses the file afterwards. The QFile
// closes at the end of the block, so the data is flushed before a caller gets the path. An empty
// string means the file could not be opened or written.
QString tst_MultiStateImage::iconPath(int variants)
{
    const QString path = m_dir.filePath(QStringLiteral("coloured-%1").arg(variants));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(colouredIcon(variants)) < 0)
            return QString();
    }
    return path;
}

void tst_MultiStateImage::crossIcon()
{
    // The run sets the DPI through QT_FONT_DPI; without it the screen is at 96.
    const int dpi
        = qEnvironmentVariableIsSet("QT_FONT_DPI") ? qEnvironmentVariableIntValue("QT_FONT_DPI") : 96;
    QCOMPARE(qtctrl::dpi::logicalDpiX(), dpi);
    // A default QSize is invalid, so a DPI other than 96 or 120 stops at the next check with a
    // clear message instead of a puzzling size mismatch.
    const QSize expected = dpi == 120 ? QSize(12, 12) : dpi == 96 ? QSize(10, 10) : QSize();
    QVERIFY2(expected.isValid(), "this test knows the sizes at 96 and 120 DPI only");
    QCOMPARE(QSize(expectedDesignScale(10, dpi), expectedDesignScale(10, dpi)), expected);

    MultiStateImage image(QStringLiteral(":/images/cross-icon"));
    QCOMPARE(image.size(), expected);
    QCOMPARE(image.stateCount(), 1);
    QCOMPARE(image.state(), WidgetState());

    // The icon loaded above is stored compressed in the resources, so loading it also covers
    // unpacking. These checks fail if the resource is ever built in without zlib.
    QResource resource(QStringLiteral(":/images/cross-icon"));
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    QVERIFY(resource.size() < resource.uncompressedSize());
}

void tst_MultiStateImage::crossIconPictures_data()
{
    QTest::addColumn<int>("visual");
    QTest::addColumn<double>("opacity");
    QTest::newRow("normal") << 0 << 0.5;
    QTest::newRow("hover") << 1 << 0.8;
    QTest::newRow("pressed") << 2 << 0.6;
    QTest::newRow("disabled") << 3 << 0.15;
}

void tst_MultiStateImage::crossIconPictures()
{
    QFETCH(int, visual);
    QFETCH(double, opacity);

    MultiStateImage image(QStringLiteral(":/images/cross-icon"));
    image.setState({ 0, visual });
    const QImage picture = paintImage(image, QSize(100, 100));
    // These images are for looking at only: if the folder cannot be made they are skipped, and the
    // result of saving is not checked.
    const QString shots = QStringLiteral("/work/shots/kit-icon");
    if (QDir().mkpath(shots)) {
        const QImage onWhite = paintImage(image, QSize(100, 100), 0xffffffff);
        onWhite.save(
            QStringLiteral("%1/cross-%2.png").arg(shots, QString::fromLatin1(QTest::currentDataTag())));
    }

    // Black at the picture's opacity where the arms cross and along both diagonals...
    for (const QPoint& point :
        { QPoint(50, 50), QPoint(20, 20), QPoint(80, 20), QPoint(20, 80), QPoint(80, 80) }) {
        const QColor colour = picture.pixelColor(point);
        QCOMPARE(colour.red(), 0);
        // The tolerance leaves room for rounding to whole alpha levels: opacity 0.15 is 38.25, so
        // 37 to 39 pass.
        QVERIFY2(qAbs(colour.alpha() - opacity * 255) <= 1.5, qPrintable(QString::number(colour.alpha())));
    }
    // ...and nothing between the arms.
    for (const QPoint& point : { QPoint(50, 10), QPoint(10, 50), QPoint(90, 50), QPoint(50, 90) })
        QCOMPARE(picture.pixelColor(point).alpha(), 0);
}

// The rows fit one rule: the picture is |variant| * 4 + visual, and picture 0 if that number lies
// outside the icon.
void tst_MultiStateImage::statePictures_data()
{
    QTest::addColumn<int>("variants");
    QTest::addColumn<WidgetState>("state");
    QTest::addColumn<int>("picture");

    for (int visual = 0; visual < 4; ++visual) {
        QTest::addRow("variant 0, visual %d", visual) << 2 << WidgetState { 0, visual } << visual;
        QTest::addRow("variant 1, visual %d", visual) << 2 << WidgetState { 1, visual } << 4 + visual;
    }
    QTest::newRow("negative variant counts as positive") << 2 << WidgetState { -1, 2 } << 6;
    QTest::newRow("variant 1 of one") << 1 << WidgetState { 1, 0 } << 0;
    QTest::newRow("variant 1 of one, hover") << 1 << WidgetState { 1, 1 } << 0;
    QTest::newRow("variant 2 of two") << 2 << WidgetState { 2, 0 } << 0;
    QTest::newRow("visual beyond disabled") << 1 << WidgetState { 0, 7 } << 0;
    QTest::newRow("negative visual") << 2 << WidgetState { 0, -1 } << 0;
    // Only the sum is checked against the range, not the visual by itself: 1 * 4 - 1 = 3 lands on
    // the last picture of variant 0.
    QTest::newRow("negative visual of variant 1") << 2 << WidgetState { 1, -1 } << 3;
    // The magnitude of INT_MIN does not fit an int, and INT_MAX * 4 + 3 in the next row does not
    // either; both must end at picture 0 without overflowing on the way.
    QTest::newRow("lowest variant") << 2 << WidgetState { INT_MIN, 0 } << 0;
    QTest::newRow("highest variant") << 2 << WidgetState { INT_MAX, 3 } << 0;
}

void tst_MultiStateImage::statePictures()
{
    QFETCH(int, variants);
    QFETCH(WidgetState, state);
    QFETCH(int, picture);

    MultiStateImage image(iconPath(variants));
    QCOMPARE(image.stateCount(), variants);
    image.setState(state);
    // The state reads back as it was set, even where the icon has no such picture; the fallback
    // shows only in what is drawn.
    QCOMPARE(image.state(), state);
    const QImage drawn = paintImage(image, QSize(20, 20));
    QCOMPARE(drawn.pixel(10, 10), pictureColours[picture]);
}

void tst_MultiStateImage::renderedAtEverySize()
{
    MultiStateImage image(iconPath(1));
    // Coming back to 10 x 10 after 30 x 20 would expose a picture kept from the wrong size. Both
    // opposite corners are read, so a picture too small for the target fails.
    for (const QSize& size : { QSize(10, 10), QSize(30, 20), QSize(10, 10), QSize(7, 13) }) {
        const QImage drawn = paintImage(image, size);
        QCOMPARE(drawn.pixel(0, 0), pictureColours[0]);
        QCOMPARE(drawn.pixel(size.width() - 1, size.height() - 1), pictureColours[0]);
    }
    QImage empty(QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
    empty.fill(0);
    QPainter painter(&empty);
    // A target without width must leave the canvas untouched.
    image.paint(&painter, QRect(0, 0, 0, 4));
    painter.end();
    QCOMPARE(empty.pixel(1, 1), 0u);
}

void tst_MultiStateImage::offsetScales_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("expected");
    // A 6 x 6 picture at (4, 8) in a 20 x 20 icon: offset and size scale alike.
    QTest::newRow("design size") << QSize(20, 20) << QRect(4, 8, 6, 6);
    QTest::newRow("twice") << QSize(40, 40) << QRect(8, 16, 12, 12);
    // The axes scale separately: 30 / 20 = 1.5 turns x 4 into 6 and width 6 into 9, while y and
    // height stay.
    QTest::newRow("wider only") << QSize(30, 20) << QRect(6, 8, 9, 6);
}

void tst_MultiStateImage::offsetScales()
{
    QFETCH(QSize, size);
    QFETCH(QRect, expected);

    const QString path = m_dir.filePath(QStringLiteral("offset"));
    if (!QFile::exists(path)) {
        iconpack::IconWriter writer(QSize(20, 20));
        const int source = writer.addSource(QStringLiteral(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"6\" height=\"6\" viewBox=\"0 0 6 6\">"
            "<rect width=\"6\" height=\"6\" fill=\"#ff0000\"/></svg>"));
        // One variant needs four pictures; all of them share the one source here, so the default
        // state draws it.
        for (int i = 0; i < 4; ++i)
            writer.addPicture(source, QPointF(4, 8));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(writer.encode()) > 0);
    }
    MultiStateImage image(path);
    const QImage drawn = paintImage(image, size);

    // The picture's edges fall on whole pixels: full colour just inside, nothing just outside.
    for (const QPoint& inside : { expected.topLeft(), expected.bottomRight(), expected.center() })
        QCOMPARE(drawn.pixel(inside), pictureColours[0]);
    // QRect::bottomRight() is the last pixel inside, so one step further is already outside.
    for (const QPoint& outside : { expected.topLeft() - QPoint(1, 0), expected.topLeft() - QPoint(0, 1),
             expected.bottomRight() + QPoint(1, 0), expected.bottomRight() + QPoint(0, 1) })
        QCOMPARE(drawn.pixel(outside), 0u);
}

void tst_MultiStateImage::crossFade_data()
{
    QTest::addColumn<double>("progress");
    QTest::newRow("0") << 0.0;
    QTest::newRow("0.25") << 0.25;
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("1") << 1.0;
}

void tst_MultiStateImage::crossFade()
{
    QFETCH(double, progress);

    // Red (variant 0, normal) fades out, blue (variant 0, pressed) fades in, over white.
    const auto icon = MultiStateIcon::load(iconPath(1));
    QImage target(QSize(10, 10), QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    QPainter painter(&target);
    painter.setOpacity(0.3); // the fade sets its own opacities and gives this one back
    icon->paintTransition(&painter, target.rect(), { 0, 0 }, { 0, 2 }, progress);
    QCOMPARE(painter.opacity(), 0.3);
    painter.end();

    // The opacities follow the square root of progress, so the even mix comes at 0.25 and not at
    // 0.5. There red is 127.5, green 63.75 and blue 191.25.
    const double oldOpacity = 1 - std::sqrt(progress);
    const double newOpacity = std::sqrt(progress);
    if (progress == 0.25) {
        QCOMPARE(oldOpacity, 0.5);
        QCOMPARE(newOpacity, 0.5);
    }
    // Source-over, channel by channel: red over white, then blue over that.
    const double red = 255 * (1 - newOpacity);
    const double green = 255 * (1 - oldOpacity) * (1 - newOpacity);
    const double blue = 255 * newOpacity + 255 * (1 - oldOpacity) * (1 - newOpacity);
    const QColor pixel = target.pixelColor(5, 5);
    QVERIFY2(
        qAbs(pixel.red() - red) <= 2 && qAbs(pixel.green() - green) <= 2 && qAbs(pixel.blue() - blue) <= 2,
        qPrintable(
            QStringLiteral("got %1, expected (%2, %3, %4)").arg(pixel.name()).arg(red).arg(green).arg(blue)));
    QCOMPARE(pixel.alpha(), 255);
}

void tst_MultiStateImage::animatesToState()
{
    MultiStateImage image(iconPath(1));
    QSignalSpy repaints(&image, &MultiStateImage::repaintNeeded);
    const WidgetState hover { 0, 1 };
    image.animateToState(hover, 100);
    // The new state is reported at once, while the picture still has to fade.
    QCOMPARE(image.state(), hover);

    // While the fade runs, both pictures show through.
    const QColor midway = paintImage(image, QSize(10, 10)).pixelColor(5, 5);
    // The hover picture is pure green, so any red must come from the picture fading out.
    QVERIFY(midway.red() > 0);

    // The animation advances only while events are processed, which the QTRY macros do as they
    // wait. Three repaints show that the fade ran in steps instead of jumping.
    QTRY_VERIFY(repaints.count() >= 3);
    QTRY_COMPARE(paintImage(image, QSize(10, 10)).pixel(5, 5), pictureColours[1]);

    // Only repaints caused by setState() should count below. No events run before the next paint,
    // so the new picture must be there in full immediately.
    repaints.clear();
    image.setState({ 0, 3 });
    QCOMPARE(paintImage(image, QSize(10, 10)).pixel(5, 5), pictureColours[3]);
    QVERIFY(repaints.count() >= 1);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(tst_MultiStateImage)
#include "tst_multistateimage.moc"
