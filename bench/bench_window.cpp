// The real main window under X11: a complete laser drawing of the default
// picture beside the cheapest way Qt can show a pixel (the floor), the least
// a pixel with an X request of its own costs (the request floor) and what a
// typical Qt program does per pixel (the peer), interleaved in one process;
// then how fast the board answers clicks that another process sends while it
// draws and while it is idle.
//
// Needs an X server; scripts/bench runs it under its own Xvfb.
// Options: --rounds=N --latency-rounds=N --presses=N --gap-ms=X
//          --sender=PATH --no-window --no-latency --no-steps --no-large
//          --no-pumps --done-rounds=N --no-loads

#include "platform/backgroundload.h"
#include "platform/eventpump.h"
#include "platform/pictureloader.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "resources/version.h"
#include "ui/main/boardwidget.h"
#include "ui/main/boardx11presenter.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"
// The files the suites generate, the same here.
#include "../tests/support/convertedkinds.h"
#include "../tests/support/scanflood.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The steady clock is CLOCK_MONOTONIC on Linux, the clock bench_sender stamps its presses with, so
// measureLatency can subtract a time taken in the other process from one taken here.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Null when Qt runs on another platform than X11. On Wayland that turns xSync into a no-op, so
// settle and showAndWait work there unchanged.
xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// A timed section ends only once the X server has handled all that was sent
// to it, so that work left queued in the server counts for the side that sent it.
void xSync()
{
    // The server answers requests of one connection in order, so the reply to this cheap query
    // proves that the earlier ones were handled. The answer itself is of no interest; xcb
    // allocates it with malloc and leaves the freeing to the caller.
    if (xcb_connection_t *connection = xConnection())
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Runs the event loop for a while, so that late repaints of one side (the
// board's catch-up repaint among them) do not land in the next side's time.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    xSync();
}

// A widget has no window handle until its native window exists, and a child without a native
// window of its own has none at all. Such a widget counts as not exposed here, which is why
// showAndWait looks at the handle of `inner` before it asks.
bool exposed(const QWidget *widget)
{
    const QWindow *window = widget->windowHandle();
    return window && window->isExposed();
}

bool showAndWait(QWidget *window, const QWidget *inner = nullptr)
{
    window->show();
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of 10 ms until the window is exposed, and `inner` too if it has a native
    // window of its own, or until 5 s are over. The last settle gives the first paints time to
    // end, and the result speaks for the outer window alone.
    while (!(exposed(window) && (!inner || !inner->windowHandle() || exposed(inner))) && timer.elapsed() < 5000)
        settle(10);
    settle(200);
    return exposed(window);
}

// Works on a copy, so the caller's list keeps its round order, which the per-round ratios in
// windowBenchmark depend on. An even count gives the mean of the middle two: 4, 1, 3, 2 sorts to
// 1, 2, 3, 4 and gives 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Nearest rank.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For 150 values and p = 95 the product is 142.5, so the rank is 143 and the result is the
    // value at index 142, one that was really measured. The clamp keeps p = 0 from giving rank 0,
    // which would index before the list.
    size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

// One 1 x 1 update per pixel, each beside the last so that no repaint
// overlaps the one before it: the least Qt does to show a pixel.
class FloorWidget : public QWidget
{
public:
    explicit FloorWidget(QSize size)
    {
        setWindowTitle(QStringLiteral("floor"));
        setFixedSize(size);
        // Tells Qt that paintEvent covers all of the rectangle it is given, so no background is
        // filled in first. That extra fill would be charged to the floor.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Walks the cells row by row and remembers in start_ where it stopped, so that the next run
    // goes on from there and wraps at the end of the widget. At a width of 400, cell 805 is x = 5,
    // y = 2.
    void run(int pixels)
    {
        const int cells = width() * height();
        for (int i = 0; i < pixels; ++i) {
            const int cell = (start_ + i) % cells;
            // The multiplication spreads the counter over 32 bits and the shift leaves 24 of them
            // for red, green and blue, so neighbouring cells get clearly different colours. The
            // top byte is set to full opacity.
            colour_ = QColor::fromRgb(0xFF000000u | ((quint32(i) * 2654435761u) >> 8));
            update(cell % width(), cell / width(), 1, 1);
            // The pump has to come after every single update: Qt joins updates that are still
            // waiting into one repaint, which would then paint several cells in the last colour
            // and make the floor too cheap.
            QCoreApplication::processEvents();
        }
        start_ = (start_ + pixels) % cells;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), colour_);
    }

private:
    QColor colour_ = Qt::black;
    int start_ = 0;
};

// What a typical Qt program writes: a painter per pixel on its own image,
// the beam and the point, a repaint of the whole widget, one pump.
class PeerWidget : public QWidget
{
public:
    PeerWidget(QSize size, QImage picture) : image_(size, QImage::Format_RGB32), picture_(std::move(picture))
    {
        setWindowTitle(QStringLiteral("peer"));
        setFixedSize(size);
        image_.fill(Qt::black);
    }

    // Same walk as mode 0: column by column, beams from the bottom-right corner.
    int run()
    {
        image_.fill(Qt::black);
        update();
        // The start point lies one pixel beyond the last column and row, at (width, height) and
        // not (width - 1, height - 1), just as the mode 0 beams of bench_engine start.
        const QPoint from(width(), height());
        int pixels = 0;
        for (int x = 0; x < picture_.width(); ++x) {
            for (int y = 0; y < picture_.height(); ++y) {
                {
                    // The painter lives in a block of its own so that it has ended before the pump
                    // below, where paintEvent reads image_. Setting it up and ending it for each
                    // pixel is part of the cost this side stands for.
                    QPainter painter(&image_);
                    painter.setPen(QColor::fromRgb(picture_.pixel(x, y)));
                    painter.drawLine(from, QPoint(x, y));
                    painter.drawPoint(x, y);
                }
                update();
                QCoreApplication::processEvents();
                ++pixels;
            }
        }
        // The caller divides by this count, taken from the peer's own picture, and not by the
        // pixel count of the main window.
        return pixels;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
    }

private:
    QImage image_;
    QImage picture_;
};

struct Options
{
    // Recorded rounds of the window drawing; the large picture and the off-board part of the pump
    // comparison repeat this many times too.
    int rounds = 5;
    // Batches of clicks per condition; each batch starts the sender anew with `presses` clicks
    // that are gapMs apart.
    int latencyRounds = 2;
    int presses = 150;
    double gapMs = 4;
    QString sender;
    bool window = true;
    bool latency = true;
    bool steps = true;
    bool large = true;
    bool pumps = true;
    bool loads = true;
    // Rounds of the whole drawings timed from start to "Done". Each round makes four of them, two
    // pictures with two pumps, so this has a count of its own.
    int doneRounds = 1;
};

// Text that is not a number converts to 0 and is then raised to the least value allowed, so
// "--rounds=x" means one round. That lower bound matters later: the tables take the minimum and
// maximum of their series without checking for an empty one.
Options parse(const QStringList &arguments)
{
    Options options;
    options.sender = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_sender");
    for (const QString &argument : arguments.mid(1)) {
        // Takes all that follows the first equals sign, so a path with another one in it stays
        // whole: "--sender=/a=b" gives "/a=b". An option without a sign gives an empty value.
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
        else if (argument.startsWith(QLatin1String("--done-rounds=")))
            options.doneRounds = std::max(1, value.toInt());
        else
            std::fprintf(stderr, "bench_window: ignoring %s\n", qPrintable(argument));
    }
    return options;
}

int sourcePixels(const frmMain &window)
{
    return int(window.pic.ScaleWidth()) * int(window.pic.ScaleHeight());
}

// A laser drawing in mode 0, not inverted, timed until the server has it all.
double oursUsPerPixel(frmMain &window)
{
    window.lstChoices[0]->setCurrentRow(0);
    window.lstOpts[0]->item(0)->setCheckState(Qt::Unchecked);
    // The handler runs the whole drawing, pumping events from inside, and returns when it is over.
    // The clock can therefore stop right after the sync, and choosing the mode stays outside the
    // timed part.
    const qint64 start = nowNs();
    window.cmdActionClick(0);
    xSync();
    return double(nowNs() - start) / 1e3 / sourcePixels(window);
}

// One contender in the comparison. `run` makes one complete drawing and returns its microseconds
// per pixel; each vector gets one entry per recorded round, so the same index in two sides means
// the same round.
struct Side
{
    Side(const char *label, std::function<double()> run) : label(label), run(std::move(run)) {}

    const char *label;
    std::function<double()> run;
    std::vector<double> usPerPixel;
    std::vector<double> clientCpu;
    // Filled on every round, but with zeros when the server's process was not found, so it has a
    // meaning only together with a pid that is not 0.
    std::vector<double> serverCpu;
};

// The X server of DISPLAY, when it runs on this machine as Xvfb or Xorg: a
// side that hands work to the server looks cheap in wall time only while the
// server has a core of its own, so its CPU time is shown beside.
qint64 findServerPid()
{
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    if (colon < 0)
        return 0;
    // Reduces DISPLAY to the argument the server was started with: ":99.0" loses its screen number
    // and gives ":99", and a host name before the colon is dropped. Returns 0 when there is no
    // colon to go by.
    const QByteArray wanted = ':' + display.mid(colon + 1).split('.').value(0);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        // A process may end between the listing and this open, so a failure just moves on to the
        // next entry.
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments with zero bytes. The program is compared by its bare
        // name, so "/usr/bin/Xvfb" matches, and the display has to be a whole argument, so ":9" is
        // not taken for ":99".
        const QList<QByteArray> arguments = file.readAll().split('\0');
        const QByteArray program = arguments.value(0).mid(arguments.value(0).lastIndexOf('/') + 1);
        if ((program == "Xvfb" || program == "Xorg") && arguments.contains(wanted))
            return pid;
    }
    return 0;
}

// Time on a CPU in ns: the scheduler's own count, finer than the tick counts of /proc/PID/stat.
qint64 serverCpuNs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    // With pid 0 the file is not opened and the result is 0. Both readings around a run are then 0
    // and so is their difference, so runInterleaved needs no special case for an unknown server.
    if (!pid || !file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toLongLong();
}

