#include "ui/viewer/frmveiw.h"

#include "platform/desktop/titlebar.h"
#include "platform/twips.h"
#include "resources/resources.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

ViewerBoard::ViewerBoard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

void ViewerBoard::setPicture(const QImage &picture)
{
    picture_ = picture;
    if (!picture_.isNull() && picture_.size() != size())
        setFixedSize(picture_.size());
    update();
}

namespace {

// Pixels painted at most in one go into the window.
constexpr qint64 partPixels = qint64(1) << 20;

qint64 area(const QRegion &region)
{
    qint64 pixels = 0;
    for (const QRect &rect : region)
        pixels += qint64(rect.width()) * rect.height();
    return pixels;
}

} // namespace

QRegion ViewerBoard::partNow(const QRegion &region) const
{
    const qreal ratio = devicePixelRatioF();
    const qint64 most = std::max<qint64>(1, qint64(qreal(partPixels) / (ratio * ratio)));
    if (area(region) <= most)
        return region;
    // What shows on the screen first, then from the top down, a band of rows
    // at a time.
    QRegion from = region;
    QRegion shown = visibleRegion();
    if (const QScreen *on = screen())
        shown &= QRect(mapFromGlobal(on->geometry().topLeft()), on->geometry().size());
    if (const QRegion visible = region & shown; !visible.isEmpty())
        from = visible;
    const QRect bounds = from.boundingRect();
    const int rows = int(std::clamp<qint64>(most / bounds.width(), 1, bounds.height()));
    return from & QRect(bounds.left(), bounds.top(), bounds.width(), rows);
}

// The first paint of a large window touches every page of its buffer, which
// costs far more than the drawing (a third of a second for a window of
// 8192 x 8192; one filling a 4K screen, or a screen scaled by two, still has
// tens of megabytes). Into the window a large area is therefore painted a
// part at a time, with events running in between; a grab or a render
// elsewhere gets all it asks for at once.
void ViewerBoard::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QRegion region = event->region();
    QBackingStore *store = window()->backingStore();
    if (store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice()) {
        // What the window no longer shows, scrolled away or cut off by a
        // change of size, is owed no more: it is exposed again when it shows.
        owed_ = (owed_ + region) & visibleRegion();
        region = partNow(region);
        owed_ -= region;
        if (!owed_.isEmpty() && !partQueued_) {
            partQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                partQueued_ = false;
                owed_ &= visibleRegion();
                if (!owed_.isEmpty())
                    update(partNow(owed_));
            });
        }
    }
    // Black where no picture is, and under any it does not wholly cover.
    const QRect picture = picture_.rect();
    for (const QRect &part : picture_.hasAlphaChannel() ? region : region - QRegion(picture))
        painter.fillRect(part, Qt::black);
    for (const QRect &part : region) {
        const QRect shown = part & picture;
        if (!shown.isEmpty())
            painter.drawImage(shown.topLeft(), picture_, shown);
    }
}

void ViewerBoard::mousePressEvent(QMouseEvent *event)
{
    pressed_ = event->button() == Qt::LeftButton;
}

// A click is a press and a release of the left button on the picture.
void ViewerBoard::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click)
        emit clicked();
}

void ViewerBoard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized();
}

frmVeiw::frmVeiw() : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("View Selected Picture"));
    setWindowIcon(resources::LoadResIcon(101));
    setAttribute(Qt::WA_DeleteOnClose);
    // A viewer keeps the program running after the main window has closed.
    setAttribute(Qt::WA_QuitOnClose);
    // On Wayland a bar of its own above the picture, close only.
    platform::TitleBar::addTo(this, platform::TitleBar::Buttons::Close);
    setFixedSize(twips::toPixelsX(5520), twips::toPixelsY(3420));

    board = new ViewerBoard;
    board->setAccessibleName(QStringLiteral("Selected picture"));
    board->setFixedSize(twips::toPixelsX(4455), twips::toPixelsY(3375));

    pictureArea = new QScrollArea;
    pictureArea->setFrameShape(QFrame::NoFrame);
    pictureArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The window is as small as its picture, whatever the area would like.
    pictureArea->setMinimumSize(1, 1);
    pictureArea->viewport()->setPalette(board->palette());
    pictureArea->viewport()->setBackgroundRole(QPalette::Window);
    pictureArea->setWidget(board);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(QMargins());
    column->setSpacing(0);
    column->addWidget(pictureArea);

    connect(board, &ViewerBoard::clicked, this, &frmVeiw::boardClick);
    connect(board, &ViewerBoard::resized, this, &frmVeiw::boardResize);
}

