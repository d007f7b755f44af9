// Inputs at the edges of what the program takes: picture files whose headers
// claim sizes past the limits, store their rows upside down or leave pixels
// unset, files that are no picture files at all, and lines that run to the
// ends of the int range. Each once broke the loader or the line rasteriser.

#include "platform/pictureloader.h"
#include "render/lineraster.h"
#include "support/craftedfiles.h"
#include "support/files.h"
#include "support/memorytools.h"

#include <QBuffer>
#include <QDir>
#include <QList>
#include <QTemporaryDir>
#include <QImageWriter>
#include <QRegularExpression>
#include <QHash>
#include <QLoggingCategory>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using lineraster::ClippedLine;
using pictureloader::Reason;
using support::bmpFile;
using support::pngChunk;
using support::pngFile;

using Pixels = QList<QPoint>;

namespace {

// `count` pixels from `start`, one `step` apart.
Pixels run(QPoint start, QPoint step, int count)
{
    // The sums are made in 64 bits and narrowed at the end, so no step leaves the int range on the
    // way. A start of INT_MIN + 54 with step -1 and count 55 ends exactly on INT_MIN. A count of 0
    // gives an empty list.
    Pixels pixels;
    for (int i = 0; i < count; ++i)
        pixels << QPoint(int(qint64(start.x()) + qint64(step.x()) * i), int(qint64(start.y()) + qint64(step.y()) * i));
    return pixels;
}

// Read as a pipe is: no size, no seeking back.
class Pipe : public QIODevice
{
public:
    // The bytes are used up as they are read and the device opens itself here, so a Pipe serves
    // one read from start to end and a second read needs a new one.
    explicit Pipe(const QByteArray &bytes) : bytes_(bytes) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // readData takes bytes out of bytes_ while QIODevice may still hold some of them in its own
    // buffer. Its count is added so that those are not lost from the sum.
    qint64 bytesAvailable() const override { return bytes_.size() + QIODevice::bytesAvailable(); }

protected:
    // Hands out the front of bytes_, at most maxSize of it, and drops what was handed out. Once
    // bytes_ is empty it returns 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 size = qMin(maxSize, qint64(bytes_.size()));
        // The copy must come before the removal, which shifts the remaining bytes to the front.
        std::memcpy(data, bytes_.constData(), size_t(size));
        bytes_.remove(0, size);
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes_;
};

// Index 0 is not black, so that a pixel left as 0 shows.
const QList<quint32> palette{ 0xC80000, 0x00C800, 0x0000C8, 0xFFFFFF };

// Rows top down: a digit is that palette entry, '.' a pixel the file leaves unset.
QImage expectedPicture(const QStringList &rows)
{
    // The width is taken from the first row, so there must be at least one row and the others must
    // be at least as long as the first.
    QImage image(int(rows.first().size()), int(rows.size()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QChar c = rows[y][x];
            // The palette holds colours without alpha, so it is set to opaque here: '2' becomes
            // 0xFF0000C8. A digit must be an index into palette, 0 to 3. Unset pixels are expected
            // as opaque black, which differs from all four entries.
            image.setPixel(x, y, c == u'.' ? qRgb(0, 0, 0) : 0xFF000000u | palette[c.digitValue()]);
        }
    return image;
}

// The expected text is asked of the system at run time, because strerror words it by system and
// locale.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Only the frame marker and the sample precision vary. The rows that use it are refused for one or
// the other: marker 0xC3 at 8 bits for lossless, 12 bits under 0xC1 or 0xC2 for the samples.
QByteArray jpegHeader(quint8 frameMarker, quint8 precision)
{
    QByteArray out = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000");
    out += QByteArray::fromHex("ff") + char(frameMarker) + QByteArray::fromHex("0011") + char(precision)
        + QByteArray::fromHex("0010001003011100021100031100");
    out += QByteArray::fromHex("ffda000c03010002110311003f00") + QByteArray(32, '\x55') + QByteArray::fromHex("ffd9");
    return out;
}

// A progressive JPEG's header and one empty scan: all a decoder needs to
// set aside the coefficients of the whole image.
QByteArray progressiveHeader(int width, int height, int components)
{
    // Width and height go into two bytes each, so neither may pass 65535. The file stays a few
    // dozen bytes long whatever size it claims, which lets a test claim hundreds of MiB cheaply.
    QByteArray out = QByteArray::fromHex("ffd8ffc2");
    const int length = 8 + 3 * components;
    // One byte of each pair is wrapped in a QByteArray because two chars joined by + would be
    // added as numbers. The high byte comes first: four components give length 8 + 12 = 20, stored
    // as 0 and 20.
    out += char(length >> 8) + QByteArray(1, char(length & 0xFF)) + char(8);
    out += char(height >> 8) + QByteArray(1, char(height & 0xFF)) + char(width >> 8) + QByteArray(1, char(width & 0xFF));
    out += char(components);
    for (int c = 1; c <= components; ++c)
        out += char(c) + QByteArray::fromHex("1100");
    out += QByteArray::fromHex("ffda0008010100000000") + QByteArray(32, '\0') + QByteArray::fromHex("ffd9");
    return out;
}

// `jpeg` with comments after its first two bytes, so that its next marker
// stands at `markerAt`.
QByteArray behindComments(const QByteArray &jpeg, qint64 markerAt)
{
    // markerAt must be 2, which adds no comment, or at least 6, since the smallest segment takes 4
    // bytes. For 262144 there are 262142 bytes to fill: three segments of 65537 and one of 65531.
    QByteArray out = jpeg.left(2);
    qint64 left = markerAt - 2;
    while (left > 0) {
        // A segment is 4 to 65537 bytes; what is left after it is none or 4 at least.
        qint64 size = std::min<qint64>(left, 65537);
        // Without this a rest of 1 to 3 bytes could remain, too short for a segment. With 65539
        // left, a full segment would leave 2, so 65533 are taken and 6 remain.
        if (left - size > 0 && left - size < 4)
            size -= 4;
        // The stored length counts its own two bytes but not the two of the marker, hence size -
        // 2. The largest segment, 65537 bytes, thus stores 65535, the most that two bytes can
        // hold.
        out += QByteArray::fromHex("fffe") + char((size - 2) >> 8) + char((size - 2) & 0xFF) + QByteArray(size - 4, 'c');
        left -= size;
    }
    return out + jpeg.mid(2);
}

// The sizes are passed as text, so that a row can also write one that is no valid size, such as
// -8. The body is a single byte whatever size is claimed.
QByteArray xbmFile(const QByteArray &width, const QByteArray &height)
{
    return "#define x_width " + width + "\n#define x_height " + height + "\nstatic char x_bits[] = {\n 0x00 };\n";
}

// Only the logical screen's size varies; the frame that follows is the same for each call. A claim
// of 40000 x 10 therefore comes with no more data than one of 10 x 10.
QByteArray gifScreen(int width, int height)
{
    QByteArray out("GIF89a");
    support::appendWord(out, quint32(width));
    support::appendWord(out, quint32(height));
    out += QByteArray::fromHex("800000000000ffffff2c00000000010001000002024401003b");
    return out;
}

// What the loader tells on velmora.load, as the default pattern shows it.
QStringList *loadMessages = nullptr;

// qInstallMessageHandler takes a plain function, which cannot capture a list, so the messages go
// through loadMessages. That pointer must be set before this handler is installed and stay valid
// until it is removed.
void recordLoad(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Messages of other categories are dropped while this handler is in place. The handler is
    // given the bare message, so the category's name is put before it by hand.
    if (context.category && qstrcmp(context.category, "velmora.load") == 0)
        loadMessages->append(QStringLiteral("velmora.load: ") + message);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Where a slot has a partner ending
// in _data, that one runs first and the slot is then called once for each row it made. The names
// given to addColumn must match those in QFETCH, and each row must stream its values in the order
// of the columns, with their exact types.
class TestHostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void formatsNamedAreTheFormatsRead();
    void fileLongerThanAnyPictureNeeds();
    void unsetPixelsOfBmpsAreBlack_data();
    void unsetPixelsOfBmpsAreBlack();
    void refusedFiles_data();
    void refusedFiles();
    void gifReadEndsAfterItsFirstFrame();
    void lackOfMemoryIsNotDamage();
    void loadTellsItsChoices_data();
    void loadTellsItsChoices();
    void clippedLineAtTheEndsOfInt_data();
    void clippedLineAtTheEndsOfInt();
};

void TestHostileInputs::pictures_data()
{
    // The size and the two colours are compared only where problem is empty. Rows that expect a
    // refusal still have to fill these columns, and do so with QSize() and QRgb(0).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("loadedSize");
    QTest::addColumn<QRgb>("topLeft");
    // The left pixel of the last row is checked besides the first, so that a picture loaded upside
    // down fails: the 2 x 2 BMP below has red at the top and blue at the bottom.
    QTest::addColumn<QRgb>("bottomLeft");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("problem");

    // Qt's reader reports 6 x 32; the decoder makes the 55249 x 32 logical screen.
    QTest::newRow("GIF whose logical screen is wider than the limit")
        << QByteArray::fromHex("474946383961d1d72000f0000000ffd7ff005a21f904010a0001002c000000000600050081004cff3c"
                               "14e1a502172b473004c1510c41701443101cc51004473104ffffff003b")
        << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 55249 × 32 pixels; pictures can be at most 32767 pixels wide and high.");
    // Qt's reader gives a top-down BMP's height negative, as stored.
    QTest::newRow("top-down BMP, 2 x 2, 24 bits")
        << QByteArray::fromHex("424d4600000000000000360000002800000002000000feffffff010018000000000010000000"
                               "130b0000130b000000000000000000000000ff00ff000000ff0000ffffff0000")
        << QSize(2, 2) << qRgb(255, 0, 0) << qRgb(0, 0, 255) << Reason::None << QString();
    // The height is stored as a negative number, and the message must give it as 40000. The 64
    // bytes of body are far too few for the picture, so the refusal has to come from the header.
    QTest::newRow("top-down BMP 40000 rows high")
        << QByteArray::fromHex("424d760000000000000036000000280000000a000000c063ffff010018000000000040000000"
                               "130b0000130b00000000000000000000")
               + QByteArray(64, '\0')
        << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 10 × 40000 pixels; pictures can be at most 32767 pixels wide and high.");
    // Both sides are within 32767, so the memory limit decides. 12000 x 12000 pixels at 4 bytes
    // are 576000000 bytes, or 549.3 MiB, which the message rounds up to 550.
    QTest::newRow("top-down BMP 12000 x 12000")
        << QByteArray::fromHex("424d76000000000000003600000028000000e02e000020d1ffff010018000000000040000000"
                               "130b0000130b00000000000000000000")
               + QByteArray(64, '\0')
        << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchMemory
        << QStringLiteral("At 12000 × 12000 pixels it would take 550 MiB; pictures can take at most 256 MiB.");
    // Past Qt's own limit, which it refuses without saying why.
    QTest::newRow("BMP header claiming 30000 x 30000, tiny body")
        << bmpFile(30000, 30000, 24, 0, {}, QByteArray(64, '\0')) << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchMemory
        << QStringLiteral("At 30000 × 30000 pixels it would take 3434 MiB; pictures can take at most 256 MiB.");
    QTest::newRow("GIF logical screen 40000 x 10")
        << gifScreen(40000, 10) << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 40000 × 10 pixels; pictures can be at most 32767 pixels wide and high.");
    // This row and the next differ in the frame marker alone and expect the same words: 12-bit
    // samples are named as the reason, progressive or not.
    QTest::newRow("12-bit JPEG") << jpegHeader(0xC1, 12) << QSize() << QRgb(0) << QRgb(0) << Reason::Variant
                                 << QStringLiteral("It is a kind of JPEG that Velmora does not read (12-bit samples).");
    QTest::newRow("12-bit progressive JPEG") << jpegHeader(0xC2, 12) << QSize() << QRgb(0) << QRgb(0) << Reason::Variant
                                             << QStringLiteral("It is a kind of JPEG that Velmora does not read (12-bit samples).");
    // The samples have 8 bits here and in the next row, so that only the frame marker can be the
    // reason for the refusal.
    QTest::newRow("lossless JPEG") << jpegHeader(0xC3, 8) << QSize() << QRgb(0) << QRgb(0) << Reason::Variant
                                   << QStringLiteral("It is a kind of JPEG that Velmora does not read (lossless).");
    QTest::newRow("hierarchical JPEG") << jpegHeader(0xC5, 8) << QSize() << QRgb(0) << QRgb(0) << Reason::Variant
                                       << QStringLiteral("It is a kind of JPEG that Velmora does not read (hierarchical).");
    // The fourth argument of bmpFile is the compression: 4 for JPEG data here, 1 in the RLE8 rows
    // and 2 in the RLE4 row further down.
    QTest::newRow("BMP holding JPEG data") << bmpFile(4, 4, 24, 4, {}, QByteArray(16, '\0')) << QSize() << QRgb(0) << QRgb(0)
                                           << Reason::Variant
                                           << QStringLiteral("It is a kind of BMP that Velmora does not read (JPEG data inside).");
    QTest::newRow("BMP of 2 bits a pixel") << bmpFile(4, 4, 2, 0, palette, QByteArray(16, '\0')) << QSize() << QRgb(0) << QRgb(0)
                                           << Reason::Variant
                                           << QStringLiteral("It is a kind of BMP that Velmora does not read (2 bits a pixel).");
    // Coefficients of 64 x 2 bytes a block for each component, and the picture.
    QTest::newRow("progressive CMYK JPEG of 8192 x 8192, a few bytes") << progressiveHeader(8192, 8192, 4) << QSize() << QRgb(0)
        << QRgb(0) << Reason::TooMuchToDecode
        << QStringLiteral("Decoding it would take 768 MiB (8192 × 8192 pixels, a progressive JPEG); at most 512 MiB may be used.");
    // At 4 bytes a pixel the picture takes exactly 256 MiB, so it passes the limit for pictures.
    // It has 1024 x 1024 blocks of 8 x 8 pixels, and 128 bytes for each make 128 MiB a component.
    // Three components and the picture come to 640 MiB, the four of the row above to 768.
    QTest::newRow("progressive RGB JPEG of 8192 x 8192, a few bytes") << progressiveHeader(8192, 8192, 3) << QSize() << QRgb(0)
        << QRgb(0) << Reason::TooMuchToDecode
        << QStringLiteral("Decoding it would take 640 MiB (8192 × 8192 pixels, a progressive JPEG); at most 512 MiB may be used.");
    // Found by the fuzzer: a row length past 64 bits before the size was refused.
    QTest::newRow("BMP header of 1768253535 x 544499815 pixels")
        << QByteArray::fromHex("424d3e0000000000000036000000280000005f68656967687420010058000000000008000000130b0000130b0000000000000800e900c80000ffffff0000") << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 1768253535 × 544499815 pixels; pictures can be at most 32767 pixels wide and high.");
    QTest::newRow("JPEG without a scan") << QByteArray::fromHex("ffd8ffc0000b080010001001011100ffd9") << QSize() << QRgb(0) << QRgb(0)
                                         << Reason::Damaged << QStringLiteral("Its picture data is damaged and could not be decoded.");
    // The text starts with the two letters that mark a BMP, so the row fails if they alone are
    // taken as proof of one. The expected words include the list of formats, which is asked of the
    // loader because it depends on what Qt can read here.
    QTest::newRow("text beginning with BM") << QByteArray("BMW owners' club, minutes of the meeting") << QSize() << QRgb(0) << QRgb(0)
                                            << Reason::NotAPicture
                                            << QStringLiteral("It is not a picture that can be read (%1).").arg(pictureloader::readableFormats());

    // A frame not decoded in one interleaved scan keeps every coefficient,
    // progressive or not.
    const QString separateScans = QStringLiteral("a JPEG with its colours in separate scans");
    // Each inner list is one scan and holds the indexes of its components. The sum is that of the
    // progressive CMYK row: 4 x 128 MiB of coefficients and 256 MiB of picture.
    QTest::newRow("sequential CMYK JPEG of 8192 x 8192, a scan for each component")
        << support::jpegOfScans(8192, 8192, 4, { { 0 }, { 1 }, { 2 }, { 3 } }) << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchToDecode
        << QStringLiteral("Decoding it would take 768 MiB (8192 × 8192 pixels, %1); at most 512 MiB may be used.").arg(separateScans);
    // The first scan interleaves two of the three components, which is not enough: the third comes
    // later, so the coefficients of all three are counted, 384 MiB beside the picture's 256.
    QTest::newRow("extended-sequential JPEG of 8192 x 8192, two components in the first scan")
        << support::jpegOfScans(8192, 8192, 3, { { 0, 1 }, { 2 } }, 0xC1) << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchToDecode
        << QStringLiteral("Decoding it would take 640 MiB (8192 × 8192 pixels, %1); at most 512 MiB may be used.").arg(separateScans);
    // The counterpart to the refusals above: the same size in a single scan needs no stored
    // coefficients and must load. Its 256 MiB also show that a picture exactly at the memory limit
    // is accepted.
    QTest::newRow("sequential JPEG of 8192 x 8192 in one interleaved scan loads")
        << support::jpegOfScans(8192, 8192, 3, { { 0, 1, 2 } }) << QSize(8192, 8192) << qRgb(128, 128, 128) << qRgb(128, 128, 128)
        << Reason::None << QString();
    // The decoder skips what is no marker, and reads on past any length.
    QTest::newRow("progressive JPEG header behind bytes that are no marker")
        << QByteArray::fromHex("ffd8" "00ff0012") + progressiveHeader(8192, 8192, 4).mid(2) << QSize() << QRgb(0) << QRgb(0)
        << Reason::TooMuchToDecode
        << QStringLiteral("Decoding it would take 768 MiB (8192 × 8192 pixels, a progressive JPEG); at most 512 MiB may be used.");
    // Five segments of 65537 bytes are 327685 bytes, more than the 262144 that are read as the
    // head, so the first scan lies beyond it.
    QByteArray comments;
    for (int i = 0; i < 5; ++i)
        comments += QByteArray::fromHex("fffeffff") + QByteArray(65533, 'c');
    const QByteArray separate = support::jpegOfScans(8192, 8192, 4, { { 0 }, { 1 }, { 2 }, { 3 } });
    // The comments go in just before the first scan. The frame header thus stays in the head,
    // while what tells that the scans are separate comes after it.
    const qsizetype firstScan = separate.indexOf(QByteArray::fromHex("ffda"));
    QTest::newRow("sequential JPEG whose first scan comes after 320 KiB of comments")
        << separate.left(firstScan) + comments + separate.mid(firstScan) << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchToDecode
        << QStringLiteral("Decoding it would take 768 MiB (8192 × 8192 pixels, %1); at most 512 MiB may be used.").arg(separateScans);
    // The header is read from the first 256 KiB, and past them where it goes on.
    const QString progressive8192 =
        QStringLiteral("Decoding it would take 768 MiB (8192 × 8192 pixels, a progressive JPEG); at most 512 MiB may be used.");
    // The marker's first byte is the first one past the head, so the head holds nothing but
    // comments and gives no size at all.
    QTest::newRow("progressive JPEG whose frame header starts at 256 KiB")
        << behindComments(progressiveHeader(8192, 8192, 4), 256 * 1024) << QSize() << QRgb(0) << QRgb(0)
        << Reason::TooMuchToDecode << progressive8192;
    // The frame header is 22 bytes long, marker included, and starts 10 bytes before the end of
    // the head. The head therefore ends in the middle of it, with 12 bytes still to come.
    QTest::newRow("progressive JPEG whose frame header crosses 256 KiB")
        << behindComments(progressiveHeader(8192, 8192, 4), 256 * 1024 - 10) << QSize() << QRgb(0) << QRgb(0)
        << Reason::TooMuchToDecode << progressive8192;
    QTest::newRow("GIF whose first frame is followed by 100000 more") << support::gifOfManyFrames(3, 2, 100000) << QSize(3, 2)
        << qRgb(255, 255, 255) << qRgb(0, 0, 0) << Reason::None << QString();

    // Qt reads 16-bit channels at 8 bytes a pixel, grey without transparency at 2.
    QTest::newRow("16-bit RGB PNG of 7000 x 6000") << pngFile(7000, 6000, 16, 2) << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchMemory
        << QStringLiteral("At 7000 × 6000 pixels it would take 321 MiB; pictures can take at most 256 MiB.");
    // The tRNS chunk is what makes the difference: with it 6000 x 6000 pixels take 8 bytes each
    // and come to 275 MiB, without it 2 bytes each and about 69 MiB. The row after this one loads
    // the same size without the chunk.
    QTest::newRow("16-bit grey PNG of 6000 x 6000 with a transparent grey")
        << pngFile(6000, 6000, 16, 0, pngChunk("tRNS", QByteArray(2, '\0'))) << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchMemory
        << QStringLiteral("At 6000 × 6000 pixels it would take 275 MiB; pictures can take at most 256 MiB.");
    // A row of PNG data is one filter byte and then the pixels, here two bytes each, so 12001
    // bytes. A sample of 0x8080 becomes 128 in 8 bits, the grey expected below.
    QByteArray greyRow(1 + 2 * 6000, '\x80');
    // The fill has also set the filter byte, which must be 0 for a row stored without a filter.
    greyRow[0] = '\0';
    QTest::newRow("16-bit grey PNG of 6000 x 6000 loads") << pngFile(6000, 6000, 16, 0, {}, greyRow.repeated(6000)) << QSize(6000, 6000)
        << qRgb(128, 128, 128) << qRgb(128, 128, 128) << Reason::None << QString();
    // The width is the largest an int can hold, so adding anything to it in int, for a row length
    // say, would overflow.
    QTest::newRow("PNG header of 2147483647 x 1") << pngFile(0x7FFFFFFF, 1, 8, 2) << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 2147483647 × 1 pixels; pictures can be at most 32767 pixels wide and high.");
    // An icon's directory has one byte for each side and cannot state 60000, so the size has to be
    // found in the PNG inside.
    const QByteArray hugePng = pngFile(60000, 60000, 8, 6);
    QByteArray icon = QByteArray::fromHex("000001000100" "000000000100" "2000");
    support::appendDword(icon, quint32(hugePng.size()));
    // Where the PNG starts: 14 bytes of fixed header and the two four-byte numbers appended here
    // make 22. It must change if anything is put before the PNG.
    support::appendDword(icon, 22);
    QTest::newRow("ICO holding a PNG of 60000 x 60000") << icon + hugePng << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 60000 × 60000 pixels; pictures can be at most 32767 pixels wide and high.");
    // The product of the sides is 2 to the power of 32, which becomes 0 in 32-bit arithmetic. Each
    // side must be checked for itself.
    QTest::newRow("PPM of 65536 x 65536") << QByteArray("P6\n65536 65536\n255\n") + QByteArray(64, '\0') << QSize() << QRgb(0) << QRgb(0)
        << Reason::TooWideOrHigh << QStringLiteral("It is 65536 × 65536 pixels; pictures can be at most 32767 pixels wide and high.");
    QTest::newRow("XBM of 40000 x 10") << xbmFile("40000", "10") << QSize() << QRgb(0) << QRgb(0) << Reason::TooWideOrHigh
        << QStringLiteral("It is 40000 × 10 pixels; pictures can be at most 32767 pixels wide and high.");
    // The width is exactly the largest allowed, so the memory limit has to refuse it. The file
    // would store one bit a pixel, but the decoded picture is counted at 4 bytes: 1073577988
    // bytes, just under 1024 MiB.
    QTest::newRow("XBM of 32767 x 8191") << xbmFile("32767", "8191") << QSize() << QRgb(0) << QRgb(0) << Reason::TooMuchMemory
        << QStringLiteral("At 32767 × 8191 pixels it would take 1024 MiB; pictures can take at most 256 MiB.");
    // A negative size is below the limits, not above them, so it is expected as damage and not as
    // a picture too wide.
    QTest::newRow("XBM of a negative width") << xbmFile("-8", "2") << QSize() << QRgb(0) << QRgb(0) << Reason::Damaged
        << QStringLiteral("Its picture data is damaged and could not be decoded.");
    QByteArray rows;
    for (int y = 0; y < 48; ++y) {
        // Each row starts with filter byte 0, followed by 64 pixels of three bytes. The remainder
        // by 251 keeps the values within a byte.
        rows += '\0';
        for (int x = 0; x < 3 * 64; ++x)
            rows += char((x * 7 + y * 13) % 251);
    }
    const QByteArray png = pngFile(64, 48, 8, 2, {}, rows);
    // Half the file keeps the header and so passes the checks of the size; the decoding then
    // fails. The words in brackets are Qt's own, so this row depends on how Qt puts them.
    QTest::newRow("PNG cut short: Qt's own words") << png.left(png.size() / 2) << QSize() << QRgb(0) << QRgb(0) << Reason::Damaged
        << QStringLiteral("Its picture data is damaged and could not be decoded (Unable to read image data).");
    QTest::newRow("BMP with a 56-byte header")
        << QByteArray::fromHex("424d" "4a000000" "00000000" "46000000" "38000000" "01000000" "01000000" "0100" "2000" "03000000"
                               "04000000" "00000000" "00000000" "00000000" "00000000" "0000ff00" "00ff0000" "ff000000" "000000ff"
                               "0000ff00")
        << QSize() << QRgb(0) << QRgb(0) << Reason::Variant << QStringLiteral("It is a kind of BMP that Velmora does not read (a 56-byte header).");
    // Qt's ICO reader takes its first bytes for a cursor's.
    QTest::newRow("uncompressed TGA") << QByteArray::fromHex("000002000000000000000000020002001800") + QByteArray(12, '\x40') << QSize()
        << QRgb(0) << QRgb(0) << Reason::NotAPicture
        << QStringLiteral("It is not a picture that can be read (%1).").arg(pictureloader::readableFormats());
    // P3 and a white space are how a plain-text PPM begins, so the loader has to look further than
    // that to tell that this is prose.
    QTest::newRow("text beginning with P3 and a space") << QByteArray("P3 is the car park behind the station.") << QSize() << QRgb(0)
        << QRgb(0) << Reason::NotAPicture
        << QStringLiteral("It is not a picture that can be read (%1).").arg(pictureloader::readableFormats());
}

// The refusal names what is read: every format Qt can write a picture in
// here loads, and is named; the three a user is told about first are there.
void TestHostileInputs::formatsNamedAreTheFormatsRead()
{
    const QString named = pictureloader::readableFormats();
    QVERIFY2(named.startsWith(QLatin1String("BMP, JPEG, GIF, ")), qPrintable(named));
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // Formats are named to the user by their Qt name in capitals, except that both of Qt's names
    // for JPEG are shown as JPEG.
    const QHash<QByteArray, QString> userName = { { "jpg", QStringLiteral("JPEG") }, { "jpeg", QStringLiteral("JPEG") } };
    int written = 0;
    for (const QByteArray &format : QImageWriter::supportedImageFormats()) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A format that cannot store this picture is passed over, since there is then nothing to
        // load. The count below keeps the test from passing when that happens to nearly all of
        // them.
        if (!QImageWriter(&buffer, format).write(picture))
            continue;
        ++written;
        const LoadedPicture loaded = pictureloader::LoadPictureData(bytes);
        QVERIFY2(loaded.ok(), qPrintable(format + ": " + loaded.problem));
        // Only the size is compared, because some formats, JPEG among them, do not give back the
        // exact colours.
        QCOMPARE(loaded.picture.size(), picture.size());
        const QString name = userName.value(format, QString::fromLatin1(format.toUpper()));
        // The word boundaries keep a name from being found inside a longer one: BMP must not count
        // as named because WBMP is in the list.
        QVERIFY2(named.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name))), qPrintable(name + " not in " + named));
    }
    QVERIFY(written >= 3);
}

