/*
 * Drives NotificationCenter, and the Manager above it, against a NotificationServer that records
 * what reaches it and can click, close, fail or hold back a notification. The usual path is
 * show(), a wait until the call turns up in server->calls, an action on the server by the
 * service's number for the notification, and then a check of the Reply, the log or the manager's
 * notificationActivated signal. init() puts the server, shortcut, APPDATA, Windows version and log
 * back to a known state before each case, as they are shared by the whole process. Calls and
 * answers travel through the event loop, so results are polled with QTRY macros, and a short wait
 * stands where an answer must arrive first or where nothing more may happen. Cases with a Factory
 * follow reminders that fall back from the desktop to cards.
 */
#include "dcor/toasts/basecustomnotificationwidget.h"
#include "dcor/toasts/basecustomnotificationwidgetfactory.h"
#include "dcor/toasts/manager.h"
#include "dcor/toasts/win/notificationcenter.h"
#include "dcor/toasts/win/shellfunctions.h"
#include "dcor/toasts/win/toastcontent.h"
#include "platform/loader.h"
#include "platform/processidentity.h"
#include "platform/version.h"
#include "tests/support/notificationserver.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <mutex>

using namespace platform;
using dcor::base::Reply;
using dcor::toasts::win::NotificationCenter;
using testsupport::NotificationServer;

namespace {

// Has to match the shortcut's stored identity exactly, case included. The cases also expect it as
// the process's own identity and as the icon name and desktop-entry hint sent to the service.
const QString identity = "QZK.VornethLauncher.NG";
// Relative to the Start Menu's Programs folder; shortcutPath() simply appends it to that folder's
// path.
const QString shortcut = "Vorneth/VornethLauncher.lnk";

// Guards logLines, since Qt calls a message handler on whichever thread logs.
std::mutex logMutex;
QStringList logLines;

// Keeps the bare message text without type or context, so a case can compare a logged line
// exactly. While it is installed, messages are stored here and not printed.
void recordLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const std::lock_guard<std::mutex> lock(logMutex);
    logLines.append(message);
}

// Hands out a copy taken under the lock, so a case can search it while other threads go on
// logging.
QStringList log()
{
    const std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
}

// A file that cannot be opened gives the same empty array as an empty file, so compare contents
// only where the file is known to exist.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What watch() saw of a reply. Success with result true is a click, success with result false is a
// toast that ended without one, and no success is a failure. The count is kept so that a second
// completion would show up as 2.
struct Outcome {
    int readies = 0;
    bool success = false;
    bool result = false;
};

// A plain card of the manager's own, for reminders that are not the desktop's.
class Card : public dcor::toasts::BaseCustomNotificationWidget {
public:
    explicit Card(const QString& text)
        : text(text)
    {
        setFixedSize(300, 80);
    }
    // Only stores the text, which is how a case sees that an update reached this card and not
    // another.
    void updateText(const QString& newText) override { text = newText; }
    QString text;
};

// Makes the cards and remembers them in order of creation. The cards delete themselves once
// closed, so the list holds QPointers: an entry turns null but stays in place, which keeps the
// indexes valid and makes the size a count of cards ever made.
class Factory : public dcor::toasts::BaseCustomNotificationWidgetFactory {
public:
    dcor::toasts::BaseCustomNotificationWidget* create(
        const QString&, const QString& text, const QPixmap&, const QPixmap&) override
    {
        // The caller gets the card; the factory keeps no ownership, just the weak pointer in made.
        auto* card = new Card(text);
        made << card;
        return card;
    }
    QList<QPointer<Card>> made;
};

} // namespace

// The test object lives for the whole run, and so do its temporary folder and the connections
// watch() makes with it as context; the server is replaced for each case.
class tst_NotificationCenter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void shortcutIdentity_data();
    void shortcutIdentity();
    void appDataUnset();
    void windowsVersions_data();
    void windowsVersions();
    void missingLibrary();
    void dllDirectoryOnce();
    void texts_data();
    void texts();
    void imageFile();
    void plantedLinkIsReplaced();
    void templateWithAudio();
    void clickCompletesAndHides();
    void closeReasons_data();
    void closeReasons();
    void failedAfterShown();
    void centerGoneEndsWhatIsShown();
    void clearHidesEveryToast();
    void composedImageOnWindows8_data();
    void composedImageOnWindows8();
    void endedToastsLetGo_data();
    void endedToastsLetGo();
    void actionText_data();
    void actionText();
    void failureKeepsShownToasts_data();
    void failureKeepsShownToasts();
    void afterFailureNewRemindersAreCards();
    void lateAnswerAfterTheCardIsClosed();

private:
    QString shortcutPath() const { return programs + shortcut; }
    // A shortcut carrying this identity (none when empty), made as the launcher makes it.
    void writeShortcut(const QString& withIdentity);
    QString storedIdentity();
    Reply<bool>* watch(Reply<bool>* reply, Outcome* outcome);

    QTemporaryDir appData;
    // Ends in a slash, which shortcutPath() relies on.
    QString programs;
    std::unique_ptr<NotificationServer> server;
};

