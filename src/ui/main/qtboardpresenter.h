#ifndef VELMORA_QTBOARDPRESENTER_H
#define VELMORA_QTBOARDPRESENTER_H

#include "ui/main/boardpresenter.h"

class QWidget;

// Every change repainted by Qt as it comes.
class QtBoardPresenter : public BoardPresenter
{
public:
    explicit QtBoardPresenter(QWidget *canvas) : canvas_(canvas) {}

    void changed(const PictureSurface::Change &change) override;

private:
    QWidget *canvas_;
};

#endif
