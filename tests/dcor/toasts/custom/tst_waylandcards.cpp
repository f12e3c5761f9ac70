#include "tests/support/cardshot.h"
#include "tests/support/kwinscreenshot.h"
#include "tests/support/waylandsession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// The probe of cards in the session, driven through its input.
class CardProbe {
public:
    CardProbe(const testsupport::WaylandSession& session, const QProcessEnvironment& environment,
        const QString& program = QStringLiteral(CARD_PROBE), const QStringList& arguments = {})
    {
        process.setProcessEnvironment(environment);
        QStringList command = session.asUser();
        command << session.userProgram(program) << arguments;
        process.start(command.takeFirst(), command);
    }
    ~CardProbe()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // The probe's next line: the platform line once its application runs, then its answers.
    QByteArray next()
    {
        const QDeadlineTimer deadline(20000);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        return process.readLine().trimmed();
    }
    void send(const QByteArray& line) { process.write(line + '\n'); }
    // Ends the probe at the end of its input; true when it exited cleanly (the sanitizers abort a
    // process with a leak or an error).
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }

    QProcess process;
};

// What the probe gets: the session's client environment. Under the leak checker, full stacks: the
// leaks that Qt's Wayland platform leaves at exit are known by its frames, which only a full stack
// shows (the libraries have no frame pointers).
QProcessEnvironment probeEnvironment(const testsupport::WaylandSession& session)
{
    QProcessEnvironment environment = session.clientEnvironment();
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":fast_unwind_on_malloc=0"));
    return environment;
}

