/*
 * Checks line rasterising and surface drawing by comparing pixels with an answer found another
 * way: literal lists, the plain walk in walkPixels, an unclipped or larger drawing, or a second
 * surface with its own pixels. Small helpers turn a segment or the difference of two images into a
 * list of points. A list from a walk keeps the drawing order, while one scanned from an image is
 * in row order, so the walk is sorted by row before the two are compared. Functions ending in
 * _data supply the rows that the test of the same name fetches. The random tests use fixed seeds
 * and print the failing segment or calculation, so that a failure can be run again.
 */
#include "render/lineraster.h"
#include "render/picturesurface.h"

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <climits>
#include <iterator>
#include <vector>

using lineraster::ClippedLine;

using Pixels = QList<QPoint>;

// Collects the points in visiting order, starting at `from`. The test class has a slot of the same
// name that hides this function, so its members call it with a leading `::`.
static Pixels linePixels(QPoint from, QPoint to, const QRect &clip)
{
    Pixels pixels;
    ClippedLine(from, to, clip).forEach([&](int x, int y) { pixels << QPoint(x, y); });
    return pixels;
}

// Both corners are included. The segments walked against it end within a few thousand pixels of
// the origin, so it cuts nothing off them and the result is the unclipped line.
static const QRect everywhere(QPoint(-1000000, -1000000), QPoint(1000000, 1000000));

// The walk written out plainly: at step t along the major axis the minor
// offset is t * minor / major rounded, a half rounding away from `from`; the
// pixels of it inside `clip`, in order. Only steps over the clip's span are
// tried, so that segments of any length stay cheap.
static Pixels walkPixels(QPoint from, QPoint to, const QRect &clip)
{
    // Widened before subtracting: INT_MAX - INT_MIN is 4294967295, which does not fit an int.
    const qint64 dx = qint64(to.x()) - from.x();
    const qint64 dy = qint64(to.y()) - from.y();
    // A tie goes to x. On an exact diagonal both axes advance together, so either choice gives the
    // same pixels.
    const bool xMajor = qAbs(dx) >= qAbs(dy);
    const qint64 major = xMajor ? dx : dy;
    const qint64 minor = xMajor ? dy : dx;
    const qint64 majorFrom = xMajor ? from.x() : from.y();
    const qint64 minorFrom = xMajor ? from.y() : from.x();
    const qint64 majorTo = xMajor ? to.x() : to.y();
    // The steps worth trying are those shared by the segment and the clip on the major axis. If
    // they share none, low exceeds high and the loop below does not run.
    const qint64 low = std::max<qint64>(std::min(majorFrom, majorTo), xMajor ? clip.left() : clip.top());
    const qint64 high = std::min<qint64>(std::max(majorFrom, majorTo), xMajor ? clip.right() : clip.bottom());
    Pixels pixels;
    // Counting from zero and mapping to a coordinate keeps the order from `from` to `to`: a
    // segment that runs backwards starts at high and goes down.
    for (qint64 i = 0; i <= high - low; ++i) {
        const qint64 coordinate = major < 0 ? high - i : low + i;
        // Below 2^64: both factors are below 2^32.
        const quint64 product = quint64(qAbs(coordinate - majorFrom)) * quint64(qAbs(minor));
        // The length is zero just when both ends are the same point, since the major axis is the
        // longer one. The offset then stays 0 and that point is the whole walk.
        const quint64 length = quint64(qAbs(major));
        quint64 offset = 0;
        if (length != 0) {
            offset = product / length;
            // Rounds without fractions. From (0,0) to (4,2) at x = 1 the product is 2, the
            // quotient 0 and the remainder 2; twice 2 reaches the length 4, so the offset becomes
            // 1 and the pixel is (1,1).
            if (2 * (product % length) >= length)
                ++offset;
        }
        // The sign is applied after rounding the magnitude, so a half moves away from the start in
        // either direction. From (4,2) to (0,0) at x = 3 the offset is again 1, giving y = 1.
        const qint64 other = minorFrom + (minor < 0 ? -qint64(offset) : qint64(offset));
        const qint64 x = xMajor ? coordinate : other;
        const qint64 y = xMajor ? other : coordinate;
        // The minor axis has not been limited yet, so the full test is needed here. It runs on
        // 64-bit values, and what passes lies inside an int rectangle, so the casts lose nothing.
        if (x >= clip.left() && x <= clip.right() && y >= clip.top() && y <= clip.bottom())
            pixels << QPoint(int(x), int(y));
    }
    return pixels;
}

// A line set up with the portable wide arithmetic or the one the compiler offers.
static ClippedLine makeLine(bool portable, QPoint from, QPoint to, const QRect &clip)
{
    // The extra argument carries no data; its type selects the constructor that uses the portable
    // arithmetic.
    if (portable)
        return ClippedLine(from, to, clip, lineraster::detail::PortableArithmetic());
    return ClippedLine(from, to, clip);
}

// The pixels where two images of one size differ.
static Pixels changedPixels(const QImage &before, const QImage &after)
{
    // Scanned row by row, so the list is ordered by y and then x, whatever order the pixels were
    // drawn in.
    Pixels pixels;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                pixels << QPoint(x, y);
    return pixels;
}

// Uniting with a null rectangle gives the other one, so the first point sets the box. An empty
// list returns the null rectangle, which is also what clippedLineEqualsUnclipped expects from
// bounds() when a line misses the clip.
static QRect boundingBox(const Pixels &pixels)
{
    QRect box;
    for (const QPoint &p : pixels)
        box |= QRect(p, QSize(1, 1));
    return box;
}

