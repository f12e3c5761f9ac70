#pragma once

#include <QObject>

#include <memory>

namespace dcor::toasts::custom {
class QuietMonitorPrivate;

// Whether the desktop asks for quiet now: its notifications paused or inhibited (do not disturb),
// or the active window full-screen. Reads what the desktop has when constructed and follows its
// changes from then on; a desktop that has none of these is never quiet.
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
