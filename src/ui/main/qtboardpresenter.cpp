#include "ui/main/qtboardpresenter.h"

#include "render/lineraster.h"

#include <QList>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// On a screen scaled by a fraction, Qt turns a logical rectangle into
// device pixels by rounding its place and its size apart, which can leave
// out a row or column of device pixels that show the rectangle's edge: at
// 1.25, a one-pixel row at y = 1 repaints device row 1 and one at y = 2
// device row 3, while row 2 shows y = 2. A logical pixel more on every
// side covers them.
QRect coveredOnScreen(const QRect &rect, qreal ratio)
{
    return ratio == std::floor(ratio) ? rect : rect.adjusted(-1, -1, 1, 1);
}

// Rectangles holding every pixel of the beam from `from` to `to` inside
// `clip`, one after another along it, none sharing a row with the next.
// Qt's X11 repaint costs about as much for each rectangle as for a few
// hundred device pixels, so a beam's bounding box (mostly pixels it does
// not touch) is cut into about as many pieces as balance the two: more
// for a long, steep beam and on a finer screen, one for a straight one.
QRegion beamCover(QPoint from, QPoint to, const QRect &clip, qreal devicePixelRatio)
{
    const lineraster::ClippedLine line(from, to, clip);
    if (line.isEmpty())
        return {};
    const QRect bounds = line.bounds();
    const double major = std::max(bounds.width(), bounds.height());
    const double minor = std::min(bounds.width(), bounds.height()) - 1;
    const int64_t pieces = std::clamp<int64_t>(std::llround(0.08 * major * std::sqrt(minor / major) * devicePixelRatio),
                                               1, line.count());
    const int64_t perPiece = (line.count() + pieces - 1) / pieces;

    QList<QRect> rects;
    rects.reserve(qsizetype(pieces) + 1);
    QPoint first;
    QPoint last;
    int64_t inPiece = 0;
    line.forEach([&](int x, int y) {
        // A piece ends where the beam moves to another row, so that each
        // rectangle is a band of the region of its own.
        if (inPiece >= perPiece && y != last.y()) {
            rects.append(QRect(QPoint(std::min(first.x(), last.x()), std::min(first.y(), last.y())),
                               QPoint(std::max(first.x(), last.x()), std::max(first.y(), last.y()))));
            inPiece = 0;
        }
        if (inPiece++ == 0)
            first = QPoint(x, y);
        last = QPoint(x, y);
    });
    rects.append(QRect(QPoint(std::min(first.x(), last.x()), std::min(first.y(), last.y())),
                       QPoint(std::max(first.x(), last.x()), std::max(first.y(), last.y()))));
    QRegion region;
    if (devicePixelRatio != std::floor(devicePixelRatio)) {
        // Grown, the rectangles overlap.
        for (const QRect &rect : std::as_const(rects))
            region += coveredOnScreen(rect, devicePixelRatio);
        return region;
    }
    // A region's bands run top to bottom.
    if (rects.first().top() > rects.last().top())
        std::reverse(rects.begin(), rects.end());
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

} // namespace

void QtBoardPresenter::changed(const PictureSurface::Change &change)
{
    using Kind = PictureSurface::Change::Kind;
    const qreal ratio = canvas_->devicePixelRatioF();
    if (change.kind == Kind::Line) {
        asked_ = beamCover(change.from, change.to, canvas_->rect(), ratio);
        canvas_->update(asked_);
        return;
    }
    // The pixel set after a beam is mostly the beam's own end.
    if (change.kind == Kind::Pixel && asked_.contains(change.rect))
        return;
    asked_ = QRegion();
    canvas_->update(coveredOnScreen(change.rect, ratio));
}

void QtBoardPresenter::painted(const QRegion &)
{
    asked_ = QRegion();
}
