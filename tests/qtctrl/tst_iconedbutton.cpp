#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/dpi.h"
#include "qtctrl/iconedbutton.h"
#include "tools/iconpack/iconwriter.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

using qtctrl::IconedButton;
using qtctrl::base::WidgetState;

namespace {

// A rounded square in the state's colour with a white cross; one source, recoloured per picture.
const char crossSvg[]
    = "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24'>"
      "<rect x='0' y='0' width='24' height='24' rx='5' fill='#000000'/>"
      "<path d='M7 7 L17 17 M17 7 L7 17' stroke='#ffffff' stroke-width='3' stroke-linecap='round'/>"
      "</svg>";

const QColor normalColour(0x3b, 0x6f, 0xd4);
const QColor hoverColour(0x2f, 0x9e, 0x57);
const QColor pressedColour(0xc8, 0x40, 0x2f);
const QColor disabledColour(0x9a, 0xa0, 0xa6);

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// The fade draws the old picture at 1 - sqrt(p) over the white window, then the new one at sqrt(p);
// the progress p whose mix comes closest to a seen colour.
double fadeProgress(const QColor& seen, const QColor& from, const QColor& to)
{
    double best = 0;
    double bestError = 1e9;
    for (int i = 0; i <= 1000; ++i) {
        const double p = i / 1000.0;
        const double a = 1 - std::sqrt(p);
        const double b = std::sqrt(p);
        const auto mix = [&](int white, int old, int fresh) {
            return (white * (1 - a) + old * a) * (1 - b) + fresh * b;
        };
        const double error = std::pow(mix(255, from.red(), to.red()) - seen.red(), 2)
            + std::pow(mix(255, from.green(), to.green()) - seen.green(), 2)
            + std::pow(mix(255, from.blue(), to.blue()) - seen.blue(), 2);
        if (error < bestError) {
            bestError = error;
            best = p;
        }
    }
    return best;
}

QByteArray describe(const QColor& colour)
{
    return colour.name().toLatin1();
}

} // namespace

class tst_IconedButton : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }
    void init();
    void cleanup() { window.reset(); }

    void sizes();
    void badIconThrows();
    void placement_data();
    void placement();
    void statePictures_data();
    void statePictures();
    void crossFadeUsesDuration();
    void crossFadeTakes200ms();

private:
    QColor colourAt(const QPoint& inButton) const;

    QTemporaryDir dir;
    QString iconPath;
    std::unique_ptr<QWidget> window;
    IconedButton* button = nullptr;
};

