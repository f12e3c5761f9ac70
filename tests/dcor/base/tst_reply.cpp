/*
 * Checks how a Reply<bool> completes: finishLater() returns before ready() is emitted, ready()
 * then comes once from the event loop, the added callbacks run before it, and the reply deletes
 * itself afterwards. The tests therefore create replies with new, never delete them, and spin the
 * event loop until the outcome shows.
 */
#include "dcor/base/reply.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <thread>

using dcor::base::Reply;

class tst_Reply : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completion_data();
    void completion();
    void finishLaterBeforeConnecting();
    void callbacksOnceBeforeReady();
    void removedCallbackNotRun();
    void completedFromForeignThread();
};

// What a handler connected to ready() saw.
struct Outcome {
    int readyCount = 0;
    bool success = false;
    bool result = false;
    QThread* thread = nullptr;
};

// The handler is connected without a receiver object, so it runs in whichever thread emits
// ready(), and the recorded thread is the emitting one. It copies the values out because the reply
// is gone soon after; outcome must live until then.
static void watch(Reply<bool>* reply, Outcome& outcome)
{
    QObject::connect(reply, &dcor::base::BaseReply::ready, [reply, &outcome] {
        ++outcome.readyCount;
        outcome.success = reply->isSuccess();
        outcome.result = reply->result();
        outcome.thread = QThread::currentThread();
    });
}

void tst_Reply::completion_data()
{
    QTest::addColumn<int>("set"); // the result set before completion; -1: none
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("result");
    // The result reads false here just as it does for a false that was set, so only isSuccess()
    // tells the two apart.
    QTest::newRow("without a result: failure") << -1 << false << false;
    QTest::newRow("true") << 1 << true << true;
    QTest::newRow("false is still a success") << 0 << true << false;
}

void tst_Reply::completion()
{
    QFETCH(int, set);
    QFETCH(bool, success);
    QFETCH(bool, result);
    QPointer<Reply<bool>> reply = new Reply<bool>;
    QVERIFY(!reply->isSuccess());
    QCOMPARE(reply->result(), false);
    Outcome outcome;
    watch(reply, outcome);
    if (set >= 0)
        reply->setResult(set == 1);
    reply->finishLater();
    QCOMPARE(outcome.readyCount, 0); // never within the call
    QTRY_COMPARE(outcome.readyCount, 1);
    QCOMPARE(outcome.success, success);
    QCOMPARE(outcome.result, result);
    // Gone once control is back in the event loop, and ready() came only once.
    QTRY_VERIFY(reply.isNull());
    QCOMPARE(outcome.readyCount, 1);
}

void tst_Reply::finishLaterBeforeConnecting()
{
    // An operation that fails at once completes before it returns the reply; the starter connects
    // only afterwards, in the same turn of the event loop.
    auto* reply = new Reply<bool>;
    reply->finishLater();
    Outcome outcome;
    watch(reply, outcome);
    QTRY_COMPARE(outcome.readyCount, 1);
    QVERIFY(!outcome.success);
}

void tst_Reply::callbacksOnceBeforeReady()
{
    QStringList calls;
    auto* reply = new Reply<bool>;
    for (const QString& name : { QStringLiteral("first"), QStringLiteral("second") })
        reply->addCallback([&calls, name](Reply<bool>* r) { calls << name + (r->result() ? "+" : "-"); });
    connect(reply, &dcor::base::BaseReply::ready, this, [&calls] { calls << "ready"; });
    reply->setResult(true);
    reply->finishLater();
    QTRY_VERIFY(calls.contains("ready"));
    // Two callbacks and one ready() make three entries, so a callback run twice would show. The
    // order of the two callbacks is left open.
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls.last(), QString("ready"));
    QVERIFY(calls.contains("first+"));
    QVERIFY(calls.contains("second+"));
}

void tst_Reply::removedCallbackNotRun()
{
    int runs = 0;
    auto* reply = new Reply<bool>;
    const int key = reply->addCallback([&runs](Reply<bool>*) { ++runs; });
    // The different weights tell the cases apart: 10 means only the kept callback ran, 11 both, 1
    // only the removed one and 0 neither.
    reply->addCallback([&runs](Reply<bool>*) { runs += 10; });
    reply->removeCallback(key);
    QSignalSpy ready(reply, &dcor::base::BaseReply::ready);
    reply->finishLater();
    QVERIFY(ready.wait());
    QCOMPARE(runs, 10);
}

void tst_Reply::completedFromForeignThread()
{
    auto* reply = new Reply<bool>;
    Outcome outcome;
    watch(reply, outcome);
    std::thread completer([reply] {
        reply->setResult(true);
        reply->finishLater();
    });
    completer.join();
    QTRY_COMPARE(outcome.readyCount, 1);
    QVERIFY(outcome.success);
    QVERIFY(outcome.result);
    // The reply was created in this thread, so ready() must be emitted here although finishLater()
    // was called in the other one.
    QCOMPARE(outcome.thread, QThread::currentThread());
}

QTEST_MAIN(tst_Reply)
#include "tst_reply.moc"
