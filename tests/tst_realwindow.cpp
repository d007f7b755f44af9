// Runs the real program on the X display this test runs on, drives it with
// synthetic input through XTEST as a user would, and checks what the screen
// shows and how the process ends.

#include "render/modlaser.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"
#include "render/picturesurface.h"
#include "resources/version.h"
#include "support/captions.h"
#include "support/files.h"
#include "support/listitems.h"
#include "support/pictures.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QProcessEnvironment>
#include <QListWidget>
#include <QTest>
#include <QUrl>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#ifndef VELMORA_PROGRAM
#error "VELMORA_PROGRAM must name the program under test"
#endif
#ifndef VELMORA_HELD_PROGRAM
#error "VELMORA_HELD_PROGRAM must name the program built with the drawing hold"
#endif
#ifndef VELMORA_SCREENSHOT_DIR
#error "VELMORA_SCREENSHOT_DIR must name the folder for screenshots of failures"
#endif

using namespace support;

namespace {

const QRegularExpression drawingTitle(QLatin1Char('^') + QRegularExpression::escape(drawingCaption) + QStringLiteral(R"((\d+)%$)"));
const QString changeTitle = QStringLiteral("Change Picture");
const QString viewerTitle = QStringLiteral("View Selected Picture");

constexpr QSize outerSize(595, 324);
constexpr QSize boardSize(401, 241);
constexpr QSize pictureSize(180, 67);
// The marker dot covers the board's bottom-right corner; its centre in board pixels.
constexpr QPoint markerCentre(396, 236);
constexpr int markerReach = 12;
// The marker's square, centred on the laser's source.
constexpr int markerSide = 9;
// The laser's source until a click on the board moves it: just past the bottom-right corner.
constexpr QPoint startingSource(boardSize.width(), boardSize.height());
// No click on the board.
constexpr QPoint noClick(-1, -1);

// Controls in the left panel, measured from the board's inner top-left: both
// sit in the same client area, so the menu bar's height does not matter.
constexpr QPoint startButtonCentre(-90, 226);
constexpr QPoint invertedBoxCentre(-135, 126);
// The first row of the panel's choice list (laser source or sweep direction).
constexpr QPoint choiceListFirstRow(-90, 28);
// The menus' titles in the menu bar, from the client area's top-left.
constexpr QPoint fileMenuTitle(20, 10);
constexpr QPoint drawMenuTitle(57, 10);
constexpr QPoint speedMenuTitle(98, 10);
// Presses of Down from the bare menu.
enum FileMenuEntry { ChangePicture = 1, ViewSelectedPicture = 2 };
enum DrawMenuEntry { SweepPanel = 2 };
enum SpeedMenuEntry { WatchableSpeed = 2 };

constexpr xcb_keysym_t keyTab = 0xff09;
constexpr xcb_keysym_t keySpace = 0x0020;
constexpr xcb_keysym_t keyShift = 0xffe1;
constexpr xcb_keysym_t keyControl = 0xffe3;
constexpr xcb_keysym_t keyReturn = 0xff0d;
constexpr xcb_keysym_t keyDown = 0xff54;
constexpr xcb_keysym_t keyF10 = 0xffc7;
constexpr xcb_keysym_t keyEscape = 0xff1b;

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
        // The value's length in bytes, whatever the format.
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

    QList<quint32> cardinals(xcb_window_t window, xcb_atom_t name)
    {
        const QByteArray bytes = property(window, name);
        QList<quint32> values(bytes.size() / 4);
        if (!values.isEmpty())
            std::memcpy(values.data(), bytes.constData(), size_t(values.size()) * 4);
        return values;
    }

    QString title(xcb_window_t window)
    {
        const QByteArray utf8 = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        return utf8.isNull() ? QString::fromLatin1(property(window, XCB_ATOM_WM_NAME)) : QString::fromUtf8(utf8);
    }

    // The mapped top-level windows of process `pid`, bottom to top; with
    // `popups` only those that bypass a window manager, without only the others.
    QList<xcb_window_t> topLevels(qint64 pid, bool popups = false)
    {
        QList<xcb_window_t> found;
        collectTopLevels(root_, 0, pid, popups, &found);
        return found;
    }

    // The topmost of them whose title `wanted` accepts.
    xcb_window_t findWindow(qint64 pid, const std::function<bool(const QString &)> &wanted)
    {
        const QList<xcb_window_t> windows = topLevels(pid);
        for (auto it = windows.crbegin(); it != windows.crend(); ++it)
            if (wanted(title(*it)))
                return *it;
        return XCB_WINDOW_NONE;
    }

    // A mapped top-level window of exactly `size`, of any process.
    xcb_window_t topLevelOfSize(QSize size)
    {
        auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, children[i]), nullptr));
            if (geometry && QSize(geometry->width, geometry->height) == size && isViewable(children[i]))
                return children[i];
        }
        return XCB_WINDOW_NONE;
    }

    // The pointer, moved without a click.
    void moveTo(QPoint onRoot)
    {
        xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(onRoot.x()),
                            int16_t(onRoot.y()), 0);
        sync();
    }

    bool isViewable(xcb_window_t window)
    {
        auto attributes = own(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Whether a window below `window`, at any depth, has exactly `size`.
    bool hasDescendantOfSize(xcb_window_t window, QSize size)
    {
        auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
        if (!tree)
            return false;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, children[i]), nullptr));
            if ((geometry && QSize(geometry->width, geometry->height) == size) || hasDescendantOfSize(children[i], size))
                return true;
        }
        return false;
    }

    // The place in `window` of the first window below it, at any depth, of
    // exactly `size`.
    std::optional<QRect> descendantOfSize(xcb_window_t window, QSize size)
    {
        auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            auto geometry = own(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, children[i]), nullptr));
            auto origin = own(xcb_translate_coordinates_reply(
                conn_, xcb_translate_coordinates(conn_, children[i], window, 0, 0), nullptr));
            if (geometry && origin && QSize(geometry->width, geometry->height) == size)
                return QRect(QPoint(origin->dst_x, origin->dst_y), size);
            if (const std::optional<QRect> below = descendantOfSize(children[i], size); below && origin)
                return below->translated(origin->dst_x, origin->dst_y);
        }
        return std::nullopt;
    }

    // Covers `onRoot` with a window of another program's and takes it away,
    // so that whatever shows there is painted anew.
    void coverAndUncover(const QRect &onRoot)
    {
        const xcb_window_t cover = xcb_generate_id(conn_);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const quint32 values[] = { screen->white_pixel, 1 };
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, cover, root_, int16_t(onRoot.x()), int16_t(onRoot.y()),
                          uint16_t(onRoot.width()), uint16_t(onRoot.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, cover);
        sync();
        QTest::qWait(100);
        xcb_destroy_window(conn_, cover);
        sync();
    }

    // The window manager's frame around `window`, or the window itself without one.
    QRect placeOnScreen(xcb_window_t window)
    {
        xcb_window_t top = window;
        for (;;) {
            auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, top), nullptr));
            if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE)
                break;
            top = tree->parent;
        }
        return outerGeometry(top);
    }

    // The part of the screen a window manager leaves to windows; all of it without one.
    QRect workArea()
    {
        const QList<quint32> area = cardinals(root_, atom("_NET_WORKAREA"));
        if (area.size() >= 4)
            return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
        return outerGeometry(root_);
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

    // The place and size of the window manager's frame around `window`;
    // empty while it has not framed it.
    QRect frameGeometry(xcb_window_t window)
    {
        const QList<quint32> extents = cardinals(window, atom("_NET_FRAME_EXTENTS")); // left, right, top, bottom
        const QRect inner = outerGeometry(window);
        if (extents.size() != 4 || inner.isEmpty())
            return {};
        return inner.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    }

    // The window a window manager names as its own, once it manages windows.
    xcb_window_t windowManager()
    {
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        const QList<quint32> onRoot = cardinals(root_, check);
        // The root's value outlives a manager that ended; the window it names does not.
        if (onRoot.isEmpty() || cardinals(onRoot.first(), check) != onRoot)
            return XCB_WINDOW_NONE;
        return onRoot.first();
    }

    void focus(xcb_window_t window)
    {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

    void key(xcb_keysym_t keysym, xcb_keysym_t modifier = 0)
    {
        if (modifier)
            fake(XCB_KEY_PRESS, keycode(modifier));
        fake(XCB_KEY_PRESS, keycode(keysym));
        fake(XCB_KEY_RELEASE, keycode(keysym));
        if (modifier)
            fake(XCB_KEY_RELEASE, keycode(modifier));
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

    // Under a window manager, a top-level window lies in its frame, a level
    // or two below the root.
    void collectTopLevels(xcb_window_t parent, int depth, qint64 pid, bool popups, QList<xcb_window_t> *found)
    {
        auto tree = own(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr));
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t window = children[i];
            const QList<quint32> owner = cardinals(window, pidAtom);
            if (owner.isEmpty()) {
                if (depth < 2)
                    collectTopLevels(window, depth + 1, pid, popups, found);
                continue;
            }
            if (owner.first() != quint64(pid))
                continue;
            auto attributes = own(xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && bool(attributes->override_redirect) == popups)
                found->append(window);
        }
    }

    // A round trip, so that the input has reached the server before we look.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

// openbox on the test's display, for what only shows under a window
// manager: where windows are placed, and their frames. Its configuration
// is the one it comes with, in short: windows placed where there is room,
// new ones focused, the Clearlooks frames with icon, title in bold 8 pt
// sans and three buttons.
class WindowManager
{
public:
    explicit WindowManager(X11 &x11) : x11_(x11) {}
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    ~WindowManager() { stop(); }

    [[nodiscard]] static QString program() { return QStandardPaths::findExecutable(QStringLiteral("openbox")); }

    // Why it does not manage windows, or nothing once it does.
    QString start()
    {
        if (x11_.windowManager() != XCB_WINDOW_NONE)
            return QStringLiteral("another window manager runs on this display");
        if (!folder_.isValid())
            return QStringLiteral("no folder for the window manager's configuration");
        const QString config = folder_.filePath(QStringLiteral("rc.xml"));
        const QString menu = folder_.filePath(QStringLiteral("menu.xml"));
        if (!writeFile(menu, "<openbox_menu xmlns=\"http://openbox.org/3.4/menu\"/>\n")
            || !writeFile(config, "<?xml version=\"1.0\"?>\n"
                                  "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                  "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
                                  "  <placement><policy>Smart</policy></placement>\n"
                                  "  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout>\n"
                                  "    <font place=\"ActiveWindow\"><name>sans</name><size>8</size><weight>bold</weight></font>\n"
                                  "    <font place=\"InactiveWindow\"><name>sans</name><size>8</size><weight>bold</weight></font>\n"
                                  "  </theme>\n"
                                  "  <desktops><number>1</number></desktops>\n"
                                  "  <menu><file>" + QFile::encodeName(menu) + "</file></menu>\n"
                                  "</openbox_config>\n"))
            return QStringLiteral("could not write the window manager's configuration");
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        // Its own settings only, whatever the user has.
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.path());
        variables.insert(QStringLiteral("XDG_DATA_HOME"), folder_.path());
        process_.setProcessEnvironment(variables);
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(program(), { QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config });
        if (!process_.waitForStarted(10000))
            return QStringLiteral("could not start openbox: %1").arg(process_.errorString());
        QElapsedTimer clock;
        clock.start();
        while (x11_.windowManager() == XCB_WINDOW_NONE) {
            if (process_.state() == QProcess::NotRunning)
                return QStringLiteral("openbox ended at once, status %1").arg(process_.exitCode());
            if (clock.hasExpired(10000))
                return QStringLiteral("openbox did not manage the display within 10 s");
            QTest::qWait(20);
        }
        return {};
    }

    // Its windows' frames go, and their windows go back to the root.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    X11 &x11_;
    QTemporaryDir folder_;
    QProcess process_;
};

