#include "ui/main/boardx11presenter.h"

#include "ui/main/boarddevicepixels.h"
#include "ui/main/boardlog.h"
#include "ui/main/shownboard.h"
#include "platform/desktop/x11directpainter.h"
#include "render/lineraster.h"
#include "render/modlaser.h"

#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Batch = std::vector<std::pair<QPoint, QPoint>>;

// Beams from every laser source, as the renderer draws them, to pixels all
// over the board (from custom points on the board in every direction), and
// between points anywhere near it, in batches that each go to the server at
// once.
std::vector<Batch> checkBeams(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    std::vector<QPoint> targets;
    for (int y = 0; y < h; y += std::max(1, h / 17))
        for (int x = 0; x < w; x += std::max(1, w / 23))
            targets.emplace_back(x, y);
    targets.emplace_back(w - 1, h - 1);

    std::vector<Batch> batches;
    const QPoint customPoints[] = { { 0, 0 }, { w - 1, 0 }, { 0, h - 1 }, { w / 2, h / 2 }, { w / 3, 2 * h / 3 }, { w - 3, h / 4 } };
    for (const modLaser::LaserSource source : modLaser::laserSources) {
        // Only the custom point's beams depend on it.
        const size_t points = source == modLaser::LaserSource::CustomPoint ? std::size(customPoints) : 1;
        for (size_t point = 0; point < points; ++point) {
            auto &batch = batches.emplace_back();
            for (const QPoint target : targets) {
                const auto beam = modLaser::laserBeam(source, target, size, customPoints[point]);
                batch.emplace_back(beam->from, beam->to);
            }
        }
    }
    auto &anywhere = batches.emplace_back();
    quint32 state = 0x9E3779B9u;
    const auto next = [&](int range) {
        state = state * 1664525u + 1013904223u;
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

// Whether the server, given each beam's device pixels as points, shows what
// Qt's repaint of the engine's drawing shows, for beams of every source.
bool serverPointsMatch(X11DirectPainter &painter, const BoardDevicePixels &pixels, qreal ratio, QPoint place,
                       const QRect &window)
{
    const QSize size = pixels.board();
    const std::vector<Batch> batches = checkBeams(size);
    for (const Batch *batch : { &batches.front(), &batches.back() }) {
        std::vector<std::vector<QPoint>> sent;
        std::vector<QRgb> colours;
        PictureSurface engine(size, 0);
        for (size_t i = 0; i < batch->size(); ++i) {
            const auto &[from, to] = (*batch)[i];
            colours.push_back(checkColour(i));
            engine.Line(from.x(), from.y(), to.x(), to.y(), PictureSurface::fromRgb(colours.back()));
            auto &points = sent.emplace_back();
            pixels.forEachDevicePixel(lineraster::ClippedLine(from, to, QRect(QPoint(0, 0), size)),
                                      [&](int x, int y) { points.emplace_back(x, y); });
        }
        const QImage server = painter.drawOffscreen(window.size(), sent, colours);
        if (server.isNull() || server != BoardDevicePixels::repaint(engine.image(), ratio, place, window))
            return false;
    }
    return true;
}

} // namespace

class BoardX11Presenter::Window
{
public:
    // Null where the canvas's window cannot be drawn on directly.
    static std::unique_ptr<Window> create(const PictureSurface &surface, QWidget *canvas, QWidget *marker);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Puts the change on the screen; false leaves it to Qt's repaint.
    bool present(const PictureSurface::Change &change);
    void painted(const QRegion &region);
    void followScreen();
    // The native window drawn on.
    [[nodiscard]] quintptr id() const { return id_; }

    // Checks the server's lines on the first call.
    Beams beams();
    void setBeams(Beams beams) { beams_ = beams; }

private:
    Window(const PictureSurface &surface, QWidget *canvas, QWidget *marker, std::unique_ptr<X11DirectPainter> painter);
    void followMarker();
    void send(const PictureSurface::Change &change);

    const PictureSurface &surface_;
    QWidget *canvas_;
    QWidget *marker_;
    std::unique_ptr<X11DirectPainter> painter_;
    quintptr id_ = 0;
    // The screen's scale, the board's place in its top-level window and the
    // part of that window's store its native window shows, in device
    // pixels, as the board's device pixels were measured for.
    qreal ratio_ = 0;
    QPoint place_;
    QRect shown_;
    // Each board pixel's device pixels; none leaves every change to Qt.
    std::optional<BoardDevicePixels> pixels_;
    // One device pixel a board pixel: beams go as segments or points, the
    // marker left out by the clip. Otherwise every device pixel of a beam
    // goes as a point (cheaper for the server than rectangles or short
    // segments, measured), and the marker's are left out here: a clip of
    // many rectangles costs the server a test of each against every point.
    bool plain_ = false;
    // The device pixels the marker covers, a row of shown_'s width plus one
    // each, and one row more: the loop below may look one past the edge.
    std::vector<quint8> covered_;
    [[nodiscard]] size_t coveredStride() const { return size_t(shown_.width()) + 1; }
    // On a scaled screen, what the screen shows of each board pixel: what Qt
    // last painted there or what went straight to the window since.
    ShownBoard onScreen_;
    std::optional<Beams> beams_;
    // Where the marker's clip was made for, empty while it is hidden.
    QRect markerPlace_;
    qreal markerRatio_ = 0;
    // Changes Qt is still to paint; nothing goes past them to the screen.
    QRegion waiting_;
    // Drawn here and not yet in Qt's copy of the board.
    QRect behind_;
    QTimer *catchUp_ = nullptr;
    // The last beam's ends and colour: the pixel set after a beam is
    // usually its own end, already on the screen.
    QPoint lastEnds_[2];
    QRgb lastRgb_ = 0;
    bool lastBeam_ = false;
};

std::unique_ptr<BoardX11Presenter::Window> BoardX11Presenter::Window::create(const PictureSurface &surface, QWidget *canvas,
                                                                           QWidget *marker)
{
    std::unique_ptr<X11DirectPainter> painter = X11DirectPainter::create(canvas->winId());
    if (!painter) {
        qCInfo(boardLog, "Qt's repaints: the board's window 0x%llx cannot be drawn on directly",
               static_cast<unsigned long long>(canvas->internalWinId()));
        return nullptr;
    }
    qCInfo(boardLog, "drawing straight on the board's window 0x%llx", static_cast<unsigned long long>(canvas->internalWinId()));
    return std::unique_ptr<Window>(new Window(surface, canvas, marker, std::move(painter)));
}

BoardX11Presenter::Window::Window(const PictureSurface &surface, QWidget *canvas, QWidget *marker,
                                  std::unique_ptr<X11DirectPainter> painter)
    : surface_(surface), canvas_(canvas), marker_(marker), painter_(std::move(painter)), id_(canvas->internalWinId())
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

BoardX11Presenter::Window::~Window()
{
    delete catchUp_;
    // What only the screen showed goes into Qt's copy too.
    if (!behind_.isEmpty())
        canvas_->update(behind_);
}

BoardX11Presenter::Beams BoardX11Presenter::Window::beams()
{
    if (!beams_) {
        beams_ = serverLinesMatch(*painter_, canvas_->size()) ? Beams::Segments : Beams::Points;
        qCInfo(boardLog, *beams_ == Beams::Segments
                             ? "the server's lines match the engine's: each beam goes as one segment"
                             : "the server's lines differ from the engine's: each beam goes as the engine's points");
    }
    return *beams_;
}

void BoardX11Presenter::Window::followScreen()
{
    const qreal ratio = canvas_->devicePixelRatioF();
    const QPoint place = canvas_->mapTo(canvas_->window(), QPoint(0, 0));
    // Qt paints the board into its top-level window's store at its place
    // there times the scale, and shows its native window's part of the store.
    const std::optional<QRect> shownOrNone = painter_->geometryIn(canvas_->window()->internalWinId());
    const QRect shown = shownOrNone.value_or(QRect());
    if (ratio == ratio_ && place == place_ && shown == shown_)
        return;
    ratio_ = ratio;
    place_ = place;
    shown_ = shown;
    pixels_.reset();
    plain_ = false;
    onScreen_ = ShownBoard();
    markerPlace_ = QRect();
    if (shown.isEmpty()) {
        qCInfo(boardLog, "Qt's repaints: the server does not say where the board's window is");
        return;
    }
    pixels_ = BoardDevicePixels::measure(canvas_->size(), ratio, place, shown);
    if (!pixels_) {
        qCInfo(boardLog, "Qt's repaints at scale %g: Qt shows a board pixel as no rectangle of device pixels", ratio);
        return;
    }
    plain_ = ratio == 1.0 && shown.size() == canvas_->size();
    if (!plain_ && !serverPointsMatch(*painter_, *pixels_, ratio, place, shown)) {
        qCInfo(boardLog, "Qt's repaints at scale %g: the server's points differ from Qt's repaint", ratio);
        pixels_.reset();
        return;
    }
    if (plain_)
        return;
    qCInfo(boardLog, "at scale %g each board pixel goes as the device pixels Qt's repaint gives it", ratio);
    // Until Qt paints, what it painted last; no beam goes past a clear first.
    onScreen_ = ShownBoard(surface_.image());
}

// Leaves out every device pixel the marker paints, at the scale Qt paints it.
void BoardX11Presenter::Window::followMarker()
{
    const QRect place = marker_->isVisible() ? marker_->geometry() : QRect();
    if (place == markerPlace_ && markerRatio_ == ratio_)
        return;
    markerPlace_ = place;
    markerRatio_ = ratio_;
    covered_.clear();
    if (place.isEmpty()) {
        painter_->setClip({});
        return;
    }
    // Painted as Qt paints it into the store, then seen from the window.
    QImage painted(shown_.right() + 1, shown_.bottom() + 1, QImage::Format_ARGB32_Premultiplied);
    painted.setDevicePixelRatio(ratio_);
    painted.fill(Qt::transparent);
    marker_->render(&painted, place_ + place.topLeft(), QRegion(), QWidget::DrawChildren);
    const int width = shown_.width();
    if (!plain_)
        covered_.assign(coveredStride() * (size_t(shown_.height()) + 1), 0);
    QRegion covered;
    for (int y = 0; y < shown_.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(painted.constScanLine(y + shown_.top())) + shown_.left();
        for (int x = 0; x < width;) {
            if (!qAlpha(row[x])) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && qAlpha(row[x]))
                ++x;
            if (plain_)
                covered += QRect(start, y, x - start, 1);
            else
                std::fill_n(covered_.begin() + qsizetype(y) * qsizetype(coveredStride()) + start, x - start, 1);
        }
    }
    if (!plain_) {
        painter_->setClip({});
        return;
    }
    const QRegion open = QRegion(QRect(QPoint(0, 0), shown_.size())) - covered;
    painter_->setClip(std::vector<QRect>(open.begin(), open.end()));
}

