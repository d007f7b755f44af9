// The built-in drawing at each screen scale, on the direct path and on Qt's,
// and clicks during a drawing at 1.5 against clicks while idle. A scale is
// fixed for a process once its application object exists, so each drawing
// runs in a child process of this program (QT_SCALE_FACTOR and
// VELMORA_BOARD_QT_ONLY set as a user would, the program's own start-up
// choices made from them), round after round, the scales and the paths
// taking turns; a child prints its times as one JSON line.

#include "clicks.h"
#include "measurements.h"

#include "support/displaysync.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cstdio>
#include <map>

namespace bench {

namespace {

// Scale 1 has to stay in the list, because the "/ 1" columns divide by its median.
constexpr double scales[] = { 1, 1.25, 1.5, 1.75, 2 };
// The JSON key clicks_at_1_5 has this value spelled out, so the two have to change together.
constexpr double clickScale = 1.5;

// One of the two ways to the screen: a label for the tables, a key for the maps and the JSON, and
// the environment value that makes a child take it.
struct Path
{
    const char *label;
    const char *key;
    const char *qtOnly; // VELMORA_BOARD_QT_ONLY
};
// The order counts: scalesBenchmark takes index 0 as direct and 1 as Qt's for its columns, for the
// time per pixel and for the JSON.
constexpr Path paths[] = { { "direct", "direct", "0" }, { "Qt's path", "qt_path", "1" } };

QJsonArray numbers(const std::vector<double> &values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(jsonNumber(value));
    return array;
}

// The reading end of numbers(), on the parent's side. A missing member gives an empty vector,
// which is how a failed child ends up adding no samples.
std::vector<double> doubles(const QJsonValue &value)
{
    std::vector<double> out;
    for (const QJsonValue &each : value.toArray())
        out.push_back(each.toDouble());
    return out;
}

// The child's JSON line, or an empty object after a line on stderr.
QJsonObject runChild(const QString &kind, double scale, const Path &path, const Options &options)
{
    QProcess child;
    // Starts from this process's own environment so that the child finds the same display; only
    // the two variables below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    // Set for the direct path too, as "0", so that a value inherited from the caller cannot send
    // those children down Qt's path.
    environment.insert(QStringLiteral("VELMORA_BOARD_QT_ONLY"), QLatin1String(path.qtOnly));
    child.setProcessEnvironment(environment);
    // The child's messages go straight to our stderr, and only its stdout is captured, where the
    // JSON line is expected.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The same program again: --scale-child makes main() run scaleChildMain, and the options its
    // measurements read are handed on.
    child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--scale-child=") + kind, QStringLiteral("--scale-repeats=%1").arg(options.scaleRepeats),
                  QStringLiteral("--presses=%1").arg(options.presses),
                  QStringLiteral("--latency-rounds=%1").arg(options.latencyRounds),
                  QStringLiteral("--gap-ms=%1").arg(options.gapMs), QStringLiteral("--sender=") + options.sender });
    // Waits up to 600,000 ms, which is ten minutes. A child that never started, ran out of time,
    // crashed or returned anything but 0 counts as failed.
    if (!child.waitForFinished(600'000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_window: the %s child at scale %g (%s) failed\n", qPrintable(kind), scale,
                     path.label);
        // Matters after a timeout, when the child is still running: it is ended and waited for
        // before the QProcess is destroyed. For one that has already ended there is nothing left
        // to do.
        child.kill();
        child.waitForFinished();
        return {};
    }
    // Only the last line is parsed, so anything printed before it does no harm. Without trimmed()
    // the final newline would make the last piece empty. Text that is not JSON gives an empty
    // object, as a failure does.
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

// Text keys, such as "1" and "1.25", spare the maps a comparison of doubles and serve as they are
// in the JSON.
QString scaleKey(double scale)
{
    return QString::number(scale);
}

// Built-in drawings in a window of the program's own making, after one
// unrecorded drawing: seconds from the start until the display has it all.
QJsonObject drawingChild(const Options &options)
{
    frmMain window;
    // The start-up: from main() until Qt first paints the board.
    struct FirstPaint : QObject
    {
        // Zero until the first paint event arrives; later ones leave it alone.
        qint64 at = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && at == 0)
                at = nowNs();
            // Never swallows the event, so the canvas paints as usual. The filter sees it before
            // the canvas does, so the time is that of the paint's beginning.
            return false;
        }
    } firstPaint;
    // Installed before the window is shown, or the first paint would be missed.
    window.board->canvas()->installEventFilter(&firstPaint);
    if (!showAndWait(&window, window.board->canvas()))
        std::fprintf(stderr, "bench_window: the child's window was not exposed within 5 s\n");
    window.lstChoices[0]->setCurrentRow(0);
    window.lstOpts[0]->item(0)->setCheckState(Qt::Unchecked);
    std::vector<double> seconds;
    // Runs one time more than asked for, since drawing 0 is not recorded: 3 repeats make 4
    // drawings and 3 times.
    for (int i = 0; i <= options.scaleRepeats; ++i) {
        const qint64 start = nowNs();
        window.cmdActionClick(0);
        // Part of the measured time on purpose: without it the clock could stop while the display
        // still has drawing requests to carry out.
        support::syncWithDisplay();
        if (i > 0)
            seconds.push_back(double(nowNs() - start) / 1e9);
        settle(150);
    }
    return { { QStringLiteral("seconds"), numbers(seconds) },
             { QStringLiteral("start_ms"), jsonNumber(double(firstPaint.at - mainEnteredNs) / 1e6) },
             { QStringLiteral("pixels"), sourcePixels(window) },
             { QStringLiteral("device_pixel_ratio"), window.board->canvas()->devicePixelRatioF() } };
}

