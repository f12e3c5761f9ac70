#include "tests/support/desktop.h"
#include "tests/support/notificationserver.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// The Debian package as a user gets it: made by cpack from this build, unpacked with dpkg-deb into
// a temporary root, checked with Debian's own tools, and its launcher run from that root on the
// virtual desktop. Nothing is installed on the machine: the root stands in for /.
class tst_Package : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void files_data();
    void files();
    void icons_data();
    void icons();
    void desktopEntry();
    void dependencies();
    void lintian();
    void oneReminderAsCard();
    void nativeNotificationNamesTheEntry();
    void nativeClicksAtOnceLaunchOnce();
    void toastImageInPrivateFolder_data();
    void toastImageInPrivateFolder();
    void autostartEntryOutlivesNoProgram();

private:
    QString installed(const QString& path) const { return root.filePath(path); }
    QProcessEnvironment launcherEnvironment(const QString& name) const;

    QTemporaryDir root;
    QTemporaryDir folder;
    QProcess launcher;
};

namespace {

const QString package = QStringLiteral(VORNETH_PACKAGE);
const QString entryPath = QStringLiteral("usr/share/applications/QZK.VornethLauncher.NG.desktop");
const QString registrationUrl
    = QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded");

struct Output {
    int exitCode = -1;
    QString text; // standard output and error together
};

Output run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        return { -1, program + QStringLiteral(" did not run to its end") };
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()) };
}

} // namespace

void tst_Package::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(folder.isValid());
    QVERIFY2(QFileInfo::exists(package), qPrintable(package));
    const Output extracted = run("dpkg-deb", { "-x", package, root.path() });
    QVERIFY2(extracted.exitCode == 0, qPrintable(extracted.text));
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Package::init()
{
    testsupport::clearLauncherSettings();
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
}

void tst_Package::cleanup()
{
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished();
    }
}

void tst_Package::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("program") << "usr/bin/VornethLauncher" << true;
    // Where the program looks for it, from its own folder: loaded on Wayland alone.
    QTest::newRow("layer-shell module") << "usr/lib/x86_64-linux-gnu/vorneth-launcher/layershell.so" << false;
    QTest::newRow("desktop entry") << entryPath << false;
    QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/QZK.VornethLauncher.NG.svg"
                                   << false;
    QTest::newRow("copyright") << "usr/share/doc/vorneth-launcher/copyright" << false;
    QTest::newRow("changelog") << "usr/share/doc/vorneth-launcher/changelog.gz" << false;
}

void tst_Package::files()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    QCOMPARE(file.isExecutable(), executable);
    QVERIFY(file.size() > 0);
}

void tst_Package::icons_data()
{
    QTest::addColumn<int>("size");
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 })
        QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(size))) << size;
}

void tst_Package::icons()
{
    QFETCH(int, size);
    const QString path = installed(
        QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/QZK.VornethLauncher.NG.png").arg(size));
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    // A theme takes the folder's word for the size: an icon of another size is scaled or misplaced.
    QCOMPARE(image.size(), QSize(size, size));
    // The mark itself: the blue disc is opaque at the centre, its corners are clear.
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 4)), 255);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

void tst_Package::desktopEntry()
{
    const Output validated = run("desktop-file-validate", { installed(entryPath) });
    QVERIFY2(validated.exitCode == 0 && validated.text.isEmpty(), qPrintable(validated.text));

    QSettings entry(installed(entryPath), QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    QCOMPARE(entry.value("Type").toString(), "Application");
    QCOMPARE(entry.value("Name").toString(), "Vorneth Launcher");
    // The program by its name on the PATH, as the package installs it.
    QCOMPARE(entry.value("Exec").toString(), "VornethLauncher");
    QVERIFY(QFileInfo(installed("usr/bin/" + entry.value("Exec").toString())).isExecutable());
    // The icon by its theme name, found at every size the theme looks in.
    const QString icon = entry.value("Icon").toString();
    QCOMPARE(icon, "QZK.VornethLauncher.NG");
    QVERIFY(QFileInfo::exists(installed("usr/share/icons/hicolor/scalable/apps/" + icon + ".svg")));
    QVERIFY(QFileInfo::exists(installed("usr/share/icons/hicolor/48x48/apps/" + icon + ".png")));
    // A companion started at sign-in: attributed by notification servers, not listed in menus.
    QCOMPARE(entry.value("NoDisplay").toString(), "true");
}

void tst_Package::dependencies()
{
    const Output depends = run("dpkg-deb", { "-f", package, "Depends" });
    QCOMPARE(depends.exitCode, 0);
    // Found by dpkg-shlibdeps from the libraries the program links, with their versions.
    for (const char* library : { "libc6 (>=", "libqt5widgets5 (>=", "libqt5svg5 (>=", "libqt5dbus5 (>=",
             "libxss1", "libwayland-client0 (>=", "liblayershellqtinterface5 (>=" })
        QVERIFY2(depends.text.contains(QLatin1String(library)), qPrintable(depends.text));
}

void tst_Package::lintian()
{
    const Output checked = run("lintian", { "--tag-display-limit", "0", package });
    // Warnings are printed for the reader; errors fail.
    qInfo().noquote() << checked.text;
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.text));
    const QStringList lines = checked.text.split('\n');
    for (const QString& line : lines)
        QVERIFY2(!line.startsWith("E: "), qPrintable(line));
}

