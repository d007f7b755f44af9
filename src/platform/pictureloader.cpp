#include "platform/pictureloader.h"

#include "platform/filenames.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QtEndian>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace pictureloader {

namespace {

// Every refusal the loader gives, in one place.
struct ReasonText
{
    Reason reason;
    const char *text;
};

constexpr ReasonText reasonTexts[] = {
    { Reason::Missing, "The file does not exist." },
    { Reason::NotLocal, "It is not a file on this computer but %1." },
    { Reason::Folder, "It is a folder, not a picture file." },
    { Reason::NotOrdinaryFile, "It is %1, not an ordinary file." },
    { Reason::CannotOpen, "It could not be opened: %1." },
    { Reason::Empty, "The file is empty." },
    { Reason::TooWideOrHigh, "It is %1 × %2 pixels; pictures can be at most %3 pixels wide and high." },
    { Reason::TooMuchMemory, "At %1 × %2 pixels it would take %3 MiB; pictures can take at most %4 MiB." },
    { Reason::TooMuchToDecode, "Decoding it would take %1 MiB (%2 × %3 pixels, %4); at most %5 MiB may be used." },
    { Reason::FileTooLarge, "The file is %1 MiB; picture files can be at most %2 MiB." },
    // With Qt's own words where it gave any: " (Unable to read image data)".
    { Reason::Damaged, "Its picture data is damaged and could not be decoded%1." },
    { Reason::ReadFailed, "It could not be read: %1." },
    { Reason::NotEnoughMemory, "There is not enough memory free to decode it." },
    { Reason::Variant, "It is a kind of %1 that Velmora does not read (%2)." },
    { Reason::NotAPicture, "It is not a picture that can be read (%1)." },
};

template <typename... Args>
LoadedPicture refuse(Reason reason, const Args &...args)
{
    QString text;
    for (const ReasonText &row : reasonTexts)
        if (row.reason == reason)
            text = QString::fromUtf8(row.text);
    ((text = text.arg(args)), ...);
    return { QImage(), text, reason };
}

} // namespace

QList<ReadableFormat> readableFormatList()
{
    // Qt names some formats twice.
    static const QHash<QByteArray, QByteArray> shown = { { "jpg", "JPEG" }, { "jpeg", "JPEG" },
                                                         { "tif", "TIFF" }, { "tiff", "TIFF" } };
    QList<ReadableFormat> formats;
    for (const QByteArray &qtName : QImageReader::supportedImageFormats()) {
        const QString name = QString::fromLatin1(shown.value(qtName, qtName.toUpper()));
        const auto known = std::find_if(formats.begin(), formats.end(),
                                        [&](const ReadableFormat &format) { return format.name == name; });
        if (known != formats.end())
            known->qtNames << qtName;
        else
            formats << ReadableFormat{ name, { qtName } };
    }
    // BMP, JPEG and GIF first, the formats pictures usually come in.
    std::stable_sort(formats.begin(), formats.end(), [](const ReadableFormat &a, const ReadableFormat &b) {
        const QStringList first = { QStringLiteral("BMP"), QStringLiteral("JPEG"), QStringLiteral("GIF") };
        const auto rank = [&](const QString &name) { return first.contains(name) ? first.indexOf(name) : first.size(); };
        return rank(a.name) < rank(b.name);
    });
    return formats;
}

QString readableFormats()
{
    QStringList names;
    for (const ReadableFormat &format : readableFormatList())
        names << format.name;
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + names.last();
}

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

constexpr qint64 mebibyte = 1024 * 1024;

// Sizes in messages: a part of a MiB counts as a whole one.
qint64 mebibytesUp(qint64 bytes)
{
    return (bytes + mebibyte - 1) / mebibyte;
}

