#ifndef VELMORA_TESTS_SUPPORT_WINDOW_H
#define VELMORA_TESTS_SUPPORT_WINDOW_H

// What the suites that build a main window share: a fresh window, the
// dialogs answered in place of a user, and an event pump that counts pixels
// so that events land inside a drawing at a place that does not depend on
// the machine's speed.

#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "support/captions.h"
#include "support/files.h"
#include "support/pictures.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace support {

// Pumps so far, every drawn pixel's and every start's own.
inline qint64 pixelsPumped = 0;

// What runs from the pump once a drawing has drawn so many more pixels.
struct PendingAction
{
    int pixels = 0;
    std::function<void()> action;
};
inline PendingAction pending;

// Called at every pump while a PixelHook lives.
inline std::function<void()> onPixel;

// The pump the window suites install: the pending action and the pixel hook
// run inside the drawing, before its events.
inline void countingPump()
{
    ++pixelsPumped;
    if (pending.action && modLaser::bRunning && --pending.pixels <= 0) {
        const std::function<void()> action = std::move(pending.action);
        pending.action = nullptr;
        action();
    }
    if (onPixel)
        onPixel();
    platform::chosenPump().pump();
}

// Runs `action` once the next drawing has drawn `pixels` pixels; an action
// may set the next one.
inline void duringDrawing(int pixels, std::function<void()> action)
{
    pending = { pixels, std::move(action) };
}

// Clears the pixel hook however the test function leaves, so that no hook
// outlives the locals it refers to.
class PixelHook
{
public:
    explicit PixelHook(std::function<void()> hook) { onPixel = std::move(hook); }
    ~PixelHook() { onPixel = nullptr; }
    PixelHook(const PixelHook &) = delete;
    PixelHook &operator=(const PixelHook &) = delete;
};

// A new main window, shown, with no drawing or trigger left over from the
// test before; the caller waits for it to be exposed.
inline std::unique_ptr<frmMain> showFreshWindow()
{
    pending = {};
    onPixel = nullptr;
    modLaser::bRunning = false;
    modLaser::lProgress = 0;
    auto window = std::make_unique<frmMain>();
    window->show();
    return window;
}

// What the board shows over a picture of `size`, the built-in one's unless told.
inline QImage boardRegion(frmMain &window, QSize size = QSize(180, 67))
{
    return surfaceRegion(window.board->surface(), size);
}

// Chooses `path` in the picture dialog, or cancels it for an empty one.
inline void choose(frmMain &window, const QString &path)
{
    window.cmn.setOpenOverride([path](const CommonDialog &) -> std::optional<QString> {
        if (path.isEmpty())
            return std::nullopt;
        return path;
    });
    window.mnuChangePic->trigger();
}

namespace detail {

inline void answerMessage(QObject *context, const std::shared_ptr<QString> &text, int triesLeft)
{
    QTimer::singleShot(5, context, [context, text, triesLeft] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            *text = box->text();
            box->accept();
        } else if (triesLeft > 0) {
            answerMessage(context, text, triesLeft - 1);
        }
    });
}

} // namespace detail

// Accepts the message box about to open and gives its text, empty while
// none has opened. Events run before the box is up (a drawing's pump, the
// wait for a picture to load), so it looks every 5 ms for up to 10 s; it gives
// up when `context` goes, so that it never answers a later test's box.
inline std::shared_ptr<QString> answerNextMessage(QObject *context)
{
    auto text = std::make_shared<QString>();
    detail::answerMessage(context, text, 2000);
    return text;
}

} // namespace support

#endif
