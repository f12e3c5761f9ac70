#pragma once

#include <QObject>

#include <memory>

namespace platform {
class FullScreenSourcePrivate;

// Whether the active window of the session is full-screen, read when constructed and followed from
// then on. Where the launcher's windows are X windows, the X server tells (the window manager's
// _NET_ACTIVE_WINDOW and _NET_WM_STATE). Where they are Wayland surfaces, nothing does: the
// session's X server sees only X windows, and no compositor protocol that tells it can be built
// here; there it is never full-screen. Never waits for another program but the X server's answers.
class FullScreenSource : public QObject {
    Q_OBJECT
public:
    explicit FullScreenSource(QObject* parent = nullptr);
    ~FullScreenSource() override;

    bool isFullScreen() const;

Q_SIGNALS:
    void fullScreenChanged(bool fullScreen, QPrivateSignal);

private:
    Q_DISABLE_COPY(FullScreenSource)
    std::unique_ptr<FullScreenSourcePrivate> d;
    friend class FullScreenSourcePrivate;
};

} // namespace platform
