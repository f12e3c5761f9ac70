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
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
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

// Plasma's one default panel: 44 pixels at the bottom, always shown.
const QString defaultPanel = QStringLiteral("panels().forEach(p => { if (p.location != 'bottom') p.remove(); "
                                            "else { p.height = 44; p.hiding = 'none'; } })");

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

// KWin's headless seat has no pointer: the fake-input helper gives it one, for as long as it runs,
// and moves and clicks it as the user's hand would.
class FakePointer {
public:
    explicit FakePointer(const DesktopShell& shell)
    {
        process.setProcessEnvironment(shell.clientEnvironment());
        QStringList command = shell.asUser();
        command << shell.userProgram(QStringLiteral(KWIN_FAKE_INPUT)) << QStringLiteral("commands");
        process.start(command.takeFirst(), command);
    }
    ~FakePointer()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    // An empty text once the seat has the pointer, parked in the top-left corner; else why not.
    QString start()
    {
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
        if (process.readLine() != "ready\n" || !moveTo(QPoint(0, 0)))
            return QStringLiteral("no pointer: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    bool moveTo(const QPoint& place)
    {
        return command(QStringLiteral("move %1 %2\n").arg(place.x()).arg(place.y()).toLatin1());
    }
    bool click() { return command("click\n"); }

private:
    // Returns once KWin has taken the input.
    bool command(const QByteArray& line)
    {
        process.write(line);
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
        return process.readLine() == "done\n";
    }

    QProcess process;
};

// The launcher's grey icon in a tray: columns holding at least 5 pixels of its grey (#898989), 12 or
// more side by side; text and line icons have no such patch. Null when there is none.
QRect greyIcon(const QImage& image, const QRect& within)
{
    const QRect area = within.intersected(image.rect());
    QRect found;
    int run = 0;
    for (int x = area.left(); x <= area.right() + 1; ++x) {
        QRect column;
        int grey = 0;
        for (int y = area.top(); x <= area.right() && y <= area.bottom(); ++y) {
            const QRgb pixel = image.pixel(x, y);
            if (qAbs(qRed(pixel) - 0x89) <= 12 && qAbs(qGreen(pixel) - 0x89) <= 12
                && qAbs(qBlue(pixel) - 0x89) <= 12) {
                column |= QRect(x, y, 1, 1);
                ++grey;
            }
        }
        if (grey >= 5) {
            found = run++ ? found.united(column) : column;
        } else if (run >= 12) {
            return found;
        } else {
            run = 0;
        }
    }
    return {};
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
    // First: GNOME's tray extension may lose an item that registers while the item of a launcher
    // killed just before is leaving (its proxy's set-up fails); the menu rows end theirs by "Exit".
    void trayMenu_data();
    void trayMenu();
    void nativeReminder_data();
    void nativeReminder();
    void cards_data();
    void cards();
    void quiet_data();
    void quiet();
    void fullScreen_data();
    void fullScreen();
    void signInOrder_data();
    void signInOrder();
    void trayClicks_data();
    void trayClicks();

private:
    // Plasma: the popup's close button, its round red icon; null when none.
    QRect plasmaCloseButton(const QImage& shot) const;
    // Plasma: the popup around its close button; null when there is none.
    QRect plasmaPopup(const QImage& shot, const QRect& closeButton) const;
    // A property of GNOME's top-bar button for the item, as JSON text; null when there is none.
    QString gnomeIndicator(const QString& service, const QString& expression);
    // GNOME: moves the pointer of the shell's own seat there and clicks its left button so many times
    // in a row, as the user does.
    bool gnomeClick(const QPoint& at, int clicks);
    // GNOME: the launcher's X popup menus on screen, as the shell manages them.
    QList<QRect> gnomeMenus();
    // The desktop's notification server's own word on whether it holds notifications back.
    QVariant notificationsInhibited() const;
    // Plasma: what a script run by the shell printed; a null text when it refused it.
    QString plasmaScript(const QString& script) const;
    bool pickMenuEntry(const QString& service, const QString& path, const QString& label);
    void startLauncher(const Settings& settings);
    void stopLauncher();
    QString logText() const;
    QStringList recordedUrls() const;
    void saveShot(const QImage& shot, const QString& name) const;
    // The reminder as the desktop holds it: title, text, icon, the sender's name; an empty text
    // when it is all there, else what is missing.
    QString nativeReminderShown();
    // Switches the desktop's do-not-disturb as the user does; true once the desktop has it.
    bool setQuiet(bool on);
    // Works the reminder's default action, or dismisses it, as the user does on this desktop; on
    // Plasma by a click of the pointer.
    bool actOnReminder(bool activate, FakePointer* pointer);
    // The launcher's item among those the desktop's watcher holds; false when none came in time.
    bool waitForItem(QString* service, QString* path, int timeoutMs = 20000);
    // Where the desktop's own tray shows the item: GNOME's button for it in the top bar, the tray's
    // end of Plasma's panel or of the bar; null when GNOME shows no button.
    QRect trayPlace(const QString& service);
    static int changedPixels(const QImage& one, const QImage& other, const QRect& within);

    DesktopShell::Kind kind = DesktopShell::Kind::Gnome;
    QString desktop;
    std::unique_ptr<DesktopShell> shell;
    QProcess launcher;
    QString logPath;
    QString urlLog;
    QString appdata;
    QRect reminderArea; // where the desktop draws its notifications
    QImage reminderShot; // the last screenshot nativeReminderShown() judged
    QRect usableArea; // the output less the desktop's panels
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
    if (kind == DesktopShell::Kind::Gnome) {
        // The shell reads the installed entries in the background after it starts; a reminder before
        // that has no application to show it under (a session's first minutes, not a reminder's).
        QTRY_COMPARE_WITH_TIMEOUT(
            shell->eval(
                QStringLiteral("imports.gi.Shell.AppSystem.get_default().lookup_app('%1.desktop') != null")
                    .arg(desktopId)),
            QStringLiteral("true"), 30000);
    }
    if (kind == DesktopShell::Kind::Plasma) {
        // The wallpaper drawn: until then the screen is black behind the translucent panel, which
        // changes all of the panel's pixels when it comes.
        QTRY_VERIFY_WITH_TIMEOUT(shell->screenshot().pixel(960, 300) != qRgb(0, 0, 0), 30000);
    }
    urlLog = client.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/urls");
    logPath = client.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/launcher.log");

    switch (kind) {
    case DesktopShell::Kind::Gnome:
        reminderArea = QRect(560, 0, 800, 200); // banners drop from the top bar's middle
        usableArea = QRect(0, 0, 1920, 1080); // the top bar leaves the bottom corner free
        break;
    case DesktopShell::Kind::Plasma:
        reminderArea = QRect(1920 - 500, 1036 - 300, 500, 300); // popups above the panel's right end
        usableArea = QRect(0, 0, 1920, 1036); // the default panel, 44 px at the bottom
        break;
    case DesktopShell::Kind::Sway:
        reminderArea = QRect(1920 - 400, 0, 400, 200); // mako at the top right
        usableArea = QRect(0, 0, 1920, 1056); // the bar, 24 px at the bottom
        break;
    }
}

void tst_Desktops::init()
{
    QFile::remove(urlLog);
    QFile::remove(urlLog + QStringLiteral(".environment"));
    if (kind == DesktopShell::Kind::Gnome) {
        // What the shell showed before: a banner stays until input, one at a time. And the
        // Overview, which the shell goes back to when the last window goes.
        QCOMPARE(shell->eval(QStringLiteral(
                     "Main.messageTray.getSources().forEach(s => s.destroy()); Main.overview.hide(); true")),
            QStringLiteral("true"));
        // The icon of a launcher before gone from the top bar.
        QTRY_COMPARE_WITH_TIMEOUT(
            shell->eval(QStringLiteral("Object.keys(Main.panel.statusArea)"
                                       ".filter(k => k.startsWith('appindicator-')).length")),
            QStringLiteral("0"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shell->eval(QStringLiteral("Main.overview.hide(); Main.overview.visible")),
            QStringLiteral("false"), 10000);
    }
}

void tst_Desktops::cleanup()
{
    stopLauncher();
    if (shell && kind == DesktopShell::Kind::Gnome)
        shell->run({ QStringLiteral("gsettings"), QStringLiteral("set"),
            QStringLiteral("org.gnome.desktop.notifications"), QStringLiteral("show-banners"),
            QStringLiteral("true") });
    if (shell && kind == DesktopShell::Kind::Plasma) {
        // The shell and its one default panel back for the next rows.
        if (!shell->owned(QStringLiteral("org.kde.plasmashell")))
            QVERIFY(shell->setPlasmaShell(true));
        QVERIFY(!plasmaScript(defaultPanel).isNull());
    }
    // The watcher back for the next rows, whatever a row that stopped it found.
    if (shell && !shell->owned(QStringLiteral("org.kde.StatusNotifierWatcher")))
        QVERIFY(shell->setWatcher(true));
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
    command << shell->userProgram(testsupport::launcherPath());
    launcher.start(command.takeFirst(), command);
    QVERIFY(launcher.waitForStarted(5000));
}

void tst_Desktops::stopLauncher()
{
    testsupport::stopProgram(launcher);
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
            return QStringLiteral("the tray holds: ") + state + QStringLiteral("; the entry is ")
                + shell->eval(QStringLiteral(
                    "String(imports.gi.Shell.AppSystem.get_default().lookup_app('%1.desktop'))")
                                  .arg(desktopId));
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
    reminderShot = shell->screenshot();
    const int pixels = iconPixels(reminderShot, reminderArea);
    if (pixels < 300)
        return QStringLiteral("%1 pixels of the icon on screen").arg(pixels);
    return {};
}

QRect tst_Desktops::plasmaCloseButton(const QImage& shot) const
{
    // The breeze theme's red: nothing else is red where the popups come.
    QRect button;
    const QRect area = reminderArea.intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            if (qRed(pixel) > 170 && qRed(pixel) - qGreen(pixel) > 90 && qRed(pixel) - qBlue(pixel) > 80)
                button |= QRect(x, y, 1, 1);
        }
    }
    return button.width() >= 8 && button.height() >= 8 && button.width() <= 40 && button.height() <= 40
        ? button
        : QRect();
}

QRect tst_Desktops::plasmaPopup(const QImage& shot, const QRect& closeButton) const
{
    // The popup's face: the plain ground around the close button (the header), and under the line
    // below it the same ground (the body), with what lies on them. Its frame and the desktop beyond
    // are of other colours.
    const QRect area = reminderArea.intersected(shot.rect());
    const QPoint besideClose(closeButton.left() - 3, closeButton.center().y());
    if (closeButton.isNull() || !area.contains(besideClose))
        return {};
    const QRgb ground = shot.pixel(besideClose);
    const auto near = [&](const QPoint& point) {
        const QRgb pixel = shot.pixel(point);
        return qAbs(qRed(pixel) - qRed(ground)) + qAbs(qGreen(pixel) - qGreen(ground))
            + qAbs(qBlue(pixel) - qBlue(ground))
            <= 60;
    };
    QVector<bool> seen(area.width() * area.height());
    QRect face;
    const auto fill = [&](const QPoint& from) {
        QVector<QPoint> next { from };
        while (!next.isEmpty()) {
            const QPoint point = next.takeLast();
            if (!area.contains(point))
                continue;
            bool& visited = seen[(point.y() - area.top()) * area.width() + point.x() - area.left()];
            if (visited || !near(point))
                continue;
            visited = true;
            face |= QRect(point, QSize(1, 1));
            next << point + QPoint(1, 0) << point - QPoint(1, 0) << point + QPoint(0, 1)
                 << point - QPoint(0, 1);
        }
    };
    fill(besideClose);
    for (QPoint below(besideClose.x(), face.bottom() + 1); below.y() <= face.bottom() + 6; below.ry()++) {
        if (area.contains(below) && near(below)) {
            fill(below);
            break;
        }
    }
    return face;
}

bool tst_Desktops::actOnReminder(bool activate, FakePointer* pointer)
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
    case DesktopShell::Kind::Plasma: {
        // Found on screen, in the shot that showed the reminder: Plasma tells no client where its
        // popups are, and a popup left alone times out within seconds.
        QImage shot = reminderShot;
        QRect close = plasmaCloseButton(shot);
        QRect popup = plasmaPopup(shot, close);
        // The hand on its way: over the popup, whose time out Plasma then holds.
        if (!popup.isNull() && !pointer->moveTo(popup.center()))
            return false;
        // Still, where it was in the shot before: Plasma moves its popups when the panel or
        // another popup comes or goes.
        const QDeadlineTimer still(3000);
        for (bool same = false; !same && !still.hasExpired();) {
            shot = shell->screenshot();
            const QRect closeNow = plasmaCloseButton(shot);
            const QRect popupNow = plasmaPopup(shot, closeNow);
            same = closeNow == close && popupNow == popup;
            close = closeNow;
            popup = popupNow;
        }
        // The body: the text under the header, left of the reminder's image.
        const QPoint target = activate
            ? QPoint(popup.left() + popup.width() / 3, (close.bottom() + popup.bottom()) / 2)
            : close.center();
        QImage marked = shot.copy(reminderArea);
        QPainter painter(&marked);
        painter.setPen(QPen(Qt::magenta, 2));
        painter.drawRect(popup.translated(-reminderArea.topLeft()));
        painter.drawLine(
            target - reminderArea.topLeft() - QPoint(6, 6), target - reminderArea.topLeft() + QPoint(6, 6));
        painter.drawLine(
            target - reminderArea.topLeft() - QPoint(6, -6), target - reminderArea.topLeft() + QPoint(6, -6));
        painter.end();
        saveShot(marked, activate ? QStringLiteral("popup-body") : QStringLiteral("popup-close"));
        if (close.isNull() || popup.width() < 200 || popup.width() > 480 || popup.height() < 60
            || popup.height() > 260 || !popup.contains(target)) {
            qWarning() << "no popup with a close button found: the popup" << popup << "the button" << close;
            return false;
        }
        return pointer->moveTo(target) && pointer->click() && pointer->moveTo(QPoint(0, 0));
    }
    }
    return false;
}

