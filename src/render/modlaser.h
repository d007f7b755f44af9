#ifndef VELMORA_MODLASER_H
#define VELMORA_MODLASER_H

#include <QtGlobal>

#include <functional>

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

// Runs all pending user-interface events once and returns.
using EventPump = std::function<void()>;
// Called by every renderer as its last step, after bRunning went false.
using RunEndedHook = std::function<void()>;

// The pump every drawing runs: the renderers after every pixel and the start
// command before a drawing, all through this one. None installed: no pump.
void setEventPump(EventPump pump);
void pumpEvents();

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
