#ifndef VELMORA_TWIPS_H
#define VELMORA_TWIPS_H

#include <QRect>

class QScreen;

// Sizes and places in the window layout are given in twips, 1/1440 inch.
// They follow the screen's logical DPI, so a scaled screen keeps the layout.
namespace twips {

[[nodiscard]] float twipsPerPixelX(const QScreen *screen = nullptr);
[[nodiscard]] float twipsPerPixelY(const QScreen *screen = nullptr);

[[nodiscard]] int toPixelsX(double twips, const QScreen *screen = nullptr);
[[nodiscard]] int toPixelsY(double twips, const QScreen *screen = nullptr);
// Left, top, width and height in twips to a rectangle in pixels.
[[nodiscard]] QRect toPixels(int left, int top, int width, int height, const QScreen *screen = nullptr);

} // namespace twips

#endif
