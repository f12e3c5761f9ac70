/*
 * Creates, shows and withdraws native toasts. Construction looks up the system functions, then
 * checks the shortcut, sets the process identity and obtains the manager, notifier and toast
 * factory; a failure on the way leaves the center unavailable. Showing a toast builds its XML,
 * attaches one event sink for its three events and passes it to the notifier, while the reply
 * carries the outcome back to the caller. The list of running toasts is shared with the sinks
 * under its lock. A later failure only clears the available flag, so hiding still works through
 * the notifier, which is kept until destruction.
 */
#include "dcor/toasts/win/notificationcenter.h"

#include "dcor/toasts/win/notification.h"
#include "dcor/toasts/win/shellfunctions.h"
#include "dcor/toasts/win/toastcontent.h"
#include "dcor/toasts/win/toasteventhandler.h"
#include "platform/version.h"

#include <memory>
#include <vector>

namespace dcor::toasts::win {

using namespace platform;

// A QObject so that it can be the context of the connection made in show: Qt drops that connection
// when this object is destroyed, and the handler cannot run on a dead pointer.
class NotificationCenterPrivate : public QObject {
public:
    explicit NotificationCenterPrivate(NotificationCenter* q)
        : q(q)
    { }

    bool initialize(const QString& appUserModelId, const QString& shortcutPath);
    // Sets shown only once the notifier has accepted the toast; on failure it stays null and
    // finishing the reply is left to the caller.
    HRESULT showToast(
        IXmlDocument* content, base::Reply<bool>* reply, int id, ComPtr<IToastNotification>* shown);
    void hide(int id);
    void clear();
    void cleanUp();

