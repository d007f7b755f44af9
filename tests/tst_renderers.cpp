/*
 * Runs the laser and sweep renderers over small pictures and compares the board, the pump count,
 * the progress and the number of ended runs with computed expectations. The renderers share the
 * globals bRunning and lProgress with the tests, so init resets both before each data row. It also
 * installs an event pump that counts drawn pixels and forwards to onPump, through which a test can
 * sample, stop, restart or alter a run from inside. start goes through the whole start sequence;
 * tests that need the flag down, or no second clearing, call a renderer directly.
 */
#include "render/colour.h"
#include "render/modlaser.h"
#include "render/picturesurface.h"
#include "support/pictures.h"

#include <QList>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <memory>

using lineraster::ClippedLine;

using namespace modLaser;

namespace {

// Picks the renderer for a data row. The two are called differently, since only the laser takes a
// source point, so start and the direct calls branch on it.
enum class Renderer { Laser, Sweep };

// Larger than the 180 x 67 pictures, so that beams and stray pixels outside the picture show up,
// and smaller than the 500 x 300 picture that has to be cut off at the edges.
const QSize boardSize(401, 241);
// No line writes a negative progress, so finding this value after a run proves that not one line
// was walked.
constexpr qint32 sentinelProgress = -7;

// The listed modes by name; unlisted ones stay numbers.
constexpr qint32 corner = code(LaserSource::BottomRightCorner);
constexpr qint32 customPoint = code(LaserSource::CustomPoint);
constexpr qint32 rightSide = code(LaserSource::RightSide);
constexpr qint32 bottomSide = code(LaserSource::BottomSide);
constexpr qint32 byColumns = code(SweepDirection::Horizontal);
constexpr qint32 byRows = code(SweepDirection::Vertical);

using support::expectedDrawing;
using support::randomPicture;
using support::surfaceRegion;

// The surface is created without a size and takes the picture's, which gives the renderers their
// bounds. A later setPicture on the same surface changes those bounds even in the middle of a run.
std::unique_ptr<PictureSurface> sourceOf(const QImage &picture)
{
    auto source = std::make_unique<PictureSurface>(QSize(), 0, true);
    source->setPicture(picture);
    return source;
}

} // namespace

class TestRenderers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void progressAfterEveryLine_data();
    void progressAfterEveryLine();
    void emptySources_data();
    void emptySources();
    void flagDownOnEntryDrawsNothing_data();
    void flagDownOnEntryDrawsNothing();
    void completeRunShowsTheSource_data();
    void completeRunShowsTheSource();
    void stopLeavesWhatWasDrawn_data();
    void stopLeavesWhatWasDrawn();
    void nestedStartDrawsWholePicture_data();
    void nestedStartDrawsWholePicture();
    void customPointMovedDuringRun();
    void sourceLargerThanBoard_data();
    void sourceLargerThanBoard();
    void sourceReplacedBySmallerDuringRun_data();
    void sourceReplacedBySmallerDuringRun();
    void sweepReadsBandLeftByLaser();

private:
    // Starts a drawing as the start button does, the flag down for one pump
    // and then up, and returns when it ends.
    void start(Renderer renderer, PictureSurface &source, PictureSurface &board, qint32 mode, bool invert);

    // Pumps made by the renderers since init, or since a test last set it to 0. One pump follows
    // each drawn pixel, so this is also the number of pixels drawn so far.
    int pumps = 0;
    // Up only while start makes its own pump, which keeps that pump out of the count and away from
    // onPump.
    bool startPumping = false;
    // Counts the ends of runs. Empty and stopped runs count as well, and a nested run adds one of
    // its own.
    int runEnds = 0;
    // Called from inside a run after pumps has been raised. A test that waits for pumps == n
    // therefore acts when the nth pixel is on the board and the next one has not been read yet.
    std::function<void()> onPump;
    std::unique_ptr<RunEndedHookScope> runEndedHook;
    // RenderLaser follows changes made to these two while it runs, so they are members that a test
    // can alter from onPump, not copies made for one call.
    qint16 sourceX = 0;
    qint16 sourceY = 0;
};