// A file longer than any picture within the limits is refused before a byte
// of it is decoded (a decoder would read it to its end).
void TestHostileInputs::fileLongerThanAnyPictureNeeds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("long.gif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file begins as a GIF within the limits for pictures, so that its length is the only
    // reason left to refuse it.
    QVERIFY(file.write(gifScreen(10, 10)) > 0);
    // Sparse: no disk is used for the length.
    QVERIFY(file.resize(pictureloader::maximumFileBytes + 1));
    // Closed before it is loaded, so that nothing written is still in this object's buffer.
    file.close();
    const LoadedPicture loaded = pictureloader::LoadPicture(path);
    QVERIFY(loaded.reason == Reason::FileTooLarge);
    // The file is one byte longer than 512 MiB, and the size is rounded up to 513 so that the
    // message does not name the same number twice.
    QCOMPARE(loaded.problem, QStringLiteral("The file is 513 MiB; picture files can be at most 512 MiB."));
}

void TestHostileInputs::pictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, loadedSize);
    QFETCH(QRgb, topLeft);
    QFETCH(QRgb, bottomLeft);
    QFETCH(Reason, reason);
    QFETCH(QString, problem);

    // From memory, as a decoder is fed, and from a file, as Change Picture reads it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name has no suffix, so the format has to be told from the content.
    const QString path = dir.filePath(QStringLiteral("picture"));
    QVERIFY(support::writeFile(path, bytes));

    // Both loads are done before the first comparison, and both must give the same result. Two
    // pictures are thus held at once, 512 MiB for the 8192 x 8192 row.
    for (const LoadedPicture &loaded : { pictureloader::LoadPictureData(bytes), pictureloader::LoadPicture(path) }) {
        // A failed QCOMPARE leaves the slot, so the order matters: the message comes first because
        // it says most about what went wrong.
        QCOMPARE(loaded.problem, problem);
        QCOMPARE(loaded.reason, reason);
        // A refusal must come without a picture, not with a part of one. The remaining columns
        // hold only fillers in that case.
        if (!problem.isEmpty()) {
            QVERIFY(loaded.picture.isNull());
            continue;
        }
        QCOMPARE(loaded.picture.size(), loadedSize);
        QCOMPARE(loaded.picture.pixel(0, 0), topLeft);
        QCOMPARE(loaded.picture.pixel(0, loadedSize.height() - 1), bottomLeft);
    }
}