// Why a picture of this size cannot be used, if it cannot. Qt decodes some
// pictures at more than the board's 4 bytes a pixel; those count as decoded.
std::optional<LoadedPicture> sizeRefusal(qint64 width, qint64 height, int bytesPerPixel = 4)
{
    if (width > maximumSide || height > maximumSide)
        return refuse(Reason::TooWideOrHigh, width, height, maximumSide);
    const qint64 bytes = width * height * std::max(4, bytesPerPixel);
    if (bytes > allocationLimitMiB * mebibyte)
        return refuse(Reason::TooMuchMemory, width, height, mebibytesUp(bytes), allocationLimitMiB);
    return std::nullopt;
}

// What a file's first bytes say, read without Qt: Qt's readers refuse some
// headers without telling why (a size over their own limits, a 12-bit JPEG).
struct Header
{
    qint64 width = 0;
    qint64 height = 0;
    // What Qt's decoder makes of a pixel, where that is more than the board's.
    int bytesPerPixel = 4;
    QString format;
    QString variant;
    // A BMP whose pixels the file may leave unset.
    bool sparseBmp = false;
    // Bytes a reader of Qt's takes for its format that hold no file of it:
    // "BM" and no header of any BMP behind it, or a TGA, which Qt's ICO
    // reader claims.
    bool notPicture = false;
    // What the decoder holds besides the picture while it decodes, and why.
    qint64 workingBytes = 0;
    QString workingKind;
    // A JPEG frame whose first scan lay beyond the bytes read: it may be
    // decoded in several.
    bool scanUnseen = false;
};

quint16 le16(const QByteArray &b, qint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray &b, qint64 at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 be16(const QByteArray &b, qint64 at) { return qFromBigEndian<quint16>(b.constData() + at); }
quint32 be32(const QByteArray &b, qint64 at) { return qFromBigEndian<quint32>(b.constData() + at); }

// A file's bytes from where decoding starts: the peeked head, and past it,
// where a device is given, pieces read forward from the device, so that a
// walk over a file's blocks holds no more than one piece at a time.
class Bytes
{
public:
    explicit Bytes(const QByteArray &head, QIODevice *device = nullptr, qint64 start = 0)
        : piece_(head), device_(device), start_(start)
    {
    }

    // The byte at `at`, or -1 where the file or the reading ends.
    int at(qint64 at)
    {
        if (!fetch(at, 1))
            return -1;
        return uchar(piece_[qsizetype(at - pieceAt_)]);
    }

    // Up to `count` bytes from `at`: fewer where the file ends.
    QByteArray bytes(qint64 at, int count)
    {
        fetch(at, count);
        if (at < pieceAt_ || at >= pieceAt_ + piece_.size())
            return {};
        return piece_.mid(qsizetype(at - pieceAt_), count);
    }

private:
    // A segment of a JPEG is at most 64 KiB long.
    static constexpr int pieceBytes = 128 * 1024;

    bool fetch(qint64 at, int count)
    {
        if (at >= pieceAt_ && at + count <= pieceAt_ + piece_.size())
            return true;
        if (!device_ || at < 0 || !device_->seek(start_ + at))
            return false;
        piece_ = device_->read(std::max(count, pieceBytes));
        pieceAt_ = at;
        return piece_.size() >= count;
    }

    QByteArray piece_;
    qint64 pieceAt_ = 0;
    QIODevice *device_;
    qint64 start_;
};

void readBmpHeader(const QByteArray &head, qint64 available, Header &header)
{
    const quint32 infoSize = head.size() >= 18 ? le32(head, 14) : 0;
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 && infoSize != 124) {
        header.notPicture = true;
        return;
    }
    header.format = QStringLiteral("BMP");
    if (head.size() < 26)
        return;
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
        return;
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
    if (header.width > maximumSide || header.height > maximumSide || bits > 32)
        return;
    const qint64 offset = le32(head, 10);
    const qint64 stride = (header.width * bits + 31) / 32 * 4;
    header.sparseBmp = compression == 1 || compression == 2 || (available >= 0 && available < offset + stride * header.height);
}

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

