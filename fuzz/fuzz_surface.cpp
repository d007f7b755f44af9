// Drives ClippedLine and PictureSurface with operations decoded from the fuzz
// bytes and checks, after every one:
//  (a) the small surface equals the centre of a larger one drawn with the
//      same operations shifted into it: clipped output is unclipped output
//      (ASan reports any write outside the image buffer);
//  (b) ClippedLine visits exactly the pixels of the walk t -> round(t * minor
//      / major) that lie in the clip, in order, and its first, last, bounds
//      and count agree with them;
//  (c) each reported rectangle is inside the surface and the rectangles
//      cover every pixel that changed; a one-pixel line comes with itself;
//  (d) the surface equals a plain model: pen squares stamped pixel by pixel
//      along the walk, so the fast fill sets exactly the walk's pixels;
//  (e) a surface drawn over a picture of its own size, which it shares and
//      keeps small strokes aside from, equals the same model over that
//      picture, and the picture itself never changes.

#include "render/lineraster.h"
#include "render/picturesurface.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QImage>
#include <QList>
#include <QRect>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

using lineraster::ClippedLine;

// The checker's pixel loops carry no coverage feedback: they would only slow
// every run and steer nothing.
#define VELMORA_UNCOVERED __attribute__((no_sanitize("coverage")))

namespace {

// Larger than the widest pen's reach (40: 19 before, 20 after).
constexpr int margin = 64;
constexpr int maximumPen = 40;
// Segments with both ends this close to the origin are walked in full.
constexpr int64_t shortReach = 4096;

struct Operation
{
    enum Kind { PSet, Line, Cls, DrawWidth, BackColor } kind = PSet;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    qint32 colour = 0;
    int value = 0;
};

[[noreturn]] void fail(const char *what, const Operation &op, int index, int width)
{
    std::fprintf(stderr,
                 "fuzz_surface: %s\n  after operation %d: kind %d, (%d, %d) - (%d, %d), colour 0x%08x, value %d, "
                 "pen %d\n",
                 what, index, int(op.kind), op.x1, op.y1, op.x2, op.y2, unsigned(op.colour), op.value, width);
    std::abort();
}

[[noreturn]] void failLine(const char *what, QPoint from, QPoint to, const QRect &clip)
{
    std::fprintf(stderr, "fuzz_surface: ClippedLine: %s\n  segment (%d, %d) - (%d, %d), clip (%d, %d) - (%d, %d)\n",
                 what, from.x(), from.y(), to.x(), to.y(), clip.left(), clip.top(), clip.right(), clip.bottom());
    std::abort();
}

// QRect::contains computes with int and goes wrong at the ends of the range.
bool inside(const QRect &rect, int64_t x, int64_t y)
{
    return x >= rect.left() && x <= rect.right() && y >= rect.top() && y <= rect.bottom();
}

bool covers(const QRect &outer, const QRect &inner)
{
    return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top()
        && inner.bottom() <= outer.bottom();
}

// The documented walk, written out plainly: step t of majorDelta, the minor
// offset rounded with halves away from the start.
class Walk
{
public:
    Walk(QPoint from, QPoint to) : from_(from), to_(to)
    {
        const int64_t dx = int64_t(to.x()) - from.x();
        const int64_t dy = int64_t(to.y()) - from.y();
        xMajor_ = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
        majorStart_ = xMajor_ ? from.x() : from.y();
        minorStart_ = xMajor_ ? from.y() : from.x();
        const int64_t major = xMajor_ ? dx : dy;
        const int64_t minor = xMajor_ ? dy : dx;
        majorStep_ = major < 0 ? -1 : 1;
        minorStep_ = minor < 0 ? -1 : 1;
        majorDelta_ = major * majorStep_;
        minorDelta_ = minor * minorStep_;
        const auto near = [](QPoint p) { return std::abs(int64_t(p.x())) <= shortReach && std::abs(int64_t(p.y())) <= shortReach; };
        short_ = near(from) && near(to);
    }

    [[nodiscard]] QPoint from() const { return from_; }
    [[nodiscard]] QPoint to() const { return to_; }

