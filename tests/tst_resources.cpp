/*
 * Compares what the resources functions hand out with the files behind them. The tests read those
 * files raw from the source directory, pick little-endian fields at fixed offsets, and check them
 * against fixed numbers or against what the loaders return. Further tests ask for numbers that
 * must give nothing, match the Windows resource script with the strings and the version record,
 * and rerun the generator script. No state passes from one test to another, so they can run in any
 * order.
 */
#include "resources/resources.h"
#include "resources/version.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

using resources::PictureKind;

// The macro has to expand to a string literal, because QStringLiteral pastes a prefix onto it.
static const QString kSourceDir = QStringLiteral(VELMORA_RESOURCES_DIR);

// Gives an empty array both for a file that cannot be opened and for an empty one. Callers check
// size or emptiness before they index into the result, so a missing file becomes a failed check.
static QByteArray readSourceFile(const QString &name)
{
    QFile file(kSourceDir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Does no bounds check: offset + 4 must not exceed the size of the data. The offset need not be
// aligned, and the host's byte order does not matter.
static quint32 le32(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

static quint16 le16(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a _data slot first, then runs its partner once per row; a slot without such a
    // partner runs once.
    void bitmapFileHeader_data();
    void bitmapFileHeader();
    void defaultPictureMatchesFileAndLayout();

    void iconDirectory_data();
    void iconDirectory();
    void iconOffersEverySize_data();
    void iconOffersEverySize();
    void largeIconKeepsSmallColours();

    void knownStrings_data();
    void knownStrings();
    void unknownNumbersNameNothing_data();
    void unknownNumbersNameNothing();
    void windowsResourcesAgreeWithLayer();

    void generatorReproducesCommittedFiles();
};

void TestResources::bitmapFileHeader_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<qint64>("expected");

    // 54 bytes of headers plus 67 rows of 540 bytes: 54 + 36180 = 36234. A row is 180 pixels of 3
    // bytes, already a multiple of 4, so it needs no padding.
    QTest::newRow("file size") << 2 << 4 << qint64(36234);
    QTest::newRow("pixel offset") << 10 << 4 << qint64(54);
    QTest::newRow("info header size") << 14 << 4 << qint64(40);
    QTest::newRow("width") << 18 << 4 << qint64(180);
    QTest::newRow("height positive, bottom-up") << 22 << 4 << qint64(67);
    QTest::newRow("planes") << 26 << 2 << qint64(1);
    QTest::newRow("bits per pixel") << 28 << 2 << qint64(24);
    QTest::newRow("uncompressed") << 30 << 4 << qint64(0);
    QTest::newRow("image size") << 34 << 4 << qint64(540 * 67);
    QTest::newRow("horizontal resolution") << 38 << 4 << qint64(3780);
    QTest::newRow("vertical resolution") << 42 << 4 << qint64(3780);
}

void TestResources::bitmapFileHeader()
{
    QFETCH(int, offset);
    QFETCH(int, bytes);
    QFETCH(qint64, expected);

    const QByteArray data = readSourceFile(QStringLiteral("default.bmp"));
    QCOMPARE(data.size(), 36234);
    QCOMPARE(data.left(2), QByteArray("BM"));
    // Four-byte fields go through qint32 so that a sign survives. A top-down bitmap stores its
    // height negated: -67 would read as 4294967229 unsigned, but shows as -67 here.
    const qint64 value = bytes == 2 ? qint64(le16(data, offset)) : qint64(qint32(le32(data, offset)));
    QCOMPARE(value, expected);
}

void TestResources::defaultPictureMatchesFileAndLayout()
{
    const QByteArray data = readSourceFile(QStringLiteral("default.bmp"));
    QCOMPARE(data.size(), 36234);
    const QImage picture = resources::LoadResPicture(101, PictureKind::Bitmap);
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(180, 67));

    int white = 0;
    // Picture row 0 starts at 54 + 66 * 540 = 35694 in the file, and row 66 at 54.
    for (int y = 0; y < 67; ++y) {
        // The file stores the bottom row first.
        const char *row = data.constData() + 54 + (66 - y) * 540;
        for (int x = 0; x < 180; ++x) {
            const QRgb decoded = picture.pixel(x, y);
            // The file keeps a pixel as blue, green, red, hence the reversed indexes. qRgb sets
            // alpha to 255, so the comparison also demands that the decoded pixel is opaque.
            const QRgb stored = qRgb(uchar(row[3 * x + 2]), uchar(row[3 * x + 1]), uchar(row[3 * x]));
            if (decoded != stored)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs from the file").arg(x).arg(y)));
            const QRgb colour = decoded & 0xFFFFFF;
            if (colour == 0xFFFFFF) {
                ++white;
                if (y < 30 || y > 39 || x < 47 || x > 119)
                    QFAIL(qPrintable(QStringLiteral("white pixel (%1, %2) outside the lettering box").arg(x).arg(y)));
            } else if (colour != 0) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is neither black nor white").arg(x).arg(y)));
            }
        }
    }
    // Without a lower limit, a wholly black picture would pass the loop if the file were black
    // too.
    QVERIFY2(white >= 100, qPrintable(QStringLiteral("only %1 white pixels").arg(white)));
}