// One step of a drawing script for strokesOverSharedPicture. The kind decides which fields count:
// Width takes the pen width from x1, Point uses x1, y1 and colour, Line uses all of them, and
// Clear uses none.
struct Stroke
{
    enum Kind { Width, Point, Line, Clear } kind;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    qint32 colour = 0;
};
// Lets a whole script be stored as a test data column and fetched again by type.
Q_DECLARE_METATYPE(QList<Stroke>)

class TestPictureSurface : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the private slots as tests in the order declared here. A slot ending in _data is
    // not a test itself but is called first to build the rows for its namesake.
    void pointOutsideIsMinusOne_data();
    void pointOutsideIsMinusOne();
    void coloursKeepTheirChannels();
    void noColourDrawsNothing();
    void linePixels_data();
    void linePixels();
    void clippedLineEqualsUnclipped();
    void everyGridSegmentMatchesWalk_data();
    void everyGridSegmentMatchesWalk();
    void segmentsAtTheIntLimits_data();
    void segmentsAtTheIntLimits();
    void portableArithmeticMatchesNative();
    void drawnLineEqualsSteppedLine();
    void clippedLineFarOutside_data();
    void clippedLineFarOutside();
    void widePenEqualsUnclipped_data();
    void widePenEqualsUnclipped();
    void edgeBandCoversLastTwoRowsAndColumns();
    void changedRectangleIsWhatChanged_data();
    void changedRectangleIsWhatChanged();
    void pictureAndKeptDrawing();
    void pictureOnFixedSizeSurface();
    void strokesOverSharedPicture_data();
    void strokesOverSharedPicture();
    void pictureFormatsReadBack_data();
    void pictureFormatsReadBack();
};

// The surface in the test is 8 x 5, so x = 8 and y = 5 are the first coordinates outside; an
// off-by-one in the range check shows in those rows.
void TestPictureSurface::pointOutsideIsMinusOne_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::newRow("left of the surface") << QPoint(-1, 2);
    QTest::newRow("above") << QPoint(3, -1);
    QTest::newRow("one past the right edge") << QPoint(8, 2);
    QTest::newRow("one below the bottom") << QPoint(3, 5);
    QTest::newRow("beyond the corner") << QPoint(8, 5);
    // Multiplying this y by a row of 8 pixels would not fit an int, so the row also covers a pixel
    // index formed before the range is checked.
    QTest::newRow("far away") << QPoint(-2000000000, 2000000000);
}

void TestPictureSurface::pointOutsideIsMinusOne()
{
    QFETCH(QPoint, point);
    PictureSurface surface(QSize(8, 5), 0x123456);
    surface.Cls();
    QCOMPARE(surface.Point(point.x(), point.y()), -1);
    // The last and first pixels must still read as the back colour, which shows that the -1
    // answers do not begin one pixel too early.
    QCOMPARE(surface.Point(7, 4), 0x123456);
    QCOMPARE(surface.Point(0, 0), 0x123456);
}

void TestPictureSurface::coloursKeepTheirChannels()
{
    PictureSurface surface(QSize(4, 4), 0);
    // Surface colours hold red in the lowest byte, the reverse of QRgb: 0x332211 is red 0x11,
    // green 0x22 and blue 0x33. The three differ so that swapped channels are noticed.
    surface.PSet(1, 2, 0x00332211);
    QCOMPARE(surface.Point(1, 2), 0x00332211);
    QCOMPARE(surface.image().pixel(1, 2), qRgb(0x11, 0x22, 0x33));
    surface.Line(0, 0, 3, 0, 0x0000FF);
    // Reading x = 3 also checks that a line includes its end point.
    QCOMPARE(surface.image().pixel(3, 0), qRgb(255, 0, 0));
    QCOMPARE(surface.Point(3, 0), 0x0000FF);
}

void TestPictureSurface::noColourDrawsNothing()
{
    PictureSurface surface(QSize(6, 6), 0x0000FF);
    int reports = 0;
    surface.setChangeListener([&](const PictureSurface::Change &) { ++reports; });
    // The deep copy separates the reference from the surface's pixels, so later drawing cannot
    // change both.
    const QImage before = surface.image().copy();
    // A drawable colour lies in 0 to 0xFFFFFF. These are a negative value, the first value above
    // the range, and the sign bit alone; each must leave the pixels alone and send no report.
    for (qint32 colour : { qint32(-1), qint32(0x01000000), qint32(0x80000000) }) {
        surface.PSet(2, 2, colour);
        surface.Line(0, 0, 5, 5, colour);
        // The same calls are repeated with a wide pen, so that the colour check is tried for wide
        // strokes too. The width goes back to 1 afterwards so that the next colour starts with the
        // thin pen.
        surface.setDrawWidth(5);
        surface.PSet(2, 2, colour);
        surface.Line(0, 5, 5, 0, colour);
        surface.setDrawWidth(1);
    }
    QCOMPARE(surface.image(), before);
    QCOMPARE(reports, 0);
}