// CI installs openbox: there these rows must run, not skip.
#define SKIP_WITHOUT_WINDOW_MANAGER()                                                                      \
    do {                                                                                                   \
        if (WindowManager::program().isEmpty()) {                                                          \
            if (qEnvironmentVariableIsSet("VELMORA_REQUIRE_WINDOW_MANAGER"))                               \
                QFAIL("openbox is not installed");                                                         \
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");                               \
        }                                                                                                  \
    } while (false)

// Whether `inner`'s centre is within a pixel of `outer`'s, in both directions.
bool centredOn(const QRect &inner, const QRect &outer)
{
    // Twice the centres, to stay in whole numbers.
    const QPoint offset = (inner.topLeft() * 2 + QPoint(inner.width(), inner.height()))
        - (outer.topLeft() * 2 + QPoint(outer.width(), outer.height()));
    return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
}

bool isBlack(const QImage &image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFFu) == 0;
}

// The board's inner area as a freshly started window shows it: all black but
// for the marker in its bottom-right corner, lighter frame lines around it.
// On a scaled screen every size is `scale` times as many device pixels.
std::optional<QRect> findBlankBoard(const QImage &image, int scale)
{
    const int w = boardSize.width() * scale;
    const int h = boardSize.height() * scale;
    const int reach = markerReach * scale;
    for (int y = 0; y + h <= image.height(); ++y)
        for (int x = 0; x + w <= image.width(); ++x) {
            if (!isBlack(image, x, y) || (x > 0 && isBlack(image, x - 1, y)) || (y > 0 && isBlack(image, x, y - 1)))
                continue;
            if ((x + w < image.width() && isBlack(image, x + w, y)) || (y + h < image.height() && isBlack(image, x, y + h)))
                continue;
            bool blank = true;
            for (int by = 0; by < h && blank; ++by)
                for (int bx = 0; bx < w && blank; ++bx)
                    blank = isBlack(image, x + bx, y + by) || (bx >= w - reach && by >= h - reach);
            if (blank)
                return QRect(QPoint(x, y), QSize(w, h));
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

// Nothing when `shot` shows `expected` at `at` pixel for pixel, else what differs.
QString describeMismatch(const QImage &shot, QPoint at, const QImage &expected, const QString &where)
{
    if (!QRect(QPoint(0, 0), shot.size()).contains(QRect(at, expected.size())))
        return QStringLiteral("%1 is not all on the screenshot").arg(where);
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
    if (differing == 0)
        return {};
    return QStringLiteral("%1 of %2 pixels differ at %3, %4")
        .arg(differing).arg(expected.width() * expected.height()).arg(where, first);
}

// Diagonal colour gradients, never black, with the last two rows and columns
// in a colour of their own: the laser's edge band turns exactly those black.
QImage gradientPicture(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool edge = x >= size.width() - 2 || y >= size.height() - 2;
            picture.setPixel(x, y, edge ? qRgb(255, 0, 160)
                                        : qRgb(30 + 220 * x / size.width(), 30 + 220 * y / size.height(),
                                               250 - 200 * (x + y) / (size.width() + size.height())));
        }
    return picture;
}

// The picture the tests that stop a drawing halfway open: the built-in one
// is nearly all black, and so would be its beams. Its columns are 100 pixels
// long.
QImage heldPicture()
{
    return gradientPicture(QSize(160, 100));
}

// That picture drawn on the black board by the laser from `source`
// (RenderLaser's mode) or by the sweep, stopped after `pixels` pixels (-1:
// the whole drawing), as the renderer leaves it: it pumps once after every
// pixel and looks at the flag before the next.
QImage rendererBoard(const QImage &from, bool sweep, qint32 mode, bool inverted, QPoint source, int pixels)
{
    PictureSurface picture(QSize(), 0, true);
    picture.setPicture(from);
    PictureSurface target(boardSize, 0);
    int pumped = 0;
    modLaser::setEventPump([&] {
        if (++pumped == pixels)
            modLaser::bRunning = false;
    });
    modLaser::bRunning = pixels != 0;
    if (sweep)
        modLaser::RenderSweep(picture, target, mode, inverted);
    else
        modLaser::RenderLaser(picture, target, mode, inverted, qint16(source.x()), qint16(source.y()));
    modLaser::setEventPump({});
    return target.image();
}

// How many pixels of the board at `at` in `shot` differ from `expected`
// (the board at the screen's `scale`), leaving out the marker's corner,
// which the marker covers at the screen's own resolution; `first` gets the
// first of them.
int differingOutsideMarker(const QImage &shot, QPoint at, const QImage &expected, int scale, QPoint *first)
{
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const bool marker = x >= expected.width() - markerReach * scale && y >= expected.height() - markerReach * scale;
            if (!marker && ((shot.pixel(at + QPoint(x, y)) ^ expected.pixel(x, y)) & 0xFFFFFFu) && differing++ == 0)
                *first = QPoint(x, y);
        }
    return differing;
}

// The row of `mode` in the shown panel's choice list, in the order the window lists them.
int listRow(bool sweep, qint32 mode)
{
    using modLaser::LaserSource;
    const QList<qint32> laserOrder = { modLaser::code(LaserSource::BottomRightCorner), modLaser::code(LaserSource::RightSide),
                                       modLaser::code(LaserSource::BottomSide), modLaser::code(LaserSource::CustomPoint) };
    const QList<qint32> sweepOrder = { modLaser::code(modLaser::SweepDirection::Horizontal),
                                       modLaser::code(modLaser::SweepDirection::Vertical) };
    return int((sweep ? sweepOrder : laserOrder).indexOf(mode));
}

// What the board must show for `drawing`: blown up to the screen's scale,
// with the marker's pixels over it, which are the non-black ones of `blank`,
// the board before any drawing.
QImage withMarker(const QImage &drawing, const QImage &blank, int scale)
{
    QImage expected = blownUp(drawing, scale);
    for (int y = 0; y < blank.height(); ++y)
        for (int x = 0; x < blank.width(); ++x)
            if (!isBlack(blank, x, y))
                expected.setPixel(x, y, blank.pixel(x, y));
    return expected;
}

// How many of the marker's pixels, the non-black ones of `blank`, the board
// at `at` in `shot` shows in another colour.
int markerPixelsLost(const QImage &shot, QPoint at, const QImage &blank)
{
    int lost = 0;
    for (int y = 0; y < blank.height(); ++y)
        for (int x = 0; x < blank.width(); ++x)
            lost += !isBlack(blank, x, y) && ((shot.pixel(at.x() + x, at.y() + y) ^ blank.pixel(x, y)) & 0xFFFFFFu) != 0;
    return lost;
}

// `why` a check failed, with the screenshot that shows it saved in the build
// folder; nothing is saved for a check that holds.
// A photo that takes the program a while to open: 8000 x 6000 pixels of
// fine detail as a progressive JPEG, a few tenths of a second here; with
// `noise`, every pixel a colour of its own (from a fixed seed), which
// takes several times as long.
bool writeSlowPhoto(const QString &path, bool noise = false)
{
    QImage photo(8000, 6000, QImage::Format_RGB32);
    quint32 state = 1;
    for (int y = 0; y < photo.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            if (noise) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                row[x] = 0xFF000000u | state;
            } else {
                row[x] = qRgb((x * 7) ^ y, (y * 3) ^ x, x + y);
            }
        }
    }
    QImageWriter writer(path, "JPG");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(true);
    return writer.write(photo);
}

QString withShot(const QString &why, const QImage &shot, const QString &what)
{
    if (why.isEmpty())
        return why;
    QString name = QStringLiteral("%1-%2-%3.png")
                       .arg(QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag()), what);
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("-"));
    const QString folder = QStringLiteral(VELMORA_SCREENSHOT_DIR);
    const QString path = QDir(folder).absoluteFilePath(name);
    if (!QDir().mkpath(folder) || !shot.save(path))
        return QStringLiteral("%1 (could not save the screenshot %2)").arg(why, path);
    return QStringLiteral("%1; screenshot %2").arg(why, path);
}

} // namespace

// Helpers give back why they failed, or nothing.
#define REQUIRE(expr)                                                                                                  \
    do {                                                                                                               \
        const QString why_ = (expr);                                                                                   \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                                    \
    } while (false)

// Fails with `why` and the screenshot of it unless `condition` holds; `why`
// is only made for a failure.
#define VERIFY_ON_SCREEN(condition, shot, what, why)                                                                   \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            QFAIL(qPrintable(withShot((why), (shot), (what))));                                                        \
    } while (false)

class TestRealWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void windowAtStartUp();
    void fileMenuFromKeyboard_data();
    void fileMenuFromKeyboard();
    void laserDrawingOnScreen_data();
    void laserDrawingOnScreen();
    void pacedDrawingOnScreen();
    void changePictureOnScreen_data();
    void changePictureOnScreen();
    void viewerOfPictureLargerThanScreen_data();
    void viewerOfPictureLargerThanScreen();
    void pictureFromCommandLine_data();
    void pictureFromCommandLine();
    void listItemsWholeOnScreen();
    void clickDuringLargeDrawing_data();
    void clickDuringLargeDrawing();
    void boardDuringDrawing_data();
    void boardDuringDrawing();
    void boardAtFractionalScale_data();
    void boardAtFractionalScale();
    void firstStepNeverOverPreviousDrawing_data();
    void firstStepNeverOverPreviousDrawing();
    void closeEndsTheProcess_data();
    void closeEndsTheProcess();
    void closeDuringSlowLoad();
    void dropFromAnotherProgram_data();
    void dropFromAnotherProgram();
    void commandLine_data();
    void commandLine();
    void messageCentredUnderWindowManager_data();
    void messageCentredUnderWindowManager();
    void progressWindowUnderWindowManager();
    void noUsableDisplay_data();
    void noUsableDisplay();
    void startupGuards_data();
    void startupGuards();
    void onWayland();
    void waylandTitleBar_data();
    void waylandTitleBar();
    void waylandCaptionFollowsDrawing();

private:
    // Weston, run for one test; it stops the program before itself.
    struct Weston
    {
        QTemporaryDir runtime;
        QProcess process;
        QRect output; // on the X root
        QPoint away;  // off the output
        std::unique_ptr<QProcess> *program = nullptr;
        ~Weston();
    };
    QString startWeston(Weston *weston, QSize output, const QString &logPath = {});
    QString launchOnWeston(const Weston &weston, const QStringList &environment = {}, const QStringList &arguments = {});
    QString waitForWaylandWindow(const Weston &weston, QRect *place);
    QString drawOnWeston(const Weston &weston, double *seconds = nullptr);

    QStringList boardEnvironment(bool throughQt) const;
    QString launch(const QStringList &environment = {}, const QString &workingDirectory = {},
                   const QStringList &arguments = {}, bool captureErrors = false);
    QString waitForTitle(const std::function<bool(const QString &)> &wanted, int timeoutMs, QStringList *seen = nullptr);
    QString waitForBoard();
    QString waitUntilIdle();
    QString waitForWindow(const QString &title, xcb_window_t *found);
    QString waitUntilGone(xcb_window_t gone, const QString &what);
    QString chooseFromFileMenu(FileMenuEntry entry);
    QString chooseFromMenu(QPoint title, int entry, const QString &name);
    QString chooseFromFileMenuByKeys(int entry);
    QString takeFromMenu(const std::function<void()> &open, int entry, const QString &name);
    void chooseListRow(int row);
    QString waitForMarker(std::optional<QPoint> centre, QImage *blank);
    QString launchHeld(const QString &heldAt, const QStringList &environment);
    QString waitUntilHeld();
    void release();
    QString waitForBoardShowing(const QImage &expected, const QString &what);
    QString openThroughDialog(const QString &path, bool refused);
    QString checkViewer(xcb_window_t viewer, const QImage &picture);
    QString dropOnBoard(const QString &path, const QString &mode, QStringList *told,
                        const QString &actions = QStringLiteral("move,copy"));
    QString waitUntilCentred(xcb_window_t dialog, const QString &what);
    QString checkViewerHints(xcb_window_t viewer);
    QString startWindowManager();
    void pressStart(Input input);
    void toggleInverted(Input input);
    QString draw(Input input);
    QImage grab();
    QImage grab(const QRect &onRoot);
    QPoint onRoot(QPoint boardOffset);

    X11 x11;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<QTemporaryDir> settings;
    // For launchHeld: the picture, and the file the program writes while held.
    std::unique_ptr<QTemporaryDir> holdFolder;
    xcb_window_t window = XCB_WINDOW_NONE;
    QRect board; // inner area, in window coordinates
    bool focusOnStartButton = false;
    int scale = 1; // device pixels per logical pixel of the program's screen
};

void TestRealWindow::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
             "needs an X display: run it under xvfb-run with QT_QPA_PLATFORM=xcb");
    QVERIFY(x11.open());
    QVERIFY2(x11.hasXTest(), "the X server has no XTEST extension for synthetic input");
    QVERIFY2(QFileInfo(QStringLiteral(VELMORA_PROGRAM)).isExecutable(), VELMORA_PROGRAM);
    QVERIFY2(QFileInfo(QStringLiteral(VELMORA_HELD_PROGRAM)).isExecutable(), VELMORA_HELD_PROGRAM);
    QCOMPARE(builtInPicture().size(), pictureSize);
}

void TestRealWindow::cleanup()
{
    if (program && program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
    }
    program.reset();
    windowManager.reset();
    settings.reset();
    holdFolder.reset();
    window = XCB_WINDOW_NONE;
    board = QRect();
    focusOnStartButton = false;
    scale = 1;
}

// The board's path and the screen's scale for the program, from `scale`.
QStringList TestRealWindow::boardEnvironment(bool throughQt) const
{
    QStringList environment;
    if (throughQt)
        environment << QStringLiteral("VELMORA_BOARD_QT_ONLY=1");
    if (scale != 1)
        environment << QStringLiteral("QT_SCALE_FACTOR=%1").arg(scale);
    return environment;
}

// `environment` holds NAME=value entries added to the program's environment.
QString TestRealWindow::launch(const QStringList &environment, const QString &workingDirectory,
                               const QStringList &arguments, bool captureErrors)
{
    program = std::make_unique<QProcess>();
    // The program's own output goes straight into the test log.
    program->setProcessChannelMode(captureErrors ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt's file dialog keeps its folders in the user's settings: a run of its own.
    settings = std::make_unique<QTemporaryDir>();
    if (!settings->isValid())
        return QStringLiteral("no folder for the program's settings");
    variables.insert(QStringLiteral("XDG_CONFIG_HOME"), settings->path());
    for (const QString &entry : environment)
        variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    program->setProcessEnvironment(variables);
    if (!workingDirectory.isEmpty())
        program->setWorkingDirectory(workingDirectory);
    // launchHeld's runs take the test build that has the hold; the others the program itself.
    const QString path = holdFolder ? QStringLiteral(VELMORA_HELD_PROGRAM) : QStringLiteral(VELMORA_PROGRAM);
    program->start(path, arguments);
    if (!program->waitForStarted(10000))
        return QStringLiteral("could not start %1: %2").arg(path, program->errorString());

    QElapsedTimer clock;
    clock.start();
    const auto ours = [](const QString &title) { return title.startsWith(startCaption); };
    while ((window = x11.findWindow(program->processId(), ours)) == XCB_WINDOW_NONE) {
        if (program->state() == QProcess::NotRunning)
            return QStringLiteral("the program ended before showing its window, exit code %1").arg(program->exitCode());
        if (clock.hasExpired(10000))
            return QStringLiteral("no window titled \"%1...\" appeared").arg(startCaption);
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
// A picture named on the command line opens in the background once the
// window shows; until it is in, Change Picture is disabled (the menu's keys
// pass over it) and View shows the picture there was. The program is done
// with it when it has used next to no processor time for a while.
QString TestRealWindow::waitUntilIdle()
{
    const QString statFile = QStringLiteral("/proc/%1/stat").arg(program->processId());
    const auto busy = [&statFile]() -> qint64 {
        QFile stat(statFile);
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // The fields after the command's name, which may hold spaces: utime is the 12th, stime the 13th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
    };
    QElapsedTimer clock;
    clock.start();
    qint64 before = busy();
    for (;;) {
        QTest::qWait(200);
        const qint64 now = busy();
        if (now < 0)
            return QStringLiteral("the program ended");
        // In clock ticks, 10 ms each.
        if (now - before <= 1)
            return {};
        if (clock.hasExpired(10000))
            return QStringLiteral("the program was still busy after 10 s");
        before = now;
    }
}

QString TestRealWindow::waitForBoard()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shot = grab();
        if (const std::optional<QRect> found = findBlankBoard(shot, scale)) {
            board = *found;
            return {};
        }
        if (clock.hasExpired(5000))
            return withShot(QStringLiteral("no black %1 x %2 board in the window")
                                .arg(boardSize.width() * scale).arg(boardSize.height() * scale),
                            shot, QStringLiteral("no-board"));
        QTest::qWait(20);
    }
}

QImage TestRealWindow::grab()
{
    return grab(x11.outerGeometry(window));
}

// What the screen shows there, whichever window it belongs to.
QImage TestRealWindow::grab(const QRect &onRoot)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, onRoot.x(), onRoot.y(), onRoot.width(), onRoot.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The program's topmost window of that title, once it is on screen.
QString TestRealWindow::waitForWindow(const QString &title, xcb_window_t *found)
{
    QElapsedTimer clock;
    clock.start();
    const auto titled = [&](const QString &shown) { return shown == title; };
    while ((*found = x11.findWindow(program->processId(), titled)) == XCB_WINDOW_NONE) {
        if (program->state() == QProcess::NotRunning)
            return QStringLiteral("the program ended before showing \"%1\", %2 %3")
                .arg(title, program->exitStatus() == QProcess::CrashExit ? QStringLiteral("killed by signal") : QStringLiteral("exit code"))
                .arg(program->exitCode());
        if (clock.hasExpired(5000))
            return QStringLiteral("no window titled \"%1\" appeared").arg(title);
        QTest::qWait(20);
    }
    return {};
}

QString TestRealWindow::waitUntilGone(xcb_window_t gone, const QString &what)
{
    QElapsedTimer clock;
    clock.start();
    while (x11.isViewable(gone)) {
        if (clock.hasExpired(5000))
            return withShot(QStringLiteral("%1 is still open after 5 s").arg(what), grab(x11.outerGeometry(gone)),
                            QStringLiteral("still-open"));
        QTest::qWait(20);
    }
    return {};
}

QString TestRealWindow::chooseFromFileMenu(FileMenuEntry entry)
{
    return chooseFromMenu(fileMenuTitle, entry, QStringLiteral("File"));
}

// Opens a menu with a click on its title and takes the entry by keyboard.
QString TestRealWindow::chooseFromMenu(QPoint title, int entry, const QString &name)
{
    return takeFromMenu([&] { x11.click(x11.outerGeometry(window).topLeft() + title * scale); }, entry,
                        QStringLiteral("the %1 menu").arg(name));
}

// Opens File with F10, as a keyboard user would, and takes the entry with
// Down and Return.
QString TestRealWindow::chooseFromFileMenuByKeys(int entry)
{
    return takeFromMenu([&] { x11.key(keyF10); }, entry, QStringLiteral("the File menu, opened with F10,"));
}

// Opens a menu with `open`, then goes `entry` entries down and takes it.
QString TestRealWindow::takeFromMenu(const std::function<void()> &open, int entry, const QString &name)
{
    const qint64 pid = program->processId();
    x11.focus(window);
    const QList<xcb_window_t> before = x11.topLevels(pid, true);
    open();

    QElapsedTimer clock;
    clock.start();
    xcb_window_t menu = XCB_WINDOW_NONE;
    while (menu == XCB_WINDOW_NONE) {
        for (const xcb_window_t popup : x11.topLevels(pid, true))
            if (!before.contains(popup))
                menu = popup;
        if (menu != XCB_WINDOW_NONE)
            break;
        if (clock.hasExpired(5000))
            return withShot(QStringLiteral("%1 did not open").arg(name), grab(), QStringLiteral("no-menu"));
        QTest::qWait(20);
    }
    for (int i = 0; i < entry; ++i)
        x11.key(keyDown);
    x11.key(keyReturn);
    return waitUntilGone(menu, name);
}

// A click takes the shown panel's choice list to its first row, Down the rest of the way.
void TestRealWindow::chooseListRow(int row)
{
    x11.focus(window);
    x11.click(onRoot(choiceListFirstRow));
    for (int i = 0; i < row; ++i)
        x11.key(keyDown);
}

// Waits until the board shows the marker centred on `centre`, in board
// pixels, and nothing else (without `centre`, nothing at all); before any
// drawing, so that all else is black. `blank` gets that board.
QString TestRealWindow::waitForMarker(std::optional<QPoint> centre, QImage *blank)
{
    const QRect place = centre ? QRect((*centre - QPoint(markerSide / 2, markerSide / 2)) * scale,
                                       QSize(markerSide, markerSide) * scale)
                               : QRect();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shot = grab();
        *blank = shot.copy(board);
        bool alone = !centre || (blank->pixel(*centre * scale) & 0xFFFFFFu) == 0xFFFFFFu;
        for (int y = 0; y < blank->height() && alone; ++y)
            for (int x = 0; x < blank->width() && alone; ++x)
                alone = isBlack(*blank, x, y) || place.contains(x, y);
        if (alone)
            return {};
        if (clock.hasExpired(5000))
            return withShot(centre ? QStringLiteral("the marker is not at (%1, %2) alone on the black board")
                                         .arg(centre->x()).arg(centre->y())
                                   : QStringLiteral("the board is not all black"),
                            shot, QStringLiteral("marker"));
        QTest::qWait(20);
    }
}

