#include "ui/viewer/frmveiw.h"

#include "platform/desktop/titlebar.h"
#include "platform/twips.h"
#include "resources/resources.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QTimer>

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
    if (const QScreen *shown = screen()) {
        const QRect onScreen(mapFromGlobal(shown->geometry().topLeft()), shown->geometry().size());
        if (const QRegion visible = region & onScreen; !visible.isEmpty())
            from = visible;
    }
    const QRect bounds = from.boundingRect();
    const int rows = int(std::clamp<qint64>(most / bounds.width(), 1, bounds.height()));
    return from & QRect(bounds.left(), bounds.top(), bounds.width(), rows);
}

// A window as large as a large picture has a buffer as large, and its first
// paint touches every page of it, which costs far more than the drawing (a
// third of a second for 8192 x 8192). Into the window a large area is
// therefore painted a part at a time, with events running in between; a
// grab or a render elsewhere gets all it asks for at once.
void ViewerBoard::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QRegion region = event->region();
    QBackingStore *store = window()->backingStore();
    if (store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice()) {
        // What lies outside after a change of size is owed no more.
        owed_ = (owed_ + region) & rect();
        region = partNow(region);
        owed_ -= region;
        if (!owed_.isEmpty() && !partQueued_) {
            partQueued_ = true;
            QTimer::singleShot(0, this, [this] {
                partQueued_ = false;
                owed_ &= rect();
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

    board = new ViewerBoard(this);
    board->setAccessibleName(QStringLiteral("Selected picture"));
    board->move(contentsRect().topLeft());
    board->setFixedSize(twips::toPixelsX(4455), twips::toPixelsY(3375));
    connect(board, &ViewerBoard::clicked, this, &frmVeiw::boardClick);
    connect(board, &ViewerBoard::resized, this, &frmVeiw::boardResize);
}

void frmVeiw::boardClick()
{
    close();
}

// The client area becomes exactly the picture: all of it shows, nothing else.
// Only the size changes, so the window stays where it is. A bar of the
// window's own lies above it.
void frmVeiw::boardResize()
{
    setFixedSize(board->size() + QSize(0, contentsMargins().top()));
}

void frmVeiw::closeEvent(QCloseEvent *event)
{
    unloaded_ = true;
    board->setPicture(QImage());
    QWidget::closeEvent(event);
}
