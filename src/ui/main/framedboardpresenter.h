#ifndef VELMORA_FRAMEDBOARDPRESENTER_H
#define VELMORA_FRAMEDBOARDPRESENTER_H

#include "ui/main/boardpresenter.h"

#include <QRect>
#include <QTimer>

class QWidget;

// Changes repainted by Qt at most once a display frame, where a compositor
// shows nothing faster anyway (Wayland): the first change after a pause
// shows at once, the rest with the next frame.
class FramedBoardPresenter : public BoardPresenter
{
public:
    explicit FramedBoardPresenter(QWidget *canvas);

    void changed(const PictureSurface::Change &change) override;
    void freeze() override;

private:
    QWidget *canvas_;
    // What changed since the last repaint.
    QRect unpainted_;
    QTimer frame_;
};

#endif