void tst_IconedButton::initTestCase()
{
    qtctrl::animation::createAnimationManager();
    QVERIFY(dir.isValid());
    iconpack::IconWriter writer(QSize(24, 24));
    const int source = writer.addSource(QString::fromLatin1(crossSvg));
    for (const QColor& colour : { normalColour, hoverColour, pressedColour, disabledColour })
        writer.addPicture(source, QPointF(), { colour });
    iconPath = dir.filePath(QStringLiteral("square-cross"));
    QFile file(iconPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(writer.encode());
}

void tst_IconedButton::init()
{
    // A white window with the button in it; the real pointer parked outside.
    window = std::make_unique<QWidget>();
    window->setGeometry(300, 300, 200, 150);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    button = new IconedButton(iconPath, window.get());
    button->move(60, 40);
    QCursor::setPos(10, 10);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QColor tst_IconedButton::colourAt(const QPoint& inButton) const
{
    return window->grab().toImage().pixelColor(button->pos() + inButton);
}

void tst_IconedButton::sizes()
{
    const int dpi
        = qEnvironmentVariableIntValue("QT_FONT_DPI") ? qEnvironmentVariableIntValue("QT_FONT_DPI") : 96;
    const QSize expected(24 * dpi / 96, 24 * dpi / 96);
    QCOMPARE(button->imageSize(), expected);
    QCOMPARE(button->size(), expected);
    QCOMPARE(button->minimumSize(), expected);
    QCOMPARE(button->maximumSize(), expected);
    QCOMPARE(button->stateCount(), 1);
    QVERIFY(button->objectName().startsWith(QLatin1String("BaseButton")));
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);

    QCOMPARE(button->animationDuration(), 200);
    button->setAnimationDuration(0);
    QCOMPARE(button->animationDuration(), 0);
    button->setAnimationDuration(-1);
    QCOMPARE(button->animationDuration(), 200);
}

void tst_IconedButton::badIconThrows()
{
    const QString path = dir.filePath(QStringLiteral("not-an-icon"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<svg/>");
    file.close();
    QVERIFY_EXCEPTION_THROWN(IconedButton broken(path), std::runtime_error);
}

void tst_IconedButton::placement_data()
{
    QTest::addColumn<QSize>("buttonSize");
    QTest::addColumn<QSize>("iconSize");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("no icon size fills the button")
        << QSize(40, 40) << QSize() << QPoint() << QRect(0, 0, 40, 40);
    QTest::newRow("centred") << QSize(40, 40) << QSize(24, 24) << QPoint() << QRect(8, 8, 24, 24);
    QTest::newRow("shifted right and up")
        << QSize(40, 40) << QSize(24, 24) << QPoint(2, -1) << QRect(10, 7, 24, 24);
    QTest::newRow("odd room rounds down")
        << QSize(41, 43) << QSize(24, 24) << QPoint() << QRect(8, 9, 24, 24);
    // Negative room: the half truncates toward zero, -3 / 2 is -1.
    QTest::newRow("icon larger than button")
        << QSize(21, 21) << QSize(24, 24) << QPoint() << QRect(-1, -1, 24, 24);
    QTest::newRow("offset only, no icon size")
        << QSize(40, 40) << QSize() << QPoint(5, 5) << QRect(0, 0, 40, 40);
}

void tst_IconedButton::placement()
{
    QFETCH(QSize, buttonSize);
    QFETCH(QSize, iconSize);
    QFETCH(QPoint, offset);
    QFETCH(QRect, expected);

    button->setFixedSize(buttonSize);
    button->setIconSize(iconSize);
    button->setIconOffsetX(offset.x());
    button->setIconOffsetY(offset.y());
    const QImage image = window->grab().toImage().copy(QRect(button->pos(), button->size()));
    QVERIFY(!image.isNull());

    const QRect& inside = expected; // left(), right(), top(), bottom() are the outermost icon pixels
    const int midX = expected.center().x(), midY = expected.center().y();
    const auto check = [&](const QPoint& p, bool icon) {
        if (!image.rect().contains(p))
            return true; // cut off by the button's edge
        const QColor c = image.pixelColor(p);
        return icon ? near(c, normalColour) : near(c, Qt::white);
    };
    // The square's colour along each inner edge, white one pixel beyond it.
    const QList<QPair<QPoint, bool>> probes {
        { QPoint(midX, inside.top() + 1), true },
        { QPoint(midX, inside.bottom() - 1), true },
        { QPoint(inside.left(), midY - 4), true },
        { QPoint(inside.right(), midY - 4), true },
        { QPoint(midX, inside.top() - 1), false },
        { QPoint(midX, inside.bottom() + 1), false },
        { QPoint(inside.left() - 1, midY - 4), false },
        { QPoint(inside.right() + 1, midY - 4), false },
    };
    for (const auto& probe : probes) {
        const QByteArray what = QByteArray::number(probe.first.x()) + ','
            + QByteArray::number(probe.first.y()) + ' '
            + describe(image.rect().contains(probe.first) ? image.pixelColor(probe.first) : QColor());
        QVERIFY2(check(probe.first, probe.second), what.constData());
    }

    // Resizing keeps the placement rule.
    if (!iconSize.isEmpty()) {
        button->setFixedSize(buttonSize + QSize(10, 10));
        QTRY_VERIFY(near(colourAt(QPoint(midX + 5, inside.top() + 5 + 1)), normalColour));
    }
}

void tst_IconedButton::statePictures_data()
{
    QTest::addColumn<int>("visual");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("normal") << int(WidgetState::Normal) << normalColour;
    QTest::newRow("hover") << int(WidgetState::Hover) << hoverColour;
    QTest::newRow("pressed") << int(WidgetState::Pressed) << pressedColour;
    QTest::newRow("disabled") << int(WidgetState::Disabled) << disabledColour;
}

void tst_IconedButton::statePictures()
{
    QFETCH(int, visual);
    QFETCH(QColor, colour);

    // Drawn at its own size, centred in a larger button, as the notification's close button is.
    button->setFixedSize(48, 48);
    button->setIconSize(button->imageSize());
    const QPoint probe(24, 12 + qtctrl::dpi::scaleY(2));

    const QPoint centre = button->rect().center();
    if (visual == WidgetState::Hover || visual == WidgetState::Pressed) {
        QTest::mouseMove(button, centre);
        QTRY_VERIFY(button->underMouse());
    }
    if (visual == WidgetState::Pressed)
        QTest::mousePress(button, Qt::LeftButton, {}, centre);
    if (visual == WidgetState::Disabled)
        button->setEnabled(false);

    QCOMPARE(button->state().visual, visual);
    QTRY_VERIFY2(near(colourAt(probe), colour), describe(colourAt(probe)).constData());

    const QByteArray shots = qgetenv("VORNETH_SHOTS_DIR");
    if (!shots.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(shots));
        const QImage shot = window->grab(QRect(button->pos(), button->size())).toImage();
        const QString name = QString::fromLocal8Bit(shots)
            + QStringLiteral("/iconedbutton-%1dpi-%2")
                  .arg(qtctrl::dpi::logicalDpiX())
                  .arg(QLatin1String(QTest::currentDataTag()));
        QVERIFY(shot.save(name + QStringLiteral(".png")));
        QVERIFY(shot.scaled(shot.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation)
                    .save(name + QStringLiteral("-x4.png")));
    }
    if (visual == WidgetState::Pressed)
        QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
}

void tst_IconedButton::crossFadeUsesDuration()
{
    // A slow fade is caught half-way: neither the old picture nor the new one yet.
    button->setAnimationDuration(20000);
    const QPoint probe(button->width() / 2, 2);
    QTRY_VERIFY(near(colourAt(probe), normalColour));
    QTest::mouseMove(button, button->rect().center());
    QTRY_VERIFY(button->underMouse());
    QTRY_VERIFY(!near(colourAt(probe), normalColour, 6));
    const QColor mixed = colourAt(probe);
    QVERIFY2(!near(mixed, hoverColour, 6), describe(mixed).constData());

    // A fast fade back lands on the picture of the new state.
    button->setAnimationDuration(50);
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QTRY_VERIFY(!button->underMouse());
    QTRY_VERIFY2(near(colourAt(probe), normalColour), describe(colourAt(probe)).constData());
}

void tst_IconedButton::crossFadeTakes200ms()
{
    // The default fade, normal to disabled, sampled as it is drawn: the progress each frame shows
    // against the time since the change.
    const QPoint probe(button->width() / 2, 2);
    QTRY_VERIFY(near(colourAt(probe), normalColour));
    struct Sample {
        qint64 at;
        double progress;
        QColor colour;
    };
    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    button->setEnabled(false); // reports the new state at once
    while (clock.elapsed() < 5000) {
        QTest::qWait(4);
        const qint64 at = clock.elapsed();
        const QColor colour = colourAt(probe);
        samples.push_back({ at, fadeProgress(colour, normalColour, disabledColour), colour });
        if (near(colour, disabledColour, 1))
            break;
    }
    QByteArray seen = "ms:progress";
    for (const Sample& sample : samples)
        seen += ' ' + QByteArray::number(sample.at) + ':' + QByteArray::number(sample.progress, 'f', 2);
    QVERIFY2(near(samples.back().colour, disabledColour, 1), seen.constData());

    // A frame shows the progress of the last step before it: never ahead of the clock, and the
    // fade is not over before 200 ms.
    double closest = 0;
    for (const Sample& sample : samples) {
        QVERIFY2(sample.progress * 200 <= sample.at + 10, seen.constData());
        if (sample.at >= 100 && sample.progress < 0.98)
            closest = qMax(closest, sample.progress * 200 / sample.at);
    }
    QVERIFY2(samples.back().at >= 190, seen.constData());
    // Load only makes frames lag behind the clock, so the frame that lags least shows the pace:
    // within a tick or so of the clock, where a fade of twice the length would stay at half of it.
    QVERIFY2(closest >= 0.75, seen.constData());
}

QTEST_MAIN(tst_IconedButton)
#include "tst_iconedbutton.moc"
