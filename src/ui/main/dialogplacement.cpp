#include "ui/main/dialogplacement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace dialogplacement {

namespace {

// What the window system puts around `window`, as far as it has said: the
// widget's own frame geometry can lag behind its native window's.
QMargins frameOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QRect frameGeometryOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameGeometry() : window->frameGeometry();
}

// From the dialog's show until it is first exposed with its frame known,
// every change of its size or place (its own layout, the window manager's
// framing) places it again, and so, for a moment after that, does any word
// of the dialog's or the main window's place that comes late (seen under
// openbox on a busy machine: the main window's place known only after the
// dialog was exposed); after that, it stays where the user puts it.
class Centring : public QObject
{
public:
    Centring(QWidget *dialog, QWidget *over) : QObject(dialog), dialog_(dialog), over_(over->window())
    {
        dialog->installEventFilter(this);
        over_->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == over_) {
            if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && (placing_ || settling()))
                place();
        } else if (watched == dialog_) {
            switch (event->type()) {
            case QEvent::Show:
                watchHandle();
                placing_ = true;
                exposed_ = false;
                place();
                break;
            case QEvent::Resize:
            case QEvent::Move:
                if (placing_) {
                    place();
                    // A frame still unknown once exposed has had its last chance.
                    placing_ = !exposed_;
                } else if (settling()) {
                    place();
                }
                break;
            case QEvent::Hide:
                placing_ = false;
                exposedClock_.invalidate();
                break;
            default:
                break;
            }
        } else if (event->type() == QEvent::Expose && placing_ && static_cast<QWindow *>(watched)->isExposed()) {
            // Framed by now, if a window manager frames it at all; if its
            // frame is not known yet, the next change of place brings it.
            exposed_ = true;
            place();
            placing_ = frameOf(dialog_).isNull() && !frameOf(over_).isNull();
            exposedClock_.start();
            QTimer::singleShot(settleMs / 2, this, [this] {
                if (dialog_->isVisible())
                    place();
            });
        }
        return false;
    }

private:
    // Too soon after the dialog shows for a user to have moved it.
    static constexpr int settleMs = 500;

    bool settling() const { return exposedClock_.isValid() && !exposedClock_.hasExpired(settleMs); }

    void watchHandle()
    {
        QWindow *handle = dialog_->windowHandle();
        if (handle && handle != handle_) {
            handle->installEventFilter(this);
            handle_ = handle;
        }
    }

    void place()
    {
        if (!over_ || !over_->isVisible() || over_->isMinimized() || placingNow_)
            return;
        placingNow_ = true;
        const QRect target = frameGeometryOf(over_);
        // Until the dialog is exposed, it is taken to be framed as the window
        // it belongs to: what Qt says of its frame before then is unreliable
        // (seen on X11 with the top and left margins 0, the others their sum).
        const QMargins frame = exposed_ ? frameOf(dialog_) : frameOf(over_);
        const QSize outer = dialog_->size().grownBy(frame);
        QPoint topLeft(target.x() + (target.width() - outer.width()) / 2,
                       target.y() + (target.height() - outer.height()) / 2);
        if (const QScreen *screen = over_->screen()) {
            const QRect room = screen->availableGeometry();
            topLeft.setX(std::clamp(topLeft.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
            topLeft.setY(std::clamp(topLeft.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
        }
        // The inner place, which means the same with a frame known or not.
        const QPoint inner = topLeft + QPoint(frame.left(), frame.top());
        if (dialog_->geometry().topLeft() != inner)
            dialog_->setGeometry(QRect(inner, dialog_->size()));
        placingNow_ = false;
    }

    QWidget *dialog_;
    QPointer<QWidget> over_;
    QPointer<QWindow> handle_;
    bool placing_ = false;
    bool exposed_ = false;
    bool placingNow_ = false;
    QElapsedTimer exposedClock_;
};

class FirstExpose : public QObject
{
public:
    FirstExpose(QWindow *handle, QWidget *window, std::function<void()> action)
        : QObject(handle), window_(window), action_(std::move(action))
    {
        handle->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            // Outside the expose's handling: the action may open a modal box.
            QTimer::singleShot(0, window_, std::move(action_));
            deleteLater();
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    QWidget *window_;
    std::function<void()> action_;
};

} // namespace

void centreOn(QWidget *dialog, QWidget *over)
{
    new Centring(dialog, over);
}

void whenFirstExposed(QWidget *window, std::function<void()> action)
{
    window->winId();
    QWindow *handle = window->windowHandle();
    if (handle->isExposed()) {
        QTimer::singleShot(0, window, std::move(action));
        return;
    }
    new FirstExpose(handle, window, std::move(action));
}

int widthForTitle(const QString &title, const QWidget *over)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    // Window managers mostly draw titles bold.
    font.setBold(true);
    const QFontMetrics metrics(font);
    const QMargins frame = frameOf(over->window());
    // Without a frame to go by, a bar as high as its text and a margin.
    const int bar = frame.top() > 0 ? frame.top() : metrics.height() + 8;
    // The icon, three buttons and the room between them and the title.
    return metrics.horizontalAdvance(title) + 5 * bar + frame.left() + frame.right();
}

} // namespace dialogplacement