// Counts the processor time of all threads of this process, so work that Qt or the program moves
// off the main thread is charged to the side as well.
qint64 clientCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One unrecorded round first (caches, fonts, the direct painter's setup),
// then `rounds` rounds whose order turns from round to round, so that no
// side always follows the same one. The X server's CPU only with its pid.
void runInterleaved(std::vector<Side> &sides, int rounds, int pixels, qint64 serverPid)
{
    // The results of this first pass are dropped; only the loop below stores any.
    for (Side &side : sides) {
        side.run();
        settle(150);
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            // Round k starts with side k: of six sides, round 0 runs 0 to 5 and round 1 runs 1 to
            // 5 and then 0. The results still go to the side itself, so entry `round` of every
            // vector comes from that same round.
            Side &side = sides[(k + size_t(round)) % sides.size()];
            // Both CPU readings enclose the whole run, along with any set-up that the run keeps
            // out of its own wall time. Nanoseconds become microseconds per pixel: 18 000 000 ns
            // over 12 060 pixels are 1.49.
            const qint64 client = clientCpuNs();
            const qint64 server = serverCpuNs(serverPid);
            side.usPerPixel.push_back(side.run());
            side.clientCpu.push_back(double(clientCpuNs() - client) / 1e3 / pixels);
            side.serverCpu.push_back(double(serverCpuNs(serverPid) - server) / 1e3 / pixels);
            // Comes after the CPU readings, so repaints that are still due are charged to no side.
            settle(150);
        }
    }
}

// Fixed notation with a point, whatever the user's locale is, so the text can go into the JSON as
// it stands.
QString jsonNumber(double value)
{
    return QString::number(value, 'f', 3);
}

// Like the other benchmark functions, prints a table for people and returns JSON members without
// the outer braces; main joins the pieces with commas. The windows are expected to be on screen
// already.
QString windowBenchmark(frmMain &ours, frmMain &oursQt, frmMain &oursPoints, const Options &options)
{
    const QSize boardSize = ours.board->canvas()->size();
    const QImage picture = resources::LoadResPicture(101, resources::PictureKind::Bitmap);
    const int pixels = sourcePixels(ours);

    FloorWidget floor(boardSize);
    PeerWidget peer(boardSize, picture);
    // Puts the floor and the peer to the right of the main windows, one above the other, so that
    // they do not cover each other or a board while they take turns.
    const int left = std::max(ours.frameGeometry().right(), oursQt.frameGeometry().right()) + 10;
    floor.move(left, 0);
    peer.move(left, floor.height() + 30);
    if (!showAndWait(&floor) || !showAndWait(&peer))
        std::fprintf(stderr, "bench_window: the floor or peer window was not exposed within 5 s\n");

    // The order is a contract: the ratios and the JSON below pick sides by index, 0 ours, 1 Qt
    // path, 2 points, 3 floor, 4 request floor, 5 peer. A side put in between shifts all that
    // follow it. The closures hold references to the locals above and must not outlive this
    // function.
    std::vector<Side> sides = {
        { "ours", [&] { return oursUsPerPixel(ours); } },
        { "ours, Qt path", [&] { return oursUsPerPixel(oursQt); } },
        // The direct path as it runs where the server's lines differ from the engine's.
        { "ours, points", [&] {
#if VELMORA_HAVE_X11
              // The cast gives null when the board has no presenter of this kind, and the side
              // then draws on whatever path the board has.
              if (auto *presenter = dynamic_cast<BoardX11Presenter *>(oursPoints.board->presenter()))
                  presenter->setBeams(BoardX11Presenter::Beams::Points);
#endif
              return oursUsPerPixel(oursPoints);
          } },
        { "floor", [&] {
              const qint64 start = nowNs();
              floor.run(pixels);
              xSync();
              return double(nowNs() - start) / 1e3 / pixels;
          } },
        // What a pixel costs at the least with one X request of its own: a
        // flushed request that changes nothing on screen, and the pump.
        { "request floor", [&] {
              // The context is made before the clock starts and freed after it stops, so the loop
              // is charged for one attribute change, one flush and one pump per pixel. Nothing is
              // drawn with the context; the root window just serves to create it.
              xcb_connection_t *connection = xConnection();
              const xcb_gcontext_t gc = xcb_generate_id(connection);
              const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
              xcb_create_gc(connection, gc, root, 0, nullptr);
              const qint64 start = nowNs();
              for (int i = 0; i < pixels; ++i) {
                  const quint32 foreground = quint32(i) & 0xFFFFFFu;
                  xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &foreground);
                  // Without a flush for each pixel xcb would collect many requests in its buffer
                  // and send them in one write, and this would no longer be the cost of a request
                  // per pixel.
                  xcb_flush(connection);
                  modLaser::pumpEvents();
              }
              // Must come before the clock is read, or requests the server has not handled yet
              // would be missing from the time.
              xSync();
              const double us = double(nowNs() - start) / 1e3 / pixels;
              xcb_free_gc(connection, gc);
              return us;
          } },
        { "peer", [&] {
              const qint64 start = nowNs();
              const int drawn = peer.run();
              xSync();
              return double(nowNs() - start) / 1e3 / drawn;
          } },
    };

    const qint64 serverPid = findServerPid();

    runInterleaved(sides, options.rounds, pixels, serverPid);

    // Ratios are taken within each round, then the median of those.
    const auto ratio = [&](size_t top, size_t bottom) {
        // Each round is compared with itself, so a machine that slows down between rounds hardly
        // moves the result: times of 2 and 4 over 1 and 2 give 2 both times. This relies on the
        // vectors still being in round order.
        std::vector<double> ratios;
        for (int round = 0; round < options.rounds; ++round)
            ratios.push_back(sides[top].usPerPixel[size_t(round)] / sides[bottom].usPerPixel[size_t(round)]);
        return median(ratios);
    };

    std::printf("\nWindow drawing: mode 0, %d source pixels (%d x %d), board %d x %d, "
                "median of %d interleaved rounds\n",
                pixels, int(ours.pic.ScaleWidth()), int(ours.pic.ScaleHeight()), boardSize.width(),
                boardSize.height(), options.rounds);
    std::printf("%-16s%10s%10s%10s%12s%12s   %s\n", "side", "us/pixel", "min", "max", "client CPU", "X CPU",
                "us/pixel of each round");
    for (const Side &side : sides) {
        // Safe to dereference because parse allows no fewer than one round, so each side has at
        // least one entry.
        const auto [lo, hi] = std::minmax_element(side.usPerPixel.begin(), side.usPerPixel.end());
        std::string all;
        for (const double v : side.usPerPixel)
            all += QString::number(v, 'f', 2).toStdString() + " ";
        std::printf("%-16s%10.2f%10.2f%10.2f%12.2f", side.label, median(side.usPerPixel), *lo, *hi,
                    median(side.clientCpu));
        if (serverPid)
            std::printf("%12.2f", median(side.serverCpu));
        else
            std::printf("%12s", "-");
        std::printf("   %s\n", all.c_str());
    }
    const double oursFloor = ratio(0, 3);
    const double oursQtFloor = ratio(1, 3);
    const double oursRequestFloor = ratio(0, 4);
    const double pointsOurs = ratio(2, 0);
    const double peerOurs = ratio(5, 0);
    const double peerOursQt = ratio(5, 1);
    std::printf("%-28s%8.2f\n", "ours / request floor", oursRequestFloor);
    std::printf("%-28s%8.2f\n", "ours, points / ours", pointsOurs);
    std::printf("%-28s%8.2f\n", "ours / floor", oursFloor);
    std::printf("%-28s%8.2f\n", "ours, Qt path / floor", oursQtFloor);
    std::printf("%-28s%8.2f\n", "peer / ours", peerOurs);
    std::printf("%-28s%8.2f\n", "peer / ours, Qt path", peerOursQt);
    std::fflush(stdout);

    // Takes a pointer to one of the vectors of Side, so the same text with the six medians serves
    // for wall time, client CPU and server CPU.
    const auto cpu = [&](std::vector<double> Side::*field) {
        return QStringLiteral("{\"ours\":%1,\"ours_qt_path\":%2,\"ours_points\":%3,\"floor\":%4,"
                              "\"request_floor\":%5,\"peer\":%6}")
            .arg(jsonNumber(median(sides[0].*field)), jsonNumber(median(sides[1].*field)),
                 jsonNumber(median(sides[2].*field)), jsonNumber(median(sides[3].*field)),
                 jsonNumber(median(sides[4].*field)), jsonNumber(median(sides[5].*field)));
    };
    // The call with nine strings fills %1 to %9 in one go; %10 is then the lowest number left and
    // takes the pixel count. Server CPU becomes null, not 0, when the server was not found, so
    // that a reader cannot mistake it for a measurement.
    return QStringLiteral("\"drawing_us_per_pixel\":%1,\"client_cpu_us_per_pixel\":%2,"
                          "\"x_server_cpu_us_per_pixel\":%3,"
                          "\"drawing_ratios\":{\"ours_over_floor\":%4,\"ours_qt_path_over_floor\":%5,"
                          "\"peer_over_ours\":%6,\"peer_over_ours_qt_path\":%7,\"ours_over_request_floor\":%8,\"ours_points_over_ours\":%9},"
                          "\"pixels\":%10")
        .arg(cpu(&Side::usPerPixel), cpu(&Side::clientCpu), serverPid ? cpu(&Side::serverCpu) : QStringLiteral("null"),
             jsonNumber(oursFloor), jsonNumber(oursQtFloor), jsonNumber(peerOurs), jsonNumber(peerOursQt),
             jsonNumber(oursRequestFloor), jsonNumber(pointsOurs))
        .arg(pixels);
}

// Presses as the board reports them, while one measurement listens.
struct Arrivals
{
    // Times on the clock of nowNs, in the order the presses reached the board.
    std::vector<qint64> ns;
    int whileDrawing = 0;
    int expected = 0;
    // Set for batches sent during a drawing: the last expected press then ends the drawing at
    // once, so the batch does not have to wait for a large picture to finish.
    bool stopDrawingWhenAll = false;
};
// Null between batches. The handlers that listen() connects stay for the life of the window and do
// nothing while this is null. It points to a local of measureLatency, which has to clear it before
// it returns.
Arrivals *listening = nullptr;

// The X server stamps each press with its own clock in whole ms when it takes
// the fake input; under Xvfb that clock is CLOCK_MONOTONIC. It tells a delay
// before the server saw the press from one after it (the server holding the
// event in its output buffer, or Qt).
class ServerStamps : public QAbstractNativeEventFilter
{
public:
    ServerStamps()
    {
        // Qt takes the mouse through XInput 2, whose events are generic ones.
        xcb_connection_t *connection = xConnection();
        static const char name[] = "XInputExtension";
        // Extension numbers are handed out by the server at run time, so the number has to be
        // asked for by name; the length leaves out the closing zero byte. If the extension is
        // missing the opcode stays -1 and only core button presses are counted.
        if (auto *reply = xcb_query_extension_reply(
                connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr)) {
            if (reply->present)
                xinputOpcode_ = reply->major_opcode;
            std::free(reply);
        }
    }

