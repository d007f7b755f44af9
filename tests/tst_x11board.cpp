// The board's direct X11 path inside one process on an X server of the
// test's own: what the board's window shows the moment the engine draws,
// with no event run in between, against the engine's own drawing and
// against Qt's own repaint of it. CTest runs it at several screen scales
// (QT_SCALE_FACTOR), whole and fractional.

#include "platform/desktop/x11directpainter.h"
#include "render/picturesurface.h"
#include "ui/main/boardwidget.h"
#include "ui/main/boardx11presenter.h"

#include <QApplication>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr QSize boardSize(120, 90);
const QRect markerPlace(52, 38, 9, 9);

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window's pixels as the X server holds them now, in device pixels.
QImage onScreen(QWidget *widget)
{
    xcb_connection_t *c = connection();
    const xcb_window_t window = xcb_window_t(widget->winId());
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geometry)
        return {};
    const QSize size(geometry->width, geometry->height);
    std::free(geometry);
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, quint16(size.width()), quint16(size.height()), ~0u),
        nullptr);
    if (!reply)
        return {};
    QImage image;
    if (xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
        image = QImage(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(image.scanLine(y), xcb_get_image_data(reply) + y * size.width() * 4, size_t(size.width()) * 4);
    }
    std::free(reply);
    return image;
}

// What Qt's own full repaint of the board shows.
QImage repaintedByQt(QWidget *canvas)
{
    canvas->repaint();
    return onScreen(canvas);
}

// Nothing when the screen shows `expected` (the marker's pixels white,
// where it is shown), else what differs.
QString compare(const QImage &screen, const QImage &expected, const QRegion &marker = {})
{
    if (screen.isNull() || screen.size() != expected.size())
        return QStringLiteral("could not read the board's window back");
    int differing = 0;
    QString first;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb want = marker.contains(QPoint(x, y)) ? 0xFFFFFFu : expected.pixel(x, y) & 0xFFFFFFu;
            const QRgb got = screen.pixel(x, y) & 0xFFFFFFu;
            if (got != want && differing++ == 0)
                first = QStringLiteral("(%1, %2) #%3 instead of #%4").arg(x).arg(y).arg(got, 6, 16, QLatin1Char('0')).arg(want, 6, 16, QLatin1Char('0'));
        }
    return differing ? QStringLiteral("%1 device pixels differ, the first at %2").arg(differing).arg(first) : QString();
}

// Beams as the renderers draw them, each followed by its pixel: from the
// corner outside the bottom-right, from the sides, and from points near
// each corner and the middle, to pixels all round them.
void drawBeams(PictureSurface &surface)
{
    const int w = boardSize.width();
    const int h = boardSize.height();
    const QPoint sources[] = { { w, h }, { 3, 4 }, { w - 4, 2 }, { 2, h - 3 }, { w - 3, h - 5 }, { w / 2, h / 2 }, markerPlace.center() };
    quint32 colour = 0x123456;
    for (const QPoint source : sources)
        for (int y = 1; y < h; y += 11)
            for (int x = 2; x < w; x += 13) {
                colour = (colour * 1103515245u + 12345u) & 0xFFFFFFu;
                surface.Line(source.x(), source.y(), x, y, qint32(colour));
                surface.PSet(x, y, qint32(colour));
            }
    // A pixel set in another colour than the beam that ends there.
    surface.Line(w, h, 10, 10, 0x0000FF);
    surface.PSet(10, 10, 0x00FF00);
    for (int y = 0; y < h; y += 7) {
        surface.Line(y, y, w, y, 0x00FF00);
        surface.Line(y, h, y, y / 2, 0x0000FF);
    }
}

} // namespace

class TestX11Board : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverLinesMatch_data();
    void serverLinesMatch();
    void beamsShowAtOnce_data();
    void beamsShowAtOnce();
    void nothingBeforeTheClearIsShown();
    void frozenBoardSendsNothing();

private:
    // Shows a fresh board at `place` in its window and lets Qt paint it.
    void showBoard(bool withMarker, QPoint place = QPoint());
    QRegion markerPixels();
    // The board's presenter while it draws on the window directly, else null.
    BoardX11Presenter *directPath() const;

    std::unique_ptr<QWidget> window;
    BoardWidget *board = nullptr;
};

void TestX11Board::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb") && connection(),
             "needs an X display: run it under xvfb-run with QT_QPA_PLATFORM=xcb");
}

void TestX11Board::init()
{
    window = std::make_unique<QWidget>();
}

void TestX11Board::cleanup()
{
    board = nullptr;
    window.reset();
}

void TestX11Board::showBoard(bool withMarker, QPoint place)
{
    board = new BoardWidget(boardSize, window.get());
    board->usePath(BoardPath::Direct);
    board->move(place);
    board->marker()->setGeometry(markerPlace);
    board->marker()->setVisible(withMarker);
    window->resize(board->size() + QSize(place.x(), place.y()));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The first clear makes the presenter and is painted by Qt.
    board->surface().Cls();
    QTest::qWait(50);
    QVERIFY2(directPath(), "no direct path on this X server");
}

