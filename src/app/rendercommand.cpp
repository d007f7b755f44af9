/*
 * Declares and checks the --render options, then draws one picture into a .webp or .png file
 * without a window. The two option functions work around the parse and yield a RenderRequest or a
 * reason for refusal; runRender() later makes a QCoreApplication and hands the request to
 * render(). That opens the output, loads the picture, records the drawing into a frame sink and
 * commits the file last. One variable, the number of the first signal received, is shared by the
 * loading, the drawing and the final check, so that a signal ends the work with the output
 * untouched.
 */
#include "app/rendercommand.h"

#include "platform/backgroundload.h"
#include "platform/filenames.h"
#include "platform/pictureloader.h"
#include "platform/termination.h"
#include "platform/webpwriter.h"
#include "render/picturesurface.h"
#include "resources/resources.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace app {

namespace {

// These names both register the options and look them up, so a changed spelling stays the same in
// both places.
const QString renderName = QStringLiteral("render");
const QString sourceName = QStringLiteral("source");
const QString sweepName = QStringLiteral("sweep");
const QString invertedName = QStringLiteral("inverted");
const QString speedName = QStringLiteral("speed");
const QString fpsName = QStringLiteral("fps");

// The help text of --fps spells this limit out as well, so the two have to change together.
constexpr int maximumFramesPerSecond = 1000;

// Expects the name in lower case. No value means that the text is not a named source, and the
// caller then tries it as a point.
std::optional<modLaser::LaserSource> namedSource(const QString &name)
{
    if (name == QLatin1String("corner"))
        return modLaser::LaserSource::BottomRightCorner;
    if (name == QLatin1String("right"))
        return modLaser::LaserSource::RightSide;
    if (name == QLatin1String("bottom"))
        return modLaser::LaserSource::BottomSide;
    return std::nullopt;
}

// "X,Y" within the 16 bits the window's custom point has.
bool readPoint(const QString &text, recording::Drawing &drawing)
{
    // At most six digits keep toInt() from overflowing: 999999 still fits an int, and the range
    // check below then refuses it. Spaces around the numbers and a sign are allowed, so " -20,
    // 300" gives -20 and 300.
    static const QRegularExpression point(QStringLiteral("^\\s*([-+]?\\d{1,6})\\s*,\\s*([-+]?\\d{1,6})\\s*$"));
    const QRegularExpressionMatch match = point.match(text);
    if (!match.hasMatch())
        return false;
    const int x = match.captured(1).toInt();
    const int y = match.captured(2).toInt();
    constexpr int lowest = std::numeric_limits<qint16>::min();
    constexpr int highest = std::numeric_limits<qint16>::max();
    if (x < lowest || x > highest || y < lowest || y > highest)
        return false;
    // The drawing is changed once both numbers have passed, so a refused text leaves it as it was.
    drawing.code = modLaser::code(modLaser::LaserSource::CustomPoint);
    drawing.iSourceX = qint16(x);
    drawing.iSourceY = qint16(y);
    return true;
}

// The reason must not be empty: readCommandLine() tells a refusal from a success by the error text
// alone.
RenderOptions refused(const QString &why)
{
    return { std::nullopt, why };
}

} // namespace

// An option with a value name takes a value; --inverted has none and is a plain flag. No defaults
// are given to the parser: an option left out leaves the matching member of RenderRequest at its
// initial value.
void addRenderOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(
        renderName,
        QStringLiteral("Draws FILE (the built-in picture when none is named) without a window into OUT and ends: "
                       "a .webp gets the whole drawing as a lossless animation of the 401 x 241 board, a .png the "
                       "finished board. FILE is read as Change Picture reads it. Status 0 once OUT is written, 1 "
                       "after a line on stderr; Ctrl+C stops it and leaves OUT as it was."),
        QStringLiteral("OUT")));
    parser.addOption(QCommandLineOption(
        sourceName,
        QStringLiteral("With --render: where the laser's beams start: corner (the board's bottom-right corner, the "
                       "default), right (its right side), bottom (its bottom side) or X,Y (a point in board pixels)."),
        QStringLiteral("corner|right|bottom|X,Y")));
    parser.addOption(QCommandLineOption(
        sweepName,
        QStringLiteral("With --render: sweeps the picture column by column (horizontal) or row by row (vertical) "
                       "instead of drawing it with the laser."),
        QStringLiteral("horizontal|vertical")));
    parser.addOption(QCommandLineOption(invertedName, QStringLiteral("With --render: inverts the colours.")));
    parser.addOption(QCommandLineOption(
        speedName,
        QStringLiteral("With --render: the animation's pace, watchable (the default) or slow: 5000 or 500 steps a "
                       "second, a step being one pixel with its beam, counted when it touches the board."),
        QStringLiteral("watchable|slow")));
    parser.addOption(QCommandLineOption(
        fpsName,
        QStringLiteral("With --render: the animation's frames a second, 1 to 1000 (default 30): each shows the "
                       "board as it stands at its time; the last, the finished board, lasts one second."),
        QStringLiteral("N")));
}

