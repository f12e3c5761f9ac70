/*
 * Takes a picture of KWin's workspace by passing KWin the writing end of a pipe over D-Bus and
 * reading raw pixels from the other end. The answer on the bus describes the picture's size,
 * stride and format, and the pixels are collected until the pipe ends. When the bus, the pipe, the
 * call or the length check fails, the image stays null and a text says why.
 */
#include "tests/support/kwinscreenshot.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Reads the pipe to its end, or until the time is up.
QByteArray readToEnd(int fd, const QDeadlineTimer& deadline)
{
    QByteArray data;
    char buffer[65536];
    while (!deadline.hasExpired()) {
        pollfd ready = { fd, POLLIN, 0 };
        // The wait is at least 1 ms because poll takes a negative timeout as endless. A timeout or
        // an interrupted wait goes back to the deadline check.
        if (::poll(&ready, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return data;
        if (count < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (count > 0)
            data.append(buffer, int(count));
    }
    // On a timeout or read error the part already read is dropped, so the caller's length check
    // sees 0 bytes.
    return {};
}

} // namespace

QImage kwinScreenshot(const QString& busAddress, QString* why)
{
    QString problem;
    QImage image;
    // Qt keeps connections by name, so a fresh name gives each call a connection of its own.
    const QString name = QUuid::createUuid().toString();
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        int fds[2];
        if (!bus.isConnected()) {
            problem = QStringLiteral("cannot join the session's bus");
        } else if (::pipe2(fds, O_CLOEXEC) != 0) {
            problem = QStringLiteral("no pipe");
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                QStringLiteral("/org/kde/KWin/ScreenShot2"), QStringLiteral("org.kde.KWin.ScreenShot2"),
                QStringLiteral("CaptureWorkspace"));
            // QDBusUnixFileDescriptor holds a duplicate, which is why our own writing end can be
            // closed before the call is sent.
            call << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
            ::close(fds[1]);
            // The image comes through the pipe after the answer: the call, and with it our copy of
            // the pipe's writing end, is gone by then, so the pipe ends when KWin has written.
            const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
            // While the message's duplicate is open, read cannot return 0, and readToEnd would use
            // up its ten seconds and return nothing.
            call = QDBusMessage();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                problem = QStringLiteral("KWin's screenshot service: ") + reply.errorMessage();
            } else {
                const QVariantMap meta = qdbus_cast<QVariantMap>(reply.arguments().value(0));
                const QByteArray data = readToEnd(fds[0], QDeadlineTimer(10000));
                const int width = meta.value(QStringLiteral("width")).toInt();
                const int height = meta.value(QStringLiteral("height")).toInt();
                const int stride = meta.value(QStringLiteral("stride")).toInt();
                const auto format = QImage::Format(meta.value(QStringLiteral("format")).toInt());
                // A height of 1080 with a stride of 7680 needs 8294400 bytes; fewer would let
                // QImage read past the buffer.
                if (width <= 0 || height <= 0 || data.size() < qint64(stride) * height)
                    problem = QStringLiteral("a short screenshot: %1 bytes").arg(data.size());
                else
                    image = QImage(
                        reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format)
                                .convertToFormat(QImage::Format_RGB32);
            }
            ::close(fds[0]);
        }
    }
    // Comes after the inner block, so that our QDBusConnection object is gone before its name is
    // dropped.
    QDBusConnection::disconnectFromBus(name);
    if (why)
        *why = problem;
    return image;
}

} // namespace testsupport