// The markers up to the first scan, walked as the decoder walks them.
void readJpegHeader(Bytes &bytes, Header &header)
{
    header = Header();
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
                return;
            }
            marker = c;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // The decoder stops at either.
        if (marker == 0xD8 || marker == 0xD9)
            return;
        const QByteArray length = bytes.bytes(at, 2);
        if (length.size() < 2) {
            header.scanUnseen = true;
            return;
        }
        const int segmentLength = be16(length, 0);
        if (marker == 0xDA) {
            // Fewer components in the first scan than in the frame: the
            // others follow in scans of their own.
            const QByteArray scan = bytes.bytes(at, 3);
            if (frame.isEmpty() || progressive)
                return;
            if (scan.size() < 3) {
                header.scanUnseen = true;
                return;
            }
            if (uchar(scan[2]) < uchar(frame[7])) {
                header.workingBytes = coefficientBytes(frame, header.width, header.height);
                header.workingKind = QStringLiteral("a JPEG with its colours in separate scans");
            }
            return;
        }
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // A second frame header is an error to the decoder.
            if (!frame.isEmpty())
                return;
            frame = bytes.bytes(at, segmentLength);
            if (frame.size() < 8) {
                header.scanUnseen = frame.size() < segmentLength;
                return;
            }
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
                return;
            }
        }
        at += segmentLength;
    }
}

void readPngHeader(const QByteArray &png, Header &header)
{
    header.format = QStringLiteral("PNG");
    if (png.size() < 26 || png.mid(12, 4) != "IHDR")
        return;
    const quint32 width = be32(png, 16);
    const quint32 height = be32(png, 20);
    // Larger sizes are none the format allows.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return;
    header.width = width;
    header.height = height;
    if (uchar(png[24]) != 16)
        return;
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
}

// PBM, PGM and PPM: "P1" to "P6", a white space, the width and the height,
// numbers read as Qt's reader reads them.
void readPnmHeader(const QByteArray &head, Header &header)
{
    const char type = head[1];
    header.format = type == '1' || type == '4' ? QStringLiteral("PBM")
        : type == '2' || type == '5'           ? QStringLiteral("PGM")
                                               : QStringLiteral("PPM");
    if (head.size() < 3 || !std::isspace(uchar(head[2]))) {
        header.notPicture = head.size() >= 3;
        return;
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
}

// An XBM is C text: its first line that begins with '#' and the next one
// define its width and its height. Qt looks no further than 4 KiB, in lines
// of fewer than 299 bytes.
void readXbmHeader(const QByteArray &head, Header &header)
{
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
            return;
        at = end + 1;
    }
    const qsizetype first = text.indexOf('\n', at);
    const qsizetype second = first < 0 ? -1 : text.indexOf('\n', first + 1);
    if (second < 0 || second - at >= 2 * 298)
        return;
    qint64 width = 0;
    qint64 height = 0;
    if (!define(text.mid(at, first - at), "_width", &width) || !define(text.mid(first + 1, second - first - 1), "_height", &height))
        return;
    header.format = QStringLiteral("XBM");
    if (width > 0 && height > 0) {
        header.width = width;
        header.height = height;
    }
}

// ICO and CUR have no magic beyond their first four bytes: a directory of
// at least one entry whose image lies behind it. Qt decodes the first entry:
// PNG data at the PNG's own size, BMP data at the entry's size, where the
// entry gives the BMP header's for none (0).
void readIcoHeader(const QByteArray &head, Header &header)
{
    if (head.size() < 22)
        return;
    const int count = le16(head, 4);
    const qint64 offset = le32(head, 18);
    if (count == 0 || offset < 6 + 16 * qint64(count)) {
        header.notPicture = true;
        return;
    }
    header.format = QStringLiteral("ICO");
    const QByteArray image = head.mid(offset);
    if (image.startsWith("\x89PNG\r\n\x1a\n")) {
        Header png;
        readPngHeader(image, png);
        header.width = png.width;
        header.height = png.height;
        header.bytesPerPixel = png.bytesPerPixel;
    } else if (image.size() >= 12) {
        const int width = uchar(head[6]);
        const int height = uchar(head[7]);
        header.width = width != 0 ? width : qint64(qint32(le32(image, 4)));
        header.height = height != 0 ? height : qint64(le32(image, 8) / 2);
    }
}

