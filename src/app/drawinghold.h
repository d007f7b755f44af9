#ifndef VELMORA_DRAWINGHOLD_H
#define VELMORA_DRAWINGHOLD_H

#include "render/modlaser.h"

// For tests that look at the screen in the middle of a drawing: with
// VELMORA_HOLD_AT_PIXEL=K (and VELMORA_HOLD_FILE=PATH) every drawing stops
// at its K-th pixel, after that pixel's pump (K:before: just before it),
// once the display has shown all it was sent; it writes PATH and waits,
// running no events, until PATH is removed (at most a minute).
// Without the variables the pump is returned unchanged.
modLaser::EventPump withDrawingHold(modLaser::EventPump pump);

#endif
