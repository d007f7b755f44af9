/*
 * Checks the main window and the picture viewer at a scale of two. main() sets the scale before
 * the application object exists, initTestCase() confirms it and installs the pump, and each later
 * test makes its own window. Places are compared in logical pixels, pictures in device pixels.
 */
#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "support/window.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

using namespace support;

namespace {

// In device pixels, compared as plain images.
QImage grabbed(QWidget *widget)
{
    // At scale two the grab carries a ratio of 2. Set to 1, it is a plain image like the enlarged
    // expected picture.
    QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1.0);
    return image;
}

} // namespace

// The window on a screen scaled by two: the layout stays in logical pixels,
// pictures show crisp, and a drawing still covers exactly the source region.
class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layoutKeepsItsPlaces();
    void everyTextFitsItsControl();
    void drawingIsCrisp();
    void viewerIsCrisp();
};

void TestHighDpi::initTestCase()
{
    modLaser::setEventPump(platform::chosenPump().pump);
    // A failure here ends the run, since the other tests mean nothing at a scale of one.
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpi::layoutKeepsItsPlaces()
{
    const auto window = showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->frameGeometry().size(), QSize(595, 324));
    QCOMPARE(window->frmProps[0]->geometry(), QRect(8, 0, 145, 265));
    QCOMPARE(window->cmdAction[0]->geometry(), QRect(16, 232, 113, 25));
    QCOMPARE(window->Frame1->geometry(), QRect(160, 0, 417, 265));
    QCOMPARE(window->board->canvas()->size(), QSize(401, 241));
    QCOMPARE(window->cir->geometry(), QRect(392, 232, 9, 9));
}

void TestHighDpi::drawingIsCrisp()
{
    const auto window = showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(window->cmdAction[0], Qt::LeftButton);
    const QImage shown = grabbed(window->board->canvas());
    // 401 x 241 logical pixels are 802 x 482 on the device, and the 180 x 67 picture covers 360 x
    // 134.
    QCOMPARE(shown.size(), QSize(802, 482));
    QCOMPARE(shown.copy(0, 0, 360, 134), blownUp(builtInDrawing(true, false), 2));
}

void TestHighDpi::viewerIsCrisp()
{
    const auto window = showFreshWindow();
    window->mnuView->trigger();
    frmVeiw *viewer = window->viewer();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->size(), QSize(180, 67));
    QCOMPARE(grabbed(viewer), blownUp(builtInPicture(), 2));
}

void TestHighDpi::everyTextFitsItsControl()
{
    const std::unique_ptr<frmMain> window = showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    for (int panel = 0; panel < 2; ++panel) {
        window->SelectProps(panel);
        const QStringList cut = textsCut(*window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }
}

int main(int argc, char *argv[])
{
    // Qt reads this variable while the application is constructed, so setting it later would have
    // no effect.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