// Sets up what the whole run shares. The COM check accepts any success code, because CoInitialize
// answers S_FALSE when the thread is already initialized.
void tst_NotificationCenter::initTestCase()
{
    // The GUI thread's COM, as the toolkit sets it up on the platform.
    QVERIFY(SUCCEEDED(CoInitialize(nullptr)));
    QVERIFY(appData.isValid());
    qputenv("APPDATA", appData.path().toUtf8());
    programs = appData.path() + "/Microsoft/Windows/Start Menu/Programs/";
    // The folder has to be there before writeShortcut() saves a file into it.
    QVERIFY(QDir().mkpath(programs + "Vorneth"));
    qInstallMessageHandler(recordLog);
}

// Undoes what the previous case may have changed: appDataUnset() removes APPDATA, others set the
// Windows version, and shortcutIdentity() leaves a different shortcut or none.
void tst_NotificationCenter::init()
{
    // A fresh server numbers its notifications from 1 again, so a case can address the first one
    // it shows as 1 and the second as 2.
    server = std::make_unique<NotificationServer>();
    QVERIFY(server->start());
    writeShortcut(identity);
    qputenv("APPDATA", appData.path().toUtf8());
    setWindowsVersionForTesting(WV_WINDOWS10);
    // The log is emptied last: closeReasons() looks at the first line, and a message from the
    // set-up would take its place.
    const std::lock_guard<std::mutex> lock(logMutex);
    logLines.clear();
}

void tst_NotificationCenter::cleanup()
{
    server.reset();
    // Cards shown by a case close as its manager hides them all, and their windows delete themselves
    // from the event loop.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Builds the link through its COM interfaces: path and description on the link itself, the
// identity through its property store, then the file through IPersistFile. A failed check returns
// from this helper alone, not from its caller.
void tst_NotificationCenter::writeShortcut(const QString& withIdentity)
{
    // Starts from no file, so nothing an earlier case stored can survive in the new shortcut.
    QFile::remove(shortcutPath());
    ComPtr<IShellLinkW> link;
    QCOMPARE(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid()),
        S_OK);
    link->SetPath(u"/opt/vorneth/VornethLauncher");
    link->SetDescription(u"VornethLauncher");
    // With an empty identity the property is left out altogether rather than stored as an empty
    // text.
    if (!withIdentity.isEmpty()) {
        ComPtr<IPropertyStore> store;
        link.as(IID_IPropertyStore, &store);
        PROPVARIANT value;
        InitPropVariantFromString(reinterpret_cast<LPCWSTR>(withIdentity.utf16()), &value);
        store->SetValue(PKEY_AppUserModel_ID, value);
        // Frees the string that InitPropVariantFromString allocated for the value.
        PropVariantClear(&value);
        // Committed before the link is saved below, so that the saved file carries the identity.
        store->Commit();
    }
    ComPtr<IPersistFile> file;
    link.as(IID_IPersistFile, &file);
    QCOMPARE(file->Save(reinterpret_cast<LPCWSTR>(shortcutPath().utf16()), TRUE), S_OK);
}

// Reads the identity straight from the file's text instead of through COM, so the check does not
// depend on the interfaces that wrote it. No matching line gives a null string.
QString tst_NotificationCenter::storedIdentity()
{
    for (const QByteArray& line : readAll(shortcutPath()).split('\n')) {
        // The prefix is 18 characters long, which is what mid(18) skips:
        // "X-AppUserModel-ID=QZK.Other" gives "QZK.Other".
        if (line.startsWith("X-AppUserModel-ID="))
            return QString::fromUtf8(line.mid(18));
    }
    return QString();
}

// Writes the reply's end into outcome and passes the reply through, so a show() call can be
// wrapped in it. It connects after show() has returned, so a reply has to complete later, even one
// that fails. The outcome is held by plain pointer and must still exist when the reply completes.
Reply<bool>* tst_NotificationCenter::watch(Reply<bool>* reply, Outcome* outcome)
{
    connect(reply, &Reply<bool>::ready, this, [reply, outcome] {
        ++outcome->readies;
        outcome->success = reply->isSuccess();
        outcome->result = reply->result();
    });
    return reply;
}

void tst_NotificationCenter::shortcutIdentity_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("stored");
    QTest::newRow("missing") << false << QString();
    QTest::newRow("without identity") << true << QString();
    QTest::newRow("another identity") << true << "QZK.Other";
    // Differs from the expected identity in case alone and still has to be rewritten: the
    // comparison is case-sensitive.
    QTest::newRow("case differs") << true << "qzk.vornethlauncher.ng";
    QTest::newRow("same identity") << true << identity;
}

