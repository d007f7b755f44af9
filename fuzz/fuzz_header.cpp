// Feeds arbitrary bytes to one of the loader's header readers, the one named
// at build time by VELMORA_FUZZ_HEADER ("bmp", "gif", "jpeg", "png", "pnm",
// "ico" or "xbm"), and checks what the loader relies on: sides within what
// the format can state, fields that agree with each other, the same header
// through readHeader, and where a reader reads on past the head (JPEG, GIF)
// the same result read in pieces as from one head. The input as one head is
// read in place: a read past it is a read past the fuzzer's own buffer.

#include "platform/pictureheader.h"
#include "platform/pictureloader.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

using pictureheader::Bytes;
using pictureheader::Header;

namespace {

constexpr std::string_view reader = VELMORA_FUZZ_HEADER;
static_assert(reader == "bmp" || reader == "gif" || reader == "jpeg" || reader == "png" || reader == "pnm"
                  || reader == "ico" || reader == "xbm",
              "VELMORA_FUZZ_HEADER names no header reader");

[[noreturn]] void fail(const char *what, const Header &header)
{
    std::fprintf(stderr,
                 "fuzz_header_%s: %s (%lld x %lld, format \"%s\", variant \"%s\", %d bytes a pixel, working %lld \"%s\"%s%s%s)\n",
                 reader.data(), what, static_cast<long long>(header.width), static_cast<long long>(header.height),
                 qPrintable(header.format), qPrintable(header.variant), header.bytesPerPixel,
                 static_cast<long long>(header.workingBytes), qPrintable(header.workingKind),
                 header.sparseBmp ? ", sparse BMP" : "", header.notPicture ? ", not a picture" : "",
                 header.scanUnseen ? ", scan unseen" : "");
    std::abort();
}

void check(bool holds, const char *what, const Header &header)
{
    if (!holds)
        fail(what, header);
}

bool same(const Header &a, const Header &b)
{
    return a.width == b.width && a.height == b.height && a.bytesPerPixel == b.bytesPerPixel && a.format == b.format
        && a.variant == b.variant && a.sparseBmp == b.sparseBmp && a.notPicture == b.notPicture
        && a.workingBytes == b.workingBytes && a.workingKind == b.workingKind && a.scanUnseen == b.scanUnseen;
}

bool within(qint64 value, qint64 lowest, qint64 highest)
{
    return value >= lowest && value <= highest;
}

// What holds of every reader's header, whatever the format.
void checkFields(const Header &header)
{
    if (header.format.isEmpty())
        check(header.width == 0 && header.height == 0 && header.variant.isEmpty() && header.workingBytes == 0,
              "no format, yet a size, a variant or working memory", header);
    check(header.bytesPerPixel == 4 || (header.bytesPerPixel == 8 && header.width > 0 && header.height > 0),
          "bytes a pixel other than 4, or 8 for a stated size", header);
    check(header.workingBytes >= 0, "negative working memory", header);
    if (header.workingBytes > 0)
        check(!header.workingKind.isEmpty(), "working memory without its kind", header);
    if (header.notPicture)
        check(header.variant.isEmpty(), "not a picture, yet a variant of one", header);
    if (header.sparseBmp)
        check(header.width <= pictureloader::maximumSide && header.height <= pictureloader::maximumSide,
              "sparse BMP past the side limit, whose row length may overflow", header);
}

// The same header where the loader asks for any format.
void checkDispatch(const QByteArray &head, const Header &header)
{
    if (!same(pictureheader::readHeader(head, head.size()), header))
        fail("readHeader gives another header", header);
}

// The head cut short and the rest read on in pieces as small as the walk
// allows, at two cuts and two piece sizes.
template <typename Result, typename Walk>
void checkPieces(const QByteArray &input, const Result &whole, Walk walk, bool (*equal)(const Result &, const Result &),
                 const Header &shown)
{
    for (const qsizetype cut : { qsizetype(2), input.size() / 2 })
        for (const int piece : { 1, 7 }) {
            Bytes bytes(input.left(cut), [&](qint64 at, int count) -> std::optional<QByteArray> {
                return input.mid(qsizetype(at), std::max(count, piece));
            });
            if (!equal(walk(bytes), whole))
                fail("read in pieces, the result differs from one head", shown);
        }
}

bool sameEnd(const qint64 &a, const qint64 &b)
{
    return a == b;
}

void fuzzBmp(const QByteArray &head)
{
    if (!head.startsWith("BM"))
        return;
    const Header header = pictureheader::readBmp(head, head.size());
    checkFields(header);
    check(header.format.isEmpty() || header.format == QLatin1String("BMP"), "a BMP read as another format", header);
    check(header.format.isEmpty() == header.notPicture, "a BMP neither read nor refused", header);
    // 16 bits unsigned in the oldest header, 32 signed in the others.
    check(within(header.width, 0, qint64(1) << 31) && within(header.height, 0, qint64(1) << 31),
          "a BMP side no header states", header);
    // Of unknown length, it cannot be known to be whole.
    Header unknownLength = pictureheader::readBmp(head, -1);
    check(!unknownLength.sparseBmp || header.sparseBmp, "sparse of unknown length, not sparse at its length", header);
    unknownLength.sparseBmp = header.sparseBmp;
    check(same(unknownLength, header), "its length changes more than whether it is sparse", header);
    checkDispatch(head, header);
}

void fuzzGif(const QByteArray &head)
{
    if (!(head.startsWith("GIF87a") || head.startsWith("GIF89a")) || head.size() < 10)
        return;
    const Header header = pictureheader::readGif(head);
    checkFields(header);
    check(header.format == QLatin1String("GIF"), "a GIF read as another format", header);
    check(within(header.width, 0, 0xFFFF) && within(header.height, 0, 0xFFFF), "a GIF screen past 16 bits", header);
    checkDispatch(head, header);

    Bytes bytes(head);
    const qint64 end = pictureheader::firstGifImageEnd(bytes);
    // The header, a descriptor, a code size and a block's end at the least.
    check(end == -1 || within(end, 13 + 10 + 1 + 1, head.size()), "the first image ends outside the file", header);
    checkPieces<qint64>(head, end, [](Bytes &more) { return pictureheader::firstGifImageEnd(more); }, sameEnd, header);
}

void fuzzJpeg(const QByteArray &head)
{
    if (!head.startsWith("\xFF\xD8"))
        return;
    Bytes bytes(head);
    const Header header = pictureheader::readJpeg(bytes);
    checkFields(header);
    check(header.format == QLatin1String("JPEG"), "a JPEG read as another format", header);
    check(within(header.width, 0, 0xFFFF) && within(header.height, 0, 0xFFFF), "a JPEG side past 16 bits", header);
    // At most 255 components, each with no more 8 x 8 blocks than the
    // picture's own, 64 coefficients of 2 bytes a block.
    const qint64 blocks = (header.width + 7) / 8 * ((header.height + 7) / 8);
    check(header.workingBytes <= 255 * blocks * 64 * 2, "more coefficients than any frame of its size holds", header);
    checkDispatch(head, header);
    checkPieces<Header>(head, header, [](Bytes &more) { return pictureheader::readJpeg(more); }, same, header);
}

void fuzzPng(const QByteArray &head)
{
    if (!head.startsWith("\x89PNG\r\n\x1a\n"))
        return;
    const Header header = pictureheader::readPng(head);
    checkFields(header);
    check(header.format == QLatin1String("PNG"), "a PNG read as another format", header);
    check(within(header.width, 0, 0x7FFFFFFF) && within(header.height, 0, 0x7FFFFFFF), "a PNG side past 31 bits", header);
    check((header.width == 0) == (header.height == 0), "a PNG with one side", header);
    checkDispatch(head, header);
}

void fuzzPnm(const QByteArray &head)
{
    if (head.size() < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '6')
        return;
    const Header header = pictureheader::readPnm(head);
    checkFields(header);
    const char *const formats[] = { "PBM", "PGM", "PPM" };
    check(header.format == QLatin1String(formats[(head[1] - '1') % 3]), "a PNM read as another of its kinds", header);
    // Numbers past 40 bits are read as 2^40, far past any limit.
    check(within(header.width, 0, qint64(1) << 40) && within(header.height, 0, qint64(1) << 40),
          "a PNM side past the numbers read", header);
    check((header.width == 0) == (header.height == 0), "a PNM with one side", header);
    checkDispatch(head, header);
}

void fuzzIco(const QByteArray &head)
{
    if (!head.startsWith(QByteArray("\0\0\1\0", 4)) && !head.startsWith(QByteArray("\0\0\2\0", 4)))
        return;
    const Header header = pictureheader::readIco(head);
    checkFields(header);
    check(header.format.isEmpty() || header.format == QLatin1String("ICO"), "an ICO read as another format", header);
    // An entry's byte, or the width of the BMP inside, 32 bits signed, or the
    // PNG's.
    check(within(header.width, -(qint64(1) << 31), 0x7FFFFFFF) && within(header.height, 0, 0x7FFFFFFF),
          "an ICO side no entry states", header);
    checkDispatch(head, header);
}

void fuzzXbm(const QByteArray &head)
{
    const Header header = pictureheader::readXbm(head);
    checkFields(header);
    check(header.format.isEmpty() || header.format == QLatin1String("XBM"), "an XBM read as another format", header);
    check(header.width >= 0 && header.height >= 0, "a negative XBM side", header);
    check((header.width == 0) == (header.height == 0), "an XBM with one side", header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray head = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if constexpr (reader == "bmp")
        fuzzBmp(head);
    else if constexpr (reader == "gif")
        fuzzGif(head);
    else if constexpr (reader == "jpeg")
        fuzzJpeg(head);
    else if constexpr (reader == "png")
        fuzzPng(head);
    else if constexpr (reader == "pnm")
        fuzzPnm(head);
    else if constexpr (reader == "ico")
        fuzzIco(head);
    else
        fuzzXbm(head);
    return 0;
}