void TestHostileInputs::unsetPixelsOfBmpsAreBlack_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The rows are written as they are seen, top row first, for expectedPicture. The files store
    // them the other way round, so the first bytes of the data below make the last string.
    QTest::addColumn<QStringList>("rows");

    // Stored bottom row first.
    QTest::newRow("RLE8: end of line early, a delta, end of picture early")
        << bmpFile(4, 3, 8, 1, palette, QByteArray::fromHex("0201" "0000" "0102" "00020101" "0103" "0001"))
        << QStringList{ "..3.", "2...", "11.." };
    // A run of three pixels of entry 2 fills the bottom row and the data ends there. The top row
    // is never reached and has to come out black, and the file still counts as readable.
    QTest::newRow("RLE8: the data stops without an end") << bmpFile(3, 2, 8, 1, palette, QByteArray::fromHex("0302"))
                                                         << QStringList{ "...", "222" };
    QTest::newRow("RLE8: nothing but the end") << bmpFile(2, 2, 8, 1, palette, QByteArray::fromHex("0001"))
                                               << QStringList{ "..", ".." };
    // The delta moves one pixel right, then a run of three alternates entries 1, 2, 1: that is
    // .121. at the bottom. After the end of line the absolute run gives 3, 0 and 1, and the end of
    // the picture leaves the last two pixels of the top row unset.
    QTest::newRow("RLE4: a delta, a run, end of line, an absolute run, end of picture early")
        << bmpFile(5, 2, 4, 2, palette, QByteArray::fromHex("00020100" "0312" "0000" "00033010" "0001"))
        << QStringList{ "301..", ".121." };
    // The bottom row is two pixels of three bytes, blue first, and two bytes of padding to a
    // multiple of four. Nothing follows for the top row.
    QTest::newRow("24 bits, the file ends after the bottom row")
        << bmpFile(2, 2, 24, 0, {}, QByteArray::fromHex("c80000ffffff0000")) << QStringList{ "..", "23" };
}