Header readHeader(const QByteArray &head, qint64 available)
{
    Header header;
    if (head.startsWith("BM")) {
        readBmpHeader(head, available, header);
    } else if ((head.startsWith("GIF87a") || head.startsWith("GIF89a")) && head.size() >= 10) {
        // Qt's reader makes the whole logical screen.
        header.format = QStringLiteral("GIF");
        header.width = le16(head, 6);
        header.height = le16(head, 8);
    } else if (head.startsWith("\xFF\xD8")) {
        // As Qt's reader knows a JPEG.
        Bytes bytes(head);
        readJpegHeader(bytes, header);
    } else if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        readPngHeader(head, header);
    } else if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
        readPnmHeader(head, header);
    } else if (head.startsWith(QByteArray("\0\0\1\0", 4)) || head.startsWith(QByteArray("\0\0\2\0", 4))) {
        readIcoHeader(head, header);
    } else {
        readXbmHeader(head, header);
    }
    return header;
}

// Whether `bytes` of memory can be had now. A decoder that runs out of
// memory fails as one that meets damaged data does; once it has let go of
// what it held, memory it lacked is still memory the process cannot have.
bool memoryFree(qint64 bytes)
{
    if (bytes <= 0)
        return true;
#ifdef Q_OS_UNIX
    // Address space, as a limit on it counts it, without touching a page or
    // taking it from the allocator (whose hooks a fuzzer watches).
    void *block = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        return false;
    ::munmap(block, size_t(bytes));
    return true;
#else
    void *volatile block = std::malloc(size_t(bytes));
    const bool had = block != nullptr;
    std::free(block);
    return had;
#endif
}

// A decode that failed: for a variant of a format the header shows, that;
// where no reason of ours applies, Qt's own words.
LoadedPicture undecodable(const Header &header, qint64 pixels, const QString &qtText = QString())
{
    if (!header.variant.isEmpty())
        return refuse(Reason::Variant, header.format, header.variant);
    if (header.notPicture)
        return refuse(Reason::NotAPicture, pictureloader::readableFormats());
    // The picture as Qt decodes it, what the decoder holds besides, and room
    // for the decoder's own buffers.
    const qint64 needed = pixels * std::max(4, header.bytesPerPixel) + header.workingBytes + pixels / 2 + 16 * mebibyte;
    if (pixels > 0 && !memoryFree(needed))
        return refuse(Reason::NotEnoughMemory);
    return refuse(Reason::Damaged, qtText.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(qtText));
}

// Where a GIF's first image ends, its blocks walked as Qt's decoder walks
// them; -1 where the file ends first, or a trailer or a block it does not
// know comes first.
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

// A GIF cut after its first image, with a trailer: Qt's reader records the
// size of every frame in a file before it decodes the first, the only one
// used. Reads the file as they come, so that an abandoned load fails here too.
class FirstGifImage : public QIODevice
{
public:
    FirstGifImage(QIODevice *file, qint64 start, qint64 length) : file_(file), start_(start), length_(length)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return length_ + 1; }

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        const qint64 at = pos();
        qint64 done = 0;
        if (at < length_) {
            if (file_->pos() != start_ + at && !file_->seek(start_ + at))
                return -1;
            done = file_->read(data, std::min(maximum, length_ - at));
            if (done < 0) {
                setErrorString(file_->errorString());
                return -1;
            }
        }
        if (at + done == length_ && done < maximum)
            data[done++] = 0x3B;
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *file_;
    qint64 start_;
    qint64 length_;
};