    // Looks at events and takes none: each path returns false, so Qt goes on to deliver the press
    // whose arrival is being timed.
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (!on || type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks events made by another client with SendEvent; without it the rest is
        // the event's kind.
        const int kind = event->response_type & 0x7F;
        if (kind == XCB_BUTTON_PRESS) {
            stamps.push_back(static_cast<const xcb_button_press_event_t *>(message)->time);
        } else if (kind == XCB_GE_GENERIC && xinputOpcode_ >= 0) {
            // XI_ButtonPress is 4; its time follows the generic header and the device id.
            const auto *generic = static_cast<const xcb_ge_generic_event_t *>(message);
            const auto *bytes = static_cast<const unsigned char *>(message);
            if (generic->extension == xinputOpcode_ && generic->event_type == 4) {
                quint32 time = 0;
                // The offset is the sum of the fields before it: type 1, extension 1, sequence 2,
                // length 4, event type 2 and device 2 bytes make 12. The copy avoids reading a
                // 32-bit number through a pointer to bytes.
                std::memcpy(&time, bytes + 12, sizeof time);
                // Qt hands the same event to the filters twice.
                if (generic->full_sequence != lastSequence_ || time != lastTime_)
                    stamps.push_back(time);
                // An event carries the number of the last request the server had handled, so two
                // real presses with no request in between share it. The time is remembered as well
                // to keep those apart.
                lastSequence_ = generic->full_sequence;
                lastTime_ = time;
            }
        }
        return false;
    }

    bool on = false;
    // Server times in whole milliseconds, in order of arrival. measureLatency empties the list
    // before each batch and uses it only if it holds one stamp per press sent.
    std::vector<quint32> stamps;

private:
    int xinputOpcode_ = -1;
    quint32 lastSequence_ = 0;
    quint32 lastTime_ = 0;
};
// Set while a benchmark on X11 has its filter installed and null otherwise, on Wayland throughout;
// code that uses it must check.
ServerStamps *serverStamps = nullptr;

void listen(frmMain &window)
{
    // Once per window, however many benchmarks listen to it.
    if (window.board->property("benchListening").toBool())
        return;
    // The mark sits on the board itself, so a second connection, which would record each press
    // twice, cannot arise for the same window, and a new window starts unmarked.
    window.board->setProperty("benchListening", true);
    QObject::connect(window.board, &BoardWidget::mouseDown, window.board,
                     [](Qt::MouseButton, Qt::KeyboardModifiers, float, float) {
                         if (!listening)
                             return;
                         // The time is taken before any other work of the handler, so the
                         // bookkeeping adds nothing to the latency.
                         listening->ns.push_back(nowNs());
                         if (modLaser::bRunning)
                             ++listening->whileDrawing;
                         // Clearing the flag asks the engine to stop. It happens inside the pump
                         // of the running drawing, and control comes back to measureLatency once
                         // the drawing has wound up.
                         if (listening->stopDrawingWhenAll && int(listening->ns.size()) >= listening->expected)
                             modLaser::bRunning = false;
                     });
}

struct Condition
{
    QString label;
    // One value per matched press, gathered over all batches of this condition, so the percentiles
    // are taken over the batches together and not averaged.
    std::vector<double> latencyMs;
    // From sending to the server's stamp. It stays empty on Wayland and gets nothing from a batch
    // whose stamps do not match the presses in number.
    std::vector<double> serverMs;
    int sent = 0;
    int arrived = 0;
    int whileDrawing = 0;
    int drawings = 0;
};

