#ifndef VELMORA_STARTUPGUARDS_H
#define VELMORA_STARTUPGUARDS_H

// What must hold before the application object is made, as Qt cannot
// recover once it is under way.
namespace app::startup {

// Free file descriptors a session takes, with room to spare.
constexpr int neededFileDescriptors = 64;
// The scales at which the window and its texts can be shown.
constexpr double smallestScale = 0.25;
constexpr double largestScale = 16;

// Raises the soft limit on open files to the hard one; false, after one
// line on stderr, when fewer than neededFileDescriptors are free even so.
[[nodiscard]] bool ensureFileDescriptors();

// QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS outside the usable scales (or
// no numbers) are unset, with one line on stderr each.
void dropUnusableScales();

// Qt's X11 backing store, when it shares memory with the X server, waits
// for the server before it paints over what it sent since the last wait,
// as each beam on Qt's path does; sent through the socket, a repaint waits
// for nothing. With `boardOnQtPath` and no QT_XCB_NO_MITSHM of the user's,
// sets it for the application object to come; true when it did.
[[nodiscard]] bool sendRepaintsThroughSocket(bool boardOnQtPath);

} // namespace app::startup

#endif
