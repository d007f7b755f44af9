// Writes the seed corpora: small valid pictures for fuzz_pictureloader, one
// per decoder path worth starting from, the same pictures by format for the
// header readers' fuzz_header_<reader>, and byte strings for fuzz_surface.
//
//   fuzz_make_corpus <pictures folder> <surface folder> <headers folder>

#include "support/craftedfiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QList>

#include <cstdio>
#include <functional>

namespace {

// Shared by the helpers that report a problem and read once, at the end of main(). Nothing resets
// it or stops on it, so one bad seed leaves the others to be written and still turns the exit
// status into 1.
bool failed = false;

void writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QFile file(QDir(folder).filePath(name));
    // Empty bytes count as a failure, which is how an encoded() that returned nothing is caught.
    // That test comes first, so the file is then not opened and an older one of that name is not
    // truncated.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_make_corpus: cannot write %s\n", qPrintable(file.fileName()));
        failed = true;
    }
}

// Draws in ARGB32 and converts at the end, because setPixel() on an indexed image takes a palette
// index, not a colour. Only a request for ARGB32 gets varying alpha: columns 0 to 3 have 63, 127,
// 191 and 255, then it repeats. The qMax() calls keep a picture one pixel wide or high from
// dividing by zero.
QImage gradient(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 255 / qMax(1, width - 1), y * 255 / qMax(1, height - 1), (x + y) * 37 & 0xFF,
                                       format == QImage::Format_ARGB32 ? (x * 64 + 63) & 0xFF : 0xFF));
    return image.convertToFormat(format, Qt::ThresholdDither);
}

// The options run after the writer is made and before it writes, since settings such as quality
// must be in place by then. A failure is reported here with Qt's reason, and the empty result
// makes writeFile() report the file name as well.
QByteArray encoded(const QImage &image, const char *format, const std::function<void(QImageWriter &)> &options = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (options)
        options(writer);
    if (!writer.write(image)) {
        std::fprintf(stderr, "fuzz_make_corpus: %s: %s\n", format, qPrintable(writer.errorString()));
        failed = true;
        return {};
    }
    return bytes;
}

