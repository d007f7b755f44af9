/*
 * Checks the recording of laser and sweep drawings, both in process and through the built program.
 * In process, recording::record() draws a source picture into a FrameList, and the frames, times
 * and boards are held against worked-out step counts or against the same drawing made by calling
 * the renderers directly. The program itself runs in a temporary folder without a display, and its
 * exit status, error lines and files are compared with what the library calls give. The renderers
 * share bRunning and the event pump as global state, which cleanup() resets after each test.
 */
#include "platform/filenames.h"
#include "platform/pictureloader.h"
#include "platform/webpwriter.h"
#include "render/modlaser.h"
#include "render/picturesurface.h"
#include "render/recording.h"
#include "support/files.h"
#include "support/pictures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/types.h>

using namespace modLaser;
using recording::Drawing;
using recording::Pace;

namespace {

// Plain numbers, as the renderers take them. laser() and sweep() both store theirs in
// Drawing::code, so only the renderer field tells which enumeration a code belongs to.
constexpr qint32 corner = code(LaserSource::BottomRightCorner);
constexpr qint32 customPoint = code(LaserSource::CustomPoint);
constexpr qint32 rightSide = code(LaserSource::RightSide);
constexpr qint32 bottomSide = code(LaserSource::BottomSide);
// Horizontal is the way the sweep advances, so it draws column after column; Vertical draws row
// after row.
constexpr qint32 byColumns = code(SweepDirection::Horizontal);
constexpr qint32 byRows = code(SweepDirection::Vertical);

// Each drawing needs a new surface: a laser drawing leaves its band on the source, so a second
// drawing from the same one would start from a changed picture.
std::unique_ptr<PictureSurface> sourceOf(const QImage &picture)
{
    auto source = std::make_unique<PictureSurface>(QSize(), 0x00FFFFFF, true);
    source->setPicture(picture);
    return source;
}

// The point is narrowed to 16 bits, so its coordinates must stay within -32768 to 32767.
Drawing laser(qint32 source, bool inverted = false, QPoint point = QPoint(401, 241))
{
    return { Drawing::Renderer::Laser, source, inverted, qint16(point.x()), qint16(point.y()) };
}

Drawing sweep(qint32 direction, bool inverted = false)
{
    return { Drawing::Renderer::Sweep, direction, inverted, 0, 0 };
}

struct Frame
{
    QImage board;
    qint64 timestampMs;
};

// Keeps every frame it is given, as a viewer would see it.
class FrameList : public recording::FrameSink
{
public:
    bool addFrame(const QImage &board, qint64 timestampMs) override
    {
        // QImage::copy() makes a deep copy, so drawing that goes on in the recorder's board can't
        // change a frame already kept.
        frames.append({ board.copy(), timestampMs });
        return true;
    }
    bool end(qint64 timestampMs) override
    {
        endMs = timestampMs;
        return true;
    }
    QList<Frame> frames;
    // Stays -1 until end() is called, which is how watchStopsTheDrawing() tells that a stopped
    // recording was never ended.
    qint64 endMs = -1;
};

// The board a drawing leaves, drawn the window's way without any frames.
QImage finishedBoard(const QImage &picture, const Drawing &drawing)
{
    const auto source = sourceOf(picture);
    PictureSurface board(recording::boardSize, 0);
    const qint16 x = drawing.iSourceX;
    const qint16 y = drawing.iSourceY;
    setEventPump(nullptr);
    // Calling the renderers directly means setting up the shared state by hand, as record() isn't
    // there to do it. Nothing here sets the flag back; cleanup() does so after the test.
    bRunning = true;
    board.Cls();
    if (drawing.renderer == Drawing::Renderer::Laser)
        RenderLaser(*source, board, drawing.code, drawing.inverted, x, y);
    else
        RenderSweep(*source, board, drawing.code, drawing.inverted);
    return board.image();
}

// Counts the pixels that differ from black. With a white source on a cleared board this equals the
// number of steps that have landed on the board.
qint64 pixelsNotBlack(const QImage &board)
{
    // The rows are read as 32-bit QRgb values below, which holds only for a format with four bytes
    // a pixel.
    Q_ASSERT(board.format() == QImage::Format_RGB32);
    qint64 count = 0;
    for (int y = 0; y < board.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(board.constScanLine(y));
        // The mask drops the top byte, which is 0xFF in RGB32 even for black; without it every
        // pixel would count.
        count += std::count_if(row, row + board.width(), [](QRgb rgb) { return (rgb & 0xFFFFFFu) != 0; });
    }
    return count;
}

// An invalid canvas and a loop count of -1 mean that nothing was decoded. The two lists run in
// parallel, one end time for each frame.
struct Animation
{
    QSize canvas;
    int loopCount = -1;
    QList<QImage> frames;
    // When each frame ends, in ms from the start.
    QList<int> endsMs;
};

// Gives back whatever was decoded before a failure, down to an empty Animation, and reports no
// error itself; the callers' comparisons of canvas and frame count then fail.
Animation decodeWebP(const QByteArray &file)
{
    Animation animation;
    // Only points into the byte array, so the file has to outlive the decoder; the caller's
    // reference sees to that.
    WebPData data{ reinterpret_cast<const uint8_t *>(file.constData()), size_t(file.size()) };
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return animation;
    // Byte order B, G, R, A: QImage's ARGB32 on a little-endian machine.
    options.color_mode = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_BGRA : MODE_ARGB;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder)
        return animation;
    WebPAnimInfo info;
    if (WebPAnimDecoderGetInfo(decoder, &info)) {
        animation.canvas = QSize(int(info.canvas_width), int(info.canvas_height));
        animation.loopCount = int(info.loop_count);
        while (WebPAnimDecoderHasMoreFrames(decoder)) {
            uint8_t *pixels = nullptr;
            int endMs = 0;
            if (!WebPAnimDecoderGetNext(decoder, &pixels, &endMs))
                break;
            // Wraps the decoder's own buffer without copying it, with rows of width * 4 bytes and
            // no padding. The next call to the decoder overwrites that buffer, so the frame must
            // not be stored as it is.
            const QImage frame(pixels, animation.canvas.width(), animation.canvas.height(),
                               animation.canvas.width() * 4, QImage::Format_ARGB32);
            // The conversion allocates pixels of its own, which stay valid after the decoder moves
            // on or is deleted. It also gives the boards' format, and QImage's comparison needs
            // equal formats.
            animation.frames.append(frame.convertToFormat(QImage::Format_RGB32));
            animation.endsMs.append(endMs);
        }
    }
    WebPAnimDecoderDelete(decoder);
    return animation;
}