// One batch of clicks from the sender onto the board's centre; while drawing,
// the sender starts from inside the drawing and the drawing restarts until
// every click has arrived.
// `target` is where on the X screen the clicks go: the board's centre unless told.
void measureLatency(frmMain &window, bool drawing, const Options &options, Condition &condition,
                    std::optional<QPoint> where = std::nullopt)
{
    QWidget *canvas = window.board->canvas();
    const QPoint target = where ? *where : canvas->mapToGlobal(QPoint(canvas->width() / 2, canvas->height() / 2));

    // The sender writes into this file and not into a pipe, so nothing has to be read from it
    // while clicks are being timed. Opening it gives it a name, and it is removed when the object
    // goes.
    QTemporaryFile sentFile;
    sentFile.open();
    QProcess sender;
    sender.setProgram(options.sender);
    // The last argument is the lead: the sender moves the pointer first and waits 50 ms before the
    // first press, so the move is over by then.
    sender.setArguments({ QString::number(target.x()), QString::number(target.y()), QString::number(options.presses),
                          QString::number(options.gapMs), QStringLiteral("50") });
    sender.setStandardOutputFile(sentFile.fileName());
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    Arrivals arrivals;
    arrivals.expected = options.presses;
    arrivals.stopDrawingWhenAll = drawing;
    listening = &arrivals;
    // No X server's own stamps on Wayland.
    if (serverStamps) {
        serverStamps->stamps.clear();
        serverStamps->on = true;
    }

    // A limit for a batch that goes wrong: with 150 presses 4 ms apart, 200 + 150 * 4 * 4 gives
    // 2600 ms, and the fixed 5 s bring it to 7.6 s. A normal batch of 600 ms ends long before.
    const qint64 deadline = nowNs() + qint64((200 + options.presses * options.gapMs * 4) * 1e6) + 5'000'000'000;
    // Tells a sender that has not been started from one that has finished; QProcess reports both
    // as not running.
    bool started = false;
    qint64 finishedAt = 0;
    // Clicks that never come are waited for half a second after the sender is done.
    const auto waiting = [&] {
        // Gives up when all presses are in, when the deadline is over or when the sender could not
        // be started. Otherwise it goes on while the sender is still to start or running; the
        // first check that finds it finished starts the half second of grace.
        if (int(arrivals.ns.size()) >= options.presses || nowNs() > deadline
            || sender.error() == QProcess::FailedToStart)
            return false;
        if (!started || sender.state() != QProcess::NotRunning)
            return true;
        if (finishedAt == 0)
            finishedAt = nowNs();
        return nowNs() - finishedAt < 500'000'000;
    };

    if (drawing) {
        // A zero timer fires at every pump; the first one inside the drawing starts the sender.
        QTimer launcher;
        launcher.setInterval(0);
        QObject::connect(&launcher, &QTimer::timeout, [&] {
            // The timer can also fire while no drawing is under way, and a sender started then
            // would send its first clicks to an idle board. It is stopped before the start so that
            // the next pump does not start a second sender.
            if (!modLaser::bRunning)
                return;
            launcher.stop();
            started = true;
            sender.start();
        });
        launcher.start();
        window.cmdActionClick(0);
        ++condition.drawings;
        // A picture may be finished before all clicks are in, so it is drawn again until waiting()
        // says no. That also covers a first drawing in which the timer did not get to start the
        // sender.
        while (waiting()) {
            window.cmdActionClick(0);
            ++condition.drawings;
        }
    } else {
        started = true;
        sender.start();
        // Sleeps until something happens instead of spinning, so the idle figure includes waking
        // the process up, as it would for a user.
        while (waiting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Has to happen before this function returns, as it points to the local above; clicks that
    // come later are then ignored.
    listening = nullptr;
    if (serverStamps)
        serverStamps->on = false;
    modLaser::bRunning = false;
    // The sender prints its times only after its last click, so the file is complete only once the
    // process has ended.
    sender.waitForFinished(5000);
    if (sender.exitStatus() != QProcess::NormalExit || sender.exitCode() != 0)
        std::fprintf(stderr, "bench_window: the sender failed (%s)\n", qPrintable(sender.errorString()));

    std::vector<qint64> sent;
    QFile file(sentFile.fileName());
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                sent.push_back(line.trimmed().toLongLong());
    }
    if (sent.size() != arrivals.ns.size())
        std::fprintf(stderr, "bench_window: %s: %zu presses sent, %zu arrived; matched in order\n",
                     qPrintable(condition.label), sent.size(), arrivals.ns.size());
    // The n-th press sent is paired with the n-th that arrived, up to the shorter of the two
    // lists. Both times come from the same monotonic clock, so the difference is the delay between
    // the processes in ms.
    for (size_t i = 0; i < std::min(sent.size(), arrivals.ns.size()); ++i)
        condition.latencyMs.push_back(double(arrivals.ns[i] - sent[i]) / 1e6);
    if (serverStamps && serverStamps->stamps.size() == sent.size()) {
        for (size_t i = 0; i < sent.size(); ++i) {
            // X time is a 32-bit count of milliseconds that wraps. Cutting the send time to 32
            // bits and reading the difference as signed gives the right delay across the wrap:
            // stamp 5 less 4294967294 is 7.
            const auto sentMs = quint32(quint64(sent[i] / 1'000'000));
            condition.serverMs.push_back(double(qint32(serverStamps->stamps[i] - sentMs)));
        }
    }
    condition.sent += int(sent.size());
    condition.arrived += int(arrivals.ns.size());
    condition.whileDrawing += arrivals.whileDrawing;
}

QString latencyBenchmark(frmMain &ours, frmMain &oursQt, const Options &options)
{
    listen(ours);
    listen(oursQt);
    ServerStamps stamps;
    serverStamps = &stamps;
    // Native filters see the raw event before Qt turns it into a mouse press. The filter is a
    // local, so it is removed and the global pointer cleared before this function returns.
    qApp->installNativeEventFilter(&stamps);
    std::vector<Condition> conditions(4);
    conditions[0].label = QStringLiteral("idle");
    conditions[1].label = QStringLiteral("drawing");
    conditions[2].label = QStringLiteral("idle, Qt path");
    conditions[3].label = QStringLiteral("drawing, Qt path");
    for (int round = 0; round < options.latencyRounds; ++round) {
        for (size_t k = 0; k < conditions.size(); ++k) {
            // The index carries the meaning: 0 and 1 are the direct window, 2 and 3 the one on
            // Qt's path, and odd numbers are taken during a drawing. The labels above and the two
            // ratios below depend on the same order.
            measureLatency(k < 2 ? ours : oursQt, k % 2 == 1, options, conditions[k]);
            settle(200);
        }
    }

    std::printf("\nInput latency: clicks sent by another process through XTest to the board's centre, "
                "%d per batch %.1f ms apart, %d batch(es) per row, interleaved\n",
                options.presses, options.gapMs, options.latencyRounds);
    std::printf("%-18s%10s%10s%10s%8s%8s%10s%10s\n", "condition", "p50 ms", "p95 ms", "max ms", "sent", "arrived",
                "in draw", "drawings");
    QString json = QStringLiteral("\"latency_ms\":{");
    for (size_t k = 0; k < conditions.size(); ++k) {
        const Condition &c = conditions[k];
        const double p50 = percentile(c.latencyMs, 50);
        const double p95 = percentile(c.latencyMs, 95);
        const double max = c.latencyMs.empty() ? 0 : *std::max_element(c.latencyMs.begin(), c.latencyMs.end());
        std::printf("%-18s%10.3f%10.3f%10.3f%8d%8d%10d%10d\n", qPrintable(c.label), p50, p95, max, c.sent, c.arrived,
                    c.whileDrawing, c.drawings);
        // The label becomes a key on a copy, as replace() changes the string it is called on. The
        // comma with its space goes first: "drawing, Qt path" turns into "drawing_Qt path" and
        // then "drawing_Qt_path"; the other way round the comma would stay.
        json += QStringLiteral("%1\"%2\":{\"p50\":%3,\"p95\":%4,\"max\":%5,\"sent\":%6,\"arrived\":%7}")
                    .arg(k ? QStringLiteral(",") : QString(), QString(c.label).replace(QStringLiteral(", "), QStringLiteral("_")).replace(QLatin1Char(' '), QLatin1Char('_')),
                         jsonNumber(p50), jsonNumber(p95), jsonNumber(max))
                    .arg(c.sent)
                    .arg(c.arrived);
    }
    std::printf("send -> the X server takes the fake press (its stamp, whole ms, so +-1); the rest of the "
                "latency is the server's output to us and Qt:\n");
    for (const Condition &c : conditions) {
        if (c.serverMs.empty())
            continue;
        std::printf("%-18s%10.0f%10.0f%10.0f\n", qPrintable(c.label), percentile(c.serverMs, 50),
                    percentile(c.serverMs, 95), *std::max_element(c.serverMs.begin(), c.serverMs.end()));
    }
    qApp->removeNativeEventFilter(&stamps);
    serverStamps = nullptr;
    // How much slower a click is seen during a drawing than on an idle board, at the 95th
    // percentile; 1 means that drawing costs the user nothing.
    const double ratio = percentile(conditions[1].latencyMs, 95) / percentile(conditions[0].latencyMs, 95);
    const double ratioQt = percentile(conditions[3].latencyMs, 95) / percentile(conditions[2].latencyMs, 95);
    std::printf("%-34s%8.2f\n", "p95 drawing / p95 idle", ratio);
    std::printf("%-34s%8.2f\n", "p95 drawing / p95 idle, Qt path", ratioQt);
    std::fflush(stdout);
    json += QStringLiteral("},\"latency_p95_ratio\":%1,\"latency_p95_ratio_qt_path\":%2")
                .arg(jsonNumber(ratio), jsonNumber(ratioQt));
    return json;
}


// Where a drawing's time goes, step by step: each pump and each pixel's
// engine work in between (the beam, and on the direct path its sending),
// from one drawing per window with a clock around the same pump. Long steps
// are what a click that arrives during a drawing waits behind.
QString stepProfile(frmMain &ours, frmMain &oursQt)
{
    std::printf("\nSteps of one drawing (a pump per pixel; the engine's work for the pixel in between), us\n");
    std::printf("%-16s%-8s%10s%10s%10s%10s%10s%12s\n", "window", "part", "p50", "p99", "max", ">1 ms", ">4 ms",
                "total ms");
    QString json = QStringLiteral("\"steps_us\":{");
    frmMain *windows[] = { &ours, &oursQt };
    const char *labels[] = { "ours", "ours, Qt path" };
    for (int w = 0; w < 2; ++w) {
        std::vector<double> pumps;
        std::vector<double> engine;
        // Zero means that no pump has run yet, so the time from the click to the first pump is not
        // taken for a pixel's engine work.
        qint64 lastEnd = 0;
        modLaser::setEventPump([&] {
            const qint64 start = nowNs();
            // The span from the end of the last pump to the start of this one is the engine's
            // part. It is left out once the drawing has stopped, when what lies between two pumps
            // is no longer a pixel.
            if (lastEnd && modLaser::bRunning)
                engine.push_back(double(start - lastEnd) / 1e3);
            platform::chosenPump().pump();
            lastEnd = nowNs();
            if (modLaser::bRunning)
                pumps.push_back(double(lastEnd - start) / 1e3);
        });
        windows[w]->lstChoices[0]->setCurrentRow(0);
        windows[w]->cmdActionClick(0);
        // The closure above refers to vectors of this pass through the loop, so it must be
        // replaced before they go; settle() then already runs with the ordinary pump.
        modLaser::setEventPump(platform::chosenPump().pump);
        settle(150);
        const std::pair<const char *, std::vector<double> *> parts[] = { { "pump", &pumps }, { "engine", &engine } };
        for (const auto &[part, values] : parts) {
            const std::vector<double> *series = values;
            // Captures the plain pointer because a name from a structured binding cannot be
            // captured by a lambda before C++20.
            const auto over = [series](double us) {
                return std::count_if(series->begin(), series->end(), [us](double v) { return v > us; });
            };
            double total = 0;
            for (const double v : *values)
                total += v;
            const double max = values->empty() ? 0 : *std::max_element(values->begin(), values->end());
            std::printf("%-16s%-8s%10.1f%10.1f%10.1f%10ld%10ld%12.1f\n", labels[w], part, percentile(*values, 50),
                        percentile(*values, 99), max, long(over(1000)), long(over(4000)), total / 1e3);
            // The text ends with an open brace only before the first entry, so this test puts a
            // comma before each of the others.
            json += QStringLiteral("%1\"%2_%3\":{\"p50\":%4,\"p99\":%5,\"max\":%6}")
                        .arg(json.endsWith(QLatin1Char('{')) ? QString() : QStringLiteral(","),
                             w ? QStringLiteral("ours_qt_path") : QStringLiteral("ours"), QLatin1String(part),
                             jsonNumber(percentile(*values, 50)), jsonNumber(percentile(*values, 99)), jsonNumber(max));
        }
    }
    std::fflush(stdout);
    return json + QLatin1Char('}');
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    // The second field of statm counts resident pages, taken here as 4 KiB each: 25 600 pages are
    // 100 MiB. An unreadable file gives 0.
    return fields.value(1).toLongLong() * 4096;
}

// A 6000 x 4000 photo in mode 0: nearly every pixel lies off the board, and
// its beam misses it too, so a pixel should cost about what the pump costs.
// From column 401 on, where every pixel is off the board, blocks of 100 000
// drawn pixels alternate with 100 000 bare processEvents() calls made from
// the same pause in the drawing (same timers, same window), so both see the
// same machine at the same moment; a million bare calls with the window idle
// are timed after each round as well.
// Off-board pixels of the picture in window.pic (6000 x 4000), drawn in
// mode 0 with `pump`: blocks of drawn pixels alternate with blocks of bare
// processEvents() calls from the same pause in the drawing, each drawn block
// divided by its neighbour. Beyond column 401 no beam reaches the board.
constexpr qint64 offBoardBlock = 100000;

// The three lists grow together, one entry per block, so an index names one drawn block, the bare
// calls that followed it and their quotient. measureOffBoard appends, so blocks of several rounds
// collect in one object.
struct OffBoardBlocks
{
    std::vector<double> drawn;
    std::vector<double> bare;
    std::vector<double> ratio;
};

void measureOffBoard(frmMain &window, platform::PumpFunction pump, int blocks, OffBoardBlocks &out)
{
    // Mode 0 goes down one column after the other and pumps once per pixel, so 401 columns of 4000
    // rows, 1 604 000 pumps, have passed when the first column beyond the board begins.
    const qint64 firstTimed = 401LL * qint64(window.pic.ScaleHeight());
    qint64 pixels = 0;
    qint64 blockStart = 0;
    modLaser::setEventPump([&] {
        ++pixels;
        if (pixels == firstTimed)
            blockStart = nowNs();
        pump();
        // Blocks end at 1 704 000, 1 804 000 and so on. The test stands after the pump, so each
        // block holds the pumps of its own 100 000 pixels along with the engine's work between
        // them.
        if (pixels > firstTimed && (pixels - firstTimed) % offBoardBlock == 0) {
            const qint64 blockEnd = nowNs();
            for (qint64 i = 0; i < offBoardBlock; ++i)
                platform::pumpEvents();
            const qint64 pauseEnd = nowNs();
            out.drawn.push_back(double(blockEnd - blockStart) / offBoardBlock);
            out.bare.push_back(double(pauseEnd - blockEnd) / offBoardBlock);
            out.ratio.push_back(out.drawn.back() / out.bare.back());
            // Ends the drawing from inside its own pump: with ten blocks it stops after 2 604 000
            // of the 24 000 000 pixels, as the rest would tell nothing new.
            if ((pixels - firstTimed) / offBoardBlock == blocks)
                window.mnuStopClick();
            // Read again after the pause, so neither the bare calls nor the storing of results is
            // counted in the next drawn block.
            blockStart = nowNs();
        }
    });
    window.lstChoices[0]->setCurrentRow(0);
    window.cmdActionClick(0);
    // The closure holds references to the counters of this call, so the chosen pump is put back
    // before they go out of scope.
    modLaser::setEventPump(platform::chosenPump().pump);
}

// A patterned photo as a JPEG file in `dir`, as a user would open it.
QString writePhoto(const QTemporaryDir &dir, int width, int height)
{
    // The pattern repeats every 256 pixels in red and green, and blue mixes the two coordinates.
    // The file lives no longer than `dir`, which removes its contents when it is destroyed.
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

QString largeBenchmark(frmMain &window, const Options &options)
{
    QTemporaryDir dir;
    const QString path = writePhoto(dir, 6000, 4000);

    // Taken after the photo was written but before it is decoded, so the rise reported at the end
    // covers the decoded picture and whatever the drawings add.
    const qint64 before = residentBytes();
    const LoadedPicture loaded = pictureloader::LoadPicture(path);
    if (!loaded.ok()) {
        std::printf("large picture: %s\n", qPrintable(loaded.problem));
        return QStringLiteral("\"large\":null");
    }
    window.pic.setPicture(loaded.picture);
    // The measure for the rise: 24 000 000 pixels at 4 bytes each are 96 000 000 bytes, or 91.6
    // MiB.
    const qint64 decoded = loaded.picture.sizeInBytes();

    // The first two drawings of the new picture, stepped: what a user waits
    // for between two pumps, above all before the first one (the edge band).
    for (int drawingNumber = 1; drawingNumber <= 2; ++drawingNumber) {
        // The clock starts before the handler, so firstStep covers all that happens between the
        // click and the first sign of life, while `steps` holds the later spans between two pumps.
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
            // Tested for equality, so the stop is asked for once. 200 000 pixels are 50 columns of
            // this picture, enough to see the long steps without drawing all of it.
            if (pumps.size() == 200000)
                window.mnuStopClick();
        });
        window.lstChoices[0]->setCurrentRow(0);
        window.cmdActionClick(0);
        modLaser::setEventPump(platform::chosenPump().pump);
        std::printf("%sLarge picture, drawing %d, 200 000 pixels: start to first pump %.0f us, longest step "
                    "between pumps %.0f us; pump p50 %.1f us, max %.0f us\n",
                    drawingNumber == 1 ? "\n" : "", drawingNumber, firstStep, *std::max_element(steps.begin(), steps.end()), percentile(pumps, 50),
                    *std::max_element(pumps.begin(), pumps.end()));
    }

    constexpr int blocks = 10;
    OffBoardBlocks offBoard;
    std::vector<double> idle;
    qint64 peakAfterDrawing = 0;
    for (int round = 0; round < options.rounds; ++round) {
        // Adds ten blocks per round to the same object, so the default five rounds end with fifty.
        measureOffBoard(window, platform::chosenPump().pump, blocks, offBoard);
        // Sampled when a drawing has just ended and kept as the largest of the rounds; it is a
        // reading at those moments and not the kernel's own peak.
        peakAfterDrawing = std::max(peakAfterDrawing, residentBytes());

        const qint64 pumpStart = nowNs();
        for (qint64 i = 0; i < offBoardBlock * blocks; ++i)
            platform::pumpEvents();
        idle.push_back(double(nowNs() - pumpStart) / double(offBoardBlock * blocks));
    }
    const std::vector<double> &drawing = offBoard.drawn;
    const std::vector<double> &paused = offBoard.bare;
    const std::vector<double> &ratios = offBoard.ratio;
    constexpr qint64 block = offBoardBlock;
    const double ours = median(drawing);
    const double bare = median(paused);
    const double ratio = median(ratios);
    const double bareIdle = median(idle);
    // In units of the decoded picture: 1 means that holding the picture is all the memory it took,
    // 2 that as much again was in use beside it.
    const double rise = double(peakAfterDrawing - before) / double(decoded);
    std::printf("\nLarge picture: 6000 x 4000 JPEG, mode 0, ns per off-board pixel\n"
                "(medians of %d interleaved blocks of %lld pixels and %lld bare pumps)\n",
                options.rounds * blocks, block, block);
    std::printf("ours per off-board pixel      %8.1f ns (%s pump)\n", ours,
                platform::chosenPump().kind == platform::PumpKind::Gated ? "gated" : "plain");
    std::printf("bare processEvents(), paused  %8.1f ns\n", bare);
    std::printf("ours / bare pump, per block   %8.2f (min %.2f, max %.2f)\n", ratio,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("bare processEvents(), idle    %8.1f ns (ours / idle pump %.2f)\n", bareIdle, ours / bareIdle);
    std::printf("resident size rise            %8.1f MiB for a %.1f MiB decoded picture: %.2f x\n",
                double(peakAfterDrawing - before) / 1048576.0, double(decoded) / 1048576.0, rise);
    std::fflush(stdout);
    // Puts the built-in picture back, so the next benchmark does not start with the large one.
    window.LoadRes();
    return QStringLiteral("\"large\":{\"ns_per_off_board_pixel\":%1,\"ns_per_bare_pump\":%2,\"ratio\":%3,"
                          "\"ns_per_idle_pump\":%4,\"resident_rise_over_decoded\":%5}")
        .arg(jsonNumber(ours), jsonNumber(bare), jsonNumber(ratio), jsonNumber(bareIdle), jsonNumber(rise));
}


// The gated pump beside the plain one, in one run, interleaved, on large
// photos opened through the program's loader: the off-board pixel against a
// bare processEvents() from the same pause, start to "Done" of whole
// drawings, the caption timer's ticks during them, and clicks from another
// process during a large drawing.
QString pumpBenchmark(frmMain &window, const Options &options)
{
    // Still returns the key with null as its value, so the JSON of the whole run keeps its shape.
    if (!platform::gateSeesPostedEvents()) {
        std::printf("\nEvent pumps: the gate does not see posted events here; nothing to compare\n");
        return QStringLiteral("\"pumps\":null");
    }
    struct Pump
    {
        const char *label;
        platform::PumpFunction pump;
    };
    // Index 0 is the gated pump and 1 the plain one in all the arrays below, and the table
    // headings and JSON keys are written for that order.
    const Pump pumps[] = { { "gated", platform::gatedPumpEvents }, { "plain", platform::pumpEvents } };

    QTemporaryDir dir;
    // Both files are decoded here, before any clock starts, so the loader has no part in the
    // drawing times.
    const LoadedPicture large = pictureloader::LoadPicture(writePhoto(dir, 6000, 4000));
    const LoadedPicture medium = pictureloader::LoadPicture(writePhoto(dir, 4000, 3000));
    if (!large.ok() || !medium.ok()) {
        std::printf("\nEvent pumps: %s\n", qPrintable(large.ok() ? medium.problem : large.problem));
        return QStringLiteral("\"pumps\":null");
    }

    // Off-board pixels, the two pumps taking turns.
    window.pic.setPicture(large.picture);
    constexpr int blocks = 6;
    constexpr qint64 block = offBoardBlock;
    OffBoardBlocks offBoardBlocks[2];
    // The pumps alternate within each round, so a change in the machine's speed during the run
    // reaches both and not just the one that would have come last.
    for (int round = 0; round < options.rounds; ++round) {
        for (int k = 0; k < 2; ++k)
            measureOffBoard(window, pumps[k].pump, blocks, offBoardBlocks[k]);
    }
    const std::vector<double> offBoard[2] = { offBoardBlocks[0].drawn, offBoardBlocks[1].drawn };
    const std::vector<double> bare[2] = { offBoardBlocks[0].bare, offBoardBlocks[1].bare };
    const std::vector<double> ratio[2] = { offBoardBlocks[0].ratio, offBoardBlocks[1].ratio };
    std::printf("\nEvent pumps: 6000 x 4000 JPEG, mode 0, ns per off-board pixel (medians of %d interleaved "
                "blocks of %lld pixels, each beside %lld bare processEvents() from the same pause)\n",
                options.rounds * blocks, block, block);
    std::printf("%-8s%12s%14s%12s%10s%10s\n", "pump", "ns/pixel", "bare pump ns", "ours/bare", "min", "max");
    QString json = QStringLiteral("\"pumps\":{\"off_board\":{");
    for (int k = 0; k < 2; ++k) {
        std::printf("%-8s%12.1f%14.1f%12.3f%10.3f%10.3f\n", pumps[k].label, median(offBoard[k]), median(bare[k]),
                    median(ratio[k]), *std::min_element(ratio[k].begin(), ratio[k].end()),
                    *std::max_element(ratio[k].begin(), ratio[k].end()));
        json += QStringLiteral("%1\"%2\":{\"ns\":%3,\"bare_ns\":%4,\"ratio\":%5}")
                    .arg(k ? QStringLiteral(",") : QString(), QLatin1String(pumps[k].label),
                         jsonNumber(median(offBoard[k])), jsonNumber(median(bare[k])), jsonNumber(median(ratio[k])));
    }
    json += QLatin1Char('}');

    // Start to "Done" as the user sees it: from the start button's handler to
    // the caption saying so; and the caption timer's intervals meanwhile.
    struct Drawing
    {
        const char *label;
        const QImage *picture;
        // Index of both the choice list and the start button that belongs to it: 0 for the laser,
        // 1 for the sweep.
        int panel;
    };
    const Drawing drawings[] = { { "6000 x 4000, laser from the corner", &large.picture, 0 },
                                 { "4000 x 3000, horizontal sweep", &medium.picture, 1 } };
    // Indexed by drawing and then by pump. The tick intervals below are kept per pump alone, with
    // both drawings in one list.
    std::vector<double> doneSeconds[2][2];
    std::vector<double> tickMs[2];
    // Has to equal the window's caption to the letter, as the loop that waits for the end of a
    // drawing leaves on nothing else.
    const QString done = QStringLiteral(VELMORA_CAPTION " - Done");
    for (int round = 0; round < options.doneRounds; ++round) {
        for (int d = 0; d < 2; ++d) {
            for (int k = 0; k < 2; ++k) {
                // Set anew for every drawing, since the engine draws on its source as well and the
                // next run would otherwise start from a changed picture.
                window.pic.setPicture(*drawings[d].picture);
                window.lstChoices[drawings[d].panel]->setCurrentRow(0);
                modLaser::setEventPump(pumps[k].pump);
                qint64 lastTick = 0;
                const QMetaObject::Connection ticks = QObject::connect(window.tmrRun, &QTimer::timeout, [&] {
                    const qint64 now = nowNs();
                    // An interval counts only if a tick of the same drawing came before it.
                    // Outside a drawing lastTick goes back to 0, so the pause between two drawings
                    // does not show up as one long interval.
                    if (modLaser::bRunning && lastTick)
                        tickMs[k].push_back(double(now - lastTick) / 1e6);
                    lastTick = modLaser::bRunning ? now : 0;
                });
                const qint64 start = nowNs();
                window.cmdActionClick(drawings[d].panel);
                // The handler may return before the caption has changed, as the caption follows
                // from later events; sleeping for them keeps this loop from adding load of its
                // own.
                while (window.windowTitle() != done)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                doneSeconds[d][k].push_back(double(nowNs() - start) / 1e9);
                // The handler refers to lastTick of this pass, so it has to be disconnected before
                // the next pass makes a new one.
                QObject::disconnect(ticks);
                settle(100);
            }
        }
    }
    modLaser::setEventPump(platform::chosenPump().pump);
    std::printf("\nStart to \"Done\" in the real window, s (median of %d round(s), pumps interleaved)\n",
                options.doneRounds);
    std::printf("%-38s%10s%10s%12s\n", "drawing", "gated", "plain", "plain/gated");
    json += QStringLiteral(",\"start_to_done_s\":{");
    for (int d = 0; d < 2; ++d) {
        const double gated = median(doneSeconds[d][0]);
        const double plain = median(doneSeconds[d][1]);
        std::printf("%-38s%10.2f%10.2f%12.1f\n", drawings[d].label, gated, plain, plain / gated);
        json += QStringLiteral("%1\"%2\":{\"gated\":%3,\"plain\":%4}")
                    .arg(d ? QStringLiteral(",") : QString(), d ? QStringLiteral("sweep_4000x3000") : QStringLiteral("laser_6000x4000"),
                         jsonNumber(gated), jsonNumber(plain));
    }
    json += QLatin1Char('}');
    std::printf("caption timer (10 ms) during those drawings, interval ms:\n");
    std::printf("%-8s%10s%10s%10s%10s%14s\n", "pump", "ticks", "mean", "min", "max", "max |x - 10|");
    json += QStringLiteral(",\"caption_tick_ms\":{");
    for (int k = 0; k < 2; ++k) {
        const std::vector<double> &t = tickMs[k];
        double sum = 0;
        double worst = 0;
        for (const double v : t) {
            sum += v;
            // The largest distance from the timer's 10 ms in either direction: intervals of 9.2
            // and 11.5 give 1.5. The mean alone could hide a late tick that an early one makes up
            // for.
            worst = std::max(worst, std::fabs(v - 10.0));
        }
        const double mean = t.empty() ? 0 : sum / double(t.size());
        const double low = t.empty() ? 0 : *std::min_element(t.begin(), t.end());
        const double high = t.empty() ? 0 : *std::max_element(t.begin(), t.end());
        std::printf("%-8s%10zu%10.3f%10.3f%10.3f%14.3f\n", pumps[k].label, t.size(), mean, low, high, worst);
        json += QStringLiteral("%1\"%2\":{\"mean\":%3,\"max\":%4,\"worst_deviation\":%5}")
                    .arg(k ? QStringLiteral(",") : QString(), QLatin1String(pumps[k].label), jsonNumber(mean),
                         jsonNumber(high), jsonNumber(worst));
    }
    json += QLatin1Char('}');

    // Clicks from another process during a large drawing, beside the same
    // window idle.
    window.pic.setPicture(large.picture);
    window.lstChoices[0]->setCurrentRow(0);
    listen(window);
    ServerStamps stamps;
    serverStamps = &stamps;
    qApp->installNativeEventFilter(&stamps);
    std::vector<Condition> conditions(3);
    conditions[0].label = QStringLiteral("idle");
    conditions[1].label = QStringLiteral("large drawing, gated");
    conditions[2].label = QStringLiteral("large drawing, plain");
    for (int round = 0; round < options.latencyRounds; ++round) {
        for (size_t c = 0; c < conditions.size(); ++c) {
            // Condition 2 gets the plain pump, the other two the gated one. The idle condition
            // makes no drawing, so the pump set here has no drawing to serve.
            modLaser::setEventPump(c == 2 ? pumps[1].pump : pumps[0].pump);
            measureLatency(window, c > 0, options, conditions[c]);
            settle(200);
        }
    }
    qApp->removeNativeEventFilter(&stamps);
    serverStamps = nullptr;
    modLaser::setEventPump(platform::chosenPump().pump);
    std::printf("\nClicks during a 6000 x 4000 drawing (XTest, %d per batch %.1f ms apart, %d batch(es), interleaved)\n",
                options.presses, options.gapMs, options.latencyRounds);
    std::printf("%-24s%10s%10s%10s%12s\n", "condition", "p50 ms", "p95 ms", "max ms", "p95/idle");
    // One idle figure is the base for all three rows, so the idle row shows its own ratio of 1 and
    // the other two can be compared with each other.
    const double idle95 = percentile(conditions[0].latencyMs, 95);
    json += QStringLiteral(",\"click_ms\":{");
    for (size_t c = 0; c < conditions.size(); ++c) {
        const std::vector<double> &l = conditions[c].latencyMs;
        const double p95 = percentile(l, 95);
        std::printf("%-24s%10.3f%10.3f%10.3f%12.2f\n", qPrintable(conditions[c].label), percentile(l, 50), p95,
                    l.empty() ? 0 : *std::max_element(l.begin(), l.end()), p95 / idle95);
        // The keys here are the plain numbers 0, 1 and 2 in the order of the conditions above, so
        // a new condition belongs at the end.
        json += QStringLiteral("%1\"%2\":{\"p95\":%3,\"ratio\":%4}")
                    .arg(c ? QStringLiteral(",") : QString(), QString::number(c), jsonNumber(p95), jsonNumber(p95 / idle95));
    }
    json += QStringLiteral("}}");
    std::fflush(stdout);
    window.LoadRes();
    return json;
}

// How long the window's thread goes without running a 1 ms timer while
// `command` runs and for `afterMs` after it; the command's own time.
struct TickGap
{
    // The command alone, without the 20 ms before it or the wait after it.
    double commandMs = 0;
    // The longest span between two ticks from the first one on; a thread that is never held up
    // stays near 1 ms.
    double longestMs = 0;
};

TickGap tickGapDuring(const std::function<void()> &command, int afterMs = 0)
{
    QTimer tick;
    // Qt's default timers may be shifted by a few percent to share wake-ups; a precise one keeps
    // to the millisecond, so what is measured is the thread and not the timer.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    qint64 last = 0;
    TickGap gap;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = nowNs();
        if (last)
            gap.longestMs = std::max(gap.longestMs, double(now - last) / 1e6);
        last = now;
    });
    tick.start();
    // Lets the timer tick before the command starts, so `last` is set and a block right at the
    // start of the command is seen too.
    settle(20);
    const qint64 start = nowNs();
    command();
    gap.commandMs = double(nowNs() - start) / 1e6;
    // A command that runs no event loop shows its gap only at the next tick, and that tick needs
    // this wait. A caller that passes 0 learns only about commands that process events themselves.
    if (afterMs > 0)
        settle(afterMs);
    return gap;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // `field` has to include the colon, as the number is looked for right behind it: "VmHWM:
        // 2048 kB" gives 2048. For a plain count such as "Threads:" the result is that count and
        // not KiB. A missing field gives -1.
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 to this file sets the process's peak resident size back to its present
    // size, so VmHWM afterwards tells of what follows. False means that no such peak can be
    // reported.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Change Picture on every kind of 8192 x 8192 file that decodes to something
