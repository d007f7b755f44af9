#ifndef VELMORA_EVENTPUMP_H
#define VELMORA_EVENTPUMP_H

#include <QString>

#include <chrono>

namespace platform {

// Runs every pending user-interface event once and returns: timers, input,
// and the repaints that the last drawing step asked for.
void pumpEvents();

// The same, but cheap when nothing can be pending: it runs Qt's event loop
// only when the main thread's dispatcher was woken since the last run (which
// every posted event does: input from the window system, update(), queued
// signals, deferred deletes) or when gatedPumpInterval has passed since the
// last run (timers and socket notifiers post nothing). Only sound where
// gateSeesPostedEvents() holds.
void gatedPumpEvents();
constexpr int gatedPumpIntervalMicroseconds = 250;

// Whether the gate learns of a posted event before the next pump: checked
// once, with the application object in place, by posting one.
[[nodiscard]] bool gateSeesPostedEvents();

// How many times the gated pump has run Qt's event loop. Only tests ask,
// to see that a pump with nothing pending runs nothing.
[[nodiscard]] quint64 gatedPumpRuns();

// Runs the event loop until the first events have been handled, or until
// `deadline` on the steady clock when none come first; the loop itself
// sleeps meanwhile, woken at the deadline by a precise timer. A paced
// drawing waits for its next frame this way.
void waitForEvents(std::chrono::nanoseconds deadline);

enum class PumpKind { Plain, Gated };
using PumpFunction = void (*)();

struct PumpChoice
{
    PumpKind kind;
    PumpFunction pump;
    // Why this one, in a few words; the bench prints it beside its figures.
    QString reason;
};

// The pump a drawing should run: the gated one when the gate works here,
// unless `request` (normally VELMORA_PUMP: "plain" or "gated") says plain.
// The check is a parameter so that a failing gate can be tried.
[[nodiscard]] PumpChoice choosePump(const QString &request, bool (*check)() = gateSeesPostedEvents);
// choosePump with VELMORA_PUMP, made once and kept for the process.
[[nodiscard]] const PumpChoice &chosenPump();

} // namespace platform

#endif
