#include "platform/processidentity.h"
#include "platform/toastnotifications.h"
#include "tests/support/notificationserver.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <mutex>

using namespace platform;
using testsupport::NotificationServer;

namespace {

// A runtime string over a QString the caller keeps.
struct Str {
    explicit Str(const QString& text)
        : text(text)
    {
        WindowsCreateStringReference(
            reinterpret_cast<LPCWSTR>(this->text.utf16()), UINT(this->text.size()), &header, &string);
    }
    QString text;
    HSTRING_HEADER header {};
    HSTRING string = nullptr;
};

enum class Kind { Activated, Dismissed, Failed };
struct Event {
    Kind kind;
    int detail; // the dismissal reason or the error code
    Qt::HANDLE thread;
};

// Records a toast's events with the thread they came on.
class Recorder final : public RefCounted<ToastActivatedHandler, ToastDismissedHandler, ToastFailedHandler> {
public:
    HRESULT QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Invoke(IToastNotification*, IInspectable*) override
    {
        record(Kind::Activated, 0);
        return S_OK;
    }
    HRESULT Invoke(IToastNotification*, IToastDismissedEventArgs* args) override
    {
        ToastDismissalReason reason = ToastDismissalReason_UserCanceled;
        args->get_Reason(&reason);
        record(Kind::Dismissed, reason);
        return S_OK;
    }
    HRESULT Invoke(IToastNotification*, IToastFailedEventArgs* args) override
    {
        HRESULT code = S_OK;
        args->get_ErrorCode(&code);
        record(Kind::Failed, code);
        return S_OK;
    }
    QList<Event> events()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    int count() { return events().size(); }

private:
    ~Recorder() override = default;
    void record(Kind kind, int detail)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        recorded.append({ kind, detail, QThread::currentThreadId() });
    }
    std::mutex mutex;
    QList<Event> recorded;
};

// Waits for the bus's answer to a call on that connection: what the connection sent before has
// reached the bus by then.
bool reachedBus(const QDBusConnection& connection)
{
    QDBusPendingCallWatcher watcher(connection.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId")));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    return watcher.isFinished() || finished.wait(5000);
}

} // namespace

class tst_ToastNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void activation_data();
    void activation();
    void notifyCall_data();
    void notifyCall();
    void closeReasons_data();
    void closeReasons();
    void actionActivates();
    void errorAnswerFails();
    void hide_data();
    void hide();
    void releaseLetsSlowServiceClose_data();
    void releaseLetsSlowServiceClose();
    void releaseGivesUpOnSlowerService();
    void serviceLostFailsPending_data();
    void serviceLostFailsPending();
    void lateAnswerOfGoneOwnerIsNotClosed();
    void serviceAppearingFailsNothing();
    void unansweredCapabilitiesAreAskedAgain();
    void applicationLook_data();
    void applicationLook();
    void actionLabel_data();
    void actionLabel();
    void capabilitiesOfEachOwner_data();
    void capabilitiesOfEachOwner();
    void releaseWaitsForNothing();
    void lateAnswerIsClosed();
    void releasedNotifierClosesLateAnswer();
    void oneDeadlineWhateverItWaitsOn_data();
    void oneDeadlineWhateverItWaitsOn();
    void previousOwnersCapabilitiesDoNotCount_data();
    void previousOwnersCapabilitiesDoNotCount();
    void releaseWaitsForNoOtherNotifier();
    void exitWaitsForNoAnswer();

private:
    // A toast with these lines, its events going to a new recorder; with its actions, each a
    // (content, arguments) pair.
    ComPtr<IToastNotification> toast(const QString& title, const QString& body, bool silent = true,
        const QList<QPair<QString, QString>>& actions = {});
    void startServer(const QStringList& capabilities = { "actions", "body-markup" });

    std::unique_ptr<NotificationServer> server;
    ComPtr<IToastNotificationManagerStatics> statics;
    ComPtr<IToastNotificationFactory> factory;
    ComPtr<IToastNotifier> notifier;
    Recorder* recorder = nullptr; // held by the last toast
};

void tst_ToastNotifications::initTestCase()
{
    QCOMPARE(SetCurrentProcessExplicitAppUserModelID(u"Test.Desktop.Entry"), S_OK);
    Str managerClass("Windows.UI.Notifications.ToastNotificationManager");
    QCOMPARE(
        RoGetActivationFactory(managerClass.string, IID_IToastNotificationManagerStatics, statics.putVoid()),
        S_OK);
    Str toastClass("Windows.UI.Notifications.ToastNotification");
    QCOMPARE(
        RoGetActivationFactory(toastClass.string, IID_IToastNotificationFactory, factory.putVoid()), S_OK);
}