// Starts the program with every drawing held at `heldAt` (a pixel number,
// ":before" for just before that pixel's events) and heldPicture() opened.
QString TestRealWindow::launchHeld(const QString &heldAt, const QStringList &environment)
{
    holdFolder = std::make_unique<QTemporaryDir>();
    const QString path = holdFolder->filePath(QStringLiteral("gradient.bmp"));
    if (!holdFolder->isValid() || !heldPicture().save(path, "BMP"))
        return QStringLiteral("could not write the picture to open");
    QString why = launch(environment + QStringList{ QStringLiteral("VELMORA_HOLD_AT_PIXEL=") + heldAt,
                                                    QStringLiteral("VELMORA_HOLD_FILE=") + holdFolder->filePath(QStringLiteral("held")) },
                         holdFolder->path());
    if (why.isEmpty())
        why = waitForTitle([](const QString &title) { return title == doneCaption; }, 5000);
    if (why.isEmpty())
        why = waitForBoard();
    return why.isEmpty() ? openThroughDialog(path, false) : why;
}

// The program writes its hold file once its drawing has stopped at the
// pixel it was told, and goes on once the file is gone.
QString TestRealWindow::waitUntilHeld()
{
    const QString holdFile = holdFolder->filePath(QStringLiteral("held"));
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(holdFile)) {
        if (program->state() == QProcess::NotRunning)
            return QStringLiteral("the program ended before its drawing stopped at the hold");
        if (clock.hasExpired(30000))
            return withShot(QStringLiteral("the drawing did not reach its hold within 30 s, caption \"%1\"")
                                .arg(x11.title(window)),
                            grab(), QStringLiteral("not-held"));
        QTest::qWait(5);
    }
    return {};
}

void TestRealWindow::release()
{
    QFile::remove(holdFolder->filePath(QStringLiteral("held")));
}

// Waits until the board shows `expected` pixel for pixel.
QString TestRealWindow::waitForBoardShowing(const QImage &expected, const QString &what)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shot = grab();
        const QString why = describeMismatch(shot, board.topLeft(), expected, QStringLiteral("the board's top-left"));
        if (why.isEmpty())
            return {};
        if (clock.hasExpired(30000) || program->state() == QProcess::NotRunning)
            return withShot(QStringLiteral("%1 never showed: %2").arg(what, why), shot, what);
        QTest::qWait(20);
    }
}

// Puts the path into Change Picture's file name field and accepts it; a
// refused file must bring a message box, which is then dismissed.
QString TestRealWindow::openThroughDialog(const QString &path, bool refused)
{
    QString why = chooseFromFileMenu(ChangePicture);
    if (!why.isEmpty())
        return why;
    xcb_window_t dialog = XCB_WINDOW_NONE;
    if (!(why = waitForWindow(changeTitle, &dialog)).isEmpty())
        return QStringLiteral("no dialog: %1").arg(why);
    x11.focus(dialog);
    // Pasted whole: typed key by key, the name completer pops up and takes
    // the keyboard between keys, and the dialog then rewrites the field.
    QGuiApplication::clipboard()->setText(path);
    x11.key('a', keyControl); // the field may still hold the last file's name
    x11.key('v', keyControl);
    x11.key(keyReturn);
    if (!(why = waitUntilGone(dialog, QStringLiteral("the dialog, given %1,").arg(path))).isEmpty())
        return why;
    // A completer list left open would take the next click.
    QElapsedTimer clock;
    clock.start();
    while (!x11.topLevels(program->processId(), true).isEmpty()) {
        if (clock.hasExpired(5000))
            return QStringLiteral("a pop-up of the dialog is still open after 5 s");
        QTest::qWait(20);
    }
    if (!refused)
        return {};

    xcb_window_t box = XCB_WINDOW_NONE;
    if (!(why = waitForWindow(changeTitle, &box)).isEmpty())
        return QStringLiteral("no message box for %1: %2").arg(path, why);
    // Time to paint and settle before the key goes to it.
    QTest::qWait(200);
    x11.focus(box);
    x11.key(keyReturn);
    return waitUntilGone(box, QStringLiteral("the message box"));
}

// The viewer's window must become exactly the picture, pixel for pixel,
// and tell a window manager it can be neither resized nor maximised.
QString TestRealWindow::checkViewer(xcb_window_t viewer, const QImage &picture)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QRect place = x11.outerGeometry(viewer);
        const QImage shot = grab(place);
        QString why = place.size() != picture.size()
            ? QStringLiteral("the viewer is %1 x %2 pixels, the picture %3 x %4")
                  .arg(place.width()).arg(place.height()).arg(picture.width()).arg(picture.height())
            : describeMismatch(shot, QPoint(0, 0), picture, QStringLiteral("the viewer"));
        if (why.isEmpty())
            why = checkViewerHints(viewer);
        if (why.isEmpty() || clock.hasExpired(5000))
            return withShot(why, shot, QStringLiteral("viewer"));
        QTest::qWait(20);
    }
}

// Move and close only (_MOTIF_WM_HINTS functions; resize is among them, but
// the smallest and the largest size are the window's own): no maximise,
// no minimise, no resizing.
QString TestRealWindow::checkViewerHints(xcb_window_t viewer)
{
    constexpr quint32 motifFunctions = 1, moveResizeClose = 0x26;
    const QList<quint32> motif = x11.cardinals(viewer, x11.atom("_MOTIF_WM_HINTS"));
    if (motif.size() < 2 || !(motif[0] & motifFunctions) || motif[1] != moveResizeClose)
        return QStringLiteral("the viewer's _MOTIF_WM_HINTS ask for functions 0x%1, not 0x26")
            .arg(motif.size() < 2 ? 0 : motif[1], 0, 16);
    const QList<quint32> hints = x11.cardinals(viewer, XCB_ATOM_WM_NORMAL_HINTS);
    constexpr quint32 minSize = 16, maxSize = 32;
    const QSize size = x11.outerGeometry(viewer).size();
    if (hints.size() < 9 || (hints[0] & (minSize | maxSize)) != (minSize | maxSize)
        || QSize(int(hints[5]), int(hints[6])) != size || QSize(int(hints[7]), int(hints[8])) != size)
        return QStringLiteral("the viewer's WM_NORMAL_HINTS do not hold it at %1 x %2").arg(size.width()).arg(size.height());
    return {};
}

// Starts openbox on the test's display for the rest of the test function.
QString TestRealWindow::startWindowManager()
{
    windowManager = std::make_unique<WindowManager>(x11);
    return windowManager->start();
}

QPoint TestRealWindow::onRoot(QPoint boardOffset)
{
    return x11.outerGeometry(window).topLeft() + board.topLeft() + boardOffset * scale;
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
    x11.key(keyTab, keyShift);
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
    why = waitForTitle([](const QString &title) { return title == doneCaption; }, 30000, &seen);
    if (!why.isEmpty())
        return QStringLiteral("the drawing did not end: %1").arg(why);
    for (const QString &title : std::as_const(seen)) {
        const QRegularExpressionMatch progress = drawingTitle.match(title);
        if (title != doneCaption && !(progress.hasMatch() && progress.captured(1).toInt() <= 100))
            return QStringLiteral("unexpected caption \"%1\" while drawing").arg(title);
    }
    return {};
}

void TestRealWindow::windowAtStartUp()
{
    REQUIRE(launch());

    // The timer takes the caption from the bare name to Done without a drawing.
    QStringList seen;
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000, &seen));
    for (const QString &title : std::as_const(seen))
        QVERIFY2(title == startCaption || title == doneCaption, qPrintable(title));

    QCOMPARE(x11.outerGeometry(window).size(), outerSize);
    // A window manager is told the size is fixed.
    const QList<quint32> hints = x11.cardinals(window, XCB_ATOM_WM_NORMAL_HINTS);
    QVERIFY(hints.size() >= 9);
    constexpr quint32 minSize = 16, maxSize = 32;
    QCOMPARE(hints[0] & (minSize | maxSize), minSize | maxSize);
    QCOMPARE(QSize(int(hints[5]), int(hints[6])), outerSize);
    QCOMPARE(QSize(int(hints[7]), int(hints[8])), outerSize);
    QVERIFY(x11.cardinals(window, x11.atom("WM_PROTOCOLS")).contains(x11.atom("WM_DELETE_WINDOW")));
    // And that it may be resized, moved, minimised and closed, not maximised.
    const QList<quint32> motif = x11.cardinals(window, x11.atom("_MOTIF_WM_HINTS"));
    QVERIFY(motif.size() >= 2);
    constexpr quint32 functionsGiven = 1, maximise = 0x10;
    QVERIFY(motif[0] & functionsGiven);
    QCOMPARE(motif[1], 0x2eu);
    QVERIFY(!(motif[1] & maximise));

    // The board is black, right of the left panel, with the white marker in its corner.
    REQUIRE(waitForBoard());
    QVERIFY2(board.left() > outerSize.width() / 4, qPrintable(QStringLiteral("board at x = %1").arg(board.left())));
    const QImage shot = grab();
    QCOMPARE(shot.pixel(board.topLeft() + markerCentre) & 0xFFFFFFu, 0xFFFFFFu);
}

// Each entry of File from the keyboard, F10 and Down and Return: Stop Laser
// while a drawing runs, held at a pixel; the keys wait for its next pump.
void TestRealWindow::fileMenuFromKeyboard_data()
{
    QTest::addColumn<int>("entry"); // presses of Down
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Change Picture opens the dialog") << 1 << "dialog";
    QTest::newRow("View Selected Picture opens the viewer") << 2 << "viewer";
    QTest::newRow("Stop Laser stops the drawing at the next pixel") << 3 << "stopped";
    // Stop Laser, disabled, is passed over.
    QTest::newRow("Exit ends the program") << 3 << "ended";
}

void TestRealWindow::fileMenuFromKeyboard()
{
    QFETCH(int, entry);
    QFETCH(QString, outcome);

    if (outcome == QLatin1String("stopped")) {
        const int heldAt = 3000;
        REQUIRE(launchHeld(QString::number(heldAt), {}));
        QImage blank;
        REQUIRE(waitForMarker(markerCentre, &blank));
        pressStart(Input::Pointer);
        REQUIRE(waitUntilHeld());
        x11.focus(window);
        x11.key(keyF10);
        for (int i = 0; i < entry; ++i)
            x11.key(keyDown);
        x11.key(keyReturn);
        release();
        const qint32 corner = modLaser::code(modLaser::LaserSource::BottomRightCorner);
        const QImage stopped = withMarker(rendererBoard(heldPicture(), false, corner, false, startingSource, heldAt + 1), blank, scale);
        REQUIRE(waitForBoardShowing(stopped, QStringLiteral("the drawing stopped")));
        REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
        // Done, and nothing more was drawn.
        REQUIRE(waitForBoardShowing(stopped, QStringLiteral("the drawing stopped")));
        return;
    }

    REQUIRE(launch());
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());
    REQUIRE(chooseFromFileMenuByKeys(entry));
    if (outcome == QLatin1String("dialog")) {
        xcb_window_t dialog = XCB_WINDOW_NONE;
        REQUIRE(waitForWindow(changeTitle, &dialog));
    } else if (outcome == QLatin1String("viewer")) {
        xcb_window_t viewer = XCB_WINDOW_NONE;
        REQUIRE(waitForWindow(viewerTitle, &viewer));
        REQUIRE(checkViewer(viewer, builtInPicture()));
    } else {
        // It may have ended while the menu was being watched.
        QVERIFY2(program->state() == QProcess::NotRunning || program->waitForFinished(5000),
                 "the program is still running after Exit");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }
}

