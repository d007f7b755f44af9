// On Qt's Wayland platform (scripts/bench runs weston inside its Xvfb): the
// board takes Qt's path, drawn beside the floor and the peer, and clicks go
// through XTest into weston, which hands them to the window.

#include "clicks.h"
#include "measurements.h"
#include "sides.h"

#include "resources/resources.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QJsonObject>
#include <QRect>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace bench {

namespace {

// Where the black board of `size` shows on the X screen, read from the
// screen itself: a Wayland client does not know where its window is.
std::optional<QRect> boardOnXScreen(QSize size)
{
    // Copies the whole root window and searches it row by row for the board's top left corner. The
    // result is empty when the connection fails, the image has another layout than expected or no
    // place fits, so the caller has to test it.
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    std::optional<QRect> found;
    // xcb_connect returns an object even when it fails, and that object too has to be released
    // with xcb_disconnect.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return found;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                                  screen->height_in_pixels, ~0u),
        nullptr);
    // The pixel index below assumes 4 bytes a pixel and no padding at the row ends, so any other
    // size is refused: a screen of 1280 x 1024 must give 5 242 880 bytes.
    if (reply && xcb_get_image_data_length(reply) == int(screen->width_in_pixels) * screen->height_in_pixels * 4) {
        const int width = screen->width_in_pixels;
        const int height = screen->height_in_pixels;
        const auto *pixels = reinterpret_cast<const quint32 *>(xcb_get_image_data(reply));
        // Only the low 24 bits hold the colour; the top byte is masked off, so its content cannot
        // make a black pixel look coloured.
        const auto black = [&](int x, int y) { return (pixels[qsizetype(y) * width + x] & 0xFFFFFFu) == 0; };
        // Both loops start at 1 because the corner test reads the pixel to the left and the one
        // above. The upper bounds keep the whole board on the screen, so the edge checks stay
        // inside the image.
        for (int y = 1; y + size.height() <= height && !found; ++y)
            for (int x = 1; x + size.width() <= width && !found; ++x) {
                // A corner is a black pixel with other colours to its left and above it. This also
                // rejects most pixels cheaply, before the longer edge checks.
                if (!black(x, y) || black(x - 1, y) || black(x, y - 1))
                    continue;
                bool board = true;
                // Follows the top row and then the left column for the board's full width and
                // height, stopping at the first pixel that is not black; the inside is not looked
                // at.
                for (int i = 0; i < size.width() && board; ++i)
                    board = black(x + i, y);
                for (int j = 0; j < size.height() && board; ++j)
                    board = black(x, y + j);
                if (board)
                    found = QRect(QPoint(x, y), size);
            }
    }
    // The reply belongs to the caller and is released with free, which accepts the null of a
    // failed request.
    std::free(reply);
    xcb_disconnect(connection);
    return found;
}

QJsonObject waylandDrawing(frmMain &ours, frmMain &oursEvery, const Options &options)
{
    const QSize boardSize = ours.board->canvas()->size();
    const QImage picture = resources::LoadResPicture(101, resources::PictureKind::Bitmap);
    const int pixels = sourcePixels(ours);
    // Floor and peer get the canvas's size, so that all sides draw on equal areas.
    FloorWidget floor(boardSize);
    PeerWidget peer(boardSize, picture);
    if (!showAndWait(&floor) || !showAndWait(&peer))
        std::fprintf(stderr, "bench_window: the floor or peer window was not exposed within 5 s\n");
    std::vector<Side> sides = {
        oursSide("ours", "ours", ours),
        // Every change repainted at once, as on X11 without the direct path.
        oursSide("ours, each pixel", "ours_each_pixel", oursEvery),
        floorSide(floor, pixels),
        peerSide(peer),
    };
    // Pid 0 leaves the server CPU at 0; only the wall times are reported here.
    runInterleaved(sides, options.rounds, pixels, 0);
    std::printf("\nWayland (Qt's path, repainted once a frame; each pixel: at every change): mode 0, %d source pixels, median of %d interleaved rounds (client side; "
                "the compositor composes afterwards)\n", pixels, options.rounds);
    std::printf("%-16s%10s%10s%10s\n", "side", "us/pixel", "min", "max");
    for (const Side &each : sides)
        std::printf("%-16s%10.2f%10.2f%10.2f\n", each.label, median(each.usPerPixel), minimum(each.usPerPixel),
                    maximum(each.usPerPixel));
    // Later parts click at a fixed place on the screen, which these windows could otherwise cover.
    floor.hide();
    peer.hide();
    oursEvery.hide();
    settle(200);
    return { { QStringLiteral("wayland_drawing_us_per_pixel"), medians(sides, &Side::usPerPixel) } };
}

