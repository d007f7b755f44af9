#include "platform/desktop/titlebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr int iconSide = 16;
constexpr int padding = 4;
constexpr int buttonMargin = 2;

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

// Bar height in logical pixels: the caption's line or the icon, whichever is
// taller, with room around it.
int barHeight()
{
    return std::max(iconSide, QFontMetrics(captionFont()).height()) + 2 * padding;
}

QColor barColour(const QWidget *bar, bool active)
{
    return active ? bar->palette().color(QPalette::Active, QPalette::Highlight)
                  : bar->palette().color(QPalette::Inactive, QPalette::Window).darker(112);
}

QColor textColour(const QWidget *bar, bool active)
{
    return active ? bar->palette().color(QPalette::Active, QPalette::HighlightedText)
                  : bar->palette().color(QPalette::Inactive, QPalette::WindowText);
}

// A square button of the bar with a drawn glyph, so that it looks the same
// whatever icon theme the desktop has.
class BarButton : public QAbstractButton
{
public:
    enum class Glyph { Minimise, Close };

    BarButton(Glyph glyph, QWidget *bar) : QAbstractButton(bar), glyph_(glyph)
    {
        // The window's keyboard order stays as the window made it.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool active = window()->isActiveWindow();
        const QColor text = textColour(this, active);
        if (isDown() || underMouse()) {
            QColor shade = glyph_ == Glyph::Close && underMouse() ? QColor(0xc4, 0x2b, 0x1c) : text;
            if (glyph_ != Glyph::Close || !underMouse())
                shade.setAlpha(isDown() ? 90 : 50);
            painter.setPen(Qt::NoPen);
            painter.setBrush(shade);
            painter.drawRoundedRect(QRectF(rect()), 2, 2);
        }
        const qreal side = std::min(width(), height());
        const qreal arm = std::round(side * 0.22);
        const QPointF centre = QRectF(rect()).center();
        QPen pen(glyph_ == Glyph::Close && underMouse() ? QColor(Qt::white) : text, std::max<qreal>(1.5, side / 14.0));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        if (glyph_ == Glyph::Close) {
            painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
            painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
        } else {
            painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, arm));
        }
    }

    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }

    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    Glyph glyph_;
};

} // namespace

bool TitleBar::isWanted()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

TitleBar *TitleBar::addTo(QWidget *window, Buttons buttons)
{
    if (!isWanted())
        return nullptr;
    return new TitleBar(window, buttons);
}

TitleBar::TitleBar(QWidget *window, Buttons buttons) : QWidget(window)
{
    Q_ASSERT(window && window->isWindow());
    // Only the window's type is kept: the hints for the platform's bar would
    // bring that bar back (with CustomizeWindowHint Qt drops the frameless
    // flag again).
    window->setWindowFlags(window->windowType() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Title bar"));

    if (buttons == Buttons::MinimiseAndClose) {
        minimise_ = new BarButton(BarButton::Glyph::Minimise, this);
        minimise_->setAccessibleName(QStringLiteral("Minimise"));
        connect(minimise_, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    }
    close_ = new BarButton(BarButton::Glyph::Close, this);
    close_->setAccessibleName(QStringLiteral("Close"));
    connect(close_, &QAbstractButton::clicked, window, &QWidget::close);

    const int height = barHeight();
    QMargins margins = window->contentsMargins();
    margins.setTop(height);
    window->setContentsMargins(margins);
    setGeometry(0, 0, window->width(), height);
    window->installEventFilter(this);
    raise();
}

bool TitleBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent()) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(0, 0, parentWidget()->width(), height());
            break;
        case QEvent::Show:
            leaveMaximumOpen();
            break;
        case QEvent::WindowTitleChange:
        case QEvent::WindowIconChange:
        case QEvent::ActivationChange:
            // Painted with the window's next frame, so the caption on screen
            // keeps up with every change of the title.
            update();
            if (minimise_)
                minimise_->update();
            close_->update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A compositor may configure a maximised or full-screen state whatever the
// window's size hints say, and for the maximised one the protocol wants the
// size it gives: Qt bounds the window by its maximum size, commits the fixed
// size, and the compositor ends the connection. So the platform window gets
// no maximum (the widget stays fixed): Qt takes the size the compositor
// gives, and the window then asks for its normal state and size back.
void TitleBar::leaveMaximumOpen()
{
    QWindow *handle = window()->windowHandle();
    if (!handle || handle == watchedHandle_)
        return;
    watchedHandle_ = handle;
    const auto open = [handle] {
        if (handle->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
            handle->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    };
    connect(handle, &QWindow::maximumWidthChanged, this, open);
    connect(handle, &QWindow::maximumHeightChanged, this, open);
    open();
}

void TitleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int side = height() - 2 * buttonMargin;
    int right = width() - buttonMargin;
    for (QAbstractButton *button : { close_, minimise_ }) {
        if (!button)
            continue;
        right -= side;
        button->setGeometry(right, buttonMargin, side, side);
    }
}

QRect TitleBar::captionRect() const
{
    const int left = padding + iconSide + 2 * padding;
    const QAbstractButton *leftmost = minimise_ ? minimise_ : close_;
    return QRect(left, 0, std::max(0, leftmost->x() - padding - left), height());
}

void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool active = window()->isActiveWindow();
    painter.fillRect(rect(), barColour(this, active));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);

    const QRect iconPlace(padding, (height() - iconSide) / 2, iconSide, iconSide);
    window()->windowIcon().paint(&painter, iconPlace, Qt::AlignCenter, active ? QIcon::Normal : QIcon::Disabled);

    const QFont font = captionFont();
    painter.setFont(font);
    painter.setPen(textColour(this, active));
    const QRect place = captionRect();
    const QString caption = QFontMetrics(font, this).elidedText(window()->windowTitle(), Qt::ElideRight, place.width());
    painter.drawText(place, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, caption);
}

// A drag moves the window, as the compositor does it.
void TitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (QWindow *handle = window()->windowHandle())
        handle->startSystemMove();
}

// A double click on a title bar maximises elsewhere; a fixed-size window
// does not.
void TitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

} // namespace platform
