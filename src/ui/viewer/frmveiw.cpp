#include "ui/viewer/frmveiw.h"

#include "platform/twips.h"
#include "resources/resources.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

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

void ViewerBoard::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    painter.drawImage(event->rect().topLeft(), picture_, event->rect());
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
    setFixedSize(twips::toPixelsX(5520), twips::toPixelsY(3420));

    board = new ViewerBoard(this);
    board->setAccessibleName(QStringLiteral("Selected picture"));
    board->move(0, 0);
    board->setFixedSize(twips::toPixelsX(4455), twips::toPixelsY(3375));
    connect(board, &ViewerBoard::clicked, this, &frmVeiw::boardClick);
    connect(board, &ViewerBoard::resized, this, &frmVeiw::boardResize);
}

void frmVeiw::boardClick()
{
    close();
}

// The client area becomes exactly the picture: all of it shows, nothing else.
// Only the size changes, so the window stays where it is.
void frmVeiw::boardResize()
{
    setFixedSize(board->size());
}

void frmVeiw::closeEvent(QCloseEvent *event)
{
    unloaded_ = true;
    board->setPicture(QImage());
    QWidget::closeEvent(event);
}
