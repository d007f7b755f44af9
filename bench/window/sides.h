#ifndef VELMORA_BENCH_WINDOW_SIDES_H
#define VELMORA_BENCH_WINDOW_SIDES_H

// The sides of a drawing comparison, run in turn in one process: ours, the
// cheapest way Qt can show a pixel (the floor) and what a typical Qt
// program does per pixel (the peer).

#include <QImage>
#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <vector>

class frmMain;

namespace bench {

// One way of drawing the picture; `run` draws it once and gives us per pixel.
struct Side
{
    Side(const char *label, const char *key, std::function<double()> run)
        : label(label), key(key), run(std::move(run))
    {
    }

    const char *label; // in the table
    const char *key;   // in the JSON line
    std::function<double()> run;
    std::vector<double> usPerPixel;
    std::vector<double> clientCpu;
    std::vector<double> serverCpu;
};

// One 1 x 1 update per pixel, each beside the last so that no repaint
// overlaps the one before it: the least Qt does to show a pixel.
class FloorWidget : public QWidget
{
public:
    explicit FloorWidget(QSize size);

    void run(int pixels);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor colour_ = Qt::black;
    int start_ = 0;
};

// What a typical Qt program writes: a painter per pixel on its own image,
// the beam and the point, a repaint of the whole widget, one pump.
class PeerWidget : public QWidget
{
public:
    PeerWidget(QSize size, QImage picture);

    // Pixels drawn.
    int run();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image_;
    QImage picture_;
};

Side oursSide(const char *label, const char *key, frmMain &window);
Side floorSide(FloorWidget &floor, int pixels);
Side peerSide(PeerWidget &peer);

// The X server of DISPLAY when it runs on this machine as Xvfb or Xorg, else 0.
qint64 findServerPid();

// One unrecorded round first (caches, fonts, the direct painter's setup),
// then `rounds` rounds whose order turns from round to round, so that no
// side always follows the same one. The X server's CPU only with its pid.
void runInterleaved(std::vector<Side> &sides, int rounds, int pixels, qint64 serverPid);

const Side &side(const std::vector<Side> &sides, const char *key);
// `top` over `bottom` within each round, then the median of those.
double roundRatio(const std::vector<Side> &sides, const char *top, const char *bottom);
// Each side's median of `field`, by key.
QJsonObject medians(const std::vector<Side> &sides, std::vector<double> Side::*field);

} // namespace bench

#endif
