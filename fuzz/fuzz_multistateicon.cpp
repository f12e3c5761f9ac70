// libFuzzer target: any byte string either decodes to an icon or is rejected with one of the
// decoder's five messages. Anything else (a crash, a sanitizer report, another exception, a
// leak, a huge allocation, a hang) is a finding.

#include "qtctrl/base/multistateicon.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLoggingCategory>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

bool isDecoderMessage(const char* message)
{
    static const char* const messages[] = {
        "Usupported icon version.",
        "Invalid icon header.",
        "Invalid state count.",
        "Invalid source index.",
        "Could not parse svg source.",
    };
    for (const char* known : messages) {
        if (std::strcmp(message, known) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // SVG text needs the font database, which needs a GUI application; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The SVG parser warns about every malformed document; printing them would dominate the run.
    // Switching the categories off also saves formatting the warnings at all.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    qInstallMessageHandler(dropMessage);
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    try {
        const auto icon = qtctrl::base::MultiStateIcon::decode(bytes);
        const int count = icon->imageCount();
        if (count < 4 || count > 400 || count % 4 != 0)
            std::abort();
    } catch (const std::runtime_error& error) {
        if (!isDecoderMessage(error.what()))
            std::abort();
    }
    return 0;
}
