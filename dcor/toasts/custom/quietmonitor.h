#pragma once

#include <QObject>

#include <memory>

namespace dcor::toasts::custom {
class QuietMonitorPrivate;

// Whether the desktop asks for quiet now: its notifications paused or inhibited (do not disturb),
// or the active window full-screen (as far as the platform layer can tell: not on the Wayland
// platform). Asks the desktop when constructed and follows its changes from then on; a desktop that
// has none of these is never quiet.
// It never waits for another program: the notification service and the settings tool answer when
// they do. Until they have, for a quarter of a second after construction at most, what is not yet
// known counts as quiet, so a card that comes at once does not break a pause; a service that never
// answers holds nothing longer. Later, a new service's state not yet read counts as not quiet.
class QuietMonitor : public QObject {
    Q_OBJECT
public:
    explicit QuietMonitor(QObject* parent = nullptr);
    ~QuietMonitor() override;

    bool isQuiet() const;

Q_SIGNALS:
    void quietChanged(bool quiet, QPrivateSignal);

private:
    Q_DISABLE_COPY(QuietMonitor)
    std::unique_ptr<QuietMonitorPrivate> d;
    friend class QuietMonitorPrivate;
};

} // namespace dcor::toasts::custom
