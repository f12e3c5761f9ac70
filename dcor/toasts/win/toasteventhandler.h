#pragma once

#include "dcor/base/reply.h"
#include "dcor/toasts/win/notification.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>

namespace dcor::toasts::win {

// Receives one toast's events, on the platform's threads, and completes the toast's reply with
// the first of them: clicked gives true, dismissed false, failed no result. Whichever comes, the
// toast has ended for the center, and leaves its list.
class ToastEventHandler final : public platform::RefCounted<platform::ToastActivatedHandler,
                                    platform::ToastDismissedHandler, platform::ToastFailedHandler> {
public:
    // One reference, the creator's.
    ToastEventHandler(base::Reply<bool>* reply, int id, std::shared_ptr<NotificationList> notifications);

    platform::HRESULT QueryInterface(platform::REFIID riid, void** object) override;

    platform::HRESULT Invoke(platform::IToastNotification* sender, platform::IInspectable* args) override;
    platform::HRESULT Invoke(
        platform::IToastNotification* sender, platform::IToastDismissedEventArgs* args) override;
    platform::HRESULT Invoke(
        platform::IToastNotification* sender, platform::IToastFailedEventArgs* args) override;

private:
    ~ToastEventHandler() override;
    Q_DISABLE_COPY(ToastEventHandler)

    enum class Outcome { Activated, Dismissed, Failed };
    void complete(Outcome outcome);
    void forget();

    // Events of one toast may overlap on several threads: checking, completing and clearing the
    // reply is one step under this lock, so it completes once.
    std::mutex replyMutex;
    QPointer<base::Reply<bool>> reply;
    const int id;
    const std::shared_ptr<NotificationList> notifications;
};

} // namespace dcor::toasts::win