void TestHostileInputs::unsetPixelsOfBmpsAreBlack()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rle.bmp"));
    QVERIFY(support::writeFile(path, bytes));
    const QImage expected = expectedPicture(rows);
    // Whatever memory the decoder is given, the same picture each time.
    for (int run = 0; run < 4; ++run) {
        // Made anew in each round, because the load before it has drained the last one.
        Pipe pipe(bytes);
        for (const LoadedPicture &loaded :
             { pictureloader::LoadPictureData(bytes), pictureloader::LoadPicture(path), pictureloader::LoadPicture(&pipe) }) {
            QVERIFY2(loaded.ok(), qPrintable(loaded.problem));
            // Converted to one format first, since the loads may give another than that of the
            // expected picture, and the comparison is meant for the colours alone.
            QCOMPARE(loaded.picture.convertToFormat(QImage::Format_RGB32), expected);
        }
    }
}

void TestHostileInputs::refusedFiles_data()
{
    // Either a word that refusedFiles turns into something on disk, or a path starting with a
    // slash, which it links to.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("problem");

    QTest::newRow("missing") << "missing" << Reason::Missing << "The file does not exist.";
    QTest::newRow("link to nothing") << "dangling link" << Reason::Missing << "The file does not exist.";
    QTest::newRow("folder") << "folder" << Reason::Folder << "It is a folder, not a picture file.";
    QTest::newRow("named pipe, nobody writing") << "fifo" << Reason::NotOrdinaryFile << "It is a named pipe, not an ordinary file.";
    QTest::newRow("/dev/zero") << "/dev/zero" << Reason::NotOrdinaryFile << "It is a device, not an ordinary file.";
    // The size of 0 must not lead to the answer for an empty file, nor the 4096 of the next row to
    // that of an ordinary one.
    QTest::newRow("a /proc file, size 0")
        << "/proc/self/status" << Reason::NotOrdinaryFile << "It is a file the system makes up as it is read, not an ordinary file.";
    QTest::newRow("a /sys file, size 4096")
        << "/sys/kernel/uevent_seqnum" << Reason::NotOrdinaryFile
        << "It is a file the system makes up as it is read, not an ordinary file.";
    QTest::newRow("empty") << "empty" << Reason::Empty << "The file is empty.";
    QTest::newRow("not readable") << "unreadable" << Reason::CannotOpen
                                  << QStringLiteral("It could not be opened: %1.").arg(systemError(EACCES));
    QTest::newRow("path longer than PATH_MAX") << "long path" << Reason::CannotOpen
                                               << QStringLiteral("It could not be opened: %1.").arg(systemError(ENAMETOOLONG));
    QTest::newRow("links in a loop") << "loop" << Reason::CannotOpen
                                     << QStringLiteral("It could not be opened: %1.").arg(systemError(ELOOP));
}

