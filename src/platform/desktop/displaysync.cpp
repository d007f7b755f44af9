/*
 * Asks the X server for a reply, which it sends only after handling everything sent earlier on
 * that connection; what the reply says is unimportant.
 */
#include "platform/desktop/displaysync.h"

#if VELMORA_HAVE_X11
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace platform {

void syncWithDisplay()
{
#if VELMORA_HAVE_X11
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t *connection = x11 ? x11->connection() : nullptr)
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
#endif
}

} // namespace platform
