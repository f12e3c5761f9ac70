/*
 * Drives the toast event handler directly, with no notification service. The tests give a handler
 * a reply, an id and a share of a notification list, call it through its COM interfaces, and check
 * its reference count, the reply's completion, the log and what is left in the list. A handler
 * starts with one reference, which the test must release. Completion is awaited by running the
 * event loop, so checks on it come after a QTRY wait. The log is captured by a global message
 * handler that is installed before a test and taken out after it.
 */
#include "dcor/toasts/win/toasteventhandler.h"

#include <QtTest>

#include <thread>
#include <vector>

using namespace platform;
using dcor::base::Reply;
using dcor::toasts::win::NotificationList;
using dcor::toasts::win::ToastEventHandler;

namespace {

// The platform makes these arguments for its events; the sink is driven here without a service, so
// the test makes its own.
class DismissedArgs final : public IToastDismissedEventArgs {
public:
    explicit DismissedArgs(int reason)
        : reason(reason)
    { }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The arguments live on the test's stack, so the counts are constants and a release destroys
    // nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT get_Reason(ToastDismissalReason* value) override
    {
        // A negative reason stands for a read that fails: the caller gets E_FAIL and its value
        // stays unwritten.
        if (reason < 0)
            return E_FAIL;
        *value = static_cast<ToastDismissalReason>(reason);
        return S_OK;
    }
    const int reason;
};

// Guards logLines, because Qt runs the message handler in the thread that logs, and the race test
// raises events on three threads.
std::mutex logMutex;
QStringList logLines;

void recordLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const std::lock_guard<std::mutex> lock(logMutex);
    logLines.append(message);
}

// Returns the lines recorded since the last call and empties the list in the same locked step, so
// no line is lost or seen twice.
QStringList takeLog()
{
    const std::lock_guard<std::mutex> lock(logMutex);
    return std::exchange(logLines, {});
}

} // namespace

class tst_ToastEventHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void queryInterface_data();
    void queryInterface();
    void referencesToDestruction();
    void outcomes_data();
    void outcomes();
    void activatedThenDismissedCompletesOnce();
    void failedRemovesEntriesAfterReplyIsGone();
    void overlappingEventsCompleteOnce();

private:
    struct Completion {
        // A count rather than a flag, so that a second completion shows up as 2.
        int readies = 0;
        bool success = false;
        bool result = false;
    };
    // A reply whose completion is recorded into `completion`.
    Reply<bool>* watchedReply(Completion* completion);
    std::shared_ptr<NotificationList> list;
    QtMessageHandler previousHandler = nullptr;
};

void tst_ToastEventHandler::init()
{
    list = std::make_shared<NotificationList>();
    // The log is global and outlives a test, so lines left by the one before are dropped here.
    takeLog();
    previousHandler = qInstallMessageHandler(recordLog);
}

void tst_ToastEventHandler::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

// The test object is the connection's context, so the lambda runs in the test's thread even if the
// signal comes from another, and the completion needs no lock. The completion must outlive the
// reply's signal, since the lambda holds a bare pointer to it.
Reply<bool>* tst_ToastEventHandler::watchedReply(Completion* completion)
{
    auto* reply = new Reply<bool>;
    connect(reply, &Reply<bool>::ready, this, [reply, completion] {
        ++completion->readies;
        completion->success = reply->isSuccess();
        completion->result = reply->result();
    });
    return reply;
}

void tst_ToastEventHandler::queryInterface_data()
{
    QTest::addColumn<QByteArray>("iid");
    QTest::addColumn<int>("slot"); // 0: none, 1 to 3: the handler interfaces in order
    // Expects the same pointer as for the activated interface. The handler has several interface
    // bases, and COM wants one fixed pointer as an object's identity.
    QTest::newRow("IUnknown") << QByteArray("00000000-0000-0000-C000-000000000046") << 1;
    QTest::newRow("activated") << QByteArray("AB54DE2D-97D9-5528-B6AD-105AFE156530") << 1;
    QTest::newRow("dismissed") << QByteArray("61C2402F-0ED0-5A18-AB69-59F4AA99A368") << 2;
    QTest::newRow("failed") << QByteArray("95E3E803-C969-5E3A-9753-EA2AD22A9A33") << 3;
    QTest::newRow("IInspectable") << QByteArray("AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90") << 0;
    QTest::newRow("IToastNotification") << QByteArray("997E2675-059E-4E60-8B06-1760917C8B80") << 0;
    // Differs from the row above in the last byte alone (34 for 33), so a comparison that stops
    // short of the full id would be caught.
    QTest::newRow("one digit off") << QByteArray("95E3E803-C969-5E3A-9753-EA2AD22A9A34") << 0;
}