void TestHostileInputs::refusedFiles()
{
    QFETCH(QString, fixture);
    QFETCH(Reason, reason);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Named .bmp, as the dialog would offer it.
    QString path = dir.filePath(QStringLiteral("x.bmp"));
    const QByteArray native = QFile::encodeName(path);
    // Puts what the row asks for at the path that is loaded. The fixture "missing" has no branch,
    // so nothing is created for it.
    if (fixture.startsWith(u'/')) {
        if (!QFileInfo::exists(fixture))
            QSKIP("not on this system");
        // The special files are reached through a link with a picture's name, so the loader has to
        // judge what the link leads to.
        QVERIFY(QFile::link(fixture, path));
    } else if (fixture == "dangling link") {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.bmp")), path));
    } else if (fixture == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.bmp")));
    } else if (fixture == "fifo") {
        // A plain open for reading waits on such a pipe until somebody opens it for writing, which
        // nobody does here. A loader that opened it that way would hang the test and not fail it.
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (fixture == "empty") {
        QVERIFY(support::writeFile(path, QByteArray()));
    } else if (fixture == "unreadable") {
        if (geteuid() == 0)
            QSKIP("root reads every file");
        // The content is a proper BMP, so only the missing right to read can be the reason for the
        // refusal.
        QVERIFY(support::writeFile(path, bmpFile(1, 1, 24, 0, {}, QByteArray(4, '\0'))));
        QVERIFY(QFile(path).setPermissions(QFileDevice::WriteOwner));
    } else if (fixture == "long path") {
        // With a PATH_MAX of 4096 this adds 2049 times two characters, 4098 in all, so the path is
        // too long wherever the folder lies. Nothing is created; the system refuses the path
        // itself.
        path = dir.path() + QStringLiteral("/d").repeated(PATH_MAX / 2 + 1) + QStringLiteral("/x.bmp");
    } else if (fixture == "loop") {
        // The two links point at each other. The first is made while its target does not exist
        // yet, which a symbolic link allows.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("y.bmp")), path));
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("y.bmp"))));
    }

    const LoadedPicture loaded = pictureloader::LoadPicture(path);
    QCOMPARE(loaded.problem, problem);
    QCOMPARE(loaded.reason, reason);
    QVERIFY(loaded.picture.isNull());
}

