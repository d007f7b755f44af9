/*
 * Draws segments and points into an existing native window with raw xcb requests on Qt's own
 * connection. create() checks that the window's pixels are laid out as 0xRRGGBB and makes the
 * graphics context that the drawing calls share; clip and foreground stay in that context from one
 * call to the next. Points are collected in points_ until drawPoints() sends them, and flush()
 * pushes queued requests to the server and paces them. The offscreen path instead uses a temporary
 * pixmap and context of its own, so it leaves the window's drawing state alone.
 */
#include "platform/desktop/x11directpainter.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Asks the server for the window's visual id, then looks that id up in the connection's setup
// data, which is already in client memory and costs no further request. `depth` is written as soon
// as the visual is found, even when the answer is then false.
bool isPlainTrueColor(xcb_connection_t *connection, xcb_window_t window, quint8 *depth)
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
                *depth = depths.data->depth;
                // With these masks a pixel value is the low 24 bits of a QRgb: 0xFF336699 is sent
                // as 0x336699, with no conversion per colour.
                return (depths.data->depth == 24 || depths.data->depth == 32)
                    && type->_class == XCB_VISUAL_CLASS_TRUE_COLOR && type->red_mask == 0xFF0000u
                    && type->green_mask == 0xFF00u && type->blue_mask == 0xFFu;
            }
        }
    }
    return false;
}

} // namespace

// The checks run from cheap to costly: the window is asked about, which waits for a reply, after
// the connection is known to work.
std::unique_ptr<X11DirectPainter> X11DirectPainter::create(quintptr window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window)
        return nullptr;
    xcb_connection_t *connection = x11->connection();
    quint8 depth = 0;
    if (!connection || xcb_connection_has_error(connection) || !isPlainTrueColor(connection, xcb_window_t(window), &depth))
        return nullptr;

    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const quint32 values[] = { 0 };
    xcb_create_gc(connection, gc, xcb_window_t(window), XCB_GC_GRAPHICS_EXPOSURES, values);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<X11DirectPainter>(new X11DirectPainter(connection, quint32(window), gc, depth));
}

X11DirectPainter::X11DirectPainter(void *connection, quint32 window, quint32 gc, quint8 depth)
    : connection_(connection), window_(window), gc_(gc), depth_(depth)
{
    points_.reserve(1024);
}

// Frees the graphics context but leaves the connection open, since it belongs to Qt; the painter
// must therefore go before Qt closes it.
X11DirectPainter::~X11DirectPainter()
{
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    xcb_free_gc(connection, gc_);
    xcb_flush(connection);
}

void X11DirectPainter::setForeground(QRgb rgb)
{
    const quint32 foreground = rgb & 0xFFFFFFu;
    // The cached colour stays true because gc_ has its foreground changed nowhere else.
    // foregroundKnown_ makes the first call send its colour even if it is black, which equals the
    // initial foreground_.
    if (foregroundKnown_ && foreground == foreground_)
        return;
    xcb_change_gc(static_cast<xcb_connection_t *>(connection_), gc_, XCB_GC_FOREGROUND, &foreground);
    foreground_ = foreground;
    foregroundKnown_ = true;
}

void X11DirectPainter::setClip(const std::vector<QRect> &rectangles)
{
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    // To the server an empty rectangle list means that nothing may be drawn, so lifting the limit
    // takes a separate request that removes the clip mask.
    if (rectangles.empty()) {
        const quint32 none[] = { XCB_NONE };
        xcb_change_gc(connection, gc_, XCB_GC_CLIP_MASK, none);
        return;
    }
    std::vector<xcb_rectangle_t> list;
    list.reserve(rectangles.size());
    for (const QRect &rect : rectangles) {
        // Positions are signed 16-bit and sizes unsigned 16-bit in the protocol, hence the two
        // different limits.
        Q_ASSERT(fits(rect.x(), rect.y()) && rect.width() <= 65535 && rect.height() <= 65535);
        list.push_back({ qint16(rect.x()), qint16(rect.y()), quint16(rect.width()), quint16(rect.height()) });
    }
    // Unsorted promises the server nothing about order, so callers may pass the rectangles as they
    // come.
    xcb_set_clip_rectangles(connection, XCB_CLIP_ORDERING_UNSORTED, gc_, 0, 0, quint32(list.size()), list.data());
}

void X11DirectPainter::drawSegment(QPoint from, QPoint to, QRgb rgb)
{
    Q_ASSERT(fits(from.x(), from.y()) && fits(to.x(), to.y()));
    setForeground(rgb);
    const xcb_segment_t segment{ qint16(from.x()), qint16(from.y()), qint16(to.x()), qint16(to.y()) };
    xcb_poly_segment(static_cast<xcb_connection_t *>(connection_), window_, gc_, 1, &segment);
}

// Well below the smallest request size a server must accept.
constexpr size_t chunk = 8192;

void X11DirectPainter::drawPoints(QRgb rgb)
{
    if (points_.empty())
        return;
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    setForeground(rgb);
    static_assert(sizeof(xcb_point_t) == sizeof(quint32));
    // Each chunk is one request: 20000 points go out as 8192, 8192 and 3616.
    for (size_t first = 0; first < points_.size(); first += chunk) {
        const size_t count = std::min(chunk, points_.size() - first);
        xcb_poly_point(connection, XCB_COORD_MODE_ORIGIN, window_, gc_, quint32(count),
                       reinterpret_cast<const xcb_point_t *>(points_.data() + first));
    }
    // Clearing keeps the vector's capacity, so the next batch reuses the memory.
    points_.clear();
}