// Low byte first, as BMP and GIF store numbers: 40000 is 0x9C40 and goes out as 40 9C. Bits above
// the sixteenth are dropped.
void appendWord(QByteArray &out, int value)
{
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

void appendDword(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A BMP of our own making, for the layouts Qt never writes: run-length
// encoded pixels and 16-bit bit fields.
QByteArray bmpFile(int width, int height, int bitCount, quint32 compression, const QByteArray &palette,
                   const QByteArray &pixels, const QList<quint32> &masks = {})
{
    // The caller supplies pixel rows already padded to four bytes, or complete run-length data;
    // nothing here checks them against the size or the bit count.
    QByteArray info;
    appendDword(info, 40);
    appendDword(info, quint32(width));
    // A negative height survives the cast as two's complement: -3 becomes FD FF FF FF, which marks
    // rows stored from the top down.
    appendDword(info, quint32(height));
    appendWord(info, 1);
    appendWord(info, bitCount);
    appendDword(info, compression);
    appendDword(info, quint32(pixels.size()));
    appendDword(info, 2835);
    appendDword(info, 2835);
    appendDword(info, quint32(palette.size() / 4));
    appendDword(info, 0);
    // The masks lie between the 40-byte header and the palette, and the header's size field still
    // says 40. They are counted in info.size(), so the pixel offset below allows for them.
    for (quint32 mask : masks)
        appendDword(info, mask);

    // 14 is the file header: two bytes of "BM" and three dwords. With three masks and no palette
    // the pixels start at 14 + 52 = 66, so 16 bytes of pixels make a file of 82.
    const int offset = 14 + info.size() + palette.size();
    QByteArray out("BM");
    appendDword(out, quint32(offset + pixels.size()));
    appendDword(out, 0);
    appendDword(out, quint32(offset));
    return out + info + palette + pixels;
}

// Four bytes an entry, the last one zero, as bmpFile() expects when it divides the palette size by
// 4. Four entries give the levels 0, 85, 170 and 255.
QByteArray greyPalette(int entries)
{
    QByteArray palette;
    for (int i = 0; i < entries; ++i) {
        const char level = char(i * 255 / qMax(1, entries - 1));
        palette.append(level).append(level).append(level).append('\0');
    }
    return palette;
}

// Every index must be below 1 << minimumCodeSize, because the next two values are the clear and
// end codes. The indices are in stored order: the interlaced flag only sets a header bit and moves
// no rows. A negative transparent means no graphic control extension is written.
struct GifFrame
{
    QSize size;
    QList<int> indices;
    int minimumCodeSize = 8;
    bool interlaced = false;
    bool localTable = false;
    int transparent = -1;
};

// A GIF without compression: codes one bit wider than the minimum, and a
// clear code before the table would grow, so every pixel is one literal code.
QByteArray gifFile(QSize screen, int globalBits, const QList<GifFrame> &frames)
{
    QByteArray out("GIF89a");
    appendWord(out, screen.width());
    appendWord(out, screen.height());
    // The low three bits hold the table size less one, so globalBits must be 1 to 8: 8 gives 0xF7
    // and a table of 256 colours. The two zeros are the background index and the aspect ratio.
    out.append(char(0xF0 | (globalBits - 1))).append('\0').append('\0');
    for (int i = 0; i < (1 << globalBits); ++i)
        out.append(char(i * 255 / ((1 << globalBits) - 1))).append(char(255 - i * 40)).append(char(i * 90));
    for (const GifFrame &frame : frames) {
        // The length 6 is given because the literal contains a zero byte, where a plain append
        // would stop. The transparent index and the block's terminator complete the extension.
        if (frame.transparent >= 0)
            out.append("\x21\xF9\x04\x01\x0A\x00", 6).append(char(frame.transparent)).append('\0');
        out.append(char(0x2C));
        appendWord(out, 0);
        appendWord(out, 0);
        appendWord(out, frame.size.width());
        appendWord(out, frame.size.height());
        // The local table is sized from the code size, so it has a colour for each index the frame
        // may use: a code size of 2 gives the flag byte 0x81 and four entries.
        const int tableBits = qMax(1, frame.minimumCodeSize);
        out.append(char((frame.localTable ? 0x80 | (tableBits - 1) : 0) | (frame.interlaced ? 0x40 : 0)));
        if (frame.localTable)
            for (int i = 0; i < (1 << tableBits); ++i)
                out.append(char(i * 60)).append(char(i * 20)).append(char(255 - i * 30));
        out.append(char(frame.minimumCodeSize));

        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        const int clear = 1 << frame.minimumCodeSize;
        const int width = frame.minimumCodeSize + 1;
        // Packs codes from the lowest bit up and moves out whole bytes. With 3-bit codes, 4, 0, 4
        // make 0x104: the byte 0x04 leaves and a single 1 bit waits. Fewer than 8 bits are left
        // between calls and a code has at most 9, so 32 bits are enough.
        const auto code = [&](int value) {
            bits |= quint32(value) << count;
            count += width;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        // A decoder adds a table entry for each code after the first one following a clear, and
        // widens its codes when the table fills. For 8-bit indices, 252 literals bring the next
        // free entry to 509, still short of 512, so 9 bits stay right. For a code size of 2 the
        // difference is 0, and qMax() makes it one pixel per clear.
        const int perClear = qMax(1, clear - 4);
        // Starting at the limit makes the first pixel send a clear code before itself.
        int sinceClear = perClear;
        for (int index : frame.indices) {
            if (sinceClear == perClear) {
                code(clear);
                sinceClear = 0;
            }
            code(index);
            ++sinceClear;
        }
        code(clear + 1);
        // The end code rarely finishes on a byte boundary; the bits left over go out in a last
        // byte filled up with zeros.
        if (count > 0)
            data.append(char(bits & 0xFF));
        // A sub-block's length is a single byte, so 300 bytes of data go out as 255 and 45. The
        // zero length after the loop ends the chain.
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size())).append(block);
        }
        out.append('\0');
    }
    out.append(char(0x3B));
    return out;
}


// Repeatable indices from 0 to modulo - 1. The i / 5 term shifts the sequence every five pixels:
// with modulo 4 it starts 0, 3, 2, 1, 0, 0.
QList<int> pattern(int count, int modulo)
{
    QList<int> indices;
    for (int i = 0; i < count; ++i)
        indices << (i * 7 + i / 5) % modulo;
    return indices;
}

