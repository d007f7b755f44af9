// Engine cost per beam and per source pixel, each beside a QPainter peer that
// does the same work the way a plain Qt program would. pair.py puts the pairs
// side by side.

#include "render/lineraster.h"
#include "render/modlaser.h"
#include "render/picturesurface.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <vector>

using lineraster::ClippedLine;

namespace {

// The default picture's geometry.
constexpr QSize kSource(180, 67);
constexpr QSize kTarget(401, 241);
constexpr QPoint kSourcePoint(200, 120);

// The off-board run: a picture far larger than the board.
constexpr QSize kBigSource(6000, 4000);
constexpr int kPeerColumns = 20;

struct Beam
{
    QPoint from;
    QPoint to;
    qint32 colour;
};

// Any colour will do, as long as consecutive beams differ.
qint32 colourAt(int x, int y)
{
    return qint32((quint32(x) * 2654435761u ^ quint32(y) * 40503u) & 0xFFFFFFu);
}

// One beam per source pixel, in the order and geometry RenderLaser uses.
const std::vector<Beam> &beams(int mode)
{
    static std::vector<Beam> cache[4];
    std::vector<Beam> &list = cache[mode];
    if (!list.empty())
        return list;
    const int right = kTarget.width();
    const int bottom = kTarget.height();
    const auto add = [&](int x, int y) {
        const QPoint pixel(x, y);
        switch (mode) {
        case 0: list.push_back({QPoint(right, bottom), pixel, colourAt(x, y)}); break;
        case 1: list.push_back({kSourcePoint, pixel, colourAt(x, y)}); break;
        case 2: list.push_back({pixel, QPoint(right, y), colourAt(x, y)}); break;
        default: list.push_back({QPoint(x, bottom), pixel, colourAt(x, y)}); break;
        }
    };
    if (mode == 3) {
        for (int y = 0; y < kSource.height(); ++y)
            for (int x = 0; x < kSource.width(); ++x)
                add(x, y);
    } else {
        for (int x = 0; x < kSource.width(); ++x)
            for (int y = 0; y < kSource.height(); ++y)
                add(x, y);
    }
    return list;
}

// Scaled by 1e-9 so the inverted rate reads in nanoseconds, not seconds.
benchmark::Counter nsPer(double items)
{
    return benchmark::Counter(items * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void reportBeams(benchmark::State &state, std::size_t count)
{
    state.SetItemsProcessed(state.iterations() * int64_t(count));
    state.counters["ns_per_beam"] = nsPer(double(count));
}

void BM_BeamOurs(benchmark::State &state)
{
    const std::vector<Beam> &list = beams(int(state.range(0)));
    PictureSurface target(kTarget, 0x000000);
    for (auto _ : state) {
        for (const Beam &beam : list)
            target.Line(beam.from.x(), beam.from.y(), beam.to.x(), beam.to.y(), beam.colour);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.image().constBits());
    reportBeams(state, list.size());
}

void BM_BeamQPainter(benchmark::State &state)
{
    const std::vector<Beam> &list = beams(int(state.range(0)));
    QImage target(kTarget, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (auto _ : state) {
        for (const Beam &beam : list) {
            painter.setPen(QPen(QColor(PictureSurface::toRgb(beam.colour)), 1));
            painter.drawLine(beam.from, beam.to);
        }
        benchmark::ClobberMemory();
    }
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    reportBeams(state, list.size());
}

// Each beam's pixel count written as one horizontal run, one 32-bit store
// at a time as a beam's pixels must be (the volatile keeps the compiler from
// widening them), or with the wide stores that only a horizontal beam can use.
void storeRuns(benchmark::State &state, bool wide)
{
    const std::vector<Beam> &list = beams(int(state.range(0)));
    QImage target(kTarget, QImage::Format_RGB32);
    target.fill(Qt::black);
    std::vector<int> counts;
    counts.reserve(list.size());
    for (const Beam &beam : list)
        counts.push_back(int(ClippedLine(beam.from, beam.to, target.rect()).count()));

    QRgb *const bits = reinterpret_cast<QRgb *>(target.bits());
    const qsizetype stride = target.bytesPerLine() / qsizetype(sizeof(QRgb));
    const int height = target.height();
    for (auto _ : state) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            QRgb *const row = bits + qsizetype(i % height) * stride;
            const QRgb rgb = PictureSurface::toRgb(list[i].colour);
            if (wide) {
                std::fill(row, row + counts[i], rgb);
            } else {
                volatile QRgb *const pixel = row;
                for (int x = 0; x < counts[i]; ++x)
                    pixel[x] = rgb;
            }
        }
        benchmark::DoNotOptimize(bits);
        benchmark::ClobberMemory();
    }
    reportBeams(state, list.size());
    state.counters["pixels_per_beam"] = double(std::accumulate(counts.begin(), counts.end(), int64_t(0))) / double(counts.size());
}

// The store floor.
void BM_BeamFloor(benchmark::State &state)
{
    storeRuns(state, false);
}

// A harder floor that no sloped beam can reach.
void BM_BeamFill(benchmark::State &state)
{
    storeRuns(state, true);
}

const QImage &bigPicture()
{
    static const QImage picture = [] {
        QImage image(kBigSource, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = PictureSurface::toRgb(colourAt(x, y));
        }
        return image;
    }();
    return picture;
}

void BM_OffBoardOurs(benchmark::State &state)
{
    PictureSurface source(QSize(), 0x000000, true);
    source.setPicture(bigPicture());
    // The first stroke would copy the shared picture; do it outside the timing.
    source.PSet(0, 0, source.Point(0, 0));
    PictureSurface target(kTarget, 0x000000);
    modLaser::setEventPump([] {});

    for (auto _ : state) {
        modLaser::bRunning = true;
        modLaser::RenderLaser(source, target, 0, false, 0, 0);
    }
    modLaser::setEventPump({});

    const int64_t pixels = int64_t(kBigSource.width()) * kBigSource.height();
    const QSize onBoard = kBigSource.boundedTo(kTarget);
    state.counters["ns_per_pixel"] = nsPer(double(pixels));
    state.counters["off_board_pixels"] = double(pixels - int64_t(onBoard.width()) * onBoard.height());
}

void BM_OffBoardQPainter(benchmark::State &state)
{
    const QImage &picture = bigPicture();
    QImage target(kTarget, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter painter(&target);
    const QPoint corner(kTarget.width(), kTarget.height());

    for (auto _ : state) {
        for (int x = 0; x < kPeerColumns; ++x) {
            for (int y = 0; y < picture.height(); ++y) {
                painter.setPen(QColor(picture.pixel(x, y)));
                painter.drawLine(corner, QPoint(x, y));
                painter.drawPoint(x, y);
            }
        }
        benchmark::ClobberMemory();
    }
    painter.end();
    benchmark::DoNotOptimize(target.constBits());

    const int64_t pixels = int64_t(kPeerColumns) * picture.height();
    const int64_t onBoard = int64_t(std::min(kPeerColumns, kTarget.width())) * std::min(picture.height(), kTarget.height());
    state.counters["ns_per_pixel"] = nsPer(double(pixels));
    state.counters["off_board_pixels"] = double(pixels - onBoard);
}

} // namespace

BENCHMARK(BM_BeamOurs)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeamQPainter)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeamFloor)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BeamFill)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OffBoardOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OffBoardQPainter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