void tst_Desktops::nativeReminder_data()
{
    QTest::addColumn<QString>("gesture");
    // The banner clicked (GNOME), the default action invoked (makoctl invoke), the popup's body
    // clicked (Plasma): the registration page opens once and the launcher ends.
    QTest::newRow("default action") << QStringLiteral("activate");
    // Closed by the user (Plasma: its close button clicked): only logged.
    QTest::newRow(kind == DesktopShell::Kind::Plasma ? "close button" : "dismissed")
        << QStringLiteral("dismiss");
}

void tst_Desktops::nativeReminder()
{
    QFETCH(QString, gesture);
    Settings settings = remindAtOnce;
    settings << qMakePair(QStringLiteral("APPDATA"), appdata);
    // Plasma's popup is clicked with the pointer, which the seat has from well before the popup.
    std::unique_ptr<FakePointer> pointer;
    if (kind == DesktopShell::Kind::Plasma) {
        pointer = std::make_unique<FakePointer>(*shell);
        const QString why = pointer->start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    startLauncher(settings);

    QString problem;
    const QDeadlineTimer deadline(30000);
    do {
        QTest::qWait(200);
        problem = nativeReminderShown();
    } while (!problem.isEmpty() && !deadline.hasExpired() && launcher.state() == QProcess::Running);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // On Plasma the popup is clicked at once, from the shot that showed it: a popup left alone times
    // out within seconds. A card beside it is looked for after the click there.
    const bool activate = gesture == QLatin1String("activate");
    if (kind == DesktopShell::Kind::Plasma)
        QVERIFY(actOnReminder(activate, pointer.get()));
    if (QTest::currentDataTag() == QByteArray("default action"))
        saveShot(kind == DesktopShell::Kind::Plasma ? reminderShot : shell->screenshot(),
            QStringLiteral("native"));
    // A native reminder, not the launcher's own card beside it.
    QVERIFY2(testsupport::cardProblems(shell->screenshot(), {}, 1, { testsupport::cardSlot(usableArea, 0) },
                 testsupport::CardPaint::Striped)
                 .isEmpty(),
        "a card beside the native reminder");
    if (kind != DesktopShell::Kind::Plasma)
        QVERIFY(actOnReminder(activate, pointer.get()));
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

void tst_Desktops::cards_data()
{
    QTest::addColumn<QString>("panels"); // a script for Plasma's shell, run before the launcher starts
    QTest::addColumn<bool>("shellLater");
    QTest::addColumn<QRect>("area"); // the output less the panels
    QTest::newRow("the desktop's own panels") << QString() << false << usableArea;
    if (kind != DesktopShell::Kind::Plasma)
        return;
    // The user's changes to the panels, which the shell tells nobody.
    QTest::newRow("a taller panel") << QStringLiteral(
        "panels().forEach(p => { if (p.location == 'bottom') p.height = 80; })")
                                    << false << QRect(0, 0, 1920, 1000);
    QTest::newRow("a second panel on the right")
        << QStringLiteral("const p = new Panel; p.location = 'right'; p.height = 60;") << false
        << QRect(0, 0, 1860, 1036);
    // Room only for a panel always shown.
    QTest::newRow("a panel that hides")
        << QStringLiteral("panels().forEach(p => { if (p.location == 'bottom') p.hiding = 'autohide'; })")
        << false << QRect(0, 0, 1920, 1080);
    // The session starts the launcher before the shell and its panel.
    QTest::newRow("the shell after the launcher") << QString() << true << usableArea;
}

// The launcher's own cards where the desktop's notification service is not used (no profile):
// in the corner of the usable area, never taking the keyboard.
void tst_Desktops::cards()
{
    QFETCH(QString, panels);
    QFETCH(bool, shellLater);
    QFETCH(QRect, area);
    Settings settings = remindAtOnce;
    if (!panels.isEmpty()) {
        // The panel changed between two cards: the second stands clear of it.
        settings << qMakePair(
            QStringLiteral("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS"), QStringLiteral("8"));
    }
    if (shellLater) {
        QVERIFY(shell->setPlasmaShell(false));
        // The card once the shell and its panel are back: seconds, more on a loaded machine.
        settings << qMakePair(
            QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("45"));
    }
    startLauncher(settings);
    if (!panels.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("Showing first notification")), 15000);
        QVERIFY(!plasmaScript(panels).isNull());
    }
    if (shellLater) {
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("VNLITE_LOG_FILE_PATH")), 15000);
        QVERIFY(shell->setPlasmaShell(true));
        QTRY_COMPARE_WITH_TIMEOUT(
            plasmaScript(QStringLiteral("print(panels().length)")), QStringLiteral("1"), 30000);
        // As it was: the shell may have ended before it saved the last row's restored panel.
        QVERIFY(!plasmaScript(defaultPanel).isNull());
        QVERIFY2(!logText().contains(QLatin1String("Showing first notification")),
            "the card came before the shell and its panel were back");
    }
    QString seen;
    QImage shot;
    const QDeadlineTimer deadline(shellLater ? 75000 : 30000);
    do {
        QTest::qWait(200);
        shot = shell->screenshot();
        seen = testsupport::cardProblems(
            shot, { testsupport::cardSlot(area, 0) }, 1, {}, testsupport::CardPaint::Striped);
    } while (!seen.isEmpty() && !deadline.hasExpired() && launcher.state() == QProcess::Running);
    saveShot(shot,
        QStringLiteral("card-")
            + QString::fromLatin1(QTest::currentDataTag())
                  .replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-")));
    QVERIFY2(seen.isEmpty(),
        qPrintable(logText() + seen + QStringLiteral(" the notification service inhibited: ")
            + notificationsInhibited().toString()));
    if (kind == DesktopShell::Kind::Gnome) {
        // An X window on XWayland, which the shell never gives the keyboard.
        QCOMPARE(shell->eval(QStringLiteral(
                     "global.display.focus_window ? global.display.focus_window.get_wm_class() : 'none'")),
            QStringLiteral("\"none\""));
        QCOMPARE(shell->eval(
                     QStringLiteral("global.get_window_actors().filter(a => a.meta_window.get_client_type()"
                                    " == imports.gi.Meta.WindowClientType.X11).length > 0")),
            QStringLiteral("true"));
    }
}

