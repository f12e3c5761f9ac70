#pragma once

// Toast notifications, shown through the freedesktop notification service on the session bus.
// A toast's events come on a thread of the layer's own, never on the caller's.

#include "platform/activation.h"
#include "platform/xmldom.h"

#include <cstdint>

namespace platform {

extern const IID IID_IToastNotificationManagerStatics;
extern const IID IID_IToastNotificationFactory;
extern const IID IID_IToastNotification;
extern const IID IID_IToastNotifier;
extern const IID IID_IToastDismissedEventArgs;
extern const IID IID_IToastFailedEventArgs;

enum ToastTemplateType {
    ToastTemplateType_ToastImageAndText02 = 1,
};

enum ToastDismissalReason {
    ToastDismissalReason_UserCanceled = 0,
    ToastDismissalReason_ApplicationHidden = 1,
    ToastDismissalReason_TimedOut = 2,
};

struct EventRegistrationToken {
    std::int64_t value;
};

struct IToastNotification;

struct IToastDismissedEventArgs : IInspectable {
    virtual HRESULT get_Reason(ToastDismissalReason* reason) = 0;
};

struct IToastFailedEventArgs : IInspectable {
    virtual HRESULT get_ErrorCode(HRESULT* code) = 0;
};

template<typename Sender, typename Args> struct ITypedEventHandler : IUnknown {
    virtual HRESULT Invoke(Sender sender, Args args) = 0;
};
using ToastActivatedHandler = ITypedEventHandler<IToastNotification*, IInspectable*>;
using ToastDismissedHandler = ITypedEventHandler<IToastNotification*, IToastDismissedEventArgs*>;
using ToastFailedHandler = ITypedEventHandler<IToastNotification*, IToastFailedEventArgs*>;
extern const IID IID_ToastActivatedHandler;
extern const IID IID_ToastDismissedHandler;
extern const IID IID_ToastFailedHandler;

struct IToastNotification : IInspectable {
    virtual HRESULT add_Activated(ToastActivatedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT add_Dismissed(ToastDismissedHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT add_Failed(ToastFailedHandler* handler, EventRegistrationToken* token) = 0;
};

// Show: Notify with the content's first two texts, its image, its silence and the label of its
// action whose arguments are "default" ("Open" without one); Hide: CloseNotification, at once or as
// soon as Notify has answered. Clicked gives Activated; closed gives Dismissed; an error answer, no
// answer within 25 s, or the service losing its owner while the toast is pending or shown, gives
// Failed; the 25 s count from Show, whatever the toast waits on first. A notification whose answer
// comes after its toast failed, or after its notifier was released, is closed at once.
// Releasing the notifier never waits for the service: its closes still go out from its own thread,
// which stays for the answers of the Notify calls still out.
struct IToastNotifier : IInspectable {
    virtual HRESULT Show(IToastNotification* notification) = 0;
    virtual HRESULT Hide(IToastNotification* notification) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    // The notifier's notifications carry the Name and Icon of the desktop entry installed under the
    // identifier (else the display name set below, and the identifier as the icon's name), and the
    // process's identity as their desktop entry.
    virtual HRESULT CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier** notifier) = 0;
    virtual HRESULT GetTemplateContent(ToastTemplateType type, IXmlDocument** content) = 0;
};

struct IToastNotificationFactory : IInspectable {
    // The toast keeps a copy of the content as it is now.
    virtual HRESULT CreateToastNotification(IXmlDocument* content, IToastNotification** notification) = 0;
};

// The readable name of notifiers created from now on when the desktop has no entry installed for
// their identity (a program run from where it was built); without it, the identity itself.
void setApplicationDisplayName(const QString& name);

// Test seam: toast objects alive in the process, to see that ended toasts are let go.
int liveToastCountForTesting();

// Test seam: called on the event thread with the server's identifier when a Notify call has
// answered, so that a measurement can end where the service's answer arrives.
void setNotifyAnsweredObserverForTesting(void (*observer)(std::uint32_t id));

} // namespace platform
