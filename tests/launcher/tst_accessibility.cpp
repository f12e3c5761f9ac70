#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real launcher on a virtual desktop with an accessibility bus, read from outside as a screen
// reader reads it: a small AT-SPI client (atspi-read.py, Debian's Python bindings) waits for an alert
// to appear, reads it and its parts from the desktop's accessibility tree, and on request presses its
// Close button.
class tst_Accessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cardReadByScreenReader_data();
    void cardReadByScreenReader();

private:
    QList<testsupport::Window> cardWindows() const;

    QTemporaryDir folder;
    QProcess launcher;
    QProcess reader;
};

namespace {

const QPoint cardWindowAt(1913 - 394, 1070 - 102);

} // namespace

void tst_Accessibility::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Accessibility::cleanup()
{
    for (QProcess* process : { &reader, &launcher }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

QList<testsupport::Window> tst_Accessibility::cardWindows() const
{
    return testsupport::cardWindows(launcher.processId());
}

void tst_Accessibility::cardReadByScreenReader_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("press");
    QTest::addColumn<QString>("close"); // the cross's name
    QTest::newRow("English") << "31"
                             << "Don't forget to register! You're seconds away from meeting new friends!"
                             << false << "Close";
    QTest::newRow("German, Close pressed")
        << "42"
        << "Vergiss nicht, dich zu registrieren! In nur wenigen Sekunden kannst du neue Freunde kennenlernen!"
        << true << "Schließen";
}

void tst_Accessibility::cardReadByScreenReader()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(bool, press);
    QFETCH(QString, close);

    // The pointer rests where the card will appear, which holds it there past its display time: the
    // card goes only when its Close button is pressed.
    testsupport::xdotool(
        { "mousemove", QString::number(cardWindowAt.x() + 150), QString::number(cardWindowAt.y() + 60) });

    reader.setProgram(QStringLiteral("/usr/bin/python3"));
    reader.setArguments({ QStringLiteral(VORNETH_ATSPI_READER) });
    if (press)
        reader.setArguments(reader.arguments() << QStringLiteral("--press"));
    reader.setReadChannel(QProcess::StandardOutput);
    reader.start();
    QVERIFY(reader.waitForStarted());
    QStringList lines;
    const auto readLines = [&] {
        while (reader.canReadLine())
            lines << QString::fromUtf8(reader.readLine()).chopped(1);
        return lines;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readLines().contains(QStringLiteral("ready")), 10000);

    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '-');
    // The reminder is due a second after start, not at once: the program's accessibility bridge
    // connects over the bus just after start, and a card in that first moment could come before it
    // (in use, the first reminder comes a quarter of an hour after start).
    testsupport::startLauncher(launcher, folder.filePath(name),
        { { "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "1" },
            { "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "1" },
            { "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", "3600" },
            { "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "3600" },
            { "VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0" },
            { "VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU", "1" },
            { "VNLITE_SYSTEM_LANGUAGE_CODE", language } });
    QVERIFY(launcher.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(reader.state(), QProcess::NotRunning, 40000);
    readLines();
    QVERIFY2(reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0,
        qPrintable(lines.join('\n') + '\n' + QString::fromUtf8(reader.readAllStandardError())));

    // Announced as it appeared, by the launcher, with the reminder's title and text.
    const QString pid = QString::number(launcher.processId());
    QCOMPARE(lines.value(1), QStringList({ "announced", pid, "Vorneth", text }).join('\t'));
    // Found again in the launcher's place in the desktop's tree.
    QVERIFY(lines.value(2).startsWith(QStringList({ "application", pid, "" }).join('\t')));
    QCOMPARE(lines.value(3), QStringList({ "alert", "Vorneth", text }).join('\t'));
    const QStringList parts = lines.filter(QRegularExpression("^part\t"));
    QCOMPARE(parts,
        QStringList({ "part\timage\t\t", "part\tlabel\tVorneth\t", "part\tlabel\t" + text + '\t',
            "part\tpush button\t" + close + "\tPress" }));

    if (press) {
        QCOMPARE(lines.mid(4 + parts.size()), QStringList({ "pressed", "gone" }));
        QTRY_VERIFY_WITH_TIMEOUT(cardWindows().isEmpty(), 5000);
        // Dismissed, not clicked: nothing was opened, and the launcher runs on.
        QCOMPARE(launcher.state(), QProcess::Running);
        QCOMPARE(testsupport::recordedUrls(), QStringList());
    } else {
        QCOMPARE(lines.size(), 4 + parts.size());
        QCOMPARE(cardWindows().size(), 1);
    }
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