QVariant tst_Desktops::notificationsInhibited() const
{
    return testsupport::callAndWait(shell->bus(), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"),
        { QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Inhibited") })
        .arguments()
        .value(0)
        .value<QDBusVariant>()
        .variant();
}

QString tst_Desktops::plasmaScript(const QString& script) const
{
    const QDBusMessage reply = testsupport::callAndWait(shell->bus(), QStringLiteral("org.kde.plasmashell"),
        QStringLiteral("/PlasmaShell"), QStringLiteral("org.kde.PlasmaShell"),
        QStringLiteral("evaluateScript"), { script });
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "The shell refused the script:" << reply.errorMessage();
        return {};
    }
    const QString printed = reply.arguments().value(0).toString();
    return printed.isNull() ? QStringLiteral("") : printed;
}

bool tst_Desktops::waitForItem(QString* service, QString* path, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (testsupport::registeredItemOf(shell->bus(), launcher.processId(), service, path))
            return true;
        QTest::qWait(200);
    } while (!deadline.hasExpired() && launcher.state() == QProcess::Running);
    return false;
}

QString tst_Desktops::gnomeIndicator(const QString& service, const QString& expression)
{
    return shell->eval(QStringLiteral(
        "(() => { const i = Object.entries(Main.panel.statusArea).find(([k, v]) =>"
        " k.startsWith('appindicator-') && v && v._indicator && ['%1', '%2'].includes(v._indicator.busName));"
        " if (!i) return null; const v = i[1]; return %3; })()")
                           .arg(
                               service, shell->bus().interface()->serviceOwner(service).value(), expression));
}