// Runs before each data row, so no flag, progress or counter carries over. The source point starts
// at (401, 241), just past the last board pixel (400, 240), which lets the custom mode be tested
// as a second way to draw from the corner.
void TestRenderers::init()
{
    bRunning = false;
    lProgress = 0;
    pumps = 0;
    runEnds = 0;
    onPump = nullptr;
    sourceX = qint16(boardSize.width());
    sourceY = qint16(boardSize.height());
    setEventPump([this] {
        // The renderers' pumps count, whatever the flag; a start's own is no pixel's.
        if (startPumping)
            return;
        ++pumps;
        if (onPump)
            onPump();
    });
    runEndedHook = std::make_unique<RunEndedHookScope>([this] {
        // A failing QVERIFY leaves only this lambda, not the test function, but it still marks the
        // test as failed; runEnds is then not raised.
        QVERIFY(!bRunning);
        ++runEnds;
    });
}

void TestRenderers::cleanup()
{
    // The pump captures this, so it must not stay installed after the test. Dropping the scope
    // next leaves its pointer empty for init; without that, the assignment there would build the
    // new scope before destroying the old one.
    setEventPump(nullptr);
    runEndedHook.reset();
}

void TestRenderers::start(Renderer renderer, PictureSurface &source, PictureSurface &board, qint32 mode, bool invert)
{
    // The order matters. The pump happens with the flag down, the flag must be up again before the
    // render call because a renderer entered with it down draws nothing, and Cls wipes what an
    // interrupted outer run has drawn so that a nested drawing begins on an empty board.
    bRunning = false;
    startPumping = true;
    pumpEvents();
    startPumping = false;
    bRunning = true;
    board.Cls();
    if (renderer == Renderer::Laser)
        RenderLaser(source, board, mode, invert, sourceX, sourceY);
    else
        RenderSweep(source, board, mode, invert);
}

void TestRenderers::progressAfterEveryLine_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<qint32>>("firstValues");
    QTest::addColumn<qint32>("lastValue");

    QTest::newRow("laser, 180 columns: 0, 1, 1, 2 ... 99") << Renderer::Laser << corner << QSize(180, 1) << QList<qint32>{ 0, 1, 1, 2 } << 99;
    QTest::newRow("laser rows, 67 rows end at 99") << Renderer::Laser << bottomSide << QSize(1, 67) << QList<qint32>{ 0, 1, 3, 4 } << 99;
    QTest::newRow("laser, 8 columns, halves to even") << Renderer::Laser << corner << QSize(8, 1) << QList<qint32>{ 0, 12, 25, 38, 50, 62, 75, 88 } << 88;
    QTest::newRow("laser, 200 columns end at 100") << Renderer::Laser << rightSide << QSize(200, 1) << QList<qint32>{ 0, 0, 1, 2 } << 100;
    QTest::newRow("laser, unlisted mode walks columns") << Renderer::Laser << 7 << QSize(8, 1) << QList<qint32>{ 0, 12, 25, 38 } << 88;
    QTest::newRow("sweep columns, 180 end at 99") << Renderer::Sweep << byColumns << QSize(180, 1) << QList<qint32>{ 0, 1, 1, 2 } << 99;
    QTest::newRow("sweep columns, 8, halves to even") << Renderer::Sweep << byColumns << QSize(8, 1) << QList<qint32>{ 0, 12, 25, 38, 50, 62, 75, 88 } << 88;
    QTest::newRow("sweep rows, 8, halves to even") << Renderer::Sweep << byRows << QSize(1, 8) << QList<qint32>{ 0, 12, 25, 38, 50, 62, 75, 88 } << 88;
    QTest::newRow("sweep rows, 200 end at 100") << Renderer::Sweep << byRows << QSize(1, 200) << QList<qint32>{ 0, 0, 1, 2 } << 100;
}

