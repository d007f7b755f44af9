// A drag source for the real-window tests: drags a text/uri-list over an
// X11 window through XDND, drops it if the window takes it, and then
// answers the window's request for the data as it was told:
//   answer  hands the list over, and ends when the window has finished;
//   vanish  ends at the request, never answering it.
// It offers the ACTIONS given ("move,copy" unless told: what a file manager
// offers for a plain drag within one disk) and proposes the first.
// Prints what happens, a line each: "status accepted ACTION|refused",
// "request", "finished accepted ACTION|refused", ACTION being the action the
// window named ("copy", "move", ..., "none"); "error: ..." and status 1 when
// it cannot go on.
//
// usage: xdndsource WINDOW ROOT-X ROOT-Y MODE URI-LIST [ACTIONS]

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared by atom(), sendClientMessage() and main(). It stays null until main() connects, so
// neither helper may be called before that; fail() does not touch it and works at any time.
xcb_connection_t *connection = nullptr;

// Errors go to stdout with the progress lines, so one reader gets both in order. As it never
// returns, callers can use a pointer right after testing it.
[[noreturn]] void fail(const char *why)
{
    std::printf("error: %s\n", why);
    std::fflush(stdout);
    std::exit(1);
}

// Flushes each line because stdout is fully buffered on a pipe: a waiting reader would otherwise
// see nothing until the program exits.
void say(const char *what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// Blocks for a round trip to the server. The 0 (only-if-exists off) makes the server create an
// unknown name, so a missing reply means failure, not an absent atom.
xcb_atom_t atom(const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        fail("no atom");
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// The flush matters: xcb only queues requests, and a leave sent just before main() returns could
// otherwise be lost.
void sendClientMessage(xcb_window_t to, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4)
{
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = type;
    const uint32_t data[] = { d0, d1, d2, d3, d4 };
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(connection, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7)
        fail("usage: xdndsource WINDOW ROOT-X ROOT-Y answer|vanish URI-LIST [ACTIONS]");
    const auto target = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const std::string mode = argv[4];
    const std::string list = argv[5];
    const std::string actions = argc > 6 ? argv[6] : "move,copy";
    if (mode != "answer" && mode != "vanish")
        fail("unknown mode");

    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        fail("no X display");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
                     status = atom("XdndStatus"), leave = atom("XdndLeave"), drop = atom("XdndDrop"),
                     finished = atom("XdndFinished"), selection = atom("XdndSelection"),
                     copy = atom("XdndActionCopy"), move = atom("XdndActionMove"), link = atom("XdndActionLink"),
                     actionList = atom("XdndActionList"), uriList = atom("text/uri-list");
    std::vector<xcb_atom_t> offered;
    for (std::size_t at = 0; at <= actions.size();) {
        const std::size_t end = std::min(actions.find(',', at), actions.size());
        const std::string name = actions.substr(at, end - at);
        if (name == "copy")
            offered.push_back(copy);
        else if (name == "move")
            offered.push_back(move);
        else if (name == "link")
            offered.push_back(link);
        else
            fail("unknown action");
        at = end + 1;
    }
    const auto actionName = [&](xcb_atom_t action) -> std::string {
        if (action == XCB_ATOM_NONE)
            return "none";
        if (action == copy)
            return "copy";
        if (action == move)
            return "move";
        if (action == link)
            return "link";
        return "other";
    };

    const xcb_window_t source = xcb_generate_id(connection);
    const uint32_t values[] = { 1, XCB_EVENT_MASK_PROPERTY_CHANGE };
    xcb_create_window(connection, 0, source, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    // The server's time, from a property change: the selection and the drop carry it.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, source, aware, XCB_ATOM_ATOM, 32, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    while (now == XCB_CURRENT_TIME) {
        xcb_generic_event_t *event = xcb_wait_for_event(connection);
        if (!event)
            fail("the X connection broke");
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            now = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
        std::free(event);
    }
    xcb_set_selection_owner(connection, source, selection, now);
    // The list goes on the source's window, the position messages carry the
    // one proposed.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, source, actionList, XCB_ATOM_ATOM, 32,
                        uint32_t(offered.size()), offered.data());

    xcb_get_property_reply_t *version =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, target, aware, XCB_ATOM_ATOM, 0, 1), nullptr);
    if (!version || xcb_get_property_value_length(version) != 4)
        fail("the window is not XdndAware");
    const uint32_t protocol = std::min<uint32_t>(5, *static_cast<const uint32_t *>(xcb_get_property_value(version)));
    std::free(version);

    sendClientMessage(target, enter, source, protocol << 24, uriList, 0, 0);
    sendClientMessage(target, position, source, 0, (uint32_t(x) << 16) | uint32_t(y & 0xffff), now, offered.front());

    bool dropped = false;
    // Whoever started it ends it if the window never answers.
    for (;;) {
        xcb_generic_event_t *event = xcb_wait_for_event(connection);
        if (!event)
            fail("the X connection broke");
        const int type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (message->type == status && !dropped) {
                const bool accepted = message->data.data32[1] & 1;
                say(accepted ? ("status accepted " + actionName(message->data.data32[4])).c_str() : "status refused");
                if (!accepted) {
                    sendClientMessage(target, leave, source, 0, 0, 0, 0);
                    return 0;
                }
                dropped = true;
                sendClientMessage(target, drop, source, 0, now, 0, 0);
            } else if (message->type == finished) {
                // The action is there from version 5 of the protocol on.
                say(message->data.data32[1] & 1 ? ("finished accepted " + actionName(message->data.data32[2])).c_str()
                                                 : "finished refused");
                if (mode == "answer")
                    return 0;
            }
        } else if (type == XCB_SELECTION_REQUEST) {
            const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event);
            say("request");
            if (mode == "vanish") {
                xcb_disconnect(connection);
                return 0;
            }
            xcb_selection_notify_event_t notify = {};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property = request->target == uriList ? request->property : xcb_atom_t(XCB_ATOM_NONE);
            if (notify.property != XCB_ATOM_NONE)
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property, uriList,
                                    8, uint32_t(list.size()), list.data());
            xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&notify));
            xcb_flush(connection);
        }
        std::free(event);
    }
}