// A shortcut that exists makes the center available whatever identity it held, because the center
// corrects it. One that already matches must keep both its bytes and its modification time.
void tst_NotificationCenter::shortcutIdentity()
{
    QFETCH(bool, exists);
    QFETCH(QString, stored);
    writeShortcut(stored);
    if (!exists)
        QVERIFY(QFile::remove(shortcutPath()));
    const QByteArray before = readAll(shortcutPath());
    // Taken before the center exists, together with the contents: a rewrite with identical bytes
    // would be visible only in the time.
    const QDateTime modified = QFileInfo(shortcutPath()).lastModified();
    QTest::qWait(20); // a rewrite would show in the time too

    NotificationCenter center(identity, shortcut);
    QCOMPARE(center.isAvailable(), exists);
    if (!exists) {
        QVERIFY(!QFile::exists(shortcutPath())); // never created here
        return;
    }
    QCOMPARE(storedIdentity(), identity);
    // The process takes the identity too, also in the row where the shortcut itself needs no
    // change.
    QCOMPARE(currentProcessExplicitAppUserModelId(), identity);
    if (stored == identity) {
        QCOMPARE(readAll(shortcutPath()), before);
        QCOMPARE(QFileInfo(shortcutPath()).lastModified(), modified);
    } else {
        QVERIFY(readAll(shortcutPath()) != before);
    }
}

// Without APPDATA the shortcut cannot be located, so the center is unavailable. show() still
// returns a reply, which fails exactly once through the event loop, and the service hears nothing.
void tst_NotificationCenter::appDataUnset()
{
    qunsetenv("APPDATA");
    QCOMPARE(dcor::toasts::win::startMenuProgramsFolder(), QString());
    NotificationCenter center(identity, shortcut);
    QVERIFY(!center.isAvailable());
    Outcome outcome;
    watch(center.show(0, QPixmap(), "Title", "Text"), &outcome);
    QTRY_COMPARE(outcome.readies, 1);
    QVERIFY(!outcome.success);
    QVERIFY(server->calls.isEmpty());
}

// On Windows 7 the property library is still loaded but COMBASE.DLL is not even tried, and the
// center is unavailable. From Windows 8 on, both are loaded once for each center.
void tst_NotificationCenter::windowsVersions_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("propsys");
    QTest::addColumn<bool>("combase");
    QTest::addColumn<bool>("available");
    QTest::newRow("7") << int(WV_WINDOWS7) << true << false << false;
    QTest::newRow("8") << int(WV_WINDOWS8) << true << true << true;
    QTest::newRow("10") << int(WV_WINDOWS10) << true << true << true;
}

void tst_NotificationCenter::windowsVersions()
{
    QFETCH(int, version);
    QFETCH(bool, propsys);
    QFETCH(bool, combase);
    QFETCH(bool, available);
    setWindowsVersionForTesting(WinVersion(version));
    // The counters run on through the whole process, so only the difference made by this one
    // center is compared.
    const int propsysBefore = loadLibraryCallCountForTesting(u"PROPSYS.DLL");
    const int combaseBefore = loadLibraryCallCountForTesting(u"COMBASE.DLL");
    NotificationCenter center(identity, shortcut);
    QCOMPARE(loadLibraryCallCountForTesting(u"PROPSYS.DLL") - propsysBefore, propsys ? 1 : 0);
    QCOMPARE(loadLibraryCallCountForTesting(u"COMBASE.DLL") - combaseBefore, combase ? 1 : 0);
    QCOMPARE(center.isAvailable(), available);
}

void tst_NotificationCenter::missingLibrary()
{
    for (const char16_t* module : { u"SHELL32.DLL", u"COMBASE.DLL" }) {
        setModuleMissingForTesting(module, true);
        NotificationCenter center(identity, shortcut);
        // The module is restored before the check, since a failed check returns at once and would
        // leave it missing for the cases that follow. It also shows that availability is settled
        // in the constructor.
        setModuleMissingForTesting(module, false);
        QVERIFY2(!center.isAvailable(), qPrintable(QString::fromUtf16(module)));
    }
    // The failures above must not stick: a center made once the libraries are back is available.
    NotificationCenter center(identity, shortcut);
    QVERIFY(center.isAvailable());
}

// The DLL directory is set once for the process, not once for each center. The count is therefore
// compared with 1 outright, which holds both when this case runs alone and after others that made
// centers.
void tst_NotificationCenter::dllDirectoryOnce()
{
    {
        NotificationCenter first(identity, shortcut);
    }
    QCOMPARE(setDllDirectoryCallCountForTesting(), 1);
    NotificationCenter second(identity, shortcut);
    QCOMPARE(setDllDirectoryCallCountForTesting(), 1);
}

void tst_NotificationCenter::texts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    // 290 letters and 10 digits make 300 characters. The cut at 255 falls among the letters, so
    // the expected text is 255 times "a" and none of the digits.
    const QString long300 = QString(290, 'a') + "0123456789";
    QTest::newRow("300 characters cut to 255")
        << long300 << long300 << long300.left(255) << long300.left(255);
    QTest::newRow("255 kept whole") << long300.left(255) << "x" << long300.left(255) << "x";
    // The server advertises body markup, so the body's markup characters arrive escaped.
    QTest::newRow("markup literal") << "Tom & <b>Jerry</b>"
                                    << "1 < 2 && <i>tag</i> &amp;"
                                    << "Tom & <b>Jerry</b>"
                                    << "1 &lt; 2 &amp;&amp; &lt;i&gt;tag&lt;/i&gt; &amp;amp;";
}

