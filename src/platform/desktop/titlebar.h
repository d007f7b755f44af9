#ifndef VELMORA_TITLEBAR_H
#define VELMORA_TITLEBAR_H

#include <QWidget>

class QAbstractButton;
class QWindow;

namespace platform {

// The title bar a window draws itself where the platform's own would offer
// what the window cannot do. Qt's drawn bar on Wayland always has a
// maximise button, and a fixed-size window cannot take the maximised state
// that a click on it asks for: the compositor ends the connection. This bar
// shows the window's icon and caption, a minimise button if asked for and a
// close button, and moves the window when dragged; nothing on it maximises.
// It lies inside the window, over the top of its client area, so the window's
// size includes it.
class TitleBar : public QWidget
{
    Q_OBJECT

public:
    enum class Buttons { Close, MinimiseAndClose };

    // Gives `window` a bar of its own where the platform is Wayland: the
    // window becomes frameless and its contents margin at the top makes
    // room for the bar, which a layout honours and a window that places its
    // children itself reads from contentsRect(). Elsewhere the window system
    // decorates the window, and nothing changes: nullptr.
    static TitleBar *addTo(QWidget *window, Buttons buttons);

    // Whether windows on this platform get a bar of their own.
    [[nodiscard]] static bool isWanted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    TitleBar(QWidget *window, Buttons buttons);

    // Where the caption may go, between the icon and the buttons.
    [[nodiscard]] QRect captionRect() const;
    void leaveMaximumOpen();

    QAbstractButton *minimise_ = nullptr;
    QAbstractButton *close_ = nullptr;
    QWindow *watchedHandle_ = nullptr;
};

} // namespace platform

#endif
