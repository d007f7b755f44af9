#include "app/drawinghold.h"
#include "platform/backgroundload.h"
#include "platform/eventpump.h"
#include "platform/termination.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "ui/main/frmmain.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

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

// A path as given, relative to where the program was started, or a file URL.
QString localPath(const QString &argument)
{
    const QUrl url(argument);
    if (url.isLocalFile())
        return url.toLocalFile();
    return QFileInfo(argument).absoluteFilePath();
}

} // namespace

int main(int argc, char *argv[])
{
    qtHandler = qInstallMessageHandler(startupHandler);
    startingUp = true;
    QApplication app(argc, argv);
    startingUp = false;
    for (const auto &[type, message] : std::as_const(startupMessages))
        qtHandler(type, QMessageLogContext(), message);
    startupMessages.clear();

    const resources::VersionRecord &version = resources::versionRecord();
    QApplication::setApplicationName(version.productName);
    QApplication::setApplicationVersion(version.productVersionText);
    QApplication::setWindowIcon(resources::LoadResIcon(101));
    // Before any window exists: Wayland takes the window icon from this desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));

    // Gated where the gate sees posted events, else (or with VELMORA_PUMP=plain)
    // Qt's own processEvents() at every call.
    modLaser::setEventPump(withDrawingHold(platform::chosenPump().pump));
    // Beams go straight to the X server where it can take them;
    // VELMORA_BOARD_QT_ONLY=1 keeps the board on Qt's repaints. A Wayland
    // compositor shows a window's new content once a frame: the board is
    // repainted no more often.
    const QString platformName = QGuiApplication::platformName();
    BoardPath boardPath = BoardPath::Qt;
    if (platformName.startsWith(QLatin1String("wayland")))
        boardPath = BoardPath::Frames;
    else if (platformName == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("VELMORA_BOARD_QT_ONLY"))
        boardPath = BoardPath::Direct;
    frmMain window(boardPath);

    // A request to end from outside ends the program as Exit does: the
    // drawing stops at its next pixel and every window closes.
    platform::TerminationSignals termination;
    QObject::connect(&termination, &platform::TerminationSignals::received, &window, [&window] { window.mnuExitClick(); });

    window.show();
    // `velmora FILE`, as a file manager starts it: FILE opens as Change
    // Picture would open it, once the window is up.
    const QStringList files = QCoreApplication::arguments().mid(1);
    if (!files.isEmpty()) {
        if (files.size() > 1)
            std::fprintf(stderr, "velmora: one picture at a time: opening %s, leaving %lld more\n",
                         qPrintable(files.first()), static_cast<long long>(files.size() - 1));
        const QString file = localPath(files.first());
        QTimer::singleShot(0, &window, [&window, file] { window.openPicture(file); });
    }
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
