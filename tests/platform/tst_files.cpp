#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t otherUid = 65534; // nobody
constexpr gid_t otherGid = 65534;

// Sets an environment variable until the test step ends, however it ends.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const QString& value)
        : name(name)
        , wasSet(qEnvironmentVariableIsSet(name))
        , saved(qgetenv(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentOverride()
    {
        if (wasSet)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    const bool wasSet;
    const QByteArray saved;
};

struct stat linkStatus(const QString& path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

} // namespace

class tst_Files : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkForPrivateFolderIsRefused_data();
    void linkForPrivateFolderIsRefused();
};

void tst_Files::linkForPrivateFolderIsRefused_data()
{
    QTest::addColumn<bool>("fallback"); // the folder of our own in the cache folder, else a runtime subfolder
    QTest::addColumn<QString>("target"); // what a link at the folder's place leads to; empty: no link
    for (const bool fallback : { false, true }) {
        const char* where = fallback ? "cache fallback" : "runtime subfolder";
        QTest::addRow("%s, no link", where) << fallback << QString();
        QTest::addRow("%s, link to a private folder of the user's", where)
            << fallback << QStringLiteral("own");
        QTest::addRow("%s, link to another user's private folder", where)
            << fallback << QStringLiteral("foreign");
    }
}

// A link where the private folder should be is refused and left alone, even one to a private folder
// of the user's own: the checks hold for the folder they looked at, while a link leads wherever it
// points by the time the folder is used.
void tst_Files::linkForPrivateFolderIsRefused()
{
    QFETCH(bool, fallback);
    QFETCH(QString, target);
    if (target == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString cache = root.filePath(QStringLiteral("cache"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    for (const QString& folder : { runtime, cache, elsewhere })
        QCOMPARE(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    if (fallback) {
        // The runtime folder does not serve when others may write to it, and the login's folder
        // for this user must not serve instead.
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0777), 0);
        const struct stat login = linkStatus(QStringLiteral("/run/user/%1").arg(::geteuid()));
        if (S_ISDIR(login.st_mode) && login.st_uid == ::geteuid() && (login.st_mode & 077) == 0)
            QSKIP("this user's login folder serves before any fallback");
    }
    const EnvironmentOverride runtimeVariable("XDG_RUNTIME_DIR", runtime);
    const EnvironmentOverride cacheVariable("XDG_CACHE_HOME", cache);
    const QString place = fallback ? cache + QStringLiteral("/vorneth-runtime-") + QSysInfo::machineHostName()
                                   : runtime + QStringLiteral("/vorneth-test");
    if (!target.isEmpty()) {
        if (target == QLatin1String("foreign"))
            QCOMPARE(::chown(QFile::encodeName(elsewhere).constData(), otherUid, otherGid), 0);
        QVERIFY(QFile::link(elsewhere, place));
    }

    const QString folder = fallback ? platform::privateRuntimeFolder()
                                    : platform::privateRuntimeFolder(QStringLiteral("vorneth-test"));
    const struct stat made = linkStatus(place);
    if (target.isEmpty()) {
        QCOMPARE(folder, place);
        QVERIFY(S_ISDIR(made.st_mode));
        QCOMPARE(made.st_uid, ::geteuid());
        QCOMPARE(made.st_mode & 0777, mode_t(0700));
    } else {
        QCOMPARE(folder, QString());
        QVERIFY(S_ISLNK(made.st_mode));
        QCOMPARE(QFileInfo(place).symLinkTarget(), elsewhere);
        QVERIFY(QDir(elsewhere).isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_Files)
#include "tst_files.moc"
