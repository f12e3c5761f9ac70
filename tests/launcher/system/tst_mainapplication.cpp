#include "launcher/system/mainapplication.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The probes and the launch against the stand-in main application: its settings file, its local
// server, and its registration as the vorneth:// handler reached through the real xdg-open.
class tst_MainApplication : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QVERIFY(testsupport::removeCredentials()); }
    void storedCredentials_data();
    void storedCredentials();
    void settingsFileThatIsNoFile();
    void running();
    void serverInSharedFolder_data();
    void serverInSharedFolder();
    void launch();
};

void tst_MainApplication::storedCredentials_data()
{
    QTest::addColumn<int>("users"); // -1: write `size` raw instead
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("asNumber");
    QTest::addColumn<bool>("expected");
    QTest::newRow("missing") << -1 << QString() << false << false;
    QTest::newRow("two users") << 2 << QString() << false << true;
    QTest::newRow("no users") << 0 << QString() << false << false;
    QTest::newRow("\"2\" as text") << -1 << "2" << false << true;
    QTest::newRow("1 as number") << -1 << "1" << true << true;
    QTest::newRow("0 as number") << -1 << "0" << true << false;
    QTest::newRow("abc") << -1 << "abc" << false << false;
    QTest::newRow("-1") << -1 << "-1" << false << false;
    QTest::newRow("empty") << -1 << "" << false << false;
}

void tst_MainApplication::storedCredentials()
{
    QFETCH(int, users);
    QFETCH(QString, size);
    QFETCH(bool, asNumber);
    QFETCH(bool, expected);
    if (users >= 0)
        QVERIFY(testsupport::storeCredentials(users));
    else if (!size.isNull())
        QVERIFY(testsupport::storeCredentialsSize(size, asNumber));
    QCOMPARE(hasStoredCredentials(), expected);
}

// A FIFO where the settings file belongs would block the first tick for good: it reads as no
// credentials, and the refusal is logged.
void tst_MainApplication::settingsFileThatIsNoFile()
{
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Q.Z.K.";
    const QString path = folder + "/Vorneth NG.conf";
    QVERIFY(QDir().mkpath(folder));
    QFile::remove(path);
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Not reading \"" + path + "\": it is not a regular file"));
    QVERIFY(!hasStoredCredentials());
    QVERIFY(QFile::remove(path));
}

void tst_MainApplication::running()
{
    QVERIFY(!isMainApplicationRunning());
    {
        testsupport::StandinServer server;
        QVERIFY(server.start());
        QVERIFY(isMainApplicationRunning());
        QVERIFY(isMainApplicationRunning());
        QTRY_COMPARE(server.connections(), 2);
    }
    QVERIFY(!isMainApplicationRunning());
}

void tst_MainApplication::serverInSharedFolder_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<bool>("expected");
    QTest::newRow("another user's") << true << false;
    QTest::newRow("ours") << false << true;
}

// The server's name is a socket in the temporary folder, which may be shared with other users: any
// of them can listen under the main application's name there. Only a server of this user is ours.
void tst_MainApplication::serverInSharedFolder()
{
    QFETCH(bool, otherUser);
    QFETCH(bool, expected);
    QTemporaryDir shared(QStringLiteral("/tmp/vorneth-shared-XXXXXX"));
    QVERIFY(shared.isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QByteArray ownTemporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", ownTemporary); });

    QProcess server;
    server.setReadChannel(QProcess::StandardOutput);
    if (otherUser) {
        constexpr int nobody = 65534;
        QProcessEnvironment theirs;
        theirs.insert("TMPDIR", shared.path());
        theirs.insert("HOME", shared.path());
        theirs.insert("PATH", qEnvironmentVariable("PATH"));
        for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            if (qEnvironmentVariableIsSet(name))
                theirs.insert(name, qEnvironmentVariable(name));
        }
        server.setProcessEnvironment(theirs);
        server.start("setpriv",
            { QString("--reuid=%1").arg(nobody), QString("--regid=%1").arg(nobody), "--clear-groups", "--",
                testsupport::standinPath(), "serve" });
    } else {
        server.start(testsupport::standinPath(), { "serve" });
    }
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    QCOMPARE(server.readLine().trimmed(), QByteArray("listening"));
    const QFileInfo socket(shared.path() + "/vorneth local server");
    QCOMPARE(socket.ownerId(), otherUser ? 65534u : ::geteuid());

    QCOMPARE(isMainApplicationRunning(), expected);
    // Its server was reached all the same: the answer comes from who it is, not from a failed call.
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
    QCOMPARE(server.readLine().trimmed(), QByteArray("connection"));
    server.kill();
    server.waitForFinished();
}

void tst_MainApplication::launch()
{
    QVERIFY(testsupport::registerUrlHandler());
    QTimer::singleShot(0, qApp, [] { launchMainApplication(); });
    QVERIFY(testsupport::runUntilQuit(5000));
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(),
        QStringList { "vorneth://register?actionSource=launcher&browserType=embedded" }, 10000);
}

QTEST_MAIN(tst_MainApplication)
#include "tst_mainapplication.moc"
