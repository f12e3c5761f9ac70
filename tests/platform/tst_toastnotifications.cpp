#include "platform/processidentity.h"
#include "platform/toastnotifications.h"
#include "tests/support/notificationserver.h"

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
    void serviceLostFailsPending_data();
    void serviceLostFailsPending();
    void serviceAppearingFailsNothing();

private:
    // A toast with these lines, its events going to a new recorder.
    ComPtr<IToastNotification> toast(const QString& title, const QString& body, bool silent = true);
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
    const QString& title, const QString& body, bool silent)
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
    QCOMPARE(call.appName, QString("Test.Notifier"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QString());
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
    const auto shown = toast("Title", "Text");
    notifier->Show(shown.get());
    QTRY_COMPARE(server->calls.size(), 1);
    server->closeNotification(1, 2);
    QTRY_COMPARE(recorder->count(), 1);
    QCOMPARE(int(recorder->events().first().kind), int(Kind::Dismissed));
}

QTEST_GUILESS_MAIN(tst_ToastNotifications)
#include "tst_toastnotifications.moc"
