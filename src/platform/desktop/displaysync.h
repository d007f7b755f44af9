#ifndef VELMORA_DISPLAYSYNC_H
#define VELMORA_DISPLAYSYNC_H

namespace platform {

// Returns once the display server has carried out every request this
// process sent it, so that another client reading the screen sees them.
// Does nothing where the platform offers no such wait.
void syncWithDisplay();

} // namespace platform

#endif
