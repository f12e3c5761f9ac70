#include "launcher/singleinstanceguard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QString instanceKey = QStringLiteral("5D1C7A02-9B3E-4F68-A7C4-2E8B60F3D915");
constexpr uid_t otherUid = 65534; // nobody
constexpr gid_t otherGid = 65534;

// Restores an environment variable when the test step ends, however it ends.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const QByteArray* value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_saved(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvironmentOverride()
    {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

// The guard's own folder when the runtime folder cannot serve.
QString privateFallback()
{
    return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/vorneth-runtime-")
        + QSysInfo::machineHostName();
}

// One run of the real launcher binary. Delays are long and the main application is absent, so a
// launcher that holds the single instance stays up until the test ends it.
class Launcher {
public:
    Launcher(const QString& folder, const QString& name, const QProcessEnvironment& extra = {},
        const QStringList& wrapper = {},
        const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment())
        : logPath(folder + QLatin1Char('/') + name + QStringLiteral(".log"))
    {
        // A log left by an earlier launcher of the same name would read as this one being up.
        QFile::remove(logPath);
        QFile::remove(logPath + QStringLiteral(".stderr"));
        QProcessEnvironment environment = base;
        environment.insert(QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"), QStringLiteral("3600"));
        environment.insert(
            QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("3600"));
        environment.insert(
            QStringLiteral("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS"), QStringLiteral("3600"));
        environment.insert(
            QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("3600"));
        environment.insert(
            QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VNLITE_LOG_FILE_PATH"), logPath);
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(logPath + QStringLiteral(".stderr"));
        const QString binary = QStringLiteral(VORNETH_LAUNCHER_BINARY);
        if (wrapper.isEmpty()) {
            process.start(binary, {});
        } else {
            process.start(wrapper.first(), wrapper.mid(1) << binary);
        }
    }
    ~Launcher()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    // The controller writes its settings to the log as it starts, after the single instance is held.
    bool isUp() const { return QFileInfo(logPath).size() > 0 && process.state() == QProcess::Running; }
    // For failure messages: the process state and what it wrote to standard error.
    QString describe() const
    {
        QFile errors(logPath + QStringLiteral(".stderr"));
        errors.open(QIODevice::ReadOnly);
        return QStringLiteral("state %1, exit code %2, log size %3, stderr: %4")
            .arg(process.state())
            .arg(process.exitCode())
            .arg(QFileInfo(logPath).size())
            .arg(QString::fromLocal8Bit(errors.readAll().right(2000)));
    }
    bool exitedWithZero() const
    {
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    const QString logPath;
    QProcess process;
};

// A session of another user, outside our desktop's private tree (which they cannot enter): their
// home and runtime folder, the environment their launchers get and the wrapper that runs a program
// as them.
class OtherUser {
public:
    explicit OtherUser(uid_t uid)
        : uid(uid)
        , session(QStringLiteral("/tmp/vorneth-other-user-XXXXXX"))
        , home(session.filePath(QStringLiteral("home")))
        , runtime(session.filePath(QStringLiteral("runtime")))
    {
        ::chmod(QFile::encodeName(session.path()).constData(), 0711);
        for (const QString& folder : { home, runtime }) {
            const QByteArray path = QFile::encodeName(folder);
            ok = ok && ::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), uid, uid) == 0;
        }
        const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "QT_QPA_PLATFORM", "QT_XCB_GL_INTEGRATION", "ASAN_OPTIONS",
                 "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH" }) {
            const QString variable = QString::fromLatin1(name);
            if (ours.contains(variable))
                environment.insert(variable, ours.value(variable));
        }
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("TMPDIR"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        // Our session bus does not take their calls; they have none.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
        wrapper = QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
            QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups"), QStringLiteral("--") };
    }

    // Their launcher, logging into their home, with their environment changed by `extra`; a null
    // value removes a variable.
    std::unique_ptr<Launcher> launcher(const QString& name, const QMap<QString, QString>& extra = {}) const
    {
        QProcessEnvironment theirs = environment;
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (it.value().isNull())
                theirs.remove(it.key());
            else
                theirs.insert(it.key(), it.value());
        }
        return std::make_unique<Launcher>(home, name, QProcessEnvironment(), wrapper, theirs);
    }

    const uid_t uid;
    QTemporaryDir session;
    const QString home;
    const QString runtime;
    QProcessEnvironment environment;
    QStringList wrapper;
    bool ok = true;
};

} // namespace