void X11DirectPainter::flush()
{
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    xcb_flush(connection);

    // A client that never waits keeps the X server serving it for whole time
    // slices, and other clients' input waits that long: a click from another
    // program then lands milliseconds late. Waiting for the server every
    // quarter of a millisecond lets it read such input within that time.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRoundTrip_ >= std::chrono::microseconds(250)) {
        // The focus itself is of no interest. The server handles a client's requests in order, so
        // this reply arrives after it has worked through all the drawing sent before.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // Read again after the wait: counted from `now`, a wait of 400 microseconds would already
        // use up the interval and make the next flush wait too.
        lastRoundTrip_ = std::chrono::steady_clock::now();
    }
}

template<typename Draw>
QImage X11DirectPainter::offscreen(QSize size, Draw draw)
{
    if (size.isEmpty() || size.width() > 32767 || size.height() > 32767)
        return {};
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    // The pixmap takes the window's depth, so pixels have the same layout in both. Its contents
    // are undefined at first, hence the fill below.
    xcb_create_pixmap(connection, depth_, pixmap, window_, quint16(size.width()), quint16(size.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    // xcb takes the values in the order of their mask bits: foreground first, then graphics
    // exposures.
    const quint32 black[] = { 0, 0 };
    xcb_create_gc(connection, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, black);
    const xcb_rectangle_t whole{ 0, 0, quint16(size.width()), quint16(size.height()) };
    xcb_poly_fill_rectangle(connection, pixmap, gc, 1, &whole);
    draw(pixmap, gc);
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, quint16(size.width()), quint16(size.height()), ~0u),
        nullptr);
    xcb_free_gc(connection, gc);
    xcb_free_pixmap(connection, pixmap);
    xcb_flush(connection);
    if (!reply)
        return {};
    QImage image;
    // 32 bits a pixel in the host's order, as Xvfb and Xorg keep a 24-bit screen.
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    // An image of 100 by 50 must come to 20000 bytes. A server that packs 24-bit pixels into three
    // bytes would send 15000, and the result is then a null image rather than garbled rows.
    if (xcb_get_image_data_length(reply) == bytes && reply->depth == depth_) {
        image = QImage(size, QImage::Format_RGB32);
        const uint8_t *data = xcb_get_image_data(reply);
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(image.scanLine(y), data + qint64(y) * size.width() * 4, size_t(size.width()) * 4);
    }
    std::free(reply);
    return image;
}

QImage X11DirectPainter::drawOffscreen(QSize size, const std::vector<std::pair<QPoint, QPoint>> &segments,
                                       const std::vector<QRgb> &colours)
{
    Q_ASSERT(segments.size() == colours.size());
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    return offscreen(size, [&](xcb_pixmap_t pixmap, xcb_gcontext_t gc) {
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto &[from, to] = segments[i];
            // Cast to 16 bits, 40000 would wrap to -25536 and draw a wrong line, so such a segment
            // is left out and the rest are still drawn.
            if (!fits(from.x(), from.y()) || !fits(to.x(), to.y()))
                continue;
            // Set directly on the pixmap's context; setForeground() would change gc_ and its
            // cached colour instead.
            const quint32 foreground = colours[i] & 0xFFFFFFu;
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &foreground);
            const xcb_segment_t segment{ qint16(from.x()), qint16(from.y()), qint16(to.x()), qint16(to.y()) };
            // One request per segment keeps the given order, so where two cross the later colour
            // lies on top.
            xcb_poly_segment(connection, pixmap, gc, 1, &segment);
        }
    });
}

// Later lists paint over earlier ones. Points outside the 16-bit range are dropped one by one, and
// the rest of their list is kept.
QImage X11DirectPainter::drawOffscreen(QSize size, const std::vector<std::vector<QPoint>> &points,
                                       const std::vector<QRgb> &colours)
{
    Q_ASSERT(points.size() == colours.size());
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    return offscreen(size, [&](xcb_pixmap_t pixmap, xcb_gcontext_t gc) {
        std::vector<xcb_point_t> list;
        for (size_t i = 0; i < points.size(); ++i) {
            list.clear();
            for (const QPoint point : points[i])
                if (fits(point.x(), point.y()))
                    list.push_back({ qint16(point.x()), qint16(point.y()) });
            const quint32 foreground = colours[i] & 0xFFFFFFu;
            xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &foreground);
            for (size_t first = 0; first < list.size(); first += chunk) {
                const size_t count = std::min(chunk, list.size() - first);
                xcb_poly_point(connection, XCB_COORD_MODE_ORIGIN, pixmap, gc, quint32(count), list.data() + first);
            }
        }
    });
}

std::optional<QRect> X11DirectPainter::geometryIn(quintptr ancestor) const
{
    auto *connection = static_cast<xcb_connection_t *>(connection_);
    // Both requests go out before either reply is awaited, which costs one round trip instead of
    // two.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, window_);
    const xcb_translate_coordinates_cookie_t placeCookie =
        xcb_translate_coordinates(connection, window_, xcb_window_t(ancestor), 0, 0);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(connection, placeCookie, nullptr);
    std::optional<QRect> result;
    // The position comes from translating the window's own origin, because the geometry reply
    // gives x and y relative to the direct parent, which need not be `ancestor`. On different
    // screens the translation has no meaning, so there is no result.
    if (geometry && place && place->same_screen)
        result = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(place);
    return result;
}
