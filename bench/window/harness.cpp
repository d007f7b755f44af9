/*
 * Turns the command line into Options and gives the measurements a common clock, event-loop
 * pauses, windows and statistics. A timed drawing runs from nowNs() through cmdActionClick() to
 * syncWithDisplay(), so work queued in the display server is part of its time. The event pump that
 * a drawing calls is shared by the whole process: measureOffBoard() puts in its own and sets the
 * chosen one again once the drawing has returned. makeWindow() likewise keeps its environment
 * variable set only while a window is being made.
 */
#include "harness.h"

#include "support/displaysync.h"
#include "render/modlaser.h"
#include "ui/main/frmmain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace bench {

// Skips the first argument, the program's name. A count that does not parse reads as 0 and is
// raised to 1, so that a loop over it runs at least once. Unknown arguments are reported and
// otherwise have no effect.
Options parseOptions(const QStringList &arguments)
{
    Options options;
    options.sender = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_sender");
    for (const QString &argument : arguments.mid(1)) {
        // All that follows the first '=', so a path with an '=' of its own stays whole; empty for
        // a plain switch.
        const QString value = argument.section(QLatin1Char('='), 1);
        if (argument.startsWith(QLatin1String("--rounds=")))
            options.rounds = std::max(1, value.toInt());
        else if (argument.startsWith(QLatin1String("--latency-rounds=")))
            options.latencyRounds = std::max(1, value.toInt());
        else if (argument.startsWith(QLatin1String("--presses=")))
            options.presses = std::max(1, value.toInt());
        else if (argument.startsWith(QLatin1String("--gap-ms=")))
            options.gapMs = std::max(0.1, value.toDouble());
        else if (argument.startsWith(QLatin1String("--sender=")))
            options.sender = value;
        else if (argument == QLatin1String("--no-window"))
            options.window = false;
        else if (argument == QLatin1String("--no-latency"))
            options.latency = false;
        else if (argument == QLatin1String("--no-steps"))
            options.steps = false;
        else if (argument == QLatin1String("--no-large"))
            options.large = false;
        else if (argument == QLatin1String("--no-pumps"))
            options.pumps = false;
        else if (argument == QLatin1String("--no-loads"))
            options.loads = false;
        else if (argument == QLatin1String("--no-viewer"))
            options.viewer = false;
        else if (argument == QLatin1String("--no-speeds"))
            options.speeds = false;
        else if (argument.startsWith(QLatin1String("--speed-rounds=")))
            options.speedRounds = std::max(1, value.toInt());
        else if (argument.startsWith(QLatin1String("--done-rounds=")))
            options.doneRounds = std::max(1, value.toInt());
        else if (argument == QLatin1String("--no-scales"))
            options.scales = false;
        else if (argument.startsWith(QLatin1String("--scale-rounds=")))
            options.scaleRounds = std::max(1, value.toInt());
        else if (argument.startsWith(QLatin1String("--scale-repeats=")))
            options.scaleRepeats = std::max(1, value.toInt());
        else if (argument.startsWith(QLatin1String("--scale-child=")))
            options.scaleChild = value;
        else
            std::fprintf(stderr, "bench_window: ignoring %s\n", qPrintable(argument));
    }
    return options;
}

// A steady clock, which setting the system time does not move; only the difference of two readings
// has a meaning.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Ends with the display having handled all that was sent to it, so that work
// left queued in the server counts for the side that sent it.
void settle(int ms)
{
    // The nested loop delivers all of this thread's timers and events, so handlers of other
    // windows can run during the pause.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    support::syncWithDisplay();
}

namespace {

// A widget without a native window of its own has no handle and counts as not exposed.
bool exposed(const QWidget *widget)
{
    const QWindow *window = widget->windowHandle();
    return window && window->isExposed();
}

} // namespace

bool showAndWait(QWidget *window, const QWidget *inner)
{
    window->show();
    QElapsedTimer timer;
    timer.start();
    // An inner widget without a window handle does not hold up the wait. Handles are asked for
    // again on each pass, as showing a widget can create them.
    while (!(exposed(window) && (!inner || !inner->windowHandle() || exposed(inner))) && timer.elapsed() < 5000)
        settle(10);
    settle(200);
    return exposed(window);
}

