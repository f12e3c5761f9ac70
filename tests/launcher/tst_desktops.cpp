#include "tests/support/cardshot.h"
#include "tests/support/desktopshell.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"
#include "tests/support/statusnotifieritem.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

using testsupport::DesktopShell;

namespace {

using Settings = QList<QPair<QString, QString>>;

const QString desktopId = QStringLiteral("QZK.VornethLauncher.NG");
const QString registrationUrl
    = QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded");
const QString launchLine
    = QStringLiteral("Launching main app because notification was activated. Quitting...");
const QString dismissedLine = QStringLiteral("Toast Dismissed.  \"The user dismissed this toast\"");

// The English reminders, any of which the first one may be.
const QStringList reminderTexts {
    QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!"),
    QStringLiteral("Your new friends miss you"),
    QStringLiteral("Don't forget to register! You're seconds away from watching live videos!"),
    QStringLiteral("Did you forget about your new friends on Vorneth? Register now!"),
    QStringLiteral("Millions of people are waiting to chat with you now!"),
    QStringLiteral("What are you waiting for? Your new friends are HERE!"),
    QStringLiteral("You're missing out on some amazing live videos! Tap to start watching NOW!"),
    QStringLiteral("Did we lose you? You're seconds away from meeting new friends!"),
};

// A reminder at the first tick, a tick a second, nothing else for the minutes a row takes.
const Settings remindAtOnce { { QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"),
                                  QStringLiteral("1") },
    { QStringLiteral("VNLITE_IDLE_CHECK_INTERVAL_SECONDS"), QStringLiteral("0") },
    { QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("0") },
    { QStringLiteral("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS"), QStringLiteral("100000") } };

// Pixels of the reminder's round icon: the launcher's blue (#1E88E5), closely, scaled or not.
int iconPixels(const QImage& image, const QRect& within)
{
    int count = 0;
    const QRect area = within.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qAbs(qRed(pixel) - 0x1e) <= 8 && qAbs(qGreen(pixel) - 0x88) <= 8
                && qAbs(qBlue(pixel) - 0xe5) <= 8;
        }
    }
    return count;
}

DesktopShell::Kind desktopOfThisRun(QString* name)
{
    // One desktop a run: each is started once, and the three would not fit on the machine at once.
    *name = qEnvironmentVariable("VORNETH_DESKTOP");
    if (*name == QLatin1String("plasma"))
        return DesktopShell::Kind::Plasma;
    if (*name == QLatin1String("sway"))
        return DesktopShell::Kind::Sway;
    *name = QStringLiteral("gnome");
    return DesktopShell::Kind::Gnome;
}

} // namespace

// The real launcher in the full desktops people sign in to, each started headless once for the
// whole run as another user (VORNETH_DESKTOP: gnome, plasma or sway): GNOME Shell with its tray
// extension, Plasma's shell on KWin, sway with mako. What the user sees is read from the shells'
// own state where they offer one (GNOME's script interface, makoctl, the watcher's items) and
// from their own screenshots.
class tst_Desktops : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void nativeReminder_data();
    void nativeReminder();
    void cards();
    void trayMenu_data();
    void trayMenu();
    void signInOrder_data();
    void signInOrder();

private:
    void startLauncher(const Settings& settings);
    void stopLauncher();
    QString logText() const;
    QStringList recordedUrls() const;
    void saveShot(const QImage& shot, const QString& name) const;
    // The reminder as the desktop holds it: title, text, icon, the sender's name; an empty text
    // when it is all there, else what is missing.
    QString nativeReminderShown();
    // Works the reminder's default action, or dismisses it, as the user does on this desktop.
    bool actOnReminder(bool activate);
    // The launcher's item among those the desktop's watcher holds; false when none came in time.
    bool waitForItem(QString* service, QString* path, int timeoutMs = 20000);
    // Whether the desktop's own tray shows the item (GNOME's top bar, Plasma's panel, the bar).
    QString trayShows(const QString& service);

    DesktopShell::Kind kind = DesktopShell::Kind::Gnome;
    QString desktop;
    std::unique_ptr<DesktopShell> shell;
    QProcess launcher;
    QString logPath;
    QString urlLog;
    QString appdata;
    QRect reminderArea; // where the desktop draws its notifications
};

