/*
 * Times several ways of drawing a picture and reduces the samples to medians and ratios. Each Side
 * holds a closure that draws once and returns microseconds per pixel; runInterleaved calls the
 * closures in turn and appends wall time, client CPU and server CPU to the Side's vectors, so
 * index r in each vector belongs to round r. The lookups by key, the ratio and the medians read
 * those vectors afterwards. The closures keep references to the windows they draw in, so the
 * windows must outlive the sides.
 */
#include "sides.h"

#include "harness.h"
#include "support/displaysync.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace bench {

FloorWidget::FloorWidget(QSize size)
{
    setWindowTitle(QStringLiteral("floor"));
    setFixedSize(size);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Goes row by row from where the last call stopped and wraps after the last cell: in a widget 400
// wide, cell 805 is x = 5, y = 2. The widget must not be empty, since its area is the divisor.
void FloorWidget::run(int pixels)
{
    const int cells = width() * height();
    for (int i = 0; i < pixels; ++i) {
        const int cell = (start_ + i) % cells;
        // The multiplication scatters the bits so that neighbouring pixels differ in colour: i = 1
        // gives 0x9E3779.
        colour_ = QColor::fromRgb(0xFF000000u | ((quint32(i) * 2654435761u) >> 8));
        update(cell % width(), cell / width(), 1, 1);
        // Without a pump per pixel, Qt would merge the updates and paint just once, in the last
        // colour.
        QCoreApplication::processEvents();
    }
    start_ = (start_ + pixels) % cells;
}

void FloorWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), colour_);
}

PeerWidget::PeerWidget(QSize size, QImage picture)
    : image_(size, QImage::Format_RGB32), picture_(std::move(picture))
{
    setWindowTitle(QStringLiteral("peer"));
    setFixedSize(size);
    image_.fill(Qt::black);
}

// Same walk as mode 0: column by column, beams from the bottom-right corner.
int PeerWidget::run()
{
    image_.fill(Qt::black);
    update();
    // One past the last pixel on both axes: (400, 300) in a widget of 400 x 300.
    const QPoint from(width(), height());
    int pixels = 0;
    for (int x = 0; x < picture_.width(); ++x) {
        for (int y = 0; y < picture_.height(); ++y) {
            {
                // The inner scope ends this painter before the pump below, where paintEvent reads
                // image_.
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
    return pixels;
}

void PeerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(0, 0, image_);
}

Side oursSide(const char *label, const char *key, frmMain &window)
{
    return { label, key, [&window] { return oursUsPerPixel(window); } };
}

Side floorSide(FloorWidget &floor, int pixels)
{
    return { "floor", "floor", [&floor, pixels] {
                const qint64 start = nowNs();
                floor.run(pixels);
                support::syncWithDisplay();
                // 30 000 000 ns over 10 000 pixels gives 3.0; the sync is inside the timed span.
                return double(nowNs() - start) / 1e3 / pixels;
            } };
}

Side peerSide(PeerWidget &peer)
{
    return { "peer", "peer", [&peer] {
                const qint64 start = nowNs();
                const int drawn = peer.run();
                support::syncWithDisplay();
                return double(nowNs() - start) / 1e3 / drawn;
            } };
}

// A side that hands work to the server looks cheap in wall time only while
// the server has a core of its own, so its CPU time is shown beside.
qint64 findServerPid()
{
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    if (colon < 0)
        return 0;
    // Drops the screen number: ":1.0" becomes ":1".
    const QByteArray wanted = ':' + display.mid(colon + 1).split('.').value(0);
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // A process may end between the listing and this open, so a failure just skips it.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Arguments are separated by NUL bytes and compared whole, so ":1" does not match ":10".
        const QList<QByteArray> arguments = file.readAll().split('\0');
        const QByteArray program = arguments.value(0).mid(arguments.value(0).lastIndexOf('/') + 1);
        if ((program == "Xvfb" || program == "Xorg") && arguments.contains(wanted))
            return pid;
    }
    return 0;
}

namespace {

// Time on a CPU in ns: the scheduler's own count, finer than the tick counts of /proc/PID/stat.
qint64 serverCpuNs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/schedstat").arg(pid));
    // With pid 0 each reading is 0, and so is the recorded difference.
    if (!pid || !file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toLongLong();
}

qint64 clientCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

void runInterleaved(std::vector<Side> &sides, int rounds, int pixels, qint64 serverPid)
{
    for (Side &side : sides) {
        side.run();
        settle(150);
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            // With three sides, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0.
            Side &side = sides[(k + size_t(round)) % sides.size()];
            const qint64 client = clientCpuNs();
            const qint64 server = serverCpuNs(serverPid);
            side.usPerPixel.push_back(side.run());
            side.clientCpu.push_back(double(clientCpuNs() - client) / 1e3 / pixels);
            side.serverCpu.push_back(double(serverCpuNs(serverPid) - server) / 1e3 / pixels);
            settle(150);
        }
    }
}

const Side &side(const std::vector<Side> &sides, const char *key)
{
    const auto found = std::find_if(sides.begin(), sides.end(),
                                    [key](const Side &each) { return std::strcmp(each.key, key) == 0; });
    // The key must belong to a side in the list; Q_ASSERT checks this only in builds with
    // assertions on.
    Q_ASSERT(found != sides.end());
    return *found;
}

double roundRatio(const std::vector<Side> &sides, const char *top, const char *bottom)
{
    // Pairing by round cancels drift that slows both sides alike. Tops 10, 30, 12 over bottoms 5,
    // 10, 4 give 2, 3, 3 and so 3, where the medians 12 and 5 would give 2.4.
    const std::vector<double> &tops = side(sides, top).usPerPixel;
    const std::vector<double> &bottoms = side(sides, bottom).usPerPixel;
    std::vector<double> ratios;
    for (size_t round = 0; round < std::min(tops.size(), bottoms.size()); ++round)
        ratios.push_back(tops[round] / bottoms[round]);
    return median(ratios);
}

QJsonObject medians(const std::vector<Side> &sides, std::vector<double> Side::*field)
{
    QJsonObject out;
    for (const Side &each : sides)
        out.insert(QLatin1String(each.key), jsonNumber(median(each.*field)));
    return out;
}

} // namespace bench
