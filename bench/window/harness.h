#ifndef VELMORA_BENCH_WINDOW_HARNESS_H
#define VELMORA_BENCH_WINDOW_HARNESS_H

// What the window benchmark's measurements share: the options, the clock,
// the pauses of the event loop, the windows of ours and the statistics.

#include "platform/eventpump.h"
#include "ui/main/boardwidget.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <memory>
#include <vector>

class QTemporaryDir;
class QWidget;
class frmMain;

namespace bench {

struct Options
{
    int rounds = 5;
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
    bool viewer = true;
    bool speeds = true;
    int speedRounds = 1;
    int doneRounds = 1;
    bool scales = true;
    int scaleRounds = 3;
    int scaleRepeats = 3;
    // Set in the child processes of the scales measurement: what they measure.
    QString scaleChild;
};

Options parseOptions(const QStringList &arguments);

qint64 nowNs();
// nowNs() as main() began.
inline qint64 mainEnteredNs = 0;
// Null off X11.
xcb_connection_t *xConnection();

// Runs the event loop for a while, so that late repaints of one side (the
// board's catch-up repaint among them) do not land in the next side's time.
void settle(int ms);
// Shows `window` and waits up to 5 s until it (and `inner`, a native child)
// is exposed.
bool showAndWait(QWidget *window, const QWidget *inner = nullptr);

// Every main window the benchmark draws in is made here.
std::unique_ptr<frmMain> makeWindow(BoardPath path);
int sourcePixels(const frmMain &window);
// A laser drawing in mode 0, not inverted, timed until the display has it all.
double oursUsPerPixel(frmMain &window);

double median(std::vector<double> values);
// Nearest rank.
double percentile(std::vector<double> values, double p);
// 0 for no values.
double minimum(const std::vector<double> &values);
double maximum(const std::vector<double> &values);

// A result as the JSON line shows it: three decimals.
QJsonValue jsonNumber(double value);
// Adds the keys of one measurement's part of the JSON line.
void merge(QJsonObject &into, const QJsonObject &from);

qint64 residentBytes();
// A patterned photo as a JPEG file in `dir`, as a user would open it.
QString writePhoto(const QTemporaryDir &dir, int width, int height);

// Off-board pixels of the picture in window.pic (6000 x 4000), drawn in
// mode 0 with `pump`: blocks of drawn pixels alternate with blocks of bare
// processEvents() calls from the same pause in the drawing, each drawn block
// divided by its neighbour. Beyond column 401 no beam reaches the board.
constexpr qint64 offBoardBlock = 100000;

struct OffBoardBlocks
{
    std::vector<double> drawn;
    std::vector<double> bare;
    std::vector<double> ratio;
};

void measureOffBoard(frmMain &window, platform::PumpFunction pump, int blocks, OffBoardBlocks &out);

} // namespace bench

#endif
