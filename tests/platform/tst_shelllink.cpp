/*
 * Tests the shell link object that keeps a shortcut as a Desktop Entry text file behind the COM
 * calls for links, persistence and properties. Qt Test runs each slot, and each data row, between
 * init() and cleanup(), which open and close the COM initialisation the object needs. A typical
 * test sets values through one interface, saves, then loads the file into a new object, so that
 * what it reads back came from disk. Whether a save is due is asked through IsDirty(), the thread
 * running through most tests. The files live in one temporary directory shared by the whole run.
 */
#include "platform/shelllink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

using namespace platform;

namespace {

// Points into the string's own zero-terminated buffer and copies nothing. A temporary argument
// lives until the end of the full expression, so pass the result straight to a call and don't keep
// it.
LPCWSTR w(const QString& text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// A file that can't be opened reads as empty. The callers expect non-empty content, so a missing
// file still fails their checks.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The identity as the native backend reads it: through the property store.
QString identityOf(IPropertyStore* store)
{
    PROPVARIANT value;
    // A failed read gets a text of its own, because an empty result is what callers take as "no
    // identity set".
    if (FAILED(store->GetValue(PKEY_AppUserModel_ID, &value)))
        return "<failed>";
    WCHAR buffer[260];
    const HRESULT hr = PropVariantToString(value, buffer, 260);
    // The value owns its string, so it may be cleared only after the text has been copied into the
    // buffer.
    PropVariantClear(&value);
    return SUCCEEDED(hr) ? QString::fromUtf16(buffer) : QString();
}

} // namespace

class tst_ShellLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void initialisationCounts();
    void createInstance_data();
    void createInstance();
    void interfacesShareOneObject();
    void saveAndLoad();
    void identity();
    void sameIdentityLeavesFileAlone_data();
    void sameIdentityLeavesFileAlone();
    void missingFolderFails();
    void nonFileIsLeftAlone_data();
    void nonFileIsLeftAlone();
    void loadFailures();
    void fileAttributes();
    void stringValues();

private:
    // The three interfaces of one new shell link object.
    struct Link {
        // The order matters: tests unpack this struct by position as link, file, store.
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        ComPtr<IPropertyStore> store;
    };

    ComPtr<IShellLinkW> newLink();
    Link newLinkWithInterfaces();
    // Sets the identity through the property store and commits it, as the native backend does.
    static void setIdentity(IPropertyStore* store, const QString& identity);
    // One directory serves all tests and rows, so file names must not clash, and
    // missingFolderFails() relies on no other test making "Programs" directly in it.
    QTemporaryDir dir;
};

void tst_ShellLink::init()
{
    // S_OK rather than S_FALSE also shows that the previous test left the thread's count at zero;
    // one unbalanced CoInitialize() would make the next test fail here.
    QCOMPARE(CoInitialize(nullptr), S_OK);
}

void tst_ShellLink::cleanup()
{
    // The tests keep their interface pointers in local variables, so these are released before the
    // initialisation ends here.
    CoUninitialize();
}

ComPtr<IShellLinkW> tst_ShellLink::newLink()
{
    ComPtr<IShellLinkW> link;
    const HRESULT hr
        = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid());
    return SUCCEEDED(hr) ? link : ComPtr<IShellLinkW>();
}

tst_ShellLink::Link tst_ShellLink::newLinkWithInterfaces()
{
    // If no object could be made, all three pointers stay null; the queries below run only on a
    // real one.
    Link result { newLink(), {}, {} };
    if (result.link) {
        result.link.as(IID_IPersistFile, &result.file);
        result.link.as(IID_IPropertyStore, &result.store);
    }
    return result;
}

// A failing QCOMPARE returns from this helper only, not from the test that called it. Callers
// therefore look at QTest::currentTestFailed() afterwards and stop themselves.
void tst_ShellLink::setIdentity(IPropertyStore* store, const QString& identity)
{
    PROPVARIANT value;
    QCOMPARE(InitPropVariantFromString(w(identity), &value), S_OK);
    QCOMPARE(store->SetValue(PKEY_AppUserModel_ID, value), S_OK);
    // Cleared before the commit on purpose: the store must hold its own copy of the string by now.
    PropVariantClear(&value);
    QCOMPARE(value.vt, VT_EMPTY);
    QCOMPARE(store->Commit(), S_OK);
}

