#include "platform/pacer.h"

#include <utility>

namespace platform {

Pacer::Pacer(Clock clock, Wait wait, Running running)
    : clock_(std::move(clock)), wait_(std::move(wait)), running_(std::move(running))
{
}

void Pacer::setRate(int stepsPerSecond)
{
    const int rate = stepsPerSecond > 0 ? stepsPerSecond : 0;
    if (rate == rate_)
        return;
    rate_ = rate;
    // The steps so far were drawn at the old pace; the new one starts now.
    if (!schedules_.empty())
        restart(schedules_.back());
    ++generation_;
}

void Pacer::setFramePeriod(Nanoseconds period)
{
    if (period > Nanoseconds::zero())
        framePeriod_ = period;
}

void Pacer::begin()
{
    schedules_.push_back(Schedule{ clock_(), 0, framePeriod_ });
    ++generation_;
}

void Pacer::end()
{
    if (schedules_.empty())
        return;
    schedules_.pop_back();
    if (!schedules_.empty())
        restart(schedules_.back());
    ++generation_;
}

void Pacer::restart(Schedule &schedule)
{
    schedule.origin = clock_();
    schedule.counted = 0;
}

void Pacer::paceCountedStep()
{
    if (schedules_.empty())
        return;
    Schedule &schedule = schedules_.back();
    ++schedule.counted;
    const Nanoseconds now = clock_();
    // The next step's time, and the start of the frame it falls in: it is
    // drawn from there, with the rest of that frame's steps.
    const Nanoseconds sinceOrigin(schedule.counted * 1'000'000'000LL / rate_);
    const Nanoseconds due = schedule.origin + sinceOrigin;
    if (now - due > maximumLag) {
        restart(schedule);
        return;
    }
    const Nanoseconds frameStart = schedule.origin + sinceOrigin / schedule.framePeriod * schedule.framePeriod;
    const unsigned long long generation = generation_;
    while (generation == generation_ && running_() && clock_() < frameStart)
        wait_(frameStart);
}

} // namespace platform