void TestRenderers::progressAfterEveryLine()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);
    QFETCH(QSize, size);
    QFETCH(QList<qint32>, firstValues);
    QFETCH(qint32, lastValue);

    // One pixel per line, so each pump after the first sees the value the
    // line before it wrote; the first still sees the previous run's value.
    auto source = sourceOf(randomPicture(size, 1));
    PictureSurface board(boardSize, 0);
    lProgress = sentinelProgress;
    QList<qint32> seen;
    onPump = [&] { seen << lProgress; };
    start(renderer, *source, board, mode, false);
    // No pump follows the last line, so its value is picked up after the run. With 8 lines the
    // list holds 9 entries, the sentinel included.
    seen << lProgress;

    // The bottom side is the laser's only row-by-row mode here; its other modes in this table, the
    // unlisted 7 included, walk columns.
    const bool rowByRow = renderer == Renderer::Laser ? mode == bottomSide : mode == byRows;
    const int lines = rowByRow ? size.height() : size.width();
    QCOMPARE(seen.size(), lines + 1);
    QCOMPARE(seen.first(), sentinelProgress);
    QCOMPARE(seen.mid(1, firstValues.size()), firstValues);
    QCOMPARE(seen.last(), lastValue);
    // Skips the sentinel. Equal neighbours are allowed, since 180 lines have to share the values 0
    // to 99.
    QVERIFY(std::is_sorted(seen.begin() + 1, seen.end()));
    QCOMPARE(runEnds, 1);
}

// Separates two kinds of empty source. Without lines the progress is not written and the sentinel
// survives. With 8 lines that hold no pixels, each line still writes it, ending at 100 * 7 / 8 =
// 87.5, rounded to 88. A direction unknown to the sweep walks no line even though the source has
// pixels.
void TestRenderers::emptySources_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint32>("finalProgress");

    QTest::newRow("laser columns, no width: no line") << Renderer::Laser << corner << QSize(0, 5) << sentinelProgress;
    QTest::newRow("laser rows, no height: no line") << Renderer::Laser << bottomSide << QSize(5, 0) << sentinelProgress;
    QTest::newRow("laser columns, no height: empty lines") << Renderer::Laser << customPoint << QSize(8, 0) << 88;
    QTest::newRow("laser rows, no width: empty lines") << Renderer::Laser << bottomSide << QSize(0, 8) << 88;
    QTest::newRow("sweep columns, no width: no line") << Renderer::Sweep << byColumns << QSize(0, 5) << sentinelProgress;
    QTest::newRow("sweep rows, no height: no line") << Renderer::Sweep << byRows << QSize(5, 0) << sentinelProgress;
    QTest::newRow("sweep columns, no height: empty lines") << Renderer::Sweep << byColumns << QSize(8, 0) << 88;
    QTest::newRow("sweep rows, no width: empty lines") << Renderer::Sweep << byRows << QSize(0, 8) << 88;
    QTest::newRow("sweep, unknown direction draws nothing") << Renderer::Sweep << 2 << QSize(8, 8) << sentinelProgress;
    QTest::newRow("sweep, negative direction draws nothing") << Renderer::Sweep << -1 << QSize(8, 8) << sentinelProgress;
}

void TestRenderers::emptySources()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);
    QFETCH(QSize, size);
    QFETCH(qint32, finalProgress);

    PictureSurface source(size, 0xFFFFFF);
    PictureSurface board(boardSize, 0);
    board.Cls();
    const QImage blank = board.image().copy();
    lProgress = sentinelProgress;
    // Even a run without a single pixel has to lower the flag and report its end once.
    start(renderer, source, board, mode, true);

    QCOMPARE(lProgress, finalProgress);
    QCOMPARE(pumps, 0);
    QCOMPARE(board.image(), blank);
    QVERIFY(!bRunning);
    QCOMPARE(runEnds, 1);
}

void TestRenderers::flagDownOnEntryDrawsNothing_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::newRow("laser") << Renderer::Laser << corner;
    QTest::newRow("laser rows") << Renderer::Laser << bottomSide;
    QTest::newRow("sweep") << Renderer::Sweep << byColumns;
}