void tst_ShellLink::initialisationCounts()
{
    // init() made the first call on this thread.
    QCOMPARE(CoInitialize(nullptr), S_FALSE);
    // A call that returns S_FALSE counts too. The count stands at 3 here, and the two calls below
    // bring it back to the 1 that cleanup() ends.
    QCOMPARE(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();

    // Each thread counts for itself.
    HRESULT first = E_FAIL, second = E_FAIL, beforeInit = S_OK;
    // The results start as values the checks below would reject, so a thread body that did not run
    // can't pass. They are compared on the test's thread, since a failing check in here would only
    // leave the lambda.
    QThread* thread = QThread::create([&] {
        void* object = reinterpret_cast<void*>(1);
        beforeInit
            = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &object);
        first = CoInitialize(nullptr);
        second = CoInitialize(nullptr);
        CoUninitialize();
        CoUninitialize();
    });
    thread->start();
    // The lambda writes to locals of this function, so the thread has to be finished before they
    // are read.
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(beforeInit, CO_E_NOTINITIALIZED);
    QCOMPARE(first, S_OK);
    QCOMPARE(second, S_FALSE);

    // Balanced calls end the initialisation: the next one is a first one again.
    CoUninitialize();
    // This also restores the one initialisation that cleanup() is going to end.
    QCOMPARE(CoInitialize(nullptr), S_OK);
}

void tst_ShellLink::createInstance_data()
{
    // Stands in for an unknown class in one row and for an unknown interface in another.
    const CLSID unknownClass = { 0x12345678, 0x1234, 0x1234, { 1, 2, 3, 4, 5, 6, 7, 8 } };
    QTest::addColumn<QByteArray>("clsid");
    QTest::addColumn<QByteArray>("iid");
    QTest::addColumn<bool>("aggregate");
    QTest::addColumn<HRESULT>("expected");
    // GUIDs travel through the data table as raw bytes, which Qt can store without a type of our
    // own being registered; createInstance() copies them back.
    const auto bytes = [](const GUID& g) { return QByteArray(reinterpret_cast<const char*>(&g), sizeof g); };
    QTest::newRow("shell link") << bytes(CLSID_ShellLink) << bytes(IID_IShellLinkW) << false << S_OK;
    QTest::newRow("persist file") << bytes(CLSID_ShellLink) << bytes(IID_IPersistFile) << false << S_OK;
    QTest::newRow("unknown class") << bytes(unknownClass) << bytes(IID_IShellLinkW) << false
                                   << REGDB_E_CLASSNOTREG;
    QTest::newRow("unknown interface")
        << bytes(CLSID_ShellLink) << bytes(unknownClass) << false << E_NOINTERFACE;
    QTest::newRow("outer object") << bytes(CLSID_ShellLink) << bytes(IID_IShellLinkW) << true
                                  << CLASS_E_NOAGGREGATION;
}

void tst_ShellLink::createInstance()
{
    QFETCH(QByteArray, clsid);
    QFETCH(QByteArray, iid);
    QFETCH(bool, aggregate);
    QFETCH(HRESULT, expected);
    GUID c, i;
    std::memcpy(&c, clsid.constData(), sizeof c);
    std::memcpy(&i, iid.constData(), sizeof i);
    // Null in the rows without aggregation. It is held in a variable so that the outer object
    // outlives the call.
    ComPtr<IShellLinkW> outer = aggregate ? newLink() : ComPtr<IShellLinkW>();
    // Starts as a non-null value, so the check below proves that a failed call resets the pointer.
    void* object = reinterpret_cast<void*>(1);
    QCOMPARE(CoCreateInstance(c, outer.get(), CLSCTX_INPROC_SERVER, i, &object), expected);
    QCOMPARE(object != nullptr, SUCCEEDED(expected));
    // The reference from a successful call is held by no ComPtr, so it is given back by hand.
    if (object)
        static_cast<IUnknown*>(object)->Release();
}