// A file that can't be opened gives the same empty array as an empty file. The callers expect real
// content, so either case fails their checks.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The installed program's environment, without any display at all.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too, since a value set for the test run, such as offscreen, would
    // otherwise be inherited and choose the platform for the program.
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// The defaults describe a run that never ended properly. No test expects status -1 or CrashExit,
// so a program that hangs or doesn't start fails the caller's checks.
struct Run
{
    int status = -1;
    QProcess::ExitStatus exit = QProcess::CrashExit;
    QStringList errorLines;
};

Run runProgram(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    // Lets the tests pass bare file names, which the program then resolves inside the temporary
    // folder.
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(VELMORA_PROGRAM), arguments);
    Run run;
    // Also false when the program could not be started. After the kill, the second wait makes sure
    // the process is gone before its folder is removed.
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.exit = process.exitStatus();
    // Empty parts are skipped so that the closing line break doesn't count: "text\n" is one line,
    // not two.
    run.errorLines = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// Hidden files are listed as well, so a temporary file left under a dotted name would show up. The
// sorting by name lets callers compare whole lists; subfolders are not listed.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Types used as test data columns must be known to Qt's metatype system. The macro specialises a
// Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Drawing)
Q_DECLARE_METATYPE(DrawingSpeed)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestRender : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void framesFollowTheCountedSteps_data();
    void framesFollowTheCountedSteps();
    void lastFrameIsTheFinishedBoard_data();
    void lastFrameIsTheFinishedBoard();
    void watchStopsTheDrawing();
    void encoderMergesRepeatedFrames();

    void programWritesWebPAndPng();
    void refusedPictureWritesNothing_data();
    void refusedPictureWritesNothing();
    void commandLineErrors_data();
    void commandLineErrors();
    void interruptLeavesOutAsItWas_data();
    void interruptLeavesOutAsItWas();
};

// Qt Test calls this after every test function and data row, also when a failed check has returned
// early, so a flag left set can't reach the next test.
void TestRender::cleanup()
{
    setEventPump(nullptr);
    bRunning = false;
}

