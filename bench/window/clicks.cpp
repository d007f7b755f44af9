/*
 * Measures how long mouse presses take to travel from a separate sender process to the board's
 * mouseDown signal, both when idle and during a drawing. listen() has to hook the window's board
 * first; measureLatency() then points the shared listening pointer at its own Arrivals, runs the
 * sender and pairs the times the sender printed with the recorded arrivals. If a ServerStamps
 * object exists, its native event filter also collects the X server's press times during that run.
 * Results are appended to the given Condition.
 */
#include "clicks.h"

#include "render/modlaser.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Presses as the board reports them, while one measurement listens.
struct Arrivals
{
    std::vector<qint64> ns;
    int whileDrawing = 0;
    int expected = 0;
    bool stopDrawingWhenAll = false;
};
// Points at a local of measureLatency() during a run and is null otherwise, so presses outside a
// run are ignored.
Arrivals *listening = nullptr;
ServerStamps *serverStamps = nullptr;

} // namespace

QString Condition::key() const
{
    // The comma pair goes first so that it becomes a single underscore: "idle, two cores" gives
    // "idle_two_cores".
    return QString(label).replace(QStringLiteral(", "), QStringLiteral("_")).replace(QLatin1Char(' '), QLatin1Char('_'));
}

ServerStamps::ServerStamps()
{
    // Qt takes the mouse through XInput 2, whose events are generic ones.
    xcb_connection_t *connection = xConnection();
    static const char name[] = "XInputExtension";
    // The request takes a counted name, hence the length without the terminating zero. The reply
    // is malloc'd by xcb and has to be freed here.
    if (auto *reply = xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof name - 1, name),
                                                nullptr)) {
        if (reply->present)
            xinputOpcode_ = reply->major_opcode;
        std::free(reply);
    }
    serverStamps = this;
    qApp->installNativeEventFilter(this);
}

ServerStamps::~ServerStamps()
{
    qApp->removeNativeEventFilter(this);
    serverStamps = nullptr;
}