void TestResources::iconDirectory_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("sha256"); // of the image as stored, where it must never change

    QTest::newRow("16 pixels, 256 colours")
        << 0 << 16 << 8 << QByteArray("5b4fba075c137c7f52ee6bf32ba421a2992c98ea2451667f3067e24ed9fd4cde");
    QTest::newRow("32 pixels, 16 colours")
        << 1 << 32 << 4 << QByteArray("b889e77e3e57f801c0c2552025d09d84bc756ebca7911f8bbef5bd723c71a402");
    // An empty hash leaves out the byte-exact comparison, so this row and those below check only
    // the structure of the image.
    QTest::newRow("48 pixels, 16 colours") << 2 << 48 << 4 << QByteArray();
    QTest::newRow("64 pixels, 16 colours") << 3 << 64 << 4 << QByteArray();
    QTest::newRow("128 pixels, 16 colours") << 4 << 128 << 4 << QByteArray();
    QTest::newRow("256 pixels, 16 colours") << 5 << 256 << 4 << QByteArray();
}

void TestResources::iconDirectory()
{
    QFETCH(int, entry);
    QFETCH(int, size);
    QFETCH(int, bits);
    QFETCH(QByteArray, sha256);

    const QByteArray data = readSourceFile(QStringLiteral("velmora.ico"));
    QVERIFY(data.size() >= 6 + 6 * 16);
    QCOMPARE(le16(data, 0), quint16(0));
    QCOMPARE(le16(data, 2), quint16(1));
    QCOMPARE(le16(data, 4), quint16(6));

    const int at = 6 + 16 * entry;
    // A byte each: 0 stands for 256.
    QCOMPARE(int(uchar(data[at])), size % 256);
    QCOMPARE(int(uchar(data[at + 1])), size % 256);
    // The colour count is one byte as well: 4 bits give 16, while the 256 colours of 8 bits do not
    // fit and are stored as 0.
    QCOMPARE(int(uchar(data[at + 2])), bits < 8 ? 1 << bits : 0);
    QCOMPARE(le16(data, at + 4), quint16(1));
    QCOMPARE(int(le16(data, at + 6)), bits);
    // Widened to 64 bits so that offset + length cannot wrap around, however large the two stored
    // values are.
    const qint64 length = le32(data, at + 8);
    const qint64 offset = le32(data, at + 12);
    QVERIFY(offset + length <= data.size());

    // Rows are padded to whole 32-bit words. At 48 pixels and 4 bits, a colour row takes (192 +
    // 31) / 32 * 4 = 24 bytes, and a mask row (48 + 31) / 32 * 4 = 8 bytes, not the 6 its bits
    // would fill.
    const int xorStride = (size * bits + 31) / 32 * 4;
    const int andStride = (size + 31) / 32 * 4;
    const int paletteBytes = 4 << bits;
    // For the 16 pixel image this is 40 + 1024 + 16 * 16 + 4 * 16 = 1384 bytes: header, palette,
    // colours, mask.
    QCOMPARE(length, qint64(40 + paletteBytes + xorStride * size + andStride * size));
    // The program's icon proper stays the drawing it has always been.
    if (!sha256.isEmpty())
        QCOMPARE(QCryptographicHash::hash(data.mid(offset, length), QCryptographicHash::Sha256).toHex(), sha256);

    QCOMPARE(le32(data, offset), quint32(40));
    QCOMPARE(qint32(le32(data, offset + 4)), size);
    QCOMPARE(qint32(le32(data, offset + 8)), 2 * size); // XOR image plus mask
    QCOMPARE(int(le16(data, offset + 14)), bits);
    QCOMPARE(le32(data, offset + 16), quint32(0));

    // Corners see through, the middle does not; mask rows run bottom-up too.
    const qint64 mask = offset + 40 + paletteBytes + xorStride * size;
    // Reads one mask bit, 1 meaning transparent. The leftmost pixel is the top bit of its byte: in
    // the 48 pixel image, (24, 24) lies in stored row 23, byte 3, bit 7.
    const auto maskBit = [&](int x, int y) {
        return (uchar(data[mask + (size - 1 - y) * andStride + x / 8]) >> (7 - x % 8)) & 1;
    };
    QCOMPARE(maskBit(0, 0), 1);
    QCOMPARE(maskBit(size - 1, size - 1), 1);
    QCOMPARE(maskBit(size / 2, size / 2), 0);
}