void tst_ShellLink::interfacesShareOneObject()
{
    ComPtr<IShellLinkW> link = newLink();
    QVERIFY(link);
    ComPtr<IPersistFile> file;
    ComPtr<IPropertyStore> store;
    ComPtr<IUnknown> viaLink, viaFile, viaStore;
    QCOMPARE(link.as(IID_IPersistFile, &file), S_OK);
    QCOMPARE(link.as(IID_IPropertyStore, &store), S_OK);
    QCOMPARE(link.as(IID_IUnknown, &viaLink), S_OK);
    QCOMPARE(file.as(IID_IUnknown, &viaFile), S_OK);
    QCOMPARE(store.as(IID_IUnknown, &viaStore), S_OK);
    // COM identity rule: asking any interface of one object for IUnknown yields the same pointer,
    // which is how two interfaces are known to belong together.
    QCOMPARE(viaFile.get(), viaLink.get());
    QCOMPARE(viaStore.get(), viaLink.get());
    ComPtr<IShellLinkW> back;
    QCOMPARE(store.as(IID_IShellLinkW, &back), S_OK);
    QCOMPARE(back.get(), link.get());

    // Seven holders now: the count rises and falls by one.
    QCOMPARE(link->AddRef(), ULONG(8));
    // The seven are link, file, store, the three IUnknown pointers and back. Another ComPtr on
    // this object above changes both numbers.
    QCOMPARE(link->Release(), ULONG(7));
    // Changes through one interface are seen through another.
    QCOMPARE(file->IsDirty(), S_FALSE);
    // A new link starts with nothing to save, so the change below comes from this call alone.
    link->SetDescription(w("x"));
    QCOMPARE(file->IsDirty(), S_OK);
}

void tst_ShellLink::saveAndLoad()
{
    const QString folder = dir.path() + "/Start Menu/Programs/Vorneth";
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/VornethLauncher.lnk";
    // Space, quote, dollar and percent each need treatment in an Exec line, so one path covers
    // them all.
    const QString target = "/opt/Vorneth \"NG\"/$HOME/100%/VornethLauncher";
    const QString workingDir = "/opt/Vorneth \"NG\"/$HOME/100%";
    {
        // This object goes at the end of the block; the later checks use another one that knows
        // only the file.
        ComPtr<IShellLinkW> link = newLink();
        QCOMPARE(link->SetPath(w(target)), S_OK);
        QCOMPARE(link->SetDescription(w("VornethLauncher")), S_OK);
        QCOMPARE(link->SetWorkingDirectory(w(workingDir)), S_OK);
        ComPtr<IPersistFile> file;
        QCOMPARE(link.as(IID_IPersistFile, &file), S_OK);
        QCOMPARE(file->IsDirty(), S_OK);
        QCOMPARE(file->Save(w(path), TRUE), S_OK);
        QCOMPARE(file->IsDirty(), S_FALSE);
    }
    QVERIFY(GetFileAttributesW(w(path)) != INVALID_FILE_ATTRIBUTES);
    const QByteArray text = readAll(path);
    // Exec is escaped twice. Quoting turns " into \" and the escaping of string values then
    // doubles the backslash, giving \\" in the file; $ becomes \\$ the same way, and % becomes %%.
    // Path is no command line, so the same characters stand there plain. The description fills
    // both Name and Comment.
    QCOMPARE(text,
        QByteArray("[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=VornethLauncher\n"
                   "Comment=VornethLauncher\n"
                   "Exec=\"/opt/Vorneth \\\\\"NG\\\\\"/\\\\$HOME/100%%/VornethLauncher\"\n"
                   "Path=/opt/Vorneth \"NG\"/$HOME/100%\n"));

    // The validator wants the usual extension; the content is what counts.
    QFile::copy(path, dir.path() + "/copy.desktop");
    QProcess validate;
    validate.start("desktop-file-validate", { dir.path() + "/copy.desktop" });
    // Also false when the program can't be started, so desktop-file-validate must be installed for
    // this test to pass.
    QVERIFY(validate.waitForFinished());
    QCOMPARE(validate.exitCode(), 0);

    const auto [link, file, store] = newLinkWithInterfaces();
    QVERIFY(file && store);
    QCOMPARE(file->Load(w(path), STGM_READWRITE), S_OK);
    QCOMPARE(file->IsDirty(), S_FALSE);
    QCOMPARE(identityOf(store.get()), QString()); // no identity yet

    // Setting what is there already changes nothing; anything else does.
    link->SetPath(w(target));
    link->SetWorkingDirectory(w(workingDir));
    link->SetDescription(w("VornethLauncher"));
    // Shows that loading undoes the escaping exactly: a target read back with %% for % would
    // differ from the one set above and mark the link as changed.
    QCOMPARE(file->IsDirty(), S_FALSE);
    link->SetPath(w("/elsewhere/VornethLauncher"));
    QCOMPARE(file->IsDirty(), S_OK);
    QCOMPARE(file->Save(nullptr, TRUE), S_OK); // the file it was loaded from
    QVERIFY(readAll(path).contains("\nExec=\"/elsewhere/VornethLauncher\"\n"));
}