void tst_ToastNotifications::startServer(const QStringList& capabilities)
{
    server.reset();
    server = std::make_unique<NotificationServer>(capabilities);
    QVERIFY(server->start());
    // A notifier per server: the notifier asks a service for its capabilities once.
    Str identity("Test.Notifier");
    QCOMPARE(statics->CreateToastNotifierWithId(identity.string, notifier.put()), S_OK);
}

void tst_ToastNotifications::init()
{
    startServer();
}

void tst_ToastNotifications::cleanup()
{
    notifier.reset();
    server.reset();
}

ComPtr<IToastNotification> tst_ToastNotifications::toast(
    const QString& title, const QString& body, bool silent, const QList<QPair<QString, QString>>& actions)
{
    ComPtr<IXmlDocument> document;
    statics->GetTemplateContent(ToastTemplateType_ToastImageAndText02, document.put());
    ComPtr<IXmlNodeList> texts;
    Str textTag("text");
    document->GetElementsByTagName(textTag.string, texts.put());
    const QString lines[] = { title, body };
    for (UINT i = 0; i < 2; ++i) {
        ComPtr<IXmlNode> element;
        texts->Item(i, element.put());
        Str content(lines[i]);
        ComPtr<IXmlText> text;
        document->CreateTextNode(content.string, text.put());
        ComPtr<IXmlNode> textNode;
        text.as(IID_IXmlNode, &textNode);
        ComPtr<IXmlNode> appended;
        element->AppendChild(textNode.get(), appended.put());
    }
    ComPtr<IXmlNodeList> images;
    Str imageTag("image");
    document->GetElementsByTagName(imageTag.string, images.put());
    ComPtr<IXmlNode> image;
    images->Item(0, image.put());
    ComPtr<IXmlElement> imageElement;
    image.as(IID_IXmlElement, &imageElement);
    Str src("src");
    Str path("/run/user/toast image.png");
    imageElement->SetAttribute(src.string, path.string);
    if (silent) {
        Str audioTag("audio");
        ComPtr<IXmlElement> audio;
        document->CreateElement(audioTag.string, audio.put());
        Str silentName("silent");
        Str yes("true");
        audio->SetAttribute(silentName.string, yes.string);
        ComPtr<IXmlNode> audioNode;
        audio.as(IID_IXmlNode, &audioNode);
        ComPtr<IXmlNodeList> toasts;
        Str toastTag("toast");
        document->GetElementsByTagName(toastTag.string, toasts.put());
        ComPtr<IXmlNode> root;
        toasts->Item(0, root.put());
        ComPtr<IXmlNode> appended;
        root->AppendChild(audioNode.get(), appended.put());
    }
    if (!actions.isEmpty()) {
        Str actionsTag("actions");
        ComPtr<IXmlElement> list;
        document->CreateElement(actionsTag.string, list.put());
        ComPtr<IXmlNode> listNode;
        list.as(IID_IXmlNode, &listNode);
        for (const auto& [label, arguments] : actions) {
            Str actionTag("action");
            ComPtr<IXmlElement> action;
            document->CreateElement(actionTag.string, action.put());
            Str contentName("content");
            Str labelValue(label);
            action->SetAttribute(contentName.string, labelValue.string);
            Str argumentsName("arguments");
            Str argumentsValue(arguments);
            action->SetAttribute(argumentsName.string, argumentsValue.string);
            ComPtr<IXmlNode> actionNode;
            action.as(IID_IXmlNode, &actionNode);
            ComPtr<IXmlNode> appended;
            listNode->AppendChild(actionNode.get(), appended.put());
        }
        ComPtr<IXmlNodeList> toasts;
        Str toastTag("toast");
        document->GetElementsByTagName(toastTag.string, toasts.put());
        ComPtr<IXmlNode> root;
        toasts->Item(0, root.put());
        ComPtr<IXmlNode> appended;
        root->AppendChild(listNode.get(), appended.put());
    }

    ComPtr<IToastNotification> result;
    if (FAILED(factory->CreateToastNotification(document.get(), result.put())))
        return {};
    recorder = new Recorder;
    EventRegistrationToken token;
    result->add_Activated(recorder, &token);
    result->add_Dismissed(recorder, &token);
    result->add_Failed(recorder, &token);
    recorder->Release(); // the toast holds it
    return result;
}

