#ifndef VELMORA_DIALOGPLACEMENT_H
#define VELMORA_DIALOGPLACEMENT_H

#include <functional>

class QString;
class QWidget;

namespace dialogplacement {

// Centres `dialog`, frame to frame, on the window of `over` each time it
// shows: once its size is final, and again once the window manager has
// framed it. Qt's own placement uses the size from before the show and
// guesses the frame. A dialog that would leave the screen stays on it.
void centreOn(QWidget *dialog, QWidget *over);

// Runs `action` once `window` is first exposed, so once a window manager
// has placed it: what it opens then can be placed over it.
void whenFirstExposed(QWidget *window, std::function<void()> action);

// The width a dialog needs for the title bar to show `title` whole: the
// text in the title-bar font and room for the frame's icon and three
// buttons, each taken as wide as the bar of `over`'s frame is high.
[[nodiscard]] int widthForTitle(const QString &title, const QWidget *over);

} // namespace dialogplacement

#endif
