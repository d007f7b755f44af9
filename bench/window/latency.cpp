// How fast the board answers clicks that another process sends while it
// draws and while it is idle, on the direct path and on Qt's.

#include "clicks.h"
#include "measurements.h"

#include <QJsonObject>

#include <cstdio>
#include <utility>

namespace bench {

// Collects the batches of all rounds in four Conditions, and only then works out the percentiles
// for the tables and the JSON.
QJsonObject latencyBenchmark(frmMain &ours, frmMain &oursQt, const Options &options)
{
    listen(ours);
    listen(oursQt);
    // Never used by name: it listens from its construction to its destruction, so it has to be
    // declared before the batches and outlive them.
    ServerStamps stamps;
    Condition idle(QStringLiteral("idle"), false);
    Condition drawing(QStringLiteral("drawing"), true);
    Condition idleQt(QStringLiteral("idle, Qt path"), false);
    Condition drawingQt(QStringLiteral("drawing, Qt path"), true);
    // Pointers, so that the batches of every round add to the same Condition.
    const std::pair<Condition *, frmMain *> rows[] = {
        { &idle, &ours }, { &drawing, &ours }, { &idleQt, &oursQt }, { &drawingQt, &oursQt }
    };
    // Each round visits all four rows, so a slow spell of the machine is spread over them. With 2
    // rounds of 150 presses, a row stands for 300 clicks.
    for (int round = 0; round < options.latencyRounds; ++round) {
        for (const auto &[condition, window] : rows) {
            measureLatency(*window, options, *condition);
            // Lets late repaints finish before the next row's clicks are timed.
            settle(200);
        }
    }

    std::printf("\nInput latency: clicks sent by another process through XTest to the board's centre, "
                "%d per batch %.1f ms apart, %d batch(es) per row, interleaved\n",
                options.presses, options.gapMs, options.latencyRounds);
    std::printf("%-18s%10s%10s%10s%8s%8s%10s%10s\n", "condition", "p50 ms", "p95 ms", "max ms", "sent", "arrived",
                "in draw", "drawings");
    QJsonObject latencyMs;
    for (const auto &row : rows) {
        const Condition &c = *row.first;
        std::printf("%-18s%10.3f%10.3f%10.3f%8d%8d%10d%10d\n", qPrintable(c.label), c.p50(), c.p95(), c.maxMs(),
                    c.sent, c.arrived, c.whileDrawing, c.drawings);
        latencyMs.insert(c.key(), QJsonObject{ { QStringLiteral("p50"), jsonNumber(c.p50()) },
                                               { QStringLiteral("p95"), jsonNumber(c.p95()) },
                                               { QStringLiteral("max"), jsonNumber(c.maxMs()) },
                                               { QStringLiteral("sent"), c.sent },
                                               { QStringLiteral("arrived"), c.arrived } });
    }
    std::printf("send -> the X server takes the fake press (its stamp, whole ms, so +-1); the rest of the "
                "latency is the server's output to us and Qt:\n");
    for (const auto &row : rows) {
        const Condition &c = *row.first;
        // A row without server stamps is left out of this table, since percentile() would show its
        // 0 as if it had been measured.
        if (c.serverMs.empty())
            continue;
        std::printf("%-18s%10.0f%10.0f%10.0f\n", qPrintable(c.label), percentile(c.serverMs, 50),
                    percentile(c.serverMs, 95), maximum(c.serverMs));
    }
    // Above 1 when clicks wait longer during a drawing: 6 ms against 4 ms gives 1.50. If no click
    // arrived in either row this is 0 / 0, which Qt writes to JSON as null.
    const double ratio = drawing.p95() / idle.p95();
    const double ratioQt = drawingQt.p95() / idleQt.p95();
    std::printf("%-34s%8.2f\n", "p95 drawing / p95 idle", ratio);
    std::printf("%-34s%8.2f\n", "p95 drawing / p95 idle, Qt path", ratioQt);
    std::fflush(stdout);
    return {
        { QStringLiteral("latency_ms"), latencyMs },
        { QStringLiteral("latency_p95_ratio"), jsonNumber(ratio) },
        { QStringLiteral("latency_p95_ratio_qt_path"), jsonNumber(ratioQt) },
    };
}

} // namespace bench