void TestResources::iconOffersEverySize_data()
{
    QTest::addColumn<qint16>("number");

    QTest::newRow("icon 101") << qint16(101);
    QTest::newRow("icon 1") << qint16(1);
}

// Each size its own drawing, so that no launcher scales one up.
void TestResources::iconOffersEverySize()
{
    QFETCH(qint16, number);

    const QIcon icon = resources::LoadResIcon(number);
    QVERIFY(!icon.isNull());
    QList<QSize> sizes = icon.availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{ QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128),
                                   QSize(256, 256) }));

    // Asked for a single image, the layer has to pick the largest one. Its corner must be fully
    // transparent and its middle fully opaque.
    const QImage largest = resources::LoadResPicture(number, PictureKind::Icon);
    QCOMPARE(largest.size(), QSize(256, 256));
    QCOMPARE(qAlpha(largest.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(largest.pixel(128, 128)), 255);
}

// Drawn again, hard-edged, not scaled up with blending: the largest image
// has no colour the 32 pixel one lacks, and the same layout.
void TestResources::largeIconKeepsSmallColours()
{
    QImageReader reader(QStringLiteral(":/velmora.ico"));
    QImage small, large;
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
        // One common format makes the pixel values of both images comparable, alpha included,
        // whatever palettes they were stored with.
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        if (image.width() == 32)
            small = image;
        else if (image.width() == 256)
            large = image;
    }
    QVERIFY(!small.isNull());
    QVERIFY(!large.isNull());

    QSet<QRgb> smallColours;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            smallColours.insert(small.pixel(x, y));
    QSet<QRgb> largeColours;
    for (int y = 0; y < large.height(); ++y) {
        for (int x = 0; x < large.width(); ++x) {
            const QRgb colour = large.pixel(x, y);
            if (!smallColours.contains(colour))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is #%3, a colour the 32 pixel image lacks")
                                     .arg(x).arg(y).arg(colour, 8, 16, QLatin1Char('0'))));
            largeColours.insert(colour);
        }
    }
    // The loop has shown that the large image adds no colour; equality also demands that it lost
    // none.
    QCOMPARE(largeColours, smallColours);
    // The same design in the same places: corner, rim, field, the dot with
    // its highlight, and the source.
    for (const QPoint at : { QPoint(0, 0), QPoint(16, 0), QPoint(16, 3), QPoint(10, 9), QPoint(12, 9),
                             QPoint(26, 26), QPoint(27, 27) }) {
        // A small pixel covers an 8 by 8 block of the large image, as 256 / 32 = 8. Adding 4
        // samples inside the block, not on its edge: (10, 9) becomes (84, 76).
        const QPoint there = at * 8 + QPoint(4, 4);
        QVERIFY2(large.pixel(there) == small.pixel(at),
                 qPrintable(QStringLiteral("(%1, %2) differs from (%3, %4) of the small image")
                                .arg(there.x()).arg(there.y()).arg(at.x()).arg(at.y())));
    }
}