BoardX11Presenter *TestX11Board::directPath() const
{
    auto *presenter = dynamic_cast<BoardX11Presenter *>(board->presenter());
    return presenter && presenter->direct() ? presenter : nullptr;
}

// The marker's device pixels as Qt showed them on a black board.
QRegion TestX11Board::markerPixels()
{
    if (!board->marker()->isVisible())
        return {};
    const QImage screen = onScreen(board->canvas());
    QRegion pixels;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if ((screen.pixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu)
                pixels += QRect(x, y, 1, 1);
    return pixels;
}

void TestX11Board::serverLinesMatch_data()
{
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("matches");
    // Xvfb draws a thin line from its first end as the engine does; drawn
    // from the other end, ties fall the other way.
    QTest::newRow("from each beam's start") << false << true;
    QTest::newRow("from each beam's pixel") << true << false;
}

void TestX11Board::serverLinesMatch()
{
    QFETCH(bool, reversed);
    QFETCH(bool, matches);
    window->setAttribute(Qt::WA_NativeWindow);
    window->resize(boardSize);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const std::unique_ptr<X11DirectPainter> painter = X11DirectPainter::create(window->winId());
    QVERIFY(painter);
    QCOMPARE(BoardX11Presenter::serverLinesMatch(*painter, QSize(401, 241), reversed), matches);
}

void TestX11Board::beamsShowAtOnce_data()
{
    QTest::addColumn<BoardX11Presenter::Beams>("beams");
    QTest::addColumn<bool>("withMarker");
    // Where the board stands in its window: at a fractional scale an odd
    // place puts its first pixel on half a device pixel.
    QTest::addColumn<QPoint>("place");
    QTest::newRow("segments") << BoardX11Presenter::Beams::Segments << false << QPoint();
    QTest::newRow("segments, beams across the marker") << BoardX11Presenter::Beams::Segments << true << QPoint();
    QTest::newRow("segments, board at an odd place") << BoardX11Presenter::Beams::Segments << true << QPoint(1, 3);
    // What a server whose lines differ from the engine's gets.
    QTest::newRow("points") << BoardX11Presenter::Beams::Points << false << QPoint();
    QTest::newRow("points, beams across the marker") << BoardX11Presenter::Beams::Points << true << QPoint();
}

void TestX11Board::beamsShowAtOnce()
{
    QFETCH(BoardX11Presenter::Beams, beams);
    QFETCH(bool, withMarker);
    QFETCH(QPoint, place);
    showBoard(withMarker, place);
    const QRegion marker = markerPixels();
    QCOMPARE(marker.isEmpty(), !withMarker);
    directPath()->setBeams(beams);
    const QImage blank = onScreen(board->canvas());

    drawBeams(board->surface());
    // No event runs: only what went straight to the window is there.
    const QImage direct = onScreen(board->canvas());
    QVERIFY2(direct != blank, "nothing went straight to the window");
    if (board->devicePixelRatioF() == 1.0) {
        const QString why = compare(direct, board->surface().image(), marker);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // Qt's own repaint of the kept drawing changes no device pixel.
    const QString why = compare(repaintedByQt(board->canvas()), direct);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestX11Board::nothingBeforeTheClearIsShown()
{
    showBoard(false);
    drawBeams(board->surface());
    // The line drawn again after the clear: the clear's pixels must count.
    board->surface().Line(0, boardSize.height(), boardSize.width(), 0, 0x00FFFF);
    QTest::qWait(150);
    const QImage before = onScreen(board->canvas());
    QCOMPARE(compare(repaintedByQt(board->canvas()), before), QString());

    // The clear waits for Qt's repaint, and so does every beam after it.
    board->surface().Cls();
    board->surface().Line(boardSize.width(), boardSize.height(), 0, 0, 0xFFFFFF);
    QCOMPARE(compare(onScreen(board->canvas()), before), QString());
    QTest::qWait(50);
    const QImage cleared = onScreen(board->canvas());
    QVERIFY(cleared != before);
    QCOMPARE(compare(repaintedByQt(board->canvas()), cleared), QString());
    // Once Qt has shown it, beams go straight to the window again.
    board->surface().Line(0, boardSize.height(), boardSize.width(), 0, 0x00FFFF);
    const QImage crossed = onScreen(board->canvas());
    QVERIFY(crossed != cleared);
    QCOMPARE(compare(repaintedByQt(board->canvas()), crossed), QString());
}

void TestX11Board::frozenBoardSendsNothing()
{
    showBoard(false);
    const QImage before = onScreen(board->canvas());
    board->freeze();
    drawBeams(board->surface());
    QTest::qWait(150);
    QCOMPARE(compare(onScreen(board->canvas()), before), QString());
}

QTEST_MAIN(TestX11Board)
#include "tst_x11board.moc"