// The suffix of each name matters beyond this folder: writeHeaderSeeds() uses it to choose the
// header reader, and leaves out those it has no entry for, such as xpm and tga.
void writePictures(const QString &folder)
{
    // Formats Qt writes itself.
    writeFile(folder, "rgb24.bmp", encoded(gradient(5, 3), "BMP"));
    writeFile(folder, "indexed8.bmp", encoded(gradient(7, 4, QImage::Format_Indexed8), "BMP"));
    writeFile(folder, "mono.bmp", encoded(gradient(9, 2, QImage::Format_Mono), "BMP"));
    writeFile(folder, "argb32.bmp", encoded(gradient(3, 3, QImage::Format_ARGB32), "BMP"));
    writeFile(folder, "baseline.jpg", encoded(gradient(8, 8), "JPEG", [](QImageWriter &w) { w.setQuality(90); }));
    // Neither side is a multiple of 8, so the blocks at the right and bottom edges reach past the
    // picture.
    writeFile(folder, "odd.jpg", encoded(gradient(17, 13), "JPEG", [](QImageWriter &w) { w.setQuality(50); }));
    writeFile(folder, "grey.jpg", encoded(gradient(16, 16, QImage::Format_Grayscale8), "JPEG"));
    writeFile(folder, "progressive.jpg", encoded(gradient(24, 16), "JPEG", [](QImageWriter &w) {
                  w.setProgressiveScanWrite(true);
                  w.setOptimizedWrite(true);
              }));
    writeFile(folder, "rgb.png", encoded(gradient(4, 4), "PNG"));
    writeFile(folder, "alpha.png", encoded(gradient(3, 3, QImage::Format_ARGB32), "PNG"));
    writeFile(folder, "palette.png", encoded(gradient(8, 2, QImage::Format_Indexed8), "PNG"));
    writeFile(folder, "grey16.png", encoded(gradient(5, 5, QImage::Format_Grayscale16), "PNG"));
    writeFile(folder, "icon.ico", encoded(gradient(16, 16, QImage::Format_ARGB32), "ICO"));
    writeFile(folder, "colour.ppm", encoded(gradient(4, 3), "PPM"));
    writeFile(folder, "grey.pgm", encoded(gradient(4, 3, QImage::Format_Grayscale8), "PGM"));
    writeFile(folder, "mono.pbm", encoded(gradient(10, 3, QImage::Format_Mono), "PBM"));
    writeFile(folder, "mono.xbm", encoded(gradient(10, 3, QImage::Format_Mono), "XBM"));
    writeFile(folder, "small.xpm", encoded(gradient(3, 2, QImage::Format_Indexed8), "XPM"));
    writeFile(folder, "ascii.ppm", QByteArray("P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n"));

    // BMP layouts Qt reads but does not write.
    // RLE8: a run of three, an absolute run of three, end of line, end of picture.
    writeFile(folder, "rle8.bmp", bmpFile(6, 2, 8, 1, greyPalette(4),
                                          QByteArray("\x03\x01\x00\x03\x02\x03\x01\x00\x00\x00"
                                                     "\x06\x02\x00\x00\x00\x01",
                                                     16)));
    // RLE4, with a delta move.
    writeFile(folder, "rle4.bmp", bmpFile(8, 3, 4, 2, greyPalette(16),
                                          QByteArray("\x04\x12\x00\x02\x01\x01\x00\x00\x08\x34\x00\x00\x00\x01", 14)));
    // 16 bits a pixel, 5-6-5 bit fields.
    QByteArray pixels565;
    // Four 16-bit pixels fill 8 bytes, so these rows need no padding.
    for (int i = 0; i < 4 * 2; ++i)
        appendWord(pixels565, (i * 0x1234) & 0xFFFF);
    writeFile(folder, "bitfields565.bmp", bmpFile(4, 2, 16, 3, {}, pixels565, { 0xF800, 0x07E0, 0x001F }));
    // Stored top-down (negative height), 4 bits a pixel.
    QByteArray pixels4;
    // Seven 4-bit pixels need 28 bits, so a row is 4 bytes with the last half byte unused. The
    // bytes run 0x0F, 0x1E, 0x2D and so on.
    for (int i = 0; i < 4 * 3; ++i)
        pixels4.append(char(0x10 * (i % 16) + (15 - i % 16)));
    writeFile(folder, "topdown4.bmp", bmpFile(7, -3, 4, 0, greyPalette(16), pixels4));

    // Pixels the file never sets: end of line early, a delta, an early end
    // of picture, data that stops; rows missing from a short file.
    writeFile(folder, "rle8_unset.bmp", bmpFile(4, 3, 8, 1, greyPalette(4),
                                                QByteArray("\x02\x01\x00\x00\x01\x02\x00\x02\x01\x01\x01\x03\x00\x01", 14)));
    writeFile(folder, "rle8_stops.bmp", bmpFile(3, 2, 8, 1, greyPalette(4), QByteArray("\x03\x02", 2)));
    // The delta skips the first pixel, then a run of three sets 1, 2, 1 and leaves the fifth
    // unset. The second row has three absolute pixels, 3, 0, 1, and its last two stay unset.
    writeFile(folder, "rle4_unset.bmp", bmpFile(5, 2, 4, 2, greyPalette(16),
                                                QByteArray("\x00\x02\x01\x00\x03\x12\x00\x00\x00\x03\x30\x10\x00\x01", 14)));
    // Two 24-bit pixels take 6 bytes and 2 of padding, so these 8 bytes are one row of the two
    // claimed.
    writeFile(folder, "short24.bmp", bmpFile(2, 2, 24, 0, {}, QByteArray("\xC8\x00\x00\xFF\xFF\xFF\x00\x00", 8)));

    // Headers refused for what they claim.
    writeFile(folder, "huge_claim.bmp", bmpFile(30000, 30000, 24, 0, {}, QByteArray(64, '\0')));
    writeFile(folder, "jpeg_inside.bmp", bmpFile(4, 4, 24, 4, {}, QByteArray(16, '\0')));
    writeFile(folder, "two_bits.bmp", bmpFile(4, 4, 2, 0, greyPalette(4), QByteArray(16, '\0')));
    QByteArray wideScreen("GIF89a");
    appendWord(wideScreen, 40000);
    appendWord(wideScreen, 10);
    // A two-colour table and one frame of 1 by 1, so only the logical screen is large. The data
    // bytes 44 01 hold the 3-bit codes 4, 0 and 5: clear, one pixel, end.
    wideScreen += QByteArray::fromHex("800000000000ffffff2c00000000010001000002024401003b");
    writeFile(folder, "wide_screen.gif", wideScreen);
    // Wraps a frame header between a JFIF start and a three-component scan of filler. There are no
    // quantisation or Huffman tables, so the frame header is what each of these seeds varies.
    const auto jpegFrame = [](const char *frame) {
        return QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000") + QByteArray::fromHex(frame)
            + QByteArray::fromHex("ffda000c03010002110311003f00") + QByteArray(32, '\x55') + QByteArray::fromHex("ffd9");
    };
    writeFile(folder, "twelve_bit.jpg", jpegFrame("ffc100110c0010001003011100021100031100"));
    writeFile(folder, "lossless.jpg", jpegFrame("ffc30011080010001003011100021100031100"));
    writeFile(folder, "hierarchical.jpg", jpegFrame("ffc50011080010001003011100021100031100"));
    // Progressive headers whose coefficients alone would pass the decoding limit.
    writeFile(folder, "progressive_cmyk_8192.jpg", jpegFrame("ffc20014082000200004011100021100031100041100"));
    // No component is subsampled, so at two bytes a coefficient 8192 x 8192 x 3 needs 384 MiB, and
    // the four components of the seed before need 512 MiB.
    writeFile(folder, "progressive_rgb_8192.jpg", jpegFrame("ffc20011082000200003011100021100031100"));

    // A sequential frame whose components each come in a scan of their
    // own; the first scan past 256 KiB of comments; a byte that is no marker
    // before a progressive frame.
    const QByteArray cmyk8192 = QByteArray::fromHex("ffc00014082000200004011100021100031100041100");
    // One quantisation table of ones, then a DC and an AC Huffman table, each with a single
    // one-bit code for symbol 0. A block of zero bits therefore decodes as no DC change followed
    // at once by end of block.
    const QByteArray tables = QByteArray::fromHex("ffdb004300") + QByteArray(64, '\x01')
        + QByteArray::fromHex("ffc4001400" "01000000000000000000000000000000" "00")
        + QByteArray::fromHex("ffc4001410" "01000000000000000000000000000000" "00");
    QByteArray scans;
    // The component numbers 1 to 4 must match those in cmyk8192. Each scan carries just two bytes
    // of data, far less than its 1024 x 1024 blocks need.
    for (int c = 1; c <= 4; ++c)
        scans += QByteArray::fromHex("ffda000801") + char(c) + QByteArray::fromHex("00003f000000");
    const QByteArray separateScans = QByteArray::fromHex("ffd8") + tables + cmyk8192 + scans + QByteArray::fromHex("ffd9");
    writeFile(folder, "separate_scans_8192.jpg", separateScans);
    QByteArray comments;
    // A segment's length counts its own two bytes, hence 0xFFFF with 65533 of text. Five segments
    // of 65537 bytes put 327685 bytes between the frame header and the first scan.
    for (int i = 0; i < 5; ++i)
        comments += QByteArray::fromHex("fffeffff") + QByteArray(65533, 'c');
    writeFile(folder, "scan_after_comments.jpg", QByteArray::fromHex("ffd8") + tables + cmyk8192 + comments + scans
                                                     + QByteArray::fromHex("ffd9"));
    // mid(2) drops the start marker that jpegFrame() adds, as the stray bytes already follow one.
    writeFile(folder, "garbage_before_frame.jpg", QByteArray::fromHex("ffd800ff0012") + jpegFrame("ffc20014082000200004011100021100031100041100").mid(2));
    writeFile(folder, "interleaved.jpg", QByteArray::fromHex("ffd8") + tables + QByteArray::fromHex("ffc10011080010001003011100021100031100")
                                             + QByteArray::fromHex("ffda000c03010002000300003f000000ffd9"));

    // Sizes only Qt's reader of the format knows how to refuse, or reads at
    // more than 4 bytes a pixel, and bytes Qt's readers take for theirs.
    writeFile(folder, "rgb16_7000x6000.png", support::pngFile(7000, 6000, 16, 2));
    // For a grey PNG, tRNS holds one 16-bit sample, hence two bytes.
    writeFile(folder, "grey16_transparent.png", support::pngFile(6000, 6000, 16, 0, support::pngChunk("tRNS", QByteArray(2, '\0'))));
    writeFile(folder, "widest.png", support::pngFile(0x7FFFFFFF, 1, 8, 2));
    const QByteArray hugePng = support::pngFile(60000, 60000, 8, 6);
    // An icon directory with one entry whose width and height bytes are 0, which means 256, while
    // the PNG behind it claims 60000 each way. Its data starts at 22: 6 bytes of header and 16 of
    // entry.
    QByteArray icon = QByteArray::fromHex("000001000100000000000100" "2000");
    appendDword(icon, quint32(hugePng.size()));
    appendDword(icon, 22);
    writeFile(folder, "huge_png_inside.ico", icon + hugePng);
    writeFile(folder, "rgba64.png", encoded(gradient(4, 3, QImage::Format_RGBA64), "PNG"));
    // 65536 x 65536 is 2 to the 32nd, which becomes 0 in 32-bit arithmetic.
    writeFile(folder, "wide.ppm", QByteArray("P6\n# a comment\n65536 65536\n255\n") + QByteArray(16, '\0'));
    writeFile(folder, "ascii_wide.pbm", QByteArray("P1\n40000 10\n0 1 0 1\n"));
    writeFile(folder, "wide.xbm", QByteArray("#define x_width 40000\n#define x_height 10\nstatic char x_bits[] = {\n 0x00 };\n"));
    writeFile(folder, "negative.xbm", QByteArray("/* made by hand */\n#define x_width -8\n#define x_height 2\nstatic char x_bits[] = {\n 0x00 };\n"));
    writeFile(folder, "uncompressed.tga", QByteArray::fromHex("000002000000000000000000020002001800") + QByteArray(12, '\x40'));
    QByteArray header56 = bmpFile(1, 1, 32, 3, {}, QByteArray::fromHex("0000ff00"), { 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000 });
    // Byte 14 is the low byte of the info header's size. The 40 bytes and four masks already make
    // 56, so the same bytes now read as one longer header and the pixel offset stays right.
    header56[14] = char(56);
    writeFile(folder, "header56.bmp", header56);

    // GIFs.
    writeFile(folder, "single.gif", gifFile(QSize(5, 4), 8, { { QSize(5, 4), pattern(20, 256) } }));
    writeFile(folder, "two_frames.gif", gifFile(QSize(4, 3), 8, { { QSize(4, 3), pattern(12, 256) },
                                                                   { QSize(4, 3), pattern(12, 200) } }));
    // The global table in this file has only two colours, so indices 2 and 3 exist only through
    // the local table.
    GifFrame small{ QSize(6, 5), pattern(30, 4), 2 };
    small.localTable = true;
    small.transparent = 1;
    writeFile(folder, "local_table.gif", gifFile(QSize(6, 5), 1, { small }));
    // Nine rows give each of the four interlace passes at least one: rows 0 and 8, then 4, then 2
    // and 6, then the odd ones.
    GifFrame interlaced{ QSize(3, 9), pattern(27, 16), 4 };
    interlaced.interlaced = true;
    writeFile(folder, "interlaced.gif", gifFile(QSize(3, 9), 4, { interlaced }));
    // A frame larger than the logical screen.
    writeFile(folder, "frame_beyond_screen.gif", gifFile(QSize(2, 2), 8, { { QSize(5, 3), pattern(15, 256) } }));
    // Extensions of every kind before the first frame, the first block of
    // one of them empty, and empty frames after it.
    QByteArray frames = gifFile(QSize(3, 2), 2, { { QSize(3, 2), pattern(6, 4), 2 } });
    // Takes off the trailer so that more frames can follow; it is put back after the loop.
    frames.chop(1);
    for (int i = 0; i < 64; ++i)
        frames += QByteArray::fromHex("2c00000000010001000002" "00");
    frames += char(0x3B);
    // The search starts behind the 13 bytes of signature and screen descriptor and the four-colour
    // table, since a colour byte could also be 0x2C.
    const qsizetype firstFrame = frames.indexOf(char(0x2C), 13 + 3 * 4);
    frames.insert(firstFrame, QByteArray::fromHex("21ff0b4e45545343415045322e300301000000" "21fe03616263" "00" "21f900" "0400000000" "00"));
    writeFile(folder, "many_frames.gif", frames);
}