// other than 32-bit RGB, from the built-in picture and, for one kind, over
// a picture as large: the conversion to the drawing's format and the
// release of the last picture are the loading thread's.
QString convertedLoadBenchmark(frmMain &window)
{
    QTemporaryDir dir;
    QImage pattern(8192, 8192, QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(pattern.scanLine(y));
        // Large flat areas in few colours: red and green change every 2048 pixels, as 2048 >> 5 is
        // 64, the lowest bit the mask lets through. Blue changes every 1024.
        for (int x = 0; x < pattern.width(); ++x)
            row[x] = qRgb((x >> 5) & 0xC0, (y >> 5) & 0xC0, ((x ^ y) >> 4) & 0xC0);
    }
    struct File
    {
        QString label;
        QString path;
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
    // The first file once more, this time with a large picture already in the window, so that
    // releasing the old one falls into the measured time. It needs at least one kind in the list.
    files.push_back({ QStringLiteral("RGBA PNG over another"), files.front().path, true });
    // Frees the pattern, 256 MiB at 4 bytes a pixel, before the first measurement.
    pattern = QImage();

    std::printf("\nChange Picture: kinds converted to the drawing's format, 8192 x 8192 (a 1 ms timer's longest gap)\n");
    std::printf("%-28s%14s%16s\n", "file", "command ms", "longest gap ms");
    QString json = QStringLiteral("\"converted_loads\":{");
    for (size_t f = 0; f < files.size(); ++f) {
        // Answers the file dialog with this path, so the command runs without a user. The closure
        // refers to `f` and `files` and is taken out again after the loop, before both are gone.
        window.cmn.setOpenOverride([&](const CommonDialog &) -> std::optional<QString> { return files[f].path; });
        if (files[f].overLarge) {
            // An untimed opening to put a large picture in place; the timed one below then
            // replaces it. The other files start from the built-in picture.
            window.mnuChangePicClick();
        } else {
            window.LoadRes();
        }
        settle(100);
        // The 50 ms after the command catch a gap caused by work that is left for the event loop
        // once the handler has returned.
        const TickGap gap = tickGapDuring([&] { window.mnuChangePicClick(); }, 50);
        const bool opened = window.pic.size() == QSize(8192, 8192);
        std::printf("%-28s%14.1f%16.2f%s\n", qPrintable(files[f].label), gap.commandMs, gap.longestMs,
                    opened ? "" : "  (not opened)");
        json += QStringLiteral("%1\"%2\":{\"command_ms\":%3,\"longest_gap_ms\":%4}")
                    .arg(f ? QStringLiteral(",") : QString(), files[f].label, jsonNumber(gap.commandMs),
                         jsonNumber(gap.longestMs));
    }
    window.cmn.setOpenOverride({});
    window.LoadRes();
    std::fflush(stdout);
    return json + QLatin1Char('}');
}

// What the viewer did before it painted in parts: one paint of all of it.
class WholeViewer : public QWidget
{
public:
    // A separate window as large as the picture, with the background fill turned off, so that the
    // painting of the picture is what its gap shows.
    explicit WholeViewer(QImage picture) : QWidget(nullptr, Qt::Tool), picture_(std::move(picture))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(picture_.size());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
        painter.drawImage(event->rect().topLeft(), picture_, event->rect());
    }

private:
    QImage picture_;
};

