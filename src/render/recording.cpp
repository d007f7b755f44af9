#include "render/recording.h"

#include "render/picturesurface.h"

namespace recording {

namespace {

// How many pixels may pass between two looks of the watch when no frame
// is cut: a large picture's off-board part makes no frames at all.
constexpr unsigned watchEveryPixels = 4096;

// Counts the steps that touch the board and cuts a frame whenever the
// count reaches the next frame's share of the drawing.
class FrameCutter
{
public:
    FrameCutter(PictureSurface &board, const Pace &pace, FrameSink &sink, const Watch &watch)
        : board_(board), stepsPerSecond_(modLaser::stepsPerSecond(pace.speed)), framesPerSecond_(pace.framesPerSecond),
          sink_(sink), watch_(watch)
    {
        Q_ASSERT(stepsPerSecond_ > 0 && framesPerSecond_ > 0);
    }

    // The cleared board, frame 0.
    bool start() { return cut(0); }

    // After every pixel of the drawing.
    void afterPixel()
    {
        bool goOn = true;
        if (touched_) {
            touched_ = false;
            ++counted_;
            if (counted_ == due(nextFrame_))
                goOn = cut(nextFrame_) && look();
        }
        if (goOn && ++pixelsUnwatched_ >= watchEveryPixels)
            goOn = look();
        if (!goOn) {
            stopped_ = true;
            modLaser::bRunning = false;
        }
    }

    void touched() { touched_ = true; }

    // The finished board at the first frame time at which every step is
    // done, unless the frame cut at the last step shows it already.
    bool finish()
    {
        const qint64 last = firstFrameShowing(counted_);
        if (shownSteps_ != counted_ && !cut(last))
            return false;
        return sink_.end(frameTimestamp(last, framesPerSecond_) + 1000);
    }

    [[nodiscard]] bool stopped() const { return stopped_; }
    [[nodiscard]] qint64 counted() const { return counted_; }
    [[nodiscard]] qint64 frames() const { return frames_; }

private:
    // The counted steps that frame k shows.
    [[nodiscard]] qint64 due(qint64 frame) const { return frame * stepsPerSecond_ / framesPerSecond_; }
    // The first frame that shows `steps` counted steps or more.
    [[nodiscard]] qint64 firstFrameShowing(qint64 steps) const
    {
        return (steps * framesPerSecond_ + stepsPerSecond_ - 1) / stepsPerSecond_;
    }

    bool cut(qint64 frame)
    {
        ++frames_;
        shownSteps_ = counted_;
        // Every later frame up to the next step's shows the same board.
        nextFrame_ = firstFrameShowing(counted_ + 1);
        return sink_.addFrame(board_.image(), frameTimestamp(frame, framesPerSecond_));
    }

    bool look()
    {
        pixelsUnwatched_ = 0;
        return !watch_ || watch_();
    }

    PictureSurface &board_;
    const qint64 stepsPerSecond_;
    const qint64 framesPerSecond_;
    FrameSink &sink_;
    const Watch &watch_;
    bool touched_ = false;
    bool stopped_ = false;
    qint64 counted_ = 0;
    qint64 shownSteps_ = -1;
    qint64 nextFrame_ = 0;
    qint64 frames_ = 0;
    unsigned pixelsUnwatched_ = 0;
};

} // namespace

Outcome record(PictureSurface &source, const Drawing &drawing, const Pace &pace, FrameSink &sink, const Watch &watch)
{
    PictureSurface board(boardSize, boardBackColor);
    FrameCutter cutter(board, pace, sink, watch);
    // The surface reports a change only when a beam or a pixel lands on it:
    // exactly the steps that count.
    board.setChangeListener([&cutter](const PictureSurface::Change &) { cutter.touched(); });

    Outcome outcome;
    if (cutter.start()) {
        modLaser::setEventPump([&cutter] { cutter.afterPixel(); });
        modLaser::bRunning = true;
        if (drawing.renderer == Drawing::Renderer::Laser)
            modLaser::RenderLaser(source, board, drawing.code, drawing.inverted, drawing.iSourceX, drawing.iSourceY);
        else
            modLaser::RenderSweep(source, board, drawing.code, drawing.inverted);
        modLaser::setEventPump(nullptr);
        outcome.complete = !cutter.stopped() && cutter.finish();
    }
    outcome.countedSteps = cutter.counted();
    outcome.frames = cutter.frames();
    board.setChangeListener({});
    outcome.board = board.image();
    return outcome;
}

} // namespace recording
