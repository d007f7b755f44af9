#include "ui/main/boarddevicepixels.h"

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
        painter.drawImage(QPoint(0, 0), image);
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

const BoardPaint::Measured &BoardPaint::measured(QSize board, qreal ratio, QPoint place)
{
    Measured &m = measured_;
    if (m.board == board && m.ratio == ratio && m.place == place)
        return m;
    m.board = board;
    m.ratio = ratio;
    m.place = place;
    // A device pixel of margin each side: Qt's rounding may reach past
    // place × scale.
    const QPoint origin(std::max(0, int(std::floor(place.x() * ratio)) - 1),
                        std::max(0, int(std::floor(place.y() * ratio)) - 1));
    const QSize size(int(std::ceil((place.x() + board.width()) * ratio)) + 2 - origin.x(),
                     int(std::ceil((place.y() + board.height()) * ratio)) + 2 - origin.y());
    m.origin = origin;
    m.pixels = BoardDevicePixels::measure(board, ratio, place, QRect(origin, size));
    return m;
}

void BoardPaint::paint(QPainter &painter, const QImage &image, const QRegion &region)
{
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QTransform device = painter.deviceTransform();
    // The paint event's transform: the scale, then the board's place in
    // its window's store, a whole logical pixel.
    const QPoint place(qRound(device.dx() / ratio), qRound(device.dy() / ratio));
    const bool plain = device.type() <= QTransform::TxScale && device.m11() == ratio && device.m22() == ratio
                       && qFuzzyCompare(place.x() * ratio + 1, device.dx() + 1)
                       && qFuzzyCompare(place.y() * ratio + 1, device.dy() + 1);
    const bool fractional = ratio > 1 && ratio != std::floor(ratio);
    const Measured *m = fractional && plain ? &measured(image.size(), ratio, place) : nullptr;
    if (!m || !m->pixels) {
        // Rectangle by rectangle: on a scaled screen, the bounding
        // rectangle drawn through the region's clip costs several times as
        // much.
        for (const QRect &rect : region)
            painter.drawImage(rect.topLeft(), image, rect);
        return;
    }
    const BoardDevicePixels &pixels = *m->pixels;
    painter.save();
    // Device pixels from here on: the scale undone, the place kept.
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    const QPointF store(device.dx(), device.dy());
    for (const QRect &asked : region) {
        const QRect rect = asked & image.rect();
        if (rect.isEmpty())
            continue;
        const BoardDevicePixels::Span *columns = pixels.columns();
        const BoardDevicePixels::Span *rows = pixels.rows();
        const int left = columns[rect.left()].first;
        const int right = columns[rect.right()].second;
        const int top = rows[rect.top()].first;
        const int bottom = rows[rect.bottom()].second;
        if (right <= left || bottom <= top)
            continue;
        if (tile_.width() < right - left || tile_.height() < bottom - top)
            tile_ = QImage(std::max(tile_.width(), right - left), std::max(tile_.height(), bottom - top),
                           QImage::Format_RGB32);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            if (rows[y].second <= rows[y].first)
                continue;
            const auto *source = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            auto *line = reinterpret_cast<QRgb *>(tile_.scanLine(rows[y].first - top));
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (columns[x].second > columns[x].first)
                    std::fill(line + (columns[x].first - left), line + (columns[x].second - left), source[x]);
            for (int row = rows[y].first + 1; row < rows[y].second; ++row)
                std::copy(line, line + (right - left), reinterpret_cast<QRgb *>(tile_.scanLine(row - top)));
        }
        // Where the tile's corner goes in the store, less the store's own
        // offset that the painter adds.
        const QPointF at = QPointF(m->origin + QPoint(left, top)) - store;
        painter.drawImage(at, tile_, QRect(0, 0, right - left, bottom - top));
    }
    painter.restore();
}
