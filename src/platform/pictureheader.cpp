#include "platform/pictureheader.h"

#include "platform/pictureloader.h"

#include <QList>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <utility>

namespace pictureheader {

namespace {

quint16 le16(const QByteArray &b, qint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray &b, qint64 at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 be16(const QByteArray &b, qint64 at) { return qFromBigEndian<quint16>(b.constData() + at); }
quint32 be32(const QByteArray &b, qint64 at) { return qFromBigEndian<quint32>(b.constData() + at); }

// What the decoder keeps while a frame is not decoded in one interleaved
// scan: each component's coefficients, 64 of 2 bytes a block, for the whole
// image until the last scan. `frame` is the frame header from its length on.
qint64 coefficientBytes(const QByteArray &frame, qint64 width, qint64 height)
{
    const int components = uchar(frame[7]);
    if (frame.size() < 8 + 3 * components)
        return 0;
    int hMax = 1;
    int vMax = 1;
    for (int c = 0; c < components; ++c) {
        const uchar sampling = uchar(frame[9 + 3 * c]);
        hMax = std::max(hMax, sampling >> 4);
        vMax = std::max(vMax, sampling & 0x0F);
    }
    qint64 bytes = 0;
    for (int c = 0; c < components; ++c) {
        const uchar sampling = uchar(frame[9 + 3 * c]);
        const qint64 h = std::max(1, sampling >> 4);
        const qint64 v = std::max(1, sampling & 0x0F);
        const qint64 blocksAcross = (width * h + 8 * hMax - 1) / (8 * hMax);
        const qint64 blocksDown = (height * v + 8 * vMax - 1) / (8 * vMax);
        bytes += blocksAcross * blocksDown * 64 * 2;
    }
    return bytes;
}

} // namespace

Bytes::Bytes(const QByteArray &head, Reader more) : piece_(head), more_(std::move(more)) {}

int Bytes::at(qint64 at)
{
    if (!fetch(at, 1))
        return -1;
    return uchar(piece_[qsizetype(at - pieceAt_)]);
}

QByteArray Bytes::bytes(qint64 at, int count)
{
    fetch(at, count);
    if (at < pieceAt_ || at >= pieceAt_ + piece_.size())
        return {};
    return piece_.mid(qsizetype(at - pieceAt_), count);
}

bool Bytes::fetch(qint64 at, int count)
{
    if (at >= pieceAt_ && at + count <= pieceAt_ + piece_.size())
        return true;
    if (!more_ || at < 0)
        return false;
    std::optional<QByteArray> piece = more_(at, count);
    if (!piece)
        return false;
    piece_ = std::move(*piece);
    pieceAt_ = at;
    return piece_.size() >= count;
}

Header readBmp(const QByteArray &head, qint64 available)
{
    Header header;
    const quint32 infoSize = head.size() >= 18 ? le32(head, 14) : 0;
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 && infoSize != 124) {
        header.notPicture = true;
        return header;
    }
    header.format = QStringLiteral("BMP");
    if (head.size() < 26)
        return header;
    int bits = 0;
    quint32 compression = 0;
    if (infoSize == 12) {
        header.width = le16(head, 18);
        header.height = le16(head, 20);
        bits = le16(head, 24);
    } else if (infoSize >= 40 && head.size() >= 34) {
        header.width = qAbs(qint64(qint32(le32(head, 18))));
        header.height = qAbs(qint64(qint32(le32(head, 22))));
        bits = le16(head, 28);
        compression = le32(head, 30);
    } else {
        return header;
    }
    // Qt reads the headers of 12, 40, 64, 108 and 124 bytes.
    if (infoSize == 52 || infoSize == 56)
        header.variant = QStringLiteral("a %1-byte header").arg(infoSize);
    else if (compression > 3)
        header.variant = compression == 4 ? QStringLiteral("JPEG data inside")
            : compression == 5            ? QStringLiteral("PNG data inside")
                                          : QStringLiteral("compression %1").arg(compression);
    else if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        header.variant = QStringLiteral("%1 bits a pixel").arg(bits);
    // Run-length files skip pixels by design; a short file leaves rows out.
    // Sizes past the limits are refused before any decoding, and their row
    // length could pass 64 bits.
    if (header.width > pictureloader::maximumSide || header.height > pictureloader::maximumSide || bits > 32)
        return header;
    const qint64 offset = le32(head, 10);
    const qint64 stride = (header.width * bits + 31) / 32 * 4;
    header.sparseBmp = compression == 1 || compression == 2 || (available >= 0 && available < offset + stride * header.height);
    return header;
}

Header readGif(const QByteArray &head)
{
    Header header;
    header.format = QStringLiteral("GIF");
    // Qt's reader makes the whole logical screen.
    header.width = le16(head, 6);
    header.height = le16(head, 8);
    return header;
}

Header readJpeg(Bytes &bytes)
{
    Header header;
    header.format = QStringLiteral("JPEG");
    QByteArray frame;
    bool progressive = false;
    qint64 at = 2;
    for (;;) {
        // Bytes before a marker are skipped, and so are fill bytes and FF 00.
        int marker = 0;
        while (marker == 0) {
            int c = bytes.at(at++);
            while (c >= 0 && c != 0xFF)
                c = bytes.at(at++);
            while (c == 0xFF)
                c = bytes.at(at++);
            if (c < 0) {
                header.scanUnseen = true;
                return header;
            }
            marker = c;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // The decoder stops at either.
        if (marker == 0xD8 || marker == 0xD9)
            return header;
        const QByteArray length = bytes.bytes(at, 2);
        if (length.size() < 2) {
            header.scanUnseen = true;
            return header;
        }
        const int segmentLength = be16(length, 0);
        if (marker == 0xDA) {
            // Fewer components in the first scan than in the frame: the
            // others follow in scans of their own.
            const QByteArray scan = bytes.bytes(at, 3);
            if (frame.isEmpty() || progressive)
                return header;
            if (scan.size() < 3) {
                header.scanUnseen = true;
                return header;
            }
            if (uchar(scan[2]) < uchar(frame[7])) {
                header.workingBytes = coefficientBytes(frame, header.width, header.height);
                header.workingKind = QStringLiteral("a JPEG with its colours in separate scans");
            }
            return header;
        }
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // A second frame header is an error to the decoder.
            if (!frame.isEmpty())
                return header;
            frame = bytes.bytes(at, segmentLength);
            // Cut short by the end of the bytes read, it is read again whole:
            // its sampling sets the memory the decoder takes.
            if (frame.size() < segmentLength) {
                header.scanUnseen = true;
                return header;
            }
            if (frame.size() < 8)
                return header;
            const int precision = uchar(frame[2]);
            header.height = be16(frame, 3);
            header.width = be16(frame, 5);
            QStringList kinds;
            if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF)
                kinds << QStringLiteral("lossless");
            if ((marker >= 0xC5 && marker <= 0xC7) || marker >= 0xCD)
                kinds << QStringLiteral("hierarchical");
            if (precision != 8)
                kinds << QStringLiteral("%1-bit samples").arg(precision);
            header.variant = kinds.join(QStringLiteral(", "));
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (progressive) {
                header.workingBytes = coefficientBytes(frame, header.width, header.height);
                header.workingKind = QStringLiteral("a progressive JPEG");
                return header;
            }
        }
        at += segmentLength;
    }
}

