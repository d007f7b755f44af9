/*
 * Chooses how the board reaches the screen from Qt's platform name and one environment variable,
 * then builds the matching presenter. Choosing needs the application object, which supplies the
 * platform name; qtPathOnX11 reads just the build flag and the variable. The same flag decides
 * which directPresenter is compiled, and makeBoardPresenter turns a null from it into Qt's
 * presenter.
 */
#include "ui/main/boardpresenterfactory.h"

#include "ui/main/boardlog.h"
#include "ui/main/framedboardpresenter.h"
#include "ui/main/qtboardpresenter.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdio>

#if VELMORA_HAVE_X11
#include "ui/main/boardx11presenter.h"

namespace {
std::unique_ptr<BoardPresenter> directPresenter(const PictureSurface &surface, QWidget *canvas, QWidget *marker)
{
    return std::make_unique<BoardX11Presenter>(surface, canvas, marker);
}
} // namespace
#else
namespace {
std::unique_ptr<BoardPresenter> directPresenter(const PictureSurface &, QWidget *, QWidget *)
{
    return nullptr;
}
} // namespace
#endif

// Beams go straight to the X server where it can take them;
// VELMORA_BOARD_QT_ONLY=1 keeps the board on Qt's repaints (0 or nothing:
// the program's choice). A Wayland compositor shows a window's new content
// once a frame: the board is repainted no more often.
BoardPath chosenBoardPath()
{
    const QByteArray qtOnly = qgetenv("VELMORA_BOARD_QT_ONLY");
    // An unset variable reads as empty. Another value, such as "yes", is reported here and then
    // acts like 0, since the tests below compare with "1" alone.
    const bool known = qtOnly.isEmpty() || qtOnly == "0" || qtOnly == "1";
    if (!known)
        std::fprintf(stderr, "velmora: VELMORA_BOARD_QT_ONLY=%s ignored: 1 keeps the board on Qt's repaints, 0 does not\n",
                     qtOnly.constData());
    const QString platformName = QGuiApplication::platformName();
    // Tested before the variable counts, so VELMORA_BOARD_QT_ONLY=1 does not lift the once-a-frame
    // limit on Wayland.
    if (platformName.startsWith(QLatin1String("wayland"))) {
        qCInfo(boardLog, "repaints once a display frame: a Wayland compositor shows a window's new content no faster");
        return BoardPath::Frames;
    }
    if (platformName == QLatin1String("xcb") && qtOnly != "1") {
        qCInfo(boardLog, "the direct path, once the board is shown: beams straight to its X11 window");
        return BoardPath::Direct;
    }
    if (qtOnly == "1")
        qCInfo(boardLog, "Qt's repaints: VELMORA_BOARD_QT_ONLY=1");
    else
        qCInfo(boardLog, "Qt's repaints: the %s platform has no direct path", qPrintable(platformName));
    return BoardPath::Qt;
}

bool qtPathOnX11()
{
    return !VELMORA_HAVE_X11 || qgetenv("VELMORA_BOARD_QT_ONLY") == "1";
}

std::unique_ptr<BoardPresenter> makeBoardPresenter(BoardPath path, const PictureSurface &surface, QWidget *canvas,
                                                   QWidget *marker)
{
    switch (path) {
    case BoardPath::Qt:
        break;
    case BoardPath::Frames:
        return std::make_unique<FramedBoardPresenter>(canvas);
    case BoardPath::Direct:
        // A null presenter falls through to the break, so this path then ends at Qt's presenter
        // below.
        if (auto presenter = directPresenter(surface, canvas, marker))
            return presenter;
        qCInfo(boardLog, "Qt's repaints: this build has no X11 painter");
        break;
    }
    return std::make_unique<QtBoardPresenter>(surface, canvas);
}