    // The walk's pixels inside `clip`, in order from the start: a short
    // segment is walked in full, a long one across the clip's major extent,
    // the only steps that can be inside.
    [[nodiscard]] QList<QPoint> pixelsIn(const QRect &clip)
    {
        QList<QPoint> pixels;
        if (clip.isEmpty())
            return pixels;
        if (short_) {
            if (whole_.isEmpty())
                for (int64_t t = 0; t <= majorDelta_; ++t)
                    whole_ << at(t);
            for (const QPoint &p : whole_)
                if (inside(clip, p.x(), p.y()))
                    pixels << p;
            return pixels;
        }
        const int64_t low = xMajor_ ? clip.left() : clip.top();
        const int64_t high = xMajor_ ? clip.right() : clip.bottom();
        const int64_t first = std::max<int64_t>(majorStep_ > 0 ? low - majorStart_ : majorStart_ - high, 0);
        const int64_t last = std::min<int64_t>(majorStep_ > 0 ? high - majorStart_ : majorStart_ - low, majorDelta_);
        for (int64_t t = first; t <= last; ++t) {
            const QPoint p = at(t);
            if (inside(clip, p.x(), p.y()))
                pixels << p;
        }
        return pixels;
    }

private:
    [[nodiscard]] QPoint at(int64_t t) const
    {
        int64_t offset = 0;
        if (majorDelta_ != 0)
            offset = int64_t((__int128(2) * t * minorDelta_ + majorDelta_) / (__int128(2) * majorDelta_));
        const int64_t major = majorStart_ + majorStep_ * t;
        const int64_t minor = minorStart_ + minorStep_ * offset;
        return xMajor_ ? QPoint(int(major), int(minor)) : QPoint(int(minor), int(major));
    }

    QPoint from_, to_;
    bool xMajor_ = true;
    bool short_ = false;
    int64_t majorStart_ = 0, minorStart_ = 0, majorDelta_ = 0, minorDelta_ = 0;
    int majorStep_ = 1, minorStep_ = 1;
    QList<QPoint> whole_;
};

QRect boundingBox(const QList<QPoint> &pixels)
{
    if (pixels.isEmpty())
        return {};
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const QPoint &p : pixels) {
        left = std::min(left, p.x());
        top = std::min(top, p.y());
        right = std::max(right, p.x());
        bottom = std::max(bottom, p.y());
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void checkClippedLine(Walk &walk, const QRect &clip)
{
    const QPoint from = walk.from();
    const QPoint to = walk.to();
    const ClippedLine line(from, to, clip);
    // A clip of a few hundred pixels a side: more visits is a runaway loop.
    if (line.count() > 1000)
        failLine("visits more pixels than the clip spans", from, to, clip);
    QList<QPoint> visited;
    line.forEach([&](int x, int y) { visited << QPoint(x, y); });
    for (const QPoint &p : visited)
        if (!inside(clip, p.x(), p.y()))
            failLine("visits a pixel outside the clip", from, to, clip);
    if (visited != walk.pixelsIn(clip))
        failLine("visits other pixels than the walk has in the clip", from, to, clip);
    if (line.count() != visited.size() || line.isEmpty() != visited.isEmpty())
        failLine("count disagrees with the pixels visited", from, to, clip);
    if (!visited.isEmpty()) {
        if (line.first() != visited.first() || line.last() != visited.last())
            failLine("first or last disagrees with the pixels visited", from, to, clip);
        if (line.bounds() != boundingBox(visited))
            failLine("bounds disagree with the pixels visited", from, to, clip);
    }
}

// A coordinate: mostly near the surface, sometimes anywhere an int reaches.
int coordinate(FuzzedDataProvider &input)
{
    static constexpr int edges[] = { INT_MIN, INT_MIN + 1, INT_MIN + margin, INT_MAX - margin, INT_MAX - margin + 1,
                                     INT_MAX - 1, INT_MAX, -(1 << 30), 1 << 30, -65536, 65535 };
    switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1:
    case 2:
    case 3:
        return input.ConsumeIntegralInRange(-48, 111);
    case 4:
        return input.ConsumeIntegralInRange(-5000, 5000);
    case 5:
        return input.ConsumeIntegral<int>();
    case 6:
        return input.ConsumeIntegralInRange(-3000000, 3000000);
    default: {
        const int64_t near = int64_t(edges[input.ConsumeIntegralInRange<size_t>(0, std::size(edges) - 1)])
            + input.ConsumeIntegralInRange(-2, 2);
        return int(std::clamp<int64_t>(near, INT_MIN, INT_MAX));
    }
    }
}

qint32 colour(FuzzedDataProvider &input, int index)
{
    // Distinct colours make every overwritten pixel show as changed.
    if (input.ConsumeIntegralInRange(0, 7) == 0)
        return input.ConsumeIntegral<qint32>();
    return qint32((quint32(index + 1) * 0x9E3779B1u) & 0x00FFFFFFu);
}

// The plain model of what the surface shows.
struct Model
{
    Model(int width, int height, QRgb back) : width(width), height(height), pixels(size_t(width) * height, back) {}