// Qt's GIF reader goes through every frame of a file before it decodes the
// first, recording each one's size: a file of millions of empty frames took
// hundreds of MiB and seconds. Only the first frame is used, and nothing
// after it is read.
void TestHostileInputs::gifReadEndsAfterItsFirstFrame()
{
    // Notes the furthest byte read.
    class Watched : public QBuffer
    {
    public:
        qint64 furthest = 0;

    protected:
        qint64 readData(char *data, qint64 maximum) override
        {
            // During the read pos() still stands where it began, so adding the count gives the end
            // of what was read. A failed read returns -1 and is counted as 0. The maximum is kept
            // because the loader may go back and read again.
            const qint64 read = QBuffer::readData(data, maximum);
            furthest = std::max(furthest, pos() + std::max<qint64>(read, 0));
            return read;
        }
    };
    // These files take about 12 bytes for each further frame, so this one has some 12 million. The
    // bound of 1 MiB below is thus far from its end.
    const QByteArray gif = support::gifOfManyFrames(4, 4, 1000000);
    Watched device;
    device.setData(gif);
    QVERIFY(device.open(QIODevice::ReadOnly));
    const LoadedPicture loaded = pictureloader::LoadPicture(&device);
    QVERIFY2(loaded.ok(), qPrintable(loaded.problem));
    QCOMPARE(loaded.picture.size(), QSize(4, 4));
    QCOMPARE(loaded.picture.pixel(0, 0), qRgb(255, 255, 255));
    // What is read of the file at most before its blocks are known.
    QVERIFY2(device.furthest <= 1024 * 1024, qPrintable(QStringLiteral("read %1 of %2 bytes").arg(device.furthest).arg(gif.size())));
}