// Sends one toast and compares what the service received. The title arrives as it was given, while
// the body has its markup characters escaped, so an "&amp;" typed in the text becomes "&amp;amp;".
void tst_NotificationCenter::texts()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    NotificationCenter center(identity, shortcut);
    QVERIFY(center.isAvailable());
    center.show(0, QPixmap(), title, text);
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls.first().summary, summary);
    QCOMPARE(server->calls.first().body, body);
    // The launcher's entry is not installed here: the name it would give, and its icon's name.
    QCOMPARE(server->calls.first().appName, QString("Vorneth Launcher"));
    QCOMPARE(server->calls.first().appIcon, identity);
    QCOMPARE(server->calls.first().hints.value("desktop-entry").toString(), identity);
    QCOMPARE(server->calls.first().hints.value("suppress-sound").toBool(), true);
}

// Toasts share one image file, so a later picture replaces an earlier one and both calls name the
// same path. The mask 0x0077 in the permission check covers the group and other bits.
void tst_NotificationCenter::imageFile()
{
    const QString path = dcor::toasts::win::toastImagePath();
    QCOMPARE(path, qEnvironmentVariable("XDG_RUNTIME_DIR") + "/vorneth-launcher/toast_image.png");
    NotificationCenter center(identity, shortcut);
    QPixmap red(20, 20);
    red.fill(Qt::red);
    QPixmap blue(30, 30);
    blue.fill(Qt::blue);
    center.show(0, red, "One", "Text");
    center.show(1, blue, "Two", "Text");
    // Both calls must be in before the file is read: it then holds the second picture, 30 by 30
    // and blue.
    QTRY_COMPARE(server->calls.size(), 2);
    for (const auto& call : server->calls)
        QCOMPARE(call.hints.value("image-path").toString(), path);
    QImage saved(path);
    QCOMPARE(saved.size(), QSize(30, 30));
    QCOMPARE(saved.pixelColor(5, 5), QColor(Qt::blue));
    // Only this user can reach the folder.
    QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, QFileDevice::Permissions());

    // A null pixmap leaves the file as it was and still names it.
    center.show(2, QPixmap(), "Three", "Text");
    QTRY_COMPARE(server->calls.size(), 3);
    QCOMPARE(server->calls.last().hints.value("image-path").toString(), path);
    QCOMPARE(QImage(path).size(), QSize(30, 30));
}

// A symbolic link already lying at the image's path must be replaced, not written through. The
// link's target keeping its contents shows that saving did not follow it.
void tst_NotificationCenter::plantedLinkIsReplaced()
{
    const QString path = dcor::toasts::win::toastImagePath();
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // An image left by an earlier case would make QFile::link() fail, as it does not overwrite.
    QFile::remove(path);
    QVERIFY(QFile::link(victim, path));
    NotificationCenter center(identity, shortcut);
    QPixmap green(10, 10);
    green.fill(Qt::green);
    center.show(0, green, "One", "Text");
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(readAll(victim), QByteArray("keep"));
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(QImage(path).size(), QSize(10, 10));
}

namespace {

// The platform's own template with an audio element added, for a template that already has one.
class TemplateWithAudio final : public IToastNotificationManagerStatics {
public:
    // Keeps a borrowed pointer without a reference of its own, so the real factory has to outlive
    // this object.
    explicit TemplateWithAudio(IToastNotificationManagerStatics* real)
        : real(real)
    { }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the stack and is not reference-counted: both counts are constant and
    // Release() deletes nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateToastNotifierWithId(HSTRING, IToastNotifier**) override { return E_NOTIMPL; }
    // Fetches the real template and appends an audio element without attributes to its first toast
    // element. Whatever "silent" attribute appears in the final content was therefore set by
    // buildToastContent().
    HRESULT GetTemplateContent(ToastTemplateType type, IXmlDocument** content) override
    {
        HRESULT hr = real->GetTemplateContent(type, content);
        if (FAILED(hr))
            return hr;
        // The length leaves out the terminating null: five letters for each of the two tags.
        dcor::toasts::win::StringReference audioTag(u"audio", 5);
        dcor::toasts::win::StringReference toastTag(u"toast", 5);
        ComPtr<IXmlElement> audio;
        (*content)->CreateElement(audioTag.get(), audio.put());
        ComPtr<IXmlNode> audioNode;
        // AppendChild() takes nodes, so the new element is first asked for its node interface.
        audio.as(IID_IXmlNode, &audioNode);
        ComPtr<IXmlNodeList> toasts;
        (*content)->GetElementsByTagName(toastTag.get(), toasts.put());
        ComPtr<IXmlNode> toast;
        toasts->Item(0, toast.put());
        ComPtr<IXmlNode> appended;
        return toast->AppendChild(audioNode.get(), appended.put());
    }
    IToastNotificationManagerStatics* real;
};

} // namespace