// View Selected Picture of a picture as large as a window can be: the
// window's thread while it opens, paints and closes, and what the window
// system's buffer of the window's size adds; beside a window that paints
// all of the picture at once.
QString viewerBenchmark(frmMain &window)
{
    std::printf("\nView Selected Picture of a large picture (a 1 ms timer's longest gap; the buffer of a window that size)\n");
    std::printf("%-26s%13s%14s%15s%14s%15s\n", "", "open gap ms", "all shown ms", "resident MiB", "close gap ms",
                "after close");
    QString json = QStringLiteral("\"viewer\":{");
    bool first = true;
    // Two shapes of almost the same area, 67 108 864 and 67 106 816 pixels, so a difference
    // between them comes from the shape and not from the amount of data.
    for (const QSize size : { QSize(8192, 8192), QSize(32767, 2048) }) {
        QImage picture(size, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = qRgb(x & 0xFF, y & 0xFF, (x >> 8) & 0xFF);
        }
        window.pic.setPicture(picture);
        for (const bool ours : { true, false }) {
            settle(300);
            std::unique_ptr<WholeViewer> whole;
            // `shown` is the window that is closed at the end and `painted` the widget whose
            // paints are timed. For the viewer these are two objects, for the other window one and
            // the same.
            QWidget *shown = nullptr;
            QWidget *painted = nullptr;
            qint64 lastPaint = 0;
            struct PaintClock : QObject
            {
                qint64 *last;
                // When the paint has ended.
                bool eventFilter(QObject *, QEvent *event) override
                {
                    // A filter sees the paint event before the widget does. The queued call runs
                    // only when the event loop has control again, after the painting, so the time
                    // stored is that of its end; each later paint overwrites it and the last one
                    // remains.
                    if (event->type() == QEvent::Paint)
                        QMetaObject::invokeMethod(this, [this] { *last = nowNs(); }, Qt::QueuedConnection);
                    return false;
                }
            } clock;
            clock.last = &lastPaint;
            const qint64 before = residentBytes();
            qint64 start = 0;
            const TickGap open = tickGapDuring(
                [&] {
                    // Set inside the command because tickGapDuring waits 20 ms before it calls it,
                    // and those must not count as opening time.
                    start = nowNs();
                    if (ours) {
                        window.mnuViewClick();
                        shown = window.viewer();
                        painted = window.viewer()->board;
                    } else {
                        whole = std::make_unique<WholeViewer>(window.pic.Picture());
                        whole->show();
                        shown = painted = whole.get();
                    }
                    painted->installEventFilter(&clock);
                },
                3000);
            // From the request to the end of the last paint seen within the 3 s after opening,
            // however many parts the painting took.
            const double allShown = double(lastPaint - start) / 1e6;
            const qint64 open_rss = residentBytes();
            const TickGap close = tickGapDuring(
                [&] {
                    if (ours) {
                        shown->close();
                        // Deletions asked for with deleteLater normally wait for the event loop.
                        // Carrying them out here puts the release of the viewer inside the timed
                        // command, as reset() does for the other window.
                        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    } else {
                        whole.reset();
                    }
                },
                300);
            // Compared with the reading before opening, this shows what closing did not give back;
            // the table prints both differences with their sign.
            const qint64 after = residentBytes();
            const QString label = QStringLiteral("%1 x %2, %3").arg(size.width()).arg(size.height())
                                      .arg(ours ? QStringLiteral("ours") : QStringLiteral("all at once"));
            std::printf("%-26s%13.2f%14.0f%+15.0f%14.2f%+15.0f\n", qPrintable(label), open.longestMs, allShown,
                        double(open_rss - before) / 1048576.0, close.longestMs, double(after - before) / 1048576.0);
            json += QStringLiteral("%1\"%2\":{\"open_longest_gap_ms\":%3,\"all_shown_ms\":%4,\"resident_rise_mib\":%5,"
                                   "\"close_longest_gap_ms\":%6}")
                        .arg(first ? QString() : QStringLiteral(","), label, jsonNumber(open.longestMs),
                             jsonNumber(allShown), jsonNumber(double(open_rss - before) / 1048576.0),
                             jsonNumber(close.longestMs));
            first = false;
        }
    }
    window.LoadRes();
    std::fflush(stdout);
    return json + QLatin1Char('}');
}

