// The real main window under X11: a complete laser drawing of the default
// picture beside the cheapest way Qt can show a pixel (the floor), the least
// a pixel with an X request of its own costs (the request floor) and what a
// typical Qt program does per pixel (the peer), interleaved in one process;
// then how fast the board answers clicks that another process sends while it
// draws and while it is idle; then where a drawing's time goes, large
// pictures, the two event pumps, the loading of large files, the viewer,
// the paced speeds, and the built-in drawing at each screen scale on both
// paths with clicks at 1.5 (in child processes, as a scale is one a
// process). On Qt's Wayland platform, the drawing, the clicks and the speeds.
//
// Needs an X server; scripts/bench runs it under its own Xvfb.
// Options: --rounds=N --latency-rounds=N --presses=N --gap-ms=X
//          --sender=PATH --no-window --no-latency --no-steps --no-large
//          --no-pumps --done-rounds=N --no-loads --no-viewer
//          --no-speeds --speed-rounds=N
//          --no-scales --scale-rounds=N --scale-repeats=N
// (--scale-child=drawing|clicks is how the scales measurement starts its
// children.)

#include "harness.h"
#include "measurements.h"

#include "app/startupguards.h"

#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <cstdio>
#include <memory>

namespace {

void printJson(const QJsonObject &json)
{
    std::printf("\n%s\n", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
}

const char *pumpName()
{
    return platform::chosenPump().kind == platform::PumpKind::Gated ? "gated" : "plain";
}

int waylandMain(const bench::Options &options)
{
    std::printf("Qt %s, platform wayland; event pump of ours: %s (%s)\n", qVersion(), pumpName(),
                qPrintable(platform::chosenPump().reason));
    QJsonObject json{ { QStringLiteral("bench"), QStringLiteral("window_wayland") } };
    bench::merge(json, bench::waylandBenchmark(options));
    printJson(json);
    return 0;
}

int x11Main(const bench::Options &options)
{
    std::unique_ptr<frmMain> ours = bench::makeWindow(BoardPath::Direct);
    std::unique_ptr<frmMain> oursQt = bench::makeWindow(BoardPath::Qt);
    std::unique_ptr<frmMain> oursPoints = bench::makeWindow(BoardPath::Direct);

    // No window manager under Xvfb: the windows go where they are put, side by side.
    ours->move(0, 0);
    oursQt->move(0, ours->height() + 30);
    oursPoints->move(0, 2 * (ours->height() + 30));
    if (!bench::showAndWait(ours.get(), ours->board->canvas())
        || !bench::showAndWait(oursQt.get(), oursQt->board->canvas())
        || !bench::showAndWait(oursPoints.get(), oursPoints->board->canvas()))
        std::fprintf(stderr, "bench_window: a main window was not exposed within 5 s\n");

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::printf("Qt %s, platform %s, screen %d x %d; event pump of ours: %s (%s); native board window (direct "
                "X11 path possible): ours %s, ours Qt path %s\n",
                qVersion(), qPrintable(QGuiApplication::platformName()), screen.width(), screen.height(), pumpName(),
                qPrintable(platform::chosenPump().reason),
                ours->board->canvas()->testAttribute(Qt::WA_NativeWindow) ? "yes" : "no",
                oursQt->board->canvas()->testAttribute(Qt::WA_NativeWindow) ? "yes" : "no");
    std::fflush(stdout);

    QJsonObject json{ { QStringLiteral("bench"), QStringLiteral("window") } };
    if (options.window)
        bench::merge(json, bench::drawingBenchmark(*ours, *oursQt, *oursPoints, options));
    if (options.latency)
        bench::merge(json, bench::latencyBenchmark(*ours, *oursQt, options));
    if (options.steps)
        bench::merge(json, bench::stepsBenchmark(*ours, *oursQt));
    if (options.large)
        bench::merge(json, bench::largeBenchmark(*ours, options));
    if (options.pumps)
        bench::merge(json, bench::pumpsBenchmark(*ours, options));
    if (options.loads)
        bench::merge(json, bench::loadsBenchmark(*ours));
    if (options.viewer)
        bench::merge(json, bench::viewerBenchmark(*ours));
    if (options.speeds)
        bench::merge(json, bench::speedsBenchmark(*ours, options, false));
    if (options.scales)
        bench::merge(json, bench::scalesBenchmark(options));
    printJson(json);

    oursPoints.reset();
    oursQt.reset();
    ours.reset();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    bench::mainEnteredNs = bench::nowNs();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // As the program chooses before its application object (a child of the
    // scales measurement runs with VELMORA_BOARD_QT_ONLY as a user sets it).
    const bool throughSocket = app::startup::sendRepaintsThroughSocket(qtPathOnX11());
    QApplication app(argc, argv);
    if (throughSocket)
        qunsetenv("QT_XCB_NO_MITSHM");
    const bench::Options options = bench::parseOptions(QCoreApplication::arguments());
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (!wayland && (QGuiApplication::platformName() != QLatin1String("xcb") || !bench::xConnection())) {
        std::fprintf(stderr, "bench_window: needs the xcb platform and an X server (scripts/bench starts Xvfb)\n");
        return 1;
    }
    // Ours runs the pump the program would choose here.
    modLaser::setEventPump(platform::chosenPump().pump);
    const int status = !options.scaleChild.isEmpty() ? bench::scaleChildMain(options)
                       : wayland                     ? waylandMain(options)
                                                     : x11Main(options);
    modLaser::setEventPump(nullptr);
    return status;
}
