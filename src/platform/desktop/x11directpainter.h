#ifndef VELMORA_X11DIRECTPAINTER_H
#define VELMORA_X11DIRECTPAINTER_H

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Draws straight into a native X11 window, bypassing Qt's backing store.
// Under xcb, Qt's store waits for the X server whenever a repaint overlaps
// the previous one, which every beam from one source does; a beam costs far
// less sent this way. The caller keeps its image as the truth and lets Qt
// repaint from it later. Coordinates are the window's device pixels.
class X11DirectPainter
{
public:
    // Null unless the application runs on X11 and the window has a 24-bit
    // TrueColor visual whose pixels are 0xRRGGBB.
    static std::unique_ptr<X11DirectPainter> create(quintptr window);
    ~X11DirectPainter();
    X11DirectPainter(const X11DirectPainter &) = delete;
    X11DirectPainter &operator=(const X11DirectPainter &) = delete;

    // The X protocol's coordinates are 16 bits.
    [[nodiscard]] static constexpr bool fits(int x, int y)
    {
        return x >= -32768 && x <= 32767 && y >= -32768 && y <= 32767;
    }

    // Later drawing touches only these rectangles; an empty list lifts the limit.
    void setClip(const std::vector<QRect> &rectangles);

    // One zero-width line, both ends included, its pixels chosen by the
    // server (see linesMatch() in the board).
    void drawSegment(QPoint from, QPoint to, QRgb rgb);

    // Points and squares are collected, then drawn in one colour.
    void addPoint(int x, int y)
    {
        Q_ASSERT(x >= 0 && y >= 0 && x <= 32767 && y <= 32767);
        // One 32-bit store: the two halves written apart and read back
        // together stall the store buffer.
        points_.push_back(packed(x, y));
    }
    void drawPoints(QRgb rgb);
    // Room for `count` more points, written as packed(), then kept up to
    // `end` by keepPoints: for callers that make many points a call.
    [[nodiscard]] quint32 *pointRoom(size_t count)
    {
        const size_t used = points_.size();
        points_.resize(used + count);
        return points_.data() + used;
    }
    void keepPoints(const quint32 *end) { points_.resize(size_t(end - points_.data())); }

    // A point as the server reads it. Packed points add up: packed(x, 0) +
    // packed(0, y) is packed(x, y).
    static constexpr quint32 packed(int x, int y)
    {
        // xcb_point_t is x then y, 16 bits each, in the host's order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        return quint32(quint16(x)) | (quint32(quint16(y)) << 16);
#else
        return (quint32(quint16(x)) << 16) | quint32(quint16(y));
#endif
    }

    // Sends what was drawn; every quarter of a millisecond it also waits
    // for the server (see the source).
    void flush();

    // Draws the segments in order, each in its colour, on a black pixmap of
    // `size` and reads it back; a null image when the server would not.
    [[nodiscard]] QImage drawOffscreen(QSize size, const std::vector<std::pair<QPoint, QPoint>> &segments,
                                       const std::vector<QRgb> &colours);
    // The same for lists of points, each list in its colour.
    [[nodiscard]] QImage drawOffscreen(QSize size, const std::vector<std::vector<QPoint>> &points,
                                       const std::vector<QRgb> &colours);

    // The window's place in `ancestor` and its size, in device pixels, as
    // the server has them; none if the server would not say.
    [[nodiscard]] std::optional<QRect> geometryIn(quintptr ancestor) const;

private:
    X11DirectPainter(void *connection, quint32 window, quint32 gc, quint8 depth);
    void setForeground(QRgb rgb);
    // Draws on a black pixmap of `size` with `draw(pixmap, gc)` and reads it back.
    template<typename Draw>
    QImage offscreen(QSize size, Draw draw);


    void *connection_;
    quint32 window_;
    quint32 gc_;
    quint8 depth_;
    quint32 foreground_ = 0;
    bool foregroundKnown_ = false;
    std::vector<quint32> points_;
    std::chrono::steady_clock::time_point lastRoundTrip_;
};

#endif
