#pragma once

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace testsupport {

// The X properties a window manager keeps: the root window's _NET_ACTIVE_WINDOW and a window's
// _NET_WM_STATE. No window manager runs on the test desktop, so the tests set them as one would.
// Each change has reached the server, and every watcher has been told, when its call returns.
class WindowManagerProperties {
public:
    WindowManagerProperties()
        : connection(xcb_connect(nullptr, nullptr))
        , root(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
    { }
    ~WindowManagerProperties()
    {
        setActive(XCB_WINDOW_NONE);
        xcb_disconnect(connection);
    }
    WindowManagerProperties(const WindowManagerProperties&) = delete;
    WindowManagerProperties& operator=(const WindowManagerProperties&) = delete;

    void setActive(xcb_window_t window)
    {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"),
            XCB_ATOM_WINDOW, 32, 1, &window);
        sync();
    }

    // Full screen, behind another state, as a window kept above the others has it.
    void setFullScreen(xcb_window_t window)
    {
        const xcb_atom_t states[] = { atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_FULLSCREEN") };
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
        sync();
    }

    // Out of full screen, still kept above: a state that changes, not one that goes.
    void setNotFullScreen(xcb_window_t window)
    {
        const xcb_atom_t state = atom("_NET_WM_STATE_ABOVE");
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
        sync();
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply->atom;
        std::free(reply);
        return result;
    }
    void sync()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection;
    xcb_window_t root;
};

} // namespace testsupport