void TestRender::framesFollowTheCountedSteps_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<qint32>("direction");
    QTest::addColumn<DrawingSpeed>("speed");
    QTest::addColumn<int>("fps");
    QTest::addColumn<qint64>("countedSteps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<qint64>("endMs");

    // A white picture swept onto the black board: frame k shows exactly
    // floor(k * steps a second / fps) white pixels. Rows of 600 pixels put
    // 199 steps off the board after every 401 that count.
    const QSize wide(600, 2);
    // 802 steps at 5000 a second: 0.16 s, frames at 0, 33, 67, 100, 133 and
    // the finished board at 167 ms, for a second.
    QTest::newRow("watchable, 30 fps, steps off the board in every row")
        << wide << byRows << DrawingSpeed::Watchable << 30 << qint64(802) << 6 << qint64(1167);
    // By columns, the 401 columns on the board come first, 401 * 2 = 802 steps, and the other 199
    // * 2 = 398 fall off it. The figures match the row before because steps off the board take no
    // time.
    QTest::newRow("watchable, 30 fps, the steps off the board all at the end")
        << wide << byColumns << DrawingSpeed::Watchable << 30 << qint64(802) << 6 << qint64(1167);
    // 802 steps at 500 a second: 1.604 s, 50 frames, the last at 1633 ms.
    QTest::newRow("slow, 30 fps") << wide << byRows << DrawingSpeed::Slow << 30 << qint64(802) << 50 << qint64(2633);
    // Frame 1 would allow 5000 steps, more than the 802 there are, so it already shows the
    // finished board at 1000 ms, which is then held until 2000 ms.
    QTest::newRow("watchable, 1 fps: the cleared board, then the finished one at 1 s")
        << wide << byRows << DrawingSpeed::Watchable << 1 << qint64(802) << 2 << qint64(2000);
    // Half a step a frame: a frame only when a step changed the board, 2 ms apart.
    QTest::newRow("slow, 1000 fps: one frame a step")
        << wide << byRows << DrawingSpeed::Slow << 1000 << qint64(802) << 803 << qint64(2604);
    // 12060 steps: 2.412 s, frames at 0 ... 2433 ms.
    QTest::newRow("the built-in picture's size, watchable, 30 fps")
        << QSize(180, 67) << byColumns << DrawingSpeed::Watchable << 30 << qint64(12060) << 74 << qint64(3433);
    // 5000 / 25 = 200 steps a frame, and 12060 / 200 = 60.3, so frame 61 is the first to show them
    // all: 62 frames with frame 0, the last at 61 * 40 = 2440 ms.
    QTest::newRow("25 fps, frames 40 ms apart")
        << QSize(180, 67) << byColumns << DrawingSpeed::Watchable << 25 << qint64(12060) << 62 << qint64(3440);
}

void TestRender::framesFollowTheCountedSteps()
{
    QFETCH(QSize, pictureSize);
    QFETCH(qint32, direction);
    QFETCH(DrawingSpeed, speed);
    QFETCH(int, fps);
    QFETCH(qint64, countedSteps);
    QFETCH(int, frames);
    QFETCH(qint64, endMs);

    // White on a black board makes each counted step turn one more pixel from black, so the pixel
    // count of a frame tells how many steps it shows.
    const auto source = sourceOf(support::filled(pictureSize, 0xFFFFFFFF));
    FrameList sink;
    const recording::Outcome outcome = recording::record(*source, sweep(direction), Pace{ speed, fps }, sink);
    QVERIFY(outcome.complete);
    QCOMPARE(outcome.countedSteps, countedSteps);
    QCOMPARE(sink.frames.size(), frames);
    QCOMPARE(outcome.frames, qint64(frames));
    QCOMPARE(sink.endMs, endMs);

    // Frame k at round(k * 1000 / fps) ms shows the board after
    // floor(k * steps a second / fps) steps, up to the first that shows
    // them all; one that would repeat the frame before it is not made.
    const qint64 perSecond = stepsPerSecond(speed);
    // Works the schedule out again from the rule, apart from the totals in the data rows, so that
    // every single frame can be checked and not just their number.
    QList<std::pair<qint64, qint64>> expected; // ms, steps shown
    for (qint64 frame = 0;; ++frame) {
        // Whole-number division rounds down. At 500 steps a second and 1000 fps, frame 1 gives 0
        // steps and repeats frame 0, so it is left out; frame 2 gives 1 step and is expected at 2
        // ms.
        const qint64 steps = std::min(frame * perSecond / fps, countedSteps);
        // Rounds frame * 1000 / fps to the nearest ms in whole numbers: frame 5 at 30 fps is
        // (10000 + 30) / 60 = 167.
        if (expected.isEmpty() || expected.last().second != steps)
            expected.append({ (frame * 2000 + fps) / (2 * fps), steps });
        if (steps == countedSteps)
            break;
    }
    // Has to come before the loop, which indexes the recorded frames by the expected ones.
    QCOMPARE(sink.frames.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(sink.frames[i].board.size(), recording::boardSize);
        QCOMPARE(sink.frames[i].timestampMs, expected[i].first);
        QCOMPARE(pixelsNotBlack(sink.frames[i].board), expected[i].second);
    }
    // The finished board is held for one second, whatever the speed and frame rate.
    QCOMPARE(sink.endMs - sink.frames.last().timestampMs, qint64(1000));
}

