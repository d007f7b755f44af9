#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "ui/main/frmmain.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const resources::VersionRecord &version = resources::versionRecord();
    QApplication::setApplicationName(version.productName);
    QApplication::setApplicationVersion(version.productVersionText);
    QApplication::setWindowIcon(resources::LoadResIcon(101));
    // Before any window exists: Wayland takes the window icon from this desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));

    // Gated where the gate sees posted events, else (or with VELMORA_PUMP=plain)
    // Qt's own processEvents() at every call.
    modLaser::setEventPump(platform::chosenPump().pump);
    frmMain window;
    window.show();
    const int status = QApplication::exec();
    modLaser::setEventPump(nullptr);
    return status;
}