void TestPictureSurface::linePixels_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // The pixels are listed in walking order, from the first end to the last, because the test
    // compares order as well as position.
    QTest::addColumn<Pixels>("pixels");

    QTest::newRow("single point") << QPoint(3, 3) << QPoint(3, 3) << Pixels{ { 3, 3 } };
    QTest::newRow("horizontal, rightwards") << QPoint(1, 2) << QPoint(4, 2)
                                            << Pixels{ { 1, 2 }, { 2, 2 }, { 3, 2 }, { 4, 2 } };
    QTest::newRow("horizontal, leftwards") << QPoint(4, 2) << QPoint(2, 2) << Pixels{ { 4, 2 }, { 3, 2 }, { 2, 2 } };
    QTest::newRow("vertical, upwards") << QPoint(3, 5) << QPoint(3, 2)
                                       << Pixels{ { 3, 5 }, { 3, 4 }, { 3, 3 }, { 3, 2 } };
    QTest::newRow("diagonal, down-left") << QPoint(5, 0) << QPoint(2, 3)
                                         << Pixels{ { 5, 0 }, { 4, 1 }, { 3, 2 }, { 2, 3 } };
    QTest::newRow("shallow, no halves") << QPoint(0, 0) << QPoint(5, 2)
                                        << Pixels{ { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 1 }, { 4, 2 }, { 5, 2 } };
    QTest::newRow("shallow, halves step away from the start")
        << QPoint(0, 0) << QPoint(4, 2) << Pixels{ { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4, 2 } };
    // Not the previous list reversed: the halves at x = 1 and x = 3 round away from the other end
    // now. Forwards the line has (1,1) and (3,2), backwards (3,1) and (1,0), so swapping the ends
    // of a segment changes its pixels.
    QTest::newRow("same segment drawn from the other end")
        << QPoint(4, 2) << QPoint(0, 0) << Pixels{ { 4, 2 }, { 3, 1 }, { 2, 1 }, { 1, 0 }, { 0, 0 } };
    QTest::newRow("steep, down-right") << QPoint(0, 0) << QPoint(2, 4)
                                       << Pixels{ { 0, 0 }, { 1, 1 }, { 1, 2 }, { 2, 3 }, { 2, 4 } };
    QTest::newRow("steep, up-left") << QPoint(2, 4) << QPoint(0, 0)
                                    << Pixels{ { 2, 4 }, { 1, 3 }, { 1, 2 }, { 0, 1 }, { 0, 0 } };
    QTest::newRow("shallow, up-right") << QPoint(0, 3) << QPoint(6, 1)
                                       << Pixels{ { 0, 3 }, { 1, 3 }, { 2, 2 }, { 3, 2 }, { 4, 2 }, { 5, 1 }, { 6, 1 } };
    // The half falls at the third step: 3 * 1 / 6 is exactly one half, so x moves from 1 to 2 at y
    // = 3.
    QTest::newRow("steep, up-right") << QPoint(1, 6) << QPoint(2, 0)
                                     << Pixels{ { 1, 6 }, { 1, 5 }, { 1, 4 }, { 2, 3 }, { 2, 2 }, { 2, 1 }, { 2, 0 } };
}

