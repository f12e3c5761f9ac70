#include "platform/debugoutput.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// A write to a pipe whose reader is gone raises SIGPIPE in the writing thread, which would end the
// process. It is held back in this thread alone for the write and then taken away, so no setting
// of the process changes: ignoring it process-wide would also pass on to every program started
// from here, and change how Qt's own writes fail.
class SigpipeHeldBack {
public:
    SigpipeHeldBack()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_saved);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeldBack()
    {
        // A SIGPIPE pending before the write is someone else's and stays.
        if (m_raised && !m_wasPending) {
            const timespec noWait = {};
            while (sigtimedwait(&m_pipe, nullptr, &noWait) < 0 && errno == EINTR) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_saved;
    bool m_wasPending = false;
    bool m_raised = false;
};

} // namespace

void OutputDebugStringW(LPCWSTR text)
{
    if (!text)
        return;
    const QByteArray bytes = QString::fromUtf16(text).toUtf8();
    // Straight to the descriptor: no stdio buffer, so a line is out before the process can die.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    const int savedErrno = errno;
    {
        SigpipeHeldBack heldBack;
        while (left > 0) {
            const ssize_t written = ::write(STDERR_FILENO, data, static_cast<size_t>(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                // A failed write costs the line and nothing more.
                if (errno == EPIPE)
                    heldBack.raised();
                break;
            }
            data += written;
            left -= written;
        }
    }
    errno = savedErrno;
}

} // namespace platform