void tst_ToastNotifications::activation_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("iid");
    QTest::addColumn<HRESULT>("expected");
    QTest::newRow("manager") << "Windows.UI.Notifications.ToastNotificationManager"
                             << "manager" << S_OK;
    QTest::newRow("toast") << "Windows.UI.Notifications.ToastNotification"
                           << "factory" << S_OK;
    QTest::newRow("other interface") << "Windows.UI.Notifications.ToastNotification"
                                     << "manager" << E_NOINTERFACE;
    QTest::newRow("unknown class") << "Windows.UI.Notifications.ToastNotifier"
                                   << "manager" << REGDB_E_CLASSNOTREG;
    QTest::newRow("case matters") << "windows.ui.notifications.toastnotification"
                                  << "factory" << REGDB_E_CLASSNOTREG;
}

void tst_ToastNotifications::activation()
{
    QFETCH(QString, className);
    QFETCH(QString, iid);
    QFETCH(HRESULT, expected);
    Str name(className);
    ComPtr<IInspectable> factoryObject;
    const HRESULT hr = RoGetActivationFactory(name.string,
        iid == "manager" ? IID_IToastNotificationManagerStatics : IID_IToastNotificationFactory,
        factoryObject.putVoid());
    QCOMPARE(hr, expected);
    QCOMPARE(bool(factoryObject), SUCCEEDED(expected));
}

void tst_ToastNotifications::notifyCall_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sentBody");
    const QString text = "<b>Tom & Jerry</b> > 3";
    QTest::newRow("markup advertised") << QStringList { "actions", "body-markup" } << true << text
                                       << "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; &gt; 3";
    QTest::newRow("plain server") << QStringList { "actions" } << true << text << text;
    QTest::newRow("not silent") << QStringList { "body-markup" } << false << "plain"
                                << "plain";
}

void tst_ToastNotifications::notifyCall()
{
    QFETCH(QStringList, capabilities);
    QFETCH(bool, silent);
    QFETCH(QString, body);
    QFETCH(QString, sentBody);
    startServer(capabilities);
    const auto shown = toast("Vorneth <i>&", body, silent);
    QCOMPARE(notifier->Show(shown.get()), S_OK);
    QTRY_COMPARE(server->calls.size(), 1);
    const NotificationServer::Call call = server->calls.first();
    // Nothing installed under the notifier's identity, no display name set: the identity itself.
    QCOMPARE(call.appName, QString("Test.Notifier"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QString("Test.Notifier"));
    QCOMPARE(call.summary, QString("Vorneth <i>&")); // the summary is never markup
    QCOMPARE(call.body, sentBody);
    QCOMPARE(call.actions, QStringList({ "default", "Open" }));
    QCOMPARE(call.timeout, -1);
    QVariantMap hints {
        { "image-path", QString("/run/user/toast image.png") },
        { "desktop-entry", QString("Test.Desktop.Entry") },
        { "urgency", QVariant::fromValue<uchar>(1) },
    };
    if (silent)
        hints.insert("suppress-sound", true);
    QCOMPARE(call.hints, hints);
    QCOMPARE(call.hints.value("urgency").userType(), int(QMetaType::UChar));
    QCOMPARE(recorder->count(), 0);
}

void tst_ToastNotifications::closeReasons_data()
{
    QTest::addColumn<uint>("reason");
    QTest::addColumn<int>("dismissal");
    QTest::newRow("expired") << 1u << int(ToastDismissalReason_TimedOut);
    QTest::newRow("dismissed by the user") << 2u << int(ToastDismissalReason_UserCanceled);
    QTest::newRow("closed by a call") << 3u << int(ToastDismissalReason_ApplicationHidden);
    QTest::newRow("undefined") << 4u << 3;
    QTest::newRow("beyond the list") << 9u << 3;
}

void tst_ToastNotifications::closeReasons()
{
    QFETCH(uint, reason);
    QFETCH(int, dismissal);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    // The answer has reached the notifier once a close from the server is understood; the server
    // answers before it signals, on one connection, so order is kept.
    server->closeNotification(1, reason);
    QTRY_COMPARE(recorder->count(), 1);
    const Event event = recorder->events().first();
    QCOMPARE(int(event.kind), int(Kind::Dismissed));
    QCOMPARE(event.detail, dismissal);
    QVERIFY(event.thread != QThread::currentThreadId()); // never the caller's thread
    // Closed toasts are forgotten: a later action on the same id does nothing.
    server->invokeAction(1);
    QTest::qWait(50);
    QCOMPARE(recorder->count(), 1);
}

void tst_ToastNotifications::actionActivates()
{
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    server->invokeAction(1);
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Activated));
    QVERIFY(recorder->events().first().thread != QThread::currentThreadId());
    // Servers close the toast after its action: both are reported, in order.
    server->closeNotification(1, 2);
    QTRY_COMPARE(recorder->count(), 2);
    QCOMPARE(int(recorder->events().at(1).kind), int(Kind::Dismissed));
}

