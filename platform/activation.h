#pragma once

// Runtime classes reached through their activation factories. Two classes exist, both backed by
// the desktop's notification service: "Windows.UI.Notifications.ToastNotificationManager" and
// "Windows.UI.Notifications.ToastNotification".

#include "platform/com.h"
#include "platform/hstring.h"

namespace platform {

// No session bus could be reached for the class's service.
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);

extern const IID IID_IInspectable;

struct IInspectable : IUnknown { };

// REGDB_E_CLASSNOTREG for an unknown class, E_NOINTERFACE for an interface the factory lacks,
// CO_E_SERVER_EXEC_FAILURE when the session bus cannot be reached.
HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory);

} // namespace platform
