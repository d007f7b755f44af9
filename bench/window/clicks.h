#ifndef VELMORA_BENCH_WINDOW_CLICKS_H
#define VELMORA_BENCH_WINDOW_CLICKS_H

// Clicks that another process (bench_sender, through XTest) sends onto the
// board, timed from its send to the board's mouseDown.

#include "harness.h"

#include <QAbstractNativeEventFilter>
#include <QPoint>
#include <QString>

#include <optional>
#include <vector>

class frmMain;

namespace bench {

// The batches of one row of a latency table.
struct Condition
{
    Condition(QString label, bool drawing) : label(std::move(label)), drawing(drawing) {}

    [[nodiscard]] double p50() const { return percentile(latencyMs, 50); }
    [[nodiscard]] double p95() const { return percentile(latencyMs, 95); }
    [[nodiscard]] double maxMs() const { return maximum(latencyMs); }
    // The label as a JSON key.
    [[nodiscard]] QString key() const;

    QString label;
    // The clicks come while the board draws.
    bool drawing;
    std::vector<double> latencyMs;
    std::vector<double> serverMs;
    int sent = 0;
    int arrived = 0;
    int whileDrawing = 0;
    int drawings = 0;
};

// The X server stamps each press with its own clock in whole ms when it takes
// the fake input; under Xvfb that clock is CLOCK_MONOTONIC. It tells a delay
// before the server saw the press from one after it (the server holding the
// event in its output buffer, or Qt). Listens while it lives; X11 only.
class ServerStamps : public QAbstractNativeEventFilter
{
public:
    ServerStamps();
    ~ServerStamps() override;
    ServerStamps(const ServerStamps &) = delete;
    ServerStamps &operator=(const ServerStamps &) = delete;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override;

    bool on = false;
    std::vector<quint32> stamps;

private:
    int xinputOpcode_ = -1;
    quint32 lastSequence_ = 0;
    quint32 lastTime_ = 0;
};

// Lets the measurements see the presses on this window's board.
void listen(frmMain &window);

// One batch of clicks from the sender onto the board's centre (or `where`
// on the X screen); while drawing, the sender starts from inside the drawing
// and the drawing restarts until every click has arrived.
void measureLatency(frmMain &window, const Options &options, Condition &condition,
                    std::optional<QPoint> where = std::nullopt);

} // namespace bench

#endif
