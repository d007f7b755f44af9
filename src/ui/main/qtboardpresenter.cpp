#include "ui/main/qtboardpresenter.h"

#include <QWidget>

void QtBoardPresenter::changed(const PictureSurface::Change &change)
{
    canvas_->update(change.rect);
}
