#ifndef VELMORA_TESTS_SUPPORT_CRAFTEDFILES_H
#define VELMORA_TESTS_SUPPORT_CRAFTEDFILES_H

// Small files that make a decoder do a great deal: JPEG frames whose scans
// set the decoder's memory, GIFs of very many frames, PNG headers; QtCore alone.

#include <QByteArray>
#include <QList>
#include <QtEndian>

namespace support {

namespace detail {

inline QByteArray jpegSegment(quint8 marker, const QByteArray &payload)
{
    const int length = int(payload.size()) + 2;
    return QByteArray(1, '\xFF') + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

} // namespace detail

// A JPEG of `components` components sampled 1 x 1, one table each, and a
// scan for each list of component indices in `scans`, a few bytes of zeros
// each: every block decodes as a flat mid-grey (128) one.
inline QByteArray jpegOfScans(int width, int height, int components, const QList<QList<int>> &scans,
                              quint8 frameMarker = 0xC0)
{
    using detail::jpegSegment;
    QByteArray out = QByteArray::fromHex("ffd8");
    out += jpegSegment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    // One code of one bit: DC category 0, and AC end of block.
    const QByteArray oneCode = QByteArray(1, '\x01') + QByteArray(15, '\0') + QByteArray(1, '\0');
    out += jpegSegment(0xC4, QByteArray(1, '\x00') + oneCode);
    out += jpegSegment(0xC4, QByteArray(1, '\x10') + oneCode);
    QByteArray frame(1, '\x08');
    frame += char(height >> 8) + QByteArray(1, char(height & 0xFF)) + char(width >> 8) + QByteArray(1, char(width & 0xFF));
    frame += char(components);
    for (int c = 0; c < components; ++c)
        frame += char(c + 1) + QByteArray::fromHex("1100");
    out += jpegSegment(frameMarker, frame);
    for (const QList<int> &scan : scans) {
        QByteArray header(1, char(scan.size()));
        for (int c : scan)
            header += char(c + 1) + QByteArray(1, '\0');
        out += jpegSegment(0xDA, header + QByteArray::fromHex("003f00")) + QByteArray(2, '\0');
    }
    return out + QByteArray::fromHex("ffd9");
}

// A GIF whose first frame is one white pixel in the top-left corner of a
// black `width` x `height` screen, followed by `emptyFrames` frames of
// 1 x 1 pixels and no data, 12 bytes each.
inline QByteArray gifOfManyFrames(int width, int height, qint64 emptyFrames)
{
    QByteArray out("GIF89a");
    out += char(width & 0xFF) + QByteArray(1, char(width >> 8)) + char(height & 0xFF) + QByteArray(1, char(height >> 8));
    // Two colours, black and white; the frame: clear, white, end.
    out += QByteArray::fromHex("800000" "000000ffffff" "2c000000000100010000" "02024c0100");
    const QByteArray empty = QByteArray::fromHex("2c00000000010001000002" "00");
    out.reserve(out.size() + empty.size() * emptyFrames + 1);
    for (qint64 i = 0; i < emptyFrames; ++i)
        out += empty;
    return out + QByteArray(1, '\x3B');
}

// PNGs built chunk by chunk, for headers Qt never writes.
inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

// A PNG of `rows`, each with its filter byte, or with no image data at all.
inline QByteArray pngFile(quint32 width, quint32 height, int depth, int colourType, const QByteArray &before = {},
                   const QByteArray &rows = {})
{
    QByteArray header = bigEndian(width) + bigEndian(height);
    header += char(depth) + QByteArray(1, char(colourType)) + QByteArray(3, '\0');
    QByteArray out = QByteArray::fromHex("89504e470d0a1a0a") + pngChunk("IHDR", header) + before;
    if (!rows.isEmpty())
        out += pngChunk("IDAT", qCompress(rows, 1).mid(4));
    return out + pngChunk("IEND", {});
}

} // namespace support

#endif
