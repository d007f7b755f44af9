// The gated pump beside the plain one, in one run, interleaved, on large
// photos opened through the program's loader: the off-board pixel against a
// bare processEvents() from the same pause, start to "Done" of whole
// drawings, the caption timer's ticks during them, and clicks from another
// process during a large drawing.

#include "clicks.h"
#include "measurements.h"

#include "platform/eventpump.h"
#include "platform/pictureloader.h"
#include "render/modlaser.h"
#include "resources/version.h"
#include "ui/main/frmmain.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace bench {

namespace {

// One side of the comparison. It gathers the samples of a pump over all the rounds, so the tables
// show medians of interleaved runs and a slow spell of the machine does not fall on one pump
// alone.
struct Pump
{
    Pump(const char *label, platform::PumpFunction pump) : label(label), pump(pump) {}

    // Kept as a bare pointer, so the text has to outlive the Pump, as a string literal does. It
    // names the table rows and is also the key in the JSON.
    const char *label;
    platform::PumpFunction pump;
    OffBoardBlocks offBoard;
    // Start to "Done" of each drawing, by its key.
    std::map<std::string, std::vector<double>> doneSeconds;
    // Intervals from all of this pump's drawings in one list, whichever picture was drawn, while
    // doneSeconds is kept apart by drawing.
    std::vector<double> tickMs;
};

// Start to "Done" as the user sees it: from the start button's handler to
// the caption saying so; and the caption timer's intervals meanwhile.
struct Drawing
{
    const char *label;
    // Indexes Pump::doneSeconds and names the result in the JSON, so it has to differ between
    // drawings or their times would be mixed.
    const char *key;
    // Not owned: it points into a picture loaded by pumpsBenchmark, which has to stay alive
    // through every round.
    const QImage *picture;
    // Picks both the choice list and the start button that belongs to it.
    int panel;
};

// Makes one whole drawing with the given pump, adding one time to doneSeconds and the timer
// intervals to tickMs. The pump stays set afterwards, so the caller has to put the program's own
// choice back.
void measureDone(frmMain &window, const Drawing &drawing, Pump &pump)
{
    // Has to match the window's caption to the letter, because the wait below ends on nothing
    // else. The macro must be a string literal, as it is joined to the rest at compile time.
    const QString done = QStringLiteral(VELMORA_CAPTION " - Done");
    window.pic.setPicture(*drawing.picture);
    window.lstChoices[drawing.panel]->setCurrentRow(0);
    modLaser::setEventPump(pump.pump);
    // Zero means no tick has been seen yet in this drawing. An interval needs two ticks while
    // running, so the wait for the first one is not counted: ticks at 5, 15 and 26 ms give 10 and
    // 11.
    qint64 lastTick = 0;
    // The lambda holds references to locals of this call, so the connection must be cut before the
    // function returns; the timer belongs to the window and lives on.
    const QMetaObject::Connection ticks = QObject::connect(window.tmrRun, &QTimer::timeout, [&] {
        const qint64 now = nowNs();
        if (modLaser::bRunning && lastTick)
            pump.tickMs.push_back(double(now - lastTick) / 1e6);
        lastTick = modLaser::bRunning ? now : 0;
    });
    const qint64 start = nowNs();
    // The handler is called directly, so the time holds no delivery of a click event.
    window.cmdActionClick(drawing.panel);
    // Sleeps until events arrive instead of spinning. If the caption already says so when the
    // handler returns, no event is waited for.
    while (window.windowTitle() != done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    pump.doneSeconds[drawing.key].push_back(double(nowNs() - start) / 1e9);
    QObject::disconnect(ticks);
    // Comes after the clock was read, so this pause is in no result.
    settle(100);
}

} // namespace

// Runs three comparisons in turn: off-board pixels, whole drawings, clicks. The result has the
// single member "pumps", which is null when there is nothing to compare, so a reader of the JSON
// finds the key either way. The window's picture, selected row and event pump are all changed on
// the way.
QJsonObject pumpsBenchmark(frmMain &window, const Options &options)
{
    if (!platform::gateSeesPostedEvents()) {
        std::printf("\nEvent pumps: the gate does not see posted events here; nothing to compare\n");
        return { { QStringLiteral("pumps"), QJsonValue::Null } };
    }
    Pump gated("gated", platform::gatedPumpEvents);
    Pump plain("plain", platform::pumpEvents);
    Pump *const pumps[] = { &gated, &plain };

    // Has to outlive both loads below, since the directory and the photos in it are deleted with
    // this object.
    QTemporaryDir dir;
    const LoadedPicture large = pictureloader::LoadPicture(writePhoto(dir, 6000, 4000));
    const LoadedPicture medium = pictureloader::LoadPicture(writePhoto(dir, 4000, 3000));
    // One failed photo ends the whole measurement, and the problem printed is that of the first
    // one that failed.
    if (!large.ok() || !medium.ok()) {
        std::printf("\nEvent pumps: %s\n", qPrintable(large.ok() ? medium.problem : large.problem));
        return { { QStringLiteral("pumps"), QJsonValue::Null } };
    }

    // Off-board pixels, the two pumps taking turns.
    window.pic.setPicture(large.picture);
    constexpr int blocks = 6;
    for (int round = 0; round < options.rounds; ++round) {
        for (Pump *pump : pumps)
            measureOffBoard(window, pump->pump, blocks, pump->offBoard);
    }
    // The count is per pump: 5 rounds of 6 blocks make 30.
    std::printf("\nEvent pumps: 6000 x 4000 JPEG, mode 0, ns per off-board pixel (medians of %d interleaved "
                "blocks of %lld pixels, each beside %lld bare processEvents() from the same pause)\n",
                options.rounds * blocks, offBoardBlock, offBoardBlock);
    std::printf("%-8s%12s%14s%12s%10s%10s\n", "pump", "ns/pixel", "bare pump ns", "ours/bare", "min", "max");
    QJsonObject offBoard;
    for (const Pump *pump : pumps) {
        const OffBoardBlocks &blocksOf = pump->offBoard;
        // The ratio is the median of the blocks' own ratios, not the quotient of the two medians
        // beside it. Drawn 10, 20, 90 over bare 10, 40, 30 gives 1, 0.5 and 3, so 1, where the
        // medians would give 20/30.
        std::printf("%-8s%12.1f%14.1f%12.3f%10.3f%10.3f\n", pump->label, median(blocksOf.drawn),
                    median(blocksOf.bare), median(blocksOf.ratio), minimum(blocksOf.ratio), maximum(blocksOf.ratio));
        offBoard.insert(QLatin1String(pump->label),
                        QJsonObject{ { QStringLiteral("ns"), jsonNumber(median(blocksOf.drawn)) },
                                     { QStringLiteral("bare_ns"), jsonNumber(median(blocksOf.bare)) },
                                     { QStringLiteral("ratio"), jsonNumber(median(blocksOf.ratio)) } });
    }

    const Drawing drawings[] = { { "6000 x 4000, laser from the corner", "laser_6000x4000", &large.picture, 0 },
                                 { "4000 x 3000, horizontal sweep", "sweep_4000x3000", &medium.picture, 1 } };
    // The pumps are the innermost loop, so both make the same drawing one straight after the
    // other. With 3 rounds that is 3 x 2 x 2 = 12 drawings.
    for (int round = 0; round < options.doneRounds; ++round) {
        for (const Drawing &drawing : drawings) {
            for (Pump *pump : pumps)
                measureDone(window, drawing, *pump);
        }
    }
    // measureDone left the last pump of the loop in place.
    modLaser::setEventPump(platform::chosenPump().pump);
    std::printf("\nStart to \"Done\" in the real window, s (median of %d round(s), pumps interleaved)\n",
                options.doneRounds);
    std::printf("%-38s%10s%10s%12s\n", "drawing", "gated", "plain", "plain/gated");
    QJsonObject startToDone;
    for (const Drawing &drawing : drawings) {
        const double gatedS = median(gated.doneSeconds[drawing.key]);
        const double plainS = median(plain.doneSeconds[drawing.key]);
        // Above 1 the gated pump is the faster: 6 s plain against 1.5 s gated prints 4.0.
        std::printf("%-38s%10.2f%10.2f%12.1f\n", drawing.label, gatedS, plainS, plainS / gatedS);
        startToDone.insert(QLatin1String(drawing.key), QJsonObject{ { QLatin1String(gated.label), jsonNumber(gatedS) },
                                                                   { QLatin1String(plain.label), jsonNumber(plainS) } });
    }
    std::printf("caption timer (10 ms) during those drawings, interval ms:\n");
    std::printf("%-8s%10s%10s%10s%10s%14s\n", "pump", "ticks", "mean", "min", "max", "max |x - 10|");
    QJsonObject captionTicks;
    for (const Pump *pump : pumps) {
        const std::vector<double> &t = pump->tickMs;
        double sum = 0;
        double worst = 0;
        for (const double v : t) {
            sum += v;
            // The 10 is written here and in the two headings above, so a different timer interval
            // needs all of them changed. Intervals of 9.5, 10 and 13 give a worst deviation of 3.
            worst = std::max(worst, std::fabs(v - 10.0));
        }
        // No intervals at all give a mean of 0 instead of a division by zero.
        const double mean = t.empty() ? 0 : sum / double(t.size());
        std::printf("%-8s%10zu%10.3f%10.3f%10.3f%14.3f\n", pump->label, t.size(), mean, minimum(t), maximum(t),
                    worst);
        captionTicks.insert(QLatin1String(pump->label),
                            QJsonObject{ { QStringLiteral("mean"), jsonNumber(mean) },
                                         { QStringLiteral("max"), jsonNumber(maximum(t)) },
                                         { QStringLiteral("worst_deviation"), jsonNumber(worst) } });
    }

    // Clicks from another process during a large drawing, beside the same
    // window idle.
    window.pic.setPicture(large.picture);
    window.lstChoices[0]->setCurrentRow(0);
    listen(window);
    QJsonObject clickMs;
    {
        ServerStamps stamps;
        Condition idle(QStringLiteral("idle"), false);
        Condition drawingGated(QStringLiteral("large drawing, gated"), true);
        Condition drawingPlain(QStringLiteral("large drawing, plain"), true);
        // Idle clicks are taken with the gated pump only, and that one row is the base for both
        // drawing rows.
        const std::pair<Condition *, const Pump *> rows[] = {
            { &idle, &gated }, { &drawingGated, &gated }, { &drawingPlain, &plain }
        };
        for (int round = 0; round < options.latencyRounds; ++round) {
            for (const auto &[condition, pump] : rows) {
                // Set before each batch, as the batch before may have run with the other pump.
                modLaser::setEventPump(pump->pump);
                measureLatency(window, options, *condition);
                settle(200);
            }
        }
        modLaser::setEventPump(platform::chosenPump().pump);
        std::printf("\nClicks during a 6000 x 4000 drawing (XTest, %d per batch %.1f ms apart, %d batch(es), "
                    "interleaved)\n",
                    options.presses, options.gapMs, options.latencyRounds);
        std::printf("%-24s%10s%10s%10s%12s\n", "condition", "p50 ms", "p95 ms", "max ms", "p95/idle");
        for (const auto &row : rows) {
            const Condition &c = *row.first;
            // The idle row therefore shows 1. An idle p95 of 2 ms and a drawing's of 5 ms give
            // 2.50.
            const double ratio = c.p95() / idle.p95();
            std::printf("%-24s%10.3f%10.3f%10.3f%12.2f\n", qPrintable(c.label), c.p50(), c.p95(), c.maxMs(), ratio);
            clickMs.insert(c.key(), QJsonObject{ { QStringLiteral("p95"), jsonNumber(c.p95()) },
                                                 { QStringLiteral("ratio"), jsonNumber(ratio) } });
        }
    }
    std::fflush(stdout);
    window.LoadRes();
    return { { QStringLiteral("pumps"), QJsonObject{ { QStringLiteral("off_board"), offBoard },
                                                     { QStringLiteral("start_to_done_s"), startToDone },
                                                     { QStringLiteral("caption_tick_ms"), captionTicks },
                                                     { QStringLiteral("click_ms"), clickMs } } } };
}

} // namespace bench
