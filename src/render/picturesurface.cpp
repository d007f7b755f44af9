#include "render/picturesurface.h"

#include <QPainter>

#include <algorithm>
#include <utility>

PictureSurface::PictureSurface(QSize size, qint32 backColor, bool autoSize)
    : backColor_(backColor), autoSize_(autoSize)
{
    resize(size);
}

void PictureSurface::resize(QSize size)
{
    size_ = size.expandedTo(QSize(0, 0));
    drawing_ = QImage(size_, QImage::Format_RGB32);
    resetDrawing();
}

namespace {

// The drawing a picture of the surface's size starts from.
QImage drawingOf(const QImage &picture)
{
    return picture.convertToFormat(QImage::Format_RGB32);
}

bool everyPixelOpaque(const QImage &picture)
{
    if (!picture.hasAlphaChannel())
        return true;
    const int width = picture.width();
    if (picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied) {
        for (int y = 0; y < picture.height(); ++y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            if (!std::all_of(row, row + width, [](QRgb rgb) { return qAlpha(rgb) == 255; }))
                return false;
        }
        return true;
    }
    // A colour table with a colour that is not opaque: taken as used.
    if (picture.colorCount() > 0)
        return false;
    // Any other format a band of rows at a time, in one that keeps every
    // level of alpha.
    constexpr int band = 64;
    for (int top = 0; top < picture.height(); top += band) {
        const QImage rows = picture.copy(0, top, width, std::min(band, picture.height() - top))
                                .convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < rows.height(); ++y) {
            const QRgba64 *row = reinterpret_cast<const QRgba64 *>(rows.constScanLine(y));
            if (!std::all_of(row, row + width, [](QRgba64 rgba) { return rgba.isOpaque(); }))
                return false;
        }
    }
    return true;
}

} // namespace

void PictureSurface::setPicture(const QImage &picture)
{
    setPicture(Prepared{ picture, QImage() });
}

PictureSurface::Prepared PictureSurface::prepare(QImage picture)
{
    QImage drawing = drawingOf(picture);
    // A viewer paints the picture over black: opaque, it shows as its
    // drawing. Kept when the conversion found no memory.
    if (!drawing.isNull() && everyPixelOpaque(picture))
        picture = drawing;
    return { std::move(picture), std::move(drawing) };
}

PictureSurface::Prepared PictureSurface::setPicture(const Prepared &prepared)
{
    Prepared last{ std::exchange(picture_, prepared.picture), QImage() };
    if (autoSize_) {
        size_ = picture_.size();
        const bool ready = prepared.drawing.size() == size_ && prepared.drawing.format() == QImage::Format_RGB32;
        last.drawing = std::exchange(drawing_, ready ? prepared.drawing : QImage(size_, QImage::Format_RGB32));
    }
    resetDrawing(prepared.drawing);
    return last;
}

void PictureSurface::Cls()
{
    resetDrawing();
    report(QRect(0, 0, width_, height_));
}

void PictureSurface::resetDrawing(const QImage &prepared)
{
    patches_.clear();
    patchedArea_ = 0;
    shared_ = false;
    if (drawing_.isNull()) {
        cacheGeometry();
        return;
    }
    // A picture of the surface's own size and format is shared, not copied:
    // a large photo would otherwise be held twice.
    if (!picture_.isNull() && picture_.size() == drawing_.size()) {
        const bool ready = prepared.size() == picture_.size() && prepared.format() == QImage::Format_RGB32;
        drawing_ = ready ? prepared : drawingOf(picture_);
        shared_ = drawing_.constBits() == picture_.constBits();
    } else {
        drawing_.fill(toRgb(backColor_));
        if (!picture_.isNull()) {
            QPainter painter(&drawing_);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(0, 0, picture_);
        }
    }
    cacheGeometry();
}