Header readPng(const QByteArray &png)
{
    Header header;
    header.format = QStringLiteral("PNG");
    if (png.size() < 26 || png.mid(12, 4) != "IHDR")
        return header;
    const quint32 width = be32(png, 16);
    const quint32 height = be32(png, 20);
    // Larger sizes are none the format allows.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return header;
    header.width = width;
    header.height = height;
    if (uchar(png[24]) != 16)
        return header;
    // Qt reads 16-bit channels as they are: 8 bytes a pixel, but for grey
    // without transparency (tRNS, which comes before the image data).
    bool transparency = false;
    for (qint64 at = 8; at + 8 <= png.size();) {
        const QByteArray type = png.mid(at + 4, 4);
        if (type == "IDAT")
            break;
        if (type == "tRNS")
            transparency = true;
        at += 12 + qint64(be32(png, at));
    }
    if (uchar(png[25]) != 0 || transparency)
        header.bytesPerPixel = 8;
    return header;
}

// PBM, PGM and PPM: "P1" to "P6", a white space, the width and the height,
// numbers read as Qt's reader reads them.
Header readPnm(const QByteArray &head)
{
    Header header;
    const char type = head[1];
    header.format = type == '1' || type == '4' ? QStringLiteral("PBM")
        : type == '2' || type == '5'           ? QStringLiteral("PGM")
                                               : QStringLiteral("PPM");
    if (head.size() < 3 || !std::isspace(uchar(head[2]))) {
        header.notPicture = head.size() >= 3;
        return header;
    }
    qint64 at = 3;
    const auto skipLine = [&] {
        while (at < head.size() && head[at++] != '\n') {
        }
    };
    // -1 where no number is; -2 where something else stands first.
    const auto number = [&]() -> qint64 {
        qint64 value = -1;
        while (at < head.size()) {
            const char c = head[at++];
            const bool digit = c >= '0' && c <= '9';
            if (value >= 0) {
                if (!digit) {
                    if (c == '#')
                        skipLine();
                    break;
                }
                value = std::min<qint64>(value * 10 + (c - '0'), qint64(1) << 40);
            } else if (digit) {
                value = c - '0';
            } else if (c == '#') {
                skipLine();
            } else if (!std::isspace(uchar(c))) {
                return c == '-' || c == '+' ? -1 : -2;
            }
        }
        return value;
    };
    const qint64 width = number();
    const qint64 height = width >= 0 ? number() : width;
    // Text that happens to begin so.
    header.notPicture = width == -2;
    if (width > 0 && height > 0) {
        header.width = width;
        header.height = height;
    }
    return header;
}

