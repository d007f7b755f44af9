#ifndef VELMORA_BOARDX11PRESENTER_H
#define VELMORA_BOARDX11PRESENTER_H

#include "ui/main/boardpresenter.h"

#include <QSize>

#include <memory>

class QWidget;
class X11DirectPainter;

// Shows the board's beams and points in its own X11 window the moment they
// are drawn, one request a beam, instead of through Qt's backing store;
// Qt's copy of the board catches up a little later in one repaint of their
// bounds. The marker's pixels stay the marker's, and nothing goes to the
// screen while a larger change (the board's clear) waits for Qt's repaint.
// Where the window cannot be drawn on directly, Qt repaints every change.
class BoardX11Presenter : public BoardPresenter
{
public:
    // How a beam goes to the server: as one segment from its start to its
    // pixel where the server's lines are the engine's, else as its points.
    enum class Beams { Segments, Points };

    // Gives `canvas` a native window of its own, drawn on once it is shown.
    BoardX11Presenter(const PictureSurface &surface, QWidget *canvas, QWidget *marker);
    ~BoardX11Presenter() override;

    void changed(const PictureSurface::Change &change) override;
    void painted(const QRegion &region) override;
    void shown() override;
    void screenChanged() override;
    void freeze() override;

    // Whether the canvas's window is drawn on directly now.
    [[nodiscard]] bool direct() const { return window_ != nullptr; }
    // How beams go to the current window; its lines are checked as it is made.
    // Public for the suite and the bench, which measure the points fallback on
    // a server whose lines match.
    void setBeams(Beams beams);

    // Whether segments drawn by the server from each beam's start to its
    // pixel (with `reversed`, the other way round) set exactly the pixels
    // the engine sets, for beams of every source on a board of `size`.
    [[nodiscard]] static bool serverLinesMatch(X11DirectPainter &painter, QSize size, bool reversed = false);

private:
    // The drawing on one native window; a window made anew takes its own.
    class Window;

    void prepare();
    bool present(const PictureSurface::Change &change);

    const PictureSurface &surface_;
    QWidget *canvas_;
    QWidget *marker_;
    std::unique_ptr<Window> window_;
    // Still to be made: the direct path not yet tried on this window.
    bool wanted_ = true;
};

#endif
