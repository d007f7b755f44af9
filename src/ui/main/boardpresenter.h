#ifndef VELMORA_BOARDPRESENTER_H
#define VELMORA_BOARDPRESENTER_H

#include "render/picturesurface.h"

class QRegion;

// How the board's changes reach the screen. The board's canvas paints from
// the kept image whatever Qt asks it to and says what it painted; a
// presenter decides when Qt is asked, or puts a change on the screen itself
// first.
class BoardPresenter
{
public:
    virtual ~BoardPresenter() = default;
    BoardPresenter(const BoardPresenter &) = delete;
    BoardPresenter &operator=(const BoardPresenter &) = delete;

    // The engine changed the board's surface; never called once frozen.
    virtual void changed(const PictureSurface::Change &change) = 0;
    // Qt has painted (and is about to show) this part of the canvas.
    virtual void painted(const QRegion &region) { Q_UNUSED(region); }
    // The canvas is shown, perhaps in a native window made anew.
    virtual void shown() {}
    // The canvas moved to another screen, perhaps of another scale.
    virtual void screenChanged() {}
    // The window closes: nothing more goes to the screen.
    virtual void freeze() {}

protected:
    BoardPresenter() = default;
};

#endif
