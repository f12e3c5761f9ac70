// Presses and releases Shift on KWin's seat through its fake-input protocol, as a remote-desktop tool
// does: input of the seat, which KWin's idle protocols count as the user's, and which (unlike a
// pointer motion) has KWin draw nothing. Connects as any client of the session (WAYLAND_DISPLAY);
// KWin offers the protocol to any client only with its permission checks off, as a test session's
// are, and even then to no client of another user. Says "ready" once it has the protocol, presses at
// the next line of its input, and exits with 0 once KWin has taken the key (a round trip after it);
// else says why and exits with 1.

#include <cstdio>
#include <cstring>
#include <fake-input-client-protocol.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace {

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* input = static_cast<org_kde_kwin_fake_input**>(data);
    // Keys came with the fourth version.
    if (!*input && std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        *input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) { }

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot connect to the compositor\n");
        return 1;
    }
    static const wl_registry_listener listener = { &onGlobal, &onGlobalRemove };
    org_kde_kwin_fake_input* input = nullptr;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &input);
    const char* problem = nullptr;
    if (wl_display_roundtrip(display) < 0) {
        problem = "the compositor's registry did not answer";
    } else if (!input) {
        problem = "the compositor offers no fake input with keys";
    } else {
        org_kde_kwin_fake_input_authenticate(input, "Vorneth tests", "user activity");
        // Connected: the key comes at the test's word, so that the test knows when it was sent.
        std::printf("ready\n");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            problem = "no word to press";
    }
    if (!problem) {
        org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, 1);
        org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, 0);
        if (wl_display_roundtrip(display) < 0)
            problem = "the key was not taken";
    }
    if (input)
        org_kde_kwin_fake_input_destroy(input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (problem) {
        std::fprintf(stderr, "%s\n", problem);
        return 1;
    }
    return 0;
}