void TestPictureSurface::linePixels()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(Pixels, pixels);

    QCOMPARE(::linePixels(from, to, everywhere), pixels);

    // All listed pixels lie within 8 x 8, so nothing is clipped and the same list describes what
    // Line must draw.
    PictureSurface surface(QSize(8, 8), 0);
    PictureSurface::Change reported;
    surface.setChangeListener([&](const PictureSurface::Change &change) { reported = change; });
    const QImage before = surface.image().copy();
    surface.Line(from.x(), from.y(), to.x(), to.y(), 0x804020);
    Pixels drawn = changedPixels(before, surface.image());
    Pixels expected = pixels;
    // The scan of the image and the walk list the same pixels in different orders, so both are
    // sorted by row, then column, before comparing.
    std::sort(drawn.begin(), drawn.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    std::sort(expected.begin(), expected.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    QCOMPARE(drawn, expected);
    // What a viewer is told is enough to draw the same pixels in the same colour.
    QCOMPARE(reported.kind, PictureSurface::Change::Kind::Line);
    QCOMPARE(reported.rect, boundingBox(pixels));
    // The drawing colour 0x804020 has red in its low byte, while the report carries a QRgb, so the
    // channels appear reversed here.
    QCOMPARE(reported.rgb, qRgb(0x20, 0x40, 0x80));
    QCOMPARE(::linePixels(reported.from, reported.to, QRect(0, 0, 8, 8)), pixels);
}

void TestPictureSurface::clippedLineEqualsUnclipped()
{
    // Every segment between points in and around an 8 x 6 surface, so that
    // each one starts, ends or passes outside on every side.
    const QRect clip(0, 0, 8, 6);
    for (int x1 = -4; x1 <= 11; ++x1)
        for (int y1 = -4; y1 <= 9; ++y1)
            for (int x2 = -4; x2 <= 11; ++x2)
                for (int y2 = -4; y2 <= 9; ++y2) {
                    const QPoint from(x1, y1);
                    const QPoint to(x2, y2);
                    Pixels expected;
                    // The expected pixels come from the full walk with the outside ones dropped.
                    // Clipping may remove pixels but not move any: restarting the line at the
                    // clip's edge would round from a new start and shift later pixels.
                    for (const QPoint &p : ::linePixels(from, to, everywhere))
                        if (clip.contains(p))
                            expected << p;
                    const ClippedLine line(from, to, clip);
                    Pixels clipped;
                    line.forEach([&](int x, int y) { clipped << QPoint(x, y); });
                    // Compared by hand so that the message is built just for a failing segment, as
                    // there are tens of thousands of them.
                    if (clipped != expected || line.bounds() != boundingBox(expected))
                        QFAIL(qPrintable(QStringLiteral("segment (%1,%2)-(%3,%4) clips to other pixels").arg(x1).arg(y1).arg(x2).arg(y2)));
                }
}

// Gives a test the one column and two rows that makeLine needs, so that the same segments run
// through both kinds of arithmetic.
static void addArithmeticRows()
{
    QTest::addColumn<bool>("portable");
    QTest::newRow("compiler's arithmetic") << false;
    QTest::newRow("portable arithmetic") << true;
}

void TestPictureSurface::everyGridSegmentMatchesWalk_data()
{
    addArithmeticRows();
}

void TestPictureSurface::everyGridSegmentMatchesWalk()
{
    // Every segment between two points of a box around the clip, so that
    // segments start, end and pass on every side of it. fill writes into an
    // image two pixels larger than the clip on each side, with a padding
    // pixel ending each row, so a pixel off the walk or a misused stride shows.
    QFETCH(bool, portable);
    // The box reaches three pixels beyond the clip on each side. It holds 14 x 12 = 168 points,
    // which makes 28224 ordered pairs, single points included.
    const QRect box(QPoint(-1, -1), QPoint(12, 10));
    const QRect clip(QPoint(2, 2), QPoint(9, 7));
    // The clip spans x 2 to 9 and y 2 to 7. Two pixels on each side give 12 x 10, and one padding
    // pixel makes the stride 13. Coordinates count from the start of the buffer, so clip pixel
    // (2,2) is at index 2 * 13 + 2 = 28.
    const int height = 10, stride = 13;
    std::vector<quint32> bits(size_t(stride) * height);
    Pixels points;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            points << QPoint(x, y);

    for (const QPoint &from : points) {
        for (const QPoint &to : points) {
            const QString segment = QStringLiteral("segment (%1,%2)-(%3,%4)").arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y());
            const Pixels expected = walkPixels(from, to, clip);
            const ClippedLine line = makeLine(portable, from, to, clip);

            Pixels visited;
            line.forEach([&](int x, int y) { visited << QPoint(x, y); });
            if (visited != expected)
                QFAIL(qPrintable(segment + QStringLiteral(" visits other pixels than the walk")));
            // When nothing is visible there is no first or last pixel to ask for, so those are
            // read just for a non-empty walk.
            if (line.count() != expected.size()
                || (!expected.isEmpty() && (line.first() != expected.first() || line.last() != expected.last())))
                QFAIL(qPrintable(segment + QStringLiteral(": count, first or last disagrees with the walk")));

            // Cleared for each segment, or pixels of the previous one would be taken for this
            // one's.
            std::fill(bits.begin(), bits.end(), 0u);
            line.fill(bits.data(), stride, 1u);
            Pixels written;
            // Scans the margins and the padding column too, so a write outside the clip adds a
            // point that the walk lacks.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < stride; ++x)
                    if (bits[size_t(y) * stride + x] != 0)
                        written << QPoint(x, y);
            Pixels walked = expected;
            std::sort(walked.begin(), walked.end(), [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
            if (written != walked)
                QFAIL(qPrintable(segment + QStringLiteral(" fills other pixels than the walk")));
        }
    }
}

void TestPictureSurface::segmentsAtTheIntLimits_data()
{
    addArithmeticRows();
}

void TestPictureSurface::segmentsAtTheIntLimits()
{
    // Ends anywhere an int reaches against small clips in the middle and at
    // the corners of the range, where the set-up's products pass 2^64.
    QFETCH(bool, portable);
    // Most of these are given by their corners, both included, so that a side can be exactly
    // INT_MIN or INT_MAX. Stepping an int past such a side would overflow, which is why walkPixels
    // counts in 64 bits.
    const QRect clips[] = {
        QRect(0, 0, 100, 80),
        QRect(QPoint(INT_MAX - 63, INT_MAX - 47), QPoint(INT_MAX, INT_MAX)),
        QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MIN + 63, INT_MIN + 47)),
        QRect(QPoint(INT_MIN, INT_MAX - 47), QPoint(INT_MIN + 47, INT_MAX)),
        QRect(QPoint(INT_MAX - 20, -30), QPoint(INT_MAX, 30)),
    };
    const int edges[] = { INT_MIN, INT_MIN + 1, -(1 << 30), -1, 0, 1, 1 << 30, INT_MAX - 1, INT_MAX };
    QRandomGenerator random(29);
    for (int i = 0; i < 40000; ++i) {
        const QRect &clip = clips[i % std::size(clips)];
        // Edges, anywhere, or near the clip so that the segment often crosses it.
        const auto coordinate = [&](int low, int high) {
            switch (random.bounded(3)) {
            case 0:
                return edges[random.bounded(int(std::size(edges)))];
            case 1:
                // All 32 random bits are taken as an int, so any value can come up, negative ones
                // included.
                return int(random.generate());
            default:
                // The range is worked out in 64 bits because 200 past a clip at the int limits
                // does not fit an int; the clamp then brings it back. The upper bound is
                // exclusive, hence 201 to include high + 200.
                return int(std::clamp<qint64>(random.bounded(qint64(low) - 200, qint64(high) + 201), INT_MIN, INT_MAX));
            }
        };
        const QPoint from(coordinate(clip.left(), clip.right()), coordinate(clip.top(), clip.bottom()));
        const QPoint to(coordinate(clip.left(), clip.right()), coordinate(clip.top(), clip.bottom()));
        const Pixels expected = walkPixels(from, to, clip);
        const ClippedLine line = makeLine(portable, from, to, clip);
        Pixels visited;
        line.forEach([&](int x, int y) { visited << QPoint(x, y); });
        if (visited != expected || line.count() != expected.size()
            || (!expected.isEmpty() && (line.first() != expected.first() || line.last() != expected.last())))
            QFAIL(qPrintable(QStringLiteral("segment (%1,%2)-(%3,%4) in clip (%5,%6)-(%7,%8) disagrees with the walk")
                                 .arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y())
                                 .arg(clip.left()).arg(clip.top()).arg(clip.right()).arg(clip.bottom())));
    }
}

