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

// Runs all pending user-interface events once; called after every pixel.
using EventPump = std::function<void()>;
// Called by every renderer as its last step, after bRunning went false.
using RunEndedHook = std::function<void()>;

void setEventPump(EventPump pump);
void setRunEndedHook(RunEndedHook hook);

// Mode 0 beams from the target's bottom-right corner, 1 from (iSourceX,
// iSourceY), 2 from the pixel to the right edge, 3 from the bottom edge up to
// the pixel, walking rows; any other mode copies columns without beams.
void RenderLaser(PictureSurface &source, PictureSurface &target, const qint32 &mode, const bool &inverted,
                 const qint16 &iSourceX, const qint16 &iSourceY);

// Direction 0 copies column by column, 1 row by row; any other draws nothing.
void RenderSweep(PictureSurface &source, PictureSurface &target, const qint32 &direction, const bool &inverted);

} // namespace modLaser

#endif
