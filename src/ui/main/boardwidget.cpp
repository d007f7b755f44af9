/*
 * Shows a picture surface on a canvas and decides for each reported change which way it reaches
 * the screen. The surface's listener leads to surfaceChanged, which drops the change once frozen,
 * next offers it to the X11 presenter, and otherwise asks Qt for a repaint, at once or paced by a
 * timer. Repaints copy from the surface's image, so the canvas keeps no pixels of its own.
 * Painting is reported back to the presenter, which holds beams back until an area change has been
 * painted.
 */
#include "ui/main/boardwidget.h"

#if VELMORA_HAVE_X11
#include "ui/main/boardx11presenter.h"
#endif

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

class BoardCanvas : public QWidget
{
public:
    BoardCanvas(BoardWidget *board, QSize size, bool native) : QWidget(board), board_(board)
    {
        if (native) {
            setAttribute(Qt::WA_NativeWindow);
            setAttribute(Qt::WA_DontCreateNativeAncestors);
        }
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
#if VELMORA_HAVE_X11
        // The region, not its bounding rectangle, is passed on: parts left unpainted must go on
        // holding beams back.
        if (board_->presenter_)
            board_->presenter_->painted(event->region());
#endif
    }

    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        board_->prepareDirectPath();
    }

    bool event(QEvent *event) override
    {
#if VELMORA_HAVE_X11
        if (event->type() == QEvent::ScreenChangeInternal && board_->presenter_)
            board_->presenter_->followScreen();
#endif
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
};

BoardWidget::BoardWidget(QSize innerSize, BoardPath path, QWidget *parent)
    : QFrame(parent), surface_(innerSize, 0), presenterWanted_(VELMORA_HAVE_X11 && path == BoardPath::Direct)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    const int border = frameWidth();
    // The border is added on both sides: a 400 by 240 surface with a border of 2 makes a 404 by
    // 244 frame.
    setFixedSize(innerSize + QSize(2 * border, 2 * border));
    // Drawing straight to the screen needs a window of the board's own.
    canvas_ = new BoardCanvas(this, innerSize, presenterWanted_);
    canvas_->move(border, border);
    setFocusProxy(canvas_);
    marker_ = new MarkerShape(canvas_);
    surface_.setChangeListener([this](const PictureSurface::Change &change) { surfaceChanged(change); });
    if (path == BoardPath::Frames) {
        frame_ = new QTimer(this);
        frame_->setSingleShot(true);
        connect(frame_, &QTimer::timeout, this, [this] {
            if (unpainted_.isEmpty())
                return;
            // The gathered area is emptied as it is handed over, and the timer runs again; a frame
            // with nothing gathered lets it stop.
            canvas_->update(std::exchange(unpainted_, QRect()));
            frame_->start();
        });
    }
}

// Defined here because the unique_ptr needs the complete presenter type. Members are destroyed
// before Qt deletes the child widgets, so the presenter's destructor can still use the canvas.
BoardWidget::~BoardWidget() = default;

QWidget *BoardWidget::canvas() const
{
    return canvas_;
}

void BoardWidget::freeze()
{
    frozen_ = true;
    if (frame_)
        frame_->stop();
    // With this cleared, a later show makes no new presenter.
    presenterWanted_ = false;
#if VELMORA_HAVE_X11
    presenter_.reset();
#endif
}

void BoardWidget::surfaceChanged(const PictureSurface::Change &change)
{
    if (frozen_)
        return;
    if (presentDirectly(change))
        return;
    if (!frame_) {
        canvas_->update(change.rect);
        return;
    }
    // The first change after a pause shows at once, the rest with the next frame.
    if (frame_->isActive()) {
        unpainted_ |= change.rect;
        return;
    }
    canvas_->update(change.rect);
    const qreal rate = canvas_->screen() ? canvas_->screen()->refreshRate() : 60.0;
    // One frame in whole milliseconds, kept within 4 to 20: 60 Hz gives 16, 144 Hz gives 6, and 30
    // Hz gives 20 instead of 33.
    frame_->start(int(std::clamp(1000.0 / (rate > 0 ? rate : 60.0), 4.0, 20.0)));
}

// Made once the board is shown, where it can be, and the server's lines
// checked then rather than in the first drawing.
void BoardWidget::prepareDirectPath()
{
#if VELMORA_HAVE_X11
    // A window made anew takes a presenter of its own.
    if (presenter_ && presenter_->window() != canvas_->internalWinId()) {
        presenter_.reset();
        presenterWanted_ = true;
    }
    if (!presenter_ && presenterWanted_ && canvas_->isVisible()) {
        // Cleared before the try, so a failed create is not repeated with each change.
        presenterWanted_ = false;
        presenter_ = BoardX11Presenter::create(canvas_, marker_);
        if (presenter_)
            presenter_->beams();
    }
#endif
}

bool BoardWidget::presentDirectly(const PictureSurface::Change &change)
{
#if VELMORA_HAVE_X11
    if (!presenter_ || presenter_->window() != canvas_->internalWinId()) {
        prepareDirectPath();
        if (!presenter_)
            return false;
    }
    return presenter_->present(change, surface_.size());
#else
    Q_UNUSED(change);
    return false;
#endif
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
    // The one-pixel pen straddles the outline, so a half-pixel inset keeps it inside: a 9-pixel
    // marker has its outline from 0.5 to 8.5.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
