#include "platform/desktop/x11directpainter.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace {

bool isPlainTrueColor(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return false;
    const xcb_visualid_t visual = attributes->visual;
    std::free(attributes);

    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t *type = visuals.data;
                if (type->visual_id != visual)
                    continue;
                return (depths.data->depth == 24 || depths.data->depth == 32)
                    && type->_class == XCB_VISUAL_CLASS_TRUE_COLOR && type->red_mask == 0xFF0000u
                    && type->green_mask == 0xFF00u && type->blue_mask == 0xFFu;
            }
        }
    }
    return false;
}

} // namespace

std::unique_ptr<X11DirectPainter> X11DirectPainter::create(quintptr window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window)
        return nullptr;
    xcb_connection_t *connection = x11->connection();
    if (!connection || xcb_connection_has_error(connection) || !isPlainTrueColor(connection, xcb_window_t(window)))
        return nullptr;

    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const quint32 values[] = { 0 };
    xcb_create_gc(connection, gc, xcb_window_t(window), XCB_GC_GRAPHICS_EXPOSURES, values);
    return std::unique_ptr<X11DirectPainter>(new X11DirectPainter(connection, quint32(window), gc));
}

X11DirectPainter::X11DirectPainter(void *connection, quint32 window, quint32 gc)
    : connection_(connection), window_(window), gc_(gc)
{
    points_.reserve(1024);
}

X11DirectPainter::~X11DirectPainter()
{
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    xcb_free_gc(connection, gc_);
    xcb_flush(connection);
}

void X11DirectPainter::drawPoints(QRgb rgb)
{
    if (points_.empty())
        return;
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    const quint32 foreground = rgb & 0xFFFFFFu;
    xcb_change_gc(connection, gc_, XCB_GC_FOREGROUND, &foreground);
    // Well below the smallest request size a server must accept.
    constexpr size_t chunk = 8192;
    if (scale_ == 1) {
        for (size_t first = 0; first < points_.size(); first += chunk) {
            const size_t count = std::min(chunk, points_.size() - first);
            xcb_poly_point(connection, XCB_COORD_MODE_ORIGIN, window_, gc_, quint32(count),
                           reinterpret_cast<const xcb_point_t *>(points_.data() + first));
        }
    } else {
        squares_.clear();
        for (const Point &point : points_)
            squares_.push_back({ qint16(point.x * scale_), qint16(point.y * scale_), quint16(scale_), quint16(scale_) });
        for (size_t first = 0; first < squares_.size(); first += chunk / 2) {
            const size_t count = std::min(chunk / 2, squares_.size() - first);
            xcb_poly_fill_rectangle(connection, window_, gc_, quint32(count),
                                    reinterpret_cast<const xcb_rectangle_t *>(squares_.data() + first));
        }
    }
    xcb_flush(connection);
    points_.clear();

    // A client that never waits keeps the X server serving it for whole time
    // slices, and other clients' input waits that long: a click from another
    // program then lands milliseconds late. Waiting for the server every
    // quarter of a millisecond lets it read such input within that time.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRoundTrip_ >= std::chrono::microseconds(250)) {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        lastRoundTrip_ = std::chrono::steady_clock::now();
    }
}