class tst_SingleInstanceGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hashedKey_data();
    void hashedKey();
    void guardsOfOneKeyExcludeEachOther();
    void sharedRuntimeFolderIsNotUsed();
    void takenTemporaryFolderDoesNotMatter_data();
    void takenTemporaryFolderDoesNotMatter();
    void guardThatCannotWorkLetsRunAndSaysSo();
    void environmentIsLeftAlone();
    void leftoverLockFileDoesNotBlock();
    void lockFileThatCannotBeOpenedLetsRunAndSaysSo();

    void secondLauncherExitsAtOnce();
    void claimedAgainAfterFirstEnds_data();
    void claimedAgainAfterFirstEnds();
    void launchersStartedTogetherLeaveOne();
    void otherUserNeitherBlocksNorIsBlocked_data();
    void otherUserNeitherBlocksNorIsBlocked();
    void launcherWithoutUsableLockRuns();
    void sessionWithoutRuntimeVariable_data();
    void sessionWithoutRuntimeVariable();
    void silentCompositorHoldsNoLauncher();

private:
    QTemporaryDir m_folder;
};

void tst_SingleInstanceGuard::hashedKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lock") << instanceKey << QStringLiteral("_memLockKey")
                          << QStringLiteral("9034d299edc004d36cd4e19e08ca45db21c53975");
    QTest::newRow("segment") << instanceKey << QStringLiteral("_sharedmemKey")
                             << QStringLiteral("52786dffa1259b9794986b1467a64d751dd93a73");
    QTest::newRow("utf-8") << QStringLiteral("ключ") << QStringLiteral("_x")
                           << QStringLiteral("f7c190ffe5c1590da93f562d3d55615a3dd0e1cd");
}

void tst_SingleInstanceGuard::hashedKey()
{
    QFETCH(QString, key);
    QFETCH(QString, suffix);
    QFETCH(QString, expected);
    QCOMPARE(SingleInstanceGuard::hashedKey(key, suffix), expected);
}

void tst_SingleInstanceGuard::guardsOfOneKeyExcludeEachOther()
{
    SingleInstanceGuard first(QStringLiteral("key-one"));
    SingleInstanceGuard sameKey(QStringLiteral("key-one"));
    SingleInstanceGuard otherKey(QStringLiteral("key-two"));

    QVERIFY(first.tryClaim());
    QVERIFY(!sameKey.tryClaim());
    QVERIFY(otherKey.tryClaim());

    first.release();
    first.release(); // a second release is harmless
    QVERIFY(sameKey.tryClaim());
    QVERIFY(!first.tryClaim());
}