void tst_NotificationCenter::templateWithAudio()
{
    // This case makes no NotificationCenter, so it loads the shell functions itself before calling
    // RoGetActivationFactory() and buildToastContent().
    dcor::toasts::win::loadShellFunctions();
    ComPtr<IToastNotificationManagerStatics> statics;
    dcor::toasts::win::StringReference name(u"Windows.UI.Notifications.ToastNotificationManager", 49);
    QCOMPARE(
        RoGetActivationFactory(name.get(), IID_IToastNotificationManagerStatics, statics.putVoid()), S_OK);

    TemplateWithAudio withAudio(statics.get());
    ComPtr<IXmlDocument> content;
    QCOMPARE(
        dcor::toasts::win::buildToastContent(&withAudio, QPixmap(), "Title", "Text", "Open", &content), S_OK);
    const QString xml = xmlOf(content.get());
    // The template's own audio element is silenced in place; a second one would be a duplicate.
    QCOMPARE(xml.count("<audio"), 1);
    QVERIFY2(xml.contains("<audio silent=\"true\"/><actions>"), qPrintable(xml));

    // The plain template gets one appended as the toast's last child.
    ComPtr<IXmlDocument> plain;
    QCOMPARE(dcor::toasts::win::buildToastContent(statics.get(), QPixmap(), "Title", "Text", "Open", &plain),
        S_OK);
    QDomDocument document;
    QVERIFY(document.setContent(xmlOf(plain.get())));
    const QDomElement toast = document.documentElement();
    // The actions element comes last, so the audio element is the one just before it.
    const QDomElement audio = toast.lastChildElement().previousSiblingElement();
    QCOMPARE(audio.tagName(), "audio");
    QCOMPARE(audio.attribute("silent"), "true");
    // Then the one action, which a click on the toast takes.
    const QDomElement actions = toast.lastChildElement();
    QCOMPARE(actions.tagName(), "actions");
    QCOMPARE(actions.elementsByTagName("action").size(), 1);
    QCOMPARE(actions.firstChildElement().tagName(), "action");
    QCOMPARE(actions.firstChildElement().attribute("content"), "Open");
    // The same key reaches the service as the first half of the action pair that actionText()
    // checks.
    QCOMPARE(actions.firstChildElement().attribute("arguments"), "default");
    QCOMPARE(toast.elementsByTagName("audio").size(), 1);
    const QDomElement image = toast.elementsByTagName("image").item(0).toElement();
    QCOMPARE(image.attribute("src"), dcor::toasts::win::toastImagePath());
    QCOMPARE(image.attribute("id"), "1");
    QCOMPARE(toast.elementsByTagName("text").item(0).toElement().text(), "Title");
    QCOMPARE(toast.elementsByTagName("text").item(1).toElement().text(), "Text");
}

void tst_NotificationCenter::clickCompletesAndHides()
{
    NotificationCenter center(identity, shortcut);
    Outcome outcome;
    // The id 7 is the caller's and is unrelated to the service's number, which is 1 for the first
    // notification; the center has to translate between them.
    watch(center.show(7, QPixmap(), "Title", "Text"), &outcome);
    QTRY_COMPARE(server->calls.size(), 1);
    server->invokeAction(1);
    QTRY_COMPARE(outcome.readies, 1);
    QVERIFY(outcome.success);
    QVERIFY(outcome.result);
    // A clicked toast is taken off the screen by the center.
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    QTRY_VERIFY(
        log().contains("Toast Dismissed.  \"The application hid the toast using ToastNotifier.hide()\""));
    // Hiding the clicked toast brings a dismissal of its own. The wait gives it time to arrive,
    // and the reply must not complete a second time for it.
    QTest::qWait(50);
    QCOMPARE(outcome.readies, 1);
}

void tst_NotificationCenter::closeReasons_data()
{
    QTest::addColumn<uint>("reason");
    QTest::addColumn<QString>("logged");
    // The u suffix matters: QTest insists that a value's type is exactly the column's, here uint.
    QTest::newRow("1") << 1u << "Toast Dismissed.  \"The toast has timed out\"";
    QTest::newRow("2") << 2u << "Toast Dismissed.  \"The user dismissed this toast\"";
    QTest::newRow("3") << 3u
                       << "Toast Dismissed.  \"The application hid the toast using ToastNotifier.hide()\"";
    QTest::newRow("4") << 4u << "Toast Dismissed.  \"Toast not activated\"";
}

// Whatever the reason, a closed toast is a success without a click, not a failure; the reason
// shows only in the log.
void tst_NotificationCenter::closeReasons()
{
    QFETCH(uint, reason);
    QFETCH(QString, logged);
    NotificationCenter center(identity, shortcut);
    Outcome outcome;
    watch(center.show(0, QPixmap(), "Title", "Text"), &outcome);
    QTRY_COMPARE(server->calls.size(), 1);
    QTest::qWait(50); // the answer before the signal, as a server sends them
    server->closeNotification(1, reason);
    QTRY_COMPARE(outcome.readies, 1);
    QVERIFY(outcome.success);
    QVERIFY(!outcome.result);
    QCOMPARE(log().first(), logged);
}

