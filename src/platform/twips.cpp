/*
 * Converts twips to whole pixels, dividing by 1440 over the logical DPI of the axis concerned.
 * With no screen at all, or a DPI not above zero, 96 is assumed: 15 twips a pixel.
 */
#include "platform/twips.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace twips {

namespace {

const QScreen *screenOrPrimary(const QScreen *screen)
{
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

float twipsPerPixelX(const QScreen *screen)
{
    const QScreen *s = screenOrPrimary(screen);
    const qreal dpi = s ? s->logicalDotsPerInchX() : 96.0;
    return float(1440.0 / (dpi > 0 ? dpi : 96.0));
}

float twipsPerPixelY(const QScreen *screen)
{
    const QScreen *s = screenOrPrimary(screen);
    const qreal dpi = s ? s->logicalDotsPerInchY() : 96.0;
    return float(1440.0 / (dpi > 0 ? dpi : 96.0));
}

int toPixelsX(double value, const QScreen *screen)
{
    // In the default rounding mode halves go to the even pixel: at 15 twips a pixel, 37.5 is 2.5
    // and gives 2.
    return int(std::nearbyint(value / twipsPerPixelX(screen)));
}

int toPixelsY(double value, const QScreen *screen)
{
    return int(std::nearbyint(value / twipsPerPixelY(screen)));
}

QRect toPixels(int left, int top, int width, int height, const QScreen *screen)
{
    // Each value is rounded alone: at 15, left 7 and width 7 both give 0, though their sum would
    // give 1.
    return QRect(toPixelsX(left, screen), toPixelsY(top, screen), toPixelsX(width, screen), toPixelsY(height, screen));
}

} // namespace twips
