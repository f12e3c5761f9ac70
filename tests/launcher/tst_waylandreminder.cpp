#include "tests/support/program.h"
#include "tests/support/waylandsession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtTest>

// The launcher itself on a sway session: its start asks the compositor for the layer shell, and its
// first reminder lands in the corner, as the session's screenshots show.
class tst_WaylandReminder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstReminderInCorner();
};

void tst_WaylandReminder::firstReminderInCorner()
{
    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.bottomBar = 24;
    const QString why = session.startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    QProcessEnvironment environment = session.clientEnvironment();
    // A reminder at the first tick, and nothing else in the minutes the test takes.
    environment.insert(
        QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("VNLITE_IDLE_CHECK_INTERVAL_SECONDS"), QStringLiteral("0"));
    environment.insert(QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("-1"));
    environment.insert(QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1"));
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    QStringList command = session.asUser();
    command << testsupport::launcherPath();
    launcher.start(command.takeFirst(), command);
    QVERIFY(launcher.waitForStarted(5000));
    auto stop = qScopeGuard([&launcher] {
        launcher.terminate();
        if (!launcher.waitForFinished(5000)) {
            launcher.kill();
            launcher.waitForFinished(5000);
        }
    });

    // The card's stripe runs down its left edge: 7 + 6 + 382 px from the right of the output,
    // from 10 + 6 + 90 px above the bar to 10 + 6 above it.
    const QRgb stripe = qRgb(0x5e, 0xba, 0xf9);
    const int left = 1920 - 7 - 6 - 382;
    const int bottom = 1080 - 24 - 10 - 6 - 1;
    const int top = bottom - 89;
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    QString seen;
    const QDeadlineTimer deadline(15000);
    do {
        QProcess grim;
        grim.setProcessEnvironment(environment);
        grim.start(QStringLiteral("setpriv"),
            session.asUser().mid(1) + QStringList { QStringLiteral("grim"), file });
        QVERIFY(grim.waitForFinished(10000));
        const QImage shot(file);
        const bool inside = shot.pixel(left, top) == stripe && shot.pixel(left, bottom) == stripe;
        const bool outside = shot.pixel(left - 1, top) != stripe && shot.pixel(left, top - 1) != stripe
            && shot.pixel(left, bottom + 1) != stripe;
        if (inside && outside) {
            QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
            shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/sway-reminder.png"));
            return;
        }
        seen = QStringLiteral("at (%1,%2): %3, above it %4, left of it %5; at (%1,%6): %7, below it %8")
                   .arg(left)
                   .arg(top)
                   .arg(QColor(shot.pixel(left, top)).name(), QColor(shot.pixel(left, top - 1)).name(),
                       QColor(shot.pixel(left - 1, top)).name())
                   .arg(bottom)
                   .arg(QColor(shot.pixel(left, bottom)).name(), QColor(shot.pixel(left, bottom + 1)).name());
        QTest::qWait(100);
    } while (!deadline.hasExpired() && launcher.state() == QProcess::Running);
    QFAIL(qPrintable(seen + QLatin1Char('\n') + QString::fromLocal8Bit(launcher.readAllStandardError())));
}

QTEST_GUILESS_MAIN(tst_WaylandReminder)
#include "tst_waylandreminder.moc"