void PictureSurface::cacheGeometry()
{
    // Point and the strokes read and write 32-bit pixels in place.
    Q_ASSERT(drawing_.isNull() || drawing_.format() == QImage::Format_RGB32);
    readBits_ = reinterpret_cast<const QRgb *>(drawing_.constBits());
    stride_ = drawing_.bytesPerLine() / qsizetype(sizeof(QRgb));
    width_ = drawing_.width();
    height_ = drawing_.height();
}

namespace {

// Copies the part of `from` (placed at fromOrigin) that lies in `to`'s
// rectangle (placed at toOrigin) into `to`.
void copyOverlap(const QImage &from, QPoint fromOrigin, QImage &to, QPoint toOrigin)
{
    const QRect common = QRect(fromOrigin, from.size()) & QRect(toOrigin, to.size());
    for (int y = common.top(); y <= common.bottom(); ++y) {
        const QRgb *source = reinterpret_cast<const QRgb *>(from.constScanLine(y - fromOrigin.y()));
        QRgb *target = reinterpret_cast<QRgb *>(to.scanLine(y - toOrigin.y()));
        std::copy_n(source + (common.left() - fromOrigin.x()), common.width(), target + (common.left() - toOrigin.x()));
    }
}

} // namespace

QRgb *PictureSurface::writableBits()
{
    QRgb *bits = reinterpret_cast<QRgb *>(drawing_.bits());
    if (shared_) {
        shared_ = false;
        for (const Patch &patch : patches_)
            copyOverlap(patch.pixels, patch.rect.topLeft(), drawing_, QPoint(0, 0));
        patches_.clear();
        patchedArea_ = 0;
    }
    readBits_ = bits;
    return bits;
}

bool PictureSurface::coverWithPatches(const QRect &rect)
{
    Q_ASSERT(QRect(0, 0, width_, height_).contains(rect));
    if (!shared_)
        return false;
    for (const Patch &patch : patches_) {
        if (patch.rect.contains(rect))
            return true;
    }
    // Past eight patches every read slows down, and past an eighth of the
    // picture they save little memory: then the drawing takes its own copy.
    constexpr std::size_t maximumPatches = 8;
    const qint64 area = qint64(rect.width()) * rect.height();
    if (patches_.size() < maximumPatches && patchedArea_ + area <= qint64(width_) * height_ / 8) {
        QImage pixels(rect.size(), QImage::Format_RGB32);
        if (!pixels.isNull()) {
            QRgb *bits = reinterpret_cast<QRgb *>(pixels.bits());
            const qsizetype stride = pixels.bytesPerLine() / qsizetype(sizeof(QRgb));
            Patch patch{ rect, std::move(pixels), rect.left(), rect.top(), rect.width(), rect.height(), bits, stride };
            copyOverlap(drawing_, QPoint(0, 0), patch.pixels, rect.topLeft());
            for (const Patch &other : patches_)
                copyOverlap(other.pixels, other.rect.topLeft(), patch.pixels, rect.topLeft());
            patches_.push_back(std::move(patch));
            patchedArea_ += area;
            return true;
        }
    }
    writableBits();
    return false;
}

void PictureSurface::writePixel(int x, int y, QRgb rgb)
{
    [[maybe_unused]] bool written = false;
    for (Patch &patch : patches_) {
        if (patch.rect.contains(x, y)) {
            patch.bits[qsizetype(y - patch.top) * patch.stride + (x - patch.left)] = rgb;
            written = true;
        }
    }
    // The stroke's rectangle was covered before it was drawn.
    Q_ASSERT(written);
}

QImage PictureSurface::image() const
{
    if (patches_.empty())
        return drawing_;
    QImage shown = drawing_.copy();
    for (const Patch &patch : patches_)
        copyOverlap(patch.pixels, patch.rect.topLeft(), shown, QPoint(0, 0));
    return shown;
}