void TestRealWindow::laserDrawingOnScreen_data()
{
    QTest::addColumn<Input>("input");
    QTest::addColumn<QList<bool>>("runs"); // inverted or not, one entry a drawing
    QTest::addColumn<bool>("boardThroughQt"); // the fallback that paints the board through Qt alone
    QTest::addColumn<int>("screenScale"); // QT_SCALE_FACTOR, as on a high-density display

    QTest::newRow("keyboard, plain") << Input::Keyboard << QList<bool>{ false } << false << 1;
    QTest::newRow("pointer, plain") << Input::Pointer << QList<bool>{ false } << false << 1;
    QTest::newRow("keyboard, inverted") << Input::Keyboard << QList<bool>{ true } << false << 1;
    QTest::newRow("keyboard, plain then inverted then plain") << Input::Keyboard << QList<bool>{ false, true, false } << false << 1;
    QTest::newRow("pointer, plain then inverted") << Input::Pointer << QList<bool>{ false, true } << false << 1;
    QTest::newRow("board through Qt only, keyboard, plain then inverted") << Input::Keyboard << QList<bool>{ false, true } << true << 1;
    QTest::newRow("scaled by two, keyboard, plain then inverted") << Input::Keyboard << QList<bool>{ false, true } << false << 2;
    QTest::newRow("scaled by two, pointer, plain") << Input::Pointer << QList<bool>{ false } << false << 2;
    QTest::newRow("scaled by two, board through Qt only, keyboard, plain") << Input::Keyboard << QList<bool>{ false } << true << 2;
}

void TestRealWindow::laserDrawingOnScreen()
{
    QFETCH(Input, input);
    QFETCH(QList<bool>, runs);
    QFETCH(bool, boardThroughQt);
    QFETCH(int, screenScale);

    scale = screenScale;
    REQUIRE(launch(boardEnvironment(boardThroughQt)));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    QCOMPARE(x11.outerGeometry(window).size(), outerSize * scale);
    REQUIRE(waitForBoard());
    // Pixels sent straight to the screen need the board's own X window.
    if (boardThroughQt)
        QVERIFY2(!x11.hasDescendantOfSize(window, boardSize * scale), "the board has an X window of its own all the same");
    x11.focus(window);

    bool inverted = false;
    for (int run = 0; run < runs.size(); ++run) {
        if (runs[run] != inverted) {
            toggleInverted(input);
            inverted = runs[run];
        }
        REQUIRE(draw(input));

        const QImage shot = grab();
        const QString shotName = QStringLiteral("run%1").arg(run + 1);

        // On a scaled screen every pixel is a crisp square of scale x scale.
        const QImage expected = blownUp(builtInDrawing(true, inverted), scale);
        const std::optional<QPoint> found = findExact(shot, expected);
        VERIFY_ON_SCREEN(found, shot, shotName,
                         QStringLiteral("run %1 (%2): picture not on screen; %3")
                             .arg(run + 1)
                             .arg(inverted ? "inverted" : "plain")
                             .arg(describeMismatch(shot, board.topLeft(), expected, QStringLiteral("the board's top-left"))));
        VERIFY_ON_SCREEN(*found == board.topLeft(), shot, shotName,
                         QStringLiteral("run %1: the picture at (%2, %3), the board's top-left at (%4, %5)")
                             .arg(run + 1).arg(found->x()).arg(found->y()).arg(board.left()).arg(board.top()));
        // The beams too: the whole board as the renderer leaves it, at the
        // screen's scale, except the marker, drawn at the screen's resolution.
        const QImage whole = blownUp(rendererBoard(builtInPicture(), false, modLaser::code(modLaser::LaserSource::BottomRightCorner),
                                                   inverted, startingSource, -1),
                                     scale);
        QPoint first;
        const int differing = differingOutsideMarker(shot, board.topLeft(), whole, scale, &first);
        VERIFY_ON_SCREEN(differing == 0, shot, shotName,
                         QStringLiteral("run %1: %2 board pixels differ from the drawing, the first at (%3, %4)")
                             .arg(run + 1).arg(differing).arg(first.x()).arg(first.y()));
    }
}

// Watchable, chosen from the real menu: halfway the screen shows the
// drawing as far as it has gone, the board exactly as the renderer leaves it
// after some of its steps, and at the end the whole drawing.
void TestRealWindow::pacedDrawingOnScreen()
{
    REQUIRE(launchHeld(QStringLiteral("100000"), boardEnvironment(false)));
    QImage blank;
    REQUIRE(waitForMarker(markerCentre, &blank));
    REQUIRE(chooseFromMenu(speedMenuTitle, WatchableSpeed, QStringLiteral("Speed")));
    pressStart(Input::Pointer);
    REQUIRE(waitForTitle(
        [](const QString &title) {
            const QRegularExpressionMatch progress = drawingTitle.match(title);
            return progress.hasMatch() && progress.captured(1).toInt() >= 30;
        },
        10000));
    const QImage halfway = grab();
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 20000));
    const QImage end = grab();

    // The steps the halfway screen shows: the first count whose picture
    // area matches, then the whole board checked at that count.
    const QImage picture = heldPicture();
    const QRect area(QPoint(0, 0), picture.size());
    const int steps = picture.width() * picture.height();
    int shown = -1;
    {
        PictureSurface source(QSize(), 0, true);
        source.setPicture(picture);
        PictureSurface target(boardSize, 0);
        int pumped = 0;
        modLaser::setEventPump([&] {
            ++pumped;
            const QImage now = target.image();
            for (int x = 0; x < area.width(); ++x)
                for (int y = 0; y < area.height(); ++y)
                    if ((halfway.pixel(board.topLeft() + QPoint(x, y)) ^ now.pixel(x, y)) & 0xFFFFFFu)
                        return;
            shown = pumped;
            modLaser::bRunning = false;
        });
        modLaser::bRunning = true;
        modLaser::RenderLaser(source, target, modLaser::code(modLaser::LaserSource::BottomRightCorner), false,
                              qint16(startingSource.x()), qint16(startingSource.y()));
        modLaser::setEventPump({});
    }
    const qint32 corner = modLaser::code(modLaser::LaserSource::BottomRightCorner);
    VERIFY_ON_SCREEN(shown > 0 && shown < steps, halfway, QStringLiteral("halfway"),
                     QStringLiteral("halfway the picture shows no step count of the drawing (%1)").arg(shown));
    QString why = describeMismatch(halfway, board.topLeft(),
                                   withMarker(rendererBoard(picture, false, corner, false, startingSource, shown), blank, scale),
                                   QStringLiteral("the board's top-left"));
    VERIFY_ON_SCREEN(why.isEmpty(), halfway, QStringLiteral("halfway"),
                     QStringLiteral("halfway, after %1 steps: %2").arg(shown).arg(why));
    why = describeMismatch(end, board.topLeft(),
                           withMarker(rendererBoard(picture, false, corner, false, startingSource, -1), blank, scale),
                           QStringLiteral("the board's top-left"));
    VERIFY_ON_SCREEN(why.isEmpty(), end, QStringLiteral("end"), QStringLiteral("at the end: %1").arg(why));
}

void TestRealWindow::changePictureOnScreen_data()
{
    QTest::addColumn<QStringList>("opened"); // files accepted in the dialog, one drawing after each

    QTest::newRow("picture") << QStringList{ QStringLiteral("wide.bmp") };
    QTest::newRow("picture, then garbage") << QStringList{ QStringLiteral("wide.bmp"), QStringLiteral("garbage.bmp") };
    QTest::newRow("garbage keeps the built-in picture") << QStringList{ QStringLiteral("garbage.bmp") };
    QTest::newRow("picture, then a taller one") << QStringList{ QStringLiteral("wide.bmp"), QStringLiteral("tall.bmp") };
}

// Pictures chosen through the real dialog, drawn by the laser from the
// corner and shown in the viewer, as they reach the screen.
void TestRealWindow::changePictureOnScreen()
{
    QFETCH(QStringList, opened);

    const QString garbage = QStringLiteral("garbage.bmp");
    const QHash<QString, QSize> pictures = { { QStringLiteral("wide.bmp"), QSize(120, 50) },
                                             { QStringLiteral("tall.bmp"), QSize(64, 90) } };
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (auto it = pictures.cbegin(); it != pictures.cend(); ++it) {
        const QString path = folder.filePath(it.key());
        QVERIFY(gradientPicture(it.value()).save(path, "BMP"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(30);
        QCOMPARE(int(quint8(header.at(28))), 24); // bits per pixel
    }
    QVERIFY(writeFile(folder.filePath(garbage), QByteArray(100, 'x')));

    // The dialog then opens in the pictures' folder, with no folder to read while the path goes in.
    REQUIRE(launch({}, folder.path()));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());

    QImage source = builtInPicture();
    for (int i = 0; i < opened.size(); ++i) {
        const QString path = folder.filePath(opened[i]);
        const bool refused = opened[i] == garbage;
        REQUIRE(openThroughDialog(path, refused));
        if (!refused)
            source = QImage(path).convertToFormat(QImage::Format_RGB32);

        // Whatever still stands over the window shows on the whole screen.
        const QString notDrawn = draw(Input::Pointer);
        VERIFY_ON_SCREEN(notDrawn.isEmpty(), grab(QGuiApplication::primaryScreen()->geometry()),
                         QStringLiteral("screen%1").arg(i + 1), QStringLiteral("after %1: %2").arg(opened[i], notDrawn));
        const QImage shot = grab();
        const QString why = describeMismatch(shot, board.topLeft(), expectedDrawing(source, true, false),
                                             QStringLiteral("the board's top-left"));
        VERIFY_ON_SCREEN(why.isEmpty(), shot, QStringLiteral("drawing%1").arg(i + 1),
                         QStringLiteral("after %1: %2").arg(opened[i], why));
    }

    // The source as loaded, none of the laser's band on it.
    REQUIRE(chooseFromFileMenu(ViewSelectedPicture));
    xcb_window_t viewer = XCB_WINDOW_NONE;
    REQUIRE(waitForWindow(viewerTitle, &viewer));
    REQUIRE(checkViewer(viewer, source));
}

void TestRealWindow::viewerOfPictureLargerThanScreen_data()
{
    QTest::addColumn<bool>("managed"); // under openbox, else without a window manager
    QTest::addColumn<int>("screenScale");
    QTest::addColumn<bool>("escape"); // pressed wherever the keyboard is, else a click on the picture

    QTest::newRow("no window manager") << false << 1 << false;
    QTest::newRow("openbox") << true << 1 << false;
    QTest::newRow("no window manager, scaled by two") << false << 2 << false;
    QTest::newRow("openbox, scaled by two") << true << 2 << false;
    QTest::newRow("no window manager, Escape") << false << 1 << true;
    QTest::newRow("openbox, Escape") << true << 1 << true;
}

// A picture larger than the screen: the viewer, frame included, fills the
// area windows may take, shows the picture's top-left pixel for pixel, and
// still closes on a click, or on Escape, the keyboard being the viewer's
// once it opens.
void TestRealWindow::viewerOfPictureLargerThanScreen()
{
    QFETCH(bool, managed);
    QFETCH(int, screenScale);
    QFETCH(bool, escape);

    scale = screenScale;
    if (managed) {
        SKIP_WITHOUT_WINDOW_MANAGER();
        REQUIRE(startWindowManager());
    }
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QImage picture = randomPicture(QSize(3000, 2000), 3);
    QVERIFY(picture.save(folder.filePath(QStringLiteral("large.bmp")), "BMP"));
    REQUIRE(launch(boardEnvironment(false), folder.path(), { QStringLiteral("large.bmp") }));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());
    REQUIRE(waitUntilIdle());
    REQUIRE(chooseFromFileMenu(ViewSelectedPicture));
    xcb_window_t viewer = XCB_WINDOW_NONE;
    REQUIRE(waitForWindow(viewerTitle, &viewer));

    const QRect available = x11.workArea();
    // Qt tells the frame in whole logical pixels, each side rounded up: on a
    // scaled screen the window falls short by a device pixel for every side
    // of the frame that is an odd number of them wide.
    const int slack = managed ? 2 * (scale - 1) : 0;
    const auto fills = [&](const QRect &frame) {
        return frame.topLeft() == available.topLeft() && available.contains(frame)
            && available.width() - frame.width() <= slack && available.height() - frame.height() <= slack;
    };
    QElapsedTimer clock;
    clock.start();
    while (!fills(x11.placeOnScreen(viewer)) && !clock.hasExpired(5000))
        QTest::qWait(20);
    const QRect frame = x11.placeOnScreen(viewer);
    VERIFY_ON_SCREEN(fills(frame), grab(available), QStringLiteral("screen"),
                     QStringLiteral("the viewer's frame at %1, %2, %3 x %4, the available area %5, %6, %7 x %8")
                         .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                         .arg(available.x()).arg(available.y()).arg(available.width()).arg(available.height()));
    REQUIRE(checkViewerHints(viewer));

    // All of the window but the scroll bars at its right and bottom edges.
    const QRect inside = x11.outerGeometry(viewer);
    const QSize bars(40, 40);
    const QImage topLeft = blownUp(picture.copy(QRect(QPoint(0, 0), inside.size() / scale - bars)), scale);
    clock.restart();
    QString why;
    QImage shot;
    do {
        QTest::qWait(20);
        shot = grab(inside);
        why = describeMismatch(shot, QPoint(0, 0), topLeft, QStringLiteral("the viewer's top-left"));
    } while (!why.isEmpty() && !clock.hasExpired(5000));
    VERIFY_ON_SCREEN(why.isEmpty(), shot, QStringLiteral("viewer"), why);

    if (escape)
        x11.key(keyEscape);
    else
        x11.click(inside.center());
    REQUIRE(waitUntilGone(viewer, escape ? QStringLiteral("the viewer, given Escape,") : QStringLiteral("the viewer, clicked,")));
}