bool BoardX11Presenter::Window::present(const PictureSurface::Change &change)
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
    if (!waiting_.isEmpty() || !pixels_) {
        lastBeam_ = false;
        return false;
    }
    if (change.kind == Kind::Pixel && lastBeam_ && change.rgb == lastRgb_
        && (change.rect.topLeft() == lastEnds_[0] || change.rect.topLeft() == lastEnds_[1])) {
        lastBeam_ = false;
        return true;
    }
    followMarker();
    send(change);
    painter_->flush();
    behind_ |= change.rect;
    if (!catchUp_->isActive())
        catchUp_->start();
    return true;
}

void BoardX11Presenter::Window::send(const PictureSurface::Change &change)
{
    const size_t stride = coveredStride();
    const auto isCovered = [this, stride](int x, int y) { return covered_[size_t(y) * stride + size_t(x)] != 0; };
    if (change.kind == PictureSurface::Change::Kind::Pixel) {
        lastBeam_ = false;
        const QPoint pixel = change.rect.topLeft();
        if (plain_) {
            painter_->addPoint(pixel.x(), pixel.y());
        } else {
            if (!onScreen_.change(pixel.x(), pixel.y(), change.rgb))
                return;
            pixels_->forEachDevicePixel(pixel, [&](int x, int y) {
                if (covered_.empty() || !isCovered(x, y))
                    painter_->addPoint(x, y);
            });
        }
        painter_->drawPoints(change.rgb);
        return;
    }
    lastEnds_[0] = change.from;
    lastEnds_[1] = change.to;
    lastRgb_ = change.rgb;
    lastBeam_ = true;
    if (plain_ && beams() == Beams::Segments && X11DirectPainter::fits(change.from.x(), change.from.y())
        && X11DirectPainter::fits(change.to.x(), change.to.y())) {
        painter_->drawSegment(change.from, change.to, change.rgb);
        return;
    }
    const lineraster::ClippedLine line(change.from, change.to, QRect(QPoint(0, 0), surface_.size()));
    if (plain_) {
        line.forEach([this](int x, int y) { painter_->addPoint(x, y); });
        painter_->drawPoints(change.rgb);
        return;
    }
    if (pixels_->narrow()) {
        // Each pixel writes the points of its four corners and keeps those
        // it has and the marker leaves open.
        constexpr quint32 right = X11DirectPainter::packed(1, 0);
        constexpr quint32 down = X11DirectPainter::packed(0, 1);
        quint32 *out = painter_->pointRoom(size_t(line.count()) * 4);
        const quint8 *const covered = covered_.empty() ? nullptr : covered_.data();
        const BoardDevicePixels::Span *const columns = pixels_->columns();
        const BoardDevicePixels::Span *const rows = pixels_->rows();
        ShownBoard &onScreen = onScreen_;
        const QRgb rgb = change.rgb;
        line.forEach([&out, &onScreen, covered, stride, columns, rows, rgb](int x, int y) {
            if (!onScreen.change(x, y, rgb))
                return;
            const auto [column, columnEnd] = columns[x];
            const auto [row, rowEnd] = rows[y];
            const unsigned wide = unsigned(columnEnd - column - 1);
            const unsigned high = unsigned(rowEnd - row - 1);
            const quint32 corner = X11DirectPainter::packed(column, row);
            if (!covered) {
                out[0] = corner;
                out[1] = corner + right;
                out += 1 + wide;
                out[0] = corner + down;
                out[1] = corner + down + right;
                out += high + (high & wide);
                return;
            }
            const quint8 *const at = covered + size_t(row) * stride + size_t(column);
            out[0] = corner;
            out += 1u - at[0];
            out[0] = corner + right;
            out += wide & (1u - at[1]);
            out[0] = corner + down;
            out += high & (1u - at[stride]);
            out[0] = corner + down + right;
            out += high & wide & (1u - at[stride + 1]);
        });
        painter_->keepPoints(out);
    } else {
        line.forEach([&](int x, int y) {
            if (!onScreen_.change(x, y, change.rgb))
                return;
            pixels_->forEachDevicePixel(QPoint(x, y), [&](int column, int row) {
                if (covered_.empty() || !isCovered(column, row))
                    painter_->addPoint(column, row);
            });
        });
    }
    painter_->drawPoints(change.rgb);
}

