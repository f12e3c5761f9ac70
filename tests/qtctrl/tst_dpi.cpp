#include "qtctrl/dpi.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <climits>

Q_DECLARE_METATYPE(QMargins)

// Runs once per screen set-up (see CMakeLists.txt); VORNETH_EXPECTED_DPI names the logical DPI that
// set-up gives, and each table holds the expected result for every DPI we run at.
class tst_Dpi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void logicalDpi();
    void scaleLength_data();
    void scaleLength();
    void scalePoint_data();
    void scalePoint();
    void scaleSize_data();
    void scaleSize();
    void scaleMargins_data();
    void scaleMargins();
    void scaleRect_data();
    void scaleRect();
    void largeValuesDoNotOverflow();
    void toDevicePixelsAtRatioOne();

private:
    template<typename T>
    void addRow(
        const char* name, const T& input, const T& at96, const T& at120, const T& at143, const T& at144);
    template<typename T> void compareScaled();

    int m_dpi = 0;
};

void tst_Dpi::initTestCase()
{
    m_dpi = qEnvironmentVariableIntValue("VORNETH_EXPECTED_DPI");
    QVERIFY2(m_dpi == 96 || m_dpi == 120 || m_dpi == 143 || m_dpi == 144, "VORNETH_EXPECTED_DPI");
}

// Xvfb's -dpi 144 yields about 143.86 x 143.62 logical DPI, which counts as 143.
void tst_Dpi::logicalDpi()
{
    QCOMPARE(qtctrl::dpi::logicalDpiX(), m_dpi);
    QCOMPARE(qtctrl::dpi::logicalDpiY(), m_dpi);
    QCOMPARE(qtctrl::dpi::devicePixelRatio(), 1.0);
}

template<typename T>
void tst_Dpi::addRow(
    const char* name, const T& input, const T& at96, const T& at120, const T& at143, const T& at144)
{
    QTest::newRow(name) << input
                        << (m_dpi == 96           ? at96
                                   : m_dpi == 120 ? at120
                                   : m_dpi == 143 ? at143
                                                  : at144);
}

template<typename T> void tst_Dpi::compareScaled()
{
    QFETCH(T, input);
    QFETCH(T, expected);
    if constexpr (std::is_same_v<T, int>) {
        QCOMPARE(qtctrl::dpi::scaleX(input), expected);
        QCOMPARE(qtctrl::dpi::scaleY(input), expected);
    } else {
        QCOMPARE(qtctrl::dpi::scale(input), expected);
    }
}

#define EXPECTED_COLUMNS(Type)                                                                               \
    QTest::addColumn<Type>("input");                                                                         \
    QTest::addColumn<Type>("expected")

// v * dpi / 96 with the division truncating toward zero, negative values included.
void tst_Dpi::scaleLength_data()
{
    EXPECTED_COLUMNS(int);
    addRow<int>("0", 0, 0, 0, 0, 0);
    addRow<int>("1", 1, 1, 1, 1, 1);
    addRow<int>("3", 3, 3, 3, 4, 4);
    addRow<int>("4", 4, 4, 5, 5, 6);
    addRow<int>("5", 5, 5, 6, 7, 7);
    addRow<int>("16", 16, 16, 20, 23, 24);
    addRow<int>("90", 90, 90, 112, 134, 135);
    addRow<int>("382", 382, 382, 477, 569, 573);
    addRow<int>("-1", -1, -1, -1, -1, -1);
    addRow<int>("-5", -5, -5, -6, -7, -7);
}

void tst_Dpi::scaleLength()
{
    compareScaled<int>();
}

void tst_Dpi::scalePoint_data()
{
    EXPECTED_COLUMNS(QPoint);
    addRow<QPoint>("mixed signs", { 10, -3 }, { 10, -3 }, { 12, -3 }, { 14, -4 }, { 15, -4 });
    addRow<QPoint>("origin", { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 });
}

void tst_Dpi::scalePoint()
{
    compareScaled<QPoint>();
}

// A component that would come out negative keeps its input value, so invalid sizes stay invalid.
void tst_Dpi::scaleSize_data()
{
    EXPECTED_COLUMNS(QSize);
    addRow<QSize>("invalid", { -1, -1 }, { -1, -1 }, { -1, -1 }, { -1, -1 }, { -1, -1 });
    addRow<QSize>("zero width", { 0, 10 }, { 0, 10 }, { 0, 12 }, { 0, 14 }, { 0, 15 });
    addRow<QSize>("icon", { 44, 44 }, { 44, 44 }, { 55, 55 }, { 65, 65 }, { 66, 66 });
    addRow<QSize>("card", { 382, 90 }, { 382, 90 }, { 477, 112 }, { 569, 134 }, { 573, 135 });
    addRow<QSize>("negative width", { -5, 10 }, { -5, 10 }, { -5, 12 }, { -5, 14 }, { -5, 15 });
}

void tst_Dpi::scaleSize()
{
    compareScaled<QSize>();
}

// Left and right follow the horizontal DPI, top and bottom the vertical one, each on its own.
void tst_Dpi::scaleMargins_data()
{
    EXPECTED_COLUMNS(QMargins);
    addRow<QMargins>(
        "uneven", { 1, 2, 3, 4 }, { 1, 2, 3, 4 }, { 1, 2, 3, 5 }, { 1, 2, 4, 5 }, { 1, 3, 4, 6 });
    addRow<QMargins>("shadow", { 16, 16, 16, 16 }, { 16, 16, 16, 16 }, { 20, 20, 20, 20 }, { 23, 23, 23, 23 },
        { 24, 24, 24, 24 });
}

void tst_Dpi::scaleMargins()
{
    compareScaled<QMargins>();
}

// Width and height are scaled on their own, not derived from the scaled corners.
void tst_Dpi::scaleRect_data()
{
    EXPECTED_COLUMNS(QRect);
    addRow<QRect>("card", { 10, 10, 100, 50 }, { 10, 10, 100, 50 }, { 12, 12, 125, 62 }, { 14, 14, 148, 74 },
        { 15, 15, 150, 75 });
    addRow<QRect>("corners round apart", { 3, 3, 3, 3 }, { 3, 3, 3, 3 }, { 3, 3, 3, 3 }, { 4, 4, 4, 4 },
        { 4, 4, 4, 4 });
    addRow<QRect>("negative origin", { -10, -10, 20, 20 }, { -10, -10, 20, 20 }, { -12, -12, 25, 25 },
        { -14, -14, 29, 29 }, { -15, -15, 30, 30 });
}

void tst_Dpi::scaleRect()
{
    compareScaled<QRect>();
}

// The "no maximum" widget size times the DPI does not fit in 32 bits; the result itself does.
void tst_Dpi::largeValuesDoNotOverflow()
{
    const int expected = int(qint64(QWIDGETSIZE_MAX) * m_dpi / 96);
    QCOMPARE(qtctrl::dpi::scaleX(QWIDGETSIZE_MAX), expected);
    QCOMPARE(qtctrl::dpi::scale(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)), QSize(expected, expected));
    // Results beyond the int range saturate.
    QCOMPARE(qtctrl::dpi::scaleY(INT_MAX), INT_MAX);
    QCOMPARE(qtctrl::dpi::scaleY(INT_MIN), INT_MIN);
}

void tst_Dpi::toDevicePixelsAtRatioOne()
{
    QCOMPARE(qtctrl::dpi::toDevicePixels(QSize(44, 44)), QSize(44, 44));
    QCOMPARE(qtctrl::dpi::toDevicePixels(QSize(0, 7)), QSize(0, 7));
}

QTEST_MAIN(tst_Dpi)
#include "tst_dpi.moc"