void tst_ToastEventHandler::queryInterface()
{
    QFETCH(QByteArray, iid);
    QFETCH(int, slot);
    const QUuid uuid(iid);
    // Copied field by field: AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90 gives data1 0xAF86E2E0, data2
    // 0xB12D, data3 0x4C6A, and data4 takes the last eight bytes from 9C on.
    IID wanted { uuid.data1, uuid.data2, uuid.data3, {} };
    std::memcpy(wanted.data4, uuid.data4, 8);

    auto* handler = new ToastEventHandler(nullptr, 1, list);
    // Starts as a non-null value, so the rows with slot 0 prove that a refused query writes null.
    void* object = reinterpret_cast<void*>(0x1);
    const HRESULT hr = handler->QueryInterface(wanted, &object);
    // Each cast yields the address of a different base within the handler, so returning the wrong
    // interface fails the comparison.
    void* const expected[] = { nullptr, static_cast<ToastActivatedHandler*>(handler),
        static_cast<ToastDismissedHandler*>(handler), static_cast<ToastFailedHandler*>(handler) };
    QCOMPARE(hr, slot ? S_OK : E_NOINTERFACE);
    QCOMPARE(object, expected[slot]);
    // A successful query holds a reference of its own.
    QCOMPARE(handler->Release(), slot ? 1u : 0u);
    // The returned pointer carries the query's reference, now the last one. With slot 0 the
    // release above already brought the count to 0, and the handler must not be touched again.
    if (slot)
        QCOMPARE(static_cast<IUnknown*>(object)->Release(), 0u);
}

// Counts through all three interfaces, 1, 2, 3, 2, 1, 0, to show that they share one counter.
void tst_ToastEventHandler::referencesToDestruction()
{
    auto* handler = new ToastEventHandler(nullptr, 1, list);
    // One share is the test's, the other the handler's.
    QCOMPARE(list.use_count(), 2);
    QCOMPARE(handler->AddRef(), 2u);
    QCOMPARE(static_cast<ToastDismissedHandler*>(handler)->AddRef(), 3u);
    QCOMPARE(static_cast<ToastFailedHandler*>(handler)->Release(), 2u);
    QCOMPARE(handler->Release(), 1u);
    QCOMPARE(list.use_count(), 2);
    QCOMPARE(handler->Release(), 0u);
    QCOMPARE(list.use_count(), 1); // its share of the list went with it
}

void tst_ToastEventHandler::outcomes_data()
{
    QTest::addColumn<int>("event"); // 0 activated, 1 dismissed, 2 failed
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("activated") << 0 << 0 << true << true << QStringList();
    // A dismissal is a successful reply whose answer is false; the failed row expects an
    // unsuccessful one.
    QTest::newRow("user canceled") << 1 << 0 << true << false
                                   << QStringList { "Toast Dismissed.  \"The user dismissed this toast\"" };
    QTest::newRow("application hidden")
        << 1 << 1 << true << false
        << QStringList { "Toast Dismissed.  \"The application hid the toast using ToastNotifier.hide()\"" };
    QTest::newRow("timed out") << 1 << 2 << true << false
                               << QStringList { "Toast Dismissed.  \"The toast has timed out\"" };
    // Reason 3 lies past the three with texts of their own and gets the fallback text.
    QTest::newRow("other reason") << 1 << 3 << true << false
                                  << QStringList { "Toast Dismissed.  \"Toast not activated\"" };
    // With -1 get_Reason fails: the reply still completes, but nothing is logged.
    QTest::newRow("reason unreadable") << 1 << -1 << true << false << QStringList();
    QTest::newRow("failed") << 2 << 0 << false << false << QStringList();
}