void TestRender::lastFrameIsTheFinishedBoard_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<Drawing>("drawing");

    const QSize small(90, 50);
    QTest::newRow("laser from the corner") << small << laser(corner);
    QTest::newRow("laser from the right side") << small << laser(rightSide);
    QTest::newRow("laser from the bottom side, by rows") << small << laser(bottomSide);
    QTest::newRow("laser from a point on the board") << small << laser(customPoint, false, QPoint(60, 30));
    // A negative X and a Y far down check that the point itself needn't lie on the board.
    QTest::newRow("laser from a point off the board") << small << laser(customPoint, false, QPoint(-40, 300));
    QTest::newRow("laser from the corner, inverted") << small << laser(corner, true);
    QTest::newRow("sweep by columns") << small << sweep(byColumns);
    QTest::newRow("sweep by rows, inverted") << small << sweep(byRows, true);
    // The picture is wider than the board's 401 columns, so some steps fall outside it and must
    // leave the result alone.
    QTest::newRow("laser, a picture larger than the board") << QSize(520, 300) << laser(corner);
    QTest::newRow("sweep, a picture larger than the board") << QSize(520, 300) << sweep(byRows);
}

void TestRender::lastFrameIsTheFinishedBoard()
{
    QFETCH(QSize, pictureSize);
    QFETCH(Drawing, drawing);

    // One picture feeds both drawings, so any difference between the boards comes from the way
    // they were drawn.
    const QImage picture = support::randomPicture(pictureSize, 7);
    const QImage expected = finishedBoard(picture, drawing);

    // A second source, because finishedBoard() has drawn from its own and a laser would have left
    // its band there.
    const auto source = sourceOf(picture);
    FrameList sink;
    const recording::Outcome outcome = recording::record(*source, drawing, Pace{}, sink);
    QVERIFY(outcome.complete);
    QVERIFY(!sink.frames.isEmpty());
    QCOMPARE(sink.frames.last().board, expected);
    QCOMPARE(outcome.board, expected);
    // The laser's band is on the source afterwards, as in the window.
    if (drawing.renderer == Drawing::Renderer::Laser)
        QCOMPARE(source->Point(pictureSize.width() - 1, pictureSize.height() - 1), recording::boardBackColor);
    // record() has to leave the shared flag cleared, although finishedBoard() set it earlier in
    // this test.
    QVERIFY(!bRunning);
}

void TestRender::watchStopsTheDrawing()
{
    const auto source = sourceOf(support::filled(QSize(180, 67), 0xFFFFFFFF));
    FrameList sink;
    int looks = 0;
    // The callback answers true, true, false. The default pace is 5000 steps a second at 30 fps,
    // so the third look comes after the frame at 3 * 5000 / 30 = 500 steps.
    const recording::Outcome outcome =
        recording::record(*source, sweep(byColumns), Pace{}, sink, [&looks] { return ++looks < 3; });
    QVERIFY(!outcome.complete);
    QCOMPARE(looks, 3);
    // Looked at after each frame, and stopped at once after the third
    // (frame 0 is the cleared board): no step after the 500th, and no end.
    QCOMPARE(sink.frames.size(), 4);
    QCOMPARE(sink.endMs, qint64(-1));
    QCOMPARE(pixelsNotBlack(outcome.board), qint64(500));
    QVERIFY(!bRunning);
}