void TestResources::knownStrings_data()
{
    QTest::addColumn<qint16>("number");
    QTest::addColumn<QString>("text");

    QTest::newRow("open dialog filter") << qint16(101)
                                        << "Graphic Files (*.bmp*; *.jpg*; *.gif*)|*.bmp*;*.jpg*;*.gif*";
    QTest::newRow("board size") << qint16(102) << "8925,4860";
}

void TestResources::knownStrings()
{
    QFETCH(qint16, number);
    QFETCH(QString, text);
    QCOMPARE(resources::LoadResString(number), text);
}

// Chooses the loader for a row. Icon asks LoadResPicture for one image, IconSet asks LoadResIcon
// for the whole icon.
enum class Lookup { Bitmap, Icon, IconSet, String };
Q_DECLARE_METATYPE(Lookup)

void TestResources::unknownNumbersNameNothing_data()
{
    QTest::addColumn<Lookup>("lookup");
    QTest::addColumn<qint16>("number");

    QTest::newRow("bitmap 0") << Lookup::Bitmap << qint16(0);
    // Numbers count per kind: 1 names an icon, so asking for it as a bitmap must still find
    // nothing.
    QTest::newRow("bitmap 1, only an icon") << Lookup::Bitmap << qint16(1);
    QTest::newRow("bitmap 102") << Lookup::Bitmap << qint16(102);
    QTest::newRow("bitmap -1") << Lookup::Bitmap << qint16(-1);
    QTest::newRow("picture icon 0") << Lookup::Icon << qint16(0);
    QTest::newRow("picture icon 102") << Lookup::Icon << qint16(102);
    QTest::newRow("picture icon -1") << Lookup::Icon << qint16(-1);
    QTest::newRow("icon 0") << Lookup::IconSet << qint16(0);
    QTest::newRow("icon 2") << Lookup::IconSet << qint16(2);
    QTest::newRow("icon -1") << Lookup::IconSet << qint16(-1);
    QTest::newRow("string 0") << Lookup::String << qint16(0);
    QTest::newRow("string 1") << Lookup::String << qint16(1);
    QTest::newRow("string 103") << Lookup::String << qint16(103);
    QTest::newRow("string -1") << Lookup::String << qint16(-1);
}

void TestResources::unknownNumbersNameNothing()
{
    QFETCH(Lookup, lookup);
    QFETCH(qint16, number);

    switch (lookup) {
    case Lookup::Bitmap:
        QVERIFY(resources::LoadResPicture(number, PictureKind::Bitmap).isNull());
        break;
    case Lookup::Icon:
        QVERIFY(resources::LoadResPicture(number, PictureKind::Icon).isNull());
        break;
    case Lookup::IconSet:
        QVERIFY(resources::LoadResIcon(number).isNull());
        break;
    case Lookup::String:
        QVERIFY(resources::LoadResString(number).isEmpty());
        break;
    }
}

