// Runs the real program on the X display this test runs on, drives it with
// synthetic input through XTEST as a user would, and checks what the screen
// shows and how the process ends.

#include "resources.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#ifndef VELMORA_PROGRAM
#error "VELMORA_PROGRAM must name the program under test"
#endif

namespace {

const QString startTitle = QStringLiteral("Velmora 2.0");
const QString doneTitle = QStringLiteral("Velmora 2.0 - Done");
const QRegularExpression drawingTitle(QStringLiteral(R"(^Velmora 2\.0 - Drawing\.\.\. (\d+)%$)"));

constexpr QSize outerSize(595, 324);
constexpr QSize boardSize(401, 241);
constexpr QSize pictureSize(180, 67);
// The marker dot covers the board's bottom-right corner; its centre in board pixels.
constexpr QPoint markerCentre(396, 236);
constexpr int markerReach = 12;

// Controls in the left panel, measured from the board's inner top-left: both
// sit in the same client area, so the menu bar's height does not matter.
constexpr QPoint startButtonCentre(-90, 226);
constexpr QPoint invertedBoxCentre(-135, 126);

constexpr xcb_keysym_t keyTab = 0xff09;
constexpr xcb_keysym_t keySpace = 0x0020;
constexpr xcb_keysym_t keyShift = 0xffe1;

enum class Input { Keyboard, Pointer };

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The requests the test makes of the X server, on the test's own Qt connection.
class X11
{
public:
    bool open()
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        conn_ = x11 ? x11->connection() : nullptr;
        if (!conn_)
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        return true;
    }

    [[nodiscard]] bool hasXTest() const
    {
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(conn_, &xcb_test_id);
        return ext && ext->present;
    }

    xcb_atom_t atom(const char *name)
    {
        auto reply = own(xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(qstrlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY)
    {
        auto reply = own(xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, name, type, 0, 4096), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()) * (reply->format / 8));
    }

    QList<quint32> cardinals(xcb_window_t window, xcb_atom_t name)
    {
        const QByteArray bytes = property(window, name);
        QList<quint32> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.constData(), size_t(values.size()) * 4);
        return values;
    }

    QString title(xcb_window_t window)
    {
        const QByteArray utf8 = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        return utf8.isNull() ? QString::fromLatin1(property(window, XCB_ATOM_WM_NAME)) : QString::fromUtf8(utf8);
    }

    // The mapped top-level window of process `pid` whose title starts as ours.
    xcb_window_t findWindow(qint64 pid)
    {
        auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t window = children[i];
            const QList<quint32> owner = cardinals(window, pidAtom);
            if (owner.isEmpty() || owner.first() != quint64(pid) || !title(window).startsWith(startTitle))
                continue;
            auto attributes = own(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return window;
        }
        return XCB_WINDOW_NONE;
    }

    // Place on the root window and size, border included.
    QRect outerGeometry(xcb_window_t window)
    {
        auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
        auto origin = own(xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr));
        if (!geometry || !origin)
            return {};
        const int border = geometry->border_width;
        return QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                     geometry->height + 2 * border);
    }

    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

    void key(xcb_keysym_t keysym, bool shifted = false)
    {
        if (shifted)
            fake(XCB_KEY_PRESS, keycode(keyShift));
        fake(XCB_KEY_PRESS, keycode(keysym));
        fake(XCB_KEY_RELEASE, keycode(keysym));
        if (shifted)
            fake(XCB_KEY_RELEASE, keycode(keyShift));
        sync();
    }

    void click(QPoint onRoot)
    {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(onRoot.x()),
                            int16_t(onRoot.y()), 0);
        fake(XCB_BUTTON_PRESS, 1);
        fake(XCB_BUTTON_RELEASE, 1);
        sync();
    }

    // What the window manager sends when the user closes the window.
    void sendDeleteWindow(xcb_window_t window)
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(conn_);
    }

private:
    void fake(uint8_t type, uint8_t detail)
    {
        xcb_test_fake_input(conn_, type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    }

    xcb_keycode_t keycode(xcb_keysym_t keysym)
    {
        const xcb_setup_t *setup = xcb_get_setup(conn_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto map = own(xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, uint8_t(count)), nullptr));
        if (!map)
            return 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < count; ++i)
            if (syms[i * map->keysyms_per_keycode] == keysym)
                return xcb_keycode_t(setup->min_keycode + i);
        return 0;
    }

    // A round trip, so that the input has reached the server before we look.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

bool isBlack(const QImage &image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFFu) == 0;
}