    void set(int64_t x, int64_t y, QRgb rgb)
    {
        if (x >= 0 && x < width && y >= 0 && y < height)
            pixels[size_t(y) * width + size_t(x)] = rgb;
    }
    VELMORA_UNCOVERED void stamp(int64_t x, int64_t y, int pen, QRgb rgb)
    {
        const int64_t left = x - (pen - 1) / 2;
        const int64_t top = y - (pen - 1) / 2;
        for (int64_t py = std::max<int64_t>(top, 0); py < std::min<int64_t>(top + pen, height); ++py)
            for (int64_t px = std::max<int64_t>(left, 0); px < std::min<int64_t>(left + pen, width); ++px)
                set(px, py, rgb);
    }
    void fill(QRgb rgb) { std::fill(pixels.begin(), pixels.end(), rgb); }
    VELMORA_UNCOVERED void show(const QImage &picture)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[size_t(y) * width + size_t(x)] = picture.pixel(x, y);
    }

    int width;
    int height;
    std::vector<QRgb> pixels;
};

VELMORA_UNCOVERED bool equalsModel(const PictureSurface &surface, const Model &model)
{
    if (model.width == 0 || model.height == 0)
        return surface.image().isNull();
    const QImage &image = surface.image();
    if (image.width() != model.width || image.height() != model.height)
        return false;
    for (int y = 0; y < model.height; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < model.width; ++x)
            if ((row[x] | 0xFF000000u) != model.pixels[size_t(y) * model.width + size_t(x)])
                return false;
    }
    return true;
}

// Every pixel different, so a stroke kept aside must start from the right ones.
VELMORA_UNCOVERED QImage patternPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 37, y * 59, (x ^ y) * 11));
    return picture;
}

VELMORA_UNCOVERED QList<QPoint> changedPixels(const QImage &before, const QImage &after)
{
    QList<QPoint> pixels;
    for (int y = 0; y < after.height(); ++y) {
        const QRgb *was = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const QRgb *is = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x)
            if (was[x] != is[x])
                pixels << QPoint(x, y);
    }
    return pixels;
}

