#include "platform/desktop/x11dropreader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScopeGuard>

#include <xcb/xcb.h>
// xcb_poll_for_reply: a reply waited for under a deadline.
#include <xcb/xcbext.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Far more than the first item of any list: a path of PATH_MAX (4096)
// bytes, every byte percent-encoded.
constexpr int listLimit = 64 * 1024;

template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Owned<T> own(T *pointer)
{
    return Owned<T>(pointer, &std::free);
}

// Until the connection has something to read; false once `deadline` passed
// or the connection failed.
bool waitForInput(xcb_connection_t *connection, QDeadlineTimer deadline)
{
    pollfd input{ xcb_get_file_descriptor(connection), POLLIN, 0 };
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0 || xcb_connection_has_error(connection))
            return false;
        const int ready = ::poll(&input, 1, left < 0 ? -1 : int(std::min<qint64>(left, INT_MAX)));
        if (ready > 0)
            return (input.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// The reply to request `sequence`, or null when it is not in by `deadline`
// (it is then thrown away when it comes).
template <typename Reply>
Owned<Reply> replyBy(xcb_connection_t *connection, unsigned int sequence, QDeadlineTimer deadline)
{
    xcb_flush(connection);
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return own(static_cast<Reply *>(reply));
        }
        if (!waitForInput(connection, deadline)) {
            xcb_discard_reply(connection, sequence);
            return own<Reply>(nullptr);
        }
    }
}

// The next event that `wanted` accepts, others dropped; null when none
// comes by `deadline`.
template <typename Wanted>
Owned<xcb_generic_event_t> eventBy(xcb_connection_t *connection, QDeadlineTimer deadline, Wanted wanted)
{
    xcb_flush(connection);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if (wanted(event))
                return own(event);
            std::free(event);
        }
        if (!waitForInput(connection, deadline))
            return own<xcb_generic_event_t>(nullptr);
    }
}

xcb_atom_t internedAtom(xcb_connection_t *connection, const char *name)
{
    auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A list cut short keeps only its whole lines.
QByteArray wholeLines(QByteArray list)
{
    list.truncate(list.lastIndexOf('\n') + 1);
    return list;
}

} // namespace

struct X11DropReader::Connection
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t uriList = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;

    ~Connection()
    {
        if (connection)
            xcb_disconnect(connection);
    }
};

std::unique_ptr<X11DropReader> X11DropReader::create()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    std::unique_ptr<X11DropReader> reader(new X11DropReader(internedAtom(connection, "XdndEnter"),
                                                            internedAtom(connection, "XdndLeave"),
                                                            internedAtom(connection, "XdndDrop")));
    if (reader->dropAtom_ == XCB_ATOM_NONE)
        return nullptr;
    QCoreApplication::instance()->installNativeEventFilter(reader.get());
    return reader;
}

X11DropReader::X11DropReader(quint32 enter, quint32 leave, quint32 drop)
    : enterAtom_(enter), leaveAtom_(leave), dropAtom_(drop)
{
}

X11DropReader::~X11DropReader() = default;

bool X11DropReader::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    // Qt delivers the drop while it handles XdndDrop, right after this.
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->type == dropAtom_)
        dropTime_ = client->data.data32[2];
    else if (client->type == enterAtom_ || client->type == leaveAtom_)
        dropTime_.reset();
    return false;
}

// A connection of our own: what it waits for never holds Qt's. Opened at
// the first drop and kept for the next ones.
std::unique_ptr<X11DropReader::Connection> X11DropReader::open(QDeadlineTimer deadline)
{
    auto opened = std::make_unique<Connection>();
    int screen = 0;
    opened->connection = xcb_connect(nullptr, &screen);
    xcb_connection_t *connection = opened->connection;
    if (xcb_connection_has_error(connection))
        return nullptr;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem; xcb_screen_next(&roots), --screen)
        if (screen == 0)
            opened->root = roots.data->root;
    if (opened->root == XCB_WINDOW_NONE)
        return nullptr;

    const char *const names[] = { "XdndSelection", "text/uri-list", "INCR" };
    xcb_atom_t *const atoms[] = { &opened->selection, &opened->uriList, &opened->incr };
    unsigned int requests[3];
    for (int i = 0; i < 3; ++i)
        requests[i] = xcb_intern_atom(connection, 0, quint16(std::strlen(names[i])), names[i]).sequence;
    for (int i = 0; i < 3; ++i) {
        auto reply = replyBy<xcb_intern_atom_reply_t>(connection, requests[i], deadline);
        if (!reply)
            return nullptr;
        *atoms[i] = reply->atom;
    }
    return opened;
}

std::optional<QByteArray> X11DropReader::uriList(QDeadlineTimer deadline)
{
    const std::optional<quint32> dropTime = std::exchange(dropTime_, std::nullopt);
    if (!dropTime)
        return std::nullopt;
    if (connection_ && xcb_connection_has_error(connection_->connection))
        connection_.reset();
    if (!connection_ && !(connection_ = open(deadline)))
        return std::nullopt;
    xcb_connection_t *connection = connection_->connection;
    const xcb_atom_t property = connection_->selection;

    // A window for this drop alone, so that nothing a late or endless answer
    // to an earlier one sends is taken for this one.
    const xcb_window_t window = xcb_generate_id(connection);
    const quint32 values[] = { 1, XCB_EVENT_MASK_PROPERTY_CHANGE };
    xcb_create_window(connection, 0, window, connection_->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const auto destroy = qScopeGuard([&] {
        xcb_destroy_window(connection, window);
        xcb_flush(connection);
    });
    // XDND asks for the drop's time, by which a source tells its drops apart.
    xcb_convert_selection(connection, window, connection_->selection, connection_->uriList, property, *dropTime);

    // A source that is gone has left the selection without an owner, and
    // the server answers at once.
    const auto notified = eventBy(connection, deadline, [window](const xcb_generic_event_t *event) {
        return (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY
            && reinterpret_cast<const xcb_selection_notify_event_t *>(event)->requestor == window;
    });
    if (!notified || reinterpret_cast<const xcb_selection_notify_event_t *>(notified.get())->property == XCB_ATOM_NONE)
        return std::nullopt;

    auto value = replyBy<xcb_get_property_reply_t>(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, listLimit / 4).sequence,
        deadline);
    if (!value)
        return std::nullopt;
    if (value->type != connection_->incr) {
        if (value->format != 8)
            return std::nullopt;
        QByteArray list(static_cast<const char *>(xcb_get_property_value(value.get())),
                        xcb_get_property_value_length(value.get()));
        return value->bytes_after ? wholeLines(list) : list;
    }

    // In pieces (ICCCM's INCR): each deletion of the property asks for the
    // next, and an empty one ends it.
    QByteArray list;
    xcb_delete_property(connection, window, property);
    for (;;) {
        const auto changed = eventBy(connection, deadline, [window, property](const xcb_generic_event_t *event) {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            return (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->window == window
                && notify->atom == property && notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!changed)
            return std::nullopt;
        auto piece = replyBy<xcb_get_property_reply_t>(
            connection,
            xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, listLimit / 4).sequence,
            deadline);
        if (!piece || (piece->format != 8 && piece->value_len != 0))
            return std::nullopt;
        const int length = xcb_get_property_value_length(piece.get());
        if (length == 0)
            return list;
        list.append(static_cast<const char *>(xcb_get_property_value(piece.get())), length);
        if (list.size() >= listLimit || piece->bytes_after)
            return wholeLines(list.left(listLimit));
    }
}