void tst_ToastNotifications::errorAnswerFails()
{
    server->setError("org.freedesktop.DBus.Error.InvalidArgs");
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Failed));
    QVERIFY(FAILED(recorder->events().first().detail));

    // No service at all: the bus answers with an error.
    server->stop();
    const auto second = toast("Title", "Text");
    notifier->Show(second.get());
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Failed));
}

void tst_ToastNotifications::hide_data()
{
    QTest::addColumn<bool>("beforeAnswer");
    QTest::newRow("before Notify answers") << true;
    QTest::newRow("after Notify answered") << false;
}

void tst_ToastNotifications::hide()
{
    QFETCH(bool, beforeAnswer);
    server->setHoldAnswers(beforeAnswer);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    if (!beforeAnswer)
        QTest::qWait(100); // let the answer arrive; the result below holds either way
    notifier->Hide(shown.get());
    if (beforeAnswer) {
        QTest::qWait(100);
        QVERIFY(server->closeRequests.isEmpty()); // nothing to close yet
        server->releaseAnswers();
    }
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Dismissed));
    QCOMPARE(recorder->events().first().detail, int(ToastDismissalReason_ApplicationHidden));
    // Hiding an ended toast asks nothing more.
    notifier->Hide(shown.get());
    QTest::qWait(50);
    QCOMPARE(server->closeRequests.size(), 1);
}

void tst_ToastNotifications::releaseLetsSlowServiceClose_data()
{
    QTest::addColumn<bool>("slowNotify"); // else slow to close
    QTest::newRow("Notify answered a second later") << true;
    QTest::newRow("close processed a second later") << false;
}

// A notification still on screen when its notifier goes (the launcher quits) is closed by a service
// that takes a second for it, and its toast ends as hidden: the notifier's thread waits for that.
void tst_ToastNotifications::releaseLetsSlowServiceClose()
{
    QFETCH(bool, slowNotify);
    server->setHoldAnswers(slowNotify);
    server->setHoldCloses(!slowNotify);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    notifier->Hide(shown.get());
    if (!slowNotify)
        QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    notifier.reset();
    QTest::qWait(1000); // the service's slowness
    if (slowNotify)
        server->releaseAnswers();
    else
        server->releaseCloses();
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Dismissed));
    QCOMPARE(recorder->events().first().detail, int(ToastDismissalReason_ApplicationHidden));
}

// A service slower than that is not waited for: 2 s after its notifier went, the toast fails, as
// one that nothing follows any more, and the notifier's connection leaves the bus.
void tst_ToastNotifications::releaseGivesUpOnSlowerService()
{
    server->setHoldAnswers(true);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    const QString notifierConnection = server->calls.first().sender;
    notifier->Hide(shown.get());
    QElapsedTimer clock;
    clock.start();
    notifier.reset();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->count(), 1, 20000);
    const qint64 failedAfter = clock.elapsed();
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Failed));
    QCOMPARE(recorder->events().first().detail, int(0x80010108)); // disconnected
    // A coarse timer may fire 5 % early.
    QVERIFY2(failedAfter >= 1900, qPrintable(QString::number(failedAfter)));
    // Twice the allowance would have ended it only now.
    QVERIFY2(failedAfter < 4000, qPrintable(QString::number(failedAfter)));
    // The Notify still out keeps the connection, to close its answer at the same owner when it comes.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QVERIFY(bus->isServiceRegistered(notifierConnection).value());
    server->releaseAnswers();
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    QTRY_VERIFY(!bus->isServiceRegistered(notifierConnection).value());
}