// Checks run in a fixed order and the first fault is the one reported. The request is filled in as
// they go, but a refusal returns none of it.
RenderOptions readRenderOptions(const QCommandLineParser &parser, const QList<QByteArray> &pictures)
{
    if (!parser.isSet(renderName)) {
        // Without --render these options would have no effect, so --fps 60 a.png is refused
        // instead of opening a window and ignoring the rate.
        for (const QString &name : { sourceName, sweepName, invertedName, speedName, fpsName })
            if (parser.isSet(name))
                return refused(QStringLiteral("--%1 goes with --render OUT.").arg(name));
        return {};
    }
    // value() gives the last of several values, so a repeated option would silently drop the
    // earlier ones. --inverted is left out of this list, since repeating a flag changes nothing.
    for (const QString &name : { renderName, sourceName, sweepName, speedName, fpsName })
        if (parser.values(name).size() > 1)
            return refused(QStringLiteral("--%1 is given more than once.").arg(name));

    RenderRequest request;
    const QString output = parser.value(renderName);
    if (output.isEmpty())
        return refused(QStringLiteral("--render needs the name of the file to write."));
    // The part after the last dot decides, in any case: board.v2.WEBP gives webp. A name without a
    // dot gives an empty suffix and is refused.
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (suffix == QLatin1String("webp"))
        request.kind = RenderRequest::Kind::AnimatedWebP;
    else if (suffix == QLatin1String("png"))
        request.kind = RenderRequest::Kind::Png;
    else
        return refused(QStringLiteral("%1 does not end in .webp (the whole drawing) or .png (the finished board).")
                           .arg(platform::displayFileName(output)));
    request.output = platform::nativeFileName(output);

    // Both options write drawing.code, so if both were let through the sweep would overwrite the
    // source.
    if (parser.isSet(sourceName) && parser.isSet(sweepName))
        return refused(QStringLiteral("--source and --sweep do not go together: the sweep draws without a laser."));
    // Names are tried first, whatever their case, then X,Y. The message quotes the text as it was
    // typed.
    if (parser.isSet(sourceName)) {
        const QString source = parser.value(sourceName);
        if (const auto named = namedSource(source.toLower()))
            request.drawing.code = modLaser::code(*named);
        else if (!readPoint(source, request.drawing))
            return refused(QStringLiteral("--source takes corner, right, bottom or X,Y with X and Y from -32768 to "
                                          "32767, not \"%1\".")
                               .arg(source));
    }
    // A laser source and a sweep direction are stored in the same code member, so the renderer has
    // to be set along with the direction.
    if (parser.isSet(sweepName)) {
        const QString direction = parser.value(sweepName).toLower();
        request.drawing.renderer = recording::Drawing::Renderer::Sweep;
        if (direction == QLatin1String("horizontal"))
            request.drawing.code = modLaser::code(modLaser::SweepDirection::Horizontal);
        else if (direction == QLatin1String("vertical"))
            request.drawing.code = modLaser::code(modLaser::SweepDirection::Vertical);
        else
            return refused(
                QStringLiteral("--sweep takes horizontal or vertical, not \"%1\".").arg(parser.value(sweepName)));
    }
    request.drawing.inverted = parser.isSet(invertedName);
    if (parser.isSet(speedName)) {
        const QString speed = parser.value(speedName).toLower();
        if (speed == QLatin1String("watchable"))
            request.pace.speed = modLaser::DrawingSpeed::Watchable;
        else if (speed == QLatin1String("slow"))
            request.pace.speed = modLaser::DrawingSpeed::Slow;
        else
            return refused(
                QStringLiteral("--speed takes watchable or slow, not \"%1\".").arg(parser.value(speedName)));
    }
    if (parser.isSet(fpsName)) {
        bool whole = false;
        // toInt() clears the flag for text such as 29.97 or abc, so these are refused like a
        // number out of range.
        const int fps = parser.value(fpsName).toInt(&whole);
        if (!whole || fps < 1 || fps > maximumFramesPerSecond)
            return refused(QStringLiteral("--fps takes a whole number from 1 to %1, not \"%2\".")
                               .arg(maximumFramesPerSecond)
                               .arg(parser.value(fpsName)));
        request.pace.framesPerSecond = fps;
    }
    // More than one picture is refused; with none, request.picture stays unset and render() takes
    // the built-in one.
    if (pictures.size() > 1)
        return refused(QStringLiteral("--render draws one picture; %1 are named.").arg(pictures.size()));
    if (!pictures.isEmpty())
        request.picture = pictures.first();
    return { request, QString() };
}

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("velmora: %1\n").arg(line)), stderr);
    std::fflush(stderr);
}