// A decoder that runs out of memory fails as it does on damaged data; the
// message says which it was.
void TestHostileInputs::lackOfMemoryIsNotDamage()
{
#ifdef VELMORA_UNDER_SANITIZER
    QSKIP("the sanitizers cannot run under a limit of the address space");
#endif
    // 183 MiB decoded, from a few hundred bytes.
    const QByteArray jpeg = support::jpegOfScans(8000, 6000, 3, { { 0, 1, 2 } });
    // The first number in this file is the size of the whole address space of the process, in
    // pages. It is read after the JPEG has been built, so that its bytes are included.
    QFile statm(QStringLiteral("/proc/self/statm"));
    QVERIFY(statm.open(QIODevice::ReadOnly));
    const qint64 mapped = statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
    QVERIFY(mapped > 0);
    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_AS, &limit), 0);
    const rlimit before = limit;
    // The limit leaves 64 MiB beyond what is mapped now, which is room for the loader's work but
    // not for the 183 MiB of the picture.
    limit.rlim_cur = rlim_t(mapped + 64 * 1024 * 1024);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < limit.rlim_cur)
        QSKIP("the address space is limited already");
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again without special rights.
    QCOMPARE(::setrlimit(RLIMIT_AS, &limit), 0);
    const LoadedPicture starved = pictureloader::LoadPictureData(jpeg);
    // Lifted before anything is checked: a failed QCOMPARE leaves the slot, and the limit would
    // then stay on for the tests that follow.
    QCOMPARE(::setrlimit(RLIMIT_AS, &before), 0);

    QCOMPARE(starved.problem, QStringLiteral("There is not enough memory free to decode it."));
    QCOMPARE(starved.reason, Reason::NotEnoughMemory);
    QVERIFY(starved.picture.isNull());
    // The same bytes load once the limit is gone, which proves that the failure was due to memory
    // and not to the data.
    const LoadedPicture loaded = pictureloader::LoadPictureData(jpeg);
    QVERIFY2(loaded.ok(), qPrintable(loaded.problem));
    QCOMPARE(loaded.picture.size(), QSize(8000, 6000));
}

