#include "ui/main/boarddevicepixels.h"

#include <QBrush>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Each board pixel coded by its column (or row) plus one: 0 stays "none".
QImage coded(QSize board, bool columns)
{
    QImage image(board, QImage::Format_RGB32);
    for (int y = 0; y < board.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < board.width(); ++x)
            line[x] = 0xFF000000u | quint32((columns ? x : y) + 1);
    }
    return image;
}

} // namespace

BoardDevicePixels::BoardDevicePixels(Spans columns, Spans rows, QSize window)
    : columns_(std::move(columns)), rows_(std::move(rows)), window_(window)
{
    const auto narrow = [](const Span &span) { return span.second - span.first == 1 || span.second - span.first == 2; };
    narrow_ = std::all_of(columns_.begin(), columns_.end(), narrow) && std::all_of(rows_.begin(), rows_.end(), narrow);
}

void BoardDevicePixels::paint(QPainter &painter, const QImage &image, const QRegion &region)
{
    const qreal ratio = painter.device()->devicePixelRatioF();
    if (ratio == std::floor(ratio)) {
        // Rectangle by rectangle: on a scaled screen, the bounding
        // rectangle drawn through the region's clip costs several times as
        // much.
        for (const QRect &rect : region)
            painter.drawImage(rect.topLeft(), image, rect);
        return;
    }
    // On a fractional scale, Qt scales an image one way where the clip is
    // a rectangle and another where it is not, a device pixel apart at
    // some scales (1.1, 1.33): a region of several rectangles would show
    // what one repaint of the whole board does not. A texture is sampled
    // the same way under any clip.
    const QBrush texture(image);
    for (const QRect &rect : region)
        painter.fillRect(rect, texture);
}

QImage BoardDevicePixels::repaint(const QImage &image, qreal ratio, QPoint place, const QRect &window)
{
    if (window.isEmpty() || window.x() < 0 || window.y() < 0)
        return {};
    QImage store(window.right() + 1, window.bottom() + 1, QImage::Format_RGB32);
    store.fill(Qt::black);
    store.setDevicePixelRatio(ratio);
    {
        // As the board's paint event draws it, into its window's store.
        QPainter painter(&store);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.translate(place);
        paint(painter, image, QRegion(image.rect()));
    }
    QImage shown = store.copy(window);
    shown.setDevicePixelRatio(1);
    return shown;
}

std::optional<BoardDevicePixels> BoardDevicePixels::measure(QSize board, qreal ratio, QPoint place, const QRect &window)
{
    if (board.isEmpty() || window.isEmpty() || !(ratio > 0) || window.width() > 32767 || window.height() > 32767)
        return std::nullopt;
    const QImage byColumn = repaint(coded(board, true), ratio, place, window);
    const QImage byRow = repaint(coded(board, false), ratio, place, window);
    if (byColumn.isNull() || byRow.isNull())
        return std::nullopt;

    // Every device pixel shows one board pixel or none; a board pixel must be
    // a rectangle of device pixels, so each device column
    // shows one board column (or none) all the way down, and so for rows.
    const int width = window.width();
    const int height = window.height();
    std::vector<int> columnOf(size_t(width), -1);
    std::vector<int> rowOf(size_t(height), -1);
    for (int y = 0; y < height; ++y) {
        const auto *columns = reinterpret_cast<const QRgb *>(byColumn.constScanLine(y));
        const auto *rows = reinterpret_cast<const QRgb *>(byRow.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const int column = int(columns[x] & 0xFFFFFFu) - 1;
            const int row = int(rows[x] & 0xFFFFFFu) - 1;
            if ((column < 0) != (row < 0) || column >= board.width() || row >= board.height())
                return std::nullopt;
            if (column < 0)
                continue;
            if ((columnOf[size_t(x)] >= 0 && columnOf[size_t(x)] != column) || (rowOf[size_t(y)] >= 0 && rowOf[size_t(y)] != row))
                return std::nullopt;
            columnOf[size_t(x)] = column;
            rowOf[size_t(y)] = row;
        }
    }
    // And nothing unpainted inside the painted columns and rows.
    for (int y = 0; y < height; ++y) {
        const auto *columns = reinterpret_cast<const QRgb *>(byColumn.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if ((columnOf[size_t(x)] >= 0 && rowOf[size_t(y)] >= 0) != ((columns[x] & 0xFFFFFFu) != 0))
                return std::nullopt;
    }

    // Spans in order: a board pixel's device pixels side by side, after the
    // previous pixel's.
    const auto spans = [](const std::vector<int> &of, int count) -> std::optional<Spans> {
        Spans result(size_t(count), { -1, -1 });
        int previous = -1;
        for (int device = 0; device < int(of.size()); ++device) {
            const int pixel = of[size_t(device)];
            if (pixel < 0)
                continue;
            auto &span = result[size_t(pixel)];
            if (pixel < previous || (span.first >= 0 && span.second != device))
                return std::nullopt;
            if (span.first < 0)
                span.first = device;
            span.second = device + 1;
            previous = pixel;
        }
        // A pixel no device pixel shows (a scale below 1) has none to draw.
        for (auto &span : result)
            if (span.first < 0)
                span = { 0, 0 };
        return result;
    };
    std::optional<Spans> columns = spans(columnOf, board.width());
    std::optional<Spans> rows = spans(rowOf, board.height());
    if (!columns || !rows)
        return std::nullopt;
    return BoardDevicePixels(std::move(*columns), std::move(*rows), window.size());
}