bool stderrIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Some platforms have no SIGHUP, hence the guard. A signal without a name here is told by its
// number, as in "signal 3".
QString signalName(int number)
{
    switch (number) {
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    }
    return QStringLiteral("signal %1").arg(number);
}

// "Drawing... N%" as the window's caption has it, once the render has
// taken a second: rewritten in place on a terminal, a line a second
// elsewhere (a log), so that a long render shows it is alive.
class ProgressLine
{
public:
    // The second of silence counts from construction, which render() does after the picture is
    // loaded, so a slow decode does not use it up.
    ProgressLine() : terminal_(stderrIsTerminal()) { clock_.start(); }

    void show(int percent)
    {
        // Called again and again while drawing, so the usual case leaves early. A percentage held
        // back is not remembered, and a later call may still show it.
        if (percent == shown_ || !clock_.hasExpired(1000))
            return;
        // lastShown_ is started with the first line, so it is asked only once shown_ is no longer
        // -1. A terminal gets at most ten updates a second; in a log, a line at 1.0 s is followed
        // by the next no earlier than 2.0 s.
        if (shown_ >= 0 && !lastShown_.hasExpired(terminal_ ? 100 : 1000))
            return;
        shown_ = percent;
        lastShown_.start();
        write(QStringLiteral("Drawing... %1%").arg(percent));
    }

    // Ends a line left open on a terminal, before any other line.
    void end(const QString &last = QString())
    {
        // A render that showed no progress stays silent here too: the closing text is dropped with
        // the rest.
        if (shown_ < 0)
            return;
        if (!last.isEmpty())
            write(last);
        if (terminal_)
            std::fputs("\n", stderr);
        std::fflush(stderr);
        // Back to no open line, so that a second call prints nothing.
        shown_ = -1;
    }

private:
    void write(const QString &text)
    {
        // The carriage return goes back to the start of the line and the escape sequence clears
        // what a longer text left behind. No newline is written on a terminal; end() adds it.
        if (terminal_)
            std::fputs(qPrintable(QStringLiteral("\rvelmora: %1\x1b[K").arg(text)), stderr);
        else
            std::fputs(qPrintable(QStringLiteral("velmora: %1\n").arg(text)), stderr);
        std::fflush(stderr);
    }

    const bool terminal_;
    QElapsedTimer clock_;
    QElapsedTimer lastShown_;
    // The percentage last written, or -1 while no line is open.
    int shown_ = -1;
};

