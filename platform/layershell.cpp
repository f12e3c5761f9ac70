#include "platform/layershell.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace platform {

namespace {

// The module's path: in the package's folder for it, found from the program's own folder, so that
// a package unpacked anywhere (and the build tree, which has the same layout) finds its own.
QString modulePath()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(
        QFileInfo(program).path() + QStringLiteral("/" VORNETH_MODULE_FOLDER "/layershell.so"));
}

LayerShell* load()
{
    QLibrary module(modulePath());
    using Entry = LayerShell* (*)();
    const auto entry = reinterpret_cast<Entry>(module.resolve(layerShellEntry));
    if (!entry) {
        qDebug().noquote() << QStringLiteral("The layer-shell module cannot be loaded, so the windows do "
                                             "without the layer shell: ")
                + module.errorString();
        return nullptr;
    }
    // Never unloaded: the toolkit holds on to what it created.
    return entry();
}

} // namespace

LayerShell* LayerShell::get()
{
    static LayerShell* const shell = load();
    return shell;
}

} // namespace platform
