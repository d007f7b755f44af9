#ifndef VELMORA_PICTUREHEADER_H
#define VELMORA_PICTUREHEADER_H

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// What a file's first bytes say, read without Qt: Qt's readers refuse some
// headers without telling why (a size over their own limits, a 12-bit JPEG).
// Functions of the bytes alone, whatever they hold.
namespace pictureheader {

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

// A file's bytes from where decoding starts: the head already read, and past
// it, where `more` is given, the pieces it reads on, so that a walk over a
// file's blocks holds no more than one piece at a time.
class Bytes
{
public:
    // At least `count` bytes from `at`, fewer only where the file ends, or
    // nothing where the file cannot be read there.
    using Reader = std::function<std::optional<QByteArray>(qint64 at, int count)>;

    explicit Bytes(const QByteArray &head, Reader more = {});

    // The byte at `at`, or -1 where the file or the reading ends.
    [[nodiscard]] int at(qint64 at);
    // Up to `count` bytes from `at`: fewer where the file ends.
    [[nodiscard]] QByteArray bytes(qint64 at, int count);

private:
    bool fetch(qint64 at, int count);

    QByteArray piece_;
    qint64 pieceAt_ = 0;
    Reader more_;
};

// The header of whichever format the head begins as; an XBM's where it
// begins as none of the others. `available` is how long the file is from the
// head on, or -1 where that is not known.
[[nodiscard]] Header readHeader(const QByteArray &head, qint64 available);

// Each format's own, for a head that begins as readHeader tells the format
// apart: "BM", "GIF87a" or "GIF89a" and at least 10 bytes, FF D8, PNG's
// signature, "P1" to "P6", 00 00 01 00 or 00 00 02 00.
[[nodiscard]] Header readBmp(const QByteArray &head, qint64 available);
[[nodiscard]] Header readGif(const QByteArray &head);
// The markers up to the first scan, walked as the decoder walks them.
[[nodiscard]] Header readJpeg(Bytes &bytes);
[[nodiscard]] Header readPng(const QByteArray &png);
[[nodiscard]] Header readPnm(const QByteArray &head);
[[nodiscard]] Header readIco(const QByteArray &head);
[[nodiscard]] Header readXbm(const QByteArray &head);

// Where a GIF's first image ends, its blocks walked as Qt's decoder walks
// them; -1 where the file ends first, or a trailer or a block it does not
// know comes first.
[[nodiscard]] qint64 firstGifImageEnd(Bytes &bytes);

} // namespace pictureheader

#endif