// A runtime folder that others may write to would let them plant the objects' key files.
void tst_SingleInstanceGuard::sharedRuntimeFolderIsNotUsed()
{
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QByteArray sharedPath = QFile::encodeName(shared.path());
    const EnvironmentOverride runtime("XDG_RUNTIME_DIR", &sharedPath);
    const QString fallback = privateFallback();

    {
        SingleInstanceGuard guard(QStringLiteral("key-shared-folder"));
        SingleInstanceGuard second(QStringLiteral("key-shared-folder"));
        QVERIFY(guard.tryClaim());
        QVERIFY(!second.tryClaim());
        QVERIFY(QDir(shared.path()).isEmpty());
        QVERIFY(!QDir(fallback).isEmpty());
    }
    struct stat info = {};
    QCOMPARE(::lstat(QFile::encodeName(fallback).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QVERIFY(QDir(fallback).removeRecursively());
}

void tst_SingleInstanceGuard::takenTemporaryFolderDoesNotMatter_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("owned by another user") << QStringLiteral("foreign");
    QTest::newRow("open to everyone") << QStringLiteral("open");
    QTest::newRow("symbolic link") << QStringLiteral("link");
    QTest::newRow("plain file") << QStringLiteral("file");
}

// Without XDG_RUNTIME_DIR the guard's folder is one only this user can have made: whatever someone
// else put into the shared temporary folder under a name the guard could pick neither blocks the
// launcher nor is used.
void tst_SingleInstanceGuard::takenTemporaryFolderDoesNotMatter()
{
    QFETCH(QString, kind);
    const EnvironmentOverride runtime("XDG_RUNTIME_DIR", nullptr);
    const QString taken
        = QDir::tempPath() + QStringLiteral("/vorneth-runtime-") + QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(taken);
    QTemporaryDir target;
    if (kind == QLatin1String("foreign")) {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        QCOMPARE(::chown(path.constData(), otherUid, otherGid), 0);
    } else if (kind == QLatin1String("open")) {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        QCOMPARE(::chmod(path.constData(), 0777), 0);
    } else if (kind == QLatin1String("link")) {
        QCOMPARE(::chmod(QFile::encodeName(target.path()).constData(), 0700), 0);
        QVERIFY(QFile::link(target.path(), taken));
    } else {
        QFile file(taken);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    {
        SingleInstanceGuard guard(QStringLiteral("key-taken-folder"));
        SingleInstanceGuard second(QStringLiteral("key-taken-folder"));
        QVERIFY(guard.tryClaim());
        QVERIFY(!second.tryClaim());
        QVERIFY(!QDir(privateFallback()).isEmpty());
    }
    QVERIFY(QDir(target.path()).isEmpty());
    if (kind == QLatin1String("link") || kind == QLatin1String("file"))
        QVERIFY(QFile::remove(taken));
    else
        QVERIFY(QDir(taken).removeRecursively());
}

// No runtime folder and no cache folder to make one in: the launcher runs unguarded, since an extra
// launcher in a session is better than none, and says why.
void tst_SingleInstanceGuard::guardThatCannotWorkLetsRunAndSaysSo()
{
    QTemporaryDir dir;
    const QByteArray relative("relative/runtime");
    const EnvironmentOverride runtime("XDG_RUNTIME_DIR", &relative);
    const QByteArray cacheIsAFile = QFile::encodeName(dir.filePath(QStringLiteral("file")));
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const EnvironmentOverride cache("XDG_CACHE_HOME", &cacheIsAFile);

    const char* warning = "Single-instance guard: no private folder for its lock file (runtime or cache "
                          "folder); running without the single-instance guard";
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::ignoreMessage(QtWarningMsg, warning);
    SingleInstanceGuard guard(QStringLiteral("key-no-folder"));
    SingleInstanceGuard second(QStringLiteral("key-no-folder"));
    QVERIFY(guard.tryClaim());
    QVERIFY(second.tryClaim());
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(relative)));
}

// Qt's X reader thread runs while the guard is built; it may read the environment at any time,
// so the guard must not change it, not even for a moment.
void tst_SingleInstanceGuard::environmentIsLeftAlone()
{
    const QByteArray temporary = qgetenv("TMPDIR");
    std::atomic<bool> done { false };
    std::atomic<int> changes { 0 };
    std::thread reader([&] {
        while (!done) {
            if (qgetenv("TMPDIR") != temporary)
                ++changes;
        }
    });
    for (int round = 0; round < 200; ++round)
        SingleInstanceGuard guard(QStringLiteral("key-environment"));
    done = true;
    reader.join();
    QCOMPARE(changes.load(), 0);
}

// A killed launcher leaves its lock file behind, and the system has let go of its lock: the file
// alone never blocks.
void tst_SingleInstanceGuard::leftoverLockFileDoesNotBlock()
{
    const QString key = QStringLiteral("key-leftover");
    QFile leftover(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')
        + SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey")));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstanceGuard guard(key);
    QVERIFY(guard.tryClaim());
    SingleInstanceGuard second(key);
    QVERIFY(!second.tryClaim());
    QVERIFY(leftover.remove());
}

void tst_SingleInstanceGuard::lockFileThatCannotBeOpenedLetsRunAndSaysSo()
{
    const QString key = QStringLiteral("key-unopenable");
    const QString lockFile = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/')
        + SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey"));
    QVERIFY(QDir().mkdir(lockFile));
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("Single-instance guard: cannot open \"%1\": Is a directory; running "
                                  "without the single-instance guard")
                       .arg(lockFile)));
    SingleInstanceGuard guard(key);
    QVERIFY(guard.tryClaim());
    guard.release();
    QVERIFY(QDir().rmdir(lockFile));
}