void PictureSurface::fillRect(const QRect &rect, QRgb rgb)
{
    Q_ASSERT(!rect.isEmpty());
    if (coverWithPatches(rect)) {
        for (Patch &patch : patches_) {
            const QRect common = patch.rect & rect;
            for (int y = common.top(); y <= common.bottom(); ++y)
                std::fill_n(patch.bits + qsizetype(y - patch.top) * patch.stride + (common.left() - patch.left),
                            common.width(), rgb);
        }
        return;
    }
    QRgb *row = writableBits() + qsizetype(rect.top()) * stride_ + rect.left();
    for (int y = rect.top(); y <= rect.bottom(); ++y, row += stride_)
        std::fill(row, row + rect.width(), rgb);
}

void PictureSurface::PSet(int x, int y, qint32 colour)
{
    if (!isColour(colour))
        return;
    if (drawWidth_ == 1) {
        if (uint(x) >= uint(width_) || uint(y) >= uint(height_))
            return;
        if (coverWithPatches(QRect(x, y, 1, 1)))
            writePixel(x, y, toRgb(colour));
        else
            writableBits()[qsizetype(y) * stride_ + x] = toRgb(colour);
        report(Change{ Change::Kind::Pixel, QRect(x, y, 1, 1), toRgb(colour), {}, {} });
        return;
    }
    report(stamp(x, y, toRgb(colour)));
}

QRect PictureSurface::stamp(int x, int y, QRgb rgb)
{
    const qint64 left = qint64(x) - (drawWidth_ - 1) / 2;
    const qint64 top = qint64(y) - (drawWidth_ - 1) / 2;
    const qint64 right = std::min<qint64>(left + drawWidth_ - 1, width_ - 1);
    const qint64 bottom = std::min<qint64>(top + drawWidth_ - 1, height_ - 1);
    if (right < 0 || bottom < 0 || left > right || top > bottom)
        return {};
    const QRect area(QPoint(int(std::max<qint64>(left, 0)), int(std::max<qint64>(top, 0))),
                     QPoint(int(right), int(bottom)));
    fillRect(area, rgb);
    return area;
}

void PictureSurface::Line(int x1, int y1, int x2, int y2, qint32 colour)
{
    if (!isColour(colour))
        return;
    const QRgb rgb = toRgb(colour);
    const QRect surface(0, 0, width_, height_);

    if (drawWidth_ == 1) {
        const lineraster::ClippedLine line(QPoint(x1, y1), QPoint(x2, y2), surface);
        if (line.isEmpty())
            return;
        if (coverWithPatches(line.bounds()))
            line.forEach([&](int x, int y) { writePixel(x, y, rgb); });
        else
            line.fill(writableBits(), stride_, rgb);
        report(Change{ Change::Kind::Line, line.bounds(), rgb, QPoint(x1, y1), QPoint(x2, y2) });
        return;
    }

    // A wide pen is the union of its stamps along the one-pixel line; a stamp
    // touches the surface exactly when its centre lies in the surface grown by
    // the pen's reach, so the centre line is clipped to that.
    const int reachBefore = (drawWidth_ - 1) / 2;
    const int reachAfter = drawWidth_ / 2;
    const QRect centres(QPoint(surface.left() - reachAfter, surface.top() - reachAfter),
                        QPoint(surface.right() + reachBefore, surface.bottom() + reachBefore));
    const lineraster::ClippedLine line(QPoint(x1, y1), QPoint(x2, y2), centres);
    if (line.isEmpty())
        return;
    const QRect changed = line.bounds().adjusted(-reachBefore, -reachBefore, reachAfter, reachAfter) & surface;
    // No stamp reaches a surface with no pixels.
    if (changed.isEmpty())
        return;
    // One patch for the whole stroke, or the drawing's own copy, before the
    // stamps, rather than a patch grown stamp by stamp.
    coverWithPatches(changed);
    line.forEach([&](int x, int y) { stamp(x, y, rgb); });
    report(changed);
}
