// Where a drawing's time goes, step by step: each pump and each pixel's
// engine work in between (the beam, and on the direct path its sending),
// from one drawing per window with a clock around the same pump. Long steps
// are what a click that arrives during a drawing waits behind.

#include "measurements.h"

#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "ui/main/frmmain.h"

#include <QJsonObject>
#include <QListWidget>

#include <algorithm>
#include <cstdio>

namespace bench {

QJsonObject stepsBenchmark(frmMain &ours, frmMain &oursQt)
{
    std::printf("\nSteps of one drawing (a pump per pixel; the engine's work for the pixel in between), us\n");
    std::printf("%-16s%-8s%10s%10s%10s%10s%10s%12s\n", "window", "part", "p50", "p99", "max", ">1 ms", ">4 ms",
                "total ms");
    struct Window
    {
        const char *label;
        const char *key;
        frmMain *window;
    };
    const Window windows[] = { { "ours", "ours", &ours }, { "ours, Qt path", "ours_qt_path", &oursQt } };
    QJsonObject steps;
    for (const Window &w : windows) {
        std::vector<double> pumps;
        std::vector<double> engine;
        // Zero marks that no pump has run yet, so the first pump yields no engine time.
        qint64 lastEnd = 0;
        modLaser::setEventPump([&] {
            const qint64 start = nowNs();
            // Engine time runs from the end of one pump to the start of the next. Pumps at 0 to 10
            // us and 25 to 32 us give pump times 10 and 7 and one engine time, 15. Testing
            // bRunning leaves out spans with no drawing under way.
            if (lastEnd && modLaser::bRunning)
                engine.push_back(double(start - lastEnd) / 1e3);
            platform::chosenPump().pump();
            lastEnd = nowNs();
            // Tested anew, since the flag may have changed while the pump ran.
            if (modLaser::bRunning)
                pumps.push_back(double(lastEnd - start) / 1e3);
        });
        w.window->lstChoices[0]->setCurrentRow(0);
        w.window->cmdActionClick(0);
        // The timing pump refers to the vectors and lastEnd of this loop turn, so it must be
        // replaced before they go out of scope, and before settle.
        modLaser::setEventPump(platform::chosenPump().pump);
        settle(150);
        const std::pair<const char *, const std::vector<double> *> parts[] = { { "pump", &pumps },
                                                                             { "engine", &engine } };
        for (const auto &[part, values] : parts) {
            // A plain pointer, because a lambda cannot capture a structured binding before C++20.
            const std::vector<double> *series = values;
            const auto over = [series](double us) {
                // Values are in microseconds, so the limits 1000 and 4000 below are 1 ms and 4 ms;
                // a value equal to the limit is not counted.
                return std::count_if(series->begin(), series->end(), [us](double v) { return v > us; });
            };
            double total = 0;
            for (const double v : *values)
                total += v;
            const double max = maximum(*values);
            std::printf("%-16s%-8s%10.1f%10.1f%10.1f%10ld%10ld%12.1f\n", w.label, part, percentile(*values, 50),
                        percentile(*values, 99), max, long(over(1000)), long(over(4000)), total / 1e3);
            // Window key and part form the name, as in "ours_qt_path_engine".
            steps.insert(QStringLiteral("%1_%2").arg(QLatin1String(w.key), QLatin1String(part)),
                         QJsonObject{ { QStringLiteral("p50"), jsonNumber(percentile(*values, 50)) },
                                      { QStringLiteral("p99"), jsonNumber(percentile(*values, 99)) },
                                      { QStringLiteral("max"), jsonNumber(max) } });
        }
    }
    std::fflush(stdout);
    return { { QStringLiteral("steps_us"), steps } };
}

} // namespace bench