// A progressive JPEG scan flood opened and cancelled after a second of its
// own decoding, six times in a row: the peak resident rise, the most threads
// at once and how long decoders run on after the last Cancel.
QString cancelAndReopenBenchmark(frmMain &window)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flood.jpg"));
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(support::scanFloodJpeg(8192, 8192, 1500));
    }
    window.LoadRes();
    settle(300);
    // If the peak cannot be reset, the old one would hide the rise, and -1 is reported in its
    // place.
    const bool reset = resetPeakResident();
    // Right after the reset the peak equals the present resident size, so this is the level the
    // rise is counted from.
    const qint64 before = statusKiB("VmHWM:");
    const qint64 threadsBefore = statusKiB("Threads:");
    qint64 threads = 0;
    qint64 decoding = 0;
    qint64 lastCancel = 0;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Sampled every 5 ms from the event loop that runs while a file is being opened, so a
        // thread that lives for less time than that can be missed.
        threads = std::max(threads, statusKiB("Threads:"));
        auto *progress = window.findChild<QProgressDialog *>();
        // The second is counted only while the dialog says it is opening the file. Without a
        // dialog, or with another text in it, the count starts over, so waiting for something else
        // is not taken for decoding.
        if (!progress || !progress->labelText().startsWith(QLatin1String("Opening"))) {
            decoding = 0;
            return;
        }
        if (!decoding)
            decoding = nowNs();
        if (nowNs() - decoding >= 1'000'000'000LL) {
            if (auto *button = progress->findChild<QPushButton *>()) {
                // The time is noted and the count reset before the click, so that whatever the
                // click sets off already finds the state of the next opening.
                lastCancel = nowNs();
                decoding = 0;
                button->click();
            }
        }
    });
    window.cmn.setOpenOverride([&](const CommonDialog &) -> std::optional<QString> { return path; });
    watch.start();
    const qint64 start = nowNs();
    // Each call comes back when its opening has been cancelled by the timer above, so the next one
    // begins while the decoder of the last may still be at work.
    for (int round = 0; round < 6; ++round)
        window.mnuChangePicClick();
    const double rounds = double(nowNs() - start) / 1e9;
    // Cancelled decoders end in their own time. Waiting for the last of them gives the run-on
    // time, to within the 5 ms of a step.
    while (pictureloader::BackgroundLoad::running() > 0)
        settle(5);
    const double runOn = double(nowNs() - lastCancel) / 1e9;
    watch.stop();
    window.cmn.setOpenOverride({});
    // The two readings are in KiB, so the quotient is MiB.
    const double rise = reset ? double(statusKiB("VmHWM:") - before) / 1024.0 : -1;
    std::printf("\nCancel and reopen: a %lld KB progressive scan flood of 8192 x 8192, cancelled after 1 s of its own "
                "decoding, six times\n",
                qlonglong(QFileInfo(path).size() / 1000));
    std::printf("peak resident rise %.0f MiB (at most %d MiB), threads %lld before and at most %lld meanwhile, "
                "decoders done %.2f s after the last Cancel, six rounds %.1f s\n",
                rise, pictureloader::decodeLimitMiB, qlonglong(threadsBefore), qlonglong(threads), runOn, rounds);
    std::fflush(stdout);
    return QStringLiteral("\"cancel_and_reopen\":{\"peak_rise_mib\":%1,\"most_threads\":%2,\"run_on_s\":%3,\"rounds_s\":%4}")
        .arg(jsonNumber(rise)).arg(threads).arg(jsonNumber(runOn), jsonNumber(rounds));
}

// Change Picture on large and slow files, as the user opens them: how long
// the window's thread goes without running a 1 ms timer while the picture
// decodes, and how long the command takes.
QString loadBenchmark(frmMain &window)
{
    QTemporaryDir dir;
    struct File
    {
        const char *label;
        QString path;
    };
    std::vector<File> files;
    files.push_back({ "6000 x 4000 JPEG", writePhoto(dir, 6000, 4000) });
    {
        QImage photo(8000, 6000, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
            // qRgb keeps the low 8 bits of each value, so the products wrap and neighbouring
            // pixels differ strongly: x = 100, y = 0 gives 700 for red and 188 is stored.
            for (int x = 0; x < photo.width(); ++x)
                row[x] = qRgb((x * 7) ^ y, (y * 3) ^ x, x + y);
        }
        const QString path = dir.filePath(QStringLiteral("progressive.jpg"));
        QImageWriter writer(path, "JPG");
        writer.setQuality(95);
        // A progressive file holds the whole picture in several passes, each refining the last,
        // which makes it slower to decode than a plain one of its size.
        writer.setProgressiveScanWrite(true);
        writer.write(photo);
        files.push_back({ "8000 x 6000 progressive JPEG", path });
    }
    std::printf("\nChange Picture: the window's thread while a file decodes (a 1 ms timer's longest gap)\n");
    std::printf("%-32s%14s%16s\n", "file", "command ms", "longest gap ms");
    QString json = QStringLiteral("\"loads\":{");
    for (size_t f = 0; f < files.size(); ++f) {
        window.cmn.setOpenOverride([&](const CommonDialog &) -> std::optional<QString> { return files[f].path; });
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        qint64 last = 0;
        double longest = 0;
        // Ticks come only from the event loop that the command runs itself, since the timer starts
        // just before it and stops right after. The first tick sets the base and counts as no gap.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = nowNs();
            if (last)
                longest = std::max(longest, double(now - last) / 1e6);
            last = now;
        });
        tick.start();
        const qint64 start = nowNs();
        window.mnuChangePicClick();
        const double command = double(nowNs() - start) / 1e6;
        tick.stop();
        std::printf("%-32s%14.1f%16.2f\n", files[f].label, command, longest);
        json += QStringLiteral("%1\"%2\":{\"command_ms\":%3,\"longest_gap_ms\":%4}")
                    .arg(f ? QStringLiteral(",") : QString(), QString::number(f), jsonNumber(command), jsonNumber(longest));
    }
    // The closure refers to the loop's variables, so it is removed here; the benchmarks called
    // below install their own.
    window.cmn.setOpenOverride({});
    window.LoadRes();
    std::fflush(stdout);
    json += QLatin1Char('}');
    json += QLatin1Char(',') + convertedLoadBenchmark(window);
    json += QLatin1Char(',') + viewerBenchmark(window);
    json += QLatin1Char(',') + cancelAndReopenBenchmark(window);
    return json;
}

// Where the black board of `size` shows on the X screen, read from the
// screen itself: a Wayland client does not know where its window is.
std::optional<QRect> boardOnXScreen(QSize size)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    std::optional<QRect> found;
    // xcb_connect returns an object even when it fails, and that object has to be released with
    // xcb_disconnect all the same.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return found;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                                  screen->height_in_pixels, ~0u),
        nullptr);
    // Accepts just a picture of 4 bytes a pixel without padding at the end of the rows, because
    // the scan below computes addresses from the width alone: 1280 x 1024 has to give 5 242 880
    // bytes. Otherwise no board is found.
    if (reply && xcb_get_image_data_length(reply) == int(screen->width_in_pixels) * screen->height_in_pixels * 4) {
        const int width = screen->width_in_pixels;
        const int height = screen->height_in_pixels;
        const auto *pixels = reinterpret_cast<const quint32 *>(xcb_get_image_data(reply));
        // Compares the three colour bytes and leaves out the fourth, which carries no colour in
        // this format.
        const auto black = [&](int x, int y) { return (pixels[qsizetype(y) * width + x] & 0xFFFFFFu) == 0; };
        // Starts at 1 because the test reads the neighbours to the left and above; a board that
        // touches the left or top edge of the screen is therefore not found. The first match in
        // reading order wins.
        for (int y = 1; y + size.height() <= height && !found; ++y)
            for (int x = 1; x + size.width() <= width && !found; ++x) {
                // A corner is a black pixel with something lighter to its left and above it, which
                // rules out most positions after one to three reads.
                if (!black(x, y) || black(x - 1, y) || black(x, y - 1))
                    continue;
                bool board = true;
                // Follows the top row and the left column only. For a 400 x 240 board that is 640
                // reads in place of 96 000.
                for (int i = 0; i < size.width() && board; ++i)
                    board = black(x + i, y);
                for (int j = 0; j < size.height() && board; ++j)
                    board = black(x, y + j);
                if (board)
                    found = QRect(QPoint(x, y), size);
            }
    }
    // `pixels` points into the reply, so it is freed only after the scan.
    std::free(reply);
    xcb_disconnect(connection);
    return found;
}

