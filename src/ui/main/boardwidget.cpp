#include "ui/main/boardwidget.h"

#if VELMORA_HAVE_X11
#include "platform/desktop/x11directpainter.h"
#endif

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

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
    directWanted_ = VELMORA_HAVE_X11 && QGuiApplication::platformName() == QLatin1String("xcb")
                    && qEnvironmentVariableIsEmpty("VELMORA_BOARD_QT_ONLY");
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    const int border = frameWidth();
    setFixedSize(innerSize + QSize(2 * border, 2 * border));
    canvas_ = new BoardCanvas(this, innerSize, directWanted_);
    canvas_->move(border, border);
    setFocusProxy(canvas_);
    marker_ = new MarkerShape(canvas_);
    catchUp_ = new QTimer(this);
    catchUp_->setSingleShot(true);
    catchUp_->setInterval(100);
    connect(catchUp_, &QTimer::timeout, this, [this] {
        canvas_->update(behind_);
        behind_ = QRect();
    });
    surface_.setChangeListener([this](const QRect &rect, const lineraster::ClippedLine *line) { surfaceChanged(rect, line); });
}

BoardWidget::~BoardWidget() = default;

QWidget *BoardWidget::canvas() const
{
    return canvas_;
}

void BoardWidget::surfaceChanged(const QRect &rect, const lineraster::ClippedLine *line)
{
    if (frozen_)
        return;
    if (drawDirect(rect, line)) {
        behind_ |= rect;
        if (!catchUp_->isActive())
            catchUp_->start();
        return;
    }
    lastBeamRgb_.reset();
    canvas_->update(rect);
}

// A beam or a single pixel goes to the screen as points, except where the
// marker covers it; larger changes take Qt's path.
bool BoardWidget::drawDirect(const QRect &rect, const lineraster::ClippedLine *line)
{
#if !VELMORA_HAVE_X11
    Q_UNUSED(rect);
    Q_UNUSED(line);
    return false;
#else
    const qreal ratio = canvas_->devicePixelRatioF();
    if (!directWanted_ || !canvas_->isVisible() || ratio != std::floor(ratio) || ratio < 1.0)
        return false;
    if (!line && rect.size() != QSize(1, 1))
        return false;
    if (!directTried_) {
        directTried_ = true;
        direct_ = X11DirectPainter::create(canvas_->winId());
    }
    if (!direct_)
        return false;
    direct_->setScale(int(ratio));

    const QRgb rgb = PictureSurface::toRgb(surface_.Point(rect.left(), rect.top()));
    // The pixel a renderer sets after its beam is usually the beam's own end,
    // already on screen in the same colour.
    if (!line && lastBeamRgb_ == rgb && (lastBeamEnds_[0] == rect.topLeft() || lastBeamEnds_[1] == rect.topLeft())) {
        lastBeamRgb_.reset();
        return true;
    }
    lastBeamRgb_.reset();
    if (line) {
        lastBeamEnds_[0] = line->first();
        lastBeamEnds_[1] = line->last();
        lastBeamRgb_ = rgb;
    }
    const QRect markerPlace = marker_->isVisible() ? marker_->geometry() : QRect();
    const bool crossesMarker = markerPlace.intersects(rect);
    const QImage &mask = crossesMarker ? markerMask() : markerMask_;
    const auto add = [&](int x, int y) {
        if (crossesMarker && markerPlace.contains(x, y)
            && mask.pixelIndex(x - markerPlace.x(), y - markerPlace.y()) != 0)
            return;
        direct_->addPoint(x, y);
    };
    if (line)
        line->forEach(add);
    else
        add(rect.x(), rect.y());
    direct_->drawPoints(rgb);
    return true;
#endif
}

// The pixels the marker paints over, in its own coordinates.
const QImage &BoardWidget::markerMask()
{
    if (markerMask_.size() != marker_->size()) {
        QImage painted(marker_->size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        marker_->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        markerMask_ = QImage(marker_->size(), QImage::Format_Indexed8);
        markerMask_.setColorCount(2);
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                markerMask_.setPixel(x, y, qAlpha(painted.pixel(x, y)) ? 1 : 0);
    }
    return markerMask_;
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