// `velmora FILE` starts with FILE as the source, as Change Picture would
// have opened it: a refusal brings the same message and keeps the built-in
// picture; of several files the first opens and stderr says so.
void TestRealWindow::pictureFromCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments"); // relative to the folder the program starts in
    QTest::addColumn<QString>("opened"); // the file the source must show; empty: the built-in picture
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("note"); // on stderr

    QTest::newRow("a picture file") << QStringList{ "wide.bmp" } << "wide.bmp" << false << QString();
    QTest::newRow("a file URL") << QStringList{ "url:wide.bmp" } << "wide.bmp" << false << QString();
    // Its name is the Latin-1 bytes of "café.bmp", not UTF-8.
    QTest::newRow("a localhost URL of a name that is not UTF-8")
        << QStringList{ "latin1:file://localhost" } << "wide.bmp" << false << QString();
    QTest::newRow("a web address") << QStringList{ "http://localhost/wide.bmp" } << QString() << true << QString();
    QTest::newRow("a file that is no picture") << QStringList{ "garbage.bmp" } << QString() << true << QString();
    QTest::newRow("a missing file") << QStringList{ "missing.bmp" } << QString() << true << QString();
    QTest::newRow("two files: the first") << QStringList{ "tall.bmp", "wide.bmp" } << "tall.bmp" << false
                                          << "velmora: one picture at a time: opening tall.bmp, leaving 1 more";
    // Names after "--" that begin with a dash are files, copies of wide.bmp.
    QTest::newRow("after --, a name that begins with a dash") << QStringList{ "--", "-x.bmp" } << "-x.bmp" << false << QString();
    QTest::newRow("after --, names Qt would take as its option and its value")
        << QStringList{ "--", "-platform", "tall.bmp" } << "-platform" << false
        << "velmora: one picture at a time: opening -platform, leaving 1 more";
    QTest::newRow("Qt's own option and its value before the file")
        << QStringList{ "-platform", "xcb", "tall.bmp" } << "tall.bmp" << false << QString();
}

void TestRealWindow::pictureFromCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, opened);
    QFETCH(bool, refused);
    QFETCH(QString, note);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(gradientPicture(QSize(120, 50)).save(folder.filePath(QStringLiteral("wide.bmp")), "BMP"));
    QVERIFY(gradientPicture(QSize(64, 90)).save(folder.filePath(QStringLiteral("tall.bmp")), "BMP"));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("garbage.bmp")), QByteArray(100, 'x')));
    for (qsizetype i = arguments.indexOf(QStringLiteral("--")) + 1; i > 0 && i < arguments.size(); ++i)
        if (arguments[i].startsWith(QLatin1Char('-')))
            QVERIFY(QFile::copy(folder.filePath(QStringLiteral("wide.bmp")), folder.filePath(arguments[i])));
    for (QString &argument : arguments)
        if (argument.startsWith(QLatin1String("url:")))
            argument = QUrl::fromLocalFile(folder.filePath(argument.mid(4))).toString();
    const QByteArray latin1 = QFile::encodeName(folder.path()) + "/caf\xe9.bmp";
    // Qt cannot remove what it cannot name.
    const auto removeLatin1 = qScopeGuard([&latin1] { ::unlink(latin1.constData()); });
    for (QString &argument : arguments)
        if (argument.startsWith(QLatin1String("latin1:"))) {
            QVERIFY(QFile::copy(folder.filePath(QStringLiteral("wide.bmp")), folder.filePath(QStringLiteral("copy.bmp"))));
            QCOMPARE(::rename(QFile::encodeName(folder.filePath(QStringLiteral("copy.bmp"))).constData(), latin1.constData()), 0);
            argument = argument.mid(7) + QString::fromLatin1(latin1.toPercentEncoding("/"));
        }

    REQUIRE(launch({}, folder.path(), arguments, !note.isEmpty()));
    if (refused) {
        xcb_window_t box = XCB_WINDOW_NONE;
        REQUIRE(waitForWindow(changeTitle, &box));
        QTest::qWait(200);
        x11.focus(box);
        x11.key(keyReturn);
        REQUIRE(waitUntilGone(box, QStringLiteral("the message box")));
    }
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());
    REQUIRE(chooseFromFileMenu(ViewSelectedPicture));
    xcb_window_t viewer = XCB_WINDOW_NONE;
    REQUIRE(waitForWindow(viewerTitle, &viewer));
    REQUIRE(checkViewer(viewer, opened.isEmpty() ? builtInPicture()
                                                 : QImage(folder.filePath(opened)).convertToFormat(QImage::Format_RGB32)));
    if (!note.isEmpty()) {
        const QString errors = QString::fromLocal8Bit(program->readAllStandardError());
        QVERIFY2(errors.contains(note), qPrintable(errors));
    }
}

// The laser list's items on screen are the items drawn whole: each row the
// program shows equals the same item drawn by its list's delegate, in this
// process, with all the room it could want. A row cut short ends in an
// ellipsis instead.
void TestRealWindow::listItemsWholeOnScreen()
{
    REQUIRE(launch());
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());
    // The last item chosen: the rows above it are drawn plain.
    chooseListRow(3);
    QTest::qWait(300);
    const QImage shot = grab();

    frmMain reference;
    reference.setAttribute(Qt::WA_DontShowOnScreen);
    reference.show();
    QListWidget *list = reference.lstChoices[0];
    const QPoint viewportFromBoard = list->viewport()->mapTo(&reference, QPoint(0, 0))
        - reference.board->canvas()->mapTo(&reference, QPoint(0, 0));
    for (int row = 0; row < 3; ++row) {
        const QRect place = list->visualRect(list->model()->index(row, 0));
        const QString why = describeMismatch(shot, board.topLeft() + viewportFromBoard + place.topLeft(),
                                             drawnListItem(list, row, place.width() + 1000, place.width()),
                                             QStringLiteral("row %1, \"%2\"").arg(row).arg(list->item(row)->text()));
        VERIFY_ON_SCREEN(why.isEmpty(), shot, QStringLiteral("list"), why);
    }
}

// A click on the board moves the laser's marker while a large drawing runs,
// on either event pump: with the gated one the click must still get through
// although the drawing runs Qt's loop only when something is pending.
void TestRealWindow::clickDuringLargeDrawing_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("gated pump") << QStringList();
    QTest::newRow("plain pump") << QStringList{ QStringLiteral("VELMORA_PUMP=plain") };
}

void TestRealWindow::clickDuringLargeDrawing()
{
    QFETCH(QStringList, environment);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Black, so that the white marker stands out on the board whatever is drawn.
    const QString path = folder.filePath(QStringLiteral("night.jpg"));
    QImage night(3000, 2000, QImage::Format_RGB32);
    night.fill(Qt::black);
    QVERIFY(night.save(path, "JPG", 90));

    REQUIRE(launch(environment, folder.path()));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());
    REQUIRE(openThroughDialog(path, false));

    pressStart(Input::Pointer);
    REQUIRE(waitForTitle([](const QString &title) { return drawingTitle.match(title).hasMatch(); }, 5000));
    const QPoint place(100, 60);
    x11.click(onRoot(place));

    QElapsedTimer clock;
    clock.start();
    QImage shot;
    bool markerWhileDrawing = false;
    while (!clock.hasExpired(5000)) {
        shot = grab(QRect(onRoot(place), QSize(1, 1)));
        const bool drawing = drawingTitle.match(x11.title(window)).hasMatch();
        if (shot.pixel(0, 0) == qRgb(255, 255, 255)) {
            markerWhileDrawing = drawing;
            break;
        }
        if (!drawing)
            break;
        QTest::qWait(5);
    }
    VERIFY_ON_SCREEN(markerWhileDrawing, grab(), QStringLiteral("marker"),
                     QStringLiteral("the marker was not at the click while the drawing ran (caption \"%1\")")
                         .arg(x11.title(window)));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 60000));
}

// Held in the middle of a drawing, the board on screen is the renderer's
// drawing so far, pixel for pixel, beams and all, whichever way they run;
// the marker stays on top of the beams that cross it.
void TestRealWindow::boardDuringDrawing_data()
{
    QTest::addColumn<bool>("sweep");
    QTest::addColumn<qint32>("mode"); // the laser's source or the sweep's direction
    QTest::addColumn<QPoint>("clickAt"); // on the board before the start, moving the source; noClick: none
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<bool>("boardThroughQt");
    QTest::addColumn<int>("screenScale");
    QTest::addColumn<int>("heldAt"); // pixels drawn when the screen is read

    using modLaser::code;
    using modLaser::LaserSource;
    using modLaser::SweepDirection;
    const qint32 custom = code(LaserSource::CustomPoint);
    // The laser walks the picture column by column: 8030 stops 30 pixels into
    // column 80, with earlier beams still on the board.
    const int midway = 8030;
    struct Path
    {
        const char *name;
        bool throughQt;
        int scale;
    };
    // From the top-left and the bottom-right the beams run down-right and
    // up-left, from the other two corners up-right and down-left.
    const QList<QPair<const char *, QPoint>> corners = { { "top-left", QPoint(0, 0) },
                                                         { "top-right", QPoint(400, 0) },
                                                         { "bottom-left", QPoint(0, 240) },
                                                         { "bottom-right", QPoint(400, 240) } };
    for (const Path &path : { Path{ "", false, 1 }, Path{ "board through Qt only, ", true, 1 }, Path{ "scaled by two, ", false, 2 } })
        for (const auto &[name, point] : corners)
            QTest::addRow("%scustom point, %s", path.name, name)
                << false << custom << point << false << path.throughQt << path.scale << midway;
    QTest::newRow("scaled by two, board through Qt only, custom point, bottom-left")
        << false << custom << QPoint(0, 240) << false << true << 2 << midway;
    QTest::newRow("custom point, centre") << false << custom << QPoint(200, 120) << false << false << 1 << 12000;
    QTest::newRow("board through Qt only, custom point, centre, inverted")
        << false << custom << QPoint(200, 120) << true << true << 1 << 3000;

    const qint32 corner = code(LaserSource::BottomRightCorner);
    QTest::newRow("bottom-right corner") << false << corner << noClick << false << false << 1 << 4000;
    QTest::newRow("bottom-right corner, inverted") << false << corner << noClick << true << false << 1 << 11050;
    QTest::newRow("board through Qt only, bottom-right corner") << false << corner << noClick << false << true << 1 << 4000;
    QTest::newRow("scaled by two, bottom-right corner, inverted") << false << corner << noClick << true << false << 2 << midway;
    const qint32 right = code(LaserSource::RightSide);
    QTest::newRow("right side") << false << right << noClick << false << false << 1 << midway;
    QTest::newRow("board through Qt only, right side") << false << right << noClick << false << true << 1 << midway;
    // Row by row, 160 pixels each: 8060 stops 60 pixels into row 50.
    const qint32 bottom = code(LaserSource::BottomSide);
    QTest::newRow("bottom side") << false << bottom << noClick << false << false << 1 << 8060;
    QTest::newRow("board through Qt only, bottom side, inverted") << false << bottom << noClick << true << true << 1 << 8060;

    const qint32 horizontal = code(SweepDirection::Horizontal);
    const qint32 vertical = code(SweepDirection::Vertical);
    QTest::newRow("sweep, horizontal") << true << horizontal << noClick << false << false << 1 << midway;
    QTest::newRow("sweep, vertical") << true << vertical << noClick << false << false << 1 << 8060;
    QTest::newRow("board through Qt only, sweep, horizontal") << true << horizontal << noClick << false << true << 1 << midway;
    QTest::newRow("board through Qt only, sweep, vertical, inverted") << true << vertical << noClick << true << true << 1 << 8060;
    QTest::newRow("scaled by two, sweep, vertical") << true << vertical << noClick << false << false << 2 << 8060;
}

void TestRealWindow::boardDuringDrawing()
{
    QFETCH(bool, sweep);
    QFETCH(qint32, mode);
    QFETCH(QPoint, clickAt);
    QFETCH(bool, inverted);
    QFETCH(bool, boardThroughQt);
    QFETCH(int, screenScale);
    QFETCH(int, heldAt);

    scale = screenScale;
    REQUIRE(launchHeld(QString::number(heldAt), boardEnvironment(boardThroughQt)));

    if (sweep)
        REQUIRE(chooseFromMenu(drawMenuTitle, SweepPanel, QStringLiteral("Draw")));
    chooseListRow(listRow(sweep, mode));
    if (inverted)
        toggleInverted(Input::Pointer);
    QPoint source = startingSource;
    std::optional<QPoint> marker;
    if (!sweep)
        marker = markerCentre;
    if (clickAt != noClick) {
        x11.click(onRoot(clickAt));
        source = clickAt;
        marker = clickAt;
    }
    QImage blank;
    REQUIRE(waitForMarker(marker, &blank));

    pressStart(Input::Pointer);
    REQUIRE(waitUntilHeld());
    const QImage shot = grab();
    release();
    const QString why = describeMismatch(shot, board.topLeft(),
                                         withMarker(rendererBoard(heldPicture(), sweep, mode, inverted, source, heldAt), blank, scale),
                                         QStringLiteral("the board's top-left"));
    VERIFY_ON_SCREEN(why.isEmpty(), shot, QStringLiteral("held"),
                     QStringLiteral("held after %1 pixels: %2; %3 of them the marker's")
                         .arg(heldAt).arg(why).arg(markerPixelsLost(shot, board.topLeft(), blank)));
}

// What Qt's own repaint of `board` shows in the board's native window at
// `window` (device pixels) in its top-level window: Qt paints the board into
// that window's store at its logical place times the scale, nearest pixel.
// Transparent where the board paints nothing (a last device column or row).
QImage repaintedAtScale(const QImage &board, qreal ratio, const QRect &window)
{
    const QPoint place(qRound(window.x() / ratio), qRound(window.y() / ratio));
    QImage store(window.right() + 1, window.bottom() + 1, QImage::Format_ARGB32_Premultiplied);
    store.fill(Qt::transparent);
    store.setDevicePixelRatio(ratio);
    {
        QPainter painter(&store);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.translate(place);
        painter.drawImage(QPoint(0, 0), board);
    }
    QImage shown = store.copy(window);
    shown.setDevicePixelRatio(1);
    return shown;
}

// At a fractional screen scale the beams sent straight to the X server
// show exactly what Qt's own repaint of the drawing shows: held in the
// middle of a drawing, the board is Qt's repaint of the renderer's drawing
// so far (the marker's corner aside) and the very board the Qt-only path
// shows at the same pixel, marker and all; once the drawing is done, a
// repaint of the whole board changes no device pixel.
void TestRealWindow::boardAtFractionalScale_data()
{
    QTest::addColumn<QString>("screenScale");
    QTest::addColumn<bool>("inverted");
    QTest::newRow("scaled by 1.25") << QStringLiteral("1.25") << false;
    QTest::newRow("scaled by 1.5, inverted") << QStringLiteral("1.5") << true;
    QTest::newRow("scaled by 1.75") << QStringLiteral("1.75") << false;
}