void TestPictureSurface::portableArithmeticMatchesNative()
{
#if defined(__SIZEOF_INT128__)
    using lineraster::detail::NativeArithmetic;
    using lineraster::detail::PortableArithmetic;
    using Wide = unsigned __int128;
    constexpr quint64 max = ~quint64(0);
    constexpr quint64 two32 = quint64(1) << 32;
    constexpr quint64 two63 = quint64(1) << 63;
    // The values crowd around 2^32, 2^63 and 2^64, where carries pass between 32-bit halves or the
    // top bit changes.
    const QList<quint64> edges{ 0, 1, 2, 3, two32 - 1, two32, two32 + 1, 2 * two32 - 1, 2 * two32, quint64(1) << 62,
                                two63 - 1, two63, two63 + 1, two63 + two32 - 1, max - two32 + 1, max - 1, max };

    // Returns an empty string when both arithmetics agree or the division does not apply,
    // otherwise the calculation that differs. The product is compared in each case, even if the
    // division is skipped.
    const auto check = [](quint64 a, quint64 b, quint64 add, quint64 divisor) {
        const lineraster::detail::Uint128 product = lineraster::detail::portableMultiply(a, b);
        // 128 bits also hold the sum formed below: at most max * max + max, which is 2^128 - 2^64.
        const Wide exact = Wide(a) * b;
        if (product.high != quint64(exact >> 64) || product.low != quint64(exact))
            return QStringLiteral("%1 * %2").arg(a).arg(b);
        // Only quotients that fit in 64 bits are asked for.
        if (divisor == 0 || quint64((exact + add) >> 64) >= divisor)
            return QString();
        // The quotient fits 64 bits exactly when the numerator's high half is below the divisor.
        // With a and b both 2^32 and nothing added, the high half is 1: divisor 1 is skipped,
        // while divisor 2 gives the quotient 2^63.
        const lineraster::detail::Quotient portable = PortableArithmetic::multiplyDivide(a, b, add, divisor);
        const lineraster::detail::Quotient native = NativeArithmetic::multiplyDivide(a, b, add, divisor);
        if (portable.quotient != native.quotient || portable.remainder != native.remainder)
            return QStringLiteral("(%1 * %2 + %3) / %4").arg(a).arg(b).arg(add).arg(divisor);
        return QString();
    };

    for (quint64 a : edges)
        for (quint64 b : edges)
            for (quint64 add : { quint64(0), quint64(1), two32 - 1, max })
                for (quint64 divisor : edges) {
                    const QString wrong = check(a, b, add, divisor);
                    if (!wrong.isEmpty())
                        QFAIL(qPrintable(wrong));
                }

    // Numbers of every length, and numerators just below divisor * 2^64,
    // whose quotient digits need correcting most often: max * divisor +
    // divisor - 1 is divisor * 2^64 - 1, the largest that is asked for.
    QRandomGenerator random(47);
    // Shifting by 0 to 63 bits spreads the numbers over all lengths; unshifted random values would
    // hardly ever be small.
    const auto anyLength = [&] { return random.generate64() >> random.bounded(64); };
    for (int i = 0; i < 200000; ++i) {
        // The shift can leave zero, so 1 is the least divisor.
        const quint64 divisor = std::max<quint64>(anyLength(), 1);
        QString wrong = check(anyLength(), anyLength(), anyLength(), divisor);
        // With divisor 3 the numerator is 3 * 2^64 - 1, so the quotient must be max and the
        // remainder 2.
        if (wrong.isEmpty())
            wrong = check(max, divisor, divisor - 1, divisor);
        // At most max * divisor, whatever is added, so the quotient fits and the division is not
        // skipped.
        if (wrong.isEmpty())
            wrong = check(max, divisor - 1, random.generate64(), divisor);
        if (!wrong.isEmpty())
            QFAIL(qPrintable(wrong));
    }
#else
    // Without the compiler's 128-bit type there is nothing to compare with, so the test is
    // reported as skipped and not as passed.
    QSKIP("no native 128-bit integer to compare with");
#endif
}

