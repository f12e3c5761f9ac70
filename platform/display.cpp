/*
 * Tests an X display by really connecting, then closes at once, keeping no connection.
 */
#include "platform/display.h"

#include <X11/Xlib.h>

namespace platform {

bool canOpenXDisplay(const QByteArray& name)
{
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace platform
