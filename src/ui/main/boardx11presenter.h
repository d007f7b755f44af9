#ifndef VELMORA_BOARDX11PRESENTER_H
#define VELMORA_BOARDX11PRESENTER_H

#include "render/picturesurface.h"

#include <QRect>
#include <QRegion>
#include <QSize>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
class QWidget;
class X11DirectPainter;

// Shows the board's beams and points in its own X11 window the moment they
// are drawn, one request a beam, instead of through Qt's backing store;
// Qt's copy of the board catches up a little later in one repaint of their
// bounds. The marker's pixels stay the marker's, and nothing goes to the
// screen while a larger change (the board's clear) waits for Qt's repaint.
class BoardX11Presenter
{
public:
    // How a beam goes to the server: as one segment from its start to its
    // pixel where the server's lines are the engine's, else as its points.
    enum class Beams { Segments, Points };

    // Null where the canvas's window cannot be drawn on directly.
    static std::unique_ptr<BoardX11Presenter> create(QWidget *canvas, const QWidget *marker);
    ~BoardX11Presenter();
    BoardX11Presenter(const BoardX11Presenter &) = delete;
    BoardX11Presenter &operator=(const BoardX11Presenter &) = delete;

    // Puts the change on the screen; false leaves it to Qt's repaint.
    bool present(const PictureSurface::Change &change, QSize surfaceSize);
    // Qt has painted (and is about to show) this part of the canvas.
    void painted(const QRegion &region);
    // The canvas moved to another screen, perhaps of another scale.
    void followScreen();
    // The native window drawn on.
    [[nodiscard]] quintptr window() const { return window_; }

    // Checks the server's lines on the first call.
    Beams beams();
    void setBeams(Beams beams) { beams_ = beams; }

    // Whether segments drawn by the server from each beam's start to its
    // pixel (with `reversed`, the other way round) set exactly the pixels
    // the engine sets, for beams of every direction on a board of `size`.
    [[nodiscard]] static bool serverLinesMatch(X11DirectPainter &painter, QSize size, bool reversed = false);

private:
    BoardX11Presenter(QWidget *canvas, const QWidget *marker, std::unique_ptr<X11DirectPainter> painter);
    void followMarker();
    void send(const PictureSurface::Change &change, QSize surfaceSize);

    QWidget *canvas_;
    const QWidget *marker_;
    std::unique_ptr<X11DirectPainter> painter_;
    quintptr window_ = 0;
    // Device pixels a logical one, or 0 on a fractional scale (Qt's path).
    int scale_ = 0;
    std::optional<Beams> beams_;
    // Where the marker's clip was made for, empty while it is hidden.
    QRect markerPlace_;
    int markerScale_ = 0;
    // Changes Qt is still to paint; nothing goes past them to the screen.
    QRegion waiting_;
    // Drawn here and not yet in Qt's copy of the board.
    QRect behind_;
    QTimer *catchUp_ = nullptr;
    // The last beam's ends and colour: the pixel set after a beam is
    // usually its own end, already on the screen.
    QPoint lastEnds_[2];
    QRgb lastRgb_ = 0;
    bool lastBeam_ = false;
};

#endif