// Each way round a reader of Qt's, told once when velmora.load is asked for.
void TestHostileInputs::loadTellsItsChoices_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("told");
    const QByteArray comment = support::detail::jpegSegment(0xFE, QByteArray(60000, 'x'));
    const QByteArray jpeg = support::jpegOfScans(16, 16, 3, { { 0, 1, 2 } });

    // The ordinary case must stay silent, so an empty list is expected and any message makes the
    // row fail.
    QTest::newRow("baseline JPEG: nothing to tell") << jpeg << QStringList();
    QTest::newRow("GIF of many frames, cut after its first")
        << support::gifOfManyFrames(4, 4, 1000)
        << QStringList{ QStringLiteral("velmora.load: GIF cut after its first image: 34 of its 12035 bytes read") };
    // Five comments of 60000 bytes carry the later markers past the 262144 bytes of the head. The
    // JPEG is otherwise the one of the silent row, so the comments are the only cause of the
    // message.
    QTest::newRow("JPEG whose markers fill more than the head")
        << jpeg.left(2) + comment.repeated(5) + jpeg.mid(2)
        << QStringList{ QStringLiteral(
               "velmora.load: JPEG: its markers run past the first 262144 bytes read, walked on through the file") };
    // 100 x 75 blocks of 128 bytes for three components are 2880000 bytes, 2.7 MiB, told as 3.
    // With the picture's 1920000 bytes it is 4.6 MiB, told as 5.
    QTest::newRow("JPEG with its colours in separate scans")
        << support::jpegOfScans(800, 600, 3, { { 0 }, { 1 }, { 2 } })
        << QStringList{ QStringLiteral("velmora.load: decoding holds 3 MiB besides the picture (a JPEG with its colours "
                                       "in separate scans): 5 MiB in all, of at most 512 MiB") };
    // The file sets no pixel at all. Decoding into black and into white shows which pixels are
    // unset: they are those that differ between the two.
    QTest::newRow("RLE8 BMP, decoded twice")
        << bmpFile(2, 2, 8, 1, palette, QByteArray::fromHex("0001"))
        << QStringList{ QStringLiteral(
               "velmora.load: BMP decoded twice, into black and into white: its file may leave pixels unset") };
    QTest::newRow("PNG without its image data, memory to be had")
        << pngFile(20, 10, 8, 2)
        << QStringList{ QStringLiteral("velmora.load: decoding failed; the 17 MiB it may need can be had now: the data is damaged") };
}

void TestHostileInputs::loadTellsItsChoices()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, told);
    QStringList messages;
    // Set before the handler is installed, which writes through this pointer with no check for
    // null.
    loadMessages = &messages;
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.load.info=true"));
    const QtMessageHandler testLog = qInstallMessageHandler(recordLoad);
    (void)pictureloader::LoadPictureData(bytes);
    // Handler and rules are put back before the comparison. The list lives in this function, and a
    // failed QCOMPARE would otherwise return with a handler that still writes to it.
    qInstallMessageHandler(testLog);
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(messages, told);
}

void TestHostileInputs::clippedLineAtTheEndsOfInt_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("clip");
    // The pixels in the order of the walk, from the end nearer to `from`. In the first row the
    // line is 2147483695 pixels long to its end, more than an int can count, but the clip leaves
    // only the 55 from INT_MIN + 54 down to INT_MIN.
    QTest::addColumn<Pixels>("pixels");

    // The walk stepped past its last pixel in int, out of the range (UBSan).
    QTest::newRow("leftwards to INT_MIN")
        << QPoint(47, INT_MIN) << QPoint(INT_MIN, INT_MIN) << QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MIN + 54, INT_MIN + 54))
        << run(QPoint(INT_MIN + 54, INT_MIN), QPoint(-1, 0), 55);
    // Both ends lie within the clip, so nothing is cut off and the end of the range is met by the
    // walk alone. The row after it does the same at INT_MAX, in both directions at once.
    QTest::newRow("upwards to INT_MIN") << QPoint(7, INT_MIN + 2) << QPoint(7, INT_MIN)
                                        << QRect(QPoint(0, INT_MIN), QPoint(9, INT_MIN + 9))
                                        << run(QPoint(7, INT_MIN + 2), QPoint(0, -1), 3);
    QTest::newRow("diagonal to INT_MAX in both") << QPoint(INT_MAX - 2, INT_MAX - 2) << QPoint(INT_MAX, INT_MAX)
                                                 << QRect(QPoint(INT_MAX - 9, INT_MAX - 9), QPoint(INT_MAX, INT_MAX))
                                                 << run(QPoint(INT_MAX - 2, INT_MAX - 2), QPoint(1, 1), 3);
}

void TestHostileInputs::clippedLineAtTheEndsOfInt()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QRect, clip);
    QFETCH(Pixels, pixels);

    const ClippedLine line(from, to, clip);
    Pixels visited;
    // The walk is compared pixel by pixel and in order, so one that is doubled, left out or
    // visited from the wrong end fails.
    line.forEach([&](int x, int y) { visited << QPoint(x, y); });
    QCOMPARE(visited, pixels);
    // count, first and last must agree with what the walk visited. The rows all leave at least one
    // pixel inside the clip, which first() and last() of the expected list need.
    QCOMPARE(line.count(), pixels.size());
    QCOMPARE(line.first(), pixels.first());
    QCOMPARE(line.last(), pixels.last());
}

// Runs the tests under a QCoreApplication, which needs no display; QImage works without one.
QTEST_GUILESS_MAIN(TestHostileInputs)
#include "tst_hostileinputs.moc"