// What sway shows, by grim, in the layout's coordinates; a null image when it cannot be had.
QImage swayShot(const testsupport::WaylandSession& session, const QString& file)
{
    QProcess grim;
    grim.setProcessEnvironment(session.clientEnvironment());
    grim.start(
        QStringLiteral("setpriv"), session.asUser().mid(1) + QStringList { QStringLiteral("grim"), file });
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return {};
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// The shell of the window that the process shows in sway's tree ("xdg_shell", "xwayland"); empty
// while it has none there (layer surfaces are never in the tree).
QString shellInTree(const testsupport::WaylandSession& session, qint64 pid)
{
    QVector<QJsonObject> nodes { QJsonDocument::fromJson(
        session.swayQuery({ QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree") }))
                                     .object() };
    while (!nodes.isEmpty()) {
        const QJsonObject node = nodes.takeLast();
        if (qint64(node.value(QStringLiteral("pid")).toDouble()) == pid)
            return node.value(QStringLiteral("shell")).toString();
        for (const char* children : { "nodes", "floating_nodes" }) {
            const QJsonArray array = node.value(QLatin1String(children)).toArray();
            for (const QJsonValue& child : array)
                nodes << child.toObject();
        }
    }
    return {};
}

// The colour of the probe's ordinary window.
const QRgb windowColour = qRgb(0xc0, 0x30, 0x30);
// sway's background, where nothing is drawn.
const QRgb background = qRgb(0x3f, 0x3f, 0x3f);

} // namespace

class tst_WaylandCards : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void platformChoice_data();
    void platformChoice();
    void withoutModule_data();
    void withoutModule();
    void swayCorner_data();
    void swayCorner();
    void swayRoom();
    void kwinCorner();
    void xwaylandCorner();
    void trayMenu_data();
    void trayMenu();
    void swayOverWindow();
    void swayFirstInstant();
    void swayOutputAbove();
    void userShell_data();
    void userShell();
    void menuBesideCards_data();
    void menuBesideCards();

private:
    // Screenshots the session until each card lies exactly at its slot (pixels scaled by the
    // output's scale) and the empty slots hold none, or the time is up; says what it saw last.
    QString waitForCards(const testsupport::WaylandSession& session, const QVector<QRect>& places,
        qreal scale, const QString& file, const QVector<QRect>& empty = {});
};

QString tst_WaylandCards::waitForCards(const testsupport::WaylandSession& session,
    const QVector<QRect>& places, qreal scale, const QString& file, const QVector<QRect>& empty)
{
    QString seen;
    QImage shot;
    const QDeadlineTimer deadline(10000);
    do {
        if (session.compositor() == QLatin1String("kwin")) {
            shot = testsupport::kwinScreenshot(session.busAddress(), &seen);
            if (shot.isNull())
                return seen;
        } else {
            QProcess grim;
            grim.setProcessEnvironment(session.clientEnvironment());
            grim.start(QStringLiteral("setpriv"),
                session.asUser().mid(1) + QStringList { QStringLiteral("grim"), file });
            if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
                return QStringLiteral("grim failed: ") + QString::fromLocal8Bit(grim.readAllStandardError());
            shot = QImage(file);
        }
        // Cards move up and down their column only: none ever shows left of it, not even for the
        // steps of a move.
        int column = shot.width();
        for (const QRect& slot : places + empty)
            column = qMin(column, qRound(slot.left() * scale));
        const QImage pixels = shot.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < pixels.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
            for (int x = 0; x < qMin(column, pixels.width()); ++x) {
                if (line[x] == testsupport::cardStripe)
                    return QStringLiteral("a card left of its column, at (%1,%2)").arg(x).arg(y);
            }
        }
        seen = testsupport::cardProblems(shot, places, scale, empty);
        if (seen.isEmpty()) {
            // Kept for a look by eye.
            QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
            const char* tag = QTest::currentDataTag();
            shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/%1-%2.png")
                          .arg(QString::fromLatin1(tag ? tag : QTest::currentTestFunction())
                                   .replace(QLatin1Char(' '), QLatin1Char('-')))
                          .arg(places.size()));
            return {};
        }
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    // The last look, kept for the one who reads the failure.
    QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
    shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/failed-%1.png").arg(QTest::currentTestFunction()));
    return seen;
}

void tst_WaylandCards::swayCorner_data()
{
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("scale");
    QTest::newRow("bare output") << 0 << QStringLiteral("1");
    // The panel's exclusive zone lifts the cards above it, as the available area does on X.
    QTest::newRow("bottom bar") << 30 << QStringLiteral("1");
    QTest::newRow("scale 2") << 0 << QStringLiteral("2");
    QTest::newRow("scale 1.5") << 0 << QStringLiteral("1.5");
}

// On sway the cards are layer surfaces in the corner of the output's usable area: one, two stacked,
// and the upper one moving down into the lowest slot when the lowest is hidden.
void tst_WaylandCards::swayCorner()
{
    QFETCH(int, bar);
    QFETCH(QString, scale);
    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.bottomBar = bar;
    options.scale = scale;
    const QString why = session.startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const qreal factor = scale.toDouble();
    const QRect area(0, 0, qRound(1920 / factor), qRound(1080 / factor) - bar);

    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment);
    const QByteArray platform = probe.next();
    QVERIFY2(platform.startsWith("platform wayland"), qPrintable(platform + ' ' + probe.errors()));
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");

    probe.send("show");
    QString seen = waitForCards(session, { testsupport::cardSlot(area, 0) }, factor, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));

    probe.send("show");
    seen = waitForCards(
        session, { testsupport::cardSlot(area, 0), testsupport::cardSlot(area, 1) }, factor, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));

    // A layer surface's tooltip would be centred on the output: none comes.
    probe.send("tooltip");
    QCOMPARE(probe.next(), QByteArray("tooltip 0"));
    QVERIFY2(waitForCards(
                 session, { testsupport::cardSlot(area, 0), testsupport::cardSlot(area, 1) }, factor, file)
                 .isEmpty(),
        "a card moved with the tooltip's question");

    probe.send("hide 1");
    seen = waitForCards(
        session, { testsupport::cardSlot(area, 0) }, factor, file, { testsupport::cardSlot(area, 1) });
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