// Batches of clicks on the board, idle and during a drawing in turn.
QJsonObject clicksChild(const Options &options)
{
    frmMain window;
    if (!showAndWait(&window, window.board->canvas()))
        std::fprintf(stderr, "bench_window: the child's window was not exposed within 5 s\n");
    listen(window);
    ServerStamps stamps;
    Condition idle(QStringLiteral("idle"), false);
    Condition drawing(QStringLiteral("drawing"), true);
    for (int round = 0; round < options.latencyRounds; ++round) {
        // Each round is an idle batch and then a drawing batch, so both conditions are spread over
        // the child's whole run.
        for (Condition *condition : { &idle, &drawing }) {
            measureLatency(window, options, *condition);
            settle(200);
        }
    }
    // The single latencies go back rather than a percentile; the parent works out the p95 from
    // them.
    return { { QStringLiteral("idle_ms"), numbers(idle.latencyMs) },
             { QStringLiteral("drawing_ms"), numbers(drawing.latencyMs) },
             { QStringLiteral("device_pixel_ratio"), window.board->canvas()->devicePixelRatioF() } };
}

} // namespace

// The child's side of runChild. The JSON has to be the last line on stdout, and any status but 0
// makes the parent drop the result.
int scaleChildMain(const Options &options)
{
    QJsonObject json;
    if (options.scaleChild == QLatin1String("drawing")) {
        json = drawingChild(options);
    } else if (options.scaleChild == QLatin1String("clicks")) {
        json = clicksChild(options);
    } else {
        std::fprintf(stderr, "bench_window: no child measurement %s\n", qPrintable(options.scaleChild));
        return 2;
    }
    std::printf("%s\n", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
    return 0;
}

QJsonObject scalesBenchmark(const Options &options)
{
    // Seconds of each drawing, by path and scale.
    std::map<QString, std::map<QString, std::vector<double>>> seconds;
    // One value a child, by path only: the start-ups at all the scales are pooled.
    std::map<QString, std::vector<double>> startMs;
    int pixels = 0;
    constexpr int scaleCount = int(std::size(scales));
    for (int round = 0; round < options.scaleRounds; ++round) {
        for (int k = 0; k < scaleCount; ++k) {
            // Up the scales in one round, down in the next.
            const double scale = scales[round % 2 ? scaleCount - 1 - k : k];
            for (int p = 0; p < 2; ++p) {
                // Changes which path goes first from one scale to the next, and for the same scale
                // from one round to the next. Scale 1 is k = 0 in round 0, sum 0, direct first; in
                // round 1 it is k = 4, sum 5, Qt's first.
                const Path &path = paths[(p + round + k) % 2];
                const QJsonObject child = runChild(QStringLiteral("drawing"), scale, path, options);
                std::vector<double> &mine = seconds[QLatin1String(path.key)][scaleKey(scale)];
                const std::vector<double> times = doubles(child.value(QStringLiteral("seconds")));
                mine.insert(mine.end(), times.begin(), times.end());
                // The maximum keeps the count when a failed child reads as 0.
                pixels = std::max(pixels, child.value(QStringLiteral("pixels")).toInt());
                // Without this test a failed child would add a start-up time of 0 and pull the
                // median down.
                if (child.contains(QStringLiteral("start_ms")))
                    startMs[QLatin1String(path.key)].push_back(child.value(QStringLiteral("start_ms")).toDouble());
            }
        }
    }

    std::printf("\nScales: the built-in drawing (mode 0, %d pixels), start until the display has it, "
                "%d drawings a child, %d round(s); median s (min-max), and / scale 1 of the medians\n",
                pixels, options.scaleRepeats, options.scaleRounds);
    std::printf("%-7s%24s%10s%24s%10s%14s\n", "scale", "direct s", "/ 1", "Qt's path s", "/ 1", "Qt's us/px");
    QJsonObject byPath[2];
    for (const double scale : scales) {
        std::printf("%-7g", scale);
        for (int p = 0; p < 2; ++p) {
            const std::vector<double> &mine = seconds[QLatin1String(paths[p].key)][scaleKey(scale)];
            const double atOne = median(seconds[QLatin1String(paths[p].key)][scaleKey(1)]);
            // Each path is held against its own time at scale 1: 0.6 s over 0.4 s gives 1.50. With
            // no time at scale 1 it is 0 instead of a division by zero.
            const double ratio = atOne > 0 ? median(mine) / atOne : 0;
            std::printf("%12.3f (%.3f-%.3f)%10.2f", median(mine), minimum(mine), maximum(mine), ratio);
            QJsonObject cell{ { QStringLiteral("median_s"), jsonNumber(median(mine)) },
                              { QStringLiteral("min_s"), jsonNumber(minimum(mine)) },
                              { QStringLiteral("max_s"), jsonNumber(maximum(mine)) },
                              { QStringLiteral("over_scale_1"), jsonNumber(ratio) } };
            // For Qt's path only, over the picture's pixels and not the screen's: 0.9 s for
            // 300,000 pixels is 3 us each.
            if (p == 1 && pixels > 0)
                cell.insert(QStringLiteral("us_per_pixel"), jsonNumber(median(mine) * 1e6 / pixels));
            byPath[p].insert(scaleKey(scale), cell);
        }
        // The same figure closes the row, printed after the loop because it stands to the right of
        // both paths.
        std::printf("%14.1f\n", pixels > 0 ? median(seconds["qt_path"][scaleKey(scale)]) * 1e6 / pixels : 0.0);
    }

    std::printf("\nStart-up, main() to the board's first paint, every child: direct path (Qt's X11 repaints with shared "
                "memory) %.1f ms (%.1f-%.1f), Qt's path (through the socket) %.1f ms (%.1f-%.1f), medians\n",
                median(startMs["direct"]), minimum(startMs["direct"]), maximum(startMs["direct"]),
                median(startMs["qt_path"]), minimum(startMs["qt_path"]), maximum(startMs["qt_path"]));
    std::printf("\nClicks at scale %g sent by another process to the board's centre, %d per batch, %d batch(es) "
                "each, idle and during a drawing in turn, in a child a path\n",
                clickScale, options.presses, options.latencyRounds);
    std::printf("%-12s%14s%16s%10s\n", "path", "p95 idle ms", "p95 drawing ms", "ratio");
    QJsonObject clicks;
    for (const Path &path : paths) {
        // One child a path takes all the batches, so idle and drawing clicks are compared within
        // the same process and window.
        const QJsonObject child = runChild(QStringLiteral("clicks"), clickScale, path, options);
        const double idle = percentile(doubles(child.value(QStringLiteral("idle_ms"))), 95);
        const double drawing = percentile(doubles(child.value(QStringLiteral("drawing_ms"))), 95);
        // An idle p95 of 2 ms and a drawing's of 3 ms give 1.50; without an idle figure above 0
        // the ratio is given as 0.
        const double ratio = idle > 0 ? drawing / idle : 0;
        std::printf("%-12s%14.3f%16.3f%10.2f\n", path.label, idle, drawing, ratio);
        clicks.insert(QLatin1String(path.key), QJsonObject{ { QStringLiteral("p95_idle_ms"), jsonNumber(idle) },
                                                            { QStringLiteral("p95_drawing_ms"), jsonNumber(drawing) },
                                                            { QStringLiteral("p95_ratio"), jsonNumber(ratio) } });
    }
    std::fflush(stdout);
    // The start-up times and the clicks are members beside "scales", not inside it.
    return { { QStringLiteral("scales"), QJsonObject{ { QStringLiteral("direct"), byPath[0] },
                                                      { QStringLiteral("qt_path"), byPath[1] } } },
             { QStringLiteral("start_ms"), QJsonObject{ { QStringLiteral("direct"), jsonNumber(median(startMs["direct"])) },
                                                        { QStringLiteral("qt_path"), jsonNumber(median(startMs["qt_path"])) } } },
             { QStringLiteral("clicks_at_1_5"), clicks } };
}

} // namespace bench