void tst_SingleInstanceGuard::secondLauncherExitsAtOnce()
{
    Launcher first(m_folder.path(), QStringLiteral("first"));
    QTRY_VERIFY_WITH_TIMEOUT(first.isUp(), 10000);

    Launcher second(m_folder.path(), QStringLiteral("second"));
    QTRY_VERIFY_WITH_TIMEOUT(second.exitedWithZero(), 10000);
    QVERIFY(!QFileInfo::exists(second.logPath)); // no controller, no log line
    QVERIFY(first.isUp());
}

void tst_SingleInstanceGuard::claimedAgainAfterFirstEnds_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("launch") << QStringLiteral("launch");
    QTest::newRow("main application runs") << QStringLiteral("running");
    QTest::newRow("killed") << QStringLiteral("kill");
    // The session ends its programs so at logout; the launcher tears down as after "Exit".
    QTest::newRow("terminated") << QStringLiteral("term");
    QTest::newRow("interrupted") << QStringLiteral("int");
    // The session's leader or terminal went away.
    QTest::newRow("hung up") << QStringLiteral("hup");
}

void tst_SingleInstanceGuard::claimedAgainAfterFirstEnds()
{
    QFETCH(QString, ending);
    QProcessEnvironment extra;
    QLocalServer mainApplication;
    if (ending == QLatin1String("launch"))
        extra.insert(QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("0"));
    if (ending == QLatin1String("running"))
        QVERIFY(mainApplication.listen(QStringLiteral("vorneth local server")));

    const QMap<QString, int> endingSignals
        = { { QStringLiteral("kill"), SIGKILL }, { QStringLiteral("term"), SIGTERM },
              { QStringLiteral("int"), SIGINT }, { QStringLiteral("hup"), SIGHUP } };
    {
        Launcher first(m_folder.path(), ending + QStringLiteral("-first"), extra);
        if (endingSignals.contains(ending)) {
            QTRY_VERIFY_WITH_TIMEOUT(first.isUp(), 10000);
            QCOMPARE(::kill(pid_t(first.process.processId()), endingSignals.value(ending)), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(first.process.state(), QProcess::NotRunning, 10000);
        if (ending != QLatin1String("kill"))
            QVERIFY2(first.exitedWithZero(), qPrintable(first.describe()));
    }
    mainApplication.close();

    Launcher next(m_folder.path(), ending + QStringLiteral("-next"));
    QTRY_VERIFY_WITH_TIMEOUT(next.isUp(), 10000);
    Launcher turnedAway(m_folder.path(), ending + QStringLiteral("-turned-away"));
    QTRY_VERIFY_WITH_TIMEOUT(turnedAway.exitedWithZero(), 10000);
    QVERIFY(next.isUp());
}

void tst_SingleInstanceGuard::launchersStartedTogetherLeaveOne()
{
    // Several rounds: the race goes either way, and a lost one ends without its teardown.
    for (int round = 0; round < 5; ++round) {
        const QString name = QStringLiteral("together-%1-").arg(round);
        Launcher a(m_folder.path(), name + QLatin1Char('a'));
        Launcher b(m_folder.path(), name + QLatin1Char('b'));
        QTRY_VERIFY_WITH_TIMEOUT((a.exitedWithZero() && b.isUp()) || (b.exitedWithZero() && a.isUp()), 10000);
        QVERIFY(a.process.state() == QProcess::NotRunning || b.process.state() == QProcess::NotRunning);
    }
}

void tst_SingleInstanceGuard::otherUserNeitherBlocksNorIsBlocked_data()
{
    QTest::addColumn<bool>("otherUserFirst");
    QTest::newRow("we start first") << false;
    QTest::newRow("they start first") << true;
}

void tst_SingleInstanceGuard::otherUserNeitherBlocksNorIsBlocked()
{
    QFETCH(bool, otherUserFirst);
    const OtherUser other(otherUid);
    QVERIFY(other.session.isValid() && other.ok);

    std::unique_ptr<Launcher> mine;
    std::unique_ptr<Launcher> theirsFirst;
    const auto startMine
        = [&] { mine = std::make_unique<Launcher>(m_folder.path(), QStringLiteral("mine")); };
    const auto startTheirs = [&] { theirsFirst = other.launcher(QStringLiteral("theirs")); };
    if (otherUserFirst) {
        startTheirs();
        QTRY_VERIFY2_WITH_TIMEOUT(theirsFirst->isUp(), qPrintable(theirsFirst->describe()), 10000);
        startMine();
    } else {
        startMine();
        QTRY_VERIFY_WITH_TIMEOUT(mine->isUp(), 10000);
        startTheirs();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(mine->isUp() && theirsFirst->isUp(),
        qPrintable(mine->describe() + QLatin1Char('\n') + theirsFirst->describe()), 10000);
    // Each holds a lock in a folder of their own.
    const QString lockFile = SingleInstanceGuard::hashedKey(instanceKey, QStringLiteral("_sharedmemKey"));
    QVERIFY(QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + lockFile).isFile());
    QCOMPARE(QFileInfo(other.runtime + QLatin1Char('/') + lockFile).ownerId(), otherUid);

    // Each user's own second launcher is still turned away.
    Launcher mineAgain(m_folder.path(), QStringLiteral("mine-again"));
    const std::unique_ptr<Launcher> theirsAgain = other.launcher(QStringLiteral("theirs-again"));
    QTRY_VERIFY2_WITH_TIMEOUT(mineAgain.exitedWithZero(), qPrintable(mineAgain.describe()), 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(theirsAgain->exitedWithZero(), qPrintable(theirsAgain->describe()), 10000);
    QVERIFY(mine->isUp() && theirsFirst->isUp());
}

// A lock that cannot be had (here: no private folder for it at all) does not keep the launcher from
// its work; standard error, the user's journal, says why it runs unguarded.
void tst_SingleInstanceGuard::launcherWithoutUsableLockRuns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("relative/runtime"));
    extra.insert(QStringLiteral("XDG_CACHE_HOME"), file.fileName());
    Launcher unguarded(m_folder.path(), QStringLiteral("unguarded"), extra);
    QTRY_VERIFY2_WITH_TIMEOUT(unguarded.isUp(), qPrintable(unguarded.describe()), 10000);
    QVERIFY2(unguarded.describe().contains(
                 "Single-instance guard: no private folder for its lock file (runtime or cache folder); "
                 "running without the single-instance guard"),
        qPrintable(unguarded.describe()));
}

void tst_SingleInstanceGuard::sessionWithoutRuntimeVariable_data()
{
    QTest::addColumn<mode_t>("mode");
    QTest::addColumn<bool>("theirs"); // owned by the user, or by root
    QTest::addColumn<bool>("used");
    QTest::newRow("the user's private folder") << mode_t(0700) << true << true;
    QTest::newRow("open to others") << mode_t(0755) << true << false;
    QTest::newRow("someone else's") << mode_t(0700) << false << false;
}

// A session without XDG_RUNTIME_DIR (a login through su or ssh without the session's environment,
// a cron job) uses the folder the login made for the user, /run/user/<uid>, where the user's desktop
// session has its lock: the two never run a launcher each. A folder there that is not the user's own
// and private is not used.
void tst_SingleInstanceGuard::sessionWithoutRuntimeVariable()
{
    QFETCH(mode_t, mode);
    QFETCH(bool, theirs);
    QFETCH(bool, used);
    // A user of this run's own, whose folder in /run/user nothing else makes (not even this test
    // running in another build at the same time); one left by a run that was killed goes first.
    const uid_t uid = 60000 + uid_t(::getpid()) % 5000;
    const OtherUser other(uid);
    QVERIFY(other.session.isValid() && other.ok);
    const QByteArray runUser("/run/user");
    const bool madeRunUser = ::mkdir(runUser.constData(), 0755) == 0;
    QVERIFY(madeRunUser || errno == EEXIST);
    const QString loginFolder = QStringLiteral("/run/user/%1").arg(uid);
    const QByteArray login = QFile::encodeName(loginFolder);
    const auto cleanUp = qScopeGuard([&] {
        QDir(loginFolder).removeRecursively();
        if (madeRunUser)
            ::rmdir(runUser.constData());
    });
    QDir(loginFolder).removeRecursively();
    QCOMPARE(::mkdir(login.constData(), 0700), 0);
    QCOMPARE(::chmod(login.constData(), mode), 0);
    if (theirs)
        QCOMPARE(::chown(login.constData(), uid, uid), 0);

    const QString lockFile = SingleInstanceGuard::hashedKey(instanceKey, QStringLiteral("_sharedmemKey"));
    const QString fallback
        = other.home + QStringLiteral("/.cache/vorneth-runtime-") + QSysInfo::machineHostName();
    const QMap<QString, QString> unset { { QStringLiteral("XDG_RUNTIME_DIR"), QString() } };
    if (used) {
        const std::unique_ptr<Launcher> session = other.launcher(
            QStringLiteral("session"), { { QStringLiteral("XDG_RUNTIME_DIR"), loginFolder } });
        QTRY_VERIFY2_WITH_TIMEOUT(session->isUp(), qPrintable(session->describe()), 10000);
        const std::unique_ptr<Launcher> without = other.launcher(QStringLiteral("without"), unset);
        QTRY_VERIFY2_WITH_TIMEOUT(without->exitedWithZero(), qPrintable(without->describe()), 10000);
        QVERIFY(session->isUp());
        QCOMPARE(QFileInfo(loginFolder + QLatin1Char('/') + lockFile).ownerId(), uid);
        QVERIFY(!QFileInfo::exists(fallback));
    } else {
        const std::unique_ptr<Launcher> without = other.launcher(QStringLiteral("without"), unset);
        QTRY_VERIFY2_WITH_TIMEOUT(without->isUp(), qPrintable(without->describe()), 10000);
        QVERIFY(QDir(loginFolder).isEmpty());
        QCOMPARE(QFileInfo(fallback + QLatin1Char('/') + lockFile).ownerId(), uid);
    }
}

// A Wayland session whose compositor takes connections and never answers (a real listening socket
// that nobody reads), beside a working X server: each launcher gives up asking after its time and
// goes on to X, so the first comes up and the second ends at the single-instance check, instead of
// both waiting for good.
void tst_SingleInstanceGuard::silentCompositorHoldsNoLauncher()
{
    const QByteArray path = QFile::encodeName(m_folder.filePath(QStringLiteral("silent-compositor")));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 8) == 0);
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
    session.remove(QStringLiteral("QT_QPA_PLATFORM")); // the launcher's own choice
    session.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    session.insert(QStringLiteral("WAYLAND_DISPLAY"), QFile::decodeName(path));

    QElapsedTimer clock;
    clock.start();
    Launcher first(m_folder.path(), QStringLiteral("silent-first"), {}, {}, session);
    Launcher second(m_folder.path(), QStringLiteral("silent-second"), {}, {}, session);
    // Within a bound, whatever the load; and only once the compositor had its second and more.
    QTRY_VERIFY2_WITH_TIMEOUT(first.isUp() || second.isUp(), qPrintable(first.describe()), 30000);
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    Launcher& up = first.isUp() ? first : second;
    Launcher& other = first.isUp() ? second : first;
    QTRY_VERIFY2_WITH_TIMEOUT(other.exitedWithZero(), qPrintable(other.describe()), 30000);
    const auto logText = [&up] {
        QFile log(up.logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        logText().contains(QLatin1String("did not answer")), qPrintable(logText()), 10000);
    QVERIFY2(logText().contains(QLatin1String("runs on the session's X server")), qPrintable(logText()));
    // Both asked, and hung up when they gave up.
    for (int n = 0; n < 2; ++n) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        QVERIFY(connection >= 0);
        char buffer[64];
        ssize_t got = 0;
        ssize_t total = 0;
        while ((got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            total += got;
        ::close(connection);
        QCOMPARE(got, ssize_t(0));
        QVERIFY(total > 0);
    }
    QVERIFY(up.isUp());
}

QTEST_GUILESS_MAIN(tst_SingleInstanceGuard)
#include "tst_singleinstanceguard.moc"