QRect tst_Desktops::trayPlace(const QString& service)
{
    if (kind != DesktopShell::Kind::Gnome || service.isEmpty()) {
        // The tray at the panel's or the bar's right end, before the clock; the right end of GNOME's
        // top bar, where the extension adds its buttons.
        return kind == DesktopShell::Kind::Plasma ? QRect(1500, 1036, 280, 44)
            : kind == DesktopShell::Kind::Sway    ? QRect(1700, 1056, 220, 24)
                                                  : QRect(1500, 0, 380, 32);
    }
    // The extension's button in the top bar, shown.
    QRect button;
    const QDeadlineTimer deadline(15000);
    do {
        const QString where = gnomeIndicator(service,
            QStringLiteral(
                "v.visible && v.mapped ? v.get_transformed_position().concat(v.get_transformed_size())"
                ".map(Math.round).join(',') : 'hidden'"));
        const QStringList numbers = QString(where).remove(QLatin1Char('"')).split(QLatin1Char(','));
        if (numbers.size() == 4)
            button = QRect(
                numbers.at(0).toInt(), numbers.at(1).toInt(), numbers.at(2).toInt(), numbers.at(3).toInt());
        else
            QTest::qWait(200);
    } while (button.isNull() && !deadline.hasExpired());
    return button;
}

int tst_Desktops::changedPixels(const QImage& one, const QImage& other, const QRect& within)
{
    int changed = 0;
    const QRect area = within.intersected(one.rect()).intersected(other.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            changed += one.pixel(x, y) != other.pixel(x, y);
    }
    return changed;
}

// Works a menu entry as the desktop does when the user picks it: GNOME through its own menu of the
// item (the extension's copy of the exported one), the others through the exported menu itself.
bool tst_Desktops::pickMenuEntry(const QString& service, const QString& path, const QString& label)
{
    if (kind != DesktopShell::Kind::Gnome)
        return testsupport::clickMenuEntry(shell->bus(), service, path, label);
    const QString expected = QStringLiteral("\"Open Vorneth|Exit\"");
    QString labels;
    const QDeadlineTimer deadline(10000);
    do {
        gnomeIndicator(service, QStringLiteral("(v.menu.open(false), true)"));
        labels = gnomeIndicator(service,
            QStringLiteral("v.menu._getMenuItems().map(m => m.label ? m.label.text : '').join('|')"));
        if (labels == expected)
            break;
        QTest::qWait(200);
    } while (!deadline.hasExpired());
    if (labels != expected) {
        qWarning().noquote() << "The shell's menu holds" << labels << service
                             << shell->bus().interface()->serviceOwner(service).value()
                             << shell->eval(QStringLiteral(
                                    "JSON.stringify(Object.entries(Main.panel.statusArea)"
                                    ".filter(([k, v]) => k.startsWith('appindicator-'))"
                                    ".map(([k, v]) => [k, v._indicator && v._indicator.busName]))"))
                             << testsupport::callAndWait(shell->bus(),
                                    QStringLiteral("org.kde.StatusNotifierWatcher"),
                                    QStringLiteral("/StatusNotifierWatcher"),
                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    { QStringLiteral("org.kde.StatusNotifierWatcher"),
                                        QStringLiteral("RegisteredStatusNotifierItems") })
                                    .arguments()
                             << launcher.state() << shell->log().right(3000);
        return false;
    }
    const QString picked = gnomeIndicator(service,
        QStringLiteral("(() => { try { v.menu._getMenuItems().find(m => m.label && m.label.text == '%1')"
                       ".activate(imports.gi.Clutter.Event.new(imports.gi.Clutter.EventType.BUTTON_RELEASE));"
                       " return true; } catch (e) { return String(e); } })()")
            .arg(label));
    if (picked != QLatin1String("true"))
        qWarning().noquote() << "The shell's menu entry:" << picked;
    return picked == QLatin1String("true");
}

