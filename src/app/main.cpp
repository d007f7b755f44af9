#include "modlaser.h"
#include "picturesurface.h"

#include <QCoreApplication>
#include <QImage>
#include <QTextStream>

// Until the main window is built, the program runs the engine once on a small
// generated picture and says what it did.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.00"));

    QImage picture(180, 67, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 255 / 179, y * 255 / 66, 128));

    PictureSurface source(QSize(), 0, true);
    source.setPicture(picture);
    PictureSurface board(QSize(401, 241), 0);

    qint64 pixels = 0;
    modLaser::setEventPump([&] { ++pixels; });
    QTextStream out(stdout);
    for (qint32 mode : {0, 1, 2, 3}) {
        const qint16 sourceX = 200;
        const qint16 sourceY = 120;
        const bool inverted = false;
        board.Cls();
        modLaser::bRunning = true;
        pixels = 0;
        modLaser::RenderLaser(source, board, mode, inverted, sourceX, sourceY);
        out << "Laser mode " << mode << ": " << pixels << " beams drawn, progress " << modLaser::lProgress << "%\n";
    }
    out << "Velmora 2.0: the engine works; the main window is not built yet, so nothing is shown.\n";
    return 0;
}