// An XBM is C text: its first line that begins with '#' and the next one
// define its width and its height. Qt looks no further than 4 KiB, in lines
// of fewer than 299 bytes.
Header readXbm(const QByteArray &head)
{
    Header header;
    const QByteArray text = head.left(4096);
    const auto define = [](const QByteArray &line, const char *suffix, qint64 *value) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 3 || words[0] != "#define" || !words[1].endsWith(suffix))
            return false;
        bool ok = false;
        *value = words[2].toLongLong(&ok);
        return ok;
    };
    qsizetype at = 0;
    while (at < text.size() && text[at] != '#') {
        const qsizetype end = text.indexOf('\n', at);
        if (end < 0 || end - at >= 298)
            return header;
        at = end + 1;
    }
    const qsizetype first = text.indexOf('\n', at);
    const qsizetype second = first < 0 ? -1 : text.indexOf('\n', first + 1);
    if (second < 0 || second - at >= 2 * 298)
        return header;
    qint64 width = 0;
    qint64 height = 0;
    if (!define(text.mid(at, first - at), "_width", &width) || !define(text.mid(first + 1, second - first - 1), "_height", &height))
        return header;
    header.format = QStringLiteral("XBM");
    if (width > 0 && height > 0) {
        header.width = width;
        header.height = height;
    }
    return header;
}

// ICO and CUR have no magic beyond their first four bytes: a directory of
// at least one entry whose image lies behind it. Qt decodes the first entry:
// PNG data at the PNG's own size, BMP data at the entry's size, where the
// entry gives the BMP header's for none (0).
Header readIco(const QByteArray &head)
{
    Header header;
    if (head.size() < 22)
        return header;
    const int count = le16(head, 4);
    const qint64 offset = le32(head, 18);
    if (count == 0 || offset < 6 + 16 * qint64(count)) {
        header.notPicture = true;
        return header;
    }
    header.format = QStringLiteral("ICO");
    const QByteArray image = head.mid(offset);
    if (image.startsWith("\x89PNG\r\n\x1a\n")) {
        const Header png = readPng(image);
        header.width = png.width;
        header.height = png.height;
        header.bytesPerPixel = png.bytesPerPixel;
    } else if (image.size() >= 12) {
        const int width = uchar(head[6]);
        const int height = uchar(head[7]);
        header.width = width != 0 ? width : qint64(qint32(le32(image, 4)));
        header.height = height != 0 ? height : qint64(le32(image, 8) / 2);
    }
    return header;
}

Header readHeader(const QByteArray &head, qint64 available)
{
    if (head.startsWith("BM"))
        return readBmp(head, available);
    if ((head.startsWith("GIF87a") || head.startsWith("GIF89a")) && head.size() >= 10)
        return readGif(head);
    if (head.startsWith("\xFF\xD8")) {
        // As Qt's reader knows a JPEG.
        Bytes bytes(head);
        return readJpeg(bytes);
    }
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return readPng(head);
    if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6')
        return readPnm(head);
    if (head.startsWith(QByteArray("\0\0\1\0", 4)) || head.startsWith(QByteArray("\0\0\2\0", 4)))
        return readIco(head);
    return readXbm(head);
}

qint64 firstGifImageEnd(Bytes &bytes)
{
    const int screen = bytes.at(10);
    if (screen < 0)
        return -1;
    qint64 at = 13 + ((screen & 0x80) ? 3 * (2 << (screen & 7)) : 0);
    const auto skipSubBlocks = [&] {
        for (;;) {
            const int size = bytes.at(at++);
            if (size <= 0)
                return size == 0;
            at += size;
        }
    };
    for (;;) {
        const int introducer = bytes.at(at++);
        if (introducer == 0x2C) {
            const int flags = bytes.at(at + 8);
            if (flags < 0)
                return -1;
            // The descriptor, the local colour table and the code size.
            at += 9 + ((flags & 0x80) ? 3 * (2 << (flags & 7)) : 0) + 1;
            return skipSubBlocks() ? at : -1;
        }
        if (introducer != 0x21)
            return -1;
        const int label = bytes.at(at++);
        if (label < 0)
            return -1;
        // Qt reads the first block of these two whole, even an empty one.
        if (label == 0xF9 || label == 0xFF) {
            const int size = bytes.at(at++);
            if (size < 0)
                return -1;
            at += size;
        }
        if (!skipSubBlocks())
            return -1;
    }
}

} // namespace pictureheader
