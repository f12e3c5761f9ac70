#include "platform/debugoutput.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <unistd.h>

namespace platform {

void OutputDebugStringW(LPCWSTR text)
{
    if (!text)
        return;
    const QByteArray bytes = QString::fromUtf16(text).toUtf8();
    // Straight to the descriptor: no stdio buffer, so a line is out before the process can die.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= written;
    }
}

} // namespace platform
