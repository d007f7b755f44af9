#ifndef VELMORA_CONTROLSTYLE_H
#define VELMORA_CONTROLSTYLE_H

#include <QFont>
#include <QList>
#include <QPair>
#include <QPalette>
#include <QString>

class QListWidget;
class QWidget;

// How the main window's controls look: their fonts, their back colour, the
// lists they are built from, and the face in which all their texts fit.
namespace controlstyle {

// The window's default font, the desktop's face at 8.25 points, bold.
[[nodiscard]] QFont boldFont();
// The window's default font at regular weight; marked as set, so that a bold
// parent does not pass its weight on.
[[nodiscard]] QFont regularFont();

// Back colour of the panels, lists and buttons: the menu bar's.
void useMenuBarColour(QWidget *widget, QPalette::ColorRole role);

// A list that keeps exactly one of `items` chosen, each a text and the code
// it stands for (in Qt::UserRole).
[[nodiscard]] QListWidget *choiceList(QWidget *parent, const QList<QPair<QString, int>> &items);
// The list of options under a choice: "Inverted", checkable, unchecked.
[[nodiscard]] QListWidget *optionList(QWidget *parent);

// Gives every control of `controls` the first font in which each shows its
// whole text, and returns it.
QFont fittingFont(const QList<QWidget *> &controls, bool bold);

} // namespace controlstyle

#endif