void TestPictureSurface::drawnLineEqualsSteppedLine()
{
    // Line writes through its own fast loop; it must set exactly the pixels
    // the stepping walk visits, for short, long and far-away segments alike.
    PictureSurface surface(QSize(100, 80), 0);
    // The reference starts as a deep copy and collects the same segments as the surface, so each
    // comparison covers the earlier drawing as well.
    QImage reference = surface.image().copy();
    QRandomGenerator random(11);
    const int reaches[] = { 150, 5000, 3000000, 2000000000 };
    for (int i = 0; i < 20000; ++i) {
        const int reach = reaches[i % 4];
        // Even the largest reach plus 99 stays below INT_MAX, so the cast keeps the value.
        const auto coordinate = [&] { return int(random.bounded(-qint64(reach), qint64(reach) + 100)); };
        const QPoint from(coordinate(), coordinate());
        // Two far random ends seldom cross a 100 x 80 surface. In four of each eight rounds the
        // second end is therefore placed on the surface, so that every reach also gets lines that
        // draw something.
        const QPoint to = i % 8 < 4 ? QPoint(coordinate(), coordinate()) : QPoint(int(random.bounded(100)), int(random.bounded(80)));
        // Each round has its own colour, so a pixel missed or wrongly set now cannot be hidden by
        // an earlier line of the same colour.
        const qint32 colour = qint32(i + 1);
        surface.Line(from.x(), from.y(), to.x(), to.y(), colour);
        ClippedLine(from, to, reference.rect()).forEach([&](int x, int y) { reference.setPixel(x, y, PictureSurface::toRgb(colour)); });
        if (surface.image() != reference)
            QFAIL(qPrintable(QStringLiteral("segment (%1,%2)-(%3,%4) drew other pixels").arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y())));
    }
}

void TestPictureSurface::clippedLineFarOutside_data()
{
    // At least one end of each segment lies thousands of pixels from the 40 x 30 clip, yet within
    // `everywhere`, so the full walk can still supply the expected pixels.
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("long shallow through the surface") << QPoint(-5000, 17) << QPoint(6000, -40);
    QTest::newRow("long steep through the surface") << QPoint(25, -7000) << QPoint(3, 5000);
    QTest::newRow("from far bottom-right to inside") << QPoint(5400, 3900) << QPoint(12, 9);
    QTest::newRow("passing just beside the corner") << QPoint(-3001, -1) << QPoint(41, 2999);
    // The last row of the clip is 29 and this line starts at 31 and goes further down, so the
    // expected list is empty.
    QTest::newRow("missing below") << QPoint(-4000, 31) << QPoint(4000, 60);
    QTest::newRow("ending just inside the top edge") << QPoint(7000, -6999) << QPoint(20, 0);
}

void TestPictureSurface::clippedLineFarOutside()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    const QRect clip(0, 0, 40, 30);
    Pixels expected;
    for (const QPoint &p : ::linePixels(from, to, everywhere))
        if (clip.contains(p))
            expected << p;
    QCOMPARE(::linePixels(from, to, clip), expected);
}

void TestPictureSurface::widePenEqualsUnclipped_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");

    QTest::newRow("width 5 along the row below the last") << 5 << QPoint(0, 7) << QPoint(9, 7);
    QTest::newRow("width 5 down the column right of the last") << 5 << QPoint(9, 0) << QPoint(9, 7);
    // On the 9 x 7 surface a pen of 5 reaches two pixels either side of its path. Around row -3
    // that ends at row -1, so nothing may be drawn.
    QTest::newRow("width 5 just outside the band's reach") << 5 << QPoint(-3, -3) << QPoint(12, -3);
    QTest::newRow("width 5 crossing a corner") << 5 << QPoint(-6, 3) << QPoint(4, -8);
    QTest::newRow("width 4 shallow through") << 4 << QPoint(-10, 9) << QPoint(20, -1);
    QTest::newRow("width 3 steep through") << 3 << QPoint(2, -10) << QPoint(7, 16);
    QTest::newRow("width 2 single point on the edge") << 2 << QPoint(9, 7) << QPoint(9, 7);
    QTest::newRow("width 1 through") << 1 << QPoint(-5, -5) << QPoint(14, 12);
}

void TestPictureSurface::widePenEqualsUnclipped()
{
    QFETCH(int, width);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);

    // Moved by 20, the strokes of all rows lie inside the large surface together with their pen,
    // so it draws them whole. The part cut out at the margin is then what the small surface must
    // show.
    const int margin = 20;
    PictureSurface small(QSize(9, 7), 0);
    PictureSurface large(QSize(9 + 2 * margin, 7 + 2 * margin), 0);
    small.setDrawWidth(width);
    large.setDrawWidth(width);
    small.Line(from.x(), from.y(), to.x(), to.y(), 0xFFFFFF);
    large.Line(from.x() + margin, from.y() + margin, to.x() + margin, to.y() + margin, 0xFFFFFF);
    QCOMPARE(small.image(), large.image().copy(margin, margin, 9, 7));

    // Both surfaces are cleared so that PSet is judged alone, without the line's pixels covering a
    // difference.
    small.Cls();
    large.Cls();
    small.PSet(from.x(), from.y(), 0xFFFFFF);
    large.PSet(from.x() + margin, from.y() + margin, 0xFFFFFF);
    QCOMPARE(small.image(), large.image().copy(margin, margin, 9, 7));
}

void TestPictureSurface::edgeBandCoversLastTwoRowsAndColumns()
{
    PictureSurface surface(QSize(9, 7), 0xFFFFFF);
    surface.setDrawWidth(5);
    // A pen of 5 along row 7 covers rows 5 to 9, of which 5 and 6 exist. Down column 9 it covers
    // columns 7 to 11, of which 7 and 8 exist. The path itself is outside the surface both times.
    surface.Line(0, 7, 9, 7, 0);
    surface.Line(9, 0, 9, 7, 0);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            QCOMPARE(surface.Point(x, y), (x >= 7 || y >= 5) ? 0 : 0xFFFFFF);
}

