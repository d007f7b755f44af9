#ifndef VELMORA_TESTS_SUPPORT_PICTURES_H
#define VELMORA_TESTS_SUPPORT_PICTURES_H

// Pictures the suites draw from and the drawings they expect; QtGui, the
// render layer and the resources, no widgets.

#include "render/colour.h"
#include "render/picturesurface.h"
#include "resources/resources.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>

namespace support {

inline QImage builtInPicture()
{
    return resources::LoadResPicture(101, resources::PictureKind::Bitmap).convertToFormat(QImage::Format_RGB32);
}

// The source as a drawing reads it back: with the laser's band (two bottom
// rows and two right columns in the board's background), maybe inverted.
inline QImage expectedDrawing(const QImage &source, bool banded, bool invert, qint32 background = 0)
{
    QImage picture = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            qint32 colour = PictureSurface::fromRgb(picture.pixel(x, y));
            if (banded && (x >= picture.width() - 2 || y >= picture.height() - 2))
                colour = background;
            if (invert)
                colour = InvertColor(colour);
            picture.setPixel(x, y, PictureSurface::toRgb(colour));
        }
    return picture;
}

// The built-in picture drawn on the black board.
inline QImage builtInDrawing(bool banded, bool invert)
{
    return expectedDrawing(builtInPicture(), banded, invert);
}

// The top-left `size` of what a surface shows: where a drawing of a picture
// that size lands.
inline QImage surfaceRegion(const PictureSurface &surface, QSize size)
{
    return surface.image().copy(QRect(QPoint(0, 0), size));
}

// Every source pixel as a square of `scale` × `scale` device pixels, as a
// picture shown without smoothing looks on a scaled screen.
inline QImage blownUp(const QImage &picture, int scale)
{
    return picture.scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Every pixel its own colour from a seeded generator, so that a pixel taken
// from the wrong place shows.
inline QImage randomPicture(QSize size, quint32 seed)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, 0xFF000000u | random.bounded(0x1000000u));
    return picture;
}

inline QImage filled(QSize size, QRgb rgb)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(rgb);
    return image;
}

// The file's bytes; `quality` matters to JPEG alone.
inline QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace support

#endif
