// Change Picture and View Selected Picture on large and slow files, as the
// user opens them: how long the window's thread goes without running a 1 ms
// timer meanwhile, how long the command takes, and what memory and threads
// a cancelled decoding leaves behind.

#include "measurements.h"

#include "platform/backgroundload.h"
#include "platform/pictureloader.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"
#include "support/convertedkinds.h"
#include "support/dialoganswer.h"
#include "support/scanflood.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace bench {

namespace {

// How long the window's thread goes without running a 1 ms timer while
// `command` runs and for `afterMs` after it, the timer running for
// `beforeMs` first; the command's own time.
struct TickGap
{
    // From the call of the command to its return, without the pauses around it.
    double commandMs = 0;
    // Covers the pauses before and after the command as well.
    double longestMs = 0;
};

// The timer can fire only while an event loop runs, so a command that blocks the thread shows as
// one long gap between two ticks: ticks at 5, 6 and 48 ms give 42 ms.
TickGap tickGapDuring(const std::function<void()> &command, int beforeMs, int afterMs)
{
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    qint64 last = 0;
    TickGap gap;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = nowNs();
        // The first tick has no earlier one to measure from.
        if (last)
            gap.longestMs = std::max(gap.longestMs, double(now - last) / 1e6);
        last = now;
    });
    tick.start();
    // Gives the timer a tick before the command starts; without one, the stretch up to the
    // command's first tick is not counted.
    if (beforeMs > 0)
        settle(beforeMs);
    const qint64 start = nowNs();
    command();
    gap.commandMs = double(nowNs() - start) / 1e6;
    // Lets a tick close the gap that a blocking command left open, and catches work that the
    // command put off, such as painting.
    if (afterMs > 0)
        settle(afterMs);
    return gap;
}

// The first number after `field` at the start of a line: "VmHWM:   1234 kB" gives 1234. For
// "Threads:" it is a plain count and not KiB. Gives -1 if the file cannot be opened or has no such
// line.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writing 5 to clear_refs makes Linux set VmHWM, the peak resident size, back to the current one.
// On false the old peak still stands and a rise cannot be told from it.
bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QJsonObject commandAndGap(const TickGap &gap)
{
    return { { QStringLiteral("command_ms"), jsonNumber(gap.commandMs) },
             { QStringLiteral("longest_gap_ms"), jsonNumber(gap.longestMs) } };
}

// Change Picture on large and slow files.
QJsonObject slowLoads(frmMain &window)
{
    // Removes the files when it is destroyed, so it has to outlive the loads.
    QTemporaryDir dir;
    struct File
    {
        const char *label;
        QString path;
    };
    std::vector<File> files;
    files.push_back({ "6000 x 4000 JPEG", writePhoto(dir, 6000, 4000) });
    {
        // The image takes 8000 x 6000 x 4 bytes, 192 MB, which the end of this block frees before
        // any load is timed.
        QImage photo(8000, 6000, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
            // qRgb() keeps the low eight bits of each argument, so the pattern wraps: (300, 10)
            // gives red 62, green 50 and blue 54.
            for (int x = 0; x < photo.width(); ++x)
                row[x] = qRgb((x * 7) ^ y, (y * 3) ^ x, x + y);
        }
        const QString path = dir.filePath(QStringLiteral("progressive.jpg"));
        QImageWriter writer(path, "JPG");
        writer.setQuality(95);
        writer.setProgressiveScanWrite(true);
        writer.write(photo);
        files.push_back({ "8000 x 6000 progressive JPEG", path });
    }
    std::printf("\nChange Picture: the window's thread while a file decodes (a 1 ms timer's longest gap)\n");
    std::printf("%-32s%14s%16s\n", "file", "command ms", "longest gap ms");
    QJsonObject loads;
    for (const File &file : files) {
        // Answers the file dialog with this path, so the command runs without a user. The lambda
        // refers to the loop's `file` and is replaced on the next pass.
        support::answerDialog(window.cmn, [&](const CommonDialog &) -> std::optional<QString> { return file.path; });
        // With no pause on either side, only ticks that run inside the command itself are counted.
        const TickGap gap = tickGapDuring([&] { window.mnuChangePicClick(); }, 0, 0);
        std::printf("%-32s%14.1f%16.2f\n", file.label, gap.commandMs, gap.longestMs);
        loads.insert(QLatin1String(file.label), commandAndGap(gap));
    }
    // The last answer refers to a local of this function and must not stay behind in the window.
    support::answerDialog(window.cmn, {});
    window.LoadRes();
    std::fflush(stdout);
    return loads;
}