// Qt's BMP reader leaves the pixels a file never sets as the image held
// them, and reuses an image of the right size and format. Two decodes into
// different fills show those pixels; they become black.
bool readSparseBmp(QImageReader &reader, QIODevice *device, qint64 start, QSize size, QImage *picture)
{
    const QImage::Format format = reader.imageFormat();
    QImage fills[2] = { QImage(size, format), QImage(size, format) };
    for (int pass = 0; pass < 2; ++pass) {
        QImage &image = fills[pass];
        if (image.isNull())
            return false;
        std::memset(image.bits(), pass == 0 ? 0x00 : 0xFF, size_t(image.sizeInBytes()));
        const uchar *bits = image.constBits();
        QImageReader again;
        QImageReader *passReader = &reader;
        if (pass == 1) {
            if (!device->seek(start))
                return false;
            again.setDevice(device);
            again.setFormat(reader.format());
            again.setAllocationLimit(allocationLimitMiB);
            passReader = &again;
        }
        if (!passReader->read(&image))
            return false;
        // Decoded elsewhere, the fill says nothing.
        if (image.constBits() != bits || image.size() != size)
            return false;
    }
    // Compared before each pixel is blacked out, so the first decode can be
    // the picture itself.
    const bool indexed = fills[0].depth() <= 8;
    QImage out = indexed ? fills[0].convertToFormat(QImage::Format_RGB32) : std::move(fills[0]);
    const QImage &first = indexed ? fills[0] : out;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool unset = indexed ? first.pixelIndex(x, y) != fills[1].pixelIndex(x, y)
                                       : first.pixel(x, y) != fills[1].pixel(x, y);
            if (unset)
                out.setPixel(x, y, qRgb(0, 0, 0));
        }
    *picture = out;
    return true;
}

LoadedPicture decodeChecked(QIODevice *device);

// A decoder may also throw where it lacks memory.
LoadedPicture decode(QIODevice *device)
{
    try {
        return decodeChecked(device);
    } catch (const std::bad_alloc &) {
        return refuse(Reason::NotEnoughMemory);
    }
}

LoadedPicture decodeChecked(QIODevice *device)
{
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return refuse(Reason::CannotOpen, device->errorString());
    const qint64 start = device->pos();
    const QByteArray head = device->peek(256 * 1024);
    const qint64 available = device->isSequential() ? -1 : device->size() - start;
    Header header = readHeader(head, available);
    if (header.format == QLatin1String("BMP") && device->isSequential()) {
        // Its length tells whether rows are missing, and it may be decoded
        // twice. A BMP of a picture within the limit is no longer than this.
        QBuffer buffer;
        buffer.setData(device->read((allocationLimitMiB + 1) * mebibyte));
        return decode(&buffer);
    }
    if (available > maximumFileBytes)
        return refuse(Reason::FileTooLarge, mebibytesUp(available), maximumFileBytes / mebibyte);
    // Markers before the first scan may fill more than the head.
    if (header.format == QLatin1String("JPEG") && header.scanUnseen && available > head.size()) {
        Bytes bytes(head, device, start);
        readJpegHeader(bytes, header);
        if (!device->seek(start))
            return refuse(Reason::ReadFailed, device->errorString());
    }
    if (const auto refusal = sizeRefusal(header.width, header.height, header.bytesPerPixel))
        return *refusal;
    if (const qint64 needed = header.workingBytes + header.width * header.height * 4;
        header.workingBytes > 0 && needed > decodeLimitMiB * mebibyte)
        return refuse(Reason::TooMuchToDecode, mebibytesUp(needed), header.width, header.height, header.workingKind,
                      decodeLimitMiB);

    std::optional<FirstGifImage> firstGifImage;
    QIODevice *source = device;
    if (header.format == QLatin1String("GIF") && available > 0) {
        Bytes bytes(head, device, start);
        const qint64 end = firstGifImageEnd(bytes);
        if (!device->seek(start))
            return refuse(Reason::ReadFailed, device->errorString());
        if (end > 0 && end < available) {
            firstGifImage.emplace(device, start, end);
            source = &*firstGifImage;
        }
    }

    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(allocationLimitMiB);
    const qint64 headerPixels = header.width > 0 && header.height > 0 ? header.width * header.height : 0;
    if (!reader.canRead()) {
        if (!header.format.isEmpty() || header.notPicture)
            return undecodable(header, headerPixels);
        return refuse(Reason::NotAPicture, pictureloader::readableFormats());
    }

    QSize size = reader.size();
    // Qt's BMP reader gives a top-down picture's height as stored: negative.
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min() && reader.format() == "bmp")
        size.setHeight(-size.height());
    if (!size.isValid() || size.isEmpty())
        return undecodable(header, headerPixels);
    if (const auto refusal = sizeRefusal(size.width(), size.height()))
        return *refusal;

    QImage picture;
    const bool read = header.sparseBmp && reader.format() == "bmp" ? readSparseBmp(reader, device, start, size, &picture)
                                                                   : reader.read(&picture);
    if (!read || picture.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            return refuse(Reason::ReadFailed, reader.errorString());
        const QString qtText = reader.error() == QImageReader::UnknownError ? QString() : reader.errorString();
        return undecodable(header, headerPixels > 0 ? headerPixels : qint64(size.width()) * size.height(), qtText);
    }
    // Qt reports some GIFs smaller than the logical screen it then decodes.
    if (const auto refusal = sizeRefusal(picture.width(), picture.height()))
        return *refusal;
    return { picture, QString(), Reason::None };
}