void tst_NotificationCenter::failedAfterShown()
{
    NotificationCenter center(identity, shortcut);
    Outcome outcome;
    watch(center.show(0, QPixmap(), "Title", "Text"), &outcome);
    QTRY_COMPARE(server->calls.size(), 1);
    // Lets the service's answer arrive first, so that stopping it fails a toast already on screen
    // rather than the call that shows it.
    QTest::qWait(50);
    // With the service gone, the reply ends as a failure, yet the center still calls itself
    // available.
    server->stop();
    QTRY_COMPARE(outcome.readies, 1);
    QVERIFY(!outcome.success);
    QVERIFY(center.isAvailable()); // until the manager gives it up
    // Its entry is gone: clearing hides nothing now.
    QVERIFY(server->start());
    center.clear();
    // Time for a close request to arrive, should clear() wrongly send one for the failed toast.
    QTest::qWait(100);
    QVERIFY(server->closeRequests.isEmpty());
}

// Nothing can follow a toast once its center is gone: its reply completes without a result
// rather than never, so it is not kept alive for good.
void tst_NotificationCenter::centerGoneEndsWhatIsShown()
{
    // Declared outside the block because the reply completes once the center is gone, and watch()
    // still writes through this pointer then.
    Outcome outcome;
    {
        NotificationCenter center(identity, shortcut);
        watch(center.show(0, QPixmap(), "Title", "Text"), &outcome);
        QTRY_COMPARE(server->calls.size(), 1);
        QTest::qWait(50); // answered: on screen
    }
    QTRY_COMPARE(outcome.readies, 1);
    QVERIFY(!outcome.success);
}

void tst_NotificationCenter::clearHidesEveryToast()
{
    NotificationCenter center(identity, shortcut);
    Outcome first;
    Outcome second;
    watch(center.show(0, QPixmap(), "One", "Text"), &first);
    watch(center.show(1, QPixmap(), "Two", "Text"), &second);
    QTRY_COMPARE(server->calls.size(), 2);
    QTest::qWait(50);
    // The first number is the notification, the second the reason.
    server->closeNotification(1, 1); // the first one times out
    QTRY_COMPARE(first.readies, 1);
    center.clear();
    // A toast hidden by clear() ends like a dismissed one, with success and no click.
    QTRY_COMPARE(second.readies, 1);
    QVERIFY(second.success);
    QVERIFY(!second.result);
    // The ended toast is hidden too, which the service is not asked about again.
    QTest::qWait(50);
    QCOMPARE(server->closeRequests, QList<uint> { 2 });
}

void tst_NotificationCenter::composedImageOnWindows8_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("composed");
    QTest::newRow("8") << int(WV_WINDOWS8) << true;
    QTest::newRow("8.1") << int(WV_WINDOWS8_1) << true;
    QTest::newRow("10") << int(WV_WINDOWS10) << false;
}

void tst_NotificationCenter::composedImageOnWindows8()
{
    QFETCH(int, version);
    QFETCH(bool, composed);
    setWindowsVersionForTesting(WinVersion(version));
    // No factory is passed, so no card can be made here and the reminder has to go through the
    // desktop.
    dcor::toasts::Manager manager(identity, shortcut, {});
    QVERIFY(manager.isNativeAvailable());
    QPixmap icon(44, 44);
    icon.fill(Qt::red);
    manager.showNotification("Vorneth", "Text", icon, QPixmap());
    QTRY_COMPARE(server->calls.size(), 1);
    const QImage image(server->calls.first().hints.value("image-path").toString());
    // On Windows 10 the file is the icon itself, at its own 44 by 44.
    if (!composed) {
        QCOMPARE(image.size(), QSize(44, 44));
        return;
    }
    // The 44-pixel icon sits in the middle of a transparent 90-pixel square: (90 - 44) / 2 = 23,
    // so it covers pixels 23 to 66 and the pixels at 22 and 67 are clear.
    QCOMPARE(image.size(), QSize(90, 90));
    QCOMPARE(image.pixelColor(22, 45).alpha(), 0); // the border
    QCOMPARE(image.pixelColor(23, 45), QColor(Qt::red));
    QCOMPARE(image.pixelColor(66, 66), QColor(Qt::red));
    QCOMPARE(image.pixelColor(67, 45).alpha(), 0);
    QCOMPARE(image.pixelColor(45, 67).alpha(), 0);
}

void tst_NotificationCenter::endedToastsLetGo_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("clicked") << "click";
    QTest::newRow("closed by the user") << "user";
    QTest::newRow("timed out") << "expired";
    QTest::newRow("hidden") << "hide";
    QTest::newRow("failed") << "fail";
}

