// iconpack: writes a multi-state icon file from SVG pictures.
//
//   iconpack --size 10x10 --output cross-icon normal.svg hover.svg pressed.svg disabled.svg
//
// Each picture is "file.svg", optionally followed by "@x,y" (its offset in design pixels) and
// "=#rrggbb,#rrggbb..." (colours put in place of the file's six-digit colours, in order).
// Four pictures per variant: normal, hover, pressed, disabled. Pictures that name the same file
// share one stored source. The file is not compressed; resources compress it when embedded.

#include "tools/iconpack/iconwriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

struct Picture {
    QString file;
    QPointF offset;
    QVector<QColor> colours;
};

// Expects a fresh Picture: colours are appended, and an argument without an offset leaves the
// field as it was.
bool parsePicture(const QString& argument, Picture* picture, QString* error)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(.+?)(?:@(-?[0-9.]+),(-?[0-9.]+))?(?:=(#[0-9a-fA-F]{6}(?:,#[0-9a-fA-F]{6})*))?$"));
    const QRegularExpressionMatch match = pattern.match(argument);
    if (!match.hasMatch()) {
        *error = QStringLiteral("cannot read the picture \"%1\"").arg(argument);
        return false;
    }
    picture->file = match.captured(1);
    if (match.capturedLength(2) > 0) {
        bool okX = false;
        bool okY = false;
        picture->offset = QPointF(match.captured(2).toDouble(&okX), match.captured(3).toDouble(&okY));
        if (!okX || !okY) {
            *error = QStringLiteral("cannot read the offset of \"%1\"").arg(argument);
            return false;
        }
    }
    if (match.capturedLength(4) > 0) {
        const QStringList names = match.captured(4).split(QLatin1Char(','));
        // The pattern has already checked for # and six hex digits, so the names here are valid
        // colours.
        for (const QString& name : names)
            picture->colours.append(QColor(name));
    }
    return true;
}

int failWith(const QString& message)
{
    QTextStream(stderr) << "iconpack: " << message << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("iconpack"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a multi-state icon file from SVG pictures."));
    parser.addHelpOption();
    const QCommandLineOption sizeOption({ QStringLiteral("s"), QStringLiteral("size") },
        QStringLiteral("Design size in 96-DPI pixels, as WIDTHxHEIGHT."), QStringLiteral("size"));
    const QCommandLineOption outputOption({ QStringLiteral("o"), QStringLiteral("output") },
        QStringLiteral("The icon file to write."), QStringLiteral("file"));
    parser.addOption(sizeOption);
    parser.addOption(outputOption);
    parser.addPositionalArgument(QStringLiteral("pictures"),
        QStringLiteral("file.svg[@x,y][=#rrggbb,...], four per variant: normal, hover, "
                       "pressed, disabled."),
        QStringLiteral("picture..."));
    // Handles --help and unknown options itself and ends the program in those cases.
    parser.process(app);

    static const QRegularExpression sizePattern(QStringLiteral("^([0-9]{1,5})x([0-9]{1,5})$"));
    const QRegularExpressionMatch size = sizePattern.match(parser.value(sizeOption));
    // A missing option has an empty value, which fails the pattern too, so one test covers both
    // absent and malformed sizes. Five digits at most keep toInt within range.
    if (!size.hasMatch())
        return failWith(QStringLiteral("--size WIDTHxHEIGHT is required"));
    if (!parser.isSet(outputOption))
        return failWith(QStringLiteral("--output is required"));
    const QStringList arguments = parser.positionalArguments();
    // Zero needs its own test because 0 % 4 is 0. Six pictures leave a remainder of 2 and are
    // refused; 400 is a hundred variants of four.
    if (arguments.isEmpty() || arguments.size() % 4 != 0 || arguments.size() > 400)
        return failWith(QStringLiteral("give four pictures per variant, one to a hundred variants"));

    iconpack::IconWriter writer(QSize(size.captured(1).toInt(), size.captured(2).toInt()));
    // Argument order is picture order: the fifth argument becomes variant 1, normal.
    for (const QString& argument : arguments) {
        Picture picture;
        QString error;
        if (!parsePicture(argument, &picture, &error))
            return failWith(error);
        QFile file(picture.file);
        if (!file.open(QIODevice::ReadOnly))
            return failWith(QStringLiteral("cannot read %1: %2").arg(picture.file, file.errorString()));
        // Sources are matched by text, so a file named twice is read twice but gets the same
        // index, and two files with equal text share one as well.
        const int source = writer.addSource(QString::fromUtf8(file.readAll()));
        writer.addPicture(source, picture.offset, picture.colours);
    }

    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write leaves an existing icon as it was. It is opened after the pictures have been read, so
    // a bad picture creates no output.
    QSaveFile output(parser.value(outputOption));
    if (!output.open(QIODevice::WriteOnly) || output.write(writer.encode()) < 0 || !output.commit())
        return failWith(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));
    return 0;
}
