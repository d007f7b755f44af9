/*
 * Draws lines and single pixels on the canvas's X11 window and lets Qt repaint the same places
 * later. For each change, present decides whether it may go past Qt, brings the marker's clip up
 * to date, sends and flushes, then adds the bounds to behind_, which a timer hands to Qt. An area
 * change goes into waiting_ instead, and beams are refused until painted has emptied it. The scale
 * decides the form: 0 refuses everything, 1 allows segments if the server's lines passed the
 * check, and larger scales draw squares.
 */
#include "ui/main/boardx11presenter.h"

#include "platform/desktop/x11directpainter.h"
#include "render/lineraster.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

// Beams of the kinds the renderers draw (from the corner outside the
// bottom-right, from the right side and the bottom side, from points on
// the board in every direction) and between points anywhere near it, in
// batches that each go to the server at once.
std::vector<std::vector<std::pair<QPoint, QPoint>>> checkBeams(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    std::vector<QPoint> targets;
    // A step of at least 1 keeps the loops moving on boards under 17 high or 23 wide; 400 by 240
    // steps by 17 across and 14 down.
    for (int y = 0; y < h; y += std::max(1, h / 17))
        for (int x = 0; x < w; x += std::max(1, w / 23))
            targets.emplace_back(x, y);
    targets.emplace_back(w - 1, h - 1);

    std::vector<std::vector<std::pair<QPoint, QPoint>>> batches;
    const QPoint sources[] = { { w, h }, { 0, 0 }, { w - 1, 0 }, { 0, h - 1 }, { w / 2, h / 2 }, { w / 3, 2 * h / 3 }, { w - 3, h / 4 } };
    for (const QPoint source : sources) {
        auto &batch = batches.emplace_back();
        for (const QPoint target : targets)
            batch.emplace_back(source, target);
    }
    auto &sides = batches.emplace_back();
    for (const QPoint target : targets) {
        sides.emplace_back(target, QPoint(w, target.y()));
        sides.emplace_back(QPoint(target.x(), h), target);
    }
    auto &anywhere = batches.emplace_back();
    // A fixed start repeats the same beams on each run.
    quint32 state = 0x9E3779B9u;
    const auto next = [&](int range) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat soonest, so they are shifted out. With w at 400,
        // a range of 408 less 4 gives -4 to 403.
        return int((state >> 8) % quint32(range));
    };
    for (int i = 0; i < 400; ++i)
        anywhere.emplace_back(QPoint(next(w + 8) - 4, next(h + 8) - 4), QPoint(next(w + 8) - 4, next(h + 8) - 4));
    return batches;
}

// Distinct, never black.
QRgb checkColour(size_t index)
{
    // The last OR puts at least 1 in each colour channel: index 0 gives 0xFF9F3779.
    return 0xFF000000u | ((quint32(index + 1) * 2654435761u) >> 8) | 0x010101u;
}

// A fractional scale has no whole device pixels a logical one: Qt's path.
int wholeScale(qreal ratio)
{
    return ratio >= 1.0 && ratio == std::floor(ratio) && ratio <= 64.0 ? int(ratio) : 0;
}

} // namespace

std::unique_ptr<BoardX11Presenter> BoardX11Presenter::create(QWidget *canvas, const QWidget *marker)
{
    // winId makes the native window if there is none yet, so the internalWinId the constructor
    // stores is the window this painter was made for.
    std::unique_ptr<X11DirectPainter> painter = X11DirectPainter::create(canvas->winId());
    if (!painter)
        return nullptr;
    return std::unique_ptr<BoardX11Presenter>(new BoardX11Presenter(canvas, marker, std::move(painter)));
}

BoardX11Presenter::BoardX11Presenter(QWidget *canvas, const QWidget *marker, std::unique_ptr<X11DirectPainter> painter)
    : canvas_(canvas), marker_(marker), painter_(std::move(painter)), window_(canvas->internalWinId())
{
    catchUp_ = new QTimer(canvas);
    catchUp_->setSingleShot(true);
    catchUp_->setInterval(100);
    QObject::connect(catchUp_, &QTimer::timeout, canvas, [this] {
        canvas_->update(behind_);
        behind_ = QRect();
    });
    followScreen();
}

BoardX11Presenter::~BoardX11Presenter()
{
    // The timer's handler holds this object, so the timer must not outlive it.
    delete catchUp_;
    // What only the screen showed goes into Qt's copy too.
    if (!behind_.isEmpty())
        canvas_->update(behind_);
}

bool BoardX11Presenter::serverLinesMatch(X11DirectPainter &painter, QSize size, bool reversed)
{
    if (size.isEmpty())
        return false;
    for (const auto &batch : checkBeams(size)) {
        std::vector<std::pair<QPoint, QPoint>> sent;
        std::vector<QRgb> colours;
        PictureSurface engine(size, 0);
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto &[from, to] = batch[i];
            sent.emplace_back(reversed ? std::pair(to, from) : std::pair(from, to));
            colours.push_back(checkColour(i));
            // The engine keeps the beam's direction even when the server's is reversed. A colour
            // for each beam lets the comparison catch a wrong order of overlaps too.
            engine.Line(from.x(), from.y(), to.x(), to.y(), PictureSurface::fromRgb(colours.back()));
        }
        const QImage server = painter.drawOffscreen(size, sent, colours);
        // A null image counts as a mismatch, which makes beams() choose points.
        if (server.isNull() || server != engine.image())
            return false;
    }
    return true;
}

