#ifndef VELMORA_BOARDWIDGET_H
#define VELMORA_BOARDWIDGET_H

#include "render/picturesurface.h"

#include <QFrame>

#include <memory>

class BoardCanvas;
class BoardX11Presenter;
class MarkerShape;
class QTimer;

// How the board reaches the screen: through Qt's repaints, each change at
// once; through Qt's repaints at most once a display frame, where a
// compositor shows nothing faster anyway (Wayland); or, where the platform
// allows (X11), each beam straight to the board's own window.
enum class BoardPath { Qt, Frames, Direct };

// The drawing board: a sunken frame around a canvas that shows a picture
// surface. Every change the engine makes to the surface is shown at once.
class BoardWidget : public QFrame
{
    Q_OBJECT

public:
    explicit BoardWidget(QSize innerSize, BoardPath path = BoardPath::Qt, QWidget *parent = nullptr);
    ~BoardWidget() override;

    [[nodiscard]] PictureSurface &surface() { return surface_; }
    [[nodiscard]] QWidget *canvas() const;
    // The source marker, placed in board pixels.
    [[nodiscard]] MarkerShape *marker() const { return marker_; }
    // The direct path's presenter once the board is on screen; null on Qt's path.
    [[nodiscard]] BoardX11Presenter *presenter() const
    {
#if VELMORA_HAVE_X11
        return presenter_.get();
#else
        return nullptr;
#endif
    }

    // Stops showing changes: the window is closing and draws nothing more.
    void freeze();

signals:
    // Any button, the keyboard modifiers, and the point in board pixels.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, float x, float y);

private:
    friend class BoardCanvas;
    void surfaceChanged(const PictureSurface::Change &change);
    void prepareDirectPath();
    bool presentDirectly(const PictureSurface::Change &change);

    PictureSurface surface_;
    BoardCanvas *canvas_ = nullptr;
    MarkerShape *marker_ = nullptr;
    bool frozen_ = false;
    // Frames: what changed since the last repaint, and the frame's timer.
    QRect unpainted_;
    QTimer *frame_ = nullptr;
    // Still to be made: the direct path was asked for and not yet tried.
    bool presenterWanted_ = false;
#if VELMORA_HAVE_X11
    std::unique_ptr<BoardX11Presenter> presenter_;
#endif
};

// A filled white circle above the board's drawing; clicks go through it.
class MarkerShape : public QWidget
{
    Q_OBJECT

public:
    explicit MarkerShape(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

#endif
