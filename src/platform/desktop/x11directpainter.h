#ifndef VELMORA_X11DIRECTPAINTER_H
#define VELMORA_X11DIRECTPAINTER_H

#include <QRgb>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <vector>

// Sends single pixels straight to a native X11 window, bypassing Qt's backing
// store. Under xcb, Qt's store waits for the X server whenever a repaint
// overlaps the previous one, which every beam from one source does; a beam's
// few hundred points cost far less sent this way. The caller keeps its image
// as the truth and lets Qt repaint from it later.
class X11DirectPainter
{
public:
    // Null unless the application runs on X11 and the window has a 24-bit
    // TrueColor visual whose pixels are 0xRRGGBB.
    static std::unique_ptr<X11DirectPainter> create(quintptr window);
    ~X11DirectPainter();
    X11DirectPainter(const X11DirectPainter &) = delete;
    X11DirectPainter &operator=(const X11DirectPainter &) = delete;

    // Pixels are given in logical coordinates; on a screen scaled by a whole
    // factor each becomes a square of that many device pixels.
    void setScale(int scale)
    {
        Q_ASSERT(scale >= 1);
        scale_ = scale;
    }
    // The X protocol's coordinates are 16 bits; a board is far smaller, so a
    // point that does not fit is a caller's fault, not something to cut.
    void addPoint(int x, int y)
    {
        Q_ASSERT(x >= 0 && y >= 0 && qint64(x) * scale_ <= 32767 && qint64(y) * scale_ <= 32767);
        points_.push_back({ qint16(x), qint16(y) });
    }
    // Draws the points added since the last call in one colour and sends them.
    void drawPoints(QRgb rgb);

private:
    struct Point
    {
        qint16 x;
        qint16 y;
    };
    X11DirectPainter(void *connection, quint32 window, quint32 gc);

    void *connection_;
    quint32 window_;
    quint32 gc_;
    struct Square
    {
        qint16 x;
        qint16 y;
        quint16 width;
        quint16 height;
    };
    std::vector<Point> points_;
    std::vector<Square> squares_;
    int scale_ = 1;
    std::chrono::steady_clock::time_point lastRoundTrip_;
};

#endif
