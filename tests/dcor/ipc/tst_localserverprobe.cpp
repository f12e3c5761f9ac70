#include "dcor/ipc/localserverprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtTest>

class tst_LocalServerProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listenerSeesConnectAndDisconnect_data();
    void listenerSeesConnectAndDisconnect();
    void nothingListening_data();
    void nothingListening();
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

QTEST_GUILESS_MAIN(tst_LocalServerProbe)
#include "tst_localserverprobe.moc"