QProcessEnvironment tst_Package::launcherEnvironment(const QString& name) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", folder.filePath(name + "-appdata"));
    environment.insert("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "1");
    environment.insert("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0");
    environment.insert("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", "3600");
    environment.insert("VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0");
    environment.insert("VNLITE_SYSTEM_LANGUAGE_CODE", "31");
    environment.insert("VNLITE_LOG_FILE_PATH", folder.filePath(name + ".log"));
    return environment;
}

void tst_Package::oneReminderAsCard()
{
    QProcessEnvironment environment = launcherEnvironment("card");
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "3");
    environment.insert("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU", "1");
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(folder.filePath("card.stderr"));
    QElapsedTimer clock;
    clock.start();
    launcher.start(installed("usr/bin/VornethLauncher"), {});
    QVERIFY(launcher.waitForStarted());

    const auto cards = [this] { return testsupport::cardWindows(launcher.processId()).size(); };
    QTRY_COMPARE_WITH_TIMEOUT(cards(), 1, 15000);
    // The launch delay opens the main application, and the launcher is done.
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 15000);
    QVERIFY2(clock.elapsed() >= 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
}

void tst_Package::nativeNotificationNamesTheEntry()
{
    testsupport::NotificationServer server;
    QVERIFY(server.start());
    QProcessEnvironment environment = launcherEnvironment("native");
    // The main application's installer makes its Start-menu folder; the launcher's shortcut in it
    // turns the native notifications on.
    QVERIFY(QDir().mkpath(environment.value("APPDATA") + "/Microsoft/Windows/Start Menu/Programs/Vorneth"));
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "100000");
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(folder.filePath("native.stderr"));
    launcher.start(installed("usr/bin/VornethLauncher"), {});
    QVERIFY(launcher.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(server.calls.size(), 1, 15000);
    // Servers that attribute a notification by its desktop entry find the installed one.
    const QString hint = server.calls.first().hints.value("desktop-entry").toString();
    QCOMPARE(hint, "QZK.VornethLauncher.NG");
    QVERIFY(QFileInfo::exists(installed("usr/share/applications/" + hint + ".desktop")));

    server.invokeAction(1);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
}