void TestRenderers::flagDownOnEntryDrawsNothing()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);

    QImage white(180, 67, QImage::Format_RGB32);
    white.fill(Qt::white);
    auto source = sourceOf(white);
    PictureSurface board(boardSize, 0);
    board.Cls();
    const QImage blank = board.image().copy();
    // Called without start, which would raise the flag; init has left it down.
    if (renderer == Renderer::Laser)
        RenderLaser(*source, board, mode, false, sourceX, sourceY);
    else
        RenderSweep(*source, board, mode, false);

    QCOMPARE(board.image(), blank);
    QCOMPARE(pumps, 0);
    // The lines are walked to the end even with the flag down, so the progress is written although
    // no pixel is drawn. 100 * 179 / 180 by columns and 100 * 66 / 67 by rows both round to 99.
    QCOMPARE(lProgress, 99);
    QCOMPARE(runEnds, 1);
    // The laser has painted its band on the source all the same.
    const qint32 corner = renderer == Renderer::Laser ? 0 : 0xFFFFFF;
    // This corner hides the mode of the same name and holds the colour expected in the band: 0,
    // the board's back colour, after the laser, and the untouched white after the sweep. The band
    // covers the last two columns, 178 and 179, and the last two rows, 65 and 66, so (177, 64) is
    // the nearest pixel outside it.
    QCOMPARE(source->Point(179, 66), corner);
    QCOMPARE(source->Point(0, 65), corner);
    QCOMPARE(source->Point(178, 0), corner);
    QCOMPARE(source->Point(177, 64), 0xFFFFFF);
}

void TestRenderers::completeRunShowsTheSource_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::addColumn<bool>("invert");

    // Modes 4 and -1 lie directly above and below the laser's four sources, so they catch a range
    // check that is off by one at either end.
    for (bool invert : { false, true }) {
        const char *suffix = invert ? ", inverted" : "";
        QTest::addRow("laser from the corner%s", suffix) << Renderer::Laser << corner << invert;
        QTest::addRow("laser from the right side%s", suffix) << Renderer::Laser << rightSide << invert;
        QTest::addRow("laser from the bottom side%s", suffix) << Renderer::Laser << bottomSide << invert;
        QTest::addRow("laser from a custom point at the corner%s", suffix) << Renderer::Laser << customPoint << invert;
        QTest::addRow("laser, unlisted mode 4%s", suffix) << Renderer::Laser << 4 << invert;
        QTest::addRow("laser, unlisted mode -1%s", suffix) << Renderer::Laser << -1 << invert;
        QTest::addRow("sweep by columns%s", suffix) << Renderer::Sweep << byColumns << invert;
        QTest::addRow("sweep by rows%s", suffix) << Renderer::Sweep << byRows << invert;
    }
}

void TestRenderers::completeRunShowsTheSource()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);
    QFETCH(bool, invert);

    const QImage picture = randomPicture(QSize(180, 67), 2);
    auto source = sourceOf(picture);
    PictureSurface board(boardSize, 0);
    start(renderer, *source, board, mode, invert);

    // Only the laser leaves a band, in the board's back colour. Inversion applies to what is
    // drawn, so it changes the band along with the picture.
    const QImage expected = expectedDrawing(picture, renderer == Renderer::Laser, invert, board.BackColor());
    QCOMPARE(surfaceRegion(board, picture.size()), expected);
    QCOMPARE(pumps, 180 * 67);
    QCOMPARE(lProgress, 99);
    QCOMPARE(runEnds, 1);
    QVERIFY(!bRunning);

    // Outside the picture: nothing without beams; where the beams of the last
    // two lines are the band's, they cover every trail the others left.
    const QRgb band = PictureSurface::toRgb(invert ? InvertColor(0) : 0);
    // The laser's four sources, 0 to 3, draw beams; any other mode copies.
    const bool beams = renderer == Renderer::Laser && mode >= 0 && mode <= 3;
    // A beam from the right side stays in its pixel's row and one from the bottom side in its
    // column, so the whole board can be predicted. Beams from the corner slant across the area
    // outside the picture, where a single pixel is checked instead.
    if (!beams || mode == rightSide || mode == bottomSide) {
        QImage expectedBoard(boardSize, QImage::Format_RGB32);
        expectedBoard.fill(qRgb(0, 0, 0));
        // For the right side the beams fill columns 180 to 400 of the top 67 rows, for the bottom
        // side rows 67 to 240 of the left 180 columns.
        for (int y = 0; y < 241; ++y)
            for (int x = 0; x < 401; ++x)
                if (beams && ((mode == rightSide && y < 67 && x >= 180) || (mode == bottomSide && x < 180 && y >= 67)))
                    expectedBoard.setPixel(x, y, band);
        for (int y = 0; y < 67; ++y)
            for (int x = 0; x < 180; ++x)
                expectedBoard.setPixel(x, y, expected.pixel(x, y));
        QCOMPARE(board.image(), expectedBoard);
    } else {
        // The last beams from the corner carry the band's colour.
        QCOMPARE(board.image().pixel(400, 240), band);
    }
}

