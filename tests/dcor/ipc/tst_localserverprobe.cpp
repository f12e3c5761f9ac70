#include "dcor/ipc/localserverprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A listener that never accepts and whose queue is full: a connection attempt neither succeeds nor
// fails, it waits. Built on a raw socket, as no Qt server leaves its queue unserved.
class StuckListener {
public:
    explicit StuckListener(const QString& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        if (native.size() >= int(sizeof(address.sun_path)))
            return;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(listener, 0) != 0)
            return;
        // Connect until the queue refuses more: from then on a connection attempt waits.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            clients.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                full = errno == EAGAIN;
                return;
            }
        }
    }

    ~StuckListener()
    {
        for (int fd : clients)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }

    bool full = false;

private:
    int listener = -1;
    std::vector<int> clients;
};

} // namespace

class tst_LocalServerProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listenerSeesConnectAndDisconnect_data();
    void listenerSeesConnectAndDisconnect();
    void nothingListening_data();
    void nothingListening();
    void listenerNeverAccepts();
    void sharedFolderListener_data();
    void sharedFolderListener();
};

void tst_LocalServerProbe::listenerSeesConnectAndDisconnect_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("main application") << "vorneth local server";
    QTest::newRow("any name") << "some other server";
}

void tst_LocalServerProbe::listenerSeesConnectAndDisconnect()
{
    QFETCH(QString, name);
    QLocalServer server;
    QVERIFY2(server.listen(name), qPrintable(server.errorString()));

    for (int probe = 0; probe < 2; ++probe) {
        QVERIFY(dcor::ipc::isServerRunning(name));
        // Each probe makes a connection of its own and drops it at once, saying nothing.
        QTRY_VERIFY(server.hasPendingConnections());
        QLocalSocket* client = server.nextPendingConnection();
        QVERIFY(!server.hasPendingConnections());
        QTRY_COMPARE(client->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(client->readAll(), QByteArray());
        delete client;
    }
}

void tst_LocalServerProbe::nothingListening_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("leftover"); // a file where a server once listened
    QTest::newRow("never started") << "vorneth local server" << false;
    QTest::newRow("empty name") << "" << false;
    QTest::newRow("missing folder") << "/nonexistent/folder/server" << false;
    QTest::newRow("not a socket") << "vorneth local server" << true;
}

void tst_LocalServerProbe::nothingListening()
{
    QFETCH(QString, name);
    QFETCH(bool, leftover);
    if (leftover) {
        QFile file(QDir::tempPath() + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!dcor::ipc::isServerRunning(name));
    // A contract of at most 100 ms, checked loosely: a loaded machine may add to it.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    if (leftover)
        QFile::remove(QDir::tempPath() + '/' + name);
}

void tst_LocalServerProbe::listenerNeverAccepts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("stuck"));
    StuckListener listener(path);
    QVERIFY(listener.full);

    // The probe gives up after its 100 ms. Load only lengthens a wait, so the shortest of three
    // shows the timeout; every one blocks for the whole of it.
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (int probe = 0; probe < 3; ++probe) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!dcor::ipc::isServerRunning(path));
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 100, qPrintable(QString::number(took)));
        shortest = qMin(shortest, took);
    }
    QVERIFY2(shortest < 500, qPrintable(QString::number(shortest)));
}

void tst_LocalServerProbe::sharedFolderListener_data()
{
    QTest::addColumn<uint>("user");
    QTest::addColumn<uint>("group");
    QTest::addColumn<bool>("ours");
    constexpr uint nobody = 65534;
    QTest::newRow("another user") << nobody << nobody << false;
    // Sharing a group shares no program: whose it is is its user's.
    QTest::newRow("another user in our group") << nobody << uint(::getegid()) << false;
    QTest::newRow("ours, in another group") << uint(::geteuid()) << nobody << true;
}

// A listener under the name in a temporary folder shared with other users (a real process of the
// given user and group, made with setpriv; the listener is Python's, as no program of ours runs
// as them): it answers, and it is ours only when it runs as this user.
void tst_LocalServerProbe::sharedFolderListener()
{
    QFETCH(uint, user);
    QFETCH(uint, group);
    QFETCH(bool, ours);
    QTemporaryDir shared(QStringLiteral("/tmp/vorneth-shared-XXXXXX"));
    QVERIFY(shared.isValid());
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const QString path = shared.filePath(QStringLiteral("vorneth local server"));
    QProcess listener;
    listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listener.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(group),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
            QStringLiteral("-c"),
            QStringLiteral("import os, socket, sys\n"
                           "s = socket.socket(socket.AF_UNIX)\n"
                           "s.bind(sys.argv[1])\n"
                           "os.chmod(sys.argv[1], 0o777)\n"
                           "s.listen()\n"
                           "print('listening', flush=True)\n"
                           "while True:\n"
                           "    c, _ = s.accept()\n"
                           "    print('connection', flush=True)\n"
                           "    c.close()\n"),
            path });
    QVERIFY(listener.waitForStarted());
    const auto stop = qScopeGuard([&listener] {
        listener.kill();
        listener.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(listener.canReadLine(), 10000);
    QCOMPARE(listener.readLine().trimmed(), QByteArray("listening"));
    QCOMPARE(QFileInfo(path).ownerId(), user);
    QCOMPARE(QFileInfo(path).groupId(), group);

    QCOMPARE(dcor::ipc::isServerRunning(path), ours);
    // It was reached: the answer comes from whose it is.
    QTRY_VERIFY_WITH_TIMEOUT(listener.canReadLine(), 10000);
    QCOMPARE(listener.readLine().trimmed(), QByteArray("connection"));
}

QTEST_GUILESS_MAIN(tst_LocalServerProbe)
#include "tst_localserverprobe.moc"