void TestPictureSurface::changedRectangleIsWhatChanged_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");

    QTest::newRow("beam from the corner") << 1 << QPoint(20, 12) << QPoint(3, 4);
    QTest::newRow("beam from far outside") << 1 << QPoint(900, -400) << QPoint(5, 9);
    QTest::newRow("beam missing the surface") << 1 << QPoint(21, 0) << QPoint(40, 11);
    // On the 20 x 12 surface this stroke covers rows 10 to 14, so just rows 10 and 11 may be
    // reported; moved to row 15 in the next entry, it begins at row 13 and misses.
    QTest::newRow("wide line half outside") << 5 << QPoint(0, 12) << QPoint(20, 12);
    QTest::newRow("wide line missing") << 5 << QPoint(0, 15) << QPoint(20, 15);
}

void TestPictureSurface::changedRectangleIsWhatChanged()
{
    QFETCH(int, width);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);

    PictureSurface surface(QSize(20, 12), 0);
    surface.setDrawWidth(width);
    QList<QRect> reports;
    surface.setChangeListener([&](const PictureSurface::Change &change) { reports << change.rect; });
    const QImage before = surface.image().copy();
    surface.Line(from.x(), from.y(), to.x(), to.y(), 0x00FF00);
    const Pixels changed = changedPixels(before, surface.image());
    // A stroke that changes nothing must stay silent, and one that draws must send a single report
    // with the tight box. Green on black makes each painted pixel count as changed.
    if (changed.isEmpty())
        QVERIFY(reports.isEmpty());
    else
        QCOMPARE(reports, QList<QRect>{ boundingBox(changed) });

    // The earlier reports are dropped so that Cls is seen alone. It reports the whole surface,
    // even in the rows where nothing had been drawn.
    reports.clear();
    surface.Cls();
    QCOMPARE(reports, QList<QRect>{ QRect(0, 0, 20, 12) });
}

void TestPictureSurface::pictureAndKeptDrawing()
{
    QImage first(6, 4, QImage::Format_RGB32);
    first.fill(qRgb(10, 20, 30));
    // With the last argument true the surface takes its size from the picture, so it can start
    // with no size at all.
    PictureSurface surface(QSize(), 0, true);
    surface.setPicture(first);
    QCOMPARE(surface.ScaleWidth(), 6.0f);
    QCOMPARE(surface.ScaleHeight(), 4.0f);

    // A beam that misses leaves the picture shared; drawing keeps it untouched.
    surface.Line(10, 10, 20, 20, 0xFFFFFF);
    // An equal address, not just equal colours, shows that no copy of the pixels was made.
    // constBits is used because bits() could itself detach the image.
    QCOMPARE(surface.image().constBits(), first.constBits());
    surface.setDrawWidth(5);
    // Centred on row 4, the pen covers rows 2 and 3 of the picture, so row 3 turns black while row
    // 1 keeps its colour: 10, 20, 30 reads back as 0x1E140A with red lowest.
    surface.Line(0, 4, 6, 4, 0);
    QCOMPARE(surface.Point(0, 3), 0);
    QCOMPARE(surface.Point(0, 1), 0x1E140A);
    // The key would differ for a changed or detached image, so Picture() must still return the
    // image as given, without the drawing.
    QCOMPARE(surface.Picture().cacheKey(), first.cacheKey());
    QCOMPARE(first.pixel(0, 3), qRgb(10, 20, 30));

    // A new picture removes the drawing and brings its own size.
    QImage second(3, 9, QImage::Format_RGB32);
    second.fill(qRgb(1, 2, 3));
    surface.setPicture(second);
    QCOMPARE(surface.size(), QSize(3, 9));
    QCOMPARE(surface.Point(2, 8), 0x030201);
    // This point lay inside the first picture's 6 x 4 but is outside 3 x 9, so it shows that the
    // old size is gone.
    QCOMPARE(surface.Point(5, 3), -1);
}

void TestPictureSurface::pictureOnFixedSizeSurface()
{
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(qRgb(255, 0, 0));
    PictureSurface surface(QSize(5, 4), 0x00FF00);
    surface.setPicture(picture);
    QCOMPARE(surface.size(), QSize(5, 4));
    // One dot falls on the picture and one on the bare background. Cls must remove both, bringing
    // back the picture in its top left 3 x 2 pixels and the back colour elsewhere.
    surface.PSet(0, 0, 0xFF0000);
    surface.PSet(4, 3, 0xFF0000);
    surface.Cls();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            QCOMPARE(surface.Point(x, y), (x < 3 && y < 2) ? 0x0000FF : 0x00FF00);
}