void TestRealWindow::boardAtFractionalScale()
{
#if !VELMORA_HAVE_X11
    QSKIP("built without its X11 code, the board always takes Qt's path: nothing goes straight to the screen");
#endif
    QFETCH(QString, screenScale);
    QFETCH(bool, inverted);
    const qreal ratio = screenScale.toDouble();
    // The board's native window, as Qt rounds its size.
    const QSize device(qRound(boardSize.width() * ratio), qRound(boardSize.height() * ratio));
    // 40 of the picture's columns, earlier beams still there.
    const int heldAt = 4000;

    QRect boardWindow;
    QImage held[2];
    for (const bool throughQt : { false, true }) {
        holdFolder = std::make_unique<QTemporaryDir>();
        const QString path = holdFolder->filePath(QStringLiteral("gradient.bmp"));
        QVERIFY(holdFolder->isValid() && heldPicture().save(path, "BMP"));
        QStringList environment{ QStringLiteral("QT_SCALE_FACTOR=") + screenScale,
                                 QStringLiteral("VELMORA_HOLD_AT_PIXEL=%1").arg(heldAt),
                                 QStringLiteral("VELMORA_HOLD_FILE=") + holdFolder->filePath(QStringLiteral("held")) };
        // The board tells which way it draws.
        environment << (throughQt ? QStringLiteral("VELMORA_BOARD_QT_ONLY=1") : QStringLiteral("QT_LOGGING_RULES=velmora.board.info=true"));
        REQUIRE(launch(environment, holdFolder->path(), { path }, true));
        REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
        if (!throughQt) {
            const std::optional<QRect> found = x11.descendantOfSize(window, device);
            QVERIFY2(found, qPrintable(QStringLiteral("the board has no X window of %1 x %2").arg(device.width()).arg(device.height())));
            boardWindow = *found;
        }
        x11.focus(window);
        if (inverted)
            toggleInverted(Input::Keyboard);
        pressStart(Input::Keyboard);
        REQUIRE(waitUntilHeld());
        held[throughQt] = grab().copy(boardWindow);
        release();
        REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 10000));
        if (!throughQt) {
            // Qt's own repaints of what went straight to the screen are done by now.
            QTest::qWait(300);
            const QImage done = grab().copy(boardWindow);
            x11.coverAndUncover(x11.outerGeometry(window));
            QTest::qWait(300);
            const QImage repainted = grab().copy(boardWindow);
            const QString why = describeMismatch(repainted, QPoint(), done, QStringLiteral("the board before the repaint"));
            VERIFY_ON_SCREEN(why.isEmpty(), repainted, QStringLiteral("repainted"),
                             QStringLiteral("a repaint of the finished board changed it: %1").arg(why));
        }
        program->kill();
        program->waitForFinished(5000);
        focusOnStartButton = false;
        if (!throughQt) {
            const QString told = QString::fromLocal8Bit(program->readAllStandardError());
            QVERIFY2(told.contains(QStringLiteral("at scale %1 each board pixel goes as the device pixels").arg(screenScale)),
                     qPrintable(QStringLiteral("not drawn straight on the screen: %1").arg(told)));
        }
    }

    // Qt's repaint of the renderer's drawing, the marker's corner aside.
    const QImage expected = repaintedAtScale(
        rendererBoard(heldPicture(), false, modLaser::code(modLaser::LaserSource::BottomRightCorner), inverted,
                      startingSource, heldAt),
        ratio, boardWindow);
    int differing = 0;
    QString first;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const bool marker = x >= (boardSize.width() - markerReach) * ratio && y >= (boardSize.height() - markerReach) * ratio;
            const QRgb got = held[0].pixel(x, y) & 0xFFFFFFu;
            const QRgb want = expected.pixel(x, y);
            if (!marker && qAlpha(want) && got != (want & 0xFFFFFFu) && differing++ == 0)
                first = QStringLiteral("(%1, %2) #%3 instead of #%4").arg(x).arg(y).arg(got, 6, 16, QLatin1Char('0')).arg(want, 6, 16, QLatin1Char('0'));
        }
    VERIFY_ON_SCREEN(differing == 0, held[0], QStringLiteral("held"),
                     QStringLiteral("held after %1 pixels, %2 device pixels differ from Qt's repaint of the renderer's "
                                    "drawing, the first at %3").arg(heldAt).arg(differing).arg(first));
    const QString why = describeMismatch(held[0], QPoint(), held[1], QStringLiteral("the board through Qt only"));
    VERIFY_ON_SCREEN(why.isEmpty(), held[0], QStringLiteral("held"),
                     QStringLiteral("held after %1 pixels, the board sent straight to the screen: %2").arg(heldAt).arg(why));
}

// A drawing started over a finished one: held just before its first
// pixel's events run, the board shows the finished drawing untouched, the
// cleared board, or the cleared board with the first step on it; never the
// first step over the finished drawing.
void TestRealWindow::firstStepNeverOverPreviousDrawing_data()
{
    QTest::addColumn<bool>("sweep"); // else the laser from the corner, whose first beam crosses the board
    QTest::addColumn<bool>("boardThroughQt");
    QTest::newRow("laser") << false << false;
    QTest::newRow("board through Qt only, laser") << false << true;
    QTest::newRow("sweep") << true << false;
    QTest::newRow("board through Qt only, sweep") << true << true;
}

void TestRealWindow::firstStepNeverOverPreviousDrawing()
{
    QFETCH(bool, sweep);
    QFETCH(bool, boardThroughQt);

    REQUIRE(launchHeld(QStringLiteral("1:before"), boardEnvironment(boardThroughQt)));
    if (sweep)
        REQUIRE(chooseFromMenu(drawMenuTitle, SweepPanel, QStringLiteral("Draw")));
    QImage blank;
    REQUIRE(waitForMarker(sweep ? std::nullopt : std::optional(markerCentre), &blank));
    const qint32 mode = sweep ? modLaser::code(modLaser::SweepDirection::Horizontal)
                              : modLaser::code(modLaser::LaserSource::BottomRightCorner);

    // The first drawing, plain, runs to its end.
    pressStart(Input::Pointer);
    REQUIRE(waitUntilHeld());
    release();
    REQUIRE(waitForBoardShowing(withMarker(rendererBoard(heldPicture(), sweep, mode, false, startingSource, -1), blank, scale),
                                QStringLiteral("the first drawing")));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    const QImage previous = grab().copy(board);

    // Inverted, so that the second drawing's pixels differ from the first's.
    toggleInverted(Input::Pointer);
    pressStart(Input::Pointer);
    REQUIRE(waitUntilHeld());
    const QImage shot = grab();
    release();
    const QList<QPair<QString, QImage>> allowed = {
        { QStringLiteral("the previous drawing"), previous },
        { QStringLiteral("the cleared board"), withMarker(rendererBoard(heldPicture(), sweep, mode, true, startingSource, 0), blank, scale) },
        { QStringLiteral("the first step on the cleared board"),
          withMarker(rendererBoard(heldPicture(), sweep, mode, true, startingSource, 1), blank, scale) },
    };
    QStringList whyNot;
    for (const auto &[name, expected] : allowed) {
        const QString why = describeMismatch(shot, board.topLeft(), expected, QStringLiteral("the board's top-left from %1").arg(name));
        if (why.isEmpty())
            return;
        whyNot << why;
    }
    VERIFY_ON_SCREEN(false, shot, QStringLiteral("held"),
                     QStringLiteral("held before the first pixel's events: %1").arg(whyNot.join(QStringLiteral("; "))));
}

void TestRealWindow::closeEndsTheProcess_data()
{
    QTest::addColumn<int>("closeAtPercent"); // -1: close while no drawing runs
    QTest::addColumn<bool>("viewerOpen"); // the program then ends when the viewer closes
    // 0: the window manager closes the main window; else this signal is sent,
    // which ends the program as Exit does, the viewer too.
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("idle") << -1 << false << 0;
    QTest::newRow("drawing just started") << 0 << false << 0;
    QTest::newRow("drawing past half") << 50 << false << 0;
    QTest::newRow("viewer open, idle") << -1 << true << 0;
    QTest::newRow("viewer open, drawing past half") << 50 << true << 0;
    QTest::newRow("SIGTERM, drawing past half") << 50 << false << int(SIGTERM);
    QTest::newRow("SIGINT, idle") << -1 << false << int(SIGINT);
    QTest::newRow("SIGHUP, viewer open, drawing past half") << 50 << true << int(SIGHUP);
}

void TestRealWindow::closeEndsTheProcess()
{
    QFETCH(int, closeAtPercent);
    QFETCH(bool, viewerOpen);
    QFETCH(int, signalNumber);

    REQUIRE(launch());
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    // At Full Speed the built-in drawing is over in a few tens of
    // milliseconds, too soon to catch it halfway: Watchable keeps it going
    // for seconds, and the close then comes while it waits for its next
    // frame. Chosen before the viewer can cover the menu bar.
    if (closeAtPercent > 0)
        REQUIRE(chooseFromMenu(speedMenuTitle, WatchableSpeed, QStringLiteral("Speed")));
    xcb_window_t viewer = XCB_WINDOW_NONE;
    if (viewerOpen) {
        REQUIRE(chooseFromFileMenu(ViewSelectedPicture));
        REQUIRE(waitForWindow(viewerTitle, &viewer));
        REQUIRE(checkViewer(viewer, builtInPicture()));
    }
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
    if (signalNumber != 0)
        ::kill(pid_t(program->processId()), signalNumber);
    else
        x11.sendDeleteWindow(window);
    if (viewerOpen && signalNumber == 0) {
        QTest::qWait(300);
        QVERIFY2(program->state() == QProcess::Running, "the program ended with the viewer still open");
        QVERIFY2(!x11.isViewable(window), "the main window is still on screen");
        QVERIFY2(x11.isViewable(viewer), "the viewer closed with the main window");
        clock.restart();
        x11.click(x11.outerGeometry(viewer).center());
    }
    const bool finished = program->waitForFinished(1000);
    QVERIFY2(finished, qPrintable(QStringLiteral("still running %1 ms after the %2, caption \"%3\"")
                                      .arg(clock.elapsed())
                                      .arg(signalNumber ? "signal" : viewerOpen ? "click on the viewer" : "close")
                                      .arg(x11.title(window))));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

// Closing the main window while a picture decodes abandons the load and ends
// the program within a second, whatever the decoder is doing.
void TestRealWindow::closeDuringSlowLoad()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("slow.jpg"));
    QVERIFY(writeSlowPhoto(path));

    REQUIRE(launch({}, folder.path()));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());
    REQUIRE(openThroughDialog(path, false));
    // The load shows it is working once it has taken a while: it still runs.
    xcb_window_t progress = XCB_WINDOW_NONE;
    REQUIRE(waitForWindow(changeTitle, &progress));

    QElapsedTimer clock;
    clock.start();
    x11.sendDeleteWindow(window);
    const bool finished = program->waitForFinished(1000);
    QVERIFY2(finished, qPrintable(QStringLiteral("still running %1 ms after the close").arg(clock.elapsed())));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

#ifndef VELMORA_XDND_SOURCE
#error "VELMORA_XDND_SOURCE must name the test's drag source"
#endif

// A picture file dropped from another program opens as Change Picture would
// open it; a source that goes away before handing the file over changes
// nothing, without a word, and the window answers the next click. The drag
// is taken from what it offers: the source is asked for the data only once
// it is dropped. Offered a move or a copy, the window takes the copy, so
// that the source does not delete the file it gave; a source that allows no
// copy is refused.
void TestRealWindow::dropFromAnotherProgram_data()
{
    QTest::addColumn<QString>("mode"); // the source's, as xdndsource.cpp says
    QTest::addColumn<QString>("actions"); // what the source offers, the first proposed
    QTest::addColumn<QStringList>("told"); // what the source met, in order
    QTest::addColumn<bool>("opened");

    QTest::newRow("a source that answers")
        << "answer" << "move,copy" << QStringList{ "status accepted copy", "request", "finished accepted copy" } << true;
    QTest::newRow("a source that goes away before answering")
        << "vanish" << "move,copy" << QStringList{ "status accepted copy", "request" } << false;
    QTest::newRow("a source that allows only a move")
        << "answer" << "move" << QStringList{ "status refused" } << false;
}

void TestRealWindow::dropFromAnotherProgram()
{
    QFETCH(QString, mode);
    QFETCH(QString, actions);
    QFETCH(QStringList, told);
    QFETCH(bool, opened);
#if !VELMORA_HAVE_X11
    if (mode == QLatin1String("vanish"))
        QSKIP("built without its X11 code, the program reads a drop through Qt, which holds the window up to 5 s "
              "for a source that does not answer");
#endif

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("dropped.bmp"));
    QVERIFY(gradientPicture(QSize(120, 50)).save(path, "BMP"));
    REQUIRE(launch({}, folder.path()));
    REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
    REQUIRE(waitForBoard());

    QStringList met;
    REQUIRE(dropOnBoard(path, mode, &met, actions));
    QCOMPARE(met, told);

    // Pressed right after the drop: drawn from the dropped picture once it
    // is in, else from the one there was.
    const QString notDrawn = draw(Input::Pointer);
    VERIFY_ON_SCREEN(notDrawn.isEmpty(), grab(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("screen"),
                     notDrawn);
    const QImage shot = grab();
    const QImage picture = opened ? QImage(path).convertToFormat(QImage::Format_RGB32) : builtInPicture();
    const QString why = describeMismatch(shot, board.topLeft(), expectedDrawing(picture, true, false),
                                         QStringLiteral("the board's top-left"));
    VERIFY_ON_SCREEN(why.isEmpty(), shot, QStringLiteral("drawing"), why);
    // Refused without a word: no message box.
    QCOMPARE(x11.findWindow(program->processId(), [](const QString &title) { return title == changeTitle; }),
             xcb_window_t(XCB_WINDOW_NONE));
}

// What the command line alone answers, with no display to reach: the help
// and the version on stdout with status 0, an argument the program cannot
// take in one line on stderr with status 1. After "--" all is a file name.
void TestRealWindow::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // the start of stdout
    QTest::addColumn<QString>("error"); // what the one line on stderr says; empty: no line

    const QString usage = QStringLiteral("Usage: velmora [options] [FILE]\n");
    const QString version = QStringLiteral("Velmora " VELMORA_VERSION_TEXT "\n");
    QTest::newRow("--help") << QStringList{ "--help" } << 0 << usage << QString();
    QTest::newRow("-h") << QStringList{ "-h" } << 0 << usage << QString();
    QTest::newRow("--help after a file") << QStringList{ "wide.bmp", "--help" } << 0 << usage << QString();
    QTest::newRow("--version") << QStringList{ "--version" } << 0 << version << QString();
    QTest::newRow("--version after Qt's own options")
        << QStringList{ "-platform", "xcb", "-reverse", "--version" } << 0 << version << QString();
    QTest::newRow("an unknown option") << QStringList{ "--bogus", "wide.bmp" } << 1 << QString()
                                       << "velmora: Unknown option 'bogus'. See velmora --help.";
    QTest::newRow("an unknown one-letter option") << QStringList{ "-x" } << 1 << QString()
                                                  << "velmora: Unknown option 'x'. See velmora --help.";
    QTest::newRow("Qt's option without its value") << QStringList{ "-platform" } << 1 << QString()
                                                   << "velmora: Missing value after '-platform'.";
    // A file to open, which needs the display.
    QTest::newRow("--help after --") << QStringList{ "--", "--help" } << 1 << QString() << "no usable display";
}

