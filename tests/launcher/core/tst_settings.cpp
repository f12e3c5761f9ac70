/*
 * Feeds controlled environment variables to core::Settings and checks what it reads back: the dump
 * written to the log, the on/off flags and the system language. A test row calls setEnvironment
 * first and constructs the settings after it, because later changes to the environment would come
 * too late. Rows pair raw bytes with the expected result; in the flag and language tables a null
 * QByteArray stands for a variable that is not set. cleanup() empties the environment again after
 * each row, so one case cannot colour the next.
 */
#include "launcher/core/settings.h"
#include "tests/support/program.h"

#include <QtTest>

namespace {

// Messages logged while a test collects them.
QStringList collected;

// Qt takes a plain function pointer here, with no room for user data, so the messages go to a list
// at namespace scope. Type and context are dropped: the dump test compares text, not severity.
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    collected << message;
}

using Environment = QMap<QByteArray, QByteArray>;

// The settings take the environment at construction, so setting it first is enough.
void setEnvironment(const Environment& environment)
{
    // Clearing comes first, so the map describes the whole setup. With an empty map the loop does
    // nothing and the cleared state remains.
    testsupport::clearLauncherSettings();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        qputenv(it.key().constData(), it.value());
}

} // namespace

// QTest columns and QFETCH carry values through the meta-type system, which needs this declaration
// outside any namespace. The alias also hides the comma in the QMap type, which the macro would
// read as two arguments.
Q_DECLARE_METATYPE(Environment)

class tst_Settings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { setEnvironment({}); }
    void dump_data();
    void dump();
    void flags_data();
    void flags();
    void language_data();
    void language();
};

void tst_Settings::dump_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("defaults") << Environment {}
                              << QStringList {
                                     "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS: 120",
                                     "VNLITE_IDLE_CHECK_INTERVAL_SECONDS: 600",
                                     "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS: 3600",
                                     "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS: 900",
                                     "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH 1200",
                                     "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH: false",
                                     "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES: false",
                                     "VNLITE_LOG_FILE_PATH: \"\"",
                                 };
    // A variable that is set but unreadable gives 0, not the default: "abc" yields 0 where an
    // unset one yields 3600. "-1" wraps to the largest unsigned 32-bit value, 4294967295. In the
    // path, backslashes and quotes come out escaped while the ü stays as it is.
    QTest::newRow("odd values") << Environment {
        { "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "" },
        { "VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "01" },
        { "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", "abc" },
        { "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "42" },
        { "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "-1" },
        { "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH", "true" },
        { "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES", "1" },
        { "VNLITE_LOG_FILE_PATH", "C:\\logs\\say \"hi\"/vorneth ü.log" },
    } << QStringList {
        "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS: 0",
        "VNLITE_IDLE_CHECK_INTERVAL_SECONDS: 1",
        "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS: 0",
        "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS: 42",
        "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH 4294967295",
        "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH: false",
        "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES: true",
        "VNLITE_LOG_FILE_PATH: \"C:\\\\logs\\\\say \\\"hi\\\"/vorneth ü.log\"",
    };
    // 4294967295 is above the int maximum of 2147483647, so parsing fails and gives 0. A leading
    // blank is skipped, and variables left out keep their defaults.
    QTest::newRow("out of int range")
        << Environment { { "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "4294967295" },
               { "VNLITE_IDLE_CHECK_INTERVAL_SECONDS", " 7" } }
        << QStringList {
               "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS: 0",
               "VNLITE_IDLE_CHECK_INTERVAL_SECONDS: 7",
               "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS: 3600",
               "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS: 900",
               "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH 1200",
               "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH: false",
               "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES: false",
               "VNLITE_LOG_FILE_PATH: \"\"",
           };
}

void tst_Settings::dump()
{
    QFETCH(Environment, environment);
    QFETCH(QStringList, expected);
    setEnvironment(environment);
    const core::Settings settings;

    // The list outlives a row, so it is emptied before the dump. The handler is installed after
    // construction, which keeps messages from there out of the comparison.
    collected.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    settings.dumpToLog();
    // Restored before comparing, since a failing QCOMPARE returns at once and would leave the
    // collector installed.
    qInstallMessageHandler(previous);
    QCOMPARE(collected, expected);
}

void tst_Settings::flags_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("true") << QByteArray("true") << false;
    QTest::newRow("yes") << QByteArray("yes") << false;
    // The intervals accept "01" as 1, but a flag is on for the exact text "1" alone.
    QTest::newRow("leading zero") << QByteArray("01") << false;
    QTest::newRow("padded") << QByteArray(" 1") << false;
}

void tst_Settings::flags()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, expected);
    for (const char* name : { "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH",
             "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES", "VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU" }) {
        setEnvironment(value.isNull() ? Environment {} : Environment { { name, value } });
        const core::Settings settings;
        // The getter is chosen by a word in the variable's name, and the last branch takes
        // whatever is left. A further name in the list needs its own branch, or it is checked
        // against the shortcut flag.
        const bool actual = QByteArray(name).contains("RUNNING")
            ? settings.bypassCheckForRunningMainApplication()
            : QByteArray(name).contains("NICKNAMES") ? settings.bypassCheckForExistingNicknames()
                                                     : settings.doNotCreateShortcutInStartMenu();
        QVERIFY2(actual == expected, name);
    }
}

void tst_Settings::language_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    // The variable holds the number of a QLocale::Language. The literals 42 and 132 pin that
    // numbering, so a Qt that numbers its languages differently fails here.
    QTest::newRow("German") << QByteArray("42") << int(QLocale::German);
    QTest::newRow("Vietnamese") << QByteArray("132") << int(QLocale::Vietnamese);
    QTest::newRow("code, not a number") << QByteArray("de") << int(QLocale::AnyLanguage);
    QTest::newRow("empty") << QByteArray("") << int(QLocale::AnyLanguage);
    QTest::newRow("last language") << QByteArray::number(int(QLocale::LastLanguage))
                                   << int(QLocale::LastLanguage);
    QTest::newRow("negative") << QByteArray("-1") << int(QLocale::AnyLanguage);
    QTest::newRow("past the last language")
        << QByteArray::number(int(QLocale::LastLanguage) + 1) << int(QLocale::AnyLanguage);
    // Unset and empty differ: without the variable the system's language applies, with an empty
    // one AnyLanguage.
    QTest::newRow("unset: the system's") << QByteArray() << int(QLocale::system().language());
}

void tst_Settings::language()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    setEnvironment(
        value.isNull() ? Environment {} : Environment { { "VNLITE_SYSTEM_LANGUAGE_CODE", value } });
    QCOMPARE(int(core::Settings().systemLanguage()), expected);
    QCOMPARE(core::Settings().logFilePath(), QString());
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
