#include "render/modlaser.h"

#include "render/colour.h"
#include "render/picturesurface.h"

#include <algorithm>
#include <cmath>

namespace modLaser {

bool bRunning = false;
qint32 lProgress = 0;

namespace {

EventPump eventPump;
RunEndedHookScope *innermostHook = nullptr;
PumpHookScope *innermostPumpHook = nullptr;

// Loop bounds are 16-bit, as the counters are; pictures larger than that are
// refused when they are opened, so the clamp only guards the arithmetic.
int lastIndex(float size)
{
    return int(std::clamp(std::nearbyint(size - 1.0f), -32768.0f, 32767.0f));
}

int whole(float size)
{
    return int(std::nearbyint(size));
}

// Single precision throughout and ties to even, as the caption has always
// shown it; a zero divisor (the picture replaced by an empty one) leaves the
// value as it was.
void writeProgress(int index, float divisor)
{
    if (divisor == 0.0f)
        return;
    const float quotient = float(index) / divisor;
    const float percent = quotient * 100.0f;
    if (!(std::fabs(percent) < 2147483520.0f))
        return;
    lProgress = qint32(std::nearbyint(percent));
}

// The walk both renderers share: the outer bound read once, the inner bound
// at the start of every line, the flag before every pixel, one pump after
// every pixel, and the progress after every line even once the flag is down.
template <typename PixelStep>
void walkLines(PictureSurface &source, bool rowByRow, PixelStep &&pixelStep)
{
    const auto outerSize = [&] { return rowByRow ? source.ScaleHeight() : source.ScaleWidth(); };
    const auto innerSize = [&] { return rowByRow ? source.ScaleWidth() : source.ScaleHeight(); };

    const int lastLine = lastIndex(outerSize());
    for (int line = 0; line <= lastLine; ++line) {
        const int lastPixel = lastIndex(innerSize());
        for (int pixel = 0; pixel <= lastPixel; ++pixel) {
            if (!bRunning)
                break;
            if (rowByRow) {
                pixelStep(pixel, line);
                source.prefetch(pixel + 1, line);
            } else {
                pixelStep(line, pixel);
                source.prefetch(line, pixel + 1);
            }
            pumpEvents();
        }
        writeProgress(line, outerSize());
    }
}

void endRun()
{
    bRunning = false;
    runEnded();
}

// Five pixels wide, centred one pixel beyond the last row and column, so the
// two bottom rows and two right columns read back in the board's background.
void drawEdgeBand(PictureSurface &source, const PictureSurface &target)
{
    source.setDrawWidth(5);
    source.Line(0, whole(source.ScaleHeight()), whole(source.ScaleWidth()), whole(source.ScaleHeight()),
                target.BackColor());
    source.Line(whole(source.ScaleWidth()), 0, whole(source.ScaleWidth()), whole(source.ScaleHeight()),
                target.BackColor());
}

} // namespace

void setEventPump(EventPump pump)
{
    eventPump = std::move(pump);
}

void pumpEvents()
{
    if (innermostPumpHook && innermostPumpHook->hook_)
        innermostPumpHook->hook_();
    if (eventPump)
        eventPump();
}

PumpHookScope::PumpHookScope(PumpHook hook) : hook_(std::move(hook)), outer_(innermostPumpHook)
{
    innermostPumpHook = this;
}

PumpHookScope::~PumpHookScope()
{
    Q_ASSERT_X(innermostPumpHook == this, "PumpHookScope", "pump hook scopes must end in the reverse order of their start");
    innermostPumpHook = outer_;
}

RunEndedHookScope::RunEndedHookScope(RunEndedHook hook) : hook_(std::move(hook)), outer_(innermostHook)
{
    innermostHook = this;
}

RunEndedHookScope::~RunEndedHookScope()
{
    Q_ASSERT_X(innermostHook == this, "RunEndedHookScope", "hook scopes must end in the reverse order of their start");
    innermostHook = outer_;
}

void runEnded()
{
    if (innermostHook && innermostHook->hook_)
        innermostHook->hook_();
}

void RenderLaser(PictureSurface &source, PictureSurface &target, const qint32 &mode, const bool &inverted,
                 const qint16 &iSourceX, const qint16 &iSourceY)
{
    drawEdgeBand(source, target);

    const auto beamsFrom = LaserSource(mode);
    walkLines(source, beamsFrom == LaserSource::BottomSide, [&](int x, int y) {
        qint32 colour = source.Point(x, y);
        if (inverted)
            colour = InvertColor(colour);
        // The target's size is whole pixels: its Scale sizes round to it exactly.
        if (const auto beam = laserBeam(beamsFrom, QPoint(x, y), target.size(), QPoint(iSourceX, iSourceY)))
            target.Line(beam->from.x(), beam->from.y(), beam->to.x(), beam->to.y(), colour);
        target.PSet(x, y, colour);
    });

    endRun();
}

void RenderSweep(PictureSurface &source, PictureSurface &target, const qint32 &direction, const bool &inverted)
{
    const auto sweep = SweepDirection(direction);
    if (sweep == SweepDirection::Horizontal || sweep == SweepDirection::Vertical) {
        walkLines(source, sweep == SweepDirection::Vertical, [&](int x, int y) {
            qint32 colour = source.Point(x, y);
            if (inverted)
                colour = InvertColor(colour);
            target.PSet(x, y, colour);
        });
    }
    endRun();
}

} // namespace modLaser