// The board takes the program's own choice, which its switch steers on X11;
// a path no switch gives on this platform (Qt's on Wayland) is set after.
std::unique_ptr<frmMain> makeWindow(BoardPath path)
{
    // Set before both chosenBoardPath() and the constructor, so that the two decide under the same
    // switch, and removed afterwards so that it does not reach later windows.
    qputenv("VELMORA_BOARD_QT_ONLY", path == BoardPath::Qt ? "1" : "0");
    const BoardPath chosen = chosenBoardPath();
    auto window = std::make_unique<frmMain>();
    qunsetenv("VELMORA_BOARD_QT_ONLY");
    if (chosen != path)
        window->board->usePath(path);
    return window;
}

int sourcePixels(const frmMain &window)
{
    return int(window.pic.ScaleWidth()) * int(window.pic.ScaleHeight());
}

// The mode and the check box are set before the clock starts. The click handler returns when the
// drawing has ended, and the sync then adds what the display still had to do.
double oursUsPerPixel(frmMain &window)
{
    window.lstChoices[0]->setCurrentRow(0);
    window.lstOpts[0]->item(0)->setCheckState(Qt::Unchecked);
    const qint64 start = nowNs();
    window.cmdActionClick(0);
    support::syncWithDisplay();
    return double(nowNs() - start) / 1e3 / sourcePixels(window);
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 4, 1, 3, 2 gives
// 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The rank counts from 1: for 150 values and p = 95 it is ceil(142.5) = 143, which is index
    // 142. The clamp keeps p = 0 from giving rank 0, an index before the first value.
    size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

QJsonValue jsonNumber(double value)
{
    return std::round(value * 1000) / 1000;
}

// A key that is already in `into` takes the value from `from`.
void merge(QJsonObject &into, const QJsonObject &from)
{
    for (auto it = from.begin(); it != from.end(); ++it)
        into.insert(it.key(), it.value());
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    // The second field is the resident size in pages, counted here as 4096 bytes each. A missing
    // field reads as 0.
    return fields.value(1).toLongLong() * 4096;
}

// Each channel wraps at 256: the pixel at (300, 5) gets red 44, green 5 and blue 41. The file goes
// when `dir` is destroyed, so the caller must keep `dir` until it has been read.
QString writePhoto(const QTemporaryDir &dir, int width, int height)
{
    QImage photo(width, height, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x)
            row[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    const QString path = dir.filePath(QStringLiteral("photo-%1x%2.jpg").arg(width).arg(height));
    photo.save(path, "JPG", 90);
    return path;
}

// Adds its results to `out`, so several calls collect into one set of blocks.
void measureOffBoard(frmMain &window, platform::PumpFunction pump, int blocks, OffBoardBlocks &out)
{
    // Counts on one pump call per pixel and on drawing column by column: with 4000 rows, timing
    // starts at call 1 604 000, when 401 columns are through.
    const qint64 firstTimed = 401LL * qint64(window.pic.ScaleHeight());
    qint64 pixels = 0;
    qint64 blockStart = 0;
    modLaser::setEventPump([&] {
        ++pixels;
        if (pixels == firstTimed)
            blockStart = nowNs();
        pump();
        if (pixels > firstTimed && (pixels - firstTimed) % offBoardBlock == 0) {
            const qint64 blockEnd = nowNs();
            // The bare calls go to platform::pumpEvents() whichever `pump` is measured, so ratios
            // of different pumps have the same divisor.
            for (qint64 i = 0; i < offBoardBlock; ++i)
                platform::pumpEvents();
            const qint64 pauseEnd = nowNs();
            out.drawn.push_back(double(blockEnd - blockStart) / offBoardBlock);
            out.bare.push_back(double(pauseEnd - blockEnd) / offBoardBlock);
            out.ratio.push_back(out.drawn.back() / out.bare.back());
            // Stops the drawing from inside its own pump. With 10 blocks that is at call 2 604 000
            // of the 24 000 000 pixels.
            if ((pixels - firstTimed) / offBoardBlock == blocks)
                window.mnuStopClick();
            // Read again after the bare calls, which would otherwise count in the next drawn
            // block.
            blockStart = nowNs();
        }
    });
    window.lstChoices[0]->setCurrentRow(0);
    window.cmdActionClick(0);
    // The lambda refers to this function's locals, so it must not stay installed after the return.
    modLaser::setEventPump(platform::chosenPump().pump);
}

} // namespace bench