void tst_ShellLink::identity()
{
    const QString path = dir.path() + "/identity.lnk";
    {
        ComPtr<IShellLinkW> link = newLink();
        link->SetPath(w("/usr/bin/VornethLauncher"));
        link->SetDescription(w("VornethLauncher"));
        ComPtr<IPersistFile> file;
        link.as(IID_IPersistFile, &file);
        QCOMPARE(file->Save(w(path), TRUE), S_OK);
    }

    const Link link = newLinkWithInterfaces();
    QCOMPARE(link.file->Load(w(path), STGM_READWRITE), S_OK);
    setIdentity(link.store.get(), "QZK.VornethLauncher.NG");
    if (QTest::currentTestFailed())
        return;
    // Commit() does not write the file; the change stays pending until Save().
    QCOMPARE(link.file->IsDirty(), S_OK);
    QCOMPARE(link.file->Save(w(path), TRUE), S_OK);
    QVERIFY(readAll(path).contains("\nX-AppUserModel-ID=QZK.VornethLauncher.NG\n"));

    // A third object, so the identity can only come from the file.
    const Link again = newLinkWithInterfaces();
    QCOMPARE(again.file->Load(w(path), STGM_READWRITE), S_OK);
    QCOMPARE(identityOf(again.store.get()), QString("QZK.VornethLauncher.NG"));
}

void tst_ShellLink::sameIdentityLeavesFileAlone_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("same") << "QZK.VornethLauncher.NG" << false;
    // Identities are compared with regard to case, so this counts as a change and is written.
    QTest::newRow("other letter case") << "qzk.vornethlauncher.ng" << true;
    QTest::newRow("other") << "Someone.Else" << true;
}

void tst_ShellLink::sameIdentityLeavesFileAlone()
{
    QFETCH(QString, identity);
    QFETCH(bool, rewritten);
    // Written by hand, laid out as nobody here would write it.
    const QString path = dir.path() + "/byhand.lnk";
    // Spaces around the equals sign, a comment, a key the link does not manage and a second group:
    // a save that rebuilt the file from the link's own values would lose them.
    const QByteArray original = "# made by hand\n"
                                "[Desktop Entry]\n"
                                "Name = Vorneth\n"
                                "X-AppUserModel-ID=QZK.VornethLauncher.NG\n"
                                "Type=Application\n"
                                "Icon=vorneth\n"
                                "Exec=/usr/bin/VornethLauncher\n"
                                "\n"
                                "[Desktop Action Other]\n"
                                "Name=Other\n";
    {
        // The block closes the file, so its content is on disk before the time is taken and the
        // link loads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
    }
    const QDateTime modified = QFileInfo(path).lastModified();

    const auto [link, file, store] = newLinkWithInterfaces();
    QCOMPARE(file->Load(w(path), STGM_READWRITE), S_OK);
    setIdentity(store.get(), identity);
    if (QTest::currentTestFailed())
        return;
    // Saved only when changed, as the caller does.
    QCOMPARE(file->IsDirty(), rewritten ? S_OK : S_FALSE);
    if (file->IsDirty() == S_OK)
        QCOMPARE(file->Save(w(path), TRUE), S_OK);

    const QByteArray now = readAll(path);
    if (!rewritten) {
        QCOMPARE(now, original);
        // Equal bytes alone would not reveal a rewrite with the same content; the modification
        // time can.
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        return;
    }
    // The line breaks on both sides make this match a whole line, not part of a longer value.
    QVERIFY(now.contains("\nX-AppUserModel-ID=" + identity.toUtf8() + "\n"));
    // Lines the link does not manage stay as they were.
    QVERIFY(now.startsWith("# made by hand\n[Desktop Entry]\nName = Vorneth\n"));
    QVERIFY(now.contains("\nIcon=vorneth\n"));
    QVERIFY(now.endsWith("\n\n[Desktop Action Other]\nName=Other\n"));
}

void tst_ShellLink::missingFolderFails()
{
    const QString folder = dir.path() + "/Programs/Vorneth";
    ComPtr<IShellLinkW> link = newLink();
    link->SetPath(w("/usr/bin/VornethLauncher"));
    ComPtr<IPersistFile> file;
    link.as(IID_IPersistFile, &file);
    QVERIFY(FAILED(file->Save(w(folder + "/VornethLauncher.lnk"), TRUE)));
    QVERIFY(!QFileInfo::exists(dir.path() + "/Programs")); // not made on the way
    // A failed save leaves the changes pending, so they can still be saved elsewhere.
    QCOMPARE(file->IsDirty(), S_OK);
}

void tst_ShellLink::nonFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to the user's file") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("FIFO") << "fifo";
}