// A toast that has ended, whichever way, is let go with its content: nothing of it piles up over
// the reminders of a long session.
void tst_NotificationCenter::endedToastsLetGo()
{
    QFETCH(QString, end);
    // The counter covers the whole process, so the toast is measured against what was alive
    // before.
    const int before = liveToastCountForTesting();
    NotificationCenter center(identity, shortcut);
    Outcome outcome;
    watch(center.show(0, QPixmap(), "Title", "Text"), &outcome);
    QTRY_COMPARE(server->calls.size(), 1);
    QCOMPARE(liveToastCountForTesting(), before + 1);
    if (end == "click")
        server->invokeAction(1);
    else if (end == "user")
        server->closeNotification(1, 2);
    else if (end == "expired")
        server->closeNotification(1, 1);
    else if (end == "hide")
        center.hide(0);
    else
        server->stop();
    QTRY_COMPARE(outcome.readies, 1);
    // Checked while the center still exists, so it is the toast's end that frees it and not the
    // center's destruction. It is polled, as the release may come after the reply.
    QTRY_COMPARE(liveToastCountForTesting(), before);
}

void tst_NotificationCenter::actionText_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("English") << "Open";
    QTest::newRow("German") << "Öffnen";
    QTest::newRow("French") << "Ouvrir";
    QTest::newRow("Arabic") << "فتح";
    QTest::newRow("Vietnamese") << "Mở";
}

// The label of the desktop's action on a reminder, set on the manager, reaches the service; until
// set it is "Open", and it holds for the reminders shown after it is set.
void tst_NotificationCenter::actionText()
{
    QFETCH(QString, label);
    dcor::toasts::Manager manager(identity, shortcut, {});
    QVERIFY(manager.isNativeAvailable());
    manager.showNotification("Vorneth", "Before", QPixmap(), QPixmap());
    // The first reminder has to be out before the label changes, so that it is known to carry the
    // default.
    QTRY_COMPARE(server->calls.size(), 1);
    manager.setActionText(label);
    manager.showNotification("Vorneth", "After", QPixmap(), QPixmap());
    QTRY_COMPARE(server->calls.size(), 2);
    QCOMPARE(server->calls.at(0).actions, QStringList({ "default", "Open" }));
    QCOMPARE(server->calls.at(1).actions, QStringList({ "default", label }));
}

void tst_NotificationCenter::failureKeepsShownToasts_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("clicked") << "click";
    QTest::newRow("closed by the user") << "user";
    QTest::newRow("hidden") << "hide";
    QTest::newRow("all hidden") << "hideAll";
    // Hides everything as "all hidden" does and then destroys the manager at once.
    QTest::newRow("quit") << "quit";
}

// One reminder fails while another is on the desktop: only the failed one becomes a card, under its
// own id; the one on the desktop keeps working until it ends, and is never shown twice.
void tst_NotificationCenter::failureKeepsShownToasts()
{
    QFETCH(QString, end);
    auto factory = QSharedPointer<Factory>::create();
    // Held by pointer so that the "quit" row can destroy it in the middle of the case.
    auto manager = std::make_unique<dcor::toasts::Manager>(identity, shortcut, factory);
    QVERIFY(manager->isNativeAvailable());
    QSignalSpy activated(manager.get(), &dcor::toasts::Manager::notificationActivated);
    QCOMPARE(manager->showNotification("Vorneth", "Shown", QPixmap(), QPixmap()), 0);
    QTRY_COMPARE(server->calls.size(), 1);
    // Affects calls from here on; the toast already shown stays on the desktop.
    server->setError("org.freedesktop.DBus.Error.InvalidArgs");
    // The id is given out before the service has refused, and the card made after the refusal
    // keeps it.
    QCOMPARE(manager->showNotification("Vorneth", "Failing", QPixmap(), QPixmap()), 1);
    QTRY_COMPARE(factory->made.size(), 1);
    QCOMPARE(factory->made.first()->text, QString("Failing"));
    QVERIFY(!manager->isNativeAvailable());
    // The card is the failed reminder's, under its id; the desktop's own is no card.
    QVERIFY(manager->updateNotificationText(1, "Failing, updated"));
    QCOMPARE(factory->made.first()->text, QString("Failing, updated"));
    // False, because this id belongs to a toast on the desktop and updating reaches cards only.
    QVERIFY(!manager->updateNotificationText(0, "Shown, updated"));
    QCOMPARE(activated.count(), 0);

    bool clicked = false;
    if (end == "click") {
        server->invokeAction(1);
        clicked = true;
    } else if (end == "user") {
        server->closeNotification(1, 2);
    } else if (end == "hide") {
        manager->hideNotification(0);
    } else {
        manager->hideAllNotifications();
    }
    if (end == "quit") {
        // As at the end of the program: the close goes out although nothing is left to wait for it.
        manager.reset();
        QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
        QCOMPARE(factory->made.size(), 1);
        return;
    }
    // The desktop's toast still reports its end through the manager, under id 0, although the
    // manager has given up the desktop for new reminders.
    QTRY_COMPARE(activated.count(), 1);
    QCOMPARE(activated.first(), QVariantList({ 0, clicked }));
    // A toast the user closed is already gone from the service, so no close request is due for it.
    if (end != "user") // a clicked toast is taken off the desktop too
        QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    // The card lives on, but for hiding all.
    if (end == "hideAll")
        QTRY_VERIFY(factory->made.first().isNull() || !factory->made.first()->isVisible());
    else
        QVERIFY(manager->updateNotificationText(1, "Still a card"));
    QTest::qWait(50);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(factory->made.size(), 1);
    // Closes the remaining card, without which cleanup() would wait in vain for the windows to go.
    manager->hideAllNotifications();
}

