#ifndef VELMORA_BOARDWIDGET_H
#define VELMORA_BOARDWIDGET_H

#include "render/picturesurface.h"
#include "ui/main/boardpresenterfactory.h"

#include <QFrame>
#include <QImage>
#include <QPointF>

#include <memory>

class BoardCanvas;
class MarkerShape;
class QPainter;

// The drawing board: a sunken frame around a canvas that shows a picture
// surface. Every change the engine makes to the surface is shown through
// the board's presenter, on the path the program chooses for the platform.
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
    // For the suite and the bench, which look at how the board reaches the screen.
    [[nodiscard]] BoardPresenter *presenter() const { return presenter_.get(); }

    // Shows the changes from now on through `path`; the direct path takes
    // effect from the board's first show.
    void usePath(BoardPath path);
    // Stops showing changes: the window is closing and draws nothing more.
    void freeze();
    // How many times the engine has changed the surface: a drawing step
    // that changes it touched the board.
    [[nodiscard]] quint64 changeCount() const { return changes_; }

signals:
    // Any button, the keyboard modifiers, and the point in board pixels.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, float x, float y);

private:
    PictureSurface surface_;
    BoardCanvas *canvas_ = nullptr;
    MarkerShape *marker_ = nullptr;
    std::unique_ptr<BoardPresenter> presenter_;
    bool frozen_ = false;
    quint64 changes_ = 0;
};

// A filled white circle above the board's drawing; clicks go through it.
class MarkerShape : public QWidget
{
    Q_OBJECT

public:
    explicit MarkerShape(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintCircle(QPainter &painter) const;

    // The circle in device pixels as last drawn: at this scale, this far
    // past whole device pixels, of this size.
    QImage drawn_;
    qreal drawnRatio_ = 0;
    QPointF drawnPart_;
    QSize drawnSize_;
};

#endif
