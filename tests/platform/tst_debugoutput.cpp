#include "platform/debugoutput.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

class tst_DebugOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesUtf8ToStandardError_data();
    void writesUtf8ToStandardError();
    void readerGoneCostsOnlyTheLine();

private:
    // Points the process's standard error at a file for the length of one call.
    static QByteArray captured(platform::LPCWSTR text);
};

QByteArray tst_DebugOutput::captured(platform::LPCWSTR text)
{
    QTemporaryFile file;
    if (!file.open())
        return "<no file>";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    platform::OutputDebugStringW(text);
    // No flush of any kind before reading: what is not in the file yet would be lost in a crash.
    QFile reader(file.fileName());
    const QByteArray bytes = reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray("<unreadable>");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return bytes;
}

void tst_DebugOutput::writesUtf8ToStandardError_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("log line") << QString::fromUtf8("14:03:07:095 (Debug): Showing first notification")
                              << QByteArray("14:03:07:095 (Debug): Showing first notification");
    QTest::newRow("line feed") << "\n" << QByteArray("\n");
    QTest::newRow("accents") << QString::fromUtf8("N\u00e3o se esque\u00e7a de se registrar!")
                             << QByteArray("N\xc3\xa3o se esque\xc3\xa7"
                                           "a de se registrar!");
    QTest::newRow("cyrillic")
        << QString::fromUtf8("\u041d\u0435 \u0437\u0430\u0431\u0443\u0434\u044c\u0442\u0435")
        << QByteArray("\xd0\x9d\xd0\xb5 \xd0\xb7\xd0\xb0\xd0\xb1\xd1\x83\xd0\xb4\xd1\x8c\xd1\x82\xd0\xb5");
    QTest::newRow("outside the basic plane")
        << QString::fromUtf8("\U0001F44B") << QByteArray("\xf0\x9f\x91\x8b");
    QTest::newRow("empty") << "" << QByteArray();
}

void tst_DebugOutput::writesUtf8ToStandardError()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(captured(reinterpret_cast<platform::LPCWSTR>(text.utf16())), expected);
    QCOMPARE(captured(nullptr), QByteArray());
}

// Standard error a pipe whose reader is gone: the write fails, and the process neither dies of
// SIGPIPE nor keeps one pending, nor does its signal mask change. Nothing else is touched either:
// SIGPIPE keeps its default action, which programs started from here inherit.
void tst_DebugOutput::readerGoneCostsOnlyTheLine()
{
    // The launcher's disposition, not the test library's crash report.
    struct sigaction testLibrary = {};
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, &testLibrary);
    const auto restore = qScopeGuard([&testLibrary] { ::sigaction(SIGPIPE, &testLibrary, nullptr); });
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    sigset_t before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);

    platform::OutputDebugStringW(u"no one reads this");
    platform::OutputDebugStringW(u"nor this");

    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    QCOMPARE(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    sigset_t pending;
    ::sigpending(&pending);
    QVERIFY(!sigismember(&pending, SIGPIPE));
    struct sigaction action = {};
    ::sigaction(SIGPIPE, nullptr, &action);
    QVERIFY(action.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(tst_DebugOutput)
#include "tst_debugoutput.moc"