// The board's inner area as a freshly started window shows it: all black but
// for the marker in its bottom-right corner, lighter frame lines around it.
std::optional<QRect> findBlankBoard(const QImage &image)
{
    const int w = boardSize.width();
    const int h = boardSize.height();
    for (int y = 0; y + h <= image.height(); ++y)
        for (int x = 0; x + w <= image.width(); ++x) {
            if (!isBlack(image, x, y) || (x > 0 && isBlack(image, x - 1, y)) || (y > 0 && isBlack(image, x, y - 1)))
                continue;
            if ((x + w < image.width() && isBlack(image, x + w, y)) || (y + h < image.height() && isBlack(image, x, y + h)))
                continue;
            bool blank = true;
            for (int by = 0; by < h && blank; ++by)
                for (int bx = 0; bx < w && blank; ++bx)
                    blank = isBlack(image, x + bx, y + by) || (bx >= w - markerReach && by >= h - markerReach);
            if (blank)
                return QRect(QPoint(x, y), boardSize);
        }
    return std::nullopt;
}

// Where `needle` occurs pixel for pixel in `haystack`. Pixels of the rarer
// colours are compared first, so that a wrong place fails after a few.
std::optional<QPoint> findExact(const QImage &haystack, const QImage &needle)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < needle.height(); ++y)
        for (int x = 0; x < needle.width(); ++x)
            ++counts[needle.pixel(x, y) & 0xFFFFFFu];
    QList<QPoint> order;
    for (int y = 0; y < needle.height(); ++y)
        for (int x = 0; x < needle.width(); ++x)
            order.append(QPoint(x, y));
    std::stable_sort(order.begin(), order.end(), [&](QPoint a, QPoint b) {
        return counts[needle.pixel(a) & 0xFFFFFFu] < counts[needle.pixel(b) & 0xFFFFFFu];
    });

    for (int y = 0; y + needle.height() <= haystack.height(); ++y)
        for (int x = 0; x + needle.width() <= haystack.width(); ++x) {
            const bool match = std::all_of(order.cbegin(), order.cend(), [&](QPoint p) {
                return ((haystack.pixel(x + p.x(), y + p.y()) ^ needle.pixel(p)) & 0xFFFFFFu) == 0;
            });
            if (match)
                return QPoint(x, y);
        }
    return std::nullopt;
}

// The built-in picture as a finished laser drawing shows it: the two bottom
// rows and two right columns in the board's black, every colour inverted if asked.
// (The built-in picture is black there already, so on screen the band shows
// only as the picture's own edge.)
QImage expectedDrawing(bool inverted)
{
    QImage picture = resources::LoadResPicture(101, resources::PictureKind::Bitmap).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const bool band = x >= picture.width() - 2 || y >= picture.height() - 2;
            QRgb colour = band ? 0u : picture.pixel(x, y) & 0xFFFFFFu;
            if (inverted)
                colour = 0xFFFFFFu - colour;
            picture.setPixel(x, y, 0xFF000000u | colour);
        }
    return picture;
}

QString describeMismatch(const QImage &shot, QPoint at, const QImage &expected)
{
    int differing = 0;
    QString first;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb got = shot.pixel(at.x() + x, at.y() + y) & 0xFFFFFFu;
            const QRgb want = expected.pixel(x, y) & 0xFFFFFFu;
            if (got != want && differing++ == 0)
                first = QStringLiteral("first at (%1, %2): #%3 instead of #%4")
                            .arg(x).arg(y).arg(got, 6, 16, QLatin1Char('0')).arg(want, 6, 16, QLatin1Char('0'));
        }
    return QStringLiteral("%1 of %2 pixels differ at the board's top-left, %3")
        .arg(differing).arg(expected.width() * expected.height()).arg(first);
}

} // namespace

// Helpers give back why they failed, or nothing.
#define REQUIRE(expr)                                                                                                  \
    do {                                                                                                               \
        const QString why_ = (expr);                                                                                   \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                                    \
    } while (false)

class TestRealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowAtStartUp();
    void laserDrawingOnScreen_data();
    void laserDrawingOnScreen();
    void closeEndsTheProcess_data();
    void closeEndsTheProcess();

private:
    QString launch();
    QString waitForTitle(const std::function<bool(const QString &)> &wanted, int timeoutMs, QStringList *seen = nullptr);
    QString waitForBoard();
    void pressStart(Input input);
    void toggleInverted(Input input);
    QString draw(Input input);
    QImage grab();
    QPoint onRoot(QPoint boardOffset);

    X11 x11;
    std::unique_ptr<QProcess> program;
    xcb_window_t window = XCB_WINDOW_NONE;
    QRect board; // inner area, in window coordinates
    bool focusOnStartButton = false;
};

void TestRealWindow::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "needs an X display: run it under xvfb-run with QT_QPA_PLATFORM=xcb");
    QVERIFY(x11.open());
    QVERIFY2(x11.hasXTest(), "the X server has no XTEST extension for synthetic input");
    QVERIFY2(QFileInfo(QStringLiteral(VELMORA_PROGRAM)).isExecutable(), VELMORA_PROGRAM);
    QCOMPARE(resources::LoadResPicture(101, resources::PictureKind::Bitmap).size(), pictureSize);
}

