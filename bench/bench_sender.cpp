// Sends fake mouse clicks through XTest from a process of its own, so that a
// click reaches the window under test the way a user's would: through the X
// server and the window's event queue.
//
// Usage: bench_sender X Y COUNT GAP_MS [LEAD_MS]
// Moves the pointer to the screen point (X, Y), waits LEAD_MS, then sends
// COUNT press/release pairs of button 1, a press every GAP_MS and its release
// half a gap later. Prints, one a line, the CLOCK_MONOTONIC time in ns taken
// just before each press is flushed to the server.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Absolute deadlines, so that the gaps do not drift with the time each send takes.
void sleepUntil(std::int64_t ns)
{
    const timespec when{ time_t(ns / 1000000000), long(ns % 1000000000) };
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

// One round trip: everything sent before it has been handled by the server.
void roundTrip(xcb_connection_t *connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s X Y COUNT GAP_MS [LEAD_MS]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const double gapMs = std::atof(argv[4]);
    const double leadMs = argc > 5 ? std::atof(argv[5]) : 100.0;

    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "bench_sender: cannot connect to the X server\n");
        return 1;
    }
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (!xtest || !xtest->present) {
        std::fprintf(stderr, "bench_sender: the X server has no XTEST\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(x), std::int16_t(y), 0);
    roundTrip(connection);

    std::vector<std::int64_t> sent;
    sent.reserve(size_t(count > 0 ? count : 0));
    const auto gapNs = std::int64_t(gapMs * 1e6);
    const std::int64_t start = monotonicNs() + std::int64_t(leadMs * 1e6);
    for (int i = 0; i < count; ++i) {
        sleepUntil(start + i * gapNs);
        xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sent.push_back(monotonicNs());
        xcb_flush(connection);
        sleepUntil(start + i * gapNs + gapNs / 2);
        xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection);
    }
    roundTrip(connection);
    xcb_disconnect(connection);

    // Printed only now, so that writing costs the sends nothing.
    for (const std::int64_t t : sent)
        std::printf("%lld\n", static_cast<long long>(t));
    return 0;
}
