#include "boardwidget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

class BoardCanvas : public QWidget
{
public:
    BoardCanvas(BoardWidget *board, QSize size) : QWidget(board), board_(board)
    {
        setFixedSize(size);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_StaticContents);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QRect rect = event->rect();
        painter.drawImage(rect.topLeft(), board_->surface_.image(), rect);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const QPointF point = event->position();
        emit board_->mouseDown(event->button(), event->modifiers(), float(point.x()), float(point.y()));
        QWidget::mousePressEvent(event);
    }

private:
    BoardWidget *board_;
};

BoardWidget::BoardWidget(QSize innerSize, QWidget *parent)
    : QFrame(parent), surface_(innerSize, 0)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    const int border = frameWidth();
    setFixedSize(innerSize + QSize(2 * border, 2 * border));
    canvas_ = new BoardCanvas(this, innerSize);
    canvas_->move(border, border);
    setFocusProxy(canvas_);
    marker_ = new MarkerShape(canvas_);
    surface_.setChangeListener([this](const QRect &rect) { surfaceChanged(rect); });
}

QWidget *BoardWidget::canvas() const
{
    return canvas_;
}

void BoardWidget::surfaceChanged(const QRect &rect)
{
    if (!frozen_)
        canvas_->update(rect);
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
