#include "launcher/system/mainapplication.h"

#include "dcor/ipc/localserverprobe.h"
#include "platform/registry.h"
#include "platform/sessionplatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QUrlQuery>

bool isMainApplicationRunning()
{
    return dcor::ipc::isServerRunning(QStringLiteral("vorneth local server"));
}

bool hasStoredCredentials()
{
    // The main application keeps its users as a settings array; "size" counts them.
    const platform::RegistryKey creds(QStringLiteral(
        "HKEY_CURRENT_USER\\Software\\Q.Z.K.\\Vorneth NG\\common_settings\\core\\users\\creds"));
    return creds.value(QStringLiteral("size"), QStringLiteral("0")).toInt() > 0;
}

void launchMainApplication()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("actionSource"), QStringLiteral("launcher"));
    query.addQueryItem(QStringLiteral("browserType"), QStringLiteral("embedded"));
    QUrl url(QStringLiteral("vorneth://register"));
    url.setQuery(query);
    // The handler starts in the session's environment, not in the one our windows run in.
    const platform::SessionEnvironment sessionEnvironment;
    QDesktopServices::openUrl(url);
    QCoreApplication::quit();
}