// Change Picture on every kind of 8192 x 8192 file that decodes to something
// other than 32-bit RGB, from the built-in picture and, for one kind, over
// a picture as large: the conversion to the drawing's format and the
// release of the last picture are the loading thread's.
QJsonObject convertedLoads(frmMain &window)
{
    QTemporaryDir dir;
    QImage pattern(8192, 8192, QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(pattern.scanLine(y));
        // Each channel takes only the values 0, 64, 128 and 192, so the picture has at most 64
        // colours. Red changes every 2048 columns: x = 5000 gives 128.
        for (int x = 0; x < pattern.width(); ++x)
            row[x] = qRgb((x >> 5) & 0xC0, (y >> 5) & 0xC0, ((x ^ y) >> 4) & 0xC0);
    }
    struct File
    {
        QString label;
        QString path;
        // The file is opened over a picture as large, so the timed load also has that one to
        // release.
        bool overLarge;
    };
    std::vector<File> files;
    const QList<support::ConvertedKind> kinds = support::convertedKinds();
    for (int k = 0; k < kinds.size(); ++k) {
        const QString path = dir.filePath(QStringLiteral("kind%1").arg(k));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(kinds[k].file(pattern));
        files.push_back({ QString::fromLatin1(kinds[k].name), path, false });
    }
    // Uses the first kind's file again, so there must be at least one kind, and the label is right
    // only while the RGBA PNG comes first.
    files.push_back({ QStringLiteral("RGBA PNG over another"), files.front().path, true });
    // Frees the pattern's 256 MiB before the loads are timed.
    pattern = QImage();

    std::printf("\nChange Picture: kinds converted to the drawing's format, 8192 x 8192 (a 1 ms timer's longest gap)\n");
    std::printf("%-28s%14s%16s\n", "file", "command ms", "longest gap ms");
    QJsonObject loads;
    for (const File &file : files) {
        support::answerDialog(window.cmn, [&](const CommonDialog &) -> std::optional<QString> { return file.path; });
        // The starting picture is put in place outside the timing: either the large one, through a
        // first load that is not measured, or the built-in one.
        if (file.overLarge) {
            window.mnuChangePicClick();
        } else {
            window.LoadRes();
        }
        settle(100);
        const TickGap gap = tickGapDuring([&] { window.mnuChangePicClick(); }, 20, 50);
        // Marks the row when the window does not hold a picture of the file's size, as the time of
        // a refused load would say nothing.
        const bool opened = window.pic.size() == QSize(8192, 8192);
        std::printf("%-28s%14.1f%16.2f%s\n", qPrintable(file.label), gap.commandMs, gap.longestMs,
                    opened ? "" : "  (not opened)");
        loads.insert(file.label, commandAndGap(gap));
    }
    support::answerDialog(window.cmn, {});
    window.LoadRes();
    std::fflush(stdout);
    return loads;
}

// What the viewer did before it painted in parts and scrolled: a window of
// the picture's size, painted all at once.
class WholeViewer : public QWidget
{
public:
    explicit WholeViewer(QImage picture) : QWidget(nullptr, Qt::Tool), picture_(std::move(picture))
    {
        // Qt then does not clear the background first, so paintEvent() has to cover all of the
        // rectangle it is given.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(picture_.size());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        // Black lies under any transparent pixels of the picture, which would otherwise show what
        // the buffer held before.
        painter.fillRect(event->rect(), Qt::black);
        painter.drawImage(event->rect().topLeft(), picture_, event->rect());
    }

private:
    QImage picture_;
};

// When a widget's paint has ended.
class PaintClock : public QObject
{
public:
    // Stays 0 until a first paint has ended; each later paint overwrites it.
    qint64 last = 0;