void TestRenderers::stopLeavesWhatWasDrawn_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::addColumn<int>("stopAfter");

    // Pixel 100 falls inside a line in each of these modes. In columns of 67 it is the 33rd pixel
    // of the second column; by rows it is still in the first row of 180.
    for (qint32 mode : { corner, customPoint, rightSide, bottomSide, 4 })
        QTest::addRow("laser mode %d, stopped mid-line", mode) << Renderer::Laser << mode << 100;
    QTest::newRow("laser, stopped at the first pixel") << Renderer::Laser << corner << 1;
    QTest::newRow("sweep by columns, stopped mid-line") << Renderer::Sweep << byColumns << 100;
    // A row holds 180 pixels, so the stop comes at the 70th pixel of the second row.
    QTest::newRow("sweep by rows, stopped mid-line") << Renderer::Sweep << byRows << 250;
}

void TestRenderers::stopLeavesWhatWasDrawn()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);
    QFETCH(int, stopAfter);

    const QImage picture = randomPicture(QSize(180, 67), 3);
    // Moves the custom point to the right of the picture and within its height, so that its beams
    // differ from those of the corner.
    sourceX = 250;
    sourceY = 30;

    // What a full run shows at the moment of the stop.
    QImage atStop;
    {
        auto source = sourceOf(picture);
        PictureSurface board(boardSize, 0);
        onPump = [&] {
            if (pumps == stopAfter)
                atStop = board.image().copy();
        };
        start(renderer, *source, board, mode, false);
    }
    QVERIFY(!atStop.isNull());

    pumps = 0;
    runEnds = 0;
    auto source = sourceOf(picture);
    PictureSurface board(boardSize, 0);
    onPump = [&] {
        if (pumps == stopAfter)
            bRunning = false;
    };
    start(renderer, *source, board, mode, false);

    QCOMPARE(board.image(), atStop);
    QCOMPARE(pumps, stopAfter);
    // Stopping ends the drawing but not the walk over the lines: no further pixel or pump comes,
    // yet the progress still reaches its final value.
    QCOMPARE(lProgress, 99);
    QCOMPARE(runEnds, 1);
}

void TestRenderers::nestedStartDrawsWholePicture_data()
{
    QTest::addColumn<Renderer>("outer");
    QTest::addColumn<qint32>("outerMode");
    QTest::addColumn<Renderer>("inner");
    QTest::addColumn<qint32>("innerMode");

    QTest::newRow("laser restarted") << Renderer::Laser << corner << Renderer::Laser << corner;
    QTest::newRow("laser interrupted by a sweep") << Renderer::Laser << rightSide << Renderer::Sweep << byRows;
    QTest::newRow("sweep interrupted by the laser") << Renderer::Sweep << byColumns << Renderer::Laser << bottomSide;
}

