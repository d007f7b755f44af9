/*
 * Checks what app::readCommandLine makes of a program's arguments. Each data row gives the
 * arguments as raw bytes, read() turns them into an argc and argv like those main receives, and
 * the test compares the resulting CommandLine field by field. The first table covers runs that
 * open the window, where no render request may be set; the second covers --render, where the
 * request must be set and complete.
 */
#include "app/commandline.h"

#include <QTest>

#include <vector>

namespace {

// The list is taken by value, so data() yields writable buffers that belong to this call. They are
// gone when it returns, so nothing the tests read from the result may point into argv.
app::CommandLine read(QList<QByteArray> arguments)
{
    QByteArray name = "velmora";
    std::vector<char *> argv{ name.data() };
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    // As in main, argv ends with a null pointer that argc does not count, hence the size less one
    // below.
    argv.push_back(nullptr);
    return app::readCommandLine(int(argv.size() - 1), argv.data());
}

using Kind = app::RenderRequest::Kind;
using Renderer = recording::Drawing::Renderer;

} // namespace

// QtTest keeps column values in QVariant-like storage, so these types must be known to the
// meta-type system. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Renderer)
Q_DECLARE_METATYPE(modLaser::DrawingSpeed)

// What the command line hands on when the program goes on to run: the
// pictures with their bytes as given, and where Qt's part of it ends.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void picturesAndQtsPart_data();
    void picturesAndQtsPart();
    void renderRequests_data();
    void renderRequests();
};

void TestCommandLine::picturesAndQtsPart_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments"); // after the program's name
    QTest::addColumn<QList<QByteArray>>("pictures");
    // The count includes the program's name, so it is 1 when there are no arguments at all.
    QTest::addColumn<int>("qtArgumentCount");

    using Bytes = QList<QByteArray>;
    QTest::newRow("none") << Bytes{} << Bytes{} << 1;
    // The byte E9 followed by a full stop is not valid UTF-8, so a detour through QString would
    // lose it. The expected picture has the very same bytes.
    QTest::newRow("a name that is not UTF-8") << Bytes{ "caf\xe9.bmp" } << Bytes{ "caf\xe9.bmp" } << 2;
    QTest::newRow("a name with a stray continuation byte and UTF-8")
        << Bytes{ "\x80-caf\xc3\xa9.bmp" } << Bytes{ "\x80-caf\xc3\xa9.bmp" } << 2;
    // xcb and :1 belong to the options before them, so only a.bmp is a picture. All seven
    // arguments still count as Qt's, with the name making 8.
    QTest::newRow("Qt's options and their values are no pictures")
        << Bytes{ "-platform", "xcb", "--style=fusion", "-reverse", "-display", ":1", "a.bmp" } << Bytes{ "a.bmp" } << 8;
    // Only the first -- ends the options; the second is a picture name like any other. Qt's count
    // stops before the first one: the name and -reverse make 2.
    QTest::newRow("after --, Qt is shown nothing")
        << Bytes{ "-reverse", "--", "-title", "-x.bmp", "--" } << Bytes{ "-title", "-x.bmp", "--" } << 2;
    QTest::newRow("several, in order") << Bytes{ "b.bmp", "a.bmp" } << Bytes{ "b.bmp", "a.bmp" } << 3;
}

void TestCommandLine::picturesAndQtsPart()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QList<QByteArray>, pictures);
    QFETCH(int, qtArgumentCount);

    const app::CommandLine commandLine = read(arguments);
    // An unset exit status means that the program goes on to run instead of leaving at once.
    QVERIFY(!commandLine.exitStatus);
    QCOMPARE(commandLine.pictures, pictures);
    QCOMPARE(commandLine.qtArgumentCount, qtArgumentCount);
    QVERIFY(!commandLine.render);
}