// Whether `small` equals the part of `large` `margin` pixels in from its corner.
VELMORA_UNCOVERED bool equalsCentre(const QImage &small, const QImage &large)
{
    for (int y = 0; y < small.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(small.constScanLine(y));
        if (!std::equal(row, row + small.width(), reinterpret_cast<const QRgb *>(large.constScanLine(y + margin)) + margin))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int width = input.ConsumeIntegralInRange(0, 64);
    const int height = input.ConsumeIntegralInRange(0, 64);
    qint32 back = input.ConsumeBool() ? input.ConsumeIntegral<qint32>() : 0;

    PictureSurface small(QSize(width, height), back);
    PictureSurface large(QSize(width + 2 * margin, height + 2 * margin), back);
    Model model(width, height, PictureSurface::toRgb(back));
    const QRect surfaceRect(0, 0, width, height);

    const bool withPicture = width > 0 && height > 0;
    const QImage picture = withPicture ? patternPicture(width, height) : QImage();
    const QImage pictureAsGiven = picture.copy();
    PictureSurface pictured(QSize(), back, true);
    pictured.setPicture(picture);
    Model pictureModel(width, height, 0);
    if (withPicture)
        pictureModel.show(picture);

    struct Report
    {
        QRect rect;
        PictureSurface::Change::Kind kind;
        QRgb rgb;
        QList<QPoint> linePixels;
        QRect lineBounds;
        [[nodiscard]] bool hasLine() const { return kind == PictureSurface::Change::Kind::Line; }
    };
    QList<Report> reports;
    small.setChangeListener([&](const PictureSurface::Change &change) {
        Report report{ change.rect, change.kind, change.rgb, {}, {} };
        if (report.hasLine()) {
            // The line a viewer would draw from what it was told.
            const ClippedLine line(change.from, change.to, QRect(QPoint(0, 0), small.size()));
            line.forEach([&](int x, int y) { report.linePixels << QPoint(x, y); });
            report.lineBounds = line.bounds();
        }
        reports << report;
    });

    // Cleared by Cls: the two surfaces agree again once both are cleared.
    bool largeValid = true;
    for (int index = 0; index < 200 && input.remaining_bytes() > 0; ++index) {
        Operation op;
        op.kind = Operation::Kind(input.ConsumeIntegralInRange(0, 9) % 5);
        if (op.kind == Operation::PSet || op.kind == Operation::Line) {
            op.x1 = coordinate(input);
            op.y1 = coordinate(input);
            if (op.kind == Operation::Line) {
                op.x2 = coordinate(input);
                op.y2 = coordinate(input);
            }
            op.colour = colour(input, index);
        } else if (op.kind == Operation::DrawWidth) {
            op.value = input.ConsumeIntegralInRange(-3, maximumPen);
        } else if (op.kind == Operation::BackColor) {
            op.colour = colour(input, index);
        }

        const int pen = small.DrawWidth();
        const QImage before = small.image().copy();
        reports.clear();
        const bool shiftable = op.x1 <= INT_MAX - margin && op.y1 <= INT_MAX - margin && op.x2 <= INT_MAX - margin
            && op.y2 <= INT_MAX - margin;
        const QRgb rgb = PictureSurface::toRgb(op.colour);
        const bool drawable = PictureSurface::isColour(op.colour);

        switch (op.kind) {
        case Operation::PSet:
            small.PSet(op.x1, op.y1, op.colour);
            if (shiftable)
                large.PSet(op.x1 + margin, op.y1 + margin, op.colour);
            pictured.PSet(op.x1, op.y1, op.colour);
            if (drawable) {
                model.stamp(op.x1, op.y1, pen, rgb);
                pictureModel.stamp(op.x1, op.y1, pen, rgb);
            }
            break;
        case Operation::Line: {
            const QPoint from(op.x1, op.y1), to(op.x2, op.y2);
            small.Line(op.x1, op.y1, op.x2, op.y2, op.colour);
            if (shiftable)
                large.Line(op.x1 + margin, op.y1 + margin, op.x2 + margin, op.y2 + margin, op.colour);
            pictured.Line(op.x1, op.y1, op.x2, op.y2, op.colour);
            // The clips the surface uses, and one more of the input's choosing.
            const QRect centres(QPoint(-(pen / 2), -(pen / 2)), QPoint(width - 1 + (pen - 1) / 2, height - 1 + (pen - 1) / 2));
            Walk walk(from, to);
            checkClippedLine(walk, surfaceRect);
            checkClippedLine(walk, centres);
            const int left = coordinate(input);
            const int top = coordinate(input);
            const int64_t right = int64_t(left) + input.ConsumeIntegralInRange(-1, 130);
            const int64_t bottom = int64_t(top) + input.ConsumeIntegralInRange(-1, 130);
            if (right >= INT_MIN && right <= INT_MAX && bottom >= INT_MIN && bottom <= INT_MAX)
                checkClippedLine(walk, QRect(QPoint(left, top), QPoint(int(right), int(bottom))));
            if (drawable) {
                const QRect clip = pen == 1 ? surfaceRect : centres;
                for (const QPoint &p : walk.pixelsIn(clip)) {
                    model.stamp(p.x(), p.y(), pen, rgb);
                    pictureModel.stamp(p.x(), p.y(), pen, rgb);
                }
            }
            break;
        }
        case Operation::Cls:
            small.Cls();
            large.Cls();
            model.fill(PictureSurface::toRgb(small.BackColor()));
            pictured.Cls();
            if (withPicture)
                pictureModel.show(picture);
            largeValid = true;
            break;
        case Operation::DrawWidth:
            small.setDrawWidth(op.value);
            large.setDrawWidth(op.value);
            pictured.setDrawWidth(op.value);
            if (small.DrawWidth() != std::clamp(op.value, 1, 32767))
                fail("DrawWidth is not the clamped width", op, index, pen);
            break;
        case Operation::BackColor:
            small.setBackColor(op.colour);
            large.setBackColor(op.colour);
            pictured.setBackColor(op.colour);
            break;
        }
        if (!shiftable)
            largeValid = false;

        // (c) the reports.
        const QImage &after = small.image();
        for (const Report &report : reports) {
            if (report.rect.isEmpty())
                fail("an empty rectangle was reported", op, index, pen);
            if (!covers(surfaceRect, report.rect))
                fail("a reported rectangle reaches outside the surface", op, index, pen);
            if (report.hasLine() != (op.kind == Operation::Line && pen == 1))
                fail("the line came with a report it does not belong to", op, index, pen);
            const bool pixel = report.kind == PictureSurface::Change::Kind::Pixel;
            if (pixel != (op.kind == Operation::PSet && pen == 1))
                fail("the point came with a report it does not belong to", op, index, pen);
            if (pixel && (report.rect.size() != QSize(1, 1) || after.pixel(report.rect.topLeft()) != report.rgb))
                fail("the reported point is not what the surface shows", op, index, pen);
            if (report.hasLine()) {
                if (report.lineBounds != report.rect)
                    fail("the reported rectangle is not the line's bounds", op, index, pen);
                for (const QPoint &p : report.linePixels)
                    if (!inside(surfaceRect, p.x(), p.y()) || after.pixel(p) != report.rgb)
                        fail("the reported line is not what the surface shows", op, index, pen);
            }
        }
        if (reports.size() > 1)
            fail("one operation reported more than once", op, index, pen);
        for (const QPoint &p : changedPixels(before, after)) {
            if (reports.isEmpty() || !inside(reports.first().rect, p.x(), p.y()))
                fail("a changed pixel lies outside the reported rectangle", op, index, pen);
            if (reports.first().hasLine() && !reports.first().linePixels.contains(p))
                fail("a changed pixel is not on the reported line", op, index, pen);
        }

        // (d) the model, and Point reading it back.
        if (!equalsModel(small, model))
            fail("the surface differs from pen squares stamped along the walk", op, index, pen);
        for (int i = 0; i < 3; ++i) {
            const int x = input.ConsumeIntegralInRange(-2, width + 1);
            const int y = input.ConsumeIntegralInRange(-2, height + 1);
            const bool in = x >= 0 && x < width && y >= 0 && y < height;
            const qint32 expected = in ? PictureSurface::fromRgb(model.pixels[size_t(y) * width + size_t(x)]) : -1;
            if (small.Point(x, y) != expected)
                fail("Point does not read back what was drawn", op, index, pen);
            const qint32 overPicture = in ? PictureSurface::fromRgb(pictureModel.pixels[size_t(y) * width + size_t(x)]) : -1;
            if (pictured.Point(x, y) != overPicture)
                fail("Point over a picture does not read back what was drawn", op, index, pen);
        }

        // (e) over a shared picture.
        if (withPicture && !equalsModel(pictured, pictureModel))
            fail("the surface over a picture differs from the model over it", op, index, pen);
        if (withPicture && picture != pictureAsGiven)
            fail("drawing changed the picture itself", op, index, pen);

        // (a) clipped equals unclipped.
        if (largeValid && !equalsCentre(after, large.image()))
            fail("the clipped surface differs from the centre of the unclipped one", op, index, pen);
    }
    return 0;
}