void tst_Desktops::trayMenu_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("Open Vorneth") << QStringLiteral("Open Vorneth");
    QTest::newRow("Exit") << QStringLiteral("Exit");
}

// The icon in the desktop's own tray while the launcher runs, gone when it ends, and its menu's
// entries working from there.
void tst_Desktops::trayMenu()
{
    QFETCH(QString, entry);
    // The tray without the launcher's icon, settled.
    const QRect panelTray = trayPlace(QString());
    QImage before = shell->screenshot();
    QImage next;
    const QDeadlineTimer settled(10000);
    while (!settled.hasExpired() && changedPixels(before, next = shell->screenshot(), panelTray) != 0) {
        before = next;
        QTest::qWait(300);
    }
    startLauncher({});
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), "the watcher holds no item of the launcher");
    const QRect tray = trayPlace(service);
    QVERIFY2(!tray.isNull(), "the top bar has no button for the item");
    if (kind == DesktopShell::Kind::Gnome)
        QVERIFY2(
            tray.top() == 0 && tray.bottom() < 40 && tray.width() >= 16, "the button is not in the top bar");
    // Drawn: the tray changed where the icon came.
    QImage with;
    const QDeadlineTimer drawn(15000);
    do {
        QTest::qWait(200);
        with = shell->screenshot();
    } while (changedPixels(before, with, tray) < 40 && !drawn.hasExpired());
    QVERIFY2(changedPixels(before, with, tray) >= 40, "no icon drawn in the tray");
    saveShot(with.copy(tray.adjusted(-100, -10, 100, 10).intersected(with.rect())), QStringLiteral("tray"));

    QVERIFY(pickMenuEntry(service, path, entry));
    QVERIFY2(launcher.waitForFinished(15000), qPrintable(logText()));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    if (entry == QLatin1String("Open Vorneth"))
        QTRY_COMPARE_WITH_TIMEOUT(recordedUrls(), QStringList { registrationUrl }, 15000);
    else
        QCOMPARE(recordedUrls(), QStringList());
    // The icon was the launcher's: gone with it.
    int changed = 0;
    const QDeadlineTimer gone(15000);
    while ((changed = changedPixels(with, shell->screenshot(), tray)) < 40 && !gone.hasExpired())
        QTest::qWait(200);
    QVERIFY2(changed >= 40, qPrintable(QStringLiteral("%1 pixels of the tray changed").arg(changed)));
}

void tst_Desktops::quiet_data()
{
    QTest::addColumn<bool>("native"); // a native reminder (the profile), else the launcher's card
    switch (kind) {
    case DesktopShell::Kind::Gnome:
        // GNOME's "show banners" off: the desktop's own do-not-disturb, kept in its settings.
        QTest::newRow("show banners off") << false;
        break;
    case DesktopShell::Kind::Plasma:
        // Plasma's do-not-disturb, which its notification server tells as inhibited.
        QTest::newRow("do not disturb") << false;
        break;
    case DesktopShell::Kind::Sway:
        // mako's do-not-disturb mode (invisible, as the session's configuration has it) is mako's
        // own, unseen on the bus: the launcher's cards cannot wait for it; mako holds the reminders
        // sent to it.
        QTest::newRow("do-not-disturb mode") << true;
        break;
    }
}

bool tst_Desktops::setQuiet(bool on)
{
    switch (kind) {
    case DesktopShell::Kind::Gnome:
        return !shell
                    ->run({ QStringLiteral("gsettings"), QStringLiteral("set"),
                        QStringLiteral("org.gnome.desktop.notifications"), QStringLiteral("show-banners"),
                        on ? QStringLiteral("false") : QStringLiteral("true") })
                    .isNull();
    case DesktopShell::Kind::Plasma: {
        const auto inhibited = [this] { return notificationsInhibited().toBool(); };
        if (inhibited() == on)
            return true;
        // The shell's own shortcut, as a key the user gave it would have the shortcut daemon call
        // it (it has none by default); the applet's switch does the same.
        const QDBusMessage reply
            = testsupport::callAndWait(shell->bus(), QStringLiteral("org.kde.kglobalaccel"),
                QStringLiteral("/component/plasmashell"), QStringLiteral("org.kde.kglobalaccel.Component"),
                QStringLiteral("invokeShortcut"), { QStringLiteral("toggle do not disturb") });
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        const QDeadlineTimer deadline(10000);
        while (inhibited() != on && !deadline.hasExpired())
            QTest::qWait(100);
        return inhibited() == on;
    }
    case DesktopShell::Kind::Sway:
        return !shell
                    ->run({ QStringLiteral("makoctl"), QStringLiteral("mode"), QStringLiteral("-s"),
                        on ? QStringLiteral("do-not-disturb") : QStringLiteral("default") })
                    .isNull();
    }
    return false;
}