// A picture of the surface's size is shared and small strokes are kept aside
// from it; what Point and image() show must be what a surface with its own
// copy of the picture shows, and the caller's picture must never change.
void TestPictureSurface::strokesOverSharedPicture_data()
{
    QTest::addColumn<QList<Stroke>>("strokes");
    // Whether the surface that began by sharing the picture must have its own pixels once all
    // strokes are done.
    QTest::addColumn<bool>("ownsCopy");

    const auto width = [](int w) { return Stroke{ Stroke::Width, w }; };
    const auto point = [](int x, int y, qint32 c) { return Stroke{ Stroke::Point, x, y, 0, 0, c }; };
    const auto line = [](int x1, int y1, int x2, int y2, qint32 c) { return Stroke{ Stroke::Line, x1, y1, x2, y2, c }; };
    // Both lines run just outside the 60 x 40 picture, so the pen of 5 marks its last two rows and
    // columns. The width stays set for whatever follows in the same script.
    const QList<Stroke> band{ width(5), line(0, 40, 60, 40, 0), line(60, 0, 60, 40, 0) };

    QTest::newRow("edge band, twice") << (band + band) << false;
    QTest::newRow("band, then a pen over its corner") << (band + QList<Stroke>{ point(58, 38, 0xABCDEF) }) << false;
    QTest::newRow("one-pixel points and a short line")
        << QList<Stroke>{ point(0, 0, 0x010203), point(59, 39, 0x040506), line(3, 5, 9, 7, 0x0A0B0C),
                          point(4, 5, 0x111111) }
        << false;
    // The line passes through (9,9), so the point at (9,11) is inside its bounding box but not on
    // its path. Whatever is kept for the line must still show the point's colour there.
    QTest::newRow("a line kept aside over an earlier point beside it")
        << QList<Stroke>{ point(9, 11, 0xFF00FF), line(8, 8, 12, 11, 0x00FFFF) } << false;
    // Nine points far apart, each with its own colour. By the last one the surface must have given
    // up sharing and taken its own copy, with the earlier points still in place.
    QTest::newRow("more separate strokes than are kept aside")
        << QList<Stroke>{ point(1, 1, 1), point(7, 3, 2), point(13, 5, 3), point(19, 7, 4), point(25, 9, 5),
                          point(31, 11, 6), point(37, 13, 7), point(43, 15, 8), point(49, 17, 9) }
        << true;
    QTest::newRow("band, then a stroke across the picture")
        << (band + QList<Stroke>{ width(3), line(-5, -5, 70, 50, 0x123456) }) << true;
    // Clearing drops the band's strokes while the picture stays shared, so the point after it is
    // again a small stroke kept aside.
    QTest::newRow("band, cleared, then a point")
        << (band + QList<Stroke>{ Stroke{ Stroke::Clear }, width(1), point(30, 20, 0x00FF00) }) << false;
}

void TestPictureSurface::strokesOverSharedPicture()
{
    QFETCH(QList<Stroke>, strokes);
    QFETCH(bool, ownsCopy);

    // No two pixels have the same colour, since red follows x and green follows y, so a read from
    // the wrong place shows. The largest values, 236 and 234, and the smallest blue, 157, stay
    // within a channel.
    QImage picture(60, 40, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 4, y * 6, 255 - x - y));
    // A deep copy, so that a write into the shared pixels would alter the picture but not this
    // record of it.
    const QImage pictureAsGiven = picture.copy();

    PictureSurface shared(QSize(), 0, true);
    shared.setPicture(picture);
    // Checks the starting point of the comparison: one surface shares the picture and the other
    // does not, otherwise the two would take the same route.
    QVERIFY(!shared.ownsDrawing());
    // Given with an alpha channel the picture is converted, so this one owns a copy.
    PictureSurface copied(QSize(), 0, true);
    copied.setPicture(picture.convertToFormat(QImage::Format_ARGB32));
    QVERIFY(copied.ownsDrawing());

    for (const Stroke &stroke : strokes) {
        for (PictureSurface *surface : { &shared, &copied }) {
            switch (stroke.kind) {
            case Stroke::Width:
                surface->setDrawWidth(stroke.x1);
                break;
            case Stroke::Point:
                surface->PSet(stroke.x1, stroke.y1, stroke.colour);
                break;
            case Stroke::Line:
                surface->Line(stroke.x1, stroke.y1, stroke.x2, stroke.y2, stroke.colour);
                break;
            case Stroke::Clear:
                surface->Cls();
                break;
            }
        }
        // Compared after each stroke, so the states before and after the switch to an own copy are
        // both seen. Reading must not cause that switch: ownsDrawing is checked after all these
        // calls to image() and Point().
        QCOMPARE(shared.image(), copied.image());
        // Goes one pixel beyond each side, so the answers outside the surface are compared as
        // well.
        for (int y = -1; y <= 40; ++y)
            for (int x = -1; x <= 60; ++x)
                QCOMPARE(shared.Point(x, y), copied.Point(x, y));
    }
    QCOMPARE(shared.ownsDrawing(), ownsCopy);
    // The contents are compared here and the identity below: the caller's pixels are unchanged,
    // and Picture() still returns that same image.
    QCOMPARE(picture, pictureAsGiven);
    QCOMPARE(shared.Picture().cacheKey(), picture.cacheKey());
}

void TestPictureSurface::pictureFormatsReadBack_data()
{
    QTest::addColumn<QImage>("picture");

    QImage source(4, 3, QImage::Format_RGB32);
    // Each channel varies with the position, so swapped channels or rows show up in the formats
    // that keep colour.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            source.setPixel(x, y, qRgb(x * 60, y * 100, 200 - x * 50));
    QTest::newRow("24-bit") << source.convertToFormat(QImage::Format_RGB888);
    QTest::newRow("indexed") << source.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QTest::newRow("opaque with alpha channel") << source.convertToFormat(QImage::Format_ARGB32);
    QTest::newRow("16-bit grey") << source.convertToFormat(QImage::Format_Grayscale16);
}

void TestPictureSurface::pictureFormatsReadBack()
{
    QFETCH(QImage, picture);
    PictureSurface surface(QSize(), 0, true);
    surface.setPicture(picture);
    QCOMPARE(surface.size(), picture.size());
    // The expected colour is read from the converted picture, not from the source, so colours lost
    // in making the indexed or grey version do not count as errors.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            QCOMPARE(surface.Point(x, y), PictureSurface::fromRgb(picture.pixel(x, y)));
}

// QImage works without a GUI application, so the tests need no display. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPictureSurface)
#include "tst_picturesurface.moc"
