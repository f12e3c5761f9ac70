/*
 * Turns the platform's three kinds of toast event into one answer on a Reply. Each Invoke overload
 * first drops the toast's entry from the shared list, then tries to settle the reply, and returns
 * S_OK either way. The list and the reply have a mutex each, and the first is released before the
 * second is taken, so the two steps cannot deadlock.
 */
#include "dcor/toasts/win/toasteventhandler.h"

#include <QDebug>

namespace dcor::toasts::win {

using namespace platform;

ToastEventHandler::ToastEventHandler(
    base::Reply<bool>* reply, int id, std::shared_ptr<NotificationList> notifications)
    : reply(reply)
    , id(id)
    , notifications(std::move(notifications))
{ }

ToastEventHandler::~ToastEventHandler() = default;

HRESULT ToastEventHandler::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    // The three handler interfaces are separate bases with their own pointers, so the cast has to
    // match the riid. IUnknown goes through the activated one each time, because COM compares
    // objects by that pointer.
    if (riid == IID_IUnknown || riid == IID_ToastActivatedHandler)
        *object = static_cast<ToastActivatedHandler*>(this);
    else if (riid == IID_ToastDismissedHandler)
        *object = static_cast<ToastDismissedHandler*>(this);
    else if (riid == IID_ToastFailedHandler)
        *object = static_cast<ToastFailedHandler*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT ToastEventHandler::Invoke(IToastNotification*, IInspectable*)
{
    forget();
    complete(Outcome::Activated);
    return S_OK;
}

HRESULT ToastEventHandler::Invoke(IToastNotification*, IToastDismissedEventArgs* args)
{
    // The reason only feeds the log line; a time-out and a user's dismissal end the same way.
    ToastDismissalReason reason;
    if (args && SUCCEEDED(args->get_Reason(&reason))) {
        QString text;
        switch (reason) {
        case ToastDismissalReason_UserCanceled:
            text = QStringLiteral("The user dismissed this toast");
            break;
        case ToastDismissalReason_ApplicationHidden:
            text = QStringLiteral("The application hid the toast using ToastNotifier.hide()");
            break;
        case ToastDismissalReason_TimedOut:
            text = QStringLiteral("The toast has timed out");
            break;
        default:
            text = QStringLiteral("Toast not activated");
            break;
        }
        qDebug() << "Toast Dismissed. " << text;
    }
    forget();
    complete(Outcome::Dismissed);
    return S_OK;
}

HRESULT ToastEventHandler::Invoke(IToastNotification*, IToastFailedEventArgs*)
{
    forget();
    complete(Outcome::Failed);
    return S_OK;
}

void ToastEventHandler::forget()
{
    // Released outside the lock: a toast's last reference may go with its entry.
    std::list<Notification> removed;
    if (notifications) {
        const std::lock_guard<std::mutex> lock(notifications->mutex);
        for (auto it = notifications->entries.begin(); it != notifications->entries.end();) {
            // Splicing relinks the node without copying or destroying it, and it++ steps on before
            // the node changes lists.
            if (it->id == id)
                removed.splice(removed.end(), notifications->entries, it++);
            else
                ++it;
        }
    }
}

void ToastEventHandler::complete(Outcome outcome)
{
    const std::lock_guard<std::mutex> lock(replyMutex);
    // Null once an earlier event has finished the reply, or when the Reply was deleted, as
    // QPointer then clears itself.
    if (!reply)
        return;
    if (outcome != Outcome::Failed)
        reply->setResult(outcome == Outcome::Activated);
    reply->finishLater();
    reply.clear();
}

} // namespace dcor::toasts::win