void frmVeiw::boardClick()
{
    close();
}

void frmVeiw::boardResize()
{
    fit();
}

// The frame the window manager puts around the viewer. Until it has framed
// this window, one of the program's other windows tells what to expect.
QMargins frmVeiw::frame() const
{
    if (const QWindow *own = windowHandle(); own && isVisible() && !own->frameMargins().isNull())
        return own->frameMargins();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *other : windows) {
        const Qt::WindowType type = other->windowType();
        const bool framed = (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool)
            && !(other->windowFlags() & Qt::FramelessWindowHint);
        if (other != this && framed && other->isVisible() && other->windowHandle()
            && !other->windowHandle()->frameMargins().isNull())
            return other->windowHandle()->frameMargins();
    }
    return {};
}

// The window's inside becomes exactly the picture: all of it shows, nothing
// else, and only the size changes, so the window stays where it is. A
// picture that would take the window past the screen's available area gets
// the largest window that fits instead, scrolling at one picture pixel per
// pixel, and that window is kept inside the area.
void frmVeiw::fit()
{
    const QSize picture = board->size();
    // A title bar of the window's own lies above the picture's area.
    const QSize chrome(0, contentsMargins().top());
    fittedFrame_ = frame();
    const QScreen *shown = screen();
    const QRect available = shown ? shown->availableGeometry() : QRect();
    fittedArea_ = available;
    const QSize room = available.size().shrunkBy(fittedFrame_) - chrome;
    if (available.isEmpty() || (picture.width() <= room.width() && picture.height() <= room.height())) {
        setFixedSize(picture + chrome);
        return;
    }

    const int barWidth = pictureArea->verticalScrollBar()->sizeHint().width();
    const int barHeight = pictureArea->horizontalScrollBar()->sizeHint().height();
    const bool across = picture.width() > room.width();
    const bool down = picture.height() > room.height();
    // A scroll bar takes room from the other direction: where that runs
    // out, the other bar shows too.
    const QSize inside(std::min(picture.width() + (down ? barWidth : 0), room.width()),
                       std::min(picture.height() + (across ? barHeight : 0), room.height()));
    setFixedSize(inside + chrome);

    if (!isVisible())
        return;
    const QSize outer = size().grownBy(fittedFrame_);
    const QPoint inArea(std::clamp(pos().x(), available.left(), available.right() + 1 - outer.width()),
                        std::clamp(pos().y(), available.top(), available.bottom() + 1 - outer.height()));
    if (inArea != pos())
        move(inArea);
}

// Once the window manager has framed the viewer, or the viewer has gone to
// another screen, the room for it may differ from the room it was fitted to.
void frmVeiw::refitToOwnFrame()
{
    if (frame() != fittedFrame_ || (screen() && screen()->availableGeometry() != fittedArea_))
        fit();
}

// The viewer takes the keyboard when it opens, so that Escape closes it at
// once; the main window stays usable.
void frmVeiw::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refitToOwnFrame();
    activateWindow();
}

void frmVeiw::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    refitToOwnFrame();
}

void frmVeiw::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmVeiw::closeEvent(QCloseEvent *event)
{
    unloaded_ = true;
    board->setPicture(QImage());
    QWidget::closeEvent(event);
}
