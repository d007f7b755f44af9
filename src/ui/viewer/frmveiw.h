#ifndef VELMORA_FRMVEIW_H
#define VELMORA_FRMVEIW_H

#include <QImage>
#include <QMargins>
#include <QRect>
#include <QRegion>
#include <QWidget>

class QScrollArea;

// The viewer's picture box: shows its picture from the top-left, takes the
// picture's size, and reports a click and a change of size.
class ViewerBoard : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerBoard(QWidget *parent = nullptr);

    // The picture is shared with whoever handed it over, not copied.
    void setPicture(const QImage &picture);
    [[nodiscard]] const QImage &Picture() const { return picture_; }

signals:
    void clicked();
    void resized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The part of `region` painted now when painting into the window.
    [[nodiscard]] QRegion partNow(const QRegion &region) const;

    QImage picture_;
    bool pressed_ = false;
    // What the window asked to be painted and has not had yet, and whether
    // the next part of it is on its way.
    QRegion owed_;
    bool partQueued_ = false;
};

// The small window that shows the selected picture at its own size and
// closes when the picture is clicked or Escape is pressed. A picture larger
// than the screen's available area gets the largest window that fits, and
// scrolls.
class frmVeiw : public QWidget
{
    Q_OBJECT

public:
    frmVeiw();

    ViewerBoard *board = nullptr;
    // Holds the board; scrolls only when the picture does not fit.
    QScrollArea *pictureArea = nullptr;

    // True once the window has closed itself; it is deleted soon after.
    [[nodiscard]] bool isUnloaded() const { return unloaded_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void boardClick();
    void boardResize();
    void fit();
    void refitToOwnFrame();
    [[nodiscard]] QMargins frame() const;

    bool unloaded_ = false;
    // The frame and the screen's available area the last fit allowed for.
    QMargins fittedFrame_;
    QRect fittedArea_;
};

#endif
