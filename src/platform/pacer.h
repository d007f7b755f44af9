#ifndef VELMORA_PACER_H
#define VELMORA_PACER_H

#include <chrono>
#include <functional>
#include <vector>

namespace platform {

// Keeps a drawing to so many counted steps a second. The drawing reports
// every step; the steps due by a display frame are drawn at the frame's
// start, as fast as they come, and then the pacer waits (the injected wait
// runs the event loop) until the frame in which the next one is due. Each
// step's time is reckoned from the drawing's start, so a late wake-up is
// made up by the next frame and never adds up over a drawing.
class Pacer
{
public:
    using Nanoseconds = std::chrono::nanoseconds;
    // The time now, on a clock that never goes back.
    using Clock = std::function<Nanoseconds()>;
    // Handles what comes until `deadline` (by the clock): returns after the
    // first events, or at the deadline when none come.
    using Wait = std::function<void(Nanoseconds deadline)>;
    // Whether the drawing still runs; a wait ends once it does not.
    using Running = std::function<bool()>;

    // A step that falls this far behind its time (the event loop held in a
    // dialog, say) moves the schedule on: the drawing goes on at its pace
    // rather than rushing to catch up.
    static constexpr Nanoseconds maximumLag = std::chrono::milliseconds(100);

    Pacer(Clock clock, Wait wait, Running running);

    // Counted steps a second from the next step on; 0: the machine's pace.
    void setRate(int stepsPerSecond);
    [[nodiscard]] int rate() const { return rate_; }
    // The display's frame, for the drawings that begin from now on.
    void setFramePeriod(Nanoseconds period);

    // A drawing, from its start to its end. One started inside another (a
    // start clicked while the first one waits) is paced on its own; when it
    // ends, the one it interrupted goes on from that moment, neither waiting
    // for the inner one's steps nor rushing through the time they took.
    class Drawing
    {
    public:
        explicit Drawing(Pacer &pacer) : pacer_(pacer) { pacer_.begin(); }
        ~Drawing() { pacer_.end(); }
        Drawing(const Drawing &) = delete;
        Drawing &operator=(const Drawing &) = delete;

    private:
        Pacer &pacer_;
    };

    // After every step of the innermost drawing; `counted` when its beam or
    // its pixel touched the board. Returns once the next step is due or the
    // drawing no longer runs. Only a counted step can wait.
    void stepDone(bool counted)
    {
        if (counted && rate_ > 0)
            paceCountedStep();
    }

private:
    struct Schedule
    {
        // When the step `counted` steps before the next one was due.
        Nanoseconds origin;
        long long counted = 0;
        Nanoseconds framePeriod;
    };

    void begin();
    void end();
    void restart(Schedule &schedule);
    void paceCountedStep();

    Clock clock_;
    Wait wait_;
    Running running_;
    int rate_ = 0;
    Nanoseconds framePeriod_ = std::chrono::microseconds(16667);
    // Innermost drawing last.
    std::vector<Schedule> schedules_;
    // Changes whenever what a wait waits for may have: a drawing begins or
    // ends, the rate changes.
    unsigned long long generation_ = 0;
};

} // namespace platform

#endif