BoardX11Presenter::Beams BoardX11Presenter::beams()
{
    if (!beams_)
        beams_ = serverLinesMatch(*painter_, canvas_->size()) ? Beams::Segments : Beams::Points;
    return *beams_;
}

void BoardX11Presenter::followScreen()
{
    scale_ = wholeScale(canvas_->devicePixelRatioF());
}

// The clip leaves out every device pixel the marker paints, at the scale
// Qt paints it.
void BoardX11Presenter::followMarker()
{
    const QRect place = marker_->isVisible() ? marker_->geometry() : QRect();
    // Called before each send, so the marker is rendered again only after its place or the scale
    // has changed.
    if (place == markerPlace_ && markerScale_ == scale_)
        return;
    markerPlace_ = place;
    markerScale_ = scale_;
    if (place.isEmpty()) {
        painter_->setClip({});
        return;
    }
    QImage painted(place.size() * scale_, QImage::Format_ARGB32_Premultiplied);
    painted.setDevicePixelRatio(scale_);
    painted.fill(Qt::transparent);
    // Without the flag for the window background, pixels the marker does not paint stay
    // transparent and thus open to beams.
    const_cast<QWidget *>(marker_)->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
    QRegion covered;
    const QPoint origin = place.topLeft() * scale_;
    for (int y = 0; y < painted.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
        for (int x = 0; x < painted.width();) {
            if (!qAlpha(row[x])) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < painted.width() && qAlpha(row[x]))
                ++x;
            // Each run of painted pixels becomes a strip one pixel high, partly transparent ones
            // included. At scale 2 a marker at (392, 232) has its origin at (784, 464); a run from
            // 6 to 11 in row 0 covers 790 to 795.
            covered += QRect(origin + QPoint(start, y), QSize(x - start, 1));
        }
    }
    const QRegion open = QRegion(QRect(QPoint(0, 0), canvas_->size() * scale_)) - covered;
    painter_->setClip(std::vector<QRect>(open.begin(), open.end()));
}

bool BoardX11Presenter::present(const PictureSurface::Change &change, QSize surfaceSize)
{
    using Kind = PictureSurface::Change::Kind;
    if (!canvas_->isVisible())
        return false;
    if (change.kind == Kind::Area) {
        // Until Qt shows this, a beam sent past it would show over what it replaces.
        waiting_ += change.rect;
        lastBeam_ = false;
        followScreen();
        return false;
    }
    if (!waiting_.isEmpty() || scale_ == 0) {
        lastBeam_ = false;
        return false;
    }
    // After a beam from (400, 240) to (10, 20), a pixel of its colour at (10, 20) needs no
    // request, and the beam's bounds already cover it for Qt. Clearing lastBeam_ limits this to
    // one pixel a beam.
    if (change.kind == Kind::Pixel && lastBeam_ && change.rgb == lastRgb_
        && (change.rect.topLeft() == lastEnds_[0] || change.rect.topLeft() == lastEnds_[1])) {
        lastBeam_ = false;
        return true;
    }
    followMarker();
    send(change, surfaceSize);
    painter_->flush();
    behind_ |= change.rect;
    // A running timer is not restarted: a steady stream of beams would otherwise keep putting Qt's
    // repaint off.
    if (!catchUp_->isActive())
        catchUp_->start();
    return true;
}

void BoardX11Presenter::send(const PictureSurface::Change &change, QSize surfaceSize)
{
    if (change.kind == PictureSurface::Change::Kind::Pixel) {
        lastBeam_ = false;
        painter_->addPoint(change.rect.x(), change.rect.y());
    } else {
        lastEnds_[0] = change.from;
        lastEnds_[1] = change.to;
        lastRgb_ = change.rgb;
        lastBeam_ = true;
        // A segment is one device pixel wide, so it can stand for the engine's line only at scale
        // 1, and only with ends that fit the request.
        if (scale_ == 1 && beams() == Beams::Segments && X11DirectPainter::fits(change.from.x(), change.from.y())
            && X11DirectPainter::fits(change.to.x(), change.to.y())) {
            painter_->drawSegment(change.from, change.to, change.rgb);
            return;
        }
        // A beam may start outside the board, as at (w, h), so its points are cut to the surface
        // before they are queued.
        const lineraster::ClippedLine line(change.from, change.to, QRect(QPoint(0, 0), surfaceSize));
        line.forEach([this](int x, int y) { painter_->addPoint(x, y); });
    }
    // The queued points go out together in one colour; at scale 2 each has to fill 2 by 2 device
    // pixels.
    if (scale_ == 1)
        painter_->drawPoints(change.rgb);
    else
        painter_->drawSquares(scale_, change.rgb);
}

void BoardX11Presenter::painted(const QRegion &region)
{
    // Qt may paint a waiting area in pieces; beams stay held back until the last piece is taken
    // off.
    if (!waiting_.isEmpty())
        waiting_ -= region;
}