void TestRender::encoderMergesRepeatedFrames()
{
    const QImage first = support::randomPicture(recording::boardSize, 1);
    const QImage second = support::randomPicture(recording::boardSize, 2);
    // Frames go in with rising start times, and finish() gets the end of the last one. The three
    // equal frames from 0 to 80 ms should become one lasting until 120, the two from 120 one
    // lasting until 1160.
    platform::WebPAnimationWriter writer(recording::boardSize);
    QVERIFY(writer.addFrame(first, 0));
    QVERIFY(writer.addFrame(first, 40));
    QVERIFY(writer.addFrame(first, 80));
    QVERIFY(writer.addFrame(second, 120));
    QVERIFY(writer.addFrame(second, 160));
    const QByteArray file = writer.finish(1160);
    QVERIFY2(!file.isEmpty(), qPrintable(writer.errorString()));

    const Animation animation = decodeWebP(file);
    QCOMPARE(animation.canvas, recording::boardSize);
    QCOMPARE(animation.frames.size(), 2);
    QCOMPARE(animation.endsMs, (QList<int>{ 120, 1160 }));
    // Lossless: every pixel as given.
    QCOMPARE(animation.frames[0], first);
    QCOMPARE(animation.frames[1], second);
}

void TestRender::programWritesWebPAndPng()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    // The built-in picture with the defaults: the laser from the corner,
    // watchable, 30 fps.
    Run run = runProgram({ QStringLiteral("--render"), QStringLiteral("drawing.webp") }, folder.path());
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 0);
    // Progress lines also go to standard error once a render has taken a second, so this holds
    // only while the drawing is made faster than that.
    QCOMPARE(run.errorLines, QStringList());
    const Animation animation = decodeWebP(fileBytes(folder.filePath(QStringLiteral("drawing.webp"))));
    QCOMPARE(animation.canvas, recording::boardSize);
    // In WebP a loop count of 0 means that the animation repeats without end.
    QCOMPARE(animation.loopCount, 0);

    // Records the same drawing in process, to compare the program's file with it frame by frame.
    const auto source = sourceOf(support::builtInPicture());
    FrameList sink;
    QVERIFY(recording::record(*source, laser(corner), Pace{}, sink).complete);
    // The frames as made, those that repeat the one before them merged into it.
    QList<QImage> distinct;
    QList<int> endsMs;
    for (qsizetype i = 0; i < sink.frames.size(); ++i) {
        // A frame lasts until the next one starts, and the last until the time given to end().
        const qint64 ends = i + 1 < sink.frames.size() ? sink.frames[i + 1].timestampMs : sink.endMs;
        if (!distinct.isEmpty() && distinct.last() == sink.frames[i].board) {
            // A repeated board adds no entry but stretches the one before it. Repeats do occur
            // with the laser, as a step can count without changing a pixel.
            endsMs.last() = int(ends);
            continue;
        }
        distinct.append(sink.frames[i].board);
        endsMs.append(int(ends));
    }
    // Makes sure this drawing has repeated frames at all; without them the comparison below would
    // say nothing about merging.
    QVERIFY(distinct.size() < sink.frames.size());
    QCOMPARE(animation.frames.size(), distinct.size());
    QCOMPARE(animation.endsMs, endsMs);
    // The same end as for a 30 fps sweep of a picture this size: the last frame at 2433 ms, then
    // one second more.
    QCOMPARE(animation.endsMs.last(), 3433);
    QCOMPARE(animation.frames.last(), sink.frames.last().board);
    QCOMPARE(animation.frames.first(), support::filled(recording::boardSize, 0xFF000000));

    // A picture of the user's, with options: the finished board.
    const QImage picture = support::randomPicture(QSize(120, 80), 3);
    QVERIFY(picture.save(folder.filePath(QStringLiteral("picture.png"))));
    run = runProgram({ QStringLiteral("--render"), QStringLiteral("board.png"), QStringLiteral("--source"),
                       QStringLiteral("100,50"), QStringLiteral("--inverted"), QStringLiteral("picture.png") },
                     folder.path());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.errorLines, QStringList());
    const QImage board(folder.filePath(QStringLiteral("board.png")));
    QCOMPARE(board.size(), recording::boardSize);
    // A PNG may load in another format, and QImages of different formats don't compare equal,
    // hence the conversion. The point given with --source stands for customPoint in the direct
    // drawing.
    QCOMPARE(board.convertToFormat(QImage::Format_RGB32), finishedBoard(picture, laser(customPoint, true, QPoint(100, 50))));
    // Besides the input picture only the two results may be there, so no temporary file has been
    // left behind.
    QCOMPARE(filesIn(folder.path()),
             (QStringList{ QStringLiteral("board.png"), QStringLiteral("drawing.webp"), QStringLiteral("picture.png") }));
}