    bool eventFilter(QObject *, QEvent *event) override
    {
        // The filter sees the event before the widget paints. The queued call runs only when
        // control is back in the event loop, and so after the paint.
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(this, [this] { last = nowNs(); }, Qt::QueuedConnection);
        // Lets the event go on to the widget, which would not paint at all on true.
        return false;
    }
};

// View Selected Picture of a picture as large as a window can be: the
// window's thread while it opens, paints and closes, and what the window
// system's buffer of the window adds; beside a window of the picture's size
// that paints all of it at once.
QJsonObject viewerOpens(frmMain &window)
{
    std::printf("\nView Selected Picture of a large picture (a 1 ms timer's longest gap; the resident rise while open)\n");
    std::printf("%-32s%13s%14s%15s%14s%15s\n", "", "open gap ms", "all shown ms", "resident MiB", "close gap ms",
                "after close");
    QJsonObject viewer;
    // Both sizes come to about 256 MiB at 4 bytes per pixel, one square and one very wide.
    for (const QSize size : { QSize(8192, 8192), QSize(32767, 2048) }) {
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = qRgb(x & 0xFF, y & 0xFF, (x >> 8) & 0xFF);
        }
        // Handed over directly, so no file is decoded and the measurement starts with the viewer.
        window.pic.setPicture(picture);
        for (const bool ours : { true, false }) {
            settle(300);
            std::unique_ptr<WholeViewer> whole;
            QWidget *shown = nullptr;
            QWidget *painted = nullptr;
            PaintClock clock;
            // Read with the picture already in memory, so the rise holds only what the open window
            // adds.
            const qint64 before = residentBytes();
            qint64 start = 0;
            const TickGap open = tickGapDuring(
                [&] {
                    // Set inside the command, so the 20 ms in which the timer runs first do not
                    // count towards the time until all is shown.
                    start = nowNs();
                    if (ours) {
                        window.mnuViewClick();
                        shown = window.viewer();
                        // The board does the painting, while `shown` is the window to close; the
                        // plain viewer is both in one.
                        painted = window.viewer()->board;
                    } else {
                        whole = std::make_unique<WholeViewer>(window.pic.Picture());
                        whole->show();
                        shown = painted = whole.get();
                    }
                    painted->installEventFilter(&clock);
                },
                20, 3000);
            const double allShown = double(clock.last - start) / 1e6;
            // Read while the window is still open, after the 3 s in which its painting can finish.
            const qint64 openResident = residentBytes();
            const TickGap close = tickGapDuring(
                [&] {
                    if (ours) {
                        shown->close();
                        // Carries out at once a deletion that close() may have posted, so that the
                        // freeing falls into the timed command as it does with whole.reset().
                        // `shown` and `painted` must not be used after this.
                        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    } else {
                        whole.reset();
                    }
                },
                20, 300);
            const qint64 after = residentBytes();
            const QString label = QStringLiteral("%1 x %2, %3").arg(size.width()).arg(size.height())
                                      .arg(ours ? QStringLiteral("ours") : QStringLiteral("its size, at once"));
            const double openRise = double(openResident - before) / 1048576.0;
            std::printf("%-32s%13.2f%14.0f%+15.0f%14.2f%+15.0f\n", qPrintable(label), open.longestMs, allShown,
                        openRise, close.longestMs, double(after - before) / 1048576.0);
            viewer.insert(label, QJsonObject{ { QStringLiteral("open_longest_gap_ms"), jsonNumber(open.longestMs) },
                                              { QStringLiteral("all_shown_ms"), jsonNumber(allShown) },
                                              { QStringLiteral("resident_rise_mib"), jsonNumber(openRise) },
                                              { QStringLiteral("close_longest_gap_ms"), jsonNumber(close.longestMs) } });
        }
    }
    window.LoadRes();
    std::fflush(stdout);
    return viewer;
}