void tst_ToastEventHandler::outcomes()
{
    QFETCH(int, event);
    QFETCH(int, reason);
    QFETCH(bool, success);
    QFETCH(bool, result);
    QFETCH(QStringList, log);
    list->entries.push_back({ 1, {} });
    list->entries.push_back({ 2, {} });
    Completion completion;
    auto* handler = new ToastEventHandler(watchedReply(&completion), 1, list);
    DismissedArgs args(reason);
    if (event == 0)
        static_cast<ToastActivatedHandler*>(handler)->Invoke(nullptr, nullptr);
    else if (event == 1)
        static_cast<ToastDismissedHandler*>(handler)->Invoke(nullptr, &args);
    else
        static_cast<ToastFailedHandler*>(handler)->Invoke(nullptr, nullptr);
    QTRY_COMPARE(completion.readies, 1);
    QCOMPARE(completion.success, success);
    QCOMPARE(completion.result, result);
    QCOMPARE(takeLog(), log);
    // Whatever ended the toast, the center lets it go; the others stay.
    QCOMPARE(list->entries.size(), std::size_t(1));
    QCOMPARE(list->entries.front().id, 2);
    handler->Release();
}

void tst_ToastEventHandler::activatedThenDismissedCompletesOnce()
{
    Completion completion;
    QPointer<Reply<bool>> reply = watchedReply(&completion);
    auto* handler = new ToastEventHandler(reply, 1, list);
    DismissedArgs args(0);
    static_cast<ToastActivatedHandler*>(handler)->Invoke(nullptr, nullptr);
    static_cast<ToastDismissedHandler*>(handler)->Invoke(nullptr, &args);
    QTRY_VERIFY(reply.isNull());
    QCOMPARE(completion.readies, 1);
    // The activation came first, so its true stands; the dismissal would have given false.
    QVERIFY(completion.result);
    // The later event still says why the toast went.
    QCOMPARE(takeLog(), QStringList { "Toast Dismissed.  \"The user dismissed this toast\"" });
    // An event after the reply was deleted touches nothing.
    static_cast<ToastActivatedHandler*>(handler)->Invoke(nullptr, nullptr);
    // Runs the event loop for a moment, so that a completion still queued would be counted below.
    QTest::qWait(10);
    QCOMPARE(completion.readies, 1);
    handler->Release();
}

void tst_ToastEventHandler::failedRemovesEntriesAfterReplyIsGone()
{
    list->entries.push_back({ 1, {} });
    list->entries.push_back({ 2, {} });
    // A second entry with id 1: 1, 2, 1 must end as just 2, so removal may not stop at the first
    // match.
    list->entries.push_back({ 1, {} });
    Completion completion;
    QPointer<Reply<bool>> reply = watchedReply(&completion);
    auto* handler = new ToastEventHandler(reply, 1, list);
    static_cast<ToastActivatedHandler*>(handler)->Invoke(nullptr, nullptr);
    QTRY_VERIFY(reply.isNull());
    static_cast<ToastFailedHandler*>(handler)->Invoke(nullptr, nullptr);
    QCOMPARE(list->entries.size(), std::size_t(1));
    QCOMPARE(list->entries.front().id, 2);
    QCOMPARE(completion.readies, 1);
    // Still the activation's outcome; a failure that came first would have left this false.
    QVERIFY(completion.success);
    handler->Release();
}

void tst_ToastEventHandler::overlappingEventsCompleteOnce()
{
    // Many rounds: each lets the three events of one toast race on three threads.
    for (int round = 0; round < 200; ++round) {
        list->entries.push_back({ round, {} });
        Completion completion;
        QPointer<Reply<bool>> reply = watchedReply(&completion);
        auto* handler = new ToastEventHandler(reply, round, list);
        DismissedArgs args(2);
        // The threads spin on this flag, so they enter Invoke almost together instead of one by
        // one as they are started.
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            while (!go) { }
            static_cast<ToastActivatedHandler*>(handler)->Invoke(nullptr, nullptr);
        });
        threads.emplace_back([&] {
            while (!go) { }
            static_cast<ToastDismissedHandler*>(handler)->Invoke(nullptr, &args);
        });
        threads.emplace_back([&] {
            while (!go) { }
            static_cast<ToastFailedHandler*>(handler)->Invoke(nullptr, nullptr);
        });
        go = true;
        // The threads use this round's locals by reference, so they must end before the round
        // does. After the join the list can also be read without a lock.
        for (std::thread& thread : threads)
            thread.join();
        QTRY_VERIFY(reply.isNull());
        // Delivers what is still queued, so a second completion would be counted. Success and
        // result are not checked, since they depend on which event won.
        QCoreApplication::processEvents();
        QCOMPARE(completion.readies, 1);
        QVERIFY(list->entries.empty()); // Failed removed it, whichever event came first
        handler->Release();
    }
}

// No GUI is needed, but the core application is: its event loop delivers the completions the tests
// wait for.
QTEST_GUILESS_MAIN(tst_ToastEventHandler)
#include "tst_toasteventhandler.moc"