// Collects the frames into an animation held in memory. file() uses the time that end() stored, so
// it is to be called after an end() that returned true.
class WebPSink : public recording::FrameSink
{
public:
    bool addFrame(const QImage &board, qint64 timestampMs) override
    {
        // The time is checked before it is narrowed to int; one that does not fit never reaches
        // the writer.
        return fits(timestampMs) && writer_.addFrame(board, int(timestampMs));
    }
    bool end(qint64 timestampMs) override
    {
        endMs_ = int(timestampMs);
        return fits(timestampMs);
    }
    QByteArray file() { return writer_.finish(endMs_); }
    QString errorString() const
    {
        // The writer knows nothing of a time refused here, so that reason is looked at first.
        return tooLong_ ? QStringLiteral("the animation would be too long") : writer_.errorString();
    }

private:
    // WebP counts its times in a 32-bit int of ms (24 days).
    bool fits(qint64 timestampMs)
    {
        // 2147483647 ms still fits, one more does not. The flag stays set after a refusal so that
        // errorString() can explain it.
        tooLong_ = timestampMs > std::numeric_limits<int>::max();
        return !tooLong_;
    }

    platform::WebPAnimationWriter writer_{ recording::boardSize };
    int endMs_ = 0;
    bool tooLong_ = false;
};

// The finished board is all a PNG takes.
class NoFrames : public recording::FrameSink
{
public:
    // Accepting without looking lets the drawing run on to its end; render() takes the finished
    // board from the outcome.
    bool addFrame(const QImage &, qint64) override { return true; }
    bool end(qint64) override { return true; }
};

// The picture as Change Picture reads it, on a thread of its own so that a
// signal stops a long decode at once; false after saying why it cannot.
bool loadSource(PictureSurface &pic, const QByteArray &argument, platform::TerminationSignals &termination,
                int &received)
{
    const platform::PictureLocation location = platform::locatePicture(argument);
    if (!location.refusal.isEmpty()) {
        say(QStringLiteral("cannot use the picture %1: %2").arg(location.shown, location.refusal));
        return false;
    }
    // The function gives back two things: the picture is replaced through the reference and the
    // drawing is returned. load.prepared() hands the drawing out again below. It captures nothing,
    // so it does not depend on the locals here.
    pictureloader::BackgroundLoad load(location.fileName, [](QImage &picture) {
        PictureSurface::Prepared prepared = PictureSurface::prepare(std::move(picture));
        picture = std::move(prepared.picture);
        return std::move(prepared.drawing);
    });
    QEventLoop wait;
    load.notify(&wait, [&wait] { wait.quit(); });
    // The wait ends in two ways, by the load's notice or by a signal. This connection just ends
    // it; the number is stored by the one render() made.
    const QMetaObject::Connection stop = QObject::connect(&termination, &platform::TerminationSignals::received, &wait,
                                                          [&wait] { wait.quit(); });
    wait.exec();
    QObject::disconnect(stop);
    load.stopNotifying();
    // Tested before the result is asked for, so a signal wins even when the load has finished too.
    // Nothing is said here: render() sees the number and prints the line about the interruption.
    if (received != 0) {
        load.abandon();
        return false;
    }
    const LoadedPicture loaded = load.result();
    if (!loaded.ok()) {
        say(QStringLiteral("cannot use the picture %1: %2")
                .arg(platform::displayFileName(location.fileName), loaded.problem));
        return false;
    }
    pic.setPicture(PictureSurface::Prepared{ loaded.picture, load.prepared() });
    return true;
}

