/*
 * Shows a picture surface inside a fixed-size frame. A change to the surface runs the listener,
 * which counts it and hands it to the presenter; when Qt repaints, the canvas copies the surface's
 * image and reports the painted region back. The canvas borrows both surface and presenter from
 * the board, so usePath must run before the first show or paint. The marker is the canvas's child
 * and keeps its circle as an image between repaints.
 */
#include "ui/main/boardwidget.h"

#include "ui/main/boarddevicepixels.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTransform>

#include <cmath>

// Paints the surface where Qt asks and tells the board's presenter what it
// painted, when it is shown and when it moves to another screen.
class BoardCanvas : public QWidget
{
public:
    BoardCanvas(BoardWidget *board, const PictureSurface &surface) : QWidget(board), board_(board), surface_(surface)
    {
        setFixedSize(surface.size());
        // Qt clears no background first, so paintEvent has to fill the whole region it is given.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_StaticContents);
        setFocusPolicy(Qt::StrongFocus);
    }

    void setPresenter(BoardPresenter *presenter) { presenter_ = presenter; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        paint_.paint(painter, surface_.image(), event->region());
        presenter_->painted(event->region());
    }

    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        presenter_->shown();
    }

    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ScreenChangeInternal)
            presenter_->screenChanged();
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const QPointF point = event->position();
        emit board_->mouseDown(event->button(), event->modifiers(), float(point.x()), float(point.y()));
        QWidget::mousePressEvent(event);
    }

private:
    BoardWidget *board_;
    const PictureSurface &surface_;
    BoardPresenter *presenter_ = nullptr;
    BoardPaint paint_;
};

BoardWidget::BoardWidget(QSize innerSize, QWidget *parent) : QFrame(parent), surface_(innerSize, 0)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    const int border = frameWidth();
    // A panel's frame is as wide as its line: with 2, a 400 by 300 board gives a 404 by 304
    // widget.
    setFixedSize(innerSize + QSize(2 * border, 2 * border));
    canvas_ = new BoardCanvas(this, surface_);
    canvas_->move(border, border);
    setFocusProxy(canvas_);
    marker_ = new MarkerShape(canvas_);
    // Comes after the canvas and marker, which the presenter takes, and before the listener, which
    // uses the presenter unchecked.
    usePath(chosenBoardPath());
    surface_.setChangeListener([this](const PictureSurface::Change &change) {
        ++changes_;
        if (!frozen_)
            presenter_->changed(change);
    });
}

BoardWidget::~BoardWidget() = default;

QWidget *BoardWidget::canvas() const
{
    return canvas_;
}

void BoardWidget::usePath(BoardPath path)
{
    // The assignment destroys the old presenter while the canvas still points to it, so nothing
    // may paint before the next line.
    presenter_ = makeBoardPresenter(path, surface_, canvas_, marker_);
    canvas_->setPresenter(presenter_.get());
}

void BoardWidget::freeze()
{
    frozen_ = true;
    presenter_->freeze();
}

MarkerShape::MarkerShape(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MarkerShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Every beam from the source crosses the marker, so Qt repaints it with
    // each; stroking the circle costs more than the beam's own repaint on a
    // scaled screen. Drawn once where it lies between device pixels, it is
    // copied from then on, device pixel for device pixel: the same pixels
    // as drawn afresh.
    const QTransform device = painter.deviceTransform();
    const qreal ratio = device.m11();
    // One ratio cannot describe a rotation, shear, flip or uneven scale, so these draw the circle
    // directly.
    if (device.type() > QTransform::TxScale || ratio <= 0 || device.m22() != ratio) {
        paintCircle(painter);
        return;
    }
    const QPointF origin = device.map(QPointF(0, 0));
    const QPointF whole(std::floor(origin.x()), std::floor(origin.y()));
    // An origin at 31.5 splits into whole 31 and part 0.5; only the part affects the circle's edge
    // pixels.
    const QPointF part = origin - whole;
    if (drawn_.isNull() || drawnRatio_ != ratio || drawnPart_ != part || drawnSize_ != size()) {
        // The extra pixel leaves room for the part: a width of 7 at 1.5 is 10.5, so 12 columns
        // hold it at any offset.
        drawn_ = QImage(QSize(int(std::ceil(width() * ratio)) + 1, int(std::ceil(height() * ratio)) + 1),
                        QImage::Format_ARGB32_Premultiplied);
        drawn_.fill(Qt::transparent);
        QPainter once(&drawn_);
        once.setTransform(QTransform(ratio, 0, 0, ratio, part.x(), part.y()));
        paintCircle(once);
        drawnRatio_ = ratio;
        drawnPart_ = part;
        drawnSize_ = size();
    }
    // Cancels the painter's own scale and offset, leaving a shift by whole device pixels, so the
    // image is not resampled.
    painter.setWorldTransform(QTransform::fromTranslate(whole.x(), whole.y()) * device.inverted());
    painter.drawImage(QPointF(0, 0), drawn_);
}

void MarkerShape::paintCircle(QPainter &painter) const
{
    painter.setPen(Qt::white);
    painter.setBrush(Qt::white);
    // The one-pixel pen straddles the path, so half a pixel of inset keeps the outline within the
    // widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