// Each picture again in the folder of the header reader its suffix names.
void writeHeaderSeeds(const QString &pictures, const QString &headers)
{
    const QHash<QString, QString> readers = { { "bmp", "bmp" }, { "gif", "gif" }, { "jpg", "jpeg" }, { "png", "png" },
                                              { "pbm", "pnm" }, { "pgm", "pnm" }, { "ppm", "pnm" }, { "ico", "ico" },
                                              { "xbm", "xbm" } };
    // Reads the folder as it is on disk, so writePictures() must have run, and files already there
    // from before are copied too.
    for (const QFileInfo &picture : QDir(pictures).entryInfoList(QDir::Files)) {
        const QString reader = readers.value(picture.suffix());
        if (reader.isEmpty())
            continue;
        const QString folder = QDir(headers).filePath(reader);
        QFile file(picture.filePath());
        // The reader's folder is made when first needed, parents included, which is why main()
        // does not create the headers folder.
        if (!QDir().mkpath(folder) || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "fuzz_make_corpus: cannot copy %s\n", qPrintable(picture.filePath()));
            failed = true;
            continue;
        }
        writeFile(folder, picture.fileName(), file.readAll());
    }
}

void writeSurfaceSeeds(const QString &folder)
{
    QByteArray counting;
    for (int i = 0; i < 256; ++i)
        counting.append(char(i));
    QByteArray mixed;
    quint32 state = 12345;
    for (int i = 0; i < 512; ++i) {
        // The unsigned product wraps by definition, and the fixed start gives the same bytes on
        // every run. The top byte is used because the low bits of such a generator repeat after
        // short periods.
        state = state * 1103515245u + 12345u;
        mixed.append(char(state >> 24));
    }
    writeFile(folder, "zeros", QByteArray(64, '\0'));
    writeFile(folder, "ones", QByteArray(64, '\xFF'));
    writeFile(folder, "counting", counting);
    writeFile(folder, "mixed", mixed);
    writeFile(folder, "short", QByteArray("\x20\x18\x03\x05\x01\x7F\x80\x00\x10", 9));
}

} // namespace

int main(int argc, char **argv)
{
    // Made before the arguments are counted, because Qt removes its own options, such as
    // -platform, from argc and argv.
    QGuiApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_make_corpus <pictures folder> <surface folder> <headers folder>\n");
        return 2;
    }
    const QString pictures = QString::fromLocal8Bit(argv[1]);
    const QString surface = QString::fromLocal8Bit(argv[2]);
    const QString headers = QString::fromLocal8Bit(argv[3]);
    if (!QDir().mkpath(pictures) || !QDir().mkpath(surface)) {
        std::fprintf(stderr, "fuzz_make_corpus: cannot create the corpus folders\n");
        return 1;
    }
    // The pictures come first because the header seeds are copies of them.
    writePictures(pictures);
    writeHeaderSeeds(pictures, headers);
    writeSurfaceSeeds(surface);
    return failed ? 1 : 0;
}