void TestRealWindow::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, error);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(VELMORA_PROGRAM), arguments);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), status);
    const QString printed = QString::fromLocal8Bit(child.readAllStandardOutput());
    QVERIFY2(output.isEmpty() ? printed.isEmpty() : printed.startsWith(output), qPrintable(printed));
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (error.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('|'))));
    } else {
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(lines.first().contains(error), qPrintable(lines.first()));
    }
}

// Drags `path` from the test's drag source onto the board's centre; `told`
// gets what the source met (see xdndsource.cpp).
QString TestRealWindow::dropOnBoard(const QString &path, const QString &mode, QStringList *told, const QString &actions)
{
    QProcess dragSource;
    dragSource.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto stop = qScopeGuard([&dragSource] {
        dragSource.kill();
        dragSource.waitForFinished(5000);
    });
    const QPoint over = onRoot(QPoint(boardSize.width() / 2, boardSize.height() / 2));
    dragSource.start(QStringLiteral(VELMORA_XDND_SOURCE),
                     { QString::number(window), QString::number(over.x()), QString::number(over.y()), mode,
                       QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded() + "\r\n"), actions });
    if (!dragSource.waitForFinished(10000))
        return QStringLiteral("the drag did not end within 10 s");
    *told = QString::fromLatin1(dragSource.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return {};
}

// Waits until the window manager has framed `dialog` and its frame's centre
// is within a pixel of the main window's frame's centre.
QString TestRealWindow::waitUntilCentred(xcb_window_t dialog, const QString &what)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QRect main = x11.frameGeometry(window);
        const QRect shown = x11.frameGeometry(dialog);
        if (!main.isEmpty() && !shown.isEmpty() && centredOn(shown, main))
            return {};
        if (program->state() == QProcess::NotRunning || !x11.isViewable(dialog) || clock.hasExpired(3000)) {
            const auto describe = [](const QRect &frame) {
                return frame.isEmpty() ? QStringLiteral("unframed")
                                       : QStringLiteral("%1 x %2 at (%3, %4)").arg(frame.width()).arg(frame.height())
                                             .arg(frame.x()).arg(frame.y());
            };
            if (!x11.isViewable(dialog))
                return QStringLiteral("%1 closed after %2 ms, its frame last %3, the main window's %4")
                    .arg(what).arg(clock.elapsed()).arg(describe(shown), describe(main));
            return withShot(QStringLiteral("%1's frame, %2, is not centred on the main window's, %3")
                                .arg(what, describe(shown), describe(main)),
                            grab(QGuiApplication::primaryScreen()->geometry()), QStringLiteral("screen"));
        }
        QTest::qWait(10);
    }
}

// Under a window manager, a message that refuses a file from the command
// line or a drop stands centred on the main window, frame to frame, rather
// than where the window was before the window manager placed it.
void TestRealWindow::messageCentredUnderWindowManager_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<int>("scaleFactor");
    QTest::newRow("a file on the command line") << false << 1;
    QTest::newRow("a dropped file") << true << 1;
    QTest::newRow("a file on the command line, scaled by two") << false << 2;
}

void TestRealWindow::messageCentredUnderWindowManager()
{
    QFETCH(bool, dropped);
    QFETCH(int, scaleFactor);
    SKIP_WITHOUT_WINDOW_MANAGER();
    REQUIRE(startWindowManager());

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(writeFile(folder.filePath(QStringLiteral("garbage.bmp")), QByteArray(100, 'x')));
    scale = scaleFactor;
    REQUIRE(launch(boardEnvironment(false), folder.path(), dropped ? QStringList() : QStringList{ "garbage.bmp" }));
    if (dropped) {
        REQUIRE(waitForTitle([](const QString &title) { return title == doneCaption; }, 5000));
        REQUIRE(waitForBoard());
        QStringList told;
        REQUIRE(dropOnBoard(folder.filePath(QStringLiteral("garbage.bmp")), QStringLiteral("answer"), &told));
    }
    xcb_window_t box = XCB_WINDOW_NONE;
    REQUIRE(waitForWindow(changeTitle, &box));
    REQUIRE(waitUntilCentred(box, QStringLiteral("the message box")));
}

// Under a window manager, the progress window of a picture that takes a
// while to open stands centred on the main window, and wide enough for the
// window manager to draw its title whole: the title as openbox draws it in
// a wide window of the test's own is in the progress window's title bar.
void TestRealWindow::progressWindowUnderWindowManager()
{
    SKIP_WITHOUT_WINDOW_MANAGER();
    REQUIRE(startWindowManager());

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Its progress window stays long enough to be found and read.
    QVERIFY(writeSlowPhoto(folder.filePath(QStringLiteral("slow.jpg")), true));
    QRasterWindow reference;
    reference.setTitle(changeTitle);
    reference.resize(600, 100);
    reference.show();
    const auto referenceWindow = xcb_window_t(reference.winId());
    QTRY_VERIFY_WITH_TIMEOUT(!x11.frameGeometry(referenceWindow).isEmpty(), 5000);

    REQUIRE(launch({}, folder.path(), { QStringLiteral("slow.jpg") }));
    xcb_window_t progress = XCB_WINDOW_NONE;
    REQUIRE(waitForWindow(changeTitle, &progress));
    REQUIRE(waitUntilCentred(progress, QStringLiteral("the progress window")));
    // Held still while its title bar is read; killed stopped at the end.
    QCOMPARE(::kill(pid_t(program->processId()), SIGSTOP), 0);
    QVERIFY2(x11.isViewable(progress), "the picture opened before the progress window's title could be read");

    // Both title bars drawn as a window's that does not have the focus.
    x11.focus(window);
    QTest::qWait(300);
    const auto titleBar = [this](xcb_window_t framed) {
        const QRect frame = x11.frameGeometry(framed);
        return grab(QRect(frame.topLeft(), QSize(frame.width(), x11.outerGeometry(framed).top() - frame.top())));
    };
    const QImage titled = titleBar(referenceWindow);
    reference.setTitle(QStringLiteral(" "));
    QImage blank;
    QTRY_VERIFY_WITH_TIMEOUT((blank = titleBar(referenceWindow)) != titled, 5000);
    // The columns the title takes.
    int first = titled.width();
    int last = -1;
    for (int x = 0; x < titled.width(); ++x)
        for (int y = 0; y < titled.height(); ++y)
            if (titled.pixel(x, y) != blank.pixel(x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    QVERIFY2(last >= first, "openbox drew no title in the test's own window");
    const QImage title = titled.copy(first, 0, last - first + 1, titled.height());

    QElapsedTimer clock;
    clock.start();
    QImage bar;
    while (!findExact(bar = titleBar(progress), title)) {
        if (clock.hasExpired(2000)) {
            QImage both(std::max(bar.width(), title.width()), bar.height() + title.height(), QImage::Format_RGB32);
            both.fill(Qt::white);
            QPainter painter(&both);
            painter.drawImage(0, 0, title);
            painter.drawImage(0, title.height(), bar);
            painter.end();
            QFAIL(qPrintable(withShot(QStringLiteral("the progress window's title bar, %1 pixels wide, does not show "
                                                     "\"%2\" whole")
                                          .arg(bar.width()).arg(changeTitle),
                                      both, QStringLiteral("title-bars"))));
        }
        QTest::qWait(20);
    }
}

// Without a display the program says so in one line and ends with status 1,
// rather than aborting with a page of the platform's messages.
void TestRealWindow::noUsableDisplay_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::newRow("X11, no server there") << QStringLiteral("xcb") << QStringLiteral(":77");
    QTest::newRow("X11, no DISPLAY") << QStringLiteral("xcb") << QString();
    QTest::newRow("no such platform") << QStringLiteral("nonesuch") << QStringLiteral(":77");
}

void TestRealWindow::noUsableDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty())
        environment.remove(QStringLiteral("DISPLAY"));
    else
        environment.insert(QStringLiteral("DISPLAY"), display);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(VELMORA_PROGRAM), {});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY2(lines.first().contains(QLatin1String("no usable display")), qPrintable(lines.first()));
}

// What the program cannot use at start-up gets one line on stderr: a scale
// or a switch value it does not know is ignored and the window shows at its
// own size; too few free file descriptors end it with status 1 before Qt
// starts. Never an idle process without a window.
void TestRealWindow::startupGuards_data()
{
    QTest::addColumn<QStringList>("environment");
    // Open files for the program, soft and hard (0: as the test has them).
    QTest::addColumn<int>("softLimit");
    QTest::addColumn<int>("hardLimit");
    // What the one line on stderr names; empty: no line at all.
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("window");
    for (const char *scale : { "0", "0.0", "nan", "inf", "1e-9", "two" })
        QTest::addRow("QT_SCALE_FACTOR=%s", scale)
            << QStringList{ QStringLiteral("QT_SCALE_FACTOR=") + QLatin1String(scale) } << 0 << 0
            << QStringLiteral("QT_SCALE_FACTOR=") + QLatin1String(scale) << true;
    QTest::newRow("QT_SCREEN_SCALE_FACTORS=1e-9")
        << QStringList{ QStringLiteral("QT_SCREEN_SCALE_FACTORS=1e-9") } << 0 << 0
        << QStringLiteral("QT_SCREEN_SCALE_FACTORS=1e-9") << true;
    QTest::newRow("VELMORA_PUMP=fast") << QStringList{ QStringLiteral("VELMORA_PUMP=fast") } << 0 << 0
                                       << QStringLiteral("VELMORA_PUMP=fast") << true;
    QTest::newRow("VELMORA_BOARD_QT_ONLY=yes") << QStringList{ QStringLiteral("VELMORA_BOARD_QT_ONLY=yes") } << 0 << 0
                                               << QStringLiteral("VELMORA_BOARD_QT_ONLY=yes") << true;
    QTest::newRow("at most 16 open files") << QStringList{} << 16 << 16 << QStringLiteral("cannot start") << false;
    QTest::newRow("at most 64 open files") << QStringList{} << 64 << 64 << QStringLiteral("cannot start") << false;
    QTest::newRow("8 open files, the hard limit higher") << QStringList{} << 8 << 0 << QString() << true;
}

void TestRealWindow::startupGuards()
{
    QFETCH(QStringList, environment);
    QFETCH(int, softLimit);
    QFETCH(int, hardLimit);
    QFETCH(QString, named);
    QFETCH(bool, window);
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (softLimit > 0 && hardLimit == 0 && limit.rlim_max < 256)
        QSKIP("the hard limit on open files leaves the program too few to raise its own to");

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without them Qt has notes of its own about the user's folders.
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    variables.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    for (const QString &entry : std::as_const(environment))
        variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(variables);
    if (softLimit > 0) {
        const rlimit lowered{ rlim_t(softLimit), hardLimit > 0 ? rlim_t(hardLimit) : limit.rlim_max };
        child.setChildProcessModifier([lowered] { setrlimit(RLIMIT_NOFILE, &lowered); });
    }
    child.start(QStringLiteral(VELMORA_PROGRAM), {});
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));

    if (window) {
        QElapsedTimer clock;
        clock.start();
        const auto ours = [](const QString &title) { return title.startsWith(startCaption); };
        xcb_window_t shown = XCB_WINDOW_NONE;
        while ((shown = x11.findWindow(child.processId(), ours)) == XCB_WINDOW_NONE) {
            QVERIFY2(child.state() == QProcess::Running,
                     qPrintable(QStringLiteral("ended with status %1 before showing its window").arg(child.exitCode())));
            QVERIFY2(!clock.hasExpired(10000), "no window within 10 s");
            QTest::qWait(20);
        }
        QCOMPARE(x11.outerGeometry(shown).size(), outerSize);
        x11.sendDeleteWindow(shown);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
    } else {
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
    }
    const QStringList lines = QString::fromLocal8Bit(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (named.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('|'))));
    } else {
        QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(lines.first().contains(named), qPrintable(lines.first()));
    }
}

namespace {

constexpr QRgb westonBackground = 0x204060;

// One request weston received, or one event it sent, as its protocol log
// (WAYLAND_DEBUG=server in weston's environment) shows it: "[ms] object@id.name(args)",
// events with "->".
struct ProtocolMessage
{
    bool event = false;
    QString object;
    QString name;
    QString arguments;
};

QList<ProtocolMessage> protocolLog(const QString &path)
{
    static const QRegularExpression line(QStringLiteral(R"(^\[\s*[\d.]+\]\s+(-> )?\s*(\w+@\d+)\.(\w+)\((.*)\)$)"));
    QList<ProtocolMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray &bytes : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(bytes));
        if (match.hasMatch())
            messages.append({ !match.captured(1).isEmpty(), match.captured(2), match.captured(3), match.captured(4) });
    }
    return messages;
}

// The main window's toplevel and its surface in that log: the toplevel
// whose first title is the program's.
std::pair<QString, QString> mainWindowObjects(const QList<ProtocolMessage> &log)
{
    static const QRegularExpression newId(QStringLiteral(R"(new id (\w+@\d+)(?:, (wl_surface@\d+))?)"));
    QHash<QString, QString> surfaceOfXdgSurface;
    QHash<QString, QString> surfaceOfToplevel;
    for (const ProtocolMessage &message : log) {
        const QRegularExpressionMatch match = newId.match(message.arguments);
        if (message.name == QLatin1String("get_xdg_surface") && match.hasMatch())
            surfaceOfXdgSurface.insert(match.captured(1), match.captured(2));
        else if (message.name == QLatin1String("get_toplevel") && match.hasMatch())
            surfaceOfToplevel.insert(match.captured(1), surfaceOfXdgSurface.value(message.object));
        else if (message.name == QLatin1String("set_title") && surfaceOfToplevel.contains(message.object)
                 && message.arguments == QLatin1Char('"') + startCaption + QLatin1Char('"'))
            return { message.object, surfaceOfToplevel.value(message.object) };
    }
    return {};
}

QRect damageRect(const QString &arguments)
{
    const QStringList numbers = arguments.split(QStringLiteral(", "));
    return numbers.size() == 4 ? QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt()) : QRect();
}

// The window on weston's output: the rows and columns with mostly other
// pixels than the background (the pointer weston draws is far smaller).
QRect windowOnOutput(const QImage &shot)
{
    QRect rows;
    QList<int> columns(shot.width());
    for (int y = 0; y < shot.height(); ++y) {
        int inRow = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const bool ours = (shot.pixel(x, y) & 0xFFFFFFu) != westonBackground;
            inRow += ours;
            columns[x] += ours;
        }
        if (inRow > 100)
            rows |= QRect(0, y, 1, 1);
    }
    int left = -1, right = -1;
    for (int x = 0; x < shot.width(); ++x)
        if (columns[x] > 100) {
            right = x;
            if (left < 0)
                left = x;
        }
    return left < 0 || rows.isEmpty() ? QRect() : QRect(QPoint(left, rows.top()), QPoint(right, rows.bottom()));
}