void tst_ToastNotifications::serviceLostFailsPending_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("daemon gone") << false;
    QTest::newRow("replaced by another daemon") << true;
}

void tst_ToastNotifications::serviceLostFailsPending()
{
    QFETCH(bool, replaced);
    const auto onScreen = toast("Shown", "Text");
    Recorder* onScreenEvents = recorder;
    notifier->Show(onScreen.get());
    QTRY_COMPARE(server->calls.size(), 1);
    server->setHoldAnswers(true);
    const auto waiting = toast("Waiting", "Text");
    Recorder* waitingEvents = recorder;
    notifier->Show(waiting.get());
    QTRY_COMPARE(server->calls.size(), 2);
    const auto closed = toast("Closed", "Text");
    Recorder* closedEvents = recorder;

    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusConnection replacing
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-replacing-server"));
    if (replaced) {
        constexpr uint replaceExisting = 0x2;
        QVERIFY(testsupport::requestName(replacing, service, replaceExisting));
    } else {
        server->stop();
    }
    QTRY_COMPARE(onScreenEvents->count(), 1);
    QTRY_COMPARE(waitingEvents->count(), 1);
    QCOMPARE(int(onScreenEvents->events().first().kind), int(Kind::Failed));
    QCOMPARE(int(waitingEvents->events().first().kind), int(Kind::Failed));
    // A late answer after the loss is not a second event.
    server->releaseAnswers();
    server->closeNotification(1, 2);
    QTest::qWait(100);
    QCOMPARE(onScreenEvents->count(), 1);
    QCOMPARE(waitingEvents->count(), 1);
    QCOMPARE(closedEvents->count(), 0);

    if (replaced)
        QVERIFY(testsupport::releaseName(replacing, service));
}

// A Notify that the service's owner answers after another daemon took the service over is not
// closed: the close would go to the new owner, for an id it may have given to something else.
void tst_ToastNotifications::lateAnswerOfGoneOwnerIsNotClosed()
{
    server->setHoldAnswers(true);
    const auto late = toast("Late", "Text");
    Recorder* lateEvents = recorder;
    notifier->Show(late.get());
    QTRY_COMPARE(server->calls.size(), 1);
    NotificationServer successor({ "actions", "body-markup" }, QStringLiteral("test-successor-server"));
    QVERIFY(successor.start(true));
    QTRY_COMPARE(lateEvents->count(), 1);
    QCOMPARE(int(lateEvents->events().first().kind), int(Kind::Failed));
    // The new owner gives its first id, the one the late answer carries too, to another toast.
    const auto current = toast("Current", "Text");
    Recorder* currentEvents = recorder;
    notifier->Show(current.get());
    QTRY_COMPARE(successor.calls.size(), 1);

    server->releaseAnswers();
    QVERIFY(reachedBus(QDBusConnection(QStringLiteral("test-notification-server"))));
    // A toast hidden before its answer is closed as the answer comes: after the late one, which
    // reached the bus first.
    const auto last = toast("Last", "Text");
    notifier->Show(last.get());
    notifier->Hide(last.get());
    QTRY_COMPARE(successor.closeRequests, QList<uint> { 2 });
    QCOMPARE(currentEvents->count(), 0);
    QCOMPARE(lateEvents->count(), 1);
}

// A service that appears takes nothing away: a toast shown as the daemon comes up lives on.
void tst_ToastNotifications::serviceAppearingFailsNothing()
{
    server->stop();
    // A notifier that never saw the service go: the one change it sees is the coming. Its first
    // toast fails at once for want of a service, and then it surely watches.
    Str identity("Test.Notifier");
    QCOMPARE(statics->CreateToastNotifierWithId(identity.string, notifier.put()), S_OK);
    const auto early = toast("Early", "Text");
    Recorder* earlyEvents = recorder;
    notifier->Show(early.get());
    QTRY_COMPARE(earlyEvents->count(), 1);
    QCOMPARE(int(earlyEvents->events().first().kind), int(Kind::Failed));

    QVERIFY(server->start());
    const auto shown = toast("Title", "1 < 2");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    // The service that came is asked what it offers, although the ask before it went unanswered,
    // and whether or not the news of its coming has reached the notifier yet (twice if it arrives
    // after the first ask).
    QVERIFY(server->capabilityRequests >= 1);
    QCOMPARE(server->calls.first().body, QString("1 &lt; 2"));
    server->closeNotification(1, 2);
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Dismissed));
}

