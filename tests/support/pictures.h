#ifndef VELMORA_TESTPICTURES_H
#define VELMORA_TESTPICTURES_H

// Pictures the suites draw from and the drawings they expect.

#include "render/colour.h"
#include "render/picturesurface.h"
#include "resources/resources.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>

namespace testpictures {

inline QImage builtInPicture()
{
    return resources::LoadResPicture(101, resources::PictureKind::Bitmap).convertToFormat(QImage::Format_RGB32);
}

// The source as a drawing reads it back: with the laser's band (two bottom
// rows and two right columns in the black board's colour), maybe inverted.
inline QImage expectedDrawing(const QImage &source, bool banded, bool invert)
{
    QImage picture = source.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            qint32 colour = PictureSurface::fromRgb(picture.pixel(x, y));
            if (banded && (x >= picture.width() - 2 || y >= picture.height() - 2))
                colour = 0;
            if (invert)
                colour = InvertColor(colour);
            picture.setPixel(x, y, PictureSurface::toRgb(colour));
        }
    return picture;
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

inline QByteArray encoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace testpictures

#endif