void TestRender::refusedPictureWritesNothing_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<std::optional<QByteArray>>("content"); // of the file of that name, when there is one

    QTest::newRow("missing") << QStringLiteral("missing.png") << std::optional<QByteArray>();
    QTest::newRow("not a picture") << QStringLiteral("notes.bmp")
                                   << std::optional<QByteArray>("plain text, no picture\n");
    // An optional holding an empty array creates an empty file, while an optional without a value
    // creates none.
    QTest::newRow("empty") << QStringLiteral("empty.gif") << std::optional<QByteArray>(QByteArray());
    QTest::newRow("an address that is no file") << QStringLiteral("http://example.invalid/a.png")
                                                << std::optional<QByteArray>();
}

void TestRender::refusedPictureWritesNothing()
{
    QFETCH(QString, argument);
    QFETCH(std::optional<QByteArray>, content);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (content)
        QVERIFY(support::writeFile(folder.filePath(argument), *content));
    // The words the window's message gives: the refusal of what the
    // argument names, or the loader's for the file.
    const platform::PictureLocation location = platform::locatePicture(argument.toUtf8());
    // The name is judged first, and the file is loaded only when the name isn't refused. The full
    // path is needed here because the test, unlike the program, doesn't run in the folder.
    const QString reason = location.refusal.isEmpty()
        ? pictureloader::LoadPicture(folder.filePath(argument)).problem
        : location.refusal;
    // An empty reason would make the endsWith() check below true for any line.
    QVERIFY(!reason.isEmpty());
    // Listed after the test's own file is written, so the later comparison shows only what the
    // program added or removed.
    const QStringList before = filesIn(folder.path());
    const Run run = runProgram({ QStringLiteral("--render"), QStringLiteral("out.webp"), argument }, folder.path());
    QCOMPARE(run.status, 1);
    QCOMPARE(run.errorLines.size(), 1);
    QVERIFY2(run.errorLines.first().contains(argument) && run.errorLines.first().endsWith(reason),
             qPrintable(run.errorLines.first()));
    QCOMPARE(filesIn(folder.path()), before);
}

// Each row pairs a faulty command line with the text its error must contain: the bad value where
// that says most, otherwise the option.
void TestRender::commandLineErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named"); // what the line names

    const char *out = "out.webp";
    QTest::newRow("OUT of another kind") << QStringList{ "--render", "out.gif" } << QStringLiteral("out.gif");
    QTest::newRow("OUT missing") << QStringList{ "--render" } << QStringLiteral("--render");
    QTest::newRow("--source with --sweep") << QStringList{ "--render", out, "--source", "right", "--sweep", "vertical" } << QStringLiteral("--sweep");
    QTest::newRow("an unknown source") << QStringList{ "--render", out, "--source", "left" } << QStringLiteral("left");
    // 40000 is above 32767, the largest value a 16-bit coordinate of a Drawing can hold.
    QTest::newRow("a point beyond 16 bits") << QStringList{ "--render", out, "--source", "40000,3" } << QStringLiteral("40000,3");
    QTest::newRow("a point without its Y") << QStringList{ "--render", out, "--source", "12" } << QStringLiteral("--source");
    QTest::newRow("an unknown sweep") << QStringList{ "--render", out, "--sweep", "diagonal" } << QStringLiteral("diagonal");
    QTest::newRow("full speed has no pace") << QStringList{ "--render", out, "--speed", "full" } << QStringLiteral("--speed");
    QTest::newRow("no frames a second") << QStringList{ "--render", out, "--fps", "0" } << QStringLiteral("--fps");
    QTest::newRow("frames a second not whole") << QStringList{ "--render", out, "--fps", "29.97" } << QStringLiteral("29.97");
    // Times are whole ms, so above 1000 fps two frames can meet: at 1001 fps, frames 500 and 501
    // both round to 500 ms.
    QTest::newRow("more frames a second than ms") << QStringList{ "--render", out, "--fps", "1001" } << QStringLiteral("--fps");
    QTest::newRow("--fps twice") << QStringList{ "--render", out, "--fps", "10", "--fps", "20" } << QStringLiteral("--fps");
    QTest::newRow("a render option without --render") << QStringList{ "--inverted", "picture.png" } << QStringLiteral("--render");
    QTest::newRow("two pictures") << QStringList{ "--render", out, "a.png", "b.png" } << QStringLiteral("one picture");
    QTest::newRow("OUT in a folder that does not exist")
        << QStringList{ "--render", "missing/out.png" } << QStringLiteral("missing/out.png");
}

