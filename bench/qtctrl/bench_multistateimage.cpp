// Costs of the multi-state image: decoding an icon file (the close cross, and a file of a
// hundred variants), drawing a picture from its cache, drawing at alternating sizes (every
// draw renders the SVG again) and one frame of a cross-fade. QtTest's QBENCHMARK; pass
// -tickcounter or -callgrind for steadier figures on a loaded machine.
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/base/multistateicon.h"
#include "qtctrl/base/multistateimage.h"
#include "tools/iconpack/iconwriter.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtTest>

using qtctrl::base::MultiStateIcon;

class bench_MultiStateImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }
    void decodeCross();
    void decodeHundredVariants();
    void paintCached();
    void paintAlternatingSizes();
    void paintCrossFade();

private:
    QByteArray m_cross;
    QImage m_target { QSize(40, 40), QImage::Format_ARGB32_Premultiplied };
};

void bench_MultiStateImage::initTestCase()
{
    qtctrl::animation::createAnimationManager();
    QFile file(QStringLiteral(":/images/cross-icon"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_cross = file.readAll();
}

void bench_MultiStateImage::decodeCross()
{
    QBENCHMARK
    {
        MultiStateIcon::decode(m_cross);
    }
}

void bench_MultiStateImage::decodeHundredVariants()
{
    iconpack::IconWriter writer(QSize(10, 10));
    const int source = writer.addSource(QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><path fill=\"#000000\" "
        "d=\"M1 0 5 4 9 0 10 1 6 5 10 9 9 10 5 6 1 10 0 9 4 5 0 1z\"/></svg>"));
    for (int i = 0; i < 400; ++i)
        writer.addPicture(source, QPointF(), { QColor::fromRgb(i % 256, i / 256, 0) });
    const QByteArray data = writer.encode();
    QBENCHMARK
    {
        MultiStateIcon::decode(data);
    }
}

void bench_MultiStateImage::paintCached()
{
    qtctrl::base::MultiStateImage image(QStringLiteral(":/images/cross-icon"));
    QPainter painter(&m_target);
    QBENCHMARK
    {
        image.paint(&painter, QRect(0, 0, 20, 20));
    }
}

void bench_MultiStateImage::paintAlternatingSizes()
{
    qtctrl::base::MultiStateImage image(QStringLiteral(":/images/cross-icon"));
    QPainter painter(&m_target);
    int round = 0;
    QBENCHMARK
    {
        const int side = (++round % 2) ? 20 : 21;
        image.paint(&painter, QRect(0, 0, side, side));
    }
}

void bench_MultiStateImage::paintCrossFade()
{
    const auto icon = MultiStateIcon::load(QStringLiteral(":/images/cross-icon"));
    QPainter painter(&m_target);
    QBENCHMARK
    {
        icon->paintTransition(&painter, QRect(0, 0, 20, 20), { 0, 0 }, { 0, 1 }, 0.25);
    }
}

QTEST_MAIN(bench_MultiStateImage)
#include "bench_multistateimage.moc"