// The outer run waits inside its pump while the inner one draws. When the inner run ends it leaves
// the flag down, so the outer run draws nothing more after it resumes, and the board must equal
// that of the inner run alone.
void TestRenderers::nestedStartDrawsWholePicture()
{
    QFETCH(Renderer, outer);
    QFETCH(qint32, outerMode);
    QFETCH(Renderer, inner);
    QFETCH(qint32, innerMode);

    const QImage picture = randomPicture(QSize(60, 40), 4);
    const int pixels = 60 * 40;
    const int startAt = 777;

    // The nested drawing alone, on a source already banded if the outer run was the laser.
    QImage expected;
    {
        auto source = sourceOf(picture);
        PictureSurface board(boardSize, 0);
        if (outer == Renderer::Laser)
            RenderLaser(*source, board, outerMode, false, sourceX, sourceY);
        start(inner, *source, board, innerMode, false);
        expected = board.image().copy();
    }

    // The reference drawing above has raised both counters too.
    pumps = 0;
    runEnds = 0;
    auto source = sourceOf(picture);
    PictureSurface board(boardSize, 0);
    bool started = false;
    onPump = [&] {
        if (pumps == startAt && !started) {
            started = true;
            start(inner, *source, board, innerMode, false);
        }
    };
    start(outer, *source, board, outerMode, false);

    QCOMPARE(board.image(), expected);
    // 777 pixels of the outer run plus 2400 of the inner one make 3177; one more would mean that
    // the outer run had gone on drawing.
    QCOMPARE(pumps, startAt + pixels);
    QCOMPARE(runEnds, 2);
    // The resumed outer run still writes the progress of its remaining lines, so the last value is
    // its own: 100 * 59 / 60 = 98.33 for its 60 columns. The inner runs by rows end on 98 as well,
    // from 97.5.
    QCOMPARE(lProgress, 98);
    QVERIFY(!bRunning);
}

void TestRenderers::customPointMovedDuringRun()
{
    const QImage picture = randomPicture(QSize(20, 10), 5);
    auto source = sourceOf(picture);
    PictureSurface board(boardSize, 0);
    board.Cls();
    sourceX = 300;
    sourceY = 200;
    const int moveAt = 50;
    onPump = [&] {
        if (pumps == moveAt) {
            sourceX = 10;
            sourceY = 230;
        }
    };
    QList<QRect> changes;
    // Attached after Cls, and the renderer is then called without start, which would clear the
    // board again under the listener.
    board.setChangeListener([&](const PictureSurface::Change &change) { changes << change.rect; });
    bRunning = true;
    RenderLaser(*source, board, customPoint, false, sourceX, sourceY);

    // Each pixel reports its beam, then the pixel itself.
    QCOMPARE(changes.size(), 2 * 200);
    // Pixels run down columns of 10, so beam 73 ends at (7, 3). It comes from (10, 230), which
    // makes its box run from (7, 3) to (10, 230), both corners included. Pump 50 follows beam 49,
    // so beam 50 is the first one from the new point.
    for (int beam = 0; beam < 200; ++beam) {
        const QPoint from = beam < moveAt ? QPoint(300, 200) : QPoint(10, 230);
        const QPoint to(beam / 10, beam % 10);
        const QRect beamBox(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                            QPoint(qMax(from.x(), to.x()), qMax(from.y(), to.y())));
        QCOMPARE(changes.at(2 * beam), beamBox);
        QCOMPARE(changes.at(2 * beam + 1), QRect(to, QSize(1, 1)));
    }
    // Earlier beams stay: those from (300, 200) still lead to it.
    QVERIFY(board.Point(150, 100) != 0);
}

void TestRenderers::sourceLargerThanBoard_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::newRow("laser from the corner") << Renderer::Laser << corner;
    QTest::newRow("laser from the bottom side") << Renderer::Laser << bottomSide;
    QTest::newRow("sweep by rows") << Renderer::Sweep << byRows;
}

void TestRenderers::sourceLargerThanBoard()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);

    const QImage picture = randomPicture(QSize(500, 300), 6);
    auto source = sourceOf(picture);
    PictureSurface board(boardSize, 0);
    start(renderer, *source, board, mode, false);

    // Pixels beyond the board are still walked and pumped. The laser's band lies in columns 498
    // and 499 and rows 298 and 299, off the board, so the visible part equals the picture without
    // it.
    QCOMPARE(pumps, 500 * 300);
    QCOMPARE(board.image(), picture.copy(QRect(QPoint(0, 0), boardSize)));
    QCOMPARE(runEnds, 1);
}

