#pragma once

#include "platform/toastnotifications.h"

#include <list>
#include <mutex>

namespace dcor::toasts::win {

// One toast shown, kept so that it can be hidden later.
struct Notification {
    int id = 0;
    platform::ComPtr<platform::IToastNotification> toast;
};

// The toasts shown and not ended yet (each leaves with its first event), shared by the center (GUI thread)
// and its toasts' event sinks (the platform's threads): every append, walk and removal holds the lock.
struct NotificationList {
    std::mutex mutex;
    std::list<Notification> entries;
};

} // namespace dcor::toasts::win
