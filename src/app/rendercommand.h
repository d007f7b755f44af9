#ifndef VELMORA_RENDERCOMMAND_H
#define VELMORA_RENDERCOMMAND_H

#include "render/recording.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;

namespace app {

// `velmora --render OUT [options] [FILE]`: a drawing written to a file
// instead of shown, without a window.
struct RenderRequest
{
    // What OUT's extension asks for: the whole drawing, or the finished board.
    enum class Kind { AnimatedWebP, Png };
    Kind kind = Kind::AnimatedWebP;
    // OUT and FILE as the system gave them; no FILE draws the built-in picture.
    QByteArray output;
    std::optional<QByteArray> picture;
    recording::Drawing drawing;
    recording::Pace pace;
};

// The options of the render, for the program's one parser.
void addRenderOptions(QCommandLineParser &parser);

// What the parsed arguments ask of a render: none when they name no render
// option, else the request or, when it cannot be taken, why, in one line.
struct RenderOptions
{
    std::optional<RenderRequest> request;
    QString error;
};
[[nodiscard]] RenderOptions readRenderOptions(const QCommandLineParser &parser, const QList<QByteArray> &pictures);

// Runs the render and returns the exit status: 0 when OUT is written, 1
// after one line on stderr, 128 + the signal's number when SIGINT, SIGTERM
// or SIGHUP stopped it. OUT is written whole or not at all. `argc` and
// `argv` go to the QCoreApplication it makes.
int runRender(int argc, char *argv[], const RenderRequest &request);

} // namespace app

#endif
