// A complete laser drawing of the default picture beside the cheapest way Qt
// can show a pixel (the floor), the least a pixel with an X request of its
// own costs (the request floor) and what a typical Qt program does per pixel
// (the peer), interleaved in one process.

#include "measurements.h"
#include "sides.h"

#include "support/displaysync.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "ui/main/boardwidget.h"
#include "ui/main/boardx11presenter.h"
#include "ui/main/frmmain.h"

#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <string>

namespace bench {

namespace {

// A flushed request that changes nothing on screen, and the pump.
double requestFloorUsPerPixel(int pixels)
{
    xcb_connection_t *connection = xConnection();
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_create_gc(connection, gc, root, 0, nullptr);
    const qint64 start = nowNs();
    for (int i = 0; i < pixels; ++i) {
        const quint32 foreground = quint32(i) & 0xFFFFFFu;
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &foreground);
        xcb_flush(connection);
        modLaser::pumpEvents();
    }
    support::syncWithDisplay();
    const double us = double(nowNs() - start) / 1e3 / pixels;
    xcb_free_gc(connection, gc);
    return us;
}

// The ratios shown, in order; each is `top`_over_`bottom` in the JSON line.
struct NamedRatio
{
    const char *label;
    const char *top;
    const char *bottom;
};

constexpr NamedRatio drawingRatios[] = {
    { "ours / request floor", "ours", "request_floor" },
    { "ours, points / ours", "ours_points", "ours" },
    { "ours / floor", "ours", "floor" },
    { "ours, Qt path / floor", "ours_qt_path", "floor" },
    { "peer / ours", "peer", "ours" },
    { "peer / ours, Qt path", "peer", "ours_qt_path" },
};

} // namespace

QJsonObject drawingBenchmark(frmMain &ours, frmMain &oursQt, frmMain &oursPoints, const Options &options)
{
    const QSize boardSize = ours.board->canvas()->size();
    const QImage picture = resources::LoadResPicture(101, resources::PictureKind::Bitmap);
    const int pixels = sourcePixels(ours);

    FloorWidget floor(boardSize);
    PeerWidget peer(boardSize, picture);
    const int left = std::max(ours.frameGeometry().right(), oursQt.frameGeometry().right()) + 10;
    floor.move(left, 0);
    peer.move(left, floor.height() + 30);
    if (!showAndWait(&floor) || !showAndWait(&peer))
        std::fprintf(stderr, "bench_window: the floor or peer window was not exposed within 5 s\n");

    std::vector<Side> sides = {
        oursSide("ours", "ours", ours),
        oursSide("ours, Qt path", "ours_qt_path", oursQt),
        // The direct path as it runs where the server's lines differ from the engine's.
        { "ours, points", "ours_points", [&] {
#if VELMORA_HAVE_X11
             if (auto *presenter = dynamic_cast<BoardX11Presenter *>(oursPoints.board->presenter()))
                 presenter->setBeams(BoardX11Presenter::Beams::Points);
#endif
             return oursUsPerPixel(oursPoints);
         } },
        floorSide(floor, pixels),
        // What a pixel costs at the least with one X request of its own.
        { "request floor", "request_floor", [pixels] { return requestFloorUsPerPixel(pixels); } },
        peerSide(peer),
    };

    const qint64 serverPid = findServerPid();

    runInterleaved(sides, options.rounds, pixels, serverPid);

    std::printf("\nWindow drawing: mode 0, %d source pixels (%d x %d), board %d x %d, "
                "median of %d interleaved rounds\n",
                pixels, int(ours.pic.ScaleWidth()), int(ours.pic.ScaleHeight()), boardSize.width(),
                boardSize.height(), options.rounds);
    std::printf("%-16s%10s%10s%10s%12s%12s   %s\n", "side", "us/pixel", "min", "max", "client CPU", "X CPU",
                "us/pixel of each round");
    for (const Side &each : sides) {
        std::string all;
        for (const double v : each.usPerPixel)
            all += QString::number(v, 'f', 2).toStdString() + " ";
        std::printf("%-16s%10.2f%10.2f%10.2f%12.2f", each.label, median(each.usPerPixel), minimum(each.usPerPixel),
                    maximum(each.usPerPixel), median(each.clientCpu));
        if (serverPid)
            std::printf("%12.2f", median(each.serverCpu));
        else
            std::printf("%12s", "-");
        std::printf("   %s\n", all.c_str());
    }
    QJsonObject ratios;
    for (const NamedRatio &ratio : drawingRatios) {
        const double value = roundRatio(sides, ratio.top, ratio.bottom);
        std::printf("%-28s%8.2f\n", ratio.label, value);
        ratios.insert(QLatin1String(ratio.top) + QLatin1String("_over_") + QLatin1String(ratio.bottom),
                      jsonNumber(value));
    }
    std::fflush(stdout);

    return {
        { QStringLiteral("drawing_us_per_pixel"), medians(sides, &Side::usPerPixel) },
        { QStringLiteral("client_cpu_us_per_pixel"), medians(sides, &Side::clientCpu) },
        { QStringLiteral("x_server_cpu_us_per_pixel"),
          serverPid ? QJsonValue(medians(sides, &Side::serverCpu)) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("drawing_ratios"), ratios },
        { QStringLiteral("pixels"), pixels },
    };
}

} // namespace bench