// A reminder due while the desktop is quiet waits, and comes when it is switched back: the
// launcher's card, which the launcher holds; or a native reminder, which the desktop holds.
void tst_Desktops::quiet()
{
    QFETCH(bool, native);
    QVERIFY(setQuiet(true));
    const auto loud = qScopeGuard([this] { setQuiet(false); });
    Settings settings = remindAtOnce;
    if (native)
        settings << qMakePair(QStringLiteral("APPDATA"), appdata);
    startLauncher(settings);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("Showing first notification")), 15000);
    const QRect slot = testsupport::cardSlot(usableArea, 0);
    if (native) {
        // Held by mako, drawn nowhere.
        QString held;
        const QDeadlineTimer listed(10000);
        do {
            QTest::qWait(100);
            held = QString::fromUtf8(shell->run({ QStringLiteral("makoctl"), QStringLiteral("list") }));
        } while (!held.contains(QLatin1String("Vorneth Launcher")) && !listed.hasExpired());
        QVERIFY2(held.contains(QLatin1String("Vorneth Launcher")),
            qPrintable(QStringLiteral("mako holds: ") + held));
        QImage shot;
        const QDeadlineTimer unseen(2000);
        while (!unseen.hasExpired()) {
            shot = shell->screenshot();
            QCOMPARE(iconPixels(shot, reminderArea), 0);
        }
        saveShot(shot, QStringLiteral("quiet"));
    } else {
        // Longer than a card is shown and faded: one that came anyway would be seen.
        const QDeadlineTimer held(5000);
        while (!held.hasExpired()) {
            const QImage shot = shell->screenshot();
            const QString seen
                = testsupport::cardProblems(shot, {}, 1, { slot }, testsupport::CardPaint::Striped);
            if (!seen.isEmpty())
                saveShot(shot, QStringLiteral("quiet"));
            QVERIFY2(seen.isEmpty(), qPrintable(seen));
        }
    }
    QVERIFY(setQuiet(false));
    QString seen;
    const QDeadlineTimer deadline(15000);
    do {
        QTest::qWait(200);
        if (native) {
            seen = nativeReminderShown();
            continue;
        }
        seen = testsupport::cardProblems(
            shell->screenshot(), { slot }, 1, {}, testsupport::CardPaint::Striped);
    } while (!seen.isEmpty() && !deadline.hasExpired());
    QVERIFY2(seen.isEmpty(), qPrintable(seen));
}

namespace {

// What becomes of a card due while a full-screen window is active.
enum class UnderFullScreen {
    Waits, // not on screen until the window is gone or leaves full-screen
    Over, // shown in the corner over the window, for its usual time
    Under, // shown at once but under the window: unseen, and gone when its time is up
};

// Of every fourth pixel of every fourth row within a rectangle, but outside another, how many have
// the full-screen program's colour (tests/support/fullscreenwindow.cpp); without a shot, how many
// there are.
int fullScreenPixels(const QImage* shot, const QRect& within, const QRect& except = QRect())
{
    int count = 0;
    for (int y = within.top(); y <= within.bottom(); y += 4) {
        for (int x = within.left(); x <= within.right(); x += 4)
            count += !except.contains(x, y)
                && (!shot || (shot->valid(x, y) && (shot->pixel(x, y) & 0xffffff) == 0xc000c0));
    }
    return count;
}

// The full-screen program, which ends with the end of its input, and with this object at the latest.
struct FullScreenProgram {
    QProcess process;
    QByteArray said;

    ~FullScreenProgram()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitFor(const QByteArray& line, int timeoutMs = 15000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (
            !said.contains(line + '\n') && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            said += process.readAllStandardOutput();
        }
        return said.contains(line + '\n');
    }
};

} // namespace

Q_DECLARE_METATYPE(UnderFullScreen)

void tst_Desktops::fullScreen_data()
{
    // The full-screen program's platform: "xcb" (an X program on the desktop's X server) or "wayland".
    QTest::addColumn<QString>("platform");
    // How the full-screen time ends: the program "closed", or its window back to "normal".
    QTest::addColumn<QString>("ending");
    // When it ends: "late", after a card's whole life, or "soon", within it.
    QTest::addColumn<QString>("when");
    QTest::addColumn<UnderFullScreen>("expected");
    switch (kind) {
    case DesktopShell::Kind::Gnome:
        // The launcher is an X program here: the X server tells it about the X programs' windows.
        QTest::newRow("X window, closed") << QStringLiteral("xcb") << QStringLiteral("closed")
                                          << QStringLiteral("late") << UnderFullScreen::Waits;
        QTest::newRow("X window, back to normal") << QStringLiteral("xcb") << QStringLiteral("normal")
                                                  << QStringLiteral("late") << UnderFullScreen::Waits;
        // The X server knows nothing of it, and the card, left unmanaged, is above every window.
        QTest::newRow("Wayland window") << QStringLiteral("wayland") << QStringLiteral("closed")
                                        << QStringLiteral("late") << UnderFullScreen::Over;
        break;
    case DesktopShell::Kind::Plasma:
    case DesktopShell::Kind::Sway:
        // The launcher cannot tell, and the compositor keeps the active full-screen window above the
        // layer shell's top layer, where the cards are: the card runs its time hidden.
        QTest::newRow("Wayland window, closed late") << QStringLiteral("wayland") << QStringLiteral("closed")
                                                     << QStringLiteral("late") << UnderFullScreen::Under;
        // The same card, uncovered while it is still shown: it was there, under the window.
        QTest::newRow("Wayland window, closed soon") << QStringLiteral("wayland") << QStringLiteral("closed")
                                                     << QStringLiteral("soon") << UnderFullScreen::Under;
        break;
    }
}

