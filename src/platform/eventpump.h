#ifndef VELMORA_EVENTPUMP_H
#define VELMORA_EVENTPUMP_H

namespace platform {

// Runs every pending user-interface event once and returns: timers, input,
// and the repaints that the last drawing step asked for.
void pumpEvents();

} // namespace platform

#endif
