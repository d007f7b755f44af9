#ifndef VELMORA_COMMANDLINE_H
#define VELMORA_COMMANDLINE_H

#include "app/rendercommand.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace app {

// What the program's arguments ask of it.
struct CommandLine
{
    // Set when the program ends at once with this status: 0 after the help
    // or the version on stdout, 1 after a line on stderr about an argument
    // it cannot take.
    std::optional<int> exitStatus;
    // How many of the arguments, the program's name first, Qt may read:
    // those before "--", since Qt takes its options from anywhere.
    int qtArgumentCount = 0;
    // The pictures named, as the system gave them: a file name is bytes.
    QList<QByteArray> pictures;
    // Set when the program renders into a file instead of showing a window.
    std::optional<RenderRequest> render;
};

// Reads the arguments, answering --help, --version and what it cannot
// take; before any application object, so that no display is needed. Qt's
// own options (-platform, -display, -style, ...) are taken and left to Qt.
[[nodiscard]] CommandLine readCommandLine(int argc, char *argv[]);

} // namespace app

#endif