void tst_ToastNotifications::unansweredCapabilitiesAreAskedAgain()
{
    // The first ask fails: that toast goes out as plain text, but the failure is not kept.
    server->setCapabilityErrors(1);
    const auto first = toast("First", "1 < 2");
    notifier->Show(first.get());
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.at(0).body, QString("1 < 2"));

    const auto second = toast("Second", "1 < 2");
    notifier->Show(second.get());
    QTRY_COMPARE(server->calls.size(), 2);
    QCOMPARE(server->capabilityRequests, 2);
    QCOMPARE(server->calls.at(1).body, QString("1 &lt; 2"));
}

void tst_ToastNotifications::applicationLook_data()
{
    QTest::addColumn<QByteArray>("entry"); // installed under the notifier's identity; none when empty
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("appIcon");
    QTest::newRow("installed entry") << QByteArray("[Desktop Entry]\nType=Application\nName=Test Notifier "
                                                   "App\nIcon=test-notifier-icon\nExec=true\n")
                                     << "Fallback"
                                     << "Test Notifier App"
                                     << "test-notifier-icon";
    QTest::newRow("entry without icon")
        << QByteArray("[Desktop Entry]\nType=Application\nName=Named\n") << QString() << "Named"
        << "Test.Notifier";
    QTest::newRow("no entry, display name set") << QByteArray() << "Fallback"
                                                << "Fallback"
                                                << "Test.Notifier";
    QTest::newRow("no entry, nothing set") << QByteArray() << QString() << "Test.Notifier"
                                           << "Test.Notifier";
}

// The sender as the desktop shows it: the installed entry's name and icon, the identity only as the
// desktop-entry hint.
void tst_ToastNotifications::applicationLook()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, displayName);
    QFETCH(QString, appName);
    QFETCH(QString, appIcon);
    const QString path = qEnvironmentVariable("XDG_DATA_HOME") + "/applications/Test.Notifier.desktop";
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (!entry.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(entry);
    }
    setApplicationDisplayName(displayName);
    startServer();
    setApplicationDisplayName(QString());
    QFile::remove(path);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.first().appName, appName);
    QCOMPARE(server->calls.first().appIcon, appIcon);
    QCOMPARE(server->calls.first().hints.value("desktop-entry").toString(), QString("Test.Desktop.Entry"));
}

void tst_ToastNotifications::actionLabel_data()
{
    using Actions = QList<QPair<QString, QString>>;
    QTest::addColumn<Actions>("actions");
    QTest::addColumn<QString>("label");
    QTest::newRow("none") << Actions {} << "Open";
    QTest::newRow("English") << Actions { { "Open", "default" } } << "Open";
    QTest::newRow("German") << Actions { { "Öffnen", "default" } } << "Öffnen";
    QTest::newRow("French") << Actions { { "Ouvrir", "default" } } << "Ouvrir";
    QTest::newRow("Arabic") << Actions { { "فتح", "default" } } << "فتح";
    QTest::newRow("Vietnamese") << Actions { { "Mở", "default" } } << "Mở";
    QTest::newRow("another action only") << Actions { { "Later", "snooze" } } << "Open";
    QTest::newRow("the default among others")
        << Actions { { "Later", "snooze" }, { "Öffnen", "default" } } << "Öffnen";
    QTest::newRow("empty label") << Actions { { "", "default" } } << "Open";
}

void tst_ToastNotifications::actionLabel()
{
    using Actions = QList<QPair<QString, QString>>;
    QFETCH(Actions, actions);
    QFETCH(QString, label);
    const auto shown = toast("Title", "Text", true, actions);
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.first().actions, QStringList({ "default", label }));
}

void tst_ToastNotifications::capabilitiesOfEachOwner_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<bool>("replaced"); // else gone first, then another comes
    const QStringList markup { "actions", "body-markup" };
    const QStringList plain { "actions" };
    QTest::newRow("replaced by one with markup") << plain << markup << true;
    QTest::newRow("replaced by a plain one") << markup << plain << true;
    QTest::newRow("gone, then one with markup") << plain << markup << false;
    QTest::newRow("gone, then a plain one") << markup << plain << false;
}

