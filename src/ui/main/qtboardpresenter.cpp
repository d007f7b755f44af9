#include "ui/main/qtboardpresenter.h"

#include "render/lineraster.h"

#include <QList>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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

// Rectangles holding `pixels`, a beam's pixels in its order, one after
// another along it, none sharing a row with the next. Qt's X11 repaint
// costs about as much for each rectangle as for a few hundred device
// pixels, so the beam's bounding box (mostly pixels it does not touch) is
// cut into about as many pieces as balance the two: more for a long, steep
// beam and on a finer screen, one for a straight one.
QRegion beamCover(const std::vector<QPoint> &pixels, qreal devicePixelRatio)
{
    if (pixels.empty())
        return {};
    const QPoint a = pixels.front();
    const QPoint b = pixels.back();
    const double major = std::max(std::abs(a.x() - b.x()), std::abs(a.y() - b.y())) + 1;
    const double minor = std::min(std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
    const int64_t count = int64_t(pixels.size());
    const int64_t pieces = std::clamp<int64_t>(std::llround(0.08 * major * std::sqrt(minor / major) * devicePixelRatio),
                                               1, count);
    const int64_t perPiece = (count + pieces - 1) / pieces;

    QList<QRect> rects;
    rects.reserve(qsizetype(pieces) + 1);
    QRect piece;
    int64_t inPiece = 0;
    QPoint last;
    for (const QPoint pixel : pixels) {
        // A piece ends where the beam moves to another row, so that each
        // rectangle is a band of the region of its own; and where the
        // changed pixels skip some, so that no rectangle spans the gap.
        const bool apart = inPiece > 0 && (std::abs(pixel.x() - last.x()) > 1 || std::abs(pixel.y() - last.y()) > 1);
        if (inPiece > 0 && (apart || (inPiece >= perPiece && pixel.y() != last.y()))) {
            rects.append(piece);
            inPiece = 0;
        }
        piece = inPiece++ == 0 ? QRect(pixel, QSize(1, 1)) : piece.united(QRect(pixel, QSize(1, 1)));
        last = pixel;
    }
    rects.append(piece);
    QRegion region;
    if (devicePixelRatio != std::floor(devicePixelRatio)) {
        // Grown, the rectangles overlap.
        for (const QRect &rect : std::as_const(rects))
            region += coveredOnScreen(rect, devicePixelRatio);
        return region;
    }
    // Rectangles apart may share rows; in order along a beam that does not
    // turn back, they share none with their neighbours, and a region's
    // bands run top to bottom.
    for (const QRect &rect : std::as_const(rects))
        region += rect;
    return region;
}

} // namespace

QtBoardPresenter::QtBoardPresenter(const PictureSurface &surface, QWidget *canvas)
    : surface_(surface), canvas_(canvas), shown_(surface.image())
{
}

void QtBoardPresenter::changed(const PictureSurface::Change &change)
{
    using Kind = PictureSurface::Change::Kind;
    const qreal ratio = canvas_->devicePixelRatioF();
    const QRect board = shown_.rect();
    if (change.kind == Kind::Line) {
        std::vector<QPoint> &pixels = changedPixels_;
        pixels.clear();
        const QRgb rgb = change.rgb;
        lineraster::ClippedLine(change.from, change.to, board).forEach([&](int x, int y) {
            if (shown_.change(x, y, rgb))
                pixels.emplace_back(x, y);
        });
        asked_ = beamCover(pixels, ratio);
        if (!asked_.isEmpty())
            canvas_->update(asked_);
        return;
    }
    if (change.kind == Kind::Pixel) {
        // The pixel set after a beam is mostly the beam's own end.
        if (!shown_.change(change.rect.x(), change.rect.y(), change.rgb) || asked_.contains(change.rect))
            return;
    } else {
        // A clear or another change of an area: what it holds now.
        shown_.take(surface_.image(), change.rect);
    }
    asked_ = QRegion();
    canvas_->update(coveredOnScreen(change.rect, ratio));
}

void QtBoardPresenter::painted(const QRegion &)
{
    asked_ = QRegion();
}