// A notification service that reports the default action of every reminder on the screen at once:
// the main application opens once, and the log says so once.
void tst_Package::nativeClicksAtOnceLaunchOnce()
{
    testsupport::NotificationServer server;
    QVERIFY(server.start());
    QProcessEnvironment environment = launcherEnvironment("clicks");
    QVERIFY(QDir().mkpath(environment.value("APPDATA") + "/Microsoft/Windows/Start Menu/Programs/Vorneth"));
    environment.insert("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", "0"); // one on every tick
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "100000");
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(folder.filePath("clicks.stderr"));
    launcher.start(installed("usr/bin/VornethLauncher"), {});
    QVERIFY(launcher.waitForStarted());

    QTRY_VERIFY_WITH_TIMEOUT(server.calls.size() >= 4, 20000);
    // The four reports reach a launcher that is busy (here: stopped), as on a loaded desktop, so
    // that it meets all of them in one turn of its event loop.
    QCOMPARE(::kill(pid_t(launcher.processId()), SIGSTOP), 0);
    for (uint id = 1; id <= 4; ++id)
        server.invokeAction(id);
    QTest::qWait(500); // the bus hands them on meanwhile
    QCOMPARE(::kill(pid_t(launcher.processId()), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QFile log(folder.filePath("clicks.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    QCOMPARE(lines.count("Launching main app"), 1);
    QCOMPARE(lines.count("Launching main app because notification was activated. Quitting..."), 1);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
    QTest::qWait(1000); // a second handler would take as long as the first to record
    QCOMPARE(testsupport::recordedUrls(), QStringList { registrationUrl });
}

void tst_Package::toastImageInPrivateFolder_data()
{
    QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR; null: unset
    QTest::newRow("relative") << "runtime";
    QTest::newRow("open to others") << "open";
    QTest::newRow("unset") << QString();
}

// The notification's image is a file the launcher writes: where no one else can replace it, and
// named by an absolute path, whatever XDG_RUNTIME_DIR says.
void tst_Package::toastImageInPrivateFolder()
{
    QFETCH(QString, runtime);
    testsupport::NotificationServer server;
    QVERIFY(server.start());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // A relative runtime folder that exists where the launcher runs, private as it should be.
    QVERIFY(QDir(work.path()).mkdir("runtime"));
    QVERIFY(QFile::setPermissions(
        work.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QDir(work.path()).mkdir("open"));
    QCOMPARE(::chmod(QFile::encodeName(work.filePath("open")).constData(), 01777), 0);

    const QString name = QString("image-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    QProcessEnvironment environment = launcherEnvironment(name);
    QVERIFY(QDir().mkpath(environment.value("APPDATA") + "/Microsoft/Windows/Start Menu/Programs/Vorneth"));
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "100000");
    environment.remove("XDG_RUNTIME_DIR");
    if (runtime == "open")
        environment.insert("XDG_RUNTIME_DIR", work.filePath("open"));
    else if (!runtime.isNull())
        environment.insert("XDG_RUNTIME_DIR", runtime);
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(work.path());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(folder.filePath(name + ".stderr"));
    launcher.start(installed("usr/bin/VornethLauncher"), {});
    QVERIFY(launcher.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(server.calls.size(), 1, 15000);
    QString image = server.calls.first().hints.value("image-path").toString();
    if (image.startsWith("file:"))
        image = QUrl(image).toLocalFile();
    QVERIFY2(QDir::isAbsolutePath(image), qPrintable(image));
    QVERIFY2(QFileInfo(image).isFile(), qPrintable(image));
    QVERIFY2(!image.startsWith(work.path()), qPrintable(image));
    struct stat info = {};
    QCOMPARE(::lstat(QFile::encodeName(QFileInfo(image).path()).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
}

// The autostart entry names the installed program as the one to try: once the package is removed,
// the sign-in passes the entry by instead of failing to start a missing program.
void tst_Package::autostartEntryOutlivesNoProgram()
{
    const QString program = installed("usr/bin/VornethLauncher");
    const QString entryPath = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/VornethLauncher.desktop";
    QFile::remove(entryPath);
    // It writes its entry as it starts, then quits on its first tick: the main application runs.
    testsupport::StandinServer mainApplication;
    QVERIFY(mainApplication.start());
    QProcessEnvironment environment = launcherEnvironment("autostart");
    environment.insert("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU", "1");
    const testsupport::ProgramResult result = testsupport::runProgram(program, {}, environment, 30000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    QFile entry(entryPath);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = entry.readAll().split('\n');
    QVERIFY(lines.contains("TryExec=" + QFile::encodeName(program)));
    const Output validated = run("desktop-file-validate", { entryPath });
    QVERIFY2(validated.exitCode == 0 && validated.text.isEmpty(), qPrintable(validated.text));

    // dex starts autostart entries at sign-in for desktops that have no session manager of their own.
    const auto signIn = [] {
        QProcess dex;
        dex.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment dexEnvironment = QProcessEnvironment::systemEnvironment();
        dexEnvironment.insert("XDG_CONFIG_DIRS", "/nonexistent");
        dex.setProcessEnvironment(dexEnvironment);
        dex.start("dex", { "--autostart", "--dry-run", "--verbose" });
        dex.waitForFinished(30000);
        return QString::fromUtf8(dex.readAll());
    };
    const QString installedRun = signIn();
    QVERIFY2(installedRun.contains("Executing command: " + program), qPrintable(installedRun));

    // What removing the package does to the program; the user's entry stays.
    const QString aside = program + ".removed";
    QVERIFY(QFile::rename(program, aside));
    const auto restore = qScopeGuard([&] { QFile::rename(aside, program); });
    const QString removedRun = signIn();
    QVERIFY2(!removedRun.contains(entryPath), qPrintable(removedRun));
}

QTEST_MAIN(tst_Package)
#include "tst_package.moc"
