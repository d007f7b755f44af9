#include "ui/main/boardwidget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

// Paints the surface where Qt asks and tells the board's presenter what it
// painted, when it is shown and when it moves to another screen.
class BoardCanvas : public QWidget
{
public:
    BoardCanvas(BoardWidget *board, const PictureSurface &surface) : QWidget(board), board_(board), surface_(surface)
    {
        setFixedSize(surface.size());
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
        const QRect rect = event->rect();
        painter.drawImage(rect.topLeft(), surface_.image(), rect);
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
};

BoardWidget::BoardWidget(QSize innerSize, QWidget *parent) : QFrame(parent), surface_(innerSize, 0)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    const int border = frameWidth();
    setFixedSize(innerSize + QSize(2 * border, 2 * border));
    canvas_ = new BoardCanvas(this, surface_);
    canvas_->move(border, border);
    setFocusProxy(canvas_);
    marker_ = new MarkerShape(canvas_);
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
    painter.setPen(Qt::white);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
