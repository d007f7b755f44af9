#ifndef VELMORA_QTBOARDPRESENTER_H
#define VELMORA_QTBOARDPRESENTER_H

#include "ui/main/boardpresenter.h"

#include <QRegion>

class QWidget;

// Every change repainted by Qt as it comes; a beam as a few rectangles that
// hold its pixels rather than its bounding box.
class QtBoardPresenter : public BoardPresenter
{
public:
    explicit QtBoardPresenter(QWidget *canvas) : canvas_(canvas) {}

    void changed(const PictureSurface::Change &change) override;
    void painted(const QRegion &region) override;


private:
    QWidget *canvas_;
    // The last beam's repaint, asked for and not yet painted.
    QRegion asked_;
};

#endif