void tst_Desktops::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    kind = desktopOfThisRun(&desktop);
    shell = std::make_unique<DesktopShell>();
    // Installed as the package installs them, in the user's own data folder: the desktop entry that
    // names the sender, its icons, and the handler of vorneth:// (the stand-in main application).
    shell->addHomeFile(QStringLiteral(".local/share/applications/") + desktopId + QStringLiteral(".desktop"),
        QStringLiteral(VORNETH_DESKTOP_ENTRY));
    for (const QString& size :
        QDir(QStringLiteral(VORNETH_ICON_THEME)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        shell->addHomeFile(QStringLiteral(".local/share/icons/hicolor/%1/apps/%2.png").arg(size, desktopId),
            QStringLiteral(VORNETH_ICON_THEME "/%1/apps/%2.png").arg(size, desktopId));
    shell->addHomeFile(QStringLiteral("vorneth-standin"), testsupport::standinPath());
    // The program itself on the user's path, where the entry's Exec finds it: a desktop entry whose
    // program is missing is no application to GNOME.
    shell->addHomeFile(QStringLiteral(".local/bin/VornethLauncher"), testsupport::launcherPath());
    const QString why = shell->start(kind);
    // The desktop's log in full: a failure's message is cut short.
    if (!why.isEmpty())
        qInfo().noquote() << why;
    QVERIFY2(why.isEmpty(), qPrintable(why.section(QLatin1Char('\n'), 0, 0)));

    const QProcessEnvironment client = shell->clientEnvironment();
    const QString home = client.value(QStringLiteral("HOME"));
    QFile entry(home + QStringLiteral("/.local/share/applications/vorneth-standin.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(testsupport::urlHandlerEntry(home + QStringLiteral("/vorneth-standin")));
    entry.close();
    QFile defaults(home + QStringLiteral("/.config/mimeapps.list"));
    QVERIFY(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Default Applications]\nx-scheme-handler/vorneth=vorneth-standin.desktop\n");
    defaults.close();
    // The profile the installer made: with its Start-menu folder, reminders are native.
    appdata = home + QStringLiteral("/appdata");
    QVERIFY(QDir().mkpath(appdata + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Vorneth")));
    QVERIFY(shell->giveHomeToUser());
    urlLog = client.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/urls");
    logPath = client.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/launcher.log");

    switch (kind) {
    case DesktopShell::Kind::Gnome:
        reminderArea = QRect(560, 0, 800, 200); // banners drop from the top bar's middle
        break;
    case DesktopShell::Kind::Plasma:
        reminderArea = QRect(1920 - 500, 1036 - 300, 500, 300); // popups above the panel's right end
        break;
    case DesktopShell::Kind::Sway:
        reminderArea = QRect(1920 - 400, 0, 400, 200); // mako at the top right
        break;
    }
}

void tst_Desktops::init()
{
    QFile::remove(urlLog);
    QFile::remove(urlLog + QStringLiteral(".environment"));
    if (kind == DesktopShell::Kind::Gnome) {
        // What the shell showed before (its own "screen lock disabled" notice among them): a banner
        // stays until input, one at a time.
        QVERIFY(!shell->eval(QStringLiteral("Main.messageTray.getSources().forEach(s => s.destroy()); true"))
                     .isNull());
    }
}

void tst_Desktops::cleanup()
{
    stopLauncher();
    if (QTest::currentTestFailed())
        qInfo().noquote() << "The launcher's log:\n"
                          << logText() << "\nIts standard error:\n"
                          << QString::fromLocal8Bit(launcher.readAllStandardError().right(5000));
}

void tst_Desktops::startLauncher(const Settings& settings)
{
    QProcessEnvironment environment = shell->clientEnvironment();
    QFile::remove(logPath);
    environment.insert(
        QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("100000"));
    environment.insert(
        QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("100000"));
    environment.insert(QStringLiteral("VNLITE_LOG_FILE_PATH"), logPath);
    environment.insert(QStringLiteral("VORNETH_STANDIN_URL_LOG"), urlLog);
    for (const auto& setting : settings)
        environment.insert(setting.first, setting.second);
    // Under the leak checker: the full unwinder, so that the leaks of Qt's Wayland platform are told
    // from ours by their stacks (tests/support/lsan.supp).
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":fast_unwind_on_malloc=0"));
    launcher.setProcessEnvironment(environment);
    QStringList command = shell->asUser();
    command << testsupport::launcherPath();
    launcher.start(command.takeFirst(), command);
    QVERIFY(launcher.waitForStarted(5000));
}

void tst_Desktops::stopLauncher()
{
    if (launcher.state() == QProcess::NotRunning)
        return;
    launcher.terminate();
    if (!launcher.waitForFinished(5000)) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
}

QString tst_Desktops::logText() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(no log)");
}

QStringList tst_Desktops::recordedUrls() const
{
    QFile file(urlLog);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_Desktops::saveShot(const QImage& shot, const QString& name) const
{
    QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
    shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/%1-%2.png").arg(desktop, name));
}

QString tst_Desktops::nativeReminderShown()
{
    switch (kind) {
    case DesktopShell::Kind::Gnome: {
        // The shell's message tray: a source per sender, named by its desktop entry.
        const QString state = shell->eval(QStringLiteral(
            "JSON.stringify(Main.messageTray.getSources()"
            " .filter(s => !(s instanceof imports.ui.messageTray.SystemNotificationSource))"
            " .map(s => ({ title: s.title,"
            " app: s.app ? s.app.get_id() : null,"
            " notifications: s.notifications.map(n => ({ title: n.title, body: n.bannerBodyText,"
            " icon: n.gicon ? n.gicon.to_string() : null })) })))"));
        const QJsonArray sources = QJsonDocument::fromJson(
            QJsonDocument::fromJson(QByteArray("[") + state.toUtf8() + "]").array().at(0).toString().toUtf8())
                                       .array();
        if (sources.size() != 1 || sources.at(0)[QStringLiteral("notifications")].toArray().size() != 1)
            return QStringLiteral("the tray holds: ") + state;
        const QJsonObject source = sources.at(0).toObject();
        const QJsonObject reminder = source[QStringLiteral("notifications")].toArray().at(0).toObject();
        if (source[QStringLiteral("title")].toString() != QLatin1String("Vorneth Launcher")
            || source[QStringLiteral("app")].toString() != desktopId + QStringLiteral(".desktop")
            || reminder[QStringLiteral("title")].toString() != QLatin1String("Vorneth")
            || !reminderTexts.contains(reminder[QStringLiteral("body")].toString())
            || !reminder[QStringLiteral("icon")].toString().contains(QLatin1String("toast_image.png")))
            return QStringLiteral("the tray holds: ") + state;
        break;
    }
    case DesktopShell::Kind::Sway: {
        const QJsonObject list
            = QJsonDocument::fromJson(shell->run({ QStringLiteral("makoctl"), QStringLiteral("list") }))
                  .object();
        const QJsonArray shown = list[QStringLiteral("data")].toArray().at(0).toArray();
        const auto field = [](const QJsonValue& notification, const char* name) {
            return notification[QLatin1String(name)][QStringLiteral("data")];
        };
        if (shown.size() != 1
            || field(shown.at(0), "app-name").toString() != QLatin1String("Vorneth Launcher")
            || field(shown.at(0), "summary").toString() != QLatin1String("Vorneth")
            || !reminderTexts.contains(field(shown.at(0), "body").toString())
            // The reminder's own image, which mako prefers to the sender's icon.
            || !field(shown.at(0), "app-icon")
                    .toString()
                    .endsWith(QLatin1String("/vorneth-launcher/toast_image.png"))
            || !field(shown.at(0), "actions").toObject().contains(QStringLiteral("default")))
            return QStringLiteral("mako holds: ")
                + QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        break;
    }
    case DesktopShell::Kind::Plasma:
        break;
    }
    // On screen: the round icon where the desktop draws its notifications.
    const QImage shot = shell->screenshot();
    const int pixels = iconPixels(shot, reminderArea);
    if (pixels < 300)
        return QStringLiteral("%1 pixels of the icon on screen").arg(pixels);
    return {};
}

bool tst_Desktops::actOnReminder(bool activate)
{
    switch (kind) {
    case DesktopShell::Kind::Gnome:
        // What a click on the banner does, and what its close button does.
        return shell->eval(activate
                       ? QStringLiteral("Main.messageTray.getSources().find(s => s.title == 'Vorneth "
                                        "Launcher').notifications[0].activate(); true")
                       : QStringLiteral(
                           "Main.messageTray.getSources().find(s => s.title == 'Vorneth "
                           "Launcher').notifications[0].destroy("
                           "imports.ui.messageTray.NotificationDestroyedReason.DISMISSED); true"))
            == QLatin1String("true");
    case DesktopShell::Kind::Sway:
        return !shell
                    ->run({ QStringLiteral("makoctl"),
                        activate ? QStringLiteral("invoke") : QStringLiteral("dismiss") })
                    .isNull();
    case DesktopShell::Kind::Plasma:
        return false;
    }
    return false;
}

void tst_Desktops::nativeReminder_data()
{
    QTest::addColumn<bool>("activate");
    // The banner clicked (GNOME), the default action invoked (makoctl invoke): the registration page
    // opens once and the launcher ends.
    QTest::newRow("default action") << true;
    // Closed by the user: only logged.
    QTest::newRow("dismissed") << false;
}

void tst_Desktops::nativeReminder()
{
    QFETCH(bool, activate);
    Settings settings = remindAtOnce;
    settings << qMakePair(QStringLiteral("APPDATA"), appdata);
    startLauncher(settings);

    QString problem;
    const QDeadlineTimer deadline(30000);
    do {
        QTest::qWait(200);
        problem = nativeReminderShown();
    } while (!problem.isEmpty() && !deadline.hasExpired() && launcher.state() == QProcess::Running);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (activate)
        saveShot(shell->screenshot(), QStringLiteral("native"));

    QVERIFY(actOnReminder(activate));
    if (activate) {
        QVERIFY2(launcher.waitForFinished(15000), qPrintable(logText()));
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
        QCOMPARE(logText().count(launchLine), 1);
        QTRY_COMPARE_WITH_TIMEOUT(recordedUrls(), QStringList { registrationUrl }, 15000);
        // Once: a second look finds no second opening.
        QTest::qWait(1000);
        QCOMPARE(recordedUrls(), QStringList { registrationUrl });
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(logText().contains(dismissedLine), qPrintable(logText()), 15000);
        QCOMPARE(launcher.state(), QProcess::Running);
        QVERIFY(!logText().contains(launchLine));
        QCOMPARE(recordedUrls(), QStringList());
    }
}

void tst_Desktops::cards() { }

bool tst_Desktops::waitForItem(QString* service, QString* path, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        const QDBusMessage reply = testsupport::callAndWait(shell->bus(),
            QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            { QStringLiteral("org.kde.StatusNotifierWatcher"),
                QStringLiteral("RegisteredStatusNotifierItems") });
        const QStringList items = reply.type() == QDBusMessage::ReplyMessage
            ? reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList()
            : QStringList();
        for (const QString& item : items) {
            // "service/path", or a service alone at the usual path.
            const int slash = item.indexOf(QLatin1Char('/'));
            const QString name = slash < 0 ? item : item.left(slash);
            if (shell->ownerPid(name) == launcher.processId()) {
                *service = name;
                *path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
                return true;
            }
        }
        QTest::qWait(200);
    } while (!deadline.hasExpired() && launcher.state() == QProcess::Running);
    return false;
}

QString tst_Desktops::trayShows(const QString& service)
{
    Q_UNUSED(service)
    return {};
}

void tst_Desktops::trayMenu_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("Open Vorneth") << QStringLiteral("Open Vorneth");
    QTest::newRow("Exit") << QStringLiteral("Exit");
}

void tst_Desktops::trayMenu() { }

void tst_Desktops::signInOrder_data()
{
    QTest::addColumn<bool>("watcherLater");
}

void tst_Desktops::signInOrder() { }

QTEST_GUILESS_MAIN(tst_Desktops)
#include "tst_desktops.moc"