// Each owner of the service is asked what it offers: a daemon that takes over from another is
// asked afresh, so a body reaches it escaped exactly when it reads markup.
void tst_ToastNotifications::capabilitiesOfEachOwner()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, replaced);
    const QString body = "1 < 2 & 3";
    const auto sent = [&](const QStringList& capabilities) {
        return capabilities.contains("body-markup") ? QString("1 &lt; 2 &amp; 3") : body;
    };
    startServer(before);
    const auto first = toast("First", body);
    Recorder* firstEvents = recorder;
    notifier->Show(first.get());
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.first().body, sent(before));
    QCOMPARE(server->capabilityRequests, 1);

    NotificationServer next(after, "test-next-server");
    if (!replaced)
        server->stop();
    QVERIFY(next.start(replaced));
    // What the first owner showed went with it.
    QTRY_COMPARE(firstEvents->count(), 1);
    QCOMPARE(int(firstEvents->events().first().kind), int(Kind::Failed));

    const auto second = toast("Second", body);
    notifier->Show(second.get());
    QTRY_COMPARE(next.calls.size(), 1);
    // Asked (twice when the news of its coming reaches the notifier only after the first ask).
    const int asked = next.capabilityRequests;
    QVERIFY(asked >= 1);
    QCOMPARE(next.calls.first().body, sent(after));
    QCOMPARE(server->calls.size(), 1);
    // Asked per owner, not per toast.
    const auto third = toast("Third", body);
    notifier->Show(third.get());
    QTRY_COMPARE(next.calls.size(), 2);
    QCOMPARE(next.capabilityRequests, asked);
    notifier.reset();
}

// Letting a notifier go waits for no answer of the service: a close it asked for that the service
// answers only later still ends its toast as hidden, reported by the notifier's own thread.
void tst_ToastNotifications::releaseWaitsForNothing()
{
    server->setHoldCloses(true);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    notifier->Hide(shown.get());
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 }); // asked once Notify has answered
    // The service runs on this thread: had the release waited for its answer, it could not have
    // come, and the toast would have failed with its notifier.
    notifier.reset();
    QCOMPARE(recorder->count(), 0);
    server->releaseCloses();
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Dismissed));
    QCOMPARE(recorder->events().first().detail, int(ToastDismissalReason_ApplicationHidden));
}

// A Notify that is not answered within 25 s fails its toast; a notification that the service still
// shows after that is closed at once, never left on the desktop with nothing behind it.
void tst_ToastNotifications::lateAnswerIsClosed()
{
    server->setHoldAnswers(true);
    const auto shown = toast("Title", "Text");
    QElapsedTimer clock;
    clock.start();
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(recorder->count(), 1, 60000);
    const qint64 failedAfter = clock.elapsed();
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Failed));
    QVERIFY2(failedAfter >= 25000, qPrintable(QString::number(failedAfter)));
    // Twice the timeout would have failed it only now.
    QVERIFY2(failedAfter < 50000, qPrintable(QString::number(failedAfter)));
    QVERIFY(server->closeRequests.isEmpty());
    server->releaseAnswers();
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    // Its close is no second event.
    QTest::qWait(50);
    QCOMPARE(recorder->count(), 1);
}

// A notifier let go while its Notify is still out stays for the answer: the notification the
// service shows late is closed, never left on the desktop with nothing behind it.
void tst_ToastNotifications::releasedNotifierClosesLateAnswer()
{
    server->setHoldAnswers(true);
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    notifier.reset();
    // Nothing follows the toast any more: it ends at once.
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Failed));
    QVERIFY(server->closeRequests.isEmpty());
    server->releaseAnswers();
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    QCOMPARE(recorder->count(), 1);
}

void tst_ToastNotifications::oneDeadlineWhateverItWaitsOn_data()
{
    QTest::addColumn<int>("capabilitiesAfter"); // ms; never when negative
    // The bus library gives up on the capabilities after 25 s (its coarse timer up to 5 % early): a
    // deadline for Notify that started only then would end at 48.75 s or later.
    QTest::newRow("capabilities never answered") << -1;
    // One that started again when they came would end at 40 s.
    QTest::newRow("capabilities answered after 15 s") << 15000;
}

