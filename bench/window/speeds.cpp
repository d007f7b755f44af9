// The Speed menu's paces in the real window: the counted steps a second
// that Watchable and Slow drawings of the built-in picture reach against
// their targets, the CPU the whole process takes meanwhile (beside the
// same process idle), how often the board is repainted where Qt repaints
// it, and clicks answered during a Watchable drawing against idle. On X11
// and on Wayland alike.

#include "clicks.h"
#include "measurements.h"

#include "render/drawingspeed.h"
#include "render/modlaser.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QEvent>
#include <QJsonObject>
#include <QListWidget>

#include <sys/resource.h>

#include <cstdio>
#include <optional>

namespace bench {

namespace {

// User and system time of the whole process, every thread, in ns.
qint64 cpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Whole seconds and microseconds are joined in 64 bits: 2 s and 500 us become 2 000 500 000
    // ns.
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Paint events on the board's canvas, and the longest gap between two.
struct PaintCounter : QObject
{
    int paints = 0;
    qint64 last = 0;
    qint64 longestGap = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 now = nowNs();
            // A zero `last` means no paint since the reset, so the first paint only starts the
            // clock and adds no gap.
            if (last)
                longestGap = std::max(longestGap, now - last);
            last = now;
            ++paints;
        }
        // False passes the event on to the canvas; true would swallow the paint and leave the
        // board stale.
        return false;
    }
};

// The first four fields are given at creation. The others build up over the rounds:
// longestPaintGapMs is a maximum, the rest are means, made by adding each round's value already
// divided by the number of rounds.
struct Paced
{
    const char *label;
    const char *key;
    QAction *entry;
    modLaser::DrawingSpeed speed;
    double seconds = 0;
    double stepsPerSecond = 0;
    double cpuShare = 0;
    double paintsPerSecond = 0;
    double longestPaintGapMs = 0;
};

} // namespace