void TestRenderers::sourceReplacedBySmallerDuringRun_data()
{
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("mode");
    QTest::addColumn<bool>("invert");
    QTest::newRow("laser without beams") << Renderer::Laser << 4 << false;
    QTest::newRow("laser without beams, inverted") << Renderer::Laser << 4 << true;
    QTest::newRow("sweep by columns") << Renderer::Sweep << byColumns << false;
    QTest::newRow("sweep by columns, inverted") << Renderer::Sweep << byColumns << true;
}

void TestRenderers::sourceReplacedBySmallerDuringRun()
{
    QFETCH(Renderer, renderer);
    QFETCH(qint32, mode);
    QFETCH(bool, invert);

    // 40 x 30, replaced by a 10 x 12 picture after pixel 7 of column 5.
    QImage first(40, 30, QImage::Format_RGB32);
    first.fill(qRgb(200, 0, 0));
    QImage second(10, 12, QImage::Format_RGB32);
    second.fill(qRgb(0, 0, 200));
    auto source = sourceOf(first);
    const qint32 grey = 0x808080;
    PictureSurface board(boardSize, grey);
    onPump = [&] {
        // Pump 157 follows row 6 of column 5, the last pixel read from the first picture. That
        // column still runs to row 29, since the row bound is taken when a column begins; the 34
        // columns after it have 12 rows each.
        if (pumps == 5 * 30 + 7)
            source->setPicture(second);
    };
    start(renderer, *source, board, mode, invert);

    // The outer bound stays 40 columns; the inner bound and the divisor follow the new picture.
    QCOMPARE(pumps, 6 * 30 + 34 * 12);
    // The last column, 39, is divided by the new width of 10: 100 * 39 / 10 = 390, so progress is
    // not limited to 100.
    QCOMPARE(lProgress, 390);
    QCOMPARE(runEnds, 1);

    // Surface colours keep red in the low byte: qRgb(200, 0, 0) reads as 0x0000C8 and the blue
    // picture as 0xC80000. The laser's band takes the board's back colour, grey in this test.
    const qint32 firstColour = renderer == Renderer::Laser ? grey : 0x0000C8;
    const auto shown = [&](qint32 colour) { return invert ? InvertColor(colour) : colour; };
    // Goes beyond the first picture's 40 columns and 30 rows to show that nothing was drawn
    // outside them.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 45; ++x) {
            qint32 expected = grey;
            const bool visited = x < 40 && (x <= 5 ? y < 30 : y < 12);
            const bool readOld = x < 5 || (x == 5 && y < 7);
            // Of the first picture's band only rows 28 and 29 of columns 0 to 4 are reached before
            // the swap. The second picture shows no band, as the laser paints it once, before the
            // first line.
            if (visited && readOld)
                expected = shown(renderer == Renderer::Laser && (x >= 38 || y >= 28) ? firstColour : 0x0000C8);
            else if (visited && x < 10 && y < 12)
                expected = shown(0xC80000);
            else if (visited)
                expected = invert ? 0 : grey; // outside the new picture: -1, black once inverted
            if (board.Point(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("(%1, %2) shows %3").arg(x).arg(y).arg(board.Point(x, y), 0, 16)));
        }
    }
}

// The band stays on the source's surface, so a later sweep copies it too. The picture behind the
// surface is left alone: its cacheKey would differ if its pixels had been changed.
void TestRenderers::sweepReadsBandLeftByLaser()
{
    const QImage picture = randomPicture(QSize(30, 20), 7);
    auto source = sourceOf(picture);
    PictureSurface board(boardSize, 0);
    start(Renderer::Laser, *source, board, corner, false);
    start(Renderer::Sweep, *source, board, byColumns, false);
    QCOMPARE(surfaceRegion(board, picture.size()), expectedDrawing(picture, true, false));
    QCOMPARE(source->Picture().cacheKey(), picture.cacheKey());
}

// QImage works without a QGuiApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestRenderers)
#include "tst_renderers.moc"
