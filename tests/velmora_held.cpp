// The program with a hold in the middle of its drawings, for the real-window
// tests that read the screen there. Only tests build it.
//
// With VELMORA_HOLD_AT_PIXEL=K (and VELMORA_HOLD_FILE=PATH) every drawing
// stops at its K-th pixel, after that pixel's pump (K:before: just before
// it), once the display has shown all it was sent; it writes PATH and waits,
// running no events, until PATH is removed (at most a minute). Without the
// variables it is the program itself.

#include "app/application.h"
#include "render/modlaser.h"
#include "support/displaysync.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

void hold(const QString &path, int pixel)
{
    support::syncWithDisplay();
    // Written under another name first: the waiting test sees it whole.
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(pixel) + '\n') < 0) {
        std::fprintf(stderr, "velmora_held: cannot write %s\n", qPrintable(partial));
        return;
    }
    file.close();
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        return;
    QElapsedTimer clock;
    clock.start();
    while (QFile::exists(path) && !clock.hasExpired(60'000))
        QThread::usleep(500);
}

modLaser::EventPump withDrawingHold(modLaser::EventPump pump)
{
    const QString request = qEnvironmentVariable("VELMORA_HOLD_AT_PIXEL");
    const QString path = qEnvironmentVariable("VELMORA_HOLD_FILE");
    if (request.isEmpty() || path.isEmpty())
        return pump;
    bool ok = false;
    const int pixel = request.section(QLatin1Char(':'), 0, 0).toInt(&ok);
    const bool before = request.section(QLatin1Char(':'), 1) == QLatin1String("before");
    if (!ok || pixel < 1) {
        std::fprintf(stderr, "velmora_held: VELMORA_HOLD_AT_PIXEL=%s ignored: not a pixel number\n", qPrintable(request));
        return pump;
    }
    // The start's own pump runs with the flag down: it begins the count again.
    return [pump = std::move(pump), pixel, before, path, count = 0]() mutable {
        if (!modLaser::bRunning) {
            count = 0;
            pump();
            return;
        }
        const bool here = ++count == pixel;
        if (here && before)
            hold(path, pixel);
        pump();
        if (here && !before)
            hold(path, pixel);
    };
}

} // namespace

int main(int argc, char *argv[])
{
    return app::run(argc, argv, withDrawingHold);
}
