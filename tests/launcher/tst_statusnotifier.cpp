#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"
#include "tests/support/statusnotifieritem.h"
#include "tests/support/statusnotifierwatcher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One image of an item's icon: width, height, ARGB32 pixels in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(IconPixmap)

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The tray host's panel, started by the test: 200 x 32 pixels in the top right corner.
const QRect panel(1720, 0, 200, 32);

QRect dockedIcon(qint64 pid)
{
    for (const testsupport::Window& window : testsupport::viewableWindows(pid)) {
        if (panel.contains(window.geometry))
            return window.geometry;
    }
    return {};
}

// The launcher shows no window of its own here but its menu.
QRect openMenu(qint64 pid)
{
    for (const testsupport::Window& window : testsupport::viewableWindows(pid)) {
        if (!panel.contains(window.geometry) && window.geometry.width() > 20 && window.geometry.height() > 20)
            return window.geometry;
    }
    return {};
}

QDBusMessage call(const QString& service, const QString& path, const QString& interface,
    const QString& method, const QVariantList& arguments = {})
{
    return testsupport::callAndWait(
        QDBusConnection::sessionBus(), service, path, interface, method, arguments);
}

} // namespace

class tst_StatusNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void item();
    void menu();
    void activateOpensMenuAtCursor_data();
    void activateOpensMenuAtCursor();
    void menuEvent_data();
    void menuEvent();
    void panelRestart();
    void lateXEmbedHost_data();
    void lateXEmbedHost();
    void lateWatcher_data();
    void lateWatcher();

private:
    void startLauncher();
    void startTrayer();
    // Starts the watcher and the launcher and waits for the launcher's item; false on failure.
    bool startWithItem();
    QVariant itemProperty(const QString& name);
    QList<testsupport::MenuEntry> menuEntries();

    QTemporaryDir folder;
    QProcess launcher;
    QProcess trayer;
    std::unique_ptr<testsupport::StatusNotifierWatcher> watcher;
    QString itemService;
    QString itemPath;
};

void tst_StatusNotifier::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<QList<IconPixmap>>();
}

