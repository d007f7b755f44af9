#ifndef VELMORA_TESTS_SUPPORT_WINDOW_H
#define VELMORA_TESTS_SUPPORT_WINDOW_H

// What the suites that build a main window share: a fresh window, the
// dialogs answered in place of a user, and an event pump that counts pixels
// so that events land inside a drawing at a place that does not depend on
// the machine's speed.

#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "support/captions.h"
#include "support/dialoganswer.h"
#include "support/files.h"
#include "support/listitems.h"
#include "support/pictures.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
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

// The set-up of a suite with one window per test function. From
// initTestCase: every drawing pumps through countingPump.
inline void initWindowSuite()
{
    modLaser::setEventPump(countingPump);
}

// From init: a fresh window, exposed; a failure here skips the test function.
inline void initWindow(std::unique_ptr<frmMain> &window)
{
    window = showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// From cleanup: the window goes, and so do the viewers a failed test left
// open and those already closed, so that none reaches the next test.
inline void cleanupWindow(std::unique_ptr<frmMain> &window)
{
    window.reset();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<frmVeiw *>(widget))
            delete widget;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Chooses `path` in the picture dialog, or cancels it for an empty one.
inline void choose(frmMain &window, const QString &path)
{
    support::answerDialog(window.cmn, [path](const CommonDialog &) -> std::optional<QString> {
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

// The controls of `window` whose text does not fit where their style puts
// text (each a line saying how far it overflows): every list item, label,
// button and frame title.
inline QStringList textsCut(const frmMain &window)
{
    QStringList cut;
    const auto check = [&](const QString &text, const QFont &font, int room, const QString &where) {
        const int advance = QFontMetrics(font).horizontalAdvance(text);
        if (advance > room)
            cut << QStringLiteral("%1 \"%2\": %3 pixels of text in %4").arg(where, text).arg(advance).arg(room);
    };
    // A list item is drawn as its list draws it, once in its own place and
    // once with room to spare: an item cut short (elided) differs.
    for (QListWidget *list : { window.lstChoices[0], window.lstChoices[1], window.lstOpts[0], window.lstOpts[1] }) {
        for (int row = 0; row < list->count(); ++row) {
            const int shown = list->visualRect(list->model()->index(row, 0)).intersected(list->viewport()->rect()).width();
            if (shown <= 0 || drawnListItem(list, row, shown, shown) != drawnListItem(list, row, shown + 1000, shown))
                cut << QStringLiteral("list item \"%1\": cut short in its %2 pixels").arg(list->item(row)->text()).arg(shown);
        }
    }
    for (const QLabel *label : { window.Label1, window.Label2, window.Label4, window.Label5 })
        check(label->text(), label->font(), label->contentsRect().width(), QStringLiteral("label"));
    for (const QPushButton *button : window.cmdAction) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        check(button->text(), button->font(), contents.width(), QStringLiteral("button"));
    }
    for (const QGroupBox *box : { window.frmProps[0], window.frmProps[1], window.Frame1 }) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        check(box->title(), box->font(), box->rect().right() - title.left(), QStringLiteral("frame title"));
    }
    return cut;
}

} // namespace support

#endif