// A progressive JPEG scan flood opened and cancelled after a second of its
// own decoding, six times in a row: the peak resident rise, the most threads
// at once and how long decoders run on after the last Cancel.
QJsonObject cancelAndReopen(frmMain &window)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flood.jpg"));
    {
        // The block closes the file, so that all of it is written before the first load opens it.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(support::scanFloodJpeg(8192, 8192, 1500));
    }
    // Drops any large picture still in the window, so the baseline does not include it.
    window.LoadRes();
    settle(300);
    // Must come before the baseline is read: VmHWM then starts from the current size, and a later
    // reading shows only the peak of these rounds.
    const bool reset = resetPeakResident();
    const qint64 before = statusKiB("VmHWM:");
    const qint64 threadsBefore = statusKiB("Threads:");
    qint64 threads = 0;
    qint64 decoding = 0;
    qint64 lastCancel = 0;
    QTimer watch;
    watch.setInterval(5);
    // Runs in the event loop that turns while mnuChangePicClick() is busy. It samples the thread
    // count and also plays the user who presses Cancel.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        threads = std::max(threads, statusKiB("Threads:"));
        auto *progress = window.findChild<QProgressDialog *>();
        // Time under any other text does not count towards the second. If the dialog goes or its
        // text changes, the count starts again from zero.
        if (!progress || !progress->labelText().startsWith(QLatin1String("Opening"))) {
            decoding = 0;
            return;
        }
        if (!decoding)
            decoding = nowNs();
        // Checked every 5 ms, so Cancel normally comes between 1000 and about 1005 ms after the
        // text was first seen.
        if (nowNs() - decoding >= 1'000'000'000LL) {
            if (auto *button = progress->findChild<QPushButton *>()) {
                // Both are set before the click, as its handlers may run at once: the time of the
                // cancel is then not late, and the next round counts a second of its own.
                lastCancel = nowNs();
                decoding = 0;
                button->click();
            }
        }
    });
    support::answerDialog(window.cmn, [&](const CommonDialog &) -> std::optional<QString> { return path; });
    watch.start();
    const qint64 start = nowNs();
    // Each call returns once its load has been cancelled, and the next opens the same file again,
    // possibly while earlier decoders still run.
    for (int round = 0; round < 6; ++round)
        window.mnuChangePicClick();
    const double rounds = double(nowNs() - start) / 1e9;
    // Waits for the decoders that outlive their Cancel. `watch` keeps sampling threads here, which
    // is why it is stopped only afterwards.
    while (pictureloader::BackgroundLoad::running() > 0)
        settle(5);
    // Counted from the sixth Cancel, since each one overwrites `lastCancel`; the polling adds some
    // 5 ms.
    const double runOn = double(nowNs() - lastCancel) / 1e9;
    watch.stop();
    support::answerDialog(window.cmn, {});
    // KiB to MiB: a peak 512 000 KiB above the baseline gives 500. It is -1 if the peak could not
    // be reset.
    const double rise = reset ? double(statusKiB("VmHWM:") - before) / 1024.0 : -1;
    std::printf("\nCancel and reopen: a %lld KB progressive scan flood of 8192 x 8192, cancelled after 1 s of its own "
                "decoding, six times\n",
                qlonglong(QFileInfo(path).size() / 1000));
    std::printf("peak resident rise %.0f MiB (at most %d MiB), threads %lld before and at most %lld meanwhile, "
                "decoders done %.2f s after the last Cancel, six rounds %.1f s\n",
                rise, pictureloader::decodeLimitMiB, qlonglong(threadsBefore), qlonglong(threads), runOn, rounds);
    std::fflush(stdout);
    return { { QStringLiteral("peak_rise_mib"), jsonNumber(rise) },
             { QStringLiteral("most_threads"), threads },
             { QStringLiteral("run_on_s"), jsonNumber(runOn) },
             { QStringLiteral("rounds_s"), jsonNumber(rounds) } };
}

} // namespace

QJsonObject viewerBenchmark(frmMain &window)
{
    return QJsonObject{ { QStringLiteral("viewer"), viewerOpens(window) } };
}

// The three share one window and run in this order. The first two end by putting the built-in
// picture back, and the last does so before it reads its baseline.
QJsonObject loadsBenchmark(frmMain &window)
{
    QJsonObject json{ { QStringLiteral("loads"), slowLoads(window) } };
    json.insert(QStringLiteral("converted_loads"), convertedLoads(window));
    json.insert(QStringLiteral("cancel_and_reopen"), cancelAndReopen(window));
    return json;
}

} // namespace bench
