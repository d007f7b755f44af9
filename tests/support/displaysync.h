#ifndef VELMORA_TESTS_DISPLAYSYNC_H
#define VELMORA_TESTS_DISPLAYSYNC_H

// For the test-only builds and the bench, which read what the program drew
// from another client: the program itself never waits for the display.

#if VELMORA_HAVE_X11
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace support {

// Returns once the display server has carried out every request this
// process sent it, so that another client reading the screen sees them.
// Does nothing where the platform offers no such wait.
inline void syncWithDisplay()
{
#if VELMORA_HAVE_X11
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr)
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
#endif
}

} // namespace support

#endif
