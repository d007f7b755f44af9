#ifndef VELMORA_BOARDPRESENTERFACTORY_H
#define VELMORA_BOARDPRESENTERFACTORY_H

#include "ui/main/boardpresenter.h"

#include <memory>

class QWidget;

// How the board reaches the screen: through Qt's repaints, each change at
// once; through Qt's repaints at most once a display frame, where a
// compositor shows nothing faster anyway (Wayland); or, where the platform
// allows (X11), each beam straight to the board's own window.
enum class BoardPath { Qt, Frames, Direct };

// The program's choice for this platform and VELMORA_BOARD_QT_ONLY; an
// unknown value of it gets one line on stderr.
[[nodiscard]] BoardPath chosenBoardPath();

// Before the application object exists: whether the board takes Qt's
// repaints should the platform be X11 (VELMORA_BOARD_QT_ONLY=1, or a build
// without the X11 painter).
[[nodiscard]] bool qtPathOnX11();

// The presenter of `path` for the board's `canvas`, showing `surface`, with
// `marker` above it. The direct path where this build has none: Qt's.
[[nodiscard]] std::unique_ptr<BoardPresenter> makeBoardPresenter(BoardPath path, const PictureSurface &surface,
                                                                 QWidget *canvas, QWidget *marker);

#endif
