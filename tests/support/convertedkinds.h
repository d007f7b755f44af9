#ifndef VELMORA_TESTS_SUPPORT_CONVERTEDKINDS_H
#define VELMORA_TESTS_SUPPORT_CONVERTEDKINDS_H

// Picture files that decode to something other than 32-bit RGB, each kind a
// user meets, built from a picture: through Qt's writers where they write
// the kind, byte by byte where they do not (an interlaced PNG, a BMP with an
// alpha mask, icons and cursors holding a PNG). QtGui alone.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <array>
#include <functional>

namespace support {

namespace detail {

inline quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> out{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            out[n] = c;
        }
        return out;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes)
        c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void appendBig32(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

inline void appendLittle(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    appendBig32(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    out += typed;
    appendBig32(out, crc32(typed));
    return out;
}

} // namespace detail

inline QByteArray encodedAs(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// An 8-bit RGBA PNG in the seven passes of Adam7 interlacing.
inline QByteArray interlacedPng(const QImage &picture)
{
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    struct Pass
    {
        int x0, y0, dx, dy;
    };
    constexpr Pass passes[] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                                { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    QByteArray raw;
    for (const Pass &pass : passes) {
        if (pass.x0 >= rgba.width() || pass.y0 >= rgba.height())
            continue;
        for (int y = pass.y0; y < rgba.height(); y += pass.dy) {
            raw.append('\0');
            const uchar *row = rgba.constScanLine(y);
            for (int x = pass.x0; x < rgba.width(); x += pass.dx)
                raw.append(reinterpret_cast<const char *>(row + 4 * x), 4);
        }
    }
    QByteArray header;
    detail::appendBig32(header, quint32(rgba.width()));
    detail::appendBig32(header, quint32(rgba.height()));
    header += QByteArray::fromHex("0806000001");
    // qCompress puts the length before the zlib stream.
    return QByteArray::fromHex("89504e470d0a1a0a") + detail::pngChunk("IHDR", header)
        + detail::pngChunk("IDAT", qCompress(raw).mid(4)) + detail::pngChunk("IEND", QByteArray());
}

// A 32-bit BMP with a version 4 header whose masks include alpha.
inline QByteArray bmpWithAlpha(const QImage &picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const quint32 pixels = quint32(argb.width()) * quint32(argb.height()) * 4;
    QByteArray out("BM");
    using detail::appendLittle;
    appendLittle(out, 14 + 108 + pixels, 4);
    appendLittle(out, 0, 4);
    appendLittle(out, 14 + 108, 4);
    appendLittle(out, 108, 4);
    appendLittle(out, quint32(argb.width()), 4);
    appendLittle(out, quint32(argb.height()), 4);
    appendLittle(out, 1, 2);
    appendLittle(out, 32, 2);
    appendLittle(out, 3, 4); // bit fields
    appendLittle(out, pixels, 4);
    appendLittle(out, 2835, 4);
    appendLittle(out, 2835, 4);
    appendLittle(out, 0, 4);
    appendLittle(out, 0, 4);
    for (quint32 mask : { 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u })
        appendLittle(out, mask, 4);
    appendLittle(out, 0x73524742, 4); // sRGB
    out += QByteArray(36 + 12, '\0');
    for (int y = argb.height() - 1; y >= 0; --y)
        for (int x = 0; x < argb.width(); ++x)
            appendLittle(out, argb.pixel(x, y), 4);
    return out;
}

// An icon (or, with `cursor`, a cursor) whose one image is a PNG.
inline QByteArray iconHoldingPng(const QImage &picture, bool cursor)
{
    const QByteArray png = encodedAs(picture.convertToFormat(QImage::Format_ARGB32), "PNG");
    QByteArray out;
    using detail::appendLittle;
    appendLittle(out, 0, 2);
    appendLittle(out, cursor ? 2 : 1, 2);
    appendLittle(out, 1, 2);
    out.append(char(picture.width() >= 256 ? 0 : picture.width()));
    out.append(char(picture.height() >= 256 ? 0 : picture.height()));
    out.append('\0').append('\0');
    appendLittle(out, cursor ? 0 : 1, 2); // planes, or the hot spot's x
    appendLittle(out, cursor ? 0 : 32, 2); // bits a pixel, or the hot spot's y
    appendLittle(out, quint32(png.size()), 4);
    appendLittle(out, 6 + 16, 4);
    return out + png;
}

// A kind of file as a user meets it, made from a picture.
struct ConvertedKind
{
    const char *name;
    std::function<QByteArray(const QImage &)> file;
};

// Every kind that decodes to something other than 32-bit RGB; `picture`
// gives their colours (the palette kinds take its nearest colours).
inline QList<ConvertedKind> convertedKinds()
{
    return {
        { "RGBA PNG", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_ARGB32), "PNG"); } },
        { "palette PNG", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_Indexed8), "PNG"); } },
        { "interlaced PNG", [](const QImage &p) { return interlacedPng(p); } },
        { "grey PNG", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_Grayscale8), "PNG"); } },
        { "1-bit BMP", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_Mono), "BMP"); } },
        { "8-bit BMP", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_Indexed8), "BMP"); } },
        { "32-bit BMP", [](const QImage &p) { return bmpWithAlpha(p); } },
        { "PBM", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_Mono), "PBM"); } },
        { "XBM", [](const QImage &p) { return encodedAs(p.convertToFormat(QImage::Format_Mono), "XBM"); } },
        { "ICO holding PNG", [](const QImage &p) { return iconHoldingPng(p, false); } },
        { "CUR holding PNG", [](const QImage &p) { return iconHoldingPng(p, true); } },
    };
}

} // namespace support

#endif
