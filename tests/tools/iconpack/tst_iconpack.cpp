/*
 * Runs the iconpack program as a child process and checks the icon files it writes by loading them
 * back through MultiStateIcon. The program's path and the source tree come from the environment in
 * initTestCase, which Qt Test calls first; if it fails, the other tests do not run. Tests pass an
 * argument list to run() and judge exit code, decoded fields and painted pixels. They share one
 * temporary folder, so file names in it must stay distinct.
 */
#include "qtctrl/base/multistateicon.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using qtctrl::base::MultiStateIcon;

class tst_IconPack : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void crossIconIsBuiltFromItsPictures();
    void offsetsAndColours();
    void rejected_data();
    void rejected();

private:
    int run(const QStringList& arguments);
    QString source(const QString& relative) const { return m_sourceDir.filePath(relative); }

    QString m_tool;
    QDir m_sourceDir;
    QTemporaryDir m_dir;
};

void tst_IconPack::initTestCase()
{
    m_tool = qEnvironmentVariable("ICONPACK");
    m_sourceDir.setPath(qEnvironmentVariable("VORNETH_SOURCE_DIR"));
    QVERIFY(QFile::exists(m_tool));
    QVERIFY(m_sourceDir.exists(QStringLiteral("tools/iconpack/cross")));
    QVERIFY(m_dir.isValid());
}

int tst_IconPack::run(const QStringList& arguments)
{
    QProcess process;
    process.start(m_tool, arguments);
    // False covers a program that could not be started as well as one still running after 30
    // seconds. Both give -1, as does a crash, so none can pass for the 0 or 1 the tests expect.
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void tst_IconPack::crossIconIsBuiltFromItsPictures()
{
    const QString output = m_dir.filePath(QStringLiteral("cross-icon"));
    QStringList arguments
        = { QStringLiteral("--size"), QStringLiteral("10x10"), QStringLiteral("-o"), output };
    for (const char* state : { "normal", "hover", "pressed", "disabled" })
        arguments << source(QStringLiteral("tools/iconpack/cross/%1.svg").arg(QLatin1String(state)));
    QCOMPARE(run(arguments), 0);

    // The embedded icon must be what the pictures in the tree make.
    QFile built(output);
    QFile embedded(source(QStringLiteral("launcher/resources/images/cross-icon")));
    QVERIFY(built.open(QIODevice::ReadOnly));
    QVERIFY(embedded.open(QIODevice::ReadOnly));
    const QByteArray bytes = built.readAll();
    // Bytes are compared, so a change to a cross picture or to the layout IconWriter writes also
    // needs a new cross-icon in the launcher's resources.
    QCOMPARE(bytes, embedded.readAll());

    const auto icon = MultiStateIcon::decode(bytes);
    QCOMPARE(icon->designSize(), QSize(10, 10));
    QCOMPARE(icon->variantCount(), 1);
}

void tst_IconPack::offsetsAndColours()
{
    const QString svg = m_dir.filePath(QStringLiteral("square.svg"));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
               "<rect width=\"4\" height=\"4\" fill=\"#123456\"/></svg>");
    // Closing flushes the buffered text before the child process reads the file by name.
    file.close();

    const QString output = m_dir.filePath(QStringLiteral("offsets"));
    // The four pictures name one file and differ only in their suffixes. The second gives a colour
    // but no offset and must load as (0, 0).
    QCOMPARE(run({ QStringLiteral("-s"), QStringLiteral("8x8"), QStringLiteral("--output"), output,
                 svg + QStringLiteral("@2,3"), svg + QStringLiteral("=#ff0000"),
                 svg + QStringLiteral("@-1,0.5=#00ff00,#0000ff"), svg }),
        0);
    const auto icon = MultiStateIcon::load(output);
    QCOMPARE(icon->designSize(), QSize(8, 8));
    QCOMPARE(icon->image(0).offset, QPointF(2, 3));
    QCOMPARE(icon->image(1).offset, QPointF());
    QCOMPARE(icon->image(2).offset, QPointF(-1, 0.5));

    // The offset places the picture: a 4 x 4 square at (2, 3) of an 8 x 8 icon.
    QImage image(QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The target is as large as the design, so one design pixel is one image pixel: the square
    // covers x 2 to 5 and y 3 to 6, which takes in (3, 4) and leaves (1, 1) transparent.
    icon->paint(&painter, image.rect(), { 0, 0 });
    painter.end();
    QCOMPARE(image.pixel(3, 4), qRgb(0x12, 0x34, 0x56));
    QCOMPARE(image.pixel(1, 1), 0u);

    QImage coloured(QSize(8, 8), QImage::Format_ARGB32_Premultiplied);
    coloured.fill(Qt::transparent);
    QPainter colouredPainter(&coloured);
    // The second picture has no offset, so its square starts at (0, 0) and does cover (1, 1), in
    // the red that replaced #123456.
    icon->paint(&colouredPainter, coloured.rect(), { 0, 1 });
    colouredPainter.end();
    QCOMPARE(coloured.pixel(1, 1), qRgb(255, 0, 0));
}

void tst_IconPack::rejected_data()
{
    // Each row spoils one thing in an otherwise valid command line. Paths starting with tools/ and
    // the word out are placeholders that rejected() resolves.
    QTest::addColumn<QStringList>("arguments");
    const QString svg = QStringLiteral("tools/iconpack/cross/normal.svg");
    QTest::newRow("no size") << QStringList { QStringLiteral("-o"), QStringLiteral("out"), svg, svg, svg,
        svg };
    QTest::newRow("bad size") << QStringList { QStringLiteral("-s"), QStringLiteral("10"),
        QStringLiteral("-o"), QStringLiteral("out"), svg, svg, svg, svg };
    QTest::newRow("no output") << QStringList { QStringLiteral("-s"), QStringLiteral("10x10"), svg, svg, svg,
        svg };
    QTest::newRow("three pictures") << QStringList { QStringLiteral("-s"), QStringLiteral("10x10"),
        QStringLiteral("-o"), QStringLiteral("out"), svg, svg, svg };
    QTest::newRow("missing picture") << QStringList { QStringLiteral("-s"), QStringLiteral("10x10"),
        QStringLiteral("-o"), QStringLiteral("out"), svg, svg, svg,
        QStringLiteral("tools/iconpack/cross/none.svg") };
    // As #12 is short of six digits, iconpack's picture pattern takes the whole argument as a file
    // name, and the run ends because no such file opens.
    QTest::newRow("bad colour") << QStringList { QStringLiteral("-s"), QStringLiteral("10x10"),
        QStringLiteral("-o"), QStringLiteral("out"), svg, svg, svg, svg + QStringLiteral("=#12") };
}

void tst_IconPack::rejected()
{
    QFETCH(QStringList, arguments);
    for (QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("tools/")))
            argument = source(argument);
        else if (argument == QLatin1String("out"))
            argument = m_dir.filePath(QStringLiteral("rejected"));
    }
    QCOMPARE(run(arguments), 1);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("rejected"))));
}

QTEST_MAIN(tst_IconPack)
#include "tst_iconpack.moc"