// A shortcut path holding anything but a regular file is the user's: never written through or
// replaced, and loading it neither blocks nor reads a link's target as ours.
void tst_ShellLink::nonFileIsLeftAlone()
{
    QFETCH(QString, kind);
    // The kind is part of both names, so the rows don't meet each other's files in the shared
    // directory.
    const QString path = dir.path() + "/Vorneth/" + kind + ".lnk";
    const QString target = dir.path() + "/users-own-" + kind;
    QVERIFY(QDir().mkpath(dir.path() + "/Vorneth"));
    const QByteArray usersOwn = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(usersOwn);
    }
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(target, path));

    const auto [link, file, store] = newLinkWithInterfaces();
    QVERIFY(link && file);
    // Nothing has the FIFO open for writing, so an ordinary blocking open for reading would hang
    // here instead of failing.
    if (kind == "fifo")
        QVERIFY(FAILED(file->Load(w(path), STGM_READ)));
    link->SetPath(w("/usr/bin/VornethLauncher"));
    link->SetDescription(w("VornethLauncher"));
    // Has to come before the save that warns. Qt Test also fails the test if this exact message
    // does not appear.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Not writing \"" + path + "\": it is not a regular file"));
    QVERIFY(FAILED(file->Save(w(path), TRUE)));
    QCOMPARE(file->IsDirty(), S_OK);

    struct stat info = {};
    // lstat() looks at the path itself, where stat() would follow the link and hide that it had
    // been replaced.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(kind == "fifo" ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
    // In the dangling case a write through the link would have created the target, so its absence
    // is the proof.
    if (kind == "link")
        QCOMPARE(readAll(target), usersOwn);
    else
        QVERIFY(!QFileInfo::exists(target));
}

void tst_ShellLink::loadFailures()
{
    ComPtr<IShellLinkW> link = newLink();
    ComPtr<IPersistFile> file;
    link.as(IID_IPersistFile, &file);
    QCOMPARE(file->Load(w(dir.path() + "/missing.lnk"), STGM_READ), STG_E_FILENOTFOUND);
    QCOMPARE(file->Load(nullptr, STGM_READ), E_INVALIDARG);
    QFile other(dir.path() + "/other.lnk");
    QVERIFY(other.open(QIODevice::WriteOnly));
    // The length is given because the bytes contain zeros; without it, writing would stop after
    // the first character.
    other.write("L\0\0\0\x01\x14\x02\0", 8); // not a Desktop Entry
    other.close();
    QVERIFY(FAILED(file->Load(w(other.fileName()), STGM_READ)));
}

void tst_ShellLink::fileAttributes()
{
    QFile present(dir.path() + "/present.lnk");
    // Opening creates the file. It stays empty, as attributes depend on the path and not on a
    // valid entry inside.
    QVERIFY(present.open(QIODevice::WriteOnly));
    present.close();
    QVERIFY(GetFileAttributesW(w(present.fileName())) != INVALID_FILE_ATTRIBUTES);
    QCOMPARE(GetFileAttributesW(w(dir.path() + "/absent.lnk")), INVALID_FILE_ATTRIBUTES);
    QCOMPARE(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
    QVERIFY(GetFileAttributesW(w(dir.path())) & FILE_ATTRIBUTE_DIRECTORY);
}

void tst_ShellLink::stringValues()
{
    PROPVARIANT value;
    QCOMPARE(InitPropVariantFromString(w("QZK.VornethLauncher.NG"), &value), S_OK);
    QCOMPARE(value.vt, VT_LPWSTR);
    WCHAR big[64];
    QCOMPARE(PropVariantToString(value, big, 64), S_OK);
    QCOMPARE(QString::fromUtf16(big), QString("QZK.VornethLauncher.NG"));
    // Too small: cut and terminated, and not reported as a success.
    WCHAR small[4] = { 'x', 'x', 'x', 'x' };
    // The size includes the terminator: four units hold Q, Z, K and the zero. The buffer starts
    // full of x, so that zero must come from the call.
    QVERIFY(FAILED(PropVariantToString(value, small, 4)));
    QCOMPARE(QString::fromUtf16(small), QString("QZK"));
    QCOMPARE(PropVariantClear(&value), S_OK);
    QCOMPARE(value.vt, VT_EMPTY);
    QVERIFY(FAILED(PropVariantToString(value, big, 64)));
    // The buffer still held the earlier text, so a failed conversion also empties it. identityOf()
    // meets this same failure when no identity is set.
    QCOMPARE(big[0], WCHAR(0));
    QCOMPARE(InitPropVariantFromString(nullptr, &value), E_INVALIDARG);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(tst_ShellLink)
#include "tst_shelllink.moc"
