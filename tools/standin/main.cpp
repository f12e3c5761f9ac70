// vorneth-standin: plays the Vorneth main application at the three points where the launcher
// meets it.
//   serve                      listens on the local server "vorneth local server" until killed;
//                              prints "listening" once it accepts, then one line per connection
//   store-credentials N        stores N users the way the main application does
//   store-size VALUE [number]  writes the users' count as raw text (or as a number)
//   remove-credentials         forgets every stored user
//   open URL...                the handler of vorneth:// URLs: appends each URL, one per line,
//                              to $VORNETH_STANDIN_URL_LOG or $XDG_STATE_HOME/vorneth-standin/urls
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QSettings>

#include <cstdio>

namespace {

const char usage[] = "usage: vorneth-standin serve | store-credentials N | store-size VALUE [number]"
                     " | remove-credentials | open URL...\n";

int serve(QCoreApplication& app)
{
    const QString name = QStringLiteral("vorneth local server");
    QLocalServer server;
    // A killed stand-in leaves its socket file behind.
    QLocalServer::removeServer(name);
    if (!server.listen(name)) {
        std::fprintf(stderr, "vorneth-standin: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            std::printf("connection\n");
            std::fflush(stdout);
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    std::printf("listening\n");
    std::fflush(stdout);
    return app.exec();
}

// The main application keeps its users as a settings array under this group.
int storeCredentials(int count)
{
    QSettings settings(QStringLiteral("Q.Z.K."), QStringLiteral("Vorneth NG"));
    settings.remove(QStringLiteral("common_settings/core/users/creds"));
    settings.beginWriteArray(QStringLiteral("common_settings/core/users/creds"), count);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("nickname"), QStringLiteral("user%1").arg(i + 1));
    }
    settings.endArray();
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}

int storeSize(const QString& value, bool asNumber)
{
    QSettings settings(QStringLiteral("Q.Z.K."), QStringLiteral("Vorneth NG"));
    const QString key = QStringLiteral("common_settings/core/users/creds/size");
    if (asNumber)
        settings.setValue(key, value.toInt());
    else
        settings.setValue(key, value);
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}

int removeCredentials()
{
    QSettings settings(QStringLiteral("Q.Z.K."), QStringLiteral("Vorneth NG"));
    settings.remove(QStringLiteral("common_settings/core/users/creds"));
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}

QString urlLogPath()
{
    const QString path = qEnvironmentVariable("VORNETH_STANDIN_URL_LOG");
    if (!path.isEmpty())
        return path;
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return stateHome + QStringLiteral("/vorneth-standin/urls");
}

int recordUrls(const QStringList& urls)
{
    const QString path = urlLogPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "vorneth-standin: cannot write %s\n", qPrintable(path));
        return 1;
    }
    for (const QString& url : urls)
        file.write(url.toUtf8() + '\n');
    // And the environment it was opened in, beside the URLs: what the opener handed down.
    QFile environment(path + QStringLiteral(".environment"));
    if (!environment.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    environment.write(
        QProcessEnvironment::systemEnvironment().toStringList().join(QLatin1Char('\n')).toUtf8());
    return file.flush() && environment.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("serve") && args.size() == 1)
        return serve(app);
    if (mode == QLatin1String("store-credentials") && args.size() == 2)
        return storeCredentials(args.at(1).toInt());
    if (mode == QLatin1String("store-size") && (args.size() == 2 || args.size() == 3))
        return storeSize(args.at(1), args.value(2) == QLatin1String("number"));
    if (mode == QLatin1String("remove-credentials") && args.size() == 1)
        return removeCredentials();
    if (mode == QLatin1String("open") && args.size() >= 2)
        return recordUrls(args.mid(1));
    std::fputs(usage, stderr);
    return 2;
}
