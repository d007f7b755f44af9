/*
 * Gathers board changes into one bounding rectangle while a single-shot timer runs, then has the
 * canvas repaint it.
 */
#include "ui/main/framedboardpresenter.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

FramedBoardPresenter::FramedBoardPresenter(QWidget *canvas) : canvas_(canvas)
{
    frame_.setSingleShot(true);
    QObject::connect(&frame_, &QTimer::timeout, &frame_, [this] {
        // A frame without changes ends the chain, so the timer stays idle.
        if (unpainted_.isEmpty())
            return;
        canvas_->update(std::exchange(unpainted_, QRect()));
        frame_.start();
    });
}

void FramedBoardPresenter::changed(const PictureSurface::Change &change)
{
    if (frame_.isActive()) {
        unpainted_ |= change.rect;
        return;
    }
    canvas_->update(change.rect);
    const qreal rate = canvas_->screen() ? canvas_->screen()->refreshRate() : 60.0;
    // Whole milliseconds, cut down: 60 Hz gives 16.
    frame_.start(int(std::clamp(1000.0 / (rate > 0 ? rate : 60.0), 4.0, 20.0)));
}

void FramedBoardPresenter::freeze()
{
    // The gathered rectangle is kept, but no longer requested.
    frame_.stop();
}
