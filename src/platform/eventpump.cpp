#include "platform/eventpump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>

#if defined(__has_include)
#if __has_include(<dlfcn.h>) && defined(__ELF__)
#define VELMORA_WAKE_HOOK 1
#include <dlfcn.h>
#endif
#endif

namespace {

// The pump chosen and why, once: QT_LOGGING_RULES="velmora.pump.info=true".
Q_LOGGING_CATEGORY(pumpLog, "velmora.pump", QtWarningMsg)

// Raised by every wake-up of an event dispatcher, from any thread; lowered
// by the gated pump just before it runs the loop, so a wake-up during the run
// is kept for the next call. Starts raised: the first call always runs.
std::atomic<bool> woken{ true };
std::atomic<bool> hookCalled{ false };
std::chrono::steady_clock::time_point lastRun;
quint64 runs = 0;

} // namespace

#if VELMORA_WAKE_HOOK
// Qt's glib dispatcher wakes its loop through this call for every event
// posted to the thread, whichever thread posts it (the xcb reader thread
// does, for every X event). Defined here it comes first in the process, so
// we learn of each wake-up and pass it on to glib's own.
extern "C" void g_main_context_wakeup(void *context)
{
    woken.store(true, std::memory_order_release);
    hookCalled.store(true, std::memory_order_relaxed);
    using Wakeup = void (*)(void *);
    static const auto real = reinterpret_cast<Wakeup>(dlsym(RTLD_NEXT, "g_main_context_wakeup"));
    if (real)
        real(context);
}
#endif

namespace platform {

void pumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void gatedPumpEvents()
{
    const auto now = std::chrono::steady_clock::now();
    if (!woken.load(std::memory_order_acquire)
        && now - lastRun < std::chrono::microseconds(gatedPumpIntervalMicroseconds))
        return;
    woken.store(false, std::memory_order_relaxed);
    lastRun = now;
    ++runs;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void waitForEvents(std::chrono::nanoseconds deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now().time_since_epoch();
    if (left <= std::chrono::nanoseconds::zero())
        return;
    // Rounded up: a timer a little early would leave the loop waiting for
    // whatever comes next.
    QTimer wakeUp;
    wakeUp.setTimerType(Qt::PreciseTimer);
    wakeUp.setSingleShot(true);
    wakeUp.start(std::chrono::ceil<std::chrono::milliseconds>(left));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

quint64 gatedPumpRuns()
{
    return runs;
}

bool gateSeesPostedEvents()
{
    if (!QCoreApplication::instance())
        return false;
    QObject probe;
    woken.store(false);
    hookCalled.store(false);
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
    const bool seen = woken.load() && hookCalled.load();
    QCoreApplication::removePostedEvents(&probe);
    // Whatever else was pending before the check runs at the next call.
    woken.store(true);
    return seen;
}

PumpChoice choosePump(const QString &request, bool (*check)())
{
    if (request.compare(QLatin1String("plain"), Qt::CaseInsensitive) == 0)
        return { PumpKind::Plain, pumpEvents, QStringLiteral("asked for by VELMORA_PUMP=plain") };
    if (!check())
        return { PumpKind::Plain, pumpEvents,
                 QStringLiteral("the gate does not see posted events with this event dispatcher") };
    return { PumpKind::Gated, gatedPumpEvents, QStringLiteral("the gate sees posted events") };
}

const PumpChoice &chosenPump()
{
    static const PumpChoice choice = [] {
        const QString request = qEnvironmentVariable("VELMORA_PUMP");
        if (!request.isEmpty() && request.compare(QLatin1String("plain"), Qt::CaseInsensitive) != 0
            && request.compare(QLatin1String("gated"), Qt::CaseInsensitive) != 0)
            std::fprintf(stderr, "velmora: VELMORA_PUMP=%s ignored: the pumps are plain and gated\n", qPrintable(request));
        PumpChoice chosen = choosePump(request);
        qCInfo(pumpLog, "%s pump: %s", chosen.kind == PumpKind::Gated ? "gated" : "plain", qPrintable(chosen.reason));
        return chosen;
    }();
    return choice;
}

} // namespace platform