// A card due while a full-screen program is in front: it waits where the launcher can tell;
// elsewhere, what the desktop makes of it.
void tst_Desktops::fullScreen()
{
    QFETCH(QString, platform);
    QFETCH(QString, ending);
    QFETCH(QString, when);
    QFETCH(UnderFullScreen, expected);
    const QRect output(0, 0, 1920, 1080);
    const QRect slot = testsupport::cardSlot(usableArea, 0);
    const auto cardIn = [&slot](const QImage& shot) {
        return testsupport::cardProblems(shot, { slot }, 1, {}, testsupport::CardPaint::Striped).isEmpty();
    };
    const auto cardNowhere = [&slot](const QImage& shot) {
        return testsupport::cardProblems(shot, {}, 1, { slot }, testsupport::CardPaint::Striped).isEmpty();
    };
    const QString focused = QStringLiteral(
        "(() => { const w = global.display.focus_window; return w ? [w.get_wm_class(),"
        " w.get_client_type() == imports.gi.Meta.WindowClientType.X11 ? 'xcb' : 'wayland',"
        " w.is_fullscreen(), Main.layoutManager.primaryMonitor.inFullscreen].join(' ') : 'none'; })()");

    FullScreenProgram program;
    QProcessEnvironment environment = shell->clientEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    program.process.setProcessEnvironment(environment);
    QStringList command = shell->asUser();
    command << shell->userProgram(QStringLiteral(FULL_SCREEN_WINDOW));
    program.process.start(command.takeFirst(), command);
    QVERIFY(program.process.waitForStarted(5000));
    QVERIFY2(program.waitFor("EXPOSED") && program.waitFor("FULL"), program.said.constData());
    // Full-screen as the desktop sees it: the whole output the program's colour, over the panels.
    QImage shot;
    const QDeadlineTimer covered(15000);
    do {
        QTest::qWait(200);
        shot = shell->screenshot();
    } while (fullScreenPixels(&shot, output) != fullScreenPixels(nullptr, output) && !covered.hasExpired());
    QCOMPARE(fullScreenPixels(&shot, output), fullScreenPixels(nullptr, output));
    if (kind == DesktopShell::Kind::Gnome)
        QTRY_COMPARE_WITH_TIMEOUT(
            shell->eval(focused), QStringLiteral("\"fullscreenwindow %1 true true\"").arg(platform), 10000);

    startLauncher(remindAtOnce);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("Showing first notification")), 15000);
    // Where the cards are layer surfaces, they are that here too: on a compositor slow to answer the
    // launcher's first question, they are ordinary windows that come in the middle of the screen.
    if (kind != DesktopShell::Kind::Gnome)
        QVERIFY2(logText().contains(QLatin1String("The compositor offers a layer shell")),
            "the launcher took no layer shell");
    // A card waiting, or hidden, for longer than it is shown and faded; one shown over the window,
    // until it is gone again; or none at all, the window closed as soon as the card is shown, well
    // within its life, however loaded the machine.
    bool cardSeen = false;
    bool cardGone = false;
    if (when == QLatin1String("soon"))
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("Showing first notification")), 15000);
    const QDeadlineTimer hold(when == QLatin1String("late") ? 10000 : 0);
    const QDeadlineTimer overLimit(30000);
    while (expected == UnderFullScreen::Over ? !cardGone && !overLimit.hasExpired() : !hold.hasExpired()) {
        shot = shell->screenshot();
        const bool card = cardIn(shot);
        // The program's colour everywhere else, over the panels too: it is in front all along.
        const QRect around = slot.adjusted(-20, -20, 20, 20);
        if (fullScreenPixels(&shot, output, around) != fullScreenPixels(nullptr, output, around))
            saveShot(shot, QStringLiteral("fullscreen-%1").arg(platform));
        QCOMPARE(fullScreenPixels(&shot, output, around), fullScreenPixels(nullptr, output, around));
        if (expected == UnderFullScreen::Over) {
            if (card && !cardSeen) {
                saveShot(shot, QStringLiteral("fullscreen-%1").arg(platform));
                // Still full-screen in front, as the shell knows it.
                QCOMPARE(
                    shell->eval(focused), QStringLiteral("\"fullscreenwindow %1 true true\"").arg(platform));
            }
            cardSeen = cardSeen || card;
            cardGone = cardSeen && cardNowhere(shot);
        } else {
            if (!cardNowhere(shot) || fullScreenPixels(&shot, slot) != fullScreenPixels(nullptr, slot))
                saveShot(shot, QStringLiteral("fullscreen-%1").arg(platform));
            QVERIFY2(cardNowhere(shot), "a card over the full-screen window");
            QCOMPARE(fullScreenPixels(&shot, slot), fullScreenPixels(nullptr, slot));
        }
    }
    if (expected == UnderFullScreen::Over)
        QVERIFY2(cardSeen && cardGone, cardSeen ? "the card stayed" : "no card over the full-screen window");
    else if (when == QLatin1String("late"))
        saveShot(shot, QStringLiteral("fullscreen-%1").arg(platform));

    if (ending == QLatin1String("closed")) {
        program.process.closeWriteChannel();
        QVERIFY(program.process.waitForFinished(10000));
    } else {
        program.process.write("normal\n");
        QVERIFY2(program.waitFor("NORMAL"), program.said.constData());
        if (kind == DesktopShell::Kind::Gnome)
            QTRY_COMPARE_WITH_TIMEOUT(shell->eval(focused),
                QStringLiteral("\"fullscreenwindow %1 false false\"").arg(platform), 10000);
    }
    // The card comes now if it waited, or if it is still shown under the window; else none comes.
    const bool comes = expected == UnderFullScreen::Waits || when == QLatin1String("soon");
    cardSeen = false;
    const QDeadlineTimer after(comes ? 15000 : 5000);
    while (!cardSeen && !after.hasExpired()) {
        QTest::qWait(200);
        shot = shell->screenshot();
        cardSeen = cardIn(shot);
        if (!comes)
            QVERIFY2(cardNowhere(shot), "a card after the full-screen window");
    }
    QCOMPARE(cardSeen, comes);
}

void tst_Desktops::signInOrder_data()
{
    QTest::addColumn<bool>("launcherFirst");
    // The session starts the launcher before the desktop's watcher is there.
    QTest::newRow("watcher after the launcher") << true;
    // The watcher goes and comes back (the extension switched off and on, kded5 or the bar restarted).
    QTest::newRow("watcher restarted") << false;
}

void tst_Desktops::signInOrder()
{
    QFETCH(bool, launcherFirst);
    QString service;
    QString path;
    if (launcherFirst) {
        QVERIFY(shell->setWatcher(false));
        startLauncher({});
        // Up, its tray decided, before the watcher comes.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QLatin1String("VNLITE_LOG_FILE_PATH")), 15000);
        QTest::qWait(2000);
        QVERIFY(shell->setWatcher(true));
    } else {
        startLauncher({});
        QVERIFY2(waitForItem(&service, &path), "the watcher holds no item of the launcher");
        QVERIFY(shell->setWatcher(false));
        QVERIFY(shell->setWatcher(true));
    }
    QVERIFY2(waitForItem(&service, &path), "the new watcher holds no item of the launcher");
    QCOMPARE(launcher.state(), QProcess::Running);
}

bool tst_Desktops::gnomeClick(const QPoint& at, int clicks)
{
    // Timestamps 80 ms apart: the shell reads a double click from the events, not from the clock.
    return shell->eval(QStringLiteral(
               "(() => { const Clutter = imports.gi.Clutter;"
               " if (!global._testPointer) global._testPointer = Clutter.get_default_backend()"
               " .get_default_seat().create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);"
               " let t = imports.gi.GLib.get_monotonic_time();"
               " global._testPointer.notify_absolute_motion(t, %1, %2);"
               " for (let i = 0; i < %3; ++i) {"
               " global._testPointer.notify_button(t += 80000, Clutter.BUTTON_PRIMARY,"
               " Clutter.ButtonState.PRESSED);"
               " global._testPointer.notify_button(t += 40000, Clutter.BUTTON_PRIMARY,"
               " Clutter.ButtonState.RELEASED); }"
               " return true; })()")
                           .arg(at.x())
                           .arg(at.y())
                           .arg(clicks))
        == QLatin1String("true");
}

