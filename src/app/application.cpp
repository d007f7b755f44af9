#include "app/application.h"

#include "app/commandline.h"
#include "app/startupguards.h"
#include "platform/backgroundload.h"
#include "platform/eventpump.h"
#include "platform/filenames.h"
#include "platform/termination.h"
#include "resources/resources.h"
#include "ui/main/boardlog.h"
#include "ui/main/boardpresenterfactory.h"
#include "ui/main/dialogplacement.h"
#include "ui/main/frmmain.h"

#include <QApplication>
#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// While the application object is being made, Qt's messages wait here: if
// it cannot reach a display it ends with a fatal message after several
// warnings, and a user should see one line that says what is wrong instead.
bool startingUp = false;
QList<QPair<QtMsgType, QString>> startupMessages;
QtMessageHandler qtHandler = nullptr;

void startupHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!startingUp) {
        qtHandler(type, context, message);
        return;
    }
    if (type != QtFatalMsg) {
        startupMessages.append({ type, message });
        return;
    }
    // The first warning names the cause (no connection, no such platform).
    const QString cause = startupMessages.isEmpty() ? message.section(QLatin1Char('\n'), 0, 0)
                                                    : startupMessages.first().second.section(QLatin1Char('\n'), 0, 0);
    std::fprintf(stderr, "velmora: cannot start: no usable display (%s)\n", qPrintable(cause));
    std::fflush(stderr);
    // Nothing of the half-made application is torn down: there is nothing to save.
    std::_Exit(1);
}

// `velmora FILE`, as a file manager starts it: FILE (a path, relative to
// where the program was started, or a file URL) opens as Change Picture
// would open it, once the window is on screen where the window manager put
// it, so that a refusal's message can stand over it. `arguments` are the
// pictures named.
void openFromCommandLine(frmMain &window, const QList<QByteArray> &arguments)
{
    if (arguments.isEmpty())
        return;
    const platform::PictureLocation location = platform::locatePicture(arguments.first());
    if (arguments.size() > 1)
        std::fprintf(stderr, "velmora: one picture at a time: opening %s, leaving %lld more\n",
                     qPrintable(location.shown), static_cast<long long>(arguments.size() - 1));
    dialogplacement::whenFirstExposed(&window, [&window, location] { window.openPictureArgument(location); });
}

} // namespace

namespace app {

int run(int argc, char *argv[], const PumpWrapper &wrapPump)
{
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitStatus)
        return *commandLine.exitStatus;
    // Drawn into a file: no display, no window.
    if (commandLine.render)
        return runRender(commandLine.qtArgumentCount, argv, *commandLine.render);

    // Both before the application object: Qt's event dispatcher needs
    // descriptors as it is made, and reads the scale as the screens are.
    if (!startup::ensureFileDescriptors())
        return 1;
    startup::dropUnusableScales();
    const bool throughSocket = startup::sendRepaintsThroughSocket(qtPathOnX11());

    qtHandler = qInstallMessageHandler(startupHandler);
    startingUp = true;
    // Qt takes its own options out of these, from anywhere among them: it
    // is shown nothing after "--", which may be a file named "-reverse".
    int qtArgc = commandLine.qtArgumentCount;
    std::vector<char *> qtArgv(argv, argv + qtArgc);
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    startingUp = false;
    for (const auto &[type, message] : std::as_const(startupMessages))
        qtHandler(type, QMessageLogContext(), message);
    startupMessages.clear();
    // Read as the connection was made; programs started from here get the user's own.
    if (throughSocket) {
        qunsetenv("QT_XCB_NO_MITSHM");
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            qCInfo(boardLog, "Qt's X11 repaints through the socket, without shared memory: no wait on the server at each beam");
    }

    const resources::VersionRecord &version = resources::versionRecord();
    QApplication::setApplicationName(version.productName);
    QApplication::setApplicationVersion(version.productVersionText);
    QApplication::setWindowIcon(resources::LoadResIcon(101));
    // Before any window exists: Wayland takes the window icon from this desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));

    // Gated where the gate sees posted events, else (or with VELMORA_PUMP=plain)
    // Qt's own processEvents() at every call.
    modLaser::EventPump pump = platform::chosenPump().pump;
    modLaser::setEventPump(wrapPump ? wrapPump(std::move(pump)) : std::move(pump));
    frmMain window;

    // A request to end from outside ends the program as Exit does: the
    // drawing stops at its next pixel and every window closes.
    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::received, &window, [&window] { window.mnuExitClick(); });

    window.show();
    openFromCommandLine(window, commandLine.pictures);
    const int status = QApplication::exec();
    modLaser::setEventPump(nullptr);
    // A decoder that ignored its abandonment may still run: end without the
    // static destructors it could be using.
    if (pictureloader::BackgroundLoad::running() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace app