QJsonObject speedsBenchmark(frmMain &window, const Options &options, bool wayland, std::optional<QPoint> clickAt)
{
    const char *platform = wayland ? "Wayland" : "X11";
    // Sets the mode and one option whatever the window held before, so that each round draws under
    // the same settings.
    window.lstChoices[0]->setCurrentRow(0);
    window.lstOpts[0]->item(0)->setCheckState(Qt::Unchecked);
    // Every step of the built-in picture touches the board.
    const int steps = sourcePixels(window);
    PaintCounter counter;
    window.board->canvas()->installEventFilter(&counter);

    // The menu entry sets the pace that is drawn and the enumerator gives the target it is
    // compared with, so both in a row must name the same speed.
    Paced paced[] = { { "watchable", "watchable", window.mnuWatchable, modLaser::DrawingSpeed::Watchable },
                      { "slow", "slow", window.mnuSlow, modLaser::DrawingSpeed::Slow } };
    std::vector<double> idleShares;
    for (int round = 0; round < options.speedRounds; ++round) {
        for (Paced &each : paced) {
            each.entry->trigger();
            // Reset for each drawing; clearing `last` also keeps the pause since the previous
            // drawing out of the longest gap.
            counter.paints = 0;
            counter.last = 0;
            counter.longestGap = 0;
            // Read outside the wall clock's readings, so the CPU span encloses the wall span it is
            // divided by.
            const qint64 cpuStart = cpuNs();
            const qint64 start = nowNs();
            // The figures rely on this call returning only when the drawing is over.
            window.cmdActionClick(0);
            const qint64 end = nowNs();
            const qint64 cpuEnd = cpuNs();
            each.seconds += double(end - start) / 1e9 / options.speedRounds;
            // A mean of the rounds' rates, not all steps over all time: 1200 steps in 2 s and
            // again in 3 s give (600 + 400) / 2 = 500 a second, not 2400 / 5 = 480.
            each.stepsPerSecond += steps / (double(end - start) / 1e9) / options.speedRounds;
            // A share of 0.25 is a quarter of one core; several busy threads together can pass 1.
            each.cpuShare += double(cpuEnd - cpuStart) / double(end - start) / options.speedRounds;
            each.paintsPerSecond += counter.paints / (double(end - start) / 1e9) / options.speedRounds;
            // Covers only time between two paints, not the wait before the first or after the
            // last, and stays 0 with fewer than two paints.
            each.longestPaintGapMs = std::max(each.longestPaintGapMs, double(counter.longestGap) / 1e6);
            settle(200);
        }
        // The same process idle about as long as a Watchable drawing: its windows' timers.
        const qint64 cpuStart = cpuNs();
        const qint64 start = nowNs();
        settle(2400);
        idleShares.push_back(double(cpuNs() - cpuStart) / double(nowNs() - start));
    }
    // Taken off here so that paints during the click batches below are not counted.
    window.board->canvas()->removeEventFilter(&counter);

    std::printf("\nPaced drawings (%s), built-in picture in mode 0, %d counted steps, mean of %d round(s); CPU: the "
                "whole process, all threads, %% of one core\n",
                platform, steps, options.speedRounds);
    std::printf("%-12s%10s%12s%10s%10s%10s%12s%16s\n", "speed", "target/s", "reached/s", "ratio", "seconds", "CPU %",
                "paints/s", "longest gap ms");
    QJsonObject json;
    for (const Paced &each : paced) {
        const int target = modLaser::stepsPerSecond(each.speed);
        // A ratio of 0.98 means the drawing ran 2 % behind its target.
        std::printf("%-12s%10d%12.0f%10.3f%10.3f%10.2f%12.1f%16.1f\n", each.label, target, each.stepsPerSecond,
                    each.stepsPerSecond / target, each.seconds, each.cpuShare * 100, each.paintsPerSecond,
                    each.longestPaintGapMs);
        json.insert(QLatin1String(each.key),
                    QJsonObject{ { QStringLiteral("steps_per_second"), jsonNumber(each.stepsPerSecond) },
                                 { QStringLiteral("ratio_to_target"), jsonNumber(each.stepsPerSecond / target) },
                                 { QStringLiteral("cpu_percent"), jsonNumber(each.cpuShare * 100) },
                                 { QStringLiteral("paints_per_second"), jsonNumber(each.paintsPerSecond) } });
    }
    // A median, unlike the means above, so one disturbed idle round among several hardly moves it.
    const double idleShare = median(idleShares);
    std::printf("%-12s%10s%12s%10s%10s%10.2f\n", "idle", "", "", "", "", idleShare * 100);
    json.insert(QStringLiteral("idle_cpu_percent"), jsonNumber(idleShare * 100));

    // On Wayland the caller must supply the place to click; without it the batches are skipped and
    // the JSON has no latency keys. On X11 an empty clickAt is accepted.
    if (options.latency && (!wayland || clickAt)) {
        listen(window);
        Condition idle(QStringLiteral("idle"), false);
        Condition drawing(QStringLiteral("watchable"), true);
        // The loop above ended on Slow, so the pace has to be chosen again before the batches.
        window.mnuWatchable->trigger();
        for (int round = 0; round < options.latencyRounds; ++round) {
            // Batches alternate, so a slow change in the machine's load falls on both conditions.
            for (Condition *condition : { &idle, &drawing }) {
                measureLatency(window, options, *condition, clickAt);
                settle(200);
            }
        }
        std::printf("Clicks during a Watchable drawing (%s), %d per batch %.1f ms apart, %d batch(es) each\n", platform,
                    options.presses, options.gapMs, options.latencyRounds);
        std::printf("%-12s%10s%10s%10s%8s%8s%10s\n", "condition", "p50 ms", "p95 ms", "max ms", "sent", "arrived",
                    "in draw");
        for (const Condition *c : { &idle, &drawing })
            std::printf("%-12s%10.3f%10.3f%10.3f%8d%8d%10d\n", qPrintable(c->label), c->p50(), c->p95(), c->maxMs(),
                        c->sent, c->arrived, c->whileDrawing);
        const double ratio = drawing.p95() / idle.p95();
        std::printf("%-34s%8.2f\n", "p95 watchable / p95 idle", ratio);
        json.insert(QStringLiteral("latency_p95_ratio"), jsonNumber(ratio));
        json.insert(QStringLiteral("latency_idle_p95_ms"), jsonNumber(idle.p95()));
        json.insert(QStringLiteral("latency_watchable_p95_ms"), jsonNumber(drawing.p95()));
    }
    // The pace stays with the window after the measurement, so it is set to full speed for
    // whatever draws there next.
    window.mnuFullSpeed->trigger();
    std::fflush(stdout);
    // Two names, so results from both platforms can stand in one JSON object without one replacing
    // the other.
    return { { wayland ? QStringLiteral("wayland_speeds") : QStringLiteral("speeds"), json } };
}

} // namespace bench