// On Qt's Wayland platform (scripts/bench runs weston inside its Xvfb): the
// board takes Qt's path, drawn beside the floor and the peer, and clicks go
// through XTest into weston, which hands them to the window.
QString waylandBenchmark(const Options &options)
{
    auto ours = std::make_unique<frmMain>();
    if (!showAndWait(ours.get()))
        std::fprintf(stderr, "bench_window: the main window was not exposed within 5 s\n");
    const QSize boardSize = ours->board->canvas()->size();
    // Found while it is the only board on the screen.
    const std::optional<QRect> board = boardOnXScreen(boardSize);
    auto oursEvery = std::make_unique<frmMain>();
    // This second window stands for repainting at every change, while the first keeps the path
    // that the program picks on Wayland.
    oursEvery->board->usePath(BoardPath::Qt);
    if (!showAndWait(oursEvery.get()))
        std::fprintf(stderr, "bench_window: the second main window was not exposed within 5 s\n");
    const QImage picture = resources::LoadResPicture(101, resources::PictureKind::Bitmap);
    const int pixels = sourcePixels(*ours);
    QString json;

    if (options.window) {
        FloorWidget floor(boardSize);
        PeerWidget peer(boardSize, picture);
        if (!showAndWait(&floor) || !showAndWait(&peer))
            std::fprintf(stderr, "bench_window: the floor or peer window was not exposed within 5 s\n");
        // The same order is used for the JSON: 0 ours, 1 each pixel, 2 floor, 3 peer. No side
        // calls xSync, as there is no X connection to wait on, so the times cover this process
        // alone.
        std::vector<Side> sides = {
            { "ours", [&] { return oursUsPerPixel(*ours); } },
            // Every change repainted at once, as on X11 without the direct path.
            { "ours, each pixel", [&] { return oursUsPerPixel(*oursEvery); } },
            { "floor", [&] {
                  const qint64 start = nowNs();
                  floor.run(pixels);
                  return double(nowNs() - start) / 1e3 / pixels;
              } },
            { "peer", [&] {
                  const qint64 start = nowNs();
                  const int drawn = peer.run();
                  return double(nowNs() - start) / 1e3 / drawn;
              } },
        };
        // Pid 0 leaves the server's CPU times at zero; this table does not show them.
        runInterleaved(sides, options.rounds, pixels, 0);
        std::printf("\nWayland (Qt's path, repainted once a frame; each pixel: at every change): mode 0, %d source pixels, median of %d interleaved rounds (client side; "
                    "the compositor composes afterwards)\n", pixels, options.rounds);
        std::printf("%-16s%10s%10s%10s\n", "side", "us/pixel", "min", "max");
        for (const Side &side : sides) {
            const auto [lo, hi] = std::minmax_element(side.usPerPixel.begin(), side.usPerPixel.end());
            std::printf("%-16s%10.2f%10.2f%10.2f\n", side.label, median(side.usPerPixel), *lo, *hi);
        }
        // Starts with a comma because main puts the text straight behind the first member of its
        // object. With both parts switched off the result is empty, and the object is still well
        // formed.
        json += QStringLiteral(",\"wayland_drawing_us_per_pixel\":{\"ours\":%1,\"ours_each_pixel\":%2,\"floor\":%3,"
                               "\"peer\":%4}")
                    .arg(jsonNumber(median(sides[0].usPerPixel)), jsonNumber(median(sides[1].usPerPixel)),
                         jsonNumber(median(sides[2].usPerPixel)), jsonNumber(median(sides[3].usPerPixel)));
        // Clears the screen of all but the first window, so that none of the others can lie over
        // the board when the clicks come.
        floor.hide();
        peer.hide();
        oursEvery->hide();
        settle(200);
    }

    if (options.latency) {
        if (!board) {
            std::fprintf(stderr, "bench_window: the board was not found on the X screen; no click latency\n");
        } else {
            listen(*ours);
            std::printf("board found on the X screen at (%d, %d)\n", board->x(), board->y());
            std::vector<Condition> conditions(2);
            conditions[0].label = QStringLiteral("idle, Wayland");
            conditions[1].label = QStringLiteral("drawing, Wayland");
            for (int round = 0; round < options.latencyRounds; ++round)
                for (size_t k = 0; k < conditions.size(); ++k) {
                    // The position was read from the screen at the start, so it holds only as long
                    // as the compositor leaves the window where it was.
                    measureLatency(*ours, k == 1, options, conditions[k], board->center());
                    settle(200);
                }
            std::printf("\nWayland input latency: clicks through XTest into weston to the board's centre, %d per batch\n",
                        options.presses);
            std::printf("%-18s%10s%10s%10s%8s%8s\n", "condition", "p50 ms", "p95 ms", "max ms", "sent", "arrived");
            for (const Condition &c : conditions)
                std::printf("%-18s%10.3f%10.3f%10.3f%8d%8d\n", qPrintable(c.label), percentile(c.latencyMs, 50),
                            percentile(c.latencyMs, 95),
                            c.latencyMs.empty() ? 0.0 : *std::max_element(c.latencyMs.begin(), c.latencyMs.end()), c.sent,
                            c.arrived);
            const double ratio = percentile(conditions[1].latencyMs, 95) / percentile(conditions[0].latencyMs, 95);
            std::printf("%-34s%8.2f\n", "p95 drawing / p95 idle, Wayland", ratio);
            json += QStringLiteral(",\"wayland_latency_ms\":{\"idle_p95\":%1,\"drawing_p95\":%2,\"ratio\":%3}")
                        .arg(jsonNumber(percentile(conditions[0].latencyMs, 95)),
                             jsonNumber(percentile(conditions[1].latencyMs, 95)), jsonNumber(ratio));
        }
    }
    std::fflush(stdout);
    return json;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt reads this variable when the application object is built, so it has to be set before
    // that. A value given by the user is kept, which is how the Wayland run is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const Options options = parse(QCoreApplication::arguments());
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        modLaser::setEventPump(platform::chosenPump().pump);
        std::printf("Qt %s, platform wayland; event pump of ours: %s (%s)\n", qVersion(),
                    platform::chosenPump().kind == platform::PumpKind::Gated ? "gated" : "plain",
                    qPrintable(platform::chosenPump().reason));
        const QString json = QStringLiteral("{\"bench\":\"window_wayland\"") + waylandBenchmark(options) + QLatin1Char('}');
        std::printf("\n%s\n", qPrintable(json));
        modLaser::setEventPump(nullptr);
        return 0;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !xConnection()) {
        std::fprintf(stderr, "bench_window: needs the xcb platform and an X server (scripts/bench starts Xvfb)\n");
        return 1;
    }
    // Ours runs the pump the program would choose here.
    modLaser::setEventPump(platform::chosenPump().pump);

    // Each board on the path the program's own switch gives it.
    qputenv("VELMORA_BOARD_QT_ONLY", "0");
    // Each window is built right after the variable is set for it, so the order of these lines
    // decides which path each board takes; moving a constructor past the next qputenv would change
    // its path.
    auto ours = std::make_unique<frmMain>();
    qputenv("VELMORA_BOARD_QT_ONLY", "1");
    auto oursQt = std::make_unique<frmMain>();
    qputenv("VELMORA_BOARD_QT_ONLY", "0");
    auto oursPoints = std::make_unique<frmMain>();

    // No window manager under Xvfb: the windows go where they are put, side by side.
    ours->move(0, 0);
    // Stacks the three windows with 30 pixels between them: at a height of 500 their tops are at
    // 0, 530 and 1060. Covered boards would not be exposed.
    oursQt->move(0, ours->height() + 30);
    oursPoints->move(0, 2 * (ours->height() + 30));
    // Waits for the canvas as well, which can have a native window of its own that is exposed
    // later than the frame around it.
    if (!showAndWait(ours.get(), ours->board->canvas()) || !showAndWait(oursQt.get(), oursQt->board->canvas())
        || !showAndWait(oursPoints.get(), oursPoints->board->canvas()))
        std::fprintf(stderr, "bench_window: a main window was not exposed within 5 s\n");

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::printf("Qt %s, platform %s, screen %d x %d; event pump of ours: %s (%s); native board window (direct "
                "X11 path possible): ours %s, ours Qt path %s\n",
                qVersion(), qPrintable(QGuiApplication::platformName()), screen.width(), screen.height(),
                platform::chosenPump().kind == platform::PumpKind::Gated ? "gated" : "plain",
                qPrintable(platform::chosenPump().reason),
                ours->board->canvas()->testAttribute(Qt::WA_NativeWindow) ? "yes" : "no",
                oursQt->board->canvas()->testAttribute(Qt::WA_NativeWindow) ? "yes" : "no");
    std::fflush(stdout);

    // Each part adds its members behind a comma, so any of them can be switched off. The finished
    // object is printed last and on one line, apart from the tables for people.
    QString json = QStringLiteral("{\"bench\":\"window\"");
    if (options.window)
        json += QLatin1Char(',') + windowBenchmark(*ours, *oursQt, *oursPoints, options);
    if (options.latency)
        json += QLatin1Char(',') + latencyBenchmark(*ours, *oursQt, options);
    if (options.steps)
        json += QLatin1Char(',') + stepProfile(*ours, *oursQt);
    if (options.large)
        json += QLatin1Char(',') + largeBenchmark(*ours, options);
    if (options.pumps)
        json += QLatin1Char(',') + pumpBenchmark(*ours, options);
    if (options.loads)
        json += QLatin1Char(',') + loadBenchmark(*ours);
    json += QLatin1Char('}');
    std::printf("\n%s\n", qPrintable(json));

    // The windows are destroyed while the pump is still set and the application object still
    // exists; widgets must not outlive it.
    oursPoints.reset();
    oursQt.reset();
    ours.reset();
    modLaser::setEventPump(nullptr);
    return 0;
}
