#ifndef VELMORA_BOARDWIDGET_H
#define VELMORA_BOARDWIDGET_H

#include "render/picturesurface.h"

#include <QFrame>

#include <memory>
#include <optional>

class BoardCanvas;
class MarkerShape;
class QTimer;
class X11DirectPainter;

// The drawing board: a sunken frame around a canvas that shows a picture
// surface. Every change the engine makes to the surface is shown at once.
class BoardWidget : public QFrame
{
    Q_OBJECT

public:
    explicit BoardWidget(QSize innerSize, QWidget *parent = nullptr);
    ~BoardWidget() override;

    [[nodiscard]] PictureSurface &surface() { return surface_; }
    [[nodiscard]] QWidget *canvas() const;
    // The source marker, placed in board pixels.
    [[nodiscard]] MarkerShape *marker() const { return marker_; }

    // Stops showing changes: the window is closing and draws nothing more.
    void freeze() { frozen_ = true; }

signals:
    // Any button, the keyboard modifiers, and the point in board pixels.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, float x, float y);

private:
    friend class BoardCanvas;
    void surfaceChanged(const QRect &rect, const lineraster::ClippedLine *line);
    bool drawDirect(const QRect &rect, const lineraster::ClippedLine *line);
    const QImage &markerMask();

    PictureSurface surface_;
    BoardCanvas *canvas_ = nullptr;
    MarkerShape *marker_ = nullptr;
    bool frozen_ = false;

    // X11 only: beams go straight to the screen, and Qt's own copy of the
    // board catches up a little later in one repaint of their bounds.
    bool directWanted_ = false;
#if VELMORA_HAVE_X11
    bool directTried_ = false;
    std::unique_ptr<X11DirectPainter> direct_;
#endif
    QRect behind_;
    QTimer *catchUp_ = nullptr;
    QImage markerMask_;
    QPoint lastBeamEnds_[2];
    std::optional<QRgb> lastBeamRgb_;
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