// After a failure, new reminders are cards for good, and hiding and updating reach those cards,
// even with a service that works again.
void tst_NotificationCenter::afterFailureNewRemindersAreCards()
{
    auto factory = QSharedPointer<Factory>::create();
    dcor::toasts::Manager manager(identity, shortcut, factory);
    manager.showNotification("Vorneth", "Shown", QPixmap(), QPixmap());
    QTRY_COMPARE(server->calls.size(), 1);
    server->setError("org.freedesktop.DBus.Error.InvalidArgs");
    manager.showNotification("Vorneth", "Failing", QPixmap(), QPixmap());
    QTRY_COMPARE(factory->made.size(), 1);
    // The service would accept calls again from here on; the manager must not return to it.
    server->setError(QString());

    QCOMPARE(manager.showNotification("Vorneth", "Later", QPixmap(), QPixmap()), 2);
    // Checked without waiting: with the desktop given up, the card is made inside
    // showNotification() itself, unlike the failing one, which had to wait for the error.
    QCOMPARE(factory->made.size(), 2);
    QCOMPARE(factory->made.at(1)->text, QString("Later"));
    QVERIFY(manager.updateNotificationText(2, "Later, updated"));
    QCOMPARE(factory->made.at(1)->text, QString("Later, updated"));
    QTRY_VERIFY(factory->made.at(1)->isVisible());
    manager.hideNotification(2);
    // Either state counts as hidden, since a closed card may already have deleted itself.
    QTRY_VERIFY(factory->made.at(1).isNull() || !factory->made.at(1)->isVisible());
    QVERIFY(!manager.updateNotificationText(2, "gone"));

    QCOMPARE(manager.showNotification("Vorneth", "Last", QPixmap(), QPixmap()), 3);
    QCOMPARE(factory->made.size(), 3);
    QTRY_VERIFY(factory->made.at(2)->isVisible());
    manager.hideAllNotifications();
    QTRY_VERIFY(factory->made.at(2).isNull() || !factory->made.at(2)->isVisible());
    QTRY_VERIFY(factory->made.at(0).isNull() || !factory->made.at(0)->isVisible());
    // Nothing new went to the service; hiding all reached the toast still on the desktop.
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    // The two calls are "Shown" and "Failing"; "Later" and "Last" never reached the service.
    QCOMPARE(server->calls.size(), 2);
}

// A service that shows a reminder only after its 25 s: the card comes at the deadline, and the
// notification the service shows after it is closed at once, although the manager has let the
// desktop's notifications go meanwhile.
void tst_NotificationCenter::lateAnswerAfterTheCardIsClosed()
{
    // The server still records the call but withholds its answer until releaseAnswers().
    server->setHoldAnswers(true);
    auto factory = QSharedPointer<Factory>::create();
    dcor::toasts::Manager manager(identity, shortcut, factory);
    QSignalSpy activated(&manager, &dcor::toasts::Manager::notificationActivated);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(manager.showNotification("Vorneth", "Late", QPixmap(), QPixmap()), 0);
    QTRY_COMPARE(server->calls.size(), 1);
    // The limit leaves ample room beyond the 25 seconds, and the clock check after it makes sure
    // the card did not come early.
    QTRY_COMPARE_WITH_TIMEOUT(factory->made.size(), 1, 60000);
    QVERIFY2(clock.elapsed() >= 25000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(factory->made.first()->text, QString("Late"));
    QVERIFY(!manager.isNativeAvailable());

    server->releaseAnswers();
    QTRY_COMPARE(server->closeRequests, QList<uint> { 1 });
    QCOMPARE(server->calls.size(), 1);
    // Neither the missed deadline nor the closing of the late notification may be reported as the
    // reminder's end.
    QCOMPARE(activated.count(), 0);
    // The card is the reminder now: a click on it is reported under its id.
    QTRY_VERIFY(factory->made.first()->isVisible());
    QTest::mouseClick(factory->made.first(), Qt::LeftButton);
    QTRY_COMPARE(activated.count(), 1);
    QCOMPARE(activated.first(), QVariantList({ 0, true }));
    manager.hideAllNotifications();
}

// Needs the full application object, as the cases use pixmaps and widgets. The cases run one after
// another in this one process, which is why counters are compared as differences and the
// environment is restored.
QTEST_MAIN(tst_NotificationCenter)
#include "tst_notificationcenter.moc"
