#ifndef VELMORA_BENCH_WINDOW_MEASUREMENTS_H
#define VELMORA_BENCH_WINDOW_MEASUREMENTS_H

// The window benchmark's measurements, a file each. Each prints its table
// and gives its part of the JSON line.

#include "harness.h"

#include <QJsonObject>
#include <QPoint>

#include <optional>

class frmMain;

namespace bench {

// X11: `ours` and `oursPoints` on the direct path, `oursQt` on Qt's.
QJsonObject drawingBenchmark(frmMain &ours, frmMain &oursQt, frmMain &oursPoints, const Options &options);
QJsonObject latencyBenchmark(frmMain &ours, frmMain &oursQt, const Options &options);
QJsonObject stepsBenchmark(frmMain &ours, frmMain &oursQt);
QJsonObject largeBenchmark(frmMain &window, const Options &options);
QJsonObject pumpsBenchmark(frmMain &window, const Options &options);
QJsonObject loadsBenchmark(frmMain &window);
QJsonObject viewerBenchmark(frmMain &window);
// Watchable and Slow: the rate, the CPU, the repaints and, with a place to
// click on Wayland's screen (X11 finds the board itself), the clicks.
QJsonObject speedsBenchmark(frmMain &window, const Options &options, bool wayland,
                            std::optional<QPoint> clickAt = std::nullopt);
// Each scale and path in child processes of this program, which run
// scaleChildMain.
QJsonObject scalesBenchmark(const Options &options);
int scaleChildMain(const Options &options);

// Wayland: drawing and clicks in windows of its own.
QJsonObject waylandBenchmark(const Options &options);

} // namespace bench

#endif