bool ServerStamps::nativeEventFilter(const QByteArray &type, void *message, qintptr *)
{
    if (!on || type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks events made by SendEvent, so it is masked off before comparing types.
    const int kind = event->response_type & 0x7F;
    if (kind == XCB_BUTTON_PRESS) {
        stamps.push_back(static_cast<const xcb_button_press_event_t *>(message)->time);
    } else if (kind == XCB_GE_GENERIC && xinputOpcode_ >= 0) {
        // XI_ButtonPress is 4; its time follows the generic header and the device id.
        const auto *generic = static_cast<const xcb_ge_generic_event_t *>(message);
        const auto *bytes = static_cast<const unsigned char *>(message);
        if (generic->extension == xinputOpcode_ && generic->event_type == 4) {
            quint32 time = 0;
            // The offset is 1 + 1 + 2 + 4 + 2 bytes of generic header plus 2 of device id. Copying
            // avoids reading the time through a mistyped pointer.
            std::memcpy(&time, bytes + 12, sizeof time);
            // Qt hands the same event to the filters twice.
            if (generic->full_sequence != lastSequence_ || time != lastTime_)
                stamps.push_back(time);
            lastSequence_ = generic->full_sequence;
            lastTime_ = time;
        }
    }
    // The event is only observed; returning true would keep it from Qt, and the board would never
    // report the press.
    return false;
}

void listen(frmMain &window)
{
    // Once per window, however many benchmarks listen to it.
    if (window.board->property("benchListening").toBool())
        return;
    window.board->setProperty("benchListening", true);
    QObject::connect(window.board, &BoardWidget::mouseDown, window.board,
                     [](Qt::MouseButton, Qt::KeyboardModifiers, float, float) {
                         if (!listening)
                             return;
                         listening->ns.push_back(nowNs());
                         if (modLaser::bRunning)
                             ++listening->whileDrawing;
                         // Clearing the flag at the last expected press spares the run from
                         // drawing on with nothing left to measure.
                         if (listening->stopDrawingWhenAll && int(listening->ns.size()) >= listening->expected)
                             modLaser::bRunning = false;
                     });
}

void measureLatency(frmMain &window, const Options &options, Condition &condition, std::optional<QPoint> where)
{
    const bool drawing = condition.drawing;
    QWidget *canvas = window.board->canvas();
    // Screen coordinates, because the sender is another process and knows nothing of the widget.
    const QPoint target = where ? *where : canvas->mapToGlobal(QPoint(canvas->width() / 2, canvas->height() / 2));

    QTemporaryFile sentFile;
    sentFile.open();
    QProcess sender;
    sender.setProgram(options.sender);
    sender.setArguments({ QString::number(target.x()), QString::number(target.y()), QString::number(options.presses),
                          QString::number(options.gapMs), QStringLiteral("50") });
    sender.setStandardOutputFile(sentFile.fileName());
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    Arrivals arrivals;
    arrivals.expected = options.presses;
    arrivals.stopDrawingWhenAll = drawing;
    listening = &arrivals;
    // No X server's own stamps on Wayland.
    if (serverStamps) {
        // Stamps left from an earlier run would upset the count comparison made at the end.
        serverStamps->stamps.clear();
        serverStamps->on = true;
    }

    // With 20 presses 50 ms apart this allows 200 + 20 * 50 * 4 = 4200 ms, plus 5 s, so 9.2 s in
    // all.
    const qint64 deadline = nowNs() + qint64((200 + options.presses * options.gapMs * 4) * 1e6) + 5'000'000'000;
    bool started = false;
    qint64 finishedAt = 0;
    // Clicks that never come are waited for half a second after the sender is done.
    const auto waiting = [&] {
        if (int(arrivals.ns.size()) >= options.presses || nowNs() > deadline
            || sender.error() == QProcess::FailedToStart)
            return false;
        // A sender not yet launched is also NotRunning, so its state counts only once started is
        // set.
        if (!started || sender.state() != QProcess::NotRunning)
            return true;
        if (finishedAt == 0)
            finishedAt = nowNs();
        return nowNs() - finishedAt < 500'000'000;
    };

    if (drawing) {
        // A zero timer fires at every pump; the first one inside the drawing starts the sender.
        QTimer launcher;
        launcher.setInterval(0);
        QObject::connect(&launcher, &QTimer::timeout, [&] {
            // The timer can fire before the drawing has set the flag; it then stays active and
            // tries again at the next pump.
            if (!modLaser::bRunning)
                return;
            launcher.stop();
            started = true;
            sender.start();
        });
        launcher.start();
        window.cmdActionClick(0);
        ++condition.drawings;
        // One drawing may end before all presses are in, so new ones are begun until waiting()
        // gives up.
        while (waiting()) {
            window.cmdActionClick(0);
            ++condition.drawings;
        }
    } else {
        started = true;
        sender.start();
        while (waiting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Has to happen before arrivals goes out of scope, or a late press would write through a
    // dangling pointer.
    listening = nullptr;
    if (serverStamps)
        serverStamps->on = false;
    modLaser::bRunning = false;
    sender.waitForFinished(5000);
    if (sender.exitStatus() != QProcess::NormalExit || sender.exitCode() != 0)
        std::fprintf(stderr, "bench_window: the sender failed (%s)\n", qPrintable(sender.errorString()));

    std::vector<qint64> sent;
    QFile file(sentFile.fileName());
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                sent.push_back(line.trimmed().toLongLong());
    }
    if (sent.size() != arrivals.ns.size())
        std::fprintf(stderr, "bench_window: %s: %zu presses sent, %zu arrived; matched in order\n",
                     qPrintable(condition.label), sent.size(), arrivals.ns.size());
    // Pairs by position, up to the shorter list. A press sent at 1,000,000,000 ns and seen at
    // 1,002,500,000 ns gives 2.5 ms, which presumes the sender prints times of the same clock as
    // nowNs().
    for (size_t i = 0; i < std::min(sent.size(), arrivals.ns.size()); ++i)
        condition.latencyMs.push_back(double(arrivals.ns[i] - sent[i]) / 1e6);
    // Unequal counts leave no reliable pairing, so no server times are added for that run.
    if (serverStamps && serverStamps->stamps.size() == sent.size()) {
        for (size_t i = 0; i < sent.size(); ++i) {
            // X server time is a 32-bit millisecond count that wraps, so the sent time is cut to
            // the same width. The signed difference survives the wrap: stamp 3 against 4294967290
            // gives 9, and a stamp one millisecond early gives -1.
            const auto sentMs = quint32(quint64(sent[i] / 1'000'000));
            condition.serverMs.push_back(double(qint32(serverStamps->stamps[i] - sentMs)));
        }
    }
    // Totals are added to, not replaced, so several runs can share one Condition.
    condition.sent += int(sent.size());
    condition.arrived += int(arrivals.ns.size());
    condition.whileDrawing += arrivals.whileDrawing;
}

} // namespace bench