// Returns the exit status: 0 once the file is committed, 1 after a failure it has told, 128 and
// the signal's number after an interruption. It needs a QCoreApplication, since the signals and
// the load's notice arrive through events.
int render(const RenderRequest &request)
{
    const QString shownOutput = platform::displayFileName(platform::fileNameFromNative(request.output));
    // Declared before termination, so it outlives the object whose signal writes into it. Zero
    // means that no signal has come; the first one is kept and later ones do not replace it.
    int received = 0;
    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::received, [&received](int number) {
        if (received == 0)
            received = number;
    });
    const auto interrupted = [&] {
        say(QStringLiteral("stopped by %1; %2 is not written").arg(signalName(received), shownOutput));
        // The status a shell gives for a program ended by a signal: Ctrl+C is SIGINT, number 2,
        // and gives 130.
        return 128 + received;
    };

    // Written under a name of its own beside OUT and renamed over it at
    // the end, so OUT is never seen half written; opened first, so that a
    // name that cannot be written is told before any work.
    QSaveFile out(platform::fileNameFromNative(request.output));
    if (!out.open(QIODevice::WriteOnly)) {
        say(QStringLiteral("cannot write %1: %2").arg(shownOutput, out.errorString()));
        return 1;
    }

    PictureSurface pic{ QSize(), 0x00FFFFFF, true };
    if (request.picture) {
        // False has two causes: a signal, still to be told, or a picture that cannot be used,
        // which loadSource() has already explained.
        if (!loadSource(pic, *request.picture, termination, received))
            return received != 0 ? interrupted() : 1;
    } else {
        pic.setPicture(resources::LoadResPicture(101, resources::PictureKind::Bitmap));
    }

    ProgressLine progress;
    // Returning false asks the recording to stop. The events are handled first, so a signal
    // waiting among them counts at this very call.
    const recording::Watch watch = [&] {
        // The termination notifier is read here, between two pixels.
        QCoreApplication::processEvents();
        progress.show(modLaser::lProgress);
        return received == 0;
    };
    WebPSink webp;
    NoFrames noFrames;
    const bool animated = request.kind == RenderRequest::Kind::AnimatedWebP;
    // The cast gives both branches a common type, as the two sinks are related only through their
    // base class.
    recording::FrameSink &sink = animated ? static_cast<recording::FrameSink &>(webp) : noFrames;
    // The finished board alone takes no pace: as few frames as there can be.
    const recording::Pace pace = animated ? request.pace : recording::Pace{ modLaser::DrawingSpeed::Watchable, 1 };
    const recording::Outcome outcome = recording::record(pic, request.drawing, pace, sink, watch);
    // Looked at before outcome.complete: otherwise a drawing stopped by a signal could be reported
    // as an encoding failure. The progress line is closed first so that the message starts on a
    // line of its own.
    if (received != 0) {
        progress.end();
        return interrupted();
    }
    progress.end(QStringLiteral("Drawing... done"));
    if (!outcome.complete) {
        say(QStringLiteral("cannot encode %1: %2").arg(shownOutput, webp.errorString()));
        return 1;
    }

    if (animated) {
        const QByteArray file = webp.file();
        // An empty result is how a failed finish shows itself; the reason is then in the writer's
        // error text.
        if (file.isEmpty()) {
            say(QStringLiteral("cannot encode %1: %2").arg(shownOutput, webp.errorString()));
            return 1;
        }
        // The result is not tested here because QSaveFile remembers a failed write and commit()
        // then returns false.
        out.write(file);
    } else {
        QImageWriter writer(&out, "png");
        if (!writer.write(outcome.board)) {
            say(QStringLiteral("cannot write %1: %2").arg(shownOutput, writer.errorString()));
            return 1;
        }
    }
    // Encoding handles no events, so a signal that came meanwhile is picked up here, the last
    // moment at which the output can still be left as it was.
    QCoreApplication::processEvents();
    if (received != 0)
        return interrupted();
    // Up to this call the data is in the temporary file. Every earlier return skips it, and the
    // QSaveFile then discards that file as it is destroyed.
    if (!out.commit()) {
        say(QStringLiteral("cannot write %1: %2").arg(shownOutput, out.errorString()));
        return 1;
    }
    return 0;
}

} // namespace

// Makes a QCoreApplication, which needs no display, and keeps it alive around the whole render.
int runRender(int argc, char *argv[], const RenderRequest &request)
{
    // Qt may take its own options out of the array it is given, so it gets a copy of the pointers,
    // ended by a null like argv. The copy and the count are declared before the application
    // because it refers to them while it lives.
    std::vector<char *> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    int count = argc;
    const QCoreApplication application(count, arguments.data());
    const int status = render(request);
    // A decoder that ignored its abandonment may still run: end without the
    // static destructors it could be using; OUT's temporary file is gone.
    if (pictureloader::BackgroundLoad::running() > 0) {
        // _Exit() does not flush the C streams, so that is done first.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace app