// A toast gets one 25 s deadline from when it is shown, however long the capabilities take; the
// Notify that follows them does not start another.
void tst_ToastNotifications::oneDeadlineWhateverItWaitsOn()
{
    QFETCH(int, capabilitiesAfter);
    server->setHoldCapabilities(true);
    server->setHoldAnswers(true);
    const auto shown = toast("Title", "Text");
    QElapsedTimer clock;
    clock.start();
    notifier->Show(shown.get());
    QTRY_COMPARE(server->capabilityRequests, 1);
    if (capabilitiesAfter >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= capabilitiesAfter, capabilitiesAfter + 5000);
        QCOMPARE(recorder->count(), 0);
        server->releaseCapabilities();
        QTRY_COMPARE(server->calls.size(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder->count(), 1, 60000);
    const qint64 failedAfter = clock.elapsed();
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Failed));
    QVERIFY2(failedAfter >= 25000, qPrintable(QString::number(failedAfter)));
    QVERIFY2(failedAfter < 40000, qPrintable(QString::number(failedAfter)));
    server->releaseCapabilities();
    server->releaseAnswers();
}

void tst_ToastNotifications::previousOwnersCapabilitiesDoNotCount_data()
{
    capabilitiesOfEachOwner_data();
}

// The owner changes while the notifier's question about what it offers is still out: the answer
// that the previous owner gives later is not the new one's, which is asked itself.
void tst_ToastNotifications::previousOwnersCapabilitiesDoNotCount()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(bool, replaced);
    const QString body = "1 < 2 & 3";
    startServer(before);
    server->setHoldCapabilities(true);
    const auto first = toast("First", body);
    Recorder* firstEvents = recorder;
    notifier->Show(first.get());
    QTRY_COMPARE(server->capabilityRequests, 1);

    NotificationServer next(after, "test-next-server");
    if (!replaced)
        server->stop();
    QVERIFY(next.start(replaced));
    // The toast that waited went with its owner; the notifier has seen the change.
    QTRY_COMPARE(firstEvents->count(), 1);
    QCOMPARE(int(firstEvents->events().first().kind), int(Kind::Failed));

    const auto second = toast("Second", body);
    notifier->Show(second.get());
    server->releaseCapabilities();
    QTRY_COMPARE(next.calls.size(), 1);
    QCOMPARE(next.calls.first().body, after.contains("body-markup") ? QString("1 &lt; 2 &amp; 3") : body);
    QVERIFY(next.capabilityRequests >= 1);
    QCOMPARE(server->calls.size(), 0);
    notifier.reset();
}

// Letting a notifier go never waits for another one that still waits for the service.
void tst_ToastNotifications::releaseWaitsForNoOtherNotifier()
{
    server->setHoldCloses(true);
    const auto shown = toast("Title", "Text");
    Recorder* events = recorder;
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    notifier->Hide(shown.get());
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    notifier.reset(); // its thread waits for the close
    Str identity("Test.Notifier");
    ComPtr<IToastNotifier> second;
    QCOMPARE(statics->CreateToastNotifierWithId(identity.string, second.put()), S_OK);
    // The service runs on this thread: had this release waited for the first notifier's thread,
    // the close would have gone unanswered, and the first toast would have failed meanwhile.
    second.reset();
    QCOMPARE(events->count(), 0);
    server->releaseCloses();
    QTRY_COMPARE(events->count(), 1);
    QCOMPARE(int(events->events().first().kind), int(Kind::Dismissed));
    QCOMPARE(events->events().first().detail, int(ToastDismissalReason_ApplicationHidden));
}

// A program that ends while a notifier it let go still waits for a Notify answer ends all the same:
// run in a process of its own (this test, in that role), whose service never answers and keeps
// the name to the end.
void tst_ToastNotifications::exitWaitsForNoAnswer()
{
    if (qEnvironmentVariableIsSet("TOAST_EXIT_CASE")) {
        server->setHoldAnswers(true);
        const auto shown = toast("Title", "Text");
        notifier->Show(shown.get());
        QTRY_COMPARE(server->calls.size(), 1);
        notifier.reset();
        QTRY_COMPARE(recorder->count(), 1);
        // Still owning the name, its answer held, when the program ends; held from here on, as
        // the program ends with it.
        static NotificationServer* const keptToTheEnd = server.release();
        Q_UNUSED(keptToTheEnd)
        return;
    }
    notifier.reset();
    server.reset();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOAST_EXIT_CASE", "1");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(), { "exitWaitsForNoAnswer" });
    const auto stop = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    // Its test takes a moment; a program that waited for the answer would never end.
    QVERIFY(program.waitForFinished(30000));
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
        program.readAll().constData());
}

QTEST_GUILESS_MAIN(tst_ToastNotifications)
#include "tst_toastnotifications.moc"