// The room for cards is what the panels leave of the output, learnt from the compositor: on an
// output of 480 x 270 (1920 x 1080 at scale 4) a 50 px bar leaves room for one card, not two. When
// the bar goes, the card that waited comes.
void tst_WaylandCards::swayRoom()
{
    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.bottomBar = 50;
    options.scale = QStringLiteral("4");
    const QString why = session.startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment);
    const QByteArray platform = probe.next();
    QVERIFY2(platform.startsWith("platform wayland"), qPrintable(platform + ' ' + probe.errors()));
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");

    const auto areaBecomes = [&probe](const QByteArray& expected) {
        QByteArray seen;
        const QDeadlineTimer deadline(10000);
        do {
            probe.send("area");
            seen = probe.next();
            if (seen == expected)
                return seen;
            QTest::qWait(50);
        } while (!deadline.hasExpired());
        return seen;
    };
    QCOMPARE(areaBecomes("area 0 0 480 220"), QByteArray("area 0 0 480 220"));

    probe.send("show");
    probe.send("show");
    QString seen = waitForCards(session, { testsupport::cardSlot(QRect(0, 0, 480, 220), 0) }, 4, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    probe.send("visible 2");
    QCOMPARE(probe.next(), QByteArray("visible 0"));

    QVERIFY(session.swaymsg({ QStringLiteral("bar"), QStringLiteral("bar-0"), QStringLiteral("mode"),
        QStringLiteral("invisible") }));
    QCOMPARE(areaBecomes("area 0 0 480 270"), QByteArray("area 0 0 480 270"));
    const QRect whole(0, 0, 480, 270);
    seen = waitForCards(
        session, { testsupport::cardSlot(whole, 0), testsupport::cardSlot(whole, 1) }, 4, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

namespace {

enum class Compositor { Sway, SwayWithX, SwayWithBar, KWin, Mutter, MutterWithX };

QString start(testsupport::WaylandSession& session, Compositor compositor)
{
    testsupport::WaylandSession::Options withX;
    withX.xwayland = true;
    switch (compositor) {
    case Compositor::Sway:
        return session.startSway({});
    case Compositor::SwayWithX:
        return session.startSway(withX);
    case Compositor::SwayWithBar: {
        testsupport::WaylandSession::Options withBar;
        withBar.bottomBar = 30;
        return session.startSway(withBar);
    }
    case Compositor::KWin:
        return session.startKWin();
    case Compositor::Mutter:
        return session.startMutter();
    case Compositor::MutterWithX:
        return session.startMutter(withX);
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Compositor)

void tst_WaylandCards::platformChoice_data()
{
    QTest::addColumn<Compositor>("compositor");
    QTest::addColumn<QString>("userPlatform");
    QTest::addColumn<QByteArray>("expected"); // the toolkit's platform, then the choice's number
    QTest::newRow("sway") << Compositor::Sway << QString() << QByteArray("platform wayland 1");
    QTest::newRow("sway, X server") << Compositor::SwayWithX << QString() << QByteArray("platform wayland 1");
    QTest::newRow("sway, user's X11")
        << Compositor::SwayWithX << QStringLiteral("xcb") << QByteArray("platform xcb 0");
    QTest::newRow("KWin") << Compositor::KWin << QString() << QByteArray("platform wayland 1");
    QTest::newRow("GNOME") << Compositor::MutterWithX << QString() << QByteArray("platform xcb 2");
    QTest::newRow("GNOME, user's Wayland")
        << Compositor::MutterWithX << QStringLiteral("wayland") << QByteArray("platform wayland 0");
    QTest::newRow("GNOME, no X server")
        << Compositor::Mutter << QString() << QByteArray("platform wayland 3");
}

// What the launcher's start makes of each real session, asked of the compositor itself.
void tst_WaylandCards::platformChoice()
{
    QFETCH(Compositor, compositor);
    QFETCH(QString, userPlatform);
    QFETCH(QByteArray, expected);
    testsupport::WaylandSession session;
    const QString why = start(session, compositor);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QProcessEnvironment environment = session.clientEnvironment();
    if (!userPlatform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), userPlatform);
    CardProbe probe(session, environment);
    QCOMPARE(probe.next(), expected);
}

void tst_WaylandCards::withoutModule_data()
{
    QTest::addColumn<Compositor>("compositor");
    QTest::addColumn<QByteArray>("expected"); // as in platformChoice
    QTest::addColumn<bool>("menuShown");
    // As where the compositor has no layer shell: GNOME's choices.
    QTest::newRow("sway, X server") << Compositor::SwayWithX << QByteArray("platform xcb 2") << true;
    QTest::newRow("sway") << Compositor::Sway << QByteArray("platform wayland 3") << false;
}

// A program installed without its layer-shell module (a copy of the probe in a folder with no module
// beside it) does as if the compositor offered no layer shell: its cards and menu go where they
// would then go, and nothing breaks.
void tst_WaylandCards::withoutModule()
{
    QFETCH(Compositor, compositor);
    QFETCH(QByteArray, expected);
    QFETCH(bool, menuShown);
    testsupport::WaylandSession session;
    const QString why = start(session, compositor);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    const QString folder = environment.value(QStringLiteral("HOME")) + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/../lib")));
    const QString copy = folder + QStringLiteral("/cardprobe");
    QVERIFY(QFile::copy(QStringLiteral(CARD_PROBE), copy));
    QVERIFY(
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    CardProbe probe(session, environment, copy);
    QCOMPARE(probe.next(), expected);
    probe.send("show");
    probe.send("visible 1");
    QCOMPARE(probe.next(), QByteArray("visible 1"));
    probe.send("menu");
    QVERIFY(probe.next().startsWith(menuShown ? "menu 1 " : "menu 0 "));
    const QString errors = probe.errors();
    QVERIFY2(errors.contains(QLatin1String("The layer-shell module cannot be loaded")), qPrintable(errors));
    QVERIFY2(probe.finish(), qPrintable(errors + probe.errors()));
}

// On KWin, too, the cards are layer surfaces in the corner, its screenshot service shows: two
// stacked on its bare virtual output, whose usable area is the whole of it.
void tst_WaylandCards::kwinCorner()
{
    testsupport::WaylandSession session;
    const QString why = session.startKWin();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment);
    QCOMPARE(probe.next(), QByteArray("platform wayland 1"));
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    const QRect area(0, 0, 1920, 1080);
    probe.send("show");
    probe.send("show");
    const QString seen
        = waitForCards(session, { testsupport::cardSlot(area, 0), testsupport::cardSlot(area, 1) }, 1, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    probe.send("area");
    QCOMPARE(probe.next(), QByteArray("area 0 0 1920 1080"));
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

// On GNOME the cards go to its X server, where the window lands exactly in the corner.
void tst_WaylandCards::xwaylandCorner()
{
    testsupport::WaylandSession session;
    const QString why = start(session, Compositor::MutterWithX);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    CardProbe probe(session, session.clientEnvironment());
    QCOMPARE(probe.next(), QByteArray("platform xcb 2"));
    probe.send("show");
    QString tree;
    const QDeadlineTimer deadline(10000);
    do {
        QProcess xwininfo;
        xwininfo.setProcessEnvironment(session.clientEnvironment());
        xwininfo.start(QStringLiteral("setpriv"),
            session.asUser().mid(1)
                + QStringList {
                    QStringLiteral("xwininfo"), QStringLiteral("-root"), QStringLiteral("-tree") });
        QVERIFY(xwininfo.waitForFinished(10000));
        tree = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
        if (tree.contains(QStringLiteral("394x102+1519+968"))) {
            // Beside its window, on X, the tooltip comes as ever.
            probe.send("tooltip");
            QCOMPARE(probe.next(), QByteArray("tooltip 1"));
            QVERIFY2(probe.finish(), qPrintable(probe.errors()));
            return;
        }
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    QFAIL(qPrintable(QStringLiteral("no card window at 1519,968:\n") + tree + probe.errors()));
}

void tst_WaylandCards::trayMenu_data()
{
    QTest::addColumn<Compositor>("compositor");
    QTest::addColumn<bool>("shown");
    // In the corner above the bar, where the tray is on most desktops.
    QTest::newRow("sway") << Compositor::SwayWithBar << true;
    // The compositor would centre it: the tray's own exported menu serves instead.
    QTest::newRow("GNOME, no X server") << Compositor::Mutter << false;
}

// The tray's menu on a Wayland session: where it belongs, or not at all; never mid-screen.
void tst_WaylandCards::trayMenu()
{
    QFETCH(Compositor, compositor);
    QFETCH(bool, shown);
    testsupport::WaylandSession session;
    const QString why = start(session, compositor);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment);
    QVERIFY(probe.next().startsWith("platform wayland"));
    probe.send("menu");
    const QList<QByteArray> answer = probe.next().split(' ');
    QCOMPARE(answer.value(0), QByteArray("menu"));
    QCOMPARE(answer.value(1), QByteArray(shown ? "1" : "0"));
    if (!shown)
        return;

    // The menu's own pixels reach the usable area's bottom-right corner, and stop at its size.
    const int width = answer.value(2).toInt();
    const int height = answer.value(3).toInt();
    QVERIFY2(width > 50 && height > 30, answer.join(' ').constData());
    const QRect menu(1920 - width, 1080 - 30 - height, width, height);
    const QRgb background = qRgb(0x3f, 0x3f, 0x3f);
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/menu.png");
    QString seen;
    const QDeadlineTimer deadline(10000);
    do {
        QProcess grim;
        grim.setProcessEnvironment(environment);
        grim.start(QStringLiteral("setpriv"),
            session.asUser().mid(1) + QStringList { QStringLiteral("grim"), file });
        QVERIFY(grim.waitForFinished(10000));
        const QImage shot(file);
        const bool inside
            = shot.pixel(menu.topLeft()) != background && shot.pixel(menu.bottomRight()) != background;
        const bool outside = shot.pixel(menu.topLeft() - QPoint(1, 0)) == background
            && shot.pixel(menu.topLeft() - QPoint(0, 1)) == background;
        if (inside && outside) {
            QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
            shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/tray-menu.png"));
            QVERIFY2(probe.finish(), qPrintable(probe.errors()));
            return;
        }
        seen = QStringLiteral("menu %1x%2: its corner (%3,%4) is %5, left of it %6, above it %7")
                   .arg(width)
                   .arg(height)
                   .arg(menu.left())
                   .arg(menu.top())
                   .arg(QColor(shot.pixel(menu.topLeft())).name(),
                       QColor(shot.pixel(menu.topLeft() - QPoint(1, 0))).name(),
                       QColor(shot.pixel(menu.topLeft() - QPoint(0, 1))).name());
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    QFAIL(qPrintable(seen + probe.errors()));
}

// Cards are drawn over ordinary windows: a window that fills the output (sway tiles it so) leaves
// the card in the corner in full view, and stays around it.
void tst_WaylandCards::swayOverWindow()
{
    testsupport::WaylandSession session;
    const QString why = session.startSway({});
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    const QRect area(0, 0, 1920, 1080);
    const QRect slot = testsupport::cardSlot(area, 0);
    // Inside the window, just left of the card's place and just below it.
    const QPoint beside(slot.left() - 20, slot.center().y());
    const QPoint below(slot.center().x(), 1080 - 5);

    // Another program's window, an ordinary one of the toolkit's own shell.
    QProcessEnvironment ordinary = environment;
    ordinary.insert(QStringLiteral("QT_WAYLAND_SHELL_INTEGRATION"), QStringLiteral("xdg-shell"));
    CardProbe other(session, ordinary);
    QVERIFY(other.next().startsWith("platform wayland"));
    other.send("window");
    QImage shot;
    const QDeadlineTimer deadline(10000);
    do {
        QTest::qWait(100);
        shot = swayShot(session, file);
    } while (!deadline.hasExpired()
        && (shot.isNull() || shot.pixel(beside) != windowColour || shot.pixel(below) != windowColour
            || shot.pixel(slot.center()) != windowColour));
    QVERIFY2(!shot.isNull() && shot.pixel(slot.center()) == windowColour, qPrintable(other.errors()));

    CardProbe probe(session, environment);
    QCOMPARE(probe.next(), QByteArray("platform wayland 1"));
    probe.send("show");
    const QString seen = waitForCards(session, { slot }, 1, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    shot = swayShot(session, file);
    QCOMPARE(shot.pixel(beside), windowColour);
    QCOMPARE(shot.pixel(below), windowColour);
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
    QVERIFY2(other.finish(), qPrintable(other.errors()));
}

// A card asked for at the start, before the compositor can have told the probing surface the usable
// area: it is on screen at once, not held back as if there were no room, and lands above the bar as
// soon as the area is known.
void tst_WaylandCards::swayFirstInstant()
{
    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.bottomBar = 30;
    const QString why = session.startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment, QStringLiteral(CARD_PROBE), { QStringLiteral("--show") });
    QCOMPARE(probe.next(), QByteArray("at start 1"));
    QCOMPARE(probe.next(), QByteArray("platform wayland 1"));
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    const QRect area(0, 0, 1920, 1080 - 30);
    const QString seen = waitForCards(session, { testsupport::cardSlot(area, 0) }, 1, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

// The primary output below another one: its usable area starts at y 1080 of the layout, and the
// cards are in its corner, not past its bottom.
void tst_WaylandCards::swayOutputAbove()
{
    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.positions = { QPoint(0, 1080), QPoint(0, 0) };
    const QString why = session.startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment);
    QCOMPARE(probe.next(), QByteArray("platform wayland 1"));
    // The toolkit's primary screen is the lower output.
    probe.send("area");
    QCOMPARE(probe.next(), QByteArray("area 0 1080 1920 1080"));
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    const QRect area(0, 1080, 1920, 1080);
    probe.send("show");
    probe.send("show");
    const QString seen
        = waitForCards(session, { testsupport::cardSlot(area, 0), testsupport::cardSlot(area, 1) }, 1, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

void tst_WaylandCards::userShell_data()
{
    QTest::addColumn<QString>("userPlatform");
    QTest::newRow("Wayland by the session") << QString();
    QTest::newRow("Wayland by the user") << QStringLiteral("wayland");
}

// A user who names the toolkit's shell integration keeps it: the card is then an ordinary window
// of that shell, which sway has in its tree (no layer surface is there).
void tst_WaylandCards::userShell()
{
    QFETCH(QString, userPlatform);
    testsupport::WaylandSession session;
    const QString why = session.startSway({});
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QProcessEnvironment environment = probeEnvironment(session);
    environment.insert(QStringLiteral("QT_WAYLAND_SHELL_INTEGRATION"), QStringLiteral("xdg-shell"));
    if (!userPlatform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), userPlatform);
    CardProbe probe(session, environment);
    const QByteArray platform = probe.next();
    QVERIFY2(platform.startsWith("platform wayland"), qPrintable(platform + ' ' + probe.errors()));
    probe.send("show");
    QTRY_COMPARE_WITH_TIMEOUT(
        shellInTree(session, probe.process.processId()), QStringLiteral("xdg_shell"), 10000);
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

void tst_WaylandCards::menuBesideCards_data()
{
    QTest::addColumn<bool>("menuFirst");
    QTest::newRow("card while the menu is open") << true;
    QTest::newRow("menu over a card") << false;
}

// The tray's menu and the cards share the corner above the bar: while the menu is open the cards
// stand above it, the menu where the tray is; once it closes they come back down.
void tst_WaylandCards::menuBesideCards()
{
    QFETCH(bool, menuFirst);
    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.bottomBar = 30;
    const QString why = session.startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QProcessEnvironment environment = probeEnvironment(session);
    CardProbe probe(session, environment);
    QCOMPARE(probe.next(), QByteArray("platform wayland 1"));
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    const QRect area(0, 0, 1920, 1080 - 30);
    QString seen;
    if (!menuFirst) {
        probe.send("show");
        seen = waitForCards(session, { testsupport::cardSlot(area, 0) }, 1, file);
        QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    }
    probe.send("menu");
    const QList<QByteArray> answer = probe.next().split(' ');
    QCOMPARE(answer.value(1), QByteArray("1"));
    const QSize size(answer.value(2).toInt(), answer.value(3).toInt());
    QVERIFY2(size.width() > 50 && size.height() > 30, answer.join(' ').constData());
    const QRect menu(QPoint(area.right() + 1 - size.width(), area.bottom() + 1 - size.height()), size);
    if (menuFirst)
        probe.send("show");

    // The card whole above the menu, the menu whole in its corner: its corners its own, and
    // nothing drawn just left of it or just above it.
    const QRect above(area.topLeft(), QSize(area.width(), menu.top() - area.top()));
    seen = waitForCards(session, { testsupport::cardSlot(above, 0) }, 1, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    const QImage shot = swayShot(session, file);
    for (const QPoint& corner : { menu.topLeft(), menu.topRight(), menu.bottomLeft(), menu.bottomRight() })
        QVERIFY2(shot.pixel(corner) != background && shot.pixel(corner) != testsupport::cardStripe,
            qPrintable(QStringLiteral("the menu's corner (%1,%2) is %3")
                           .arg(corner.x())
                           .arg(corner.y())
                           .arg(QColor(shot.pixel(corner)).name())));
    QCOMPARE(shot.pixel(menu.topLeft() - QPoint(1, 0)), background);
    QCOMPARE(shot.pixel(menu.topLeft() - QPoint(0, 1)), background);
    QCOMPARE(shot.pixel(menu.topRight() - QPoint(0, 1)), background);

    // Closed, the menu leaves its corner to the cards.
    probe.send("unmenu");
    seen = waitForCards(session, { testsupport::cardSlot(area, 0) }, 1, file);
    QVERIFY2(seen.isEmpty(), qPrintable(seen + probe.errors()));
    QVERIFY2(probe.finish(), qPrintable(probe.errors()));
}

QTEST_GUILESS_MAIN(tst_WaylandCards)
#include "tst_waylandcards.moc"
