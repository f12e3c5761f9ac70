// Input for KWin's seat through its fake-input protocol, as a remote-desktop tool sends it: input
// of the seat, which KWin's idle protocols count as the user's and its clients take as the user's.
// Connects as any client of the session (WAYLAND_DISPLAY); KWin offers the protocol to any client
// only with its permission checks off, as a test session's are, and even then to no client of
// another user. Says "ready" once it has the protocol; else says why and exits with 1.
//
// Without arguments it presses and releases Shift at the next line of its input (a key, unlike a
// pointer motion, has KWin draw nothing) and exits with 0 once KWin has taken it.
// With the argument "commands" it reads commands, a line each, until its input ends:
//   key           presses and releases Shift
//   move X Y      moves the pointer to X, Y of the whole screen
//   click         presses and releases the left button where the pointer is
// and answers each with "done" once KWin has taken it. Its device stays on the seat until it ends:
// the seat has a pointer only while a device gives one, and a client learns of it only after.

#include <cstdio>
#include <cstring>
#include <fake-input-client-protocol.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace {

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* input = static_cast<org_kde_kwin_fake_input**>(data);
    // Keys came with the fourth version, absolute pointer motion with the third.
    if (!*input && std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        *input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) { }

void pressShift(org_kde_kwin_fake_input* input)
{
    org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, 1);
    org_kde_kwin_fake_input_keyboard_key(input, KEY_LEFTSHIFT, 0);
}

// Does one command; false when there is no such command.
bool perform(org_kde_kwin_fake_input* input, const char* line)
{
    double x = 0;
    double y = 0;
    if (std::strcmp(line, "key\n") == 0) {
        pressShift(input);
    } else if (std::sscanf(line, "move %lf %lf", &x, &y) == 2) {
        org_kde_kwin_fake_input_pointer_motion_absolute(
            input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    } else if (std::strcmp(line, "click\n") == 0) {
        org_kde_kwin_fake_input_button(input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        org_kde_kwin_fake_input_button(input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool commands = argc > 1 && std::strcmp(argv[1], "commands") == 0;
    if (argc > 1 && !commands) {
        std::fprintf(stderr, "usage: kwinfakeinput [commands]\n");
        return 1;
    }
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
        // Connected: the input comes at the test's word, so that the test knows when it was sent.
        std::printf("ready\n");
        std::fflush(stdout);
    }
    char line[64];
    if (!problem && !commands) {
        if (!std::fgets(line, sizeof line, stdin))
            problem = "no word to press";
        else
            pressShift(input);
        if (!problem && wl_display_roundtrip(display) < 0)
            problem = "the key was not taken";
    }
    while (!problem && commands && std::fgets(line, sizeof line, stdin)) {
        if (!perform(input, line))
            problem = "no such command";
        else if (wl_display_roundtrip(display) < 0)
            problem = "the input was not taken";
        else
            std::printf("done\n");
        std::fflush(stdout);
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
