#pragma once

#include "launcher/core/core.h"
#include "launcher/core/settings.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace dcor::base {
class IdleMonitor;
}
namespace dcor::toasts {
class Manager;
}

namespace core {

class CorePrivate : public QObject {
    Q_OBJECT
public:
    explicit CorePrivate(Core* q);
    ~CorePrivate() override;

    static CorePrivate* get(Core* core) { return core->d.get(); }

    // One decision step: quit, wait, launch the main application and/or remind.
    void onTimer();
    // The user acted on a reminder; only a click (activated) opens the main application.
    void onNotificationActivated(int id, bool activated);
    // Every way of opening the main application asks here first: true once, for the one that opens
    // it; false after, while the quit that the launch requested is pending.
    bool claimLaunch();

    Core* const q;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<dcor::toasts::Manager> manager;
    std::unique_ptr<dcor::base::IdleMonitor> idleMonitor;
    QTimer timer;
    QDateTime startTime;
    QDateTime lastNotificationTime;
    bool applicationLaunched = false;
    QStringList messages;

    // Picks the next text; shared by the whole process and never stored, so every run starts
    // with the first text.
    static quint32 messageCounter;
};

} // namespace core