void BoardX11Presenter::Window::painted(const QRegion &region)
{
    if (!waiting_.isEmpty())
        waiting_ -= region;
    if (onScreen_.isNull())
        return;
    // Qt showed the kept drawing there.
    for (const QRect &rect : region)
        onScreen_.take(surface_.image(), rect);
}

BoardX11Presenter::BoardX11Presenter(const PictureSurface &surface, QWidget *canvas, QWidget *marker)
    : surface_(surface), canvas_(canvas), marker_(marker)
{
    // Drawing straight to the screen needs a window of the board's own.
    canvas_->setAttribute(Qt::WA_NativeWindow);
    canvas_->setAttribute(Qt::WA_DontCreateNativeAncestors);
}

BoardX11Presenter::~BoardX11Presenter() = default;

bool BoardX11Presenter::serverLinesMatch(X11DirectPainter &painter, QSize size, bool reversed)
{
    if (size.isEmpty())
        return false;
    for (const Batch &batch : checkBeams(size)) {
        Batch sent;
        std::vector<QRgb> colours;
        PictureSurface engine(size, 0);
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto &[from, to] = batch[i];
            sent.emplace_back(reversed ? std::pair(to, from) : std::pair(from, to));
            colours.push_back(checkColour(i));
            engine.Line(from.x(), from.y(), to.x(), to.y(), PictureSurface::fromRgb(colours.back()));
        }
        const QImage server = painter.drawOffscreen(size, sent, colours);
        if (server.isNull() || server != engine.image())
            return false;
    }
    return true;
}