void tst_StatusNotifier::init()
{
    // Also forgets the URLs handed over so far.
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_StatusNotifier::cleanup()
{
    testsupport::xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    for (QProcess* process : { &launcher, &trayer }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    watcher.reset();
    itemService.clear();
    itemPath.clear();
}

// Long delays and no main application: the launcher waits in the tray until the test acts.
void tst_StatusNotifier::startLauncher()
{
    testsupport::startLauncher(launcher, folder.filePath(QString::fromLatin1(QTest::currentTestFunction())),
        { { QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"), QStringLiteral("3600") },
            { QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("3600") },
            { QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("3600") },
            { QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1") } });
}

// An XEmbed tray in the panel's place.
void tst_StatusNotifier::startTrayer()
{
    trayer.setStandardOutputFile(QProcess::nullDevice());
    trayer.setStandardErrorFile(QProcess::nullDevice());
    trayer.start(QStringLiteral("trayer"),
        { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
            QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
            QStringLiteral("200"), QStringLiteral("--height"), QStringLiteral("32") });
    QVERIFY(trayer.waitForStarted());
}

bool tst_StatusNotifier::startWithItem()
{
    watcher = std::make_unique<testsupport::StatusNotifierWatcher>();
    if (!watcher->start())
        return false;
    QSignalSpy registered(watcher.get(), &testsupport::StatusNotifierWatcher::StatusNotifierItemRegistered);
    startLauncher();
    if (!registered.wait(10000))
        return false;
    const QString item = registered.first().first().toString();
    const int slash = item.indexOf(QLatin1Char('/'));
    itemService = item.left(slash);
    itemPath = item.mid(slash);
    return true;
}

QVariant tst_StatusNotifier::itemProperty(const QString& name)
{
    return testsupport::itemProperty(QDBusConnection::sessionBus(), itemService, itemPath, name);
}

QList<testsupport::MenuEntry> tst_StatusNotifier::menuEntries()
{
    return testsupport::itemMenu(QDBusConnection::sessionBus(), itemService, itemPath);
}

// What a panel reads to draw the item and its tooltip.
void tst_StatusNotifier::item()
{
    QVERIFY(startWithItem());
    QCOMPARE(itemProperty(QStringLiteral("Title")).toString(), QStringLiteral("VornethNotifier"));
    QCOMPARE(itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    // Not a menu-only item: a left click reaches the launcher as Activate.
    QCOMPARE(itemProperty(QStringLiteral("ItemIsMenu")), QVariant(false));

    // The icon travels as pixels, since no icon theme holds it; each size is the tray image scaled.
    const QList<IconPixmap> pixmaps
        = qdbus_cast<QList<IconPixmap>>(itemProperty(QStringLiteral("IconPixmap")).value<QDBusArgument>());
    QVERIFY(!pixmaps.isEmpty());
    const QImage original(QStringLiteral(VORNETH_TRAY_ICON));
    QVERIFY(!original.isNull());
    for (const IconPixmap& pixmap : pixmaps) {
        QVERIFY(pixmap.width > 0 && pixmap.height > 0);
        QCOMPARE(pixmap.pixels.size(), pixmap.width * pixmap.height * 4);
        QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
        for (int y = 0; y < pixmap.height; ++y) {
            for (int x = 0; x < pixmap.width; ++x) {
                const auto* bytes
                    = reinterpret_cast<const uchar*>(pixmap.pixels.constData()) + 4 * (y * pixmap.width + x);
                image.setPixel(x, y, qRgba(bytes[1], bytes[2], bytes[3], bytes[0]));
            }
        }
        image.save(QStringLiteral(VORNETH_SCREENSHOTS "/statusnotifier-icon-%1.png").arg(pixmap.width));
        const QImage expected
            = original.scaled(pixmap.width, pixmap.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
        int worst = 0;
        for (int y = 0; y < pixmap.height; ++y) {
            for (int x = 0; x < pixmap.width; ++x) {
                // Premultiplied: the colour of a fully transparent pixel is nothing anyone sees.
                const QRgb a = qPremultiply(image.pixel(x, y));
                const QRgb b = qPremultiply(expected.pixel(x, y));
                worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
            }
        }
        QVERIFY2(worst <= 2,
            qPrintable(QStringLiteral("%1 px: a channel off by %2").arg(pixmap.width).arg(worst)));
    }
}

void tst_StatusNotifier::menu()
{
    QVERIFY(startWithItem());
    const QList<testsupport::MenuEntry> entries = menuEntries();
    // The launcher sent every registration before it answered; asked over the bus, the watcher has
    // them all.
    const QDBusMessage items = call(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"),
        { QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems") });
    QCOMPARE(items.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(items.arguments().first().value<QDBusVariant>().variant().toStringList().size(), 1);

    QStringList labels;
    for (const testsupport::MenuEntry& entry : entries) {
        labels << entry.properties.value(QStringLiteral("label")).toString();
        QVERIFY(entry.properties.value(QStringLiteral("visible"), true).toBool());
        QVERIFY(entry.properties.value(QStringLiteral("enabled"), true).toBool());
    }
    QCOMPARE(labels, (QStringList { QStringLiteral("Open Vorneth"), QStringLiteral("Exit") }));
}

void tst_StatusNotifier::activateOpensMenuAtCursor_data()
{
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QString>("method");
    QTest::newRow("top panel") << QPoint(1900, 10) << QStringLiteral("Activate");
    QTest::newRow("bottom panel") << QPoint(40, 1070) << QStringLiteral("Activate");
    // A panel that draws no menus asks the item to show its own on a right click.
    QTest::newRow("right click, panel without menus") << QPoint(1900, 10) << QStringLiteral("ContextMenu");
}

// A host calls Activate on a left click: the launcher opens its menu at the mouse, as in an XEmbed tray.
void tst_StatusNotifier::activateOpensMenuAtCursor()
{
    QFETCH(QPoint, cursor);
    QFETCH(QString, method);
    QVERIFY(startWithItem());
    QVERIFY(openMenu(launcher.processId()).isNull());
    testsupport::xdotool(
        { QStringLiteral("mousemove"), QString::number(cursor.x()), QString::number(cursor.y()) });
    const QDBusMessage reply = call(itemService, itemPath, itemInterface, method, { cursor.x(), cursor.y() });
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QRect menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = openMenu(launcher.processId())).isValid(), 10000);
    testsupport::screenshot(QStringLiteral(VORNETH_SCREENSHOTS "/statusnotifier-menu-")
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
        + QStringLiteral(".png"));
    // Near the screen's edge the menu is moved to fit, keeping a corner at the mouse.
    QVERIFY2(menu.adjusted(-2, -2, 2, 2).contains(cursor),
        qPrintable(QStringLiteral("menu %1,%2 %3x%4")
                       .arg(menu.x())
                       .arg(menu.y())
                       .arg(menu.width())
                       .arg(menu.height())));
    QVERIFY(menu.height() > menu.width() / 4); // two entries stacked
}

void tst_StatusNotifier::menuEvent_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("Open Vorneth") << "Open Vorneth"
                                  << QStringList { QStringLiteral(
                                         "vorneth://register?actionSource=launcher&browserType=embedded") };
    QTest::newRow("Exit") << "Exit" << QStringList();
}

// A host shows the menu itself and sends the entry the user clicked.
void tst_StatusNotifier::menuEvent()
{
    QFETCH(QString, label);
    QFETCH(QStringList, urls);
    QVERIFY(startWithItem());
    QVERIFY(testsupport::clickMenuEntry(QDBusConnection::sessionBus(), itemService, itemPath, label));

    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QFile standardError(folder.filePath(QStringLiteral("menuEvent.stderr")));
    QVERIFY(standardError.open(QIODevice::ReadOnly));
    QVERIFY2(launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0,
        standardError.readAll().right(3000).constData());
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), urls, 10000);
}
// A panel that restarts (after a crash, or a change of its settings) starts with no items: the
// launcher registers its item again, menu and all.
void tst_StatusNotifier::panelRestart()
{
    QVERIFY(startWithItem());
    watcher->stop();
    QSignalSpy registered(watcher.get(), &testsupport::StatusNotifierWatcher::StatusNotifierItemRegistered);
    QVERIFY(watcher->start());
    QVERIFY(registered.wait(10000));
    QCOMPARE(registered.first().first().toString(), itemService + itemPath);
    QStringList labels;
    for (const testsupport::MenuEntry& entry : menuEntries())
        labels << entry.properties.value(QStringLiteral("label")).toString();
    QCOMPARE(labels, (QStringList { QStringLiteral("Open Vorneth"), QStringLiteral("Exit") }));
    QCOMPARE(launcher.state(), QProcess::Running);
}

void tst_StatusNotifier::lateXEmbedHost_data()
{
    QTest::addColumn<bool>("watcherWithoutHost");
    QTest::newRow("no watcher") << false;
    // A watcher whose panel draws nothing, or has not come up yet, is no tray.
    QTest::newRow("watcher without host") << true;
}

// The panel comes up after the launcher, as when programs start at sign-in before the panel does.
void tst_StatusNotifier::lateXEmbedHost()
{
    QFETCH(bool, watcherWithoutHost);
    if (watcherWithoutHost) {
        watcher = std::make_unique<testsupport::StatusNotifierWatcher>();
        QVERIFY(watcher->start(false));
    }
    startLauncher();
    QVERIFY(launcher.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(5000);
    QCOMPARE(launcher.state(), QProcess::Running);
    QVERIFY(dockedIcon(launcher.processId()).isNull());

    startTrayer();
    QVERIFY(clock.elapsed() >= 5000);
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(launcher.processId())).isValid(), 10000);
    testsupport::screenshot(QStringLiteral(VORNETH_SCREENSHOTS "/statusnotifier-late-tray-")
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
        + QStringLiteral(".png"));
    if (watcher)
        QVERIFY(watcher->registeredItems().isEmpty());
}

void tst_StatusNotifier::lateWatcher_data()
{
    QTest::addColumn<bool>("xembedTray");
    QTest::addColumn<bool>("watcherWithoutHost");
    QTest::newRow("no tray at first") << false << false;
    // The icon moves from the XEmbed tray to the panel that hosts items: in one place at a time.
    QTest::newRow("XEmbed tray at first") << true << false;
    // The panel's watcher is up, its host (the panel that draws) registers later.
    QTest::newRow("watcher before its host") << false << true;
}

// At sign-in the launcher may start before the panel that hosts status-notifier items: the item
// comes when the panel does, and again when the panel restarts.
void tst_StatusNotifier::lateWatcher()
{
    QFETCH(bool, xembedTray);
    QFETCH(bool, watcherWithoutHost);
    if (xembedTray)
        startTrayer();
    watcher = std::make_unique<testsupport::StatusNotifierWatcher>();
    if (watcherWithoutHost)
        QVERIFY(watcher->start(false));
    startLauncher();
    const QString logPath = folder.filePath(QStringLiteral("lateWatcher.log"));
    // Up, with its settings logged.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(logPath).size() > 0, 10000);
    if (xembedTray)
        QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(launcher.processId()).isValid(), 10000);

    QSignalSpy registered(watcher.get(), &testsupport::StatusNotifierWatcher::StatusNotifierItemRegistered);
    if (watcherWithoutHost)
        QVERIFY(
            call(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierHost"),
                { QStringLiteral("org.kde.StatusNotifierHost-test") })
                .type()
            == QDBusMessage::ReplyMessage);
    else
        QVERIFY(watcher->start());
    QVERIFY(registered.wait(10000));
    const QString item = registered.first().first().toString();
    itemService = item.left(item.indexOf(QLatin1Char('/')));
    itemPath = item.mid(itemService.size());
    QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(launcher.processId()).isNull(), 5000);
    QStringList labels;
    for (const testsupport::MenuEntry& entry : menuEntries())
        labels << entry.properties.value(QStringLiteral("label")).toString();
    QCOMPARE(labels, (QStringList { QStringLiteral("Open Vorneth"), QStringLiteral("Exit") }));

    // The panel restarts: the item is registered again, and stays out of the XEmbed tray meanwhile.
    watcher->stop();
    registered.clear();
    QVERIFY(watcher->start());
    QVERIFY(registered.wait(10000));
    QCOMPARE(registered.first().first().toString(), item);
    QCOMPARE(watcher->registeredItems(), QStringList { item });
    QVERIFY(dockedIcon(launcher.processId()).isNull());
    QVERIFY(testsupport::clickMenuEntry(
        QDBusConnection::sessionBus(), itemService, itemPath, QStringLiteral("Open Vorneth")));
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(),
        QStringList { QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded") },
        10000);
}

QTEST_GUILESS_MAIN(tst_StatusNotifier)
#include "tst_statusnotifier.moc"
