#ifndef VELMORA_MODLASER_H
#define VELMORA_MODLASER_H

#include <QPoint>
#include <QSize>
#include <QtGlobal>

#include <functional>
#include <iterator>
#include <optional>

class PictureSurface;

namespace modLaser {

// The run flag: a start sets it, the stop command and every renderer's end
// clear it, the renderers test it before every pixel.
extern bool bRunning;
// Percent of the outer lines done, written after every line, never reset.
extern qint32 lProgress;

// Where the laser's beams start: the `mode` of RenderLaser and the item data
// of the laser source list. Any other value copies columns without beams.
enum class LaserSource : qint32 {
    BottomRightCorner = 0, // from the target's bottom-right corner to the pixel
    CustomPoint = 1,       // from (iSourceX, iSourceY) to the pixel
    RightSide = 2,         // from the pixel to the target's right edge
    BottomSide = 3,        // from the target's bottom edge up to the pixel, walking rows
};

// The `direction` of RenderSweep and the item data of the sweep direction
// list. Any other value draws nothing.
enum class SweepDirection : qint32 {
    Horizontal = 0, // column by column
    Vertical = 1,   // row by row
};

[[nodiscard]] constexpr qint32 code(LaserSource source) { return qint32(source); }
[[nodiscard]] constexpr qint32 code(SweepDirection direction) { return qint32(direction); }

// One beam, drawn from `from` to `to`.
struct LaserBeam
{
    QPoint from;
    QPoint to;
};

// The beam RenderLaser draws from `source` to `pixel` on a target of
// `target` pixels, the custom point at `customPoint`; none for a code that
// names no source.
[[nodiscard]] constexpr std::optional<LaserBeam> laserBeam(LaserSource source, QPoint pixel, QSize target,
                                                           QPoint customPoint)
{
    switch (source) {
    case LaserSource::BottomRightCorner:
        return LaserBeam{ QPoint(target.width(), target.height()), pixel };
    case LaserSource::CustomPoint:
        return LaserBeam{ customPoint, pixel };
    case LaserSource::RightSide:
        return LaserBeam{ pixel, QPoint(target.width(), pixel.y()) };
    case LaserSource::BottomSide:
        return LaserBeam{ QPoint(pixel.x(), target.height()), pixel };
    }
    return std::nullopt;
}

// Every source, in the order of their codes: whoever checks the beams of
// each kind walks this list.
inline constexpr LaserSource laserSources[] = { LaserSource::BottomRightCorner, LaserSource::CustomPoint,
                                                LaserSource::RightSide, LaserSource::BottomSide };

constexpr bool listsEverySource()
{
    const qint32 count = qint32(std::size(laserSources));
    for (qint32 i = 0; i < count; ++i)
        if (code(laserSources[i]) != i || !laserBeam(laserSources[i], {}, {}, {}))
            return false;
    // A source added to laserBeam's switch with the next code but not here.
    return !laserBeam(LaserSource(count), {}, {}, {});
}
static_assert(listsEverySource(), "laserSources must list every LaserSource, in the order of their codes");

// Runs all pending user-interface events once and returns.
using EventPump = std::function<void()>;
// Called by every renderer as its last step, after bRunning went false.
using RunEndedHook = std::function<void()>;

// The pump every drawing runs: the renderers after every pixel and the start
// command before a drawing, all through this one. None installed: no pump.
void setEventPump(EventPump pump);
void pumpEvents();

// Runs at every pump of the drawings started while it lives, before the
// pump itself: how a window paces its drawings (a speed only changes how
// long a pump waits). Only the innermost scope's hook runs; scopes end in
// the reverse order of their start.
using PumpHook = std::function<void()>;

class PumpHookScope
{
public:
    explicit PumpHookScope(PumpHook hook);
    ~PumpHookScope();
    PumpHookScope(const PumpHookScope &) = delete;
    PumpHookScope &operator=(const PumpHookScope &) = delete;

private:
    friend void pumpEvents();
    PumpHook hook_;
    PumpHookScope *outer_;
};

// Calls the hook of the innermost RunEndedHookScope: a renderer's last step.
void runEnded();

// Installs the run-ended hook for the drawings started while it lives, and
// puts the one before it back when it goes: each drawing ends through the
// hook of whoever started it, however many windows start drawings. Scopes
// end in the reverse order of their start.
class RunEndedHookScope
{
public:
    explicit RunEndedHookScope(RunEndedHook hook);
    ~RunEndedHookScope();
    RunEndedHookScope(const RunEndedHookScope &) = delete;
    RunEndedHookScope &operator=(const RunEndedHookScope &) = delete;

private:
    friend void runEnded();
    RunEndedHook hook_;
    RunEndedHookScope *outer_;
};

void RenderLaser(PictureSurface &source, PictureSurface &target, const qint32 &mode, const bool &inverted,
                 const qint16 &iSourceX, const qint16 &iSourceY);

void RenderSweep(PictureSurface &source, PictureSurface &target, const qint32 &direction, const bool &inverted);

} // namespace modLaser

#endif
