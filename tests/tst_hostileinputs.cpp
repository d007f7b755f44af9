// Inputs at the edges of what the program takes: picture files whose headers
// claim sizes past the limits or store their rows upside down, and lines that
// run to the ends of the int range. Each once broke the loader or the line
// rasteriser.

#include "platform/pictureloader.h"
#include "render/lineraster.h"
#include "support/files.h"

#include <QList>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using lineraster::ClippedLine;

using Pixels = QList<QPoint>;

namespace {

// `count` pixels from `start`, one `step` apart.
Pixels run(QPoint start, QPoint step, int count)
{
    Pixels pixels;
    for (int i = 0; i < count; ++i)
        pixels << QPoint(int(qint64(start.x()) + qint64(step.x()) * i), int(qint64(start.y()) + qint64(step.y()) * i));
    return pixels;
}

} // namespace

class TestHostileInputs : public QObject
{
    Q_OBJECT

private slots:
    void pictures_data();
    void pictures();
    void clippedLineAtTheEndsOfInt_data();
    void clippedLineAtTheEndsOfInt();
};

void TestHostileInputs::pictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("loadedSize");
    QTest::addColumn<QRgb>("topLeft");
    QTest::addColumn<QRgb>("bottomLeft");
    QTest::addColumn<QString>("problem");

    // Qt's reader reports 6 x 32; the decoder makes the 55249 x 32 logical screen.
    QTest::newRow("GIF whose logical screen is wider than the limit")
        << QByteArray::fromHex("474946383961d1d72000f0000000ffd7ff005a21f904010a0001002c000000000600050081004cff3c"
                               "14e1a502172b473004c1510c41701443101cc51004473104ffffff003b")
        << QSize() << QRgb(0) << QRgb(0)
        << QStringLiteral("It is 55249 × 32 pixels; pictures can be at most 32767 pixels wide and high.");
    // Qt's reader gives a top-down BMP's height negative, as stored.
    QTest::newRow("top-down BMP, 2 x 2, 24 bits")
        << QByteArray::fromHex("424d4600000000000000360000002800000002000000feffffff010018000000000010000000"
                               "130b0000130b000000000000000000000000ff00ff000000ff0000ffffff0000")
        << QSize(2, 2) << qRgb(255, 0, 0) << qRgb(0, 0, 255) << QString();
    QTest::newRow("top-down BMP 40000 rows high")
        << QByteArray::fromHex("424d760000000000000036000000280000000a000000c063ffff010018000000000040000000"
                               "130b0000130b00000000000000000000")
               + QByteArray(64, '\0')
        << QSize() << QRgb(0) << QRgb(0)
        << QStringLiteral("It is 10 × 40000 pixels; pictures can be at most 32767 pixels wide and high.");
    QTest::newRow("top-down BMP 12000 x 12000")
        << QByteArray::fromHex("424d76000000000000003600000028000000e02e000020d1ffff010018000000000040000000"
                               "130b0000130b00000000000000000000")
               + QByteArray(64, '\0')
        << QSize() << QRgb(0) << QRgb(0) << QStringLiteral("At 12000 × 12000 pixels it is too large to fit in memory.");
}

void TestHostileInputs::pictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, loadedSize);
    QFETCH(QRgb, topLeft);
    QFETCH(QRgb, bottomLeft);
    QFETCH(QString, problem);

    // From memory, as a decoder is fed, and from a file, as Change Picture reads it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture"));
    QVERIFY(support::writeFile(path, bytes));

    for (const LoadedPicture &loaded : { pictureloader::LoadPictureData(bytes), pictureloader::LoadPicture(path) }) {
        QCOMPARE(loaded.problem, problem);
        if (!problem.isEmpty()) {
            QVERIFY(loaded.picture.isNull());
            continue;
        }
        QCOMPARE(loaded.picture.size(), loadedSize);
        QCOMPARE(loaded.picture.pixel(0, 0), topLeft);
        QCOMPARE(loaded.picture.pixel(0, loadedSize.height() - 1), bottomLeft);
    }
}

void TestHostileInputs::clippedLineAtTheEndsOfInt_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<Pixels>("pixels");

    // The walk stepped past its last pixel in int, out of the range (UBSan).
    QTest::newRow("leftwards to INT_MIN")
        << QPoint(47, INT_MIN) << QPoint(INT_MIN, INT_MIN) << QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MIN + 54, INT_MIN + 54))
        << run(QPoint(INT_MIN + 54, INT_MIN), QPoint(-1, 0), 55);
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
    line.forEach([&](int x, int y) { visited << QPoint(x, y); });
    QCOMPARE(visited, pixels);
    QCOMPARE(line.count(), pixels.size());
    QCOMPARE(line.first(), pixels.first());
    QCOMPARE(line.last(), pixels.last());
}

QTEST_GUILESS_MAIN(TestHostileInputs)
#include "tst_hostileinputs.moc"
