// A 6000 x 4000 photo in mode 0: nearly every pixel lies off the board, and
// its beam misses it too, so a pixel should cost about what the pump costs.
// From column 401 on, where every pixel is off the board, blocks of 100 000
// drawn pixels alternate with 100 000 bare processEvents() calls made from
// the same pause in the drawing (same timers, same window), so both see the
// same machine at the same moment; a million bare calls with the window idle
// are timed after each round as well.

#include "measurements.h"

#include "platform/eventpump.h"
#include "platform/pictureloader.h"
#include "render/modlaser.h"
#include "ui/main/frmmain.h"

#include <QJsonObject>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

// The first two drawings of the new picture, stepped: what a user waits
// for between two pumps, above all before the first one (the edge band).
void firstDrawings(frmMain &window)
{
    for (int drawingNumber = 1; drawingNumber <= 2; ++drawingNumber) {
        const qint64 clicked = nowNs();
        qint64 lastEnd = 0;
        double firstStep = 0;
        std::vector<double> steps;
        std::vector<double> pumps;
        modLaser::setEventPump([&] {
            const qint64 start = nowNs();
            if (lastEnd)
                steps.push_back(double(start - lastEnd) / 1e3);
            else
                firstStep = double(start - clicked) / 1e3;
            platform::chosenPump().pump();
            lastEnd = nowNs();
            pumps.push_back(double(lastEnd - start) / 1e3);
            if (pumps.size() == 200000)
                window.mnuStopClick();
        });
        window.lstChoices[0]->setCurrentRow(0);
        window.cmdActionClick(0);
        modLaser::setEventPump(platform::chosenPump().pump);
        std::printf("%sLarge picture, drawing %d, 200 000 pixels: start to first pump %.0f us, longest step "
                    "between pumps %.0f us; pump p50 %.1f us, max %.0f us\n",
                    drawingNumber == 1 ? "\n" : "", drawingNumber, firstStep, maximum(steps), percentile(pumps, 50),
                    maximum(pumps));
    }
}

} // namespace

QJsonObject largeBenchmark(frmMain &window, const Options &options)
{
    QTemporaryDir dir;
    const QString path = writePhoto(dir, 6000, 4000);

    const qint64 before = residentBytes();
    const LoadedPicture loaded = pictureloader::LoadPicture(path);
    if (!loaded.ok()) {
        std::printf("large picture: %s\n", qPrintable(loaded.problem));
        return { { QStringLiteral("large"), QJsonValue::Null } };
    }
    window.pic.setPicture(loaded.picture);
    const qint64 decoded = loaded.picture.sizeInBytes();

    firstDrawings(window);

    constexpr int blocks = 10;
    OffBoardBlocks offBoard;
    std::vector<double> idle;
    qint64 peakAfterDrawing = 0;
    for (int round = 0; round < options.rounds; ++round) {
        measureOffBoard(window, platform::chosenPump().pump, blocks, offBoard);
        peakAfterDrawing = std::max(peakAfterDrawing, residentBytes());

        const qint64 pumpStart = nowNs();
        for (qint64 i = 0; i < offBoardBlock * blocks; ++i)
            platform::pumpEvents();
        idle.push_back(double(nowNs() - pumpStart) / double(offBoardBlock * blocks));
    }
    const double ours = median(offBoard.drawn);
    const double bare = median(offBoard.bare);
    const double ratio = median(offBoard.ratio);
    const double bareIdle = median(idle);
    const double rise = double(peakAfterDrawing - before) / double(decoded);
    std::printf("\nLarge picture: 6000 x 4000 JPEG, mode 0, ns per off-board pixel\n"
                "(medians of %d interleaved blocks of %lld pixels and %lld bare pumps)\n",
                options.rounds * blocks, offBoardBlock, offBoardBlock);
    std::printf("ours per off-board pixel      %8.1f ns (%s pump)\n", ours,
                platform::chosenPump().kind == platform::PumpKind::Gated ? "gated" : "plain");
    std::printf("bare processEvents(), paused  %8.1f ns\n", bare);
    std::printf("ours / bare pump, per block   %8.2f (min %.2f, max %.2f)\n", ratio, minimum(offBoard.ratio),
                maximum(offBoard.ratio));
    std::printf("bare processEvents(), idle    %8.1f ns (ours / idle pump %.2f)\n", bareIdle, ours / bareIdle);
    std::printf("resident size rise            %8.1f MiB for a %.1f MiB decoded picture: %.2f x\n",
                double(peakAfterDrawing - before) / 1048576.0, double(decoded) / 1048576.0, rise);
    std::fflush(stdout);
    window.LoadRes();
    return { { QStringLiteral("large"),
               QJsonObject{ { QStringLiteral("ns_per_off_board_pixel"), jsonNumber(ours) },
                            { QStringLiteral("ns_per_bare_pump"), jsonNumber(bare) },
                            { QStringLiteral("ratio"), jsonNumber(ratio) },
                            { QStringLiteral("ns_per_idle_pump"), jsonNumber(bareIdle) },
                            { QStringLiteral("resident_rise_over_decoded"), jsonNumber(rise) } } } };
}

} // namespace bench
