#ifndef VELMORA_APPLICATION_H
#define VELMORA_APPLICATION_H

#include "render/modlaser.h"

#include <functional>

namespace app {

// Given the pump the program chose, returns the one drawings run instead.
using PumpWrapper = std::function<modLaser::EventPump(modLaser::EventPump)>;

// The whole program: the start-up checks, the application object, the main
// window, `velmora FILE`, the event loop. Returns the exit status.
// `wrapPump`, when set, stands around the event pump (the test build's hold).
int run(int argc, char *argv[], const PumpWrapper &wrapPump = {});

} // namespace app

#endif
