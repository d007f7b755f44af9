#include "app/startupguards.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cmath>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/resource.h>
#endif

namespace app::startup {

namespace {

// Qt takes any number there. At 0, NaN, infinity or 1e-4 and below it
// shows no window at all and the program idles unseen; from 0.05 down,
// controls of 0 pixels make Qt's painter fail. Below 0.25 the window's
// 8.25 pt texts are under 3 pixels high. Above 16 the window is wider than
// any screen (9520 pixels at 16) and its backing store alone holds 200 MB
// (800 MB at 32); past 55 it outgrows X11's 32767-pixel windows.
bool usableScale(const char *text)
{
    bool ok = false;
    const double scale = QByteArray(text).toDouble(&ok);
    return ok && std::isfinite(scale) && scale >= smallestScale && scale <= largestScale;
}

void dropUnless(const char *variable, bool usable, const QByteArray &value)
{
    if (usable)
        return;
    std::fprintf(stderr, "velmora: %s=%s ignored: not a scale from %g to %g\n", variable, value.constData(),
                 smallestScale, largestScale);
    qunsetenv(variable);
}

} // namespace

// A session (the open dialog, a load, the viewer, a drop) peaks at 21 open
// descriptors here, stdin, stdout and stderr included; a desktop adds its
// own (accessibility, input method, settings connections). With none free,
// Qt cannot carry on: glib aborts making the event dispatcher, and the X11
// backing store waits for ever for a shared-memory segment whose
// descriptor the server's reply could not deliver.
bool ensureFileDescriptors()
{
#if defined(Q_OS_UNIX)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur < limit.rlim_max) {
        // An unlimited hard limit is more than Linux allows for open files:
        // then as many as it allows by default.
        for (const rlim_t wanted : { limit.rlim_max, std::min<rlim_t>(limit.rlim_max, 1 << 20) }) {
            const rlimit raised{ std::max(wanted, limit.rlim_cur), limit.rlim_max };
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                limit = raised;
                break;
            }
        }
    }
    // Descriptors inherited above the first thousand are not looked for:
    // they would have to be thousands to matter.
    const rlim_t scanned = std::min<rlim_t>(limit.rlim_cur, 1024);
    rlim_t inUse = 0;
    for (rlim_t fd = 0; fd < scanned; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++inUse;
    const rlim_t openable = limit.rlim_cur - inUse;
    if (openable >= static_cast<rlim_t>(neededFileDescriptors))
        return true;
    std::fprintf(stderr,
                 "velmora: cannot start: only %llu more files can be open at once (limit %llu, %llu open), it needs %d\n",
                 static_cast<unsigned long long>(openable), static_cast<unsigned long long>(limit.rlim_cur),
                 static_cast<unsigned long long>(inUse), neededFileDescriptors);
    return false;
#else
    return true;
#endif
}

void dropUnusableScales()
{
    const QByteArray global = qgetenv("QT_SCALE_FACTOR");
    if (!global.trimmed().isEmpty())
        dropUnless("QT_SCALE_FACTOR", usableScale(global.constData()), global);

    // Entries are "factor" or "name=factor", in screen order, split by ';'.
    const QByteArray screens = qgetenv("QT_SCREEN_SCALE_FACTORS");
    bool usable = true;
    for (const QByteArray &entry : screens.split(';')) {
        if (entry.trimmed().isEmpty())
            continue;
        const qsizetype equals = entry.lastIndexOf('=');
        usable = usable && usableScale(entry.mid(equals + 1).constData());
    }
    dropUnless("QT_SCREEN_SCALE_FACTORS", usable, screens);
}

bool sendRepaintsThroughSocket(bool boardOnQtPath)
{
    // Qt asks only whether the variable is set, whatever its value.
    if (!boardOnQtPath || qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        return false;
    qputenv("QT_XCB_NO_MITSHM", "1");
    return true;
}

} // namespace app::startup