void TestRealWindow::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
    }
    program.reset();
    window = XCB_WINDOW_NONE;
    board = QRect();
    focusOnStartButton = false;
}

QString TestRealWindow::launch()
{
    program = std::make_unique<QProcess>();
    // The program's own output goes straight into the test log.
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program->setProcessEnvironment(environment);
    program->start(QStringLiteral(VELMORA_PROGRAM), {});
    if (!program->waitForStarted(10000))
        return QStringLiteral("could not start %1: %2").arg(QStringLiteral(VELMORA_PROGRAM), program->errorString());

    QElapsedTimer clock;
    clock.start();
    while ((window = x11.findWindow(program->processId())) == XCB_WINDOW_NONE) {
        if (program->state() == QProcess::NotRunning)
            return QStringLiteral("the program ended before showing its window, exit code %1").arg(program->exitCode());
        if (clock.hasExpired(10000))
            return QStringLiteral("no window titled \"%1...\" appeared").arg(startTitle);
        QTest::qWait(20);
    }
    return {};
}

// Polls the caption until `wanted` holds; every caption met on the way goes to `seen`.
QString TestRealWindow::waitForTitle(const std::function<bool(const QString &)> &wanted, int timeoutMs, QStringList *seen)
{
    QElapsedTimer clock;
    clock.start();
    QString last;
    for (;;) {
        const QString title = x11.title(window);
        if (seen && (seen->isEmpty() || seen->constLast() != title))
            seen->append(title);
        if (wanted(title))
            return {};
        last = title;
        if (program->state() == QProcess::NotRunning)
            return QStringLiteral("the program ended, caption last \"%1\"").arg(last);
        if (clock.hasExpired(timeoutMs))
            return QStringLiteral("caption still \"%1\" after %2 ms").arg(last).arg(timeoutMs);
        QTest::qWait(5);
    }
}

// Finds the board on screen once the window has painted it.
QString TestRealWindow::waitForBoard()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shot = grab();
        if (const std::optional<QRect> found = findBlankBoard(shot)) {
            board = *found;
            return {};
        }
        if (clock.hasExpired(5000)) {
            const QString path = QDir::current().absoluteFilePath(QStringLiteral("realwindow-no-board.png"));
            shot.save(path);
            return QStringLiteral("no black %1 x %2 board in the window, see %3")
                .arg(boardSize.width()).arg(boardSize.height()).arg(path);
        }
        QTest::qWait(20);
    }
}

