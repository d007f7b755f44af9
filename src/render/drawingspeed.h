#ifndef VELMORA_DRAWINGSPEED_H
#define VELMORA_DRAWINGSPEED_H

namespace modLaser {

// How fast a drawing goes. A step is one pixel with its beam; only a step
// whose beam or pixel touches the board counts against the pace, so the
// part of a large picture that misses the board stays as fast as ever.
enum class DrawingSpeed { Full, Watchable, Slow };

// Counted steps a second; 0 for Full Speed, which is the machine's pace.
[[nodiscard]] constexpr int stepsPerSecond(DrawingSpeed speed)
{
    switch (speed) {
    case DrawingSpeed::Watchable:
        return 5000;
    case DrawingSpeed::Slow:
        return 500;
    case DrawingSpeed::Full:
        break;
    }
    return 0;
}

} // namespace modLaser

#endif