// Fails every read once the load is abandoned.
class AbandonableFile : public QFile
{
public:
    explicit AbandonableFile(const std::atomic<bool> *abandoned) : abandoned_(abandoned) {}

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        if (abandoned_ && abandoned_->load(std::memory_order_relaxed))
            return -1;
        return QFile::readData(data, maximum);
    }

private:
    const std::atomic<bool> *abandoned_;
};

} // namespace

LoadedPicture LoadPicture(const QString &fileName)
{
    return LoadPicture(fileName, nullptr);
}

LoadedPicture LoadPicture(const QString &fileName, const std::atomic<bool> *abandoned)
{
    if (fileName.isEmpty())
        return refuse(Reason::Missing);
#ifdef Q_OS_UNIX
    // Looked at before it is opened: opening a pipe or a device can block or
    // do something to it.
    const QByteArray path = platform::nativeFileName(fileName);
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return refuse(Reason::Missing);
        return refuse(Reason::CannotOpen, systemError(errno));
    }
    const auto special = [](mode_t mode) -> std::optional<LoadedPicture> {
        if (S_ISDIR(mode))
            return refuse(Reason::Folder);
        if (S_ISFIFO(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a named pipe"));
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a device"));
        if (S_ISSOCK(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a socket"));
        if (!S_ISREG(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a special file"));
        return std::nullopt;
    };
    if (const auto refusal = special(status.st_mode))
        return *refusal;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(Reason::CannotOpen, systemError(errno));
    AbandonableFile file(abandoned);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(Reason::CannotOpen, file.errorString());
    }
    // It may have been swapped since it was looked at.
    if (::fstat(fd, &status) != 0)
        return refuse(Reason::CannotOpen, systemError(errno));
    if (const auto refusal = special(status.st_mode))
        return *refusal;
#ifdef Q_OS_LINUX
    // Their files say they are empty, or a page long, and are made up as
    // they are read.
    struct statfs system {};
    if (::fstatfs(fd, &system) == 0 && (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC))
        return refuse(Reason::NotOrdinaryFile, QStringLiteral("a file the system makes up as it is read"));
#endif
    if (status.st_size == 0)
        return refuse(Reason::Empty);
    return decode(&file);
#else
    const QFileInfo info(fileName);
    if (!info.exists())
        return refuse(Reason::Missing);
    if (info.isDir())
        return refuse(Reason::Folder);
    if (!info.isFile())
        return refuse(Reason::NotOrdinaryFile, QStringLiteral("a special file"));
    AbandonableFile file(abandoned);
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(Reason::CannotOpen, file.errorString());
    if (file.size() == 0)
        return refuse(Reason::Empty);
    return decode(&file);
#endif
}

LoadedPicture LoadPicture(QIODevice *device)
{
    return decode(device);
}

LoadedPicture notLocalFile(const QString &what)
{
    return refuse(Reason::NotLocal, what);
}

LoadedPicture LoadPictureData(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(&buffer);
}

} // namespace pictureloader