    NotificationCenter* const q;
    // Set from initialize by the constructor; after that show can only turn it off.
    bool available = false;
    ComPtr<IToastNotificationManagerStatics> toastManager;
    ComPtr<IToastNotifier> notifier;
    ComPtr<IToastNotificationFactory> toastFactory;
    // Only toasts that have not ended: each leaves with its first event.
    std::shared_ptr<NotificationList> notifications = std::make_shared<NotificationList>();
    QString actionText = QStringLiteral("Open");
};

namespace {

// The length excludes the terminating null. The interface identifier must match the pointer type
// behind factory, because the untyped result hides a mismatch from the compiler.
HRESULT activationFactory(const char16_t* className, UINT length, REFIID iid, void** factory)
{
    const auto get = shellFunctions().roGetActivationFactory;
    if (!get)
        return E_FAIL;
    const StringReference name(className, length);
    if (!name.isValid())
        return E_FAIL;
    return get(name.get(), iid, factory);
}

} // namespace

// The first step that fails ends the setup with false. Pointers obtained before that stay in their
// members until cleanUp.
bool NotificationCenterPrivate::initialize(const QString& appUserModelId, const QString& shortcutPath)
{
    // Checked first because loadShellFunctions looks up the runtime functions used below only from
    // Windows 8 on.
    if (windowsVersion() < WV_WINDOWS8)
        return false;
    const QString programs = startMenuProgramsFolder();
    if (programs.isEmpty())
        return false;
    if (!ensureShortcutAppUserModelId(programs + shortcutPath, appUserModelId))
        return false;

    // What the desktop shows as the sender when the launcher's desktop entry is not installed, as
    // for a launcher run from where it was built: the Name that entry gives.
    setApplicationDisplayName(QStringLiteral("Vorneth Launcher"));

    // At most 259 characters are copied into 260 zeroed ones, so the last stays zero and
    // terminates the text.
    WCHAR identity[260] = {};
    std::copy_n(appUserModelId.utf16(), std::min(appUserModelId.size(), 259), identity);
    if (FAILED(setCurrentProcessAppUserModelId(identity)))
        return false;

    // 49 is the name's exact length: 25 characters up to and including the last dot, then 24 for
    // the class. It must change together with the name.
    static const char16_t managerClass[] = u"Windows.UI.Notifications.ToastNotificationManager";
    if (FAILED(
            activationFactory(managerClass, 49, IID_IToastNotificationManagerStatics, toastManager.putVoid()))
        || !toastManager)
        return false;

    // Measured on the local copy, so length and characters agree even when the identifier was cut.
    // The reference points into that buffer, which therefore has to outlive it.
    const StringReference identityReference(
        identity, static_cast<UINT>(std::char_traits<char16_t>::length(identity)));
    if (!identityReference.isValid()
        || FAILED(toastManager->CreateToastNotifierWithId(identityReference.get(), notifier.put()))
        || !notifier)
        return false;

    // The same 25 characters before the class name, then 17, make the 42 passed below.
    static const char16_t toastClass[] = u"Windows.UI.Notifications.ToastNotification";
    if (FAILED(activationFactory(toastClass, 42, IID_IToastNotificationFactory, toastFactory.putVoid())))
        return false;
    return bool(toastFactory);
}

HRESULT NotificationCenterPrivate::showToast(
    IXmlDocument* content, base::Reply<bool>* reply, int id, ComPtr<IToastNotification>* shown)
{
    if (!toastFactory || !notifications)
        return E_FAIL;
    ComPtr<IToastNotification> toast;
    HRESULT hr = toastFactory->CreateToastNotification(content, toast.put());
    if (FAILED(hr))
        return hr;

    ComPtr<ToastEventHandler> handler;
    *handler.put() = new ToastEventHandler(reply, id, notifications);
    // Overwritten by each registration, since no handler is unregistered here.
    EventRegistrationToken token;
    // All three events are registered before Show, so an event that comes at once already finds
    // its sink. The casts select the interface each event expects from the one handler object.
    hr = toast->add_Activated(static_cast<ToastActivatedHandler*>(handler.get()), &token);
    if (FAILED(hr))
        return hr;
    hr = toast->add_Dismissed(static_cast<ToastDismissedHandler*>(handler.get()), &token);
    if (FAILED(hr))
        return hr;
    hr = toast->add_Failed(static_cast<ToastFailedHandler*>(handler.get()), &token);
    if (FAILED(hr))
        return hr;

    if (!notifier)
        return E_FAIL;
    hr = notifier->Show(toast.get());
    if (FAILED(hr))
        return hr;
    *shown = toast;
    const std::lock_guard<std::mutex> lock(notifications->mutex);
    notifications->entries.push_back({ id, toast });
    return S_OK;
}

// An id that is not in the list, for instance because its toast has ended, finds nothing and does
// nothing.
void NotificationCenterPrivate::hide(int id)
{
    if (!notifier || !notifications)
        return;
    // Hidden outside the lock: a toast's events take it too.
    std::vector<ComPtr<IToastNotification>> toasts;
    {
        const std::lock_guard<std::mutex> lock(notifications->mutex);
        for (const Notification& entry : notifications->entries) {
            if (entry.id == id)
                toasts.push_back(entry.toast);
        }
    }
    // The copied pointers keep each toast alive even if a sink takes its entry out of the list
    // meanwhile.
    for (const auto& toast : toasts)
        notifier->Hide(toast.get());
}

// Asks for every listed toast to be hidden but removes no entry itself. Like hide, it copies the
// pointers under the lock and calls the notifier after releasing it.
void NotificationCenterPrivate::clear()
{
    if (!notifications)
        return;
    std::vector<ComPtr<IToastNotification>> toasts;
    {
        const std::lock_guard<std::mutex> lock(notifications->mutex);
        for (const Notification& entry : notifications->entries) {
            if (entry.toast)
                toasts.push_back(entry.toast);
        }
    }
    if (!notifier)
        return;
    for (const auto& toast : toasts)
        notifier->Hide(toast.get());
}

// Drops the center's references without hiding anything.
void NotificationCenterPrivate::cleanUp()
{
    toastManager.reset();
    notifier.reset();
    toastFactory.reset();
    if (!notifications)
        return;
    // Declared outside the locked block, so the toasts swapped into it are released after the lock
    // is free, not while a sink may be waiting for it.
    std::list<Notification> released;
    {
        const std::lock_guard<std::mutex> lock(notifications->mutex);
        released.swap(notifications->entries);
    }
    // Sinks still registered with toasts keep their own share.
    notifications.reset();
}

NotificationCenter::NotificationCenter(const QString& appUserModelId, const QString& shortcutPath)
    : d(std::make_unique<NotificationCenterPrivate>(this))
{
    // Has to come before initialize, which finds only null entries in a table not yet filled.
    loadShellFunctions();
    d->available = d->initialize(appUserModelId, shortcutPath);
}

NotificationCenter::~NotificationCenter()
{
    d->cleanUp();
}

bool NotificationCenter::isAvailable() const
{
    return d->available;
}

base::Reply<bool>* NotificationCenter::show(
    int id, const QPixmap& image, const QString& title, const QString& text)
{
    // The caller can connect to the reply only after this method returns, so failures go through
    // finishLater rather than completing it here.
    auto* reply = new base::Reply<bool>;
    if (!d->available) {
        reply->finishLater();
        return reply;
    }
    // A failure here ends native toasts for new reminders only: those already shown keep their
    // notifier, so they still report their end and can still be hidden.
    ComPtr<IXmlDocument> content;
    if (FAILED(buildToastContent(d->toastManager.get(), image, title, text, d->actionText, &content))) {
        d->available = false;
        reply->finishLater();
        return reply;
    }
    ComPtr<IToastNotification> toast;
    // On failure the toast stays null, which the handler connected below checks for before hiding.
    const HRESULT shown = d->showToast(content.get(), reply, id, &toast);
    // Connected before the caller's own handler, so a clicked toast is hidden first. The toast is
    // held here, as it has already left the list when its reply completes.
    QObject::connect(reply, &base::BaseReply::ready, d.get(), [d = d.get(), reply, toast] {
        // Runs for a dismissed toast's false result as well as for a click; only a reply without a
        // result is left out.
        if (reply->isSuccess() && toast && d->notifier)
            d->notifier->Hide(toast.get());
    });
    // Finished after the connection above, so a failed toast takes the same path through the
    // handlers as a shown one.
    if (FAILED(shown)) {
        d->available = false;
        reply->finishLater();
    }
    return reply;
}

void NotificationCenter::setActionText(const QString& text)
{
    d->actionText = text;
}

// Does not ask isAvailable, so toasts shown before a failure can still be hidden.
void NotificationCenter::hide(int id)
{
    d->hide(id);
}

void NotificationCenter::clear()
{
    if (d->notifier)
        d->clear();
}

} // namespace dcor::toasts::win