void TestRender::commandLineErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const Run run = runProgram(arguments, folder.path());
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 1);
    // Checked before first() is called, which needs a list that isn't empty.
    QCOMPARE(run.errorLines.size(), 1);
    QVERIFY2(run.errorLines.first().startsWith(QLatin1String("velmora: ")) && run.errorLines.first().contains(named),
             qPrintable(run.errorLines.first()));
    QCOMPARE(filesIn(folder.path()), QStringList());
}

// The name goes with the number because the program's last line has to name the signal.
void TestRender::interruptLeavesOutAsItWas_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");

    QTest::newRow("Ctrl+C") << int(SIGINT) << QStringLiteral("SIGINT");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
}

void TestRender::interruptLeavesOutAsItWas()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, name);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Every beam from a point on the board touches it: a frame a step at
    // 1000 fps, far more than the test waits for.
    QVERIFY(support::randomPicture(QSize(800, 800), 5).save(folder.filePath(QStringLiteral("picture.png"))));
    // Stands for a result from before. It isn't a WebP file, so any writing to it by the
    // interrupted render would show.
    const QByteArray earlier("an earlier render\n");
    QVERIFY(support::writeFile(folder.filePath(QStringLiteral("out.webp")), earlier));
    const QStringList before = filesIn(folder.path());

    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(VELMORA_PROGRAM),
                  { QStringLiteral("--render"), QStringLiteral("out.webp"), QStringLiteral("--source"),
                    QStringLiteral("200,120"), QStringLiteral("--speed"), QStringLiteral("slow"), QStringLiteral("--fps"),
                    QStringLiteral("1000"), QStringLiteral("picture.png") });
    QVERIFY(process.waitForStarted());
    // A failed check returns from the test at once, and the guard then ends the program. Being
    // declared last, it runs before the process object and the folder are destroyed.
    const auto stop = qScopeGuard([&process] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    });
    // The progress line comes once the render has taken a second.
    QByteArray errors;
    QElapsedTimer waited;
    waited.start();
    // Ends when the progress text arrives, the program exits or 30 seconds pass; the check after
    // the loop tells the first from the others.
    while (!errors.contains("Drawing... ") && process.state() == QProcess::Running && !waited.hasExpired(30'000)) {
        // Waits on standard output by default, not on the error channel, so the 100 ms limit is
        // what brings the loop round to read the errors.
        process.waitForReadyRead(100);
        errors += process.readAllStandardError();
    }
    QVERIFY2(errors.contains("Drawing... "), errors.constData());
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(process.waitForFinished(30'000));
    errors += process.readAllStandardError();

    // A process killed by a signal would report CrashExit, so this shows that the program caught
    // it and ended by itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The shell's convention for a signal: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for
    // SIGTERM.
    QCOMPARE(process.exitCode(), 128 + signalNumber);
    const QStringList lines = QString::fromLocal8Bit(errors).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.last().contains(QStringLiteral("stopped by %1").arg(name)), qPrintable(lines.last()));
    // Whatever came before the closing message must be progress lines, with no other warning among
    // them.
    for (const QString &line : lines.first(lines.size() - 1))
        QVERIFY2(line.startsWith(QLatin1String("velmora: Drawing... ")), qPrintable(line));
    QCOMPARE(fileBytes(folder.filePath(QStringLiteral("out.webp"))), earlier);
    // The list is the same as before the start, so the broken-off render has left no partial file.
    QCOMPARE(filesIn(folder.path()), before);
}

// Starts a QCoreApplication, so the tests need no display either. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