QJsonObject waylandLatency(frmMain &ours, QRect board, const Options &options)
{
    listen(ours);
    std::printf("board found on the X screen at (%d, %d)\n", board.x(), board.y());
    Condition idle(QStringLiteral("idle, Wayland"), false);
    Condition drawing(QStringLiteral("drawing, Wayland"), true);
    Condition *const conditions[] = { &idle, &drawing };
    // Idle and drawing batches take turns, so drift during the run touches both.
    for (int round = 0; round < options.latencyRounds; ++round)
        for (Condition *condition : conditions) {
            // The centre is in X screen coordinates, not the window's own: a 400 x 300 board at
            // (100, 50) is clicked at (299, 199).
            measureLatency(ours, options, *condition, board.center());
            settle(200);
        }
    std::printf("\nWayland input latency: clicks through XTest into weston to the board's centre, %d per batch\n",
                options.presses);
    std::printf("%-18s%10s%10s%10s%8s%8s\n", "condition", "p50 ms", "p95 ms", "max ms", "sent", "arrived");
    for (const Condition *c : conditions)
        std::printf("%-18s%10.3f%10.3f%10.3f%8d%8d\n", qPrintable(c->label), c->p50(), c->p95(), c->maxMs(), c->sent,
                    c->arrived);
    // With p95 at 12 ms while drawing and 8 ms idle the ratio is 1.5.
    const double ratio = drawing.p95() / idle.p95();
    std::printf("%-34s%8.2f\n", "p95 drawing / p95 idle, Wayland", ratio);
    return { { QStringLiteral("wayland_latency_ms"), QJsonObject{ { QStringLiteral("idle_p95"), jsonNumber(idle.p95()) },
                                                                  { QStringLiteral("drawing_p95"), jsonNumber(drawing.p95()) },
                                                                  { QStringLiteral("ratio"), jsonNumber(ratio) } } } };
}

} // namespace

QJsonObject waylandBenchmark(const Options &options)
{
    std::unique_ptr<frmMain> ours = makeWindow(BoardPath::Frames);
    if (!showAndWait(ours.get()))
        std::fprintf(stderr, "bench_window: the main window was not exposed within 5 s\n");
    // Found while it is the only board on the screen.
    const std::optional<QRect> board = boardOnXScreen(ours->board->canvas()->size());
    std::unique_ptr<frmMain> oursEvery = makeWindow(BoardPath::Qt);
    if (!showAndWait(oursEvery.get()))
        std::fprintf(stderr, "bench_window: the second main window was not exposed within 5 s\n");

    QJsonObject json;
    // Each part runs only when its option is set and adds its own key to the JSON, so a part that
    // is left out has no entry.
    if (options.window)
        merge(json, waylandDrawing(*ours, *oursEvery, options));
    if (options.latency) {
        // Without the board's place only the click latency is dropped; the results merged so far
        // are kept.
        if (!board)
            std::fprintf(stderr, "bench_window: the board was not found on the X screen; no click latency\n");
        else
            merge(json, waylandLatency(*ours, *board, options));
    }
    if (options.speeds) {
        // The drawing part has already hidden this window if it ran; this covers a run without it.
        // The CPU figures are for the whole process, so repaints of a second visible window would
        // count in them.
        oursEvery->hide();
        // An unknown board place still lets the paces be measured; only their click batches are
        // left out.
        merge(json, speedsBenchmark(*ours, options, true, board ? std::optional<QPoint>(board->center()) : std::nullopt));
    }
    std::fflush(stdout);
    return json;
}

} // namespace bench