// The Windows build reads velmora.rc, everyone else the layer: they must agree.
void TestResources::windowsResourcesAgreeWithLayer()
{
    QString rc = QString::fromUtf8(readSourceFile(QStringLiteral("velmora.rc")));
    QVERIFY(!rc.isEmpty());
    // The script takes its version from version.h, as the resource compiler would.
    QVERIFY(rc.contains(QStringLiteral("#include \"resources/version.h\"")));
    const QList<QPair<QString, QString>> versionMacros = {
        { QStringLiteral("VELMORA_VERSION_MAJOR"), QString::number(VELMORA_VERSION_MAJOR) },
        { QStringLiteral("VELMORA_VERSION_MINOR"), QString::number(VELMORA_VERSION_MINOR) },
        { QStringLiteral("VELMORA_VERSION_PATCH"), QString::number(VELMORA_VERSION_PATCH) },
        { QStringLiteral("VELMORA_VERSION_TWEAK"), QString::number(VELMORA_VERSION_TWEAK) },
        { QStringLiteral("VELMORA_VERSION_TEXT"), QStringLiteral("\"" VELMORA_VERSION_TEXT "\"") },
    };
    // Word boundaries keep a name from being replaced inside a longer identifier. This has to come
    // before the matching below, whose patterns accept digits and quoted text but no macro names.
    for (const auto &[name, value] : versionMacros)
        rc.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name)), value);

    // Matches a number and a quoted text alone on a line; the multiline option lets ^ and $ apply
    // to each line.
    const QRegularExpression stringLine(QStringLiteral(R"re(^\s*(\d+)\s+"([^"]*)"\s*$)re"),
                                        QRegularExpression::MultilineOption);
    int strings = 0;
    for (auto it = stringLine.globalMatch(rc); it.hasNext();) {
        const auto match = it.next();
        QCOMPARE(resources::LoadResString(qint16(match.captured(1).toInt())), match.captured(2));
        ++strings;
    }
    // A pattern that matched nothing would leave the loop without a single comparison, so the
    // count is checked too. Adding a string to the script means raising it.
    QCOMPARE(strings, 2);

    const auto value = [&](const char *key) {
        const QRegularExpression re(QStringLiteral(R"re(VALUE\s+"%1"\s*,\s*"([^"]*)")re").arg(QLatin1String(key)));
        return re.match(rc).captured(1);
    };
    // Joins the four numbers after a keyword with dots, so 2,0,1,0 becomes 2.0.1.0. mid(1) drops
    // the whole match and keeps the groups; without a match the result is empty.
    const auto numbers = [&](const char *key) {
        const QRegularExpression re(QStringLiteral(R"re(^%1\s+(\d+),\s*(\d+),\s*(\d+),\s*(\d+))re").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption);
        return re.match(rc).capturedTexts().mid(1).join(QLatin1Char('.'));
    };
    const resources::VersionRecord &record = resources::versionRecord();
    QCOMPARE(record.fileVersion, QStringLiteral("%1.%2.%3.%4").arg(VELMORA_VERSION_MAJOR).arg(VELMORA_VERSION_MINOR)
                                     .arg(VELMORA_VERSION_PATCH).arg(VELMORA_VERSION_TWEAK));
    // Minor in two digits: 2.0 is "2.00".
    QCOMPARE(record.fileVersionText, QStringLiteral("%1.%2").arg(VELMORA_VERSION_MAJOR).arg(VELMORA_VERSION_MINOR, 2, 10, QLatin1Char('0')));
    QCOMPARE(numbers("FILEVERSION"), record.fileVersion);
    QCOMPARE(numbers("PRODUCTVERSION"), record.productVersion);
    QCOMPARE(value("ProductName"), QStringLiteral("Velmora"));
    QCOMPARE(value("ProductName"), record.productName);
    QCOMPARE(value("FileVersion"), record.fileVersionText);
    QCOMPARE(value("ProductVersion"), record.productVersionText);
    QCOMPARE(value("CompanyName"), record.companyName);
    QCOMPARE(value("InternalName"), record.internalName);
    QCOMPARE(value("OriginalFilename"), record.originalFilename);
    // Rules out agreement by absence, with the name missing from the script and empty in the
    // record.
    QVERIFY(!record.companyName.isEmpty());
}

// Points the script at a temporary directory and compares what it writes there with the committed
// files, byte for byte.
void TestResources::generatorReproducesCommittedFiles()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is not on the PATH");
    QTemporaryDir out;
    QVERIFY(out.isValid());

    QProcess generator;
    generator.start(python, {kSourceDir + QStringLiteral("/make_resources.py"), out.path()});
    QVERIFY(generator.waitForFinished(-1));
    // The exit code means something only after a normal exit, so both are checked; the script's
    // error output becomes the failure message.
    QVERIFY2(generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0,
             generator.readAllStandardError().constData());

    for (const QString &name : {QStringLiteral("default.bmp"), QStringLiteral("velmora.ico")}) {
        QFile made(out.filePath(name));
        QVERIFY2(made.open(QIODevice::ReadOnly), qPrintable(name));
        const QByteArray committed = readSourceFile(name);
        QVERIFY2(!committed.isEmpty(), qPrintable(name));
        QVERIFY2(made.readAll() == committed, qPrintable(name + QStringLiteral(" differs from the generator's output")));
    }
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
