#ifndef VELMORA_BOARDDEVICEPIXELS_H
#define VELMORA_BOARDDEVICEPIXELS_H

#include "render/lineraster.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <optional>
#include <utility>
#include <vector>

class QPainter;

// Which device pixels of the board's native window show each board pixel
// when Qt repaints the board at a screen scale, whole or fractional. Qt
// paints the board into its top-level window's backing store at the board's
// place there times the scale, picking the nearest board pixel for each
// device pixel, and shows the native window's part of that store from the
// window's place, rounded to a device pixel. Drawing a board pixel as
// exactly these device pixels leaves nothing for a repaint to change.
class BoardDevicePixels
{
public:
    // `place`: the board's logical place in its top-level window;
    // `window`: its native window's device geometry there. None where Qt's
    // repaint gives a board pixel no rectangle of its own.
    static std::optional<BoardDevicePixels> measure(QSize board, qreal ratio, QPoint place, const QRect &window);

    // What Qt's repaint of `image` shows in the native window; black where
    // it paints nothing.
    [[nodiscard]] static QImage repaint(const QImage &image, qreal ratio, QPoint place, const QRect &window);

    [[nodiscard]] QSize board() const { return QSize(int(columns_.size()), int(rows_.size())); }
    [[nodiscard]] QSize window() const { return window_; }

    // By board column (row): its first device column (row) and one past
    // its last; an empty span where none shows it.
    using Span = std::pair<int, int>;
    [[nodiscard]] const Span *columns() const { return columns_.data(); }
    [[nodiscard]] const Span *rows() const { return rows_.data(); }
    // Whether every board pixel is one or two device pixels wide and high
    // (a scale from 1 to 2).
    [[nodiscard]] bool narrow() const { return narrow_; }

    // Calls `plot(x, y)` for each device pixel that shows the board pixel.
    template <typename Plot>
    void forEachDevicePixel(QPoint pixel, Plot &&plot) const
    {
        const auto [left, right] = columns_[size_t(pixel.x())];
        const auto [top, bottom] = rows_[size_t(pixel.y())];
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                plot(x, y);
    }

    // The same for each pixel of the line, in its order.
    template <typename Plot>
    void forEachDevicePixel(const lineraster::ClippedLine &line, Plot &&plot) const
    {
        line.forEach([&](int x, int y) { forEachDevicePixel(QPoint(x, y), plot); });
    }

private:
    // Per board column (row): its device columns (rows), first and one past
    // the last; an empty span where none shows it.
    using Spans = std::vector<Span>;
    BoardDevicePixels(Spans columns, Spans rows, QSize window);

    Spans columns_;
    Spans rows_;
    QSize window_;
    bool narrow_ = false;
};

// The board's paint: `region` of `image`, each device pixel the board pixel
// Qt's own drawing of the whole image puts there. On a fractional scale
// Qt's raster engine scales an image one way where the clip is one
// rectangle and another where it is not, and picks pixels by steps of
// fixed-point arithmetic from where each piece starts, so a repaint of
// part of the board could show a device row or column of a neighbouring
// pixel. There the board pixels are put into place by the measured
// mapping, device pixel for device pixel.
class BoardPaint
{
public:
    // With source composition; `painter`'s transform is the paint event's.
    void paint(QPainter &painter, const QImage &image, const QRegion &region);

private:
    // The mapping for a board size, scale and place; none where Qt's own
    // drawing is not separable (Qt's drawing then serves).
    struct Measured
    {
        QSize board;
        qreal ratio = 0;
        QPoint place;
        QPoint origin; // the device pixel the mapping's (0, 0) is
        std::optional<BoardDevicePixels> pixels;
    };
    const Measured &measured(QSize board, qreal ratio, QPoint place);

    Measured measured_;
    QImage tile_;
};

#endif
