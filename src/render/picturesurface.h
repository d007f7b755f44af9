#ifndef VELMORA_PICTURESURFACE_H
#define VELMORA_PICTURESURFACE_H

#include "render/lineraster.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <functional>
#include <vector>

// A picture box in pixel scale: an optional Picture shown from the top-left,
// and the drawing kept on top of it, which Point reads back.
//
// Colours are 0x00BBGGRR. A value with any bit of the top byte set (-1 above
// all, the read outside a surface) is no colour: PSet and Line draw nothing
// for it, so a pixel read from outside a picture leaves the target as it was.
class PictureSurface
{
public:
    // What one drawing operation changed. A one-pixel point or line also
    // says what it drew, so that a viewer can draw the same pixels itself;
    // any other change is shown from image().
    struct Change
    {
        enum class Kind { Area, Pixel, Line };
        Kind kind = Kind::Area;
        // Bounds of the changed pixels, never empty.
        QRect rect;
        // Pixel and Line: the colour drawn, as image() holds it.
        QRgb rgb = 0;
        // Line: its ends as given; its pixels are those of
        // lineraster::ClippedLine(from, to, surface rectangle).
        QPoint from;
        QPoint to;
    };
    using ChangeListener = std::function<void(const Change &change)>;

    explicit PictureSurface(QSize size = QSize(), qint32 backColor = 0x00FFFFFF, bool autoSize = false);
    PictureSurface(const PictureSurface &) = delete;
    PictureSurface &operator=(const PictureSurface &) = delete;

    [[nodiscard]] float ScaleWidth() const { return float(size_.width()); }
    [[nodiscard]] float ScaleHeight() const { return float(size_.height()); }
    // A surface may be 8 x 0 pixels, which no QImage can be.
    [[nodiscard]] QSize size() const { return size_; }

    // The colour at (x, y), drawing included; -1 outside the surface.
    [[nodiscard]] qint32 Point(int x, int y) const
    {
        if (uint(x) >= uint(width_) || uint(y) >= uint(height_))
            return -1;
        for (const Patch &patch : patches_) {
            if (uint(x - patch.left) < uint(patch.width) && uint(y - patch.top) < uint(patch.height))
                return fromRgb(patch.bits[qsizetype(y - patch.top) * patch.stride + (x - patch.left)]);
        }
        return fromRgb(readBits_[qsizetype(y) * stride_ + x]);
    }

    // Asks for the pixel at (x, y) to be brought into the cache: a renderer
    // pumps events between two reads, which would otherwise leave a large
    // picture's next pixel to come from memory.
    void prefetch(int x, int y) const
    {
#if defined(__GNUC__) || defined(__clang__)
        if (uint(x) < uint(width_) && uint(y) < uint(height_))
            __builtin_prefetch(readBits_ + qsizetype(y) * stride_ + x);
#else
        // Only a hint: a compiler without the builtin reads the pixel when asked.
        Q_UNUSED(x);
        Q_UNUSED(y);
#endif
    }

    // A pen of DrawWidth w stamps the square of w × w pixels whose centre is
    // the point, reaching (w - 1) / 2 pixels to the left and top and w / 2 to
    // the right and bottom.
    void PSet(int x, int y, qint32 colour);
    void Line(int x1, int y1, int x2, int y2, qint32 colour);

    // Read back by the surface fuzzer only; it stays beside its setter.
    [[nodiscard]] int DrawWidth() const { return drawWidth_; }
    void setDrawWidth(int width) { drawWidth_ = std::clamp(width, 1, 32767); }

    [[nodiscard]] qint32 BackColor() const { return backColor_; }
    // The program fixes BackColor at construction; the surface fuzzer changes it between operations.
    void setBackColor(qint32 colour) { backColor_ = colour; }

    // Removes all drawing: BackColor everywhere, with the Picture over it.
    void Cls();

    // Replaces all that was drawn. With autoSize the surface takes the
    // picture's size; otherwise it keeps its own and clips the picture.
    void setPicture(const QImage &picture);

    // A picture readied on another thread (a loading one) so that the
    // surface's own thread takes it without converting anything: the
    // drawing that a surface of the picture's size starts from and, where
    // every pixel is opaque and so shows the same in either format, the
    // picture itself as that drawing, so that both share one copy.
    struct Prepared
    {
        QImage picture;
        QImage drawing;
    };
    [[nodiscard]] static Prepared prepare(QImage picture);
    // What setPicture(prepared.picture) does, taking the drawing as it is
    // where the surface has the picture's size. Gives the picture and the
    // drawing it held before, for the caller to let go of where freeing a
    // large one costs nothing.
    Prepared setPicture(const Prepared &prepared);
    [[nodiscard]] const QImage &Picture() const { return picture_; }

    // Size of a surface without autoSize; the drawing is cleared.
    void resize(QSize size);

    // What the surface shows: the picture with the drawing on it.
    [[nodiscard]] QImage image() const;

    // Whether the drawing holds a whole copy of a picture of the surface's
    // size, rather than sharing it and keeping small strokes aside. Only
    // tests ask: it is how they see that a large picture is not copied.
    [[nodiscard]] bool ownsDrawing() const { return !shared_; }

    // Called after each drawing operation that changed anything.
    void setChangeListener(ChangeListener listener) { changeListener_ = std::move(listener); }

    [[nodiscard]] static constexpr bool isColour(qint32 colour) { return (quint32(colour) >> 24) == 0; }
    [[nodiscard]] static constexpr QRgb toRgb(qint32 colour)
    {
        const quint32 bits = quint32(colour);
        return 0xFF000000u | ((bits & 0xFFu) << 16) | (bits & 0xFF00u) | ((bits >> 16) & 0xFFu);
    }
    [[nodiscard]] static constexpr qint32 fromRgb(QRgb rgb)
    {
        return qint32(((rgb >> 16) & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16));
    }

private:
    void fillRect(const QRect &rect, QRgb rgb);
    QRect stamp(int x, int y, QRgb rgb);
    void report(const QRect &rect) const
    {
        if (changeListener_ && !rect.isEmpty())
            changeListener_(Change{ Change::Kind::Area, rect, 0, {}, {} });
    }
    void report(const Change &change) const
    {
        if (changeListener_)
            changeListener_(change);
    }
    // `prepared`: the picture's drawing made beforehand, or none.
    void resetDrawing(const QImage &prepared = QImage());
    // The drawing's own pixels, copied from a shared picture first.
    QRgb *writableBits();
    void cacheGeometry();

    // While the drawing shares the picture, a stroke over a small area (the
    // laser's edge band on a large photo) is kept in patches, copies of the
    // drawing over a rectangle, instead of a copy of the whole picture.
    // Patches may overlap; every write goes to each patch it touches, so
    // overlapping ones agree. Returns false once the drawing owns its pixels.
    bool coverWithPatches(const QRect &rect);
    void writePixel(int x, int y, QRgb rgb);
    struct Patch
    {
        QRect rect;
        QImage pixels;
        // The rectangle and the pixels again, for reading without calls.
        int left, top, width, height;
        QRgb *bits;
        qsizetype stride;
    };

    QImage picture_;
    QImage drawing_;
    std::vector<Patch> patches_;
    qint64 patchedArea_ = 0;
    bool shared_ = false;
    QSize size_;
    // Copies of what QImage does not inline, read for every pixel of a run.
    const QRgb *readBits_ = nullptr;
    qsizetype stride_ = 0;
    int width_ = 0;
    int height_ = 0;
    qint32 backColor_;
    int drawWidth_ = 1;
    bool autoSize_;
    ChangeListener changeListener_;
};

#endif