void BoardX11Presenter::setBeams(Beams beams)
{
    if (window_)
        window_->setBeams(beams);
}

// Made once the board is shown, where it can be, and the server's lines
// checked then rather than in the first drawing.
void BoardX11Presenter::prepare()
{
    // A window made anew takes a drawing of its own.
    if (window_ && window_->id() != canvas_->internalWinId()) {
        window_.reset();
        wanted_ = true;
    }
    if (!window_ && wanted_ && canvas_->isVisible()) {
        wanted_ = false;
        window_ = Window::create(surface_, canvas_, marker_);
        if (window_)
            window_->beams();
    }
}

bool BoardX11Presenter::present(const PictureSurface::Change &change)
{
    if (!window_ || window_->id() != canvas_->internalWinId()) {
        prepare();
        if (!window_)
            return false;
    }
    return window_->present(change);
}

void BoardX11Presenter::changed(const PictureSurface::Change &change)
{
    if (!present(change))
        canvas_->update(change.rect);
}

void BoardX11Presenter::painted(const QRegion &region)
{
    if (window_)
        window_->painted(region);
}

void BoardX11Presenter::shown()
{
    prepare();
}

void BoardX11Presenter::screenChanged()
{
    if (window_)
        window_->followScreen();
}

void BoardX11Presenter::freeze()
{
    wanted_ = false;
    window_.reset();
}