QImage TestRealWindow::grab()
{
    const QRect place = x11.outerGeometry(window);
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QPoint TestRealWindow::onRoot(QPoint boardOffset)
{
    return x11.outerGeometry(window).topLeft() + board.topLeft() + boardOffset;
}

// Keyboard focus starts in the source list; the start button is next.
void TestRealWindow::pressStart(Input input)
{
    if (input == Input::Pointer) {
        x11.click(onRoot(startButtonCentre));
        return;
    }
    if (!focusOnStartButton)
        x11.key(keyTab);
    focusOnStartButton = true;
    x11.key(keySpace);
}

// With the source list's panel shown, the options list follows the start button.
void TestRealWindow::toggleInverted(Input input)
{
    if (input == Input::Pointer) {
        x11.click(onRoot(invertedBoxCentre));
        return;
    }
    if (!focusOnStartButton)
        x11.key(keyTab);
    x11.key(keyTab);
    x11.key(keySpace);
    x11.key(keyTab, true);
    focusOnStartButton = true;
}

// Starts a drawing and waits for it to run and end, checking every caption shown.
QString TestRealWindow::draw(Input input)
{
    QStringList seen;
    pressStart(input);
    QString why = waitForTitle([](const QString &title) { return drawingTitle.match(title).hasMatch(); }, 5000, &seen);
    if (!why.isEmpty())
        return QStringLiteral("no drawing started: %1").arg(why);
    why = waitForTitle([](const QString &title) { return title == doneTitle; }, 30000, &seen);
    if (!why.isEmpty())
        return QStringLiteral("the drawing did not end: %1").arg(why);
    for (const QString &title : std::as_const(seen)) {
        const QRegularExpressionMatch progress = drawingTitle.match(title);
        if (title != doneTitle && !(progress.hasMatch() && progress.captured(1).toInt() <= 100))
            return QStringLiteral("unexpected caption \"%1\" while drawing").arg(title);
    }
    return {};
}

void TestRealWindow::windowAtStartUp()
{
    REQUIRE(launch());

    // The timer takes the caption from the bare name to Done without a drawing.
    QStringList seen;
    REQUIRE(waitForTitle([](const QString &title) { return title == doneTitle; }, 5000, &seen));
    for (const QString &title : std::as_const(seen))
        QVERIFY2(title == startTitle || title == doneTitle, qPrintable(title));

    QCOMPARE(x11.outerGeometry(window).size(), outerSize);
    // A window manager is told the size is fixed.
    const QList<quint32> hints = x11.cardinals(window, XCB_ATOM_WM_NORMAL_HINTS);
    QVERIFY(hints.size() >= 9);
    constexpr quint32 minSize = 16, maxSize = 32;
    QCOMPARE(hints[0] & (minSize | maxSize), minSize | maxSize);
    QCOMPARE(QSize(int(hints[5]), int(hints[6])), outerSize);
    QCOMPARE(QSize(int(hints[7]), int(hints[8])), outerSize);
    QVERIFY(x11.cardinals(window, x11.atom("WM_PROTOCOLS")).contains(x11.atom("WM_DELETE_WINDOW")));

    // The board is black, right of the left panel, with the white marker in its corner.
    REQUIRE(waitForBoard());
    QVERIFY2(board.left() > outerSize.width() / 4, qPrintable(QStringLiteral("board at x = %1").arg(board.left())));
    const QImage shot = grab();
    QCOMPARE(shot.pixel(board.topLeft() + markerCentre) & 0xFFFFFFu, 0xFFFFFFu);
}

void TestRealWindow::laserDrawingOnScreen_data()
{
    QTest::addColumn<Input>("input");
    QTest::addColumn<QList<bool>>("runs"); // inverted or not, one entry a drawing

    QTest::newRow("keyboard, plain") << Input::Keyboard << QList<bool>{ false };
    QTest::newRow("pointer, plain") << Input::Pointer << QList<bool>{ false };
    QTest::newRow("keyboard, inverted") << Input::Keyboard << QList<bool>{ true };
    QTest::newRow("keyboard, plain then inverted then plain") << Input::Keyboard << QList<bool>{ false, true, false };
    QTest::newRow("pointer, plain then inverted") << Input::Pointer << QList<bool>{ false, true };
}

void TestRealWindow::laserDrawingOnScreen()
{
    QFETCH(Input, input);
    QFETCH(QList<bool>, runs);

    REQUIRE(launch());
    REQUIRE(waitForTitle([](const QString &title) { return title == doneTitle; }, 5000));
    REQUIRE(waitForBoard());
    x11.focus(window);

    bool inverted = false;
    for (int run = 0; run < runs.size(); ++run) {
        if (runs[run] != inverted) {
            toggleInverted(input);
            inverted = runs[run];
        }
        REQUIRE(draw(input));

        const QImage shot = grab();
        QString name = QStringLiteral("realwindow-%1-run%2.png").arg(QString::fromLatin1(QTest::currentDataTag())).arg(run + 1);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("-"));
        const QString path = QDir::current().absoluteFilePath(name);
        QVERIFY(shot.save(path));
        qInfo("screenshot: %s", qPrintable(path));

        const QImage expected = expectedDrawing(inverted);
        const std::optional<QPoint> found = findExact(shot, expected);
        QVERIFY2(found, qPrintable(QStringLiteral("run %1 (%2): picture not on screen; %3")
                                       .arg(run + 1)
                                       .arg(inverted ? "inverted" : "plain")
                                       .arg(describeMismatch(shot, board.topLeft(), expected))));
        QCOMPARE(*found, board.topLeft());
    }
}

void TestRealWindow::closeEndsTheProcess_data()
{
    QTest::addColumn<int>("closeAtPercent"); // -1: close while no drawing runs

    QTest::newRow("idle") << -1;
    QTest::newRow("drawing just started") << 0;
    QTest::newRow("drawing past half") << 50;
}

void TestRealWindow::closeEndsTheProcess()
{
    QFETCH(int, closeAtPercent);

    REQUIRE(launch());
    REQUIRE(waitForTitle([](const QString &title) { return title == doneTitle; }, 5000));
    if (closeAtPercent >= 0) {
        x11.focus(window);
        pressStart(Input::Keyboard);
        REQUIRE(waitForTitle([=](const QString &title) {
            const QRegularExpressionMatch progress = drawingTitle.match(title);
            return progress.hasMatch() && progress.captured(1).toInt() >= closeAtPercent;
        }, 10000));
    }

    QElapsedTimer clock;
    clock.start();
    x11.sendDeleteWindow(window);
    const bool finished = program->waitForFinished(1000);
    QVERIFY2(finished, qPrintable(QStringLiteral("still running %1 ms after the close, caption \"%2\"")
                                      .arg(clock.elapsed())
                                      .arg(x11.title(window))));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

QTEST_MAIN(TestRealWindow)
#include "tst_realwindow.moc"