// What a render is asked to draw, with the window's defaults for all that
// is not named.
void TestCommandLine::renderRequests_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("output");
    // An empty optional stands for the built-in picture, which is not the same as a picture with
    // an empty name.
    QTest::addColumn<std::optional<QByteArray>>("picture");
    QTest::addColumn<Renderer>("renderer");
    QTest::addColumn<qint32>("code");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<QPoint>("customPoint");
    QTest::addColumn<modLaser::DrawingSpeed>("speed");
    QTest::addColumn<int>("fps");

    using Bytes = QList<QByteArray>;
    using modLaser::code;
    using modLaser::DrawingSpeed;
    using modLaser::LaserSource;
    using modLaser::SweepDirection;
    const qint32 corner = code(LaserSource::BottomRightCorner);
    // The source point when none is named, one past the last pixel (400, 240) of a 401 x 241 board
    // in both directions.
    const QPoint boardCorner(401, 241);
    const std::optional<QByteArray> builtIn;
    QTest::newRow("the built-in picture, the laser from the corner, watchable, 30 fps")
        << Bytes{ "--render", "out.webp" } << Kind::AnimatedWebP << QByteArray("out.webp") << builtIn
        << Renderer::Laser << corner << false << boardCorner << DrawingSpeed::Watchable << 30;
    // The output may be joined to --render with an equals sign, and PNG is recognised whatever the
    // case of its letters. After --, a name that starts with a dash is a picture.
    QTest::newRow("a PNG, its extension in capitals, a picture after --")
        << Bytes{ "--render=Board.PNG", "--", "-photo.jpg" } << Kind::Png << QByteArray("Board.PNG")
        << std::optional<QByteArray>("-photo.jpg") << Renderer::Laser << corner << false << boardCorner
        << DrawingSpeed::Watchable << 30;
    // The options may stand before --render, and a picture may follow it without a --.
    QTest::newRow("from the right side, inverted, slow, 12 fps")
        << Bytes{ "--source", "right", "--inverted", "--speed", "slow", "--fps", "12", "--render", "a.webp", "p.bmp" }
        << Kind::AnimatedWebP << QByteArray("a.webp") << std::optional<QByteArray>("p.bmp") << Renderer::Laser
        << code(LaserSource::RightSide) << true << boardCorner << DrawingSpeed::Slow << 12;
    QTest::newRow("from the bottom side")
        << Bytes{ "--render", "a.webp", "--source", "bottom" } << Kind::AnimatedWebP << QByteArray("a.webp") << builtIn
        << Renderer::Laser << code(LaserSource::BottomSide) << false << boardCorner << DrawingSpeed::Watchable << 30;
    // The value starts with a dash and must still be read as the point, not as another option.
    QTest::newRow("from a point, off the board and at the 16-bit ends")
        << Bytes{ "--render", "a.webp", "--source", "-32768,32767" } << Kind::AnimatedWebP << QByteArray("a.webp")
        << builtIn << Renderer::Laser << code(LaserSource::CustomPoint) << false << QPoint(-32768, 32767)
        << DrawingSpeed::Watchable << 30;
    // With the sweep, code holds a SweepDirection instead of a LaserSource; the renderer field
    // tells which of the two it is.
    QTest::newRow("the sweep by rows")
        << Bytes{ "--render", "a.webp", "--sweep", "vertical", "--fps", "1000" } << Kind::AnimatedWebP
        << QByteArray("a.webp") << builtIn << Renderer::Sweep << code(SweepDirection::Vertical) << false << boardCorner
        << DrawingSpeed::Watchable << 1000;
    QTest::newRow("an OUT that is not UTF-8")
        << Bytes{ "--render", "caf\xe9.webp" } << Kind::AnimatedWebP << QByteArray("caf\xe9.webp") << builtIn
        << Renderer::Laser << corner << false << boardCorner << DrawingSpeed::Watchable << 30;
}

void TestCommandLine::renderRequests()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, output);
    QFETCH(std::optional<QByteArray>, picture);
    QFETCH(Renderer, renderer);
    QFETCH(qint32, code);
    QFETCH(bool, inverted);
    QFETCH(QPoint, customPoint);
    QFETCH(modLaser::DrawingSpeed, speed);
    QFETCH(int, fps);

    const app::CommandLine commandLine = read(arguments);
    QVERIFY(!commandLine.exitStatus);
    // A failed QVERIFY leaves the function, so the optional is never dereferenced empty below.
    QVERIFY(commandLine.render);
    const app::RenderRequest &request = *commandLine.render;
    QCOMPARE(request.kind, kind);
    QCOMPARE(request.output, output);
    QCOMPARE(request.picture, picture);
    QCOMPARE(request.drawing.renderer, renderer);
    QCOMPARE(request.drawing.code, code);
    QCOMPARE(request.drawing.inverted, inverted);
    QCOMPARE(QPoint(request.drawing.iSourceX, request.drawing.iSourceY), customPoint);
    QCOMPARE(request.pace.speed, speed);
    QCOMPARE(request.pace.framesPerSecond, fps);
}

// No application object is created, so readCommandLine has to work before there is one.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
