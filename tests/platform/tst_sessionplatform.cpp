#include "platform/sessionplatform.h"

#include <QtTest>

Q_DECLARE_METATYPE(platform::WindowPlatform)

class tst_SessionPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choice_data();
    void choice();
};

void tst_SessionPlatform::choice_data()
{
    using platform::WindowPlatform;
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<bool>("layerShell");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<bool>("chosenShell");
    QTest::addColumn<WindowPlatform>("expected");

    QTest::newRow("X11 session") << false << false << true << QByteArray() << false
                                 << WindowPlatform::Toolkit;
    QTest::newRow("layer shell, X server too")
        << true << true << true << QByteArray() << false << WindowPlatform::LayerShell;
    QTest::newRow("layer shell alone")
        << true << true << false << QByteArray() << false << WindowPlatform::LayerShell;
    QTest::newRow("no layer shell, X server")
        << true << false << true << QByteArray() << false << WindowPlatform::XWayland;
    QTest::newRow("neither") << true << false << false << QByteArray() << false << WindowPlatform::Compositor;
    // The user's platform stands, whatever the session offers.
    QTest::newRow("user chose X11 with a layer shell")
        << true << true << true << QByteArray("xcb") << false << WindowPlatform::Toolkit;
    QTest::newRow("user chose Wayland with an X server")
        << true << false << true << QByteArray("wayland") << false << WindowPlatform::Toolkit;
    QTest::newRow("user chose Wayland with a layer shell")
        << true << true << true << QByteArray("wayland") << false << WindowPlatform::LayerShell;
    QTest::newRow("user chose offscreen")
        << true << false << true << QByteArray("offscreen") << false << WindowPlatform::Toolkit;
    QTest::newRow("user chose a shell integration")
        << true << true << true << QByteArray() << true << WindowPlatform::Toolkit;
}

void tst_SessionPlatform::choice()
{
    QFETCH(bool, wayland);
    QFETCH(bool, layerShell);
    QFETCH(bool, display);
    QFETCH(QByteArray, chosen);
    QFETCH(bool, chosenShell);
    QFETCH(platform::WindowPlatform, expected);
    platform::SessionFacts facts;
    facts.waylandSession = wayland;
    facts.layerShell = layerShell;
    facts.xDisplay = display;
    facts.chosenPlatform = chosen;
    facts.chosenShell = chosenShell;
    QCOMPARE(platform::chooseWindowPlatform(facts), expected);
}

QTEST_GUILESS_MAIN(tst_SessionPlatform)
#include "tst_sessionplatform.moc"
