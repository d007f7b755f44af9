#ifndef VELMORA_SHOWNBOARD_H
#define VELMORA_SHOWNBOARD_H

#include <QImage>
#include <QRect>

#include <cstring>

// What the board shows of each pixel once Qt has painted what it was asked
// to: a beam's pixels that show its colour already need not be shown again
// (most of a beam that follows one of the same colour).
class ShownBoard
{
public:
    ShownBoard() = default;
    // Qt paints the whole board when it shows it.
    explicit ShownBoard(const QImage &kept)
        : image_(kept.convertToFormat(QImage::Format_RGB32).copy()), bits_(image_.bits()), stride_(image_.bytesPerLine())
    {
    }

    // Moved, never copied: a copy would share the pixels it writes.
    ShownBoard(ShownBoard &&) = default;
    ShownBoard &operator=(ShownBoard &&) = default;
    ShownBoard(const ShownBoard &) = delete;
    ShownBoard &operator=(const ShownBoard &) = delete;

    [[nodiscard]] bool isNull() const { return image_.isNull(); }
    [[nodiscard]] QRect rect() const { return image_.rect(); }

    // The board shows `kept` there (Qt painted it, or was asked to).
    void take(const QImage &kept, const QRect &rect)
    {
        const QRect inside = rect & image_.rect();
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            std::memcpy(bits_ + qsizetype(y) * stride_ + qsizetype(inside.left()) * 4,
                        kept.constScanLine(y) + qsizetype(inside.left()) * 4, size_t(inside.width()) * 4);
    }

    // Whether the pixel at (x, y) needs showing in `rgb`; it counts as shown
    // from now on.
    bool change(int x, int y, QRgb rgb)
    {
        QRgb &shown = reinterpret_cast<QRgb *>(bits_ + qsizetype(y) * stride_)[x];
        if (shown == rgb)
            return false;
        shown = rgb;
        return true;
    }

private:
    QImage image_;
    uchar *bits_ = nullptr;
    qsizetype stride_ = 0;
};

#endif