// The height of the window's own title bar at the top of `place`: the rows
// of its colour at the left edge, and the line below them.
int titleBarHeight(const QImage &shot, const QRect &place)
{
    const QRgb bar = shot.pixel(place.left() + 1, place.top());
    int rows = 0;
    while (rows < place.height() && shot.pixel(place.left() + 1, place.top() + rows) == bar)
        ++rows;
    return rows + 1;
}

} // namespace

// Weston whose output is a window on this test's X server, on a socket
// of its own; the test clicks through XTEST into weston, which passes the
// clicks on, and reads weston's output back. With `logPath` weston writes
// its protocol log there.
QString TestRealWindow::startWeston(Weston *weston, QSize output, const QString &logPath)
{
    const QString executable = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (executable.isEmpty())
        return QStringLiteral("weston is not installed");
    if (!weston->runtime.isValid()
        || !QFile::setPermissions(weston->runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return QStringLiteral("no runtime folder for weston");
    const QString config = weston->runtime.filePath(QStringLiteral("weston.ini"));
    if (!writeFile(config, "[core]\nidle-time=0\n[shell]\nbackground-color=0xff204060\npanel-position=none\nlocking=false\n"))
        return QStringLiteral("cannot write %1").arg(config);
    if (x11.topLevelOfSize(output) != XCB_WINDOW_NONE)
        return QStringLiteral("a window of weston's output size is already there");

    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston->runtime.path());
    if (!logPath.isEmpty()) {
        variables.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("server"));
        weston->process.setStandardOutputFile(QProcess::nullDevice());
        weston->process.setStandardErrorFile(logPath);
    } else {
        weston->process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    weston->process.setProcessEnvironment(variables);
    weston->process.start(executable, { QStringLiteral("--config=") + config, QStringLiteral("--backend=x11-backend.so"),
                                        QStringLiteral("--use-pixman"), QStringLiteral("--socket=velmora-test"),
                                        QStringLiteral("--width=%1").arg(output.width()),
                                        QStringLiteral("--height=%1").arg(output.height()) });
    if (!weston->process.waitForStarted(10000))
        return weston->process.errorString();
    weston->program = &program;
    QElapsedTimer clock;
    clock.start();
    xcb_window_t screen = XCB_WINDOW_NONE;
    while (!QFileInfo::exists(weston->runtime.filePath(QStringLiteral("velmora-test")))
           || (screen = x11.topLevelOfSize(output)) == XCB_WINDOW_NONE) {
        if (clock.hasExpired(10000) || weston->process.state() != QProcess::Running)
            return QStringLiteral("weston's output did not show within 10 s");
        QTest::qWait(20);
    }
    weston->output = x11.outerGeometry(screen);
    // Off weston's output: no pointer drawn on it.
    weston->away = weston->output.bottomRight() + QPoint(20, 20);
    x11.moveTo(weston->away);
    return {};
}

// The program as a user on Wayland starts it, with `environment` and `arguments`.
QString TestRealWindow::launchOnWeston(const Weston &weston, const QStringList &environment, const QStringList &arguments)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), weston.runtime.path());
    variables.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("velmora-test"));
    variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // Qt's Wayland platform leaves protocol objects behind at exit, which a
    // leak checker reports; memory errors are still caught.
    const QString asan = variables.value(QStringLiteral("ASAN_OPTIONS"));
    variables.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    settings = std::make_unique<QTemporaryDir>();
    variables.insert(QStringLiteral("XDG_CONFIG_HOME"), settings->path());
    for (const QString &entry : environment)
        variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    program = std::make_unique<QProcess>();
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    program->setProcessEnvironment(variables);
    program->start(QStringLiteral(VELMORA_PROGRAM), arguments);
    if (!program->waitForStarted(10000))
        return program->errorString();
    return {};
}

// The window on weston's output once the shell's fade-in is over and it
// shows its blank board: its place on the output in `place`, the board's in
// `board`.
QString TestRealWindow::waitForWaylandWindow(const Weston &weston, QRect *place)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shot = grab(weston.output);
        *place = windowOnOutput(shot);
        // Away from the top-left, where weston may draw its pointer.
        const bool faded = (shot.pixel(shot.width() - 1, shot.height() - 1) & 0xFFFFFFu) == westonBackground;
        if (const std::optional<QRect> found = faded ? findBlankBoard(shot, 1) : std::nullopt) {
            board = *found;
            return {};
        }
        if (program->state() != QProcess::Running || clock.hasExpired(10000))
            return withShot(QStringLiteral("no window with a black board on weston's output"), shot, QStringLiteral("wayland-start"));
        QTest::qWait(50);
    }
}

// Starts the built-in drawing and waits for the board to show all of it:
// the window repaints all along, so a state it cannot take would end it.
QString TestRealWindow::drawOnWeston(const Weston &weston, double *seconds)
{
    x11.click(weston.output.topLeft() + board.topLeft() + startButtonCentre);
    x11.moveTo(weston.away);
    const QImage expected = rendererBoard(builtInPicture(), false, modLaser::code(modLaser::LaserSource::BottomRightCorner),
                                          false, startingSource, -1);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shot = grab(weston.output);
        QPoint first;
        const int differing = differingOutsideMarker(shot, board.topLeft(), expected, 1, &first);
        if (differing == 0)
            break;
        if (program->state() != QProcess::Running || clock.hasExpired(60000))
            return withShot(QStringLiteral("%1 board pixels still differ from the renderer's drawing, the first at (%2, %3)")
                                .arg(differing).arg(first.x()).arg(first.y()),
                            shot, QStringLiteral("wayland-drawing"));
        QTest::qWait(100);
    }
    if (seconds)
        *seconds = double(clock.elapsed()) / 1000.0;
    return {};
}

TestRealWindow::Weston::~Weston()
{
    if (program && *program && (*program)->state() != QProcess::NotRunning) {
        (*program)->kill();
        (*program)->waitForFinished(5000);
    }
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

#define REQUIRE_WESTON(expr)                                                                                           \
    do {                                                                                                               \
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty()) {                                      \
            if (qEnvironmentVariableIsSet("VELMORA_REQUIRE_WAYLAND"))                                                  \
                QFAIL("weston is not installed");                                                                      \
            QSKIP("weston is not installed (scripts/deps.sh installs it)");                                            \
        }                                                                                                              \
        REQUIRE(expr);                                                                                                 \
    } while (false)

// The program on Qt's Wayland platform, in weston, as a user starts it: its
// window, title bar included, has the fixed outer size, and it draws.
void TestRealWindow::onWayland()
{
    Weston weston;
    REQUIRE_WESTON(startWeston(&weston, QSize(800, 600)));
    REQUIRE(launchOnWeston(weston));
    QRect place;
    REQUIRE(waitForWaylandWindow(weston, &place));
    VERIFY_ON_SCREEN(place.size() == outerSize, grab(weston.output), QStringLiteral("wayland-size"),
                     QStringLiteral("the window is %1 x %2 pixels").arg(place.width()).arg(place.height()));
    double seconds = 0;
    REQUIRE(drawOnWeston(weston, &seconds));
    std::fprintf(stderr, "onWayland: the drawing took %.1f s from the click to the last pixel on screen\n", seconds);
}

void TestRealWindow::waylandTitleBar_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("a click on every point of the bar but its buttons") << "bar" << 1 << "stays";
    QTest::newRow("a double click on every point of the bar but its buttons") << "bar" << 2 << "stays";
    QTest::newRow("minimise button") << "minimise" << 1 << "hidden";
    QTest::newRow("close button") << "close" << 1 << "ends";
}

// The window's own title bar on Wayland: nothing on it maximises, which the
// fixed-size window could not take (the compositor would end the
// connection), wherever a maximise button might be looked for; its buttons
// minimise and close.
void TestRealWindow::waylandTitleBar()
{
    QFETCH(QString, where);
    QFETCH(int, clicks);
    QFETCH(QString, outcome);

    Weston weston;
    REQUIRE_WESTON(startWeston(&weston, QSize(800, 600)));
    REQUIRE(launchOnWeston(weston));
    QRect place;
    REQUIRE(waitForWaylandWindow(weston, &place));
    QImage shot = grab(weston.output);
    VERIFY_ON_SCREEN(place.size() == outerSize, shot, QStringLiteral("wayland-size"),
                     QStringLiteral("the window is %1 x %2 pixels").arg(place.width()).arg(place.height()));

    // Square buttons at the bar's right end, close the rightmost; halfway
    // down the bar (Qt's own bar, which is taller, is there too).
    const int bar = titleBarHeight(shot, place);
    const int side = bar - 4;
    const int closeCentre = place.right() - 2 - side / 2;
    const int minimiseLeft = closeCentre - side / 2 - side;
    QList<int> columns;
    if (where == QLatin1String("bar")) {
        for (int x = place.left() + 1; x < minimiseLeft; x += 4)
            columns.append(x);
    } else {
        columns.append(where == QLatin1String("close") ? closeCentre : closeCentre - side);
    }
    const int y = place.top() + std::min(bar / 2, 10);
    for (int x : std::as_const(columns))
        for (int i = 0; i < clicks; ++i)
            x11.click(weston.output.topLeft() + QPoint(x, y));
    x11.moveTo(weston.away);

    if (outcome == QLatin1String("ends")) {
        QVERIFY2(program->waitForFinished(10000), "the program still runs after a click on its close button");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        return;
    }
    if (outcome == QLatin1String("hidden")) {
        QElapsedTimer clock;
        clock.start();
        while (!(shot = grab(weston.output)).isNull() && windowOnOutput(shot).isValid()) {
            VERIFY_ON_SCREEN(!clock.hasExpired(10000), shot, QStringLiteral("wayland-minimise"),
                             QStringLiteral("the window is still on weston's output after its minimise button"));
            QTest::qWait(50);
        }
        QCOMPARE(program->state(), QProcess::Running);
        return;
    }
    // The window goes on repainting as it draws, so a state it cannot take
    // would have ended the connection by the drawing's end.
    REQUIRE(drawOnWeston(weston));
    QTest::qWait(300);
    shot = grab(weston.output);
    QVERIFY2(program->state() == QProcess::Running, "the program ended");
    VERIFY_ON_SCREEN(windowOnOutput(shot) == place, shot, QStringLiteral("wayland-place"),
                     QStringLiteral("the window moved or changed its size to %1 x %2 at (%3, %4)")
                         .arg(windowOnOutput(shot).width()).arg(windowOnOutput(shot).height())
                         .arg(windowOnOutput(shot).x()).arg(windowOnOutput(shot).y()));
}

// During a long drawing the caption on the window's own bar follows the
// title: weston's protocol log shows every new title followed by the
// window's next commit repainting the bar, and on weston's output the bar
// changes while the drawing runs and ends showing "Done", with the pointer
// away from the window.
void TestRealWindow::waylandCaptionFollowsDrawing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString photo = folder.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(gradientPicture(QSize(6000, 4000)).save(photo, "JPG", 90));
    const QString logPath = folder.filePath(QStringLiteral("weston.log"));

    Weston weston;
    REQUIRE_WESTON(startWeston(&weston, QSize(800, 600), logPath));
    REQUIRE(launchOnWeston(weston, {}, { photo }));
    QRect place;
    REQUIRE(waitForWaylandWindow(weston, &place));
    const std::pair<QString, QString> objects = mainWindowObjects(protocolLog(logPath));
    const QString toplevel = objects.first;
    const QString surface = objects.second;
    QVERIFY2(!surface.isEmpty(), "no toplevel with the program's title in weston's log");

    // The bar as it shows "Done", the title since the timer's first tick.
    const auto titles = [&] {
        QStringList seen;
        for (const ProtocolMessage &message : protocolLog(logPath))
            if (message.object == toplevel && message.name == QLatin1String("set_title"))
                seen.append(message.arguments.mid(1, message.arguments.size() - 2));
        return seen;
    };
    QTRY_VERIFY_WITH_TIMEOUT(titles().contains(doneCaption), 5000);
    // Once weston's fade-in is over: the same in two grabs apart.
    QImage atStart = grab(weston.output);
    for (QImage before; atStart != before;) {
        before = atStart;
        QTest::qWait(200);
        atStart = grab(weston.output);
    }
    const int barHeight = titleBarHeight(atStart, place);
    const QRect barOnOutput(place.topLeft(), QSize(place.width(), barHeight));
    const QImage doneBar = atStart.copy(barOnOutput);
    const qsizetype titlesBefore = titles().size();

    x11.click(weston.output.topLeft() + board.topLeft() + startButtonCentre);
    x11.moveTo(weston.away);
    QList<QImage> barsSeen;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QImage shown = grab(barOnOutput.translated(weston.output.topLeft()));
        if (shown != doneBar && !barsSeen.contains(shown))
            barsSeen.append(shown);
        const QStringList now = titles().mid(titlesBefore);
        if (!now.isEmpty() && now.last() == doneCaption)
            break;
        QVERIFY2(program->state() == QProcess::Running && !clock.hasExpired(60000), "the drawing did not end within 60 s");
        QTest::qWait(5);
    }
    const QStringList during = titles().mid(titlesBefore);
    QVERIFY2(during.size() > 5, qPrintable(during.join(QLatin1Char('|'))));
    for (const QString &title : during.first(during.size() - 1))
        QVERIFY2(drawingTitle.match(title).hasMatch(), qPrintable(title));
    std::fprintf(stderr, "waylandCaptionFollowsDrawing: %d titles sent, %d different bars seen on screen\n",
                 int(during.size()), int(barsSeen.size()));
    QVERIFY2(barsSeen.size() >= 5, qPrintable(QStringLiteral("only %1 different captions on screen during the drawing").arg(barsSeen.size())));

    // Every title of the drawing goes out with the window's next commit,
    // which repaints the bar.
    QTest::qWait(200);
    const QList<ProtocolMessage> log = protocolLog(logPath);
    int titlesSeen = 0;
    int checked = 0;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].object != toplevel || log[i].name != QLatin1String("set_title") || titlesSeen++ < titlesBefore)
            continue;
        bool repainted = false;
        qsizetype j = i + 1;
        for (; j < log.size() && !(log[j].object == surface && log[j].name == QLatin1String("commit")); ++j)
            if (log[j].object == surface && log[j].name.startsWith(QLatin1String("damage"))
                && damageRect(log[j].arguments).contains(QRect(0, 0, place.width(), barHeight)))
                repainted = true;
        QVERIFY2(j < log.size() && repainted,
                 qPrintable(QStringLiteral("the title %1 is not on the bar with the window's next commit").arg(log[i].arguments)));
        ++checked;
    }
    QCOMPARE(checked, int(during.size()));

    const QImage atEnd = grab(weston.output);
    VERIFY_ON_SCREEN(atEnd.copy(barOnOutput) == doneBar, atEnd, QStringLiteral("wayland-caption"),
                     QStringLiteral("the bar does not show \"%1\" once the drawing is over").arg(doneCaption));
}

QTEST_MAIN(TestRealWindow)
#include "tst_realwindow.moc"
