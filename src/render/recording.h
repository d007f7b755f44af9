#ifndef VELMORA_RECORDING_H
#define VELMORA_RECORDING_H

#include "render/drawingspeed.h"
#include "render/modlaser.h"

#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <functional>

class PictureSurface;

// A drawing run on a board of its own, without a window, cut into the
// frames a viewer would have seen at a given pace.
namespace recording {

// The window's board: its inner size, black.
inline constexpr QSize boardSize(401, 241);
inline constexpr qint32 boardBackColor = 0;

// Which renderer draws, with the options the window's panels give it.
struct Drawing
{
    enum class Renderer { Laser, Sweep };
    Renderer renderer = Renderer::Laser;
    // A LaserSource for the laser, a SweepDirection for the sweep.
    qint32 code = modLaser::code(modLaser::LaserSource::BottomRightCorner);
    bool inverted = false;
    // The custom point, in board pixels; the window starts it at the
    // board's bottom-right corner.
    qint16 iSourceX = qint16(boardSize.width());
    qint16 iSourceY = qint16(boardSize.height());
};

// Frames every 1/framesPerSecond s of a drawing that makes
// stepsPerSecond(speed) counted steps a second; Full Speed has no pace.
struct Pace
{
    modLaser::DrawingSpeed speed = modLaser::DrawingSpeed::Watchable;
    int framesPerSecond = 30;
};

// Where the frames go.
class FrameSink
{
public:
    virtual ~FrameSink() = default;
    // The board as it stands from `timestampMs` on, until the next frame.
    // False stops the drawing.
    virtual bool addFrame(const QImage &board, qint64 timestampMs) = 0;
    // When the last frame ends.
    virtual bool end(qint64 timestampMs) = 0;
};

// Asked between two pixels now and then (after each frame, and every few
// thousand pixels between frames); false stops the drawing.
using Watch = std::function<bool()>;

struct Outcome
{
    // False when the watch or the sink stopped it: the sink had no end.
    bool complete = false;
    // Steps whose beam or pixel touched the board.
    qint64 countedSteps = 0;
    // Frames handed to the sink, the finished board's included.
    qint64 frames = 0;
    // The board as the drawing left it.
    QImage board;
};

// Runs one drawing of `source` as the window's start button does (the
// board cleared, the run flag set, the renderer's own loop), with a pump of
// its own installed for the drawing's length and none after it. Frame k
// shows the board after floor(k * steps a second / frames a second)
// counted steps, at round(k * 1000 / frames a second) ms; a frame that
// would show what the one before it shows is not made, so steps that touch
// nothing cost no frame. The finished board comes at the first frame time
// at which every step is done, and lasts one second.
[[nodiscard]] Outcome record(PictureSurface &source, const Drawing &drawing, const Pace &pace, FrameSink &sink,
                             const Watch &watch = {});

// When frame `frame` starts, in ms.
[[nodiscard]] constexpr qint64 frameTimestamp(qint64 frame, int framesPerSecond)
{
    return (frame * 2000 + framesPerSecond) / (2 * qint64(framesPerSecond));
}

} // namespace recording

#endif