QList<QRect> tst_Desktops::gnomeMenus()
{
    const QString rects = shell->eval(QStringLiteral(
        "global.get_window_actors().map(a => a.meta_window)"
        ".filter(w => w.get_window_type() == imports.gi.Meta.WindowType.POPUP_MENU)"
        ".map(w => w.get_frame_rect()).map(r => [r.x, r.y, r.width, r.height].join(',')).join(';')"));
    QList<QRect> menus;
    for (const QString& rect :
        QString(rects).remove(QLatin1Char('"')).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList numbers = rect.split(QLatin1Char(','));
        if (numbers.size() == 4)
            menus << QRect(
                numbers.at(0).toInt(), numbers.at(1).toInt(), numbers.at(2).toInt(), numbers.at(3).toInt());
    }
    return menus;
}

void tst_Desktops::trayClicks_data()
{
    QTest::addColumn<int>("clicks");
    // GNOME's tray extension opens the shell's own copy of the menu on a click, and asks the
    // program to act (Activate) on a double click. Plasma's tray asks it on a click.
    QTest::newRow("a click") << 1;
    if (kind == DesktopShell::Kind::Gnome)
        QTest::newRow("a double click") << 2;
}

// Clicks on the icon in GNOME's top bar: one menu, where the icon is, and nothing chosen by the
// clicks that opened it.
void tst_Desktops::trayClicks()
{
    QFETCH(int, clicks);
    if (kind == DesktopShell::Kind::Sway)
        QSKIP("the bar's clicks are the Wayland tests' (tst_waylandreminder)");
    // Plasma: the seat's pointer.
    std::unique_ptr<FakePointer> pointer;
    if (kind == DesktopShell::Kind::Plasma) {
        pointer = std::make_unique<FakePointer>(*shell);
        QCOMPARE(pointer->start(), QString());
    }
    startLauncher({});
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), "the watcher holds no item of the launcher");
    if (kind == DesktopShell::Kind::Plasma) {
        // The icon in the tray: the one filled patch of its grey, drawn.
        QRect icon;
        QImage before;
        const QDeadlineTimer drawn(20000);
        do {
            QTest::qWait(200);
            before = shell->screenshot();
            icon = greyIcon(before, trayPlace(QString()));
        } while (icon.isNull() && !drawn.hasExpired());
        if (icon.isNull())
            saveShot(before, QStringLiteral("tray"));
        QVERIFY2(!icon.isNull(), "no icon of the launcher's drawn in the tray");
        // A left click on it: Plasma's tray asks the launcher to act, which opens its own menu. The
        // compositor anchors it to a corner: above the panel, at its right end where the tray is,
        // not over it.
        QVERIFY(pointer->moveTo(icon.center()));
        QVERIFY(pointer->click());
        const QRect corner(1920 - 200, 1036 - 80, 200, 80);
        // The panel's right end, below the reach of the menu's shadow (30 pixels): the menu,
        // anchored to the right, would cover it there.
        const QRect panelEnd(1880, 1068, 40, 12);
        QImage shot;
        const QDeadlineTimer deadline(10000);
        do {
            QTest::qWait(200);
            shot = shell->screenshot();
        } while ((changedPixels(before, shot, corner) < 3000 || changedPixels(before, shot, panelEnd) != 0)
            && !deadline.hasExpired());
        saveShot(shot, QStringLiteral("menu"));
        QVERIFY2(changedPixels(before, shot, corner) >= 3000, "no menu above the panel's right end");
        QVERIFY2(changedPixels(before, shot, panelEnd) == 0, "the menu lies over the panel");
        QCOMPARE(launcher.state(), QProcess::Running);
        QCOMPARE(recordedUrls(), QStringList());
        return;
    }
    const QRect button = trayPlace(service);
    QVERIFY2(!button.isNull(), "the top bar has no button for the item");
    QVERIFY(gnomeClick(button.center(), clicks));
    const QString shellMenu = QStringLiteral("v.menu.isOpen");
    if (clicks == 1) {
        QTRY_COMPARE_WITH_TIMEOUT(gnomeIndicator(service, shellMenu), QStringLiteral("true"), 10000);
        // Longer than the double-click interval: the launcher adds no menu of its own.
        QTest::qWait(1000);
        QCOMPARE(gnomeMenus(), QList<QRect>());
        gnomeIndicator(service, QStringLiteral("(v.menu.close(), true)"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(gnomeMenus().size(), 1, 10000);
        const QRect menu = gnomeMenus().first();
        // Beside the icon, under the top bar, off the pointer, which has not moved.
        QVERIFY2(menu.top() >= button.bottom() - 1 && menu.top() <= button.bottom() + 40
                && menu.left() <= button.right() && menu.right() >= button.left()
                && !menu.contains(button.center()),
            qPrintable(QStringLiteral("the menu at %1,%2 %3x%4, the icon at %5,%6 %7x%8")
                           .arg(menu.x())
                           .arg(menu.y())
                           .arg(menu.width())
                           .arg(menu.height())
                           .arg(button.x())
                           .arg(button.y())
                           .arg(button.width())
                           .arg(button.height())));
        QCOMPARE(gnomeIndicator(service, shellMenu), QStringLiteral("false"));
        saveShot(
            shell->screenshot().copy(menu.united(button).adjusted(-100, 0, 20, 20)), QStringLiteral("menu"));
        // Nothing chosen by the clicks that opened it; then a deliberate click on the first entry,
        // after the double-click interval.
        QTest::qWait(1000);
        QCOMPARE(launcher.state(), QProcess::Running);
        QCOMPARE(recordedUrls(), QStringList());
        QVERIFY(gnomeClick(QPoint(menu.center().x(), menu.top() + menu.height() / 4), 1));
        QVERIFY2(launcher.waitForFinished(15000), qPrintable(logText()));
        QCOMPARE(launcher.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(recordedUrls(), QStringList { registrationUrl }, 15000);
        return;
    }
    QCOMPARE(launcher.state(), QProcess::Running);
    QCOMPARE(recordedUrls(), QStringList());
}

QTEST_GUILESS_MAIN(tst_Desktops)
#include "tst_desktops.moc"
