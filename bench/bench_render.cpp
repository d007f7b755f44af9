// What `velmora --render` costs beside the engine's own time for the same
// drawing: the built-in picture and a 6000 x 4000 photo, laser from the
// corner, Watchable, 30 fps, into an animated WebP and a PNG.
//
// bench_render [repetitions]   (median of each, 5 by default)

#include "platform/webpwriter.h"
#include "render/modlaser.h"
#include "render/picturesurface.h"
#include "render/recording.h"
#include "resources/resources.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A photo's worth of detail: smooth light over the whole picture with
// grain on it, so that no two neighbouring pixels need be alike.
QImage photo(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    quint32 grain = 12345;
    for (int y = 0; y < size.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = int(grain >> 28) - 8;
            const int red = std::clamp(int(128 + 100 * std::sin(x * 0.003)) + noise, 0, 255);
            const int green = std::clamp(int(128 + 100 * std::cos(y * 0.004)) + noise, 0, 255);
            const int blue = std::clamp((x + y) * 255 / (size.width() + size.height()) + noise, 0, 255);
            row[x] = qRgb(red, green, blue);
        }
    }
    return picture;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds of one call, the median of `repetitions`.
double timeMs(int repetitions, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

class WebPSink : public recording::FrameSink
{
public:
    bool addFrame(const QImage &board, qint64 timestampMs) override
    {
        return writer.addFrame(board, int(timestampMs));
    }
    bool end(qint64 timestampMs) override
    {
        endMs = int(timestampMs);
        return true;
    }
    platform::WebPAnimationWriter writer{ recording::boardSize };
    int endMs = 0;
};

class NoFrames : public recording::FrameSink
{
public:
    bool addFrame(const QImage &, qint64) override { return true; }
    bool end(qint64) override { return true; }
};

void measure(const char *name, const QImage &picture, int repetitions)
{
    const recording::Drawing drawing;
    const recording::Pace pace;

    // The engine alone: the window's start without a pump, on a board of
    // the window's size; a fresh source each time, as the band is drawn on it.
    const double engineMs = timeMs(repetitions, [&] {
        PictureSurface source(QSize(), 0x00FFFFFF, true);
        source.setPicture(picture);
        PictureSurface board(recording::boardSize, recording::boardBackColor);
        modLaser::setEventPump(nullptr);
        modLaser::bRunning = true;
        board.Cls();
        modLaser::RenderLaser(source, board, drawing.code, drawing.inverted, drawing.iSourceX, drawing.iSourceY);
    });

    qint64 frames = 0;
    qint64 steps = 0;
    qsizetype webpBytes = 0;
    const double webpMs = timeMs(repetitions, [&] {
        PictureSurface source(QSize(), 0x00FFFFFF, true);
        source.setPicture(picture);
        WebPSink sink;
        const recording::Outcome outcome = recording::record(source, drawing, pace, sink);
        webpBytes = sink.writer.finish(sink.endMs).size();
        frames = outcome.frames;
        steps = outcome.countedSteps;
    });

    qsizetype pngBytes = 0;
    const double pngMs = timeMs(repetitions, [&] {
        PictureSurface source(QSize(), 0x00FFFFFF, true);
        source.setPicture(picture);
        NoFrames sink;
        const recording::Outcome outcome = recording::record(source, drawing, pace, sink);
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        QImageWriter(&file, "png").write(outcome.board);
        pngBytes = file.size();
    });

    // The source's own set-up, which both sides include.
    const double setUpMs = timeMs(repetitions, [&] {
        PictureSurface source(QSize(), 0x00FFFFFF, true);
        source.setPicture(picture);
    });

    const double budgetMs = 2 * engineMs + 5.0 * double(frames);
    std::printf("%s (%d x %d), laser from the corner, Watchable, 30 fps\n", name, picture.width(), picture.height());
    std::printf("  counted steps %lld, frames made %lld\n", static_cast<long long>(steps), static_cast<long long>(frames));
    std::printf("  source set-up            %9.1f ms (in each figure below)\n", setUpMs);
    std::printf("  engine alone             %9.1f ms\n", engineMs);
    std::printf("  render to WebP           %9.1f ms  (%.2f ms a frame over the engine), %lld bytes\n", webpMs,
                (webpMs - engineMs) / double(std::max<qint64>(frames, 1)), static_cast<long long>(webpBytes));
    std::printf("  goal: 2 x engine + 5 ms a frame = %.1f ms: %s\n", budgetMs, webpMs <= budgetMs ? "met" : "MISSED");
    std::printf("  render to PNG            %9.1f ms, %lld bytes\n\n", pngMs, static_cast<long long>(pngBytes));
}

} // namespace

int main(int argc, char *argv[])
{
    const QCoreApplication application(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    measure("the built-in picture",
            resources::LoadResPicture(101, resources::PictureKind::Bitmap).convertToFormat(QImage::Format_RGB32),
            repetitions);
    measure("a photo", photo(QSize(6000, 4000)), repetitions);
    return 0;
}
