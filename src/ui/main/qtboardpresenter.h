#ifndef VELMORA_QTBOARDPRESENTER_H
#define VELMORA_QTBOARDPRESENTER_H

#include "ui/main/boardpresenter.h"
#include "ui/main/shownboard.h"

#include <QPoint>
#include <QRegion>

#include <vector>

class QWidget;

// Every change repainted by Qt as it comes; a beam as a few rectangles that
// hold its changed pixels rather than its bounding box.
class QtBoardPresenter : public BoardPresenter
{
public:
    QtBoardPresenter(const PictureSurface &surface, QWidget *canvas);

    void changed(const PictureSurface::Change &change) override;
    void painted(const QRegion &region) override;


private:
    const PictureSurface &surface_;
    QWidget *canvas_;
    // Only the pixels a beam changes are asked for.
    ShownBoard shown_;
    // The last beam's repaint, asked for and not yet painted.
    QRegion asked_;
    // The last beam's pixels that changed; kept for its room.
    std::vector<QPoint> changedPixels_;
};

#endif
