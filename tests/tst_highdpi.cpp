#include "platform/eventpump.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "testpictures.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

namespace {

QImage defaultPicture()
{
    return resources::LoadResPicture(101, resources::PictureKind::Bitmap).convertToFormat(QImage::Format_RGB32);
}

// Every source pixel as a square of `scale` × `scale` device pixels, as a
// picture shown without smoothing looks.
QImage blownUp(const QImage &picture, int scale)
{
    return picture.scaled(picture.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage banded(const QImage &picture)
{
    return testpictures::expectedDrawing(picture, true, false);
}

// In device pixels, compared as plain images.
QImage grabbed(QWidget *widget)
{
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
    void drawingIsCrisp();
    void viewerIsCrisp();
};

void TestHighDpi::initTestCase()
{
    modLaser::setEventPump(platform::pumpEvents);
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHighDpi::layoutKeepsItsPlaces()
{
    frmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.frameGeometry().size(), QSize(595, 324));
    QCOMPARE(window.frmProps[0]->geometry(), QRect(8, 0, 145, 265));
    QCOMPARE(window.cmdAction[0]->geometry(), QRect(16, 232, 113, 25));
    QCOMPARE(window.Frame1->geometry(), QRect(160, 0, 417, 265));
    QCOMPARE(window.board->canvas()->size(), QSize(401, 241));
    QCOMPARE(window.cir->geometry(), QRect(392, 232, 9, 9));
}

void TestHighDpi::drawingIsCrisp()
{
    frmMain window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.cmdAction[0], Qt::LeftButton);
    const QImage shown = grabbed(window.board->canvas());
    QCOMPARE(shown.size(), QSize(802, 482));
    QCOMPARE(shown.copy(0, 0, 360, 134), blownUp(banded(defaultPicture()), 2));
}

void TestHighDpi::viewerIsCrisp()
{
    frmMain window;
    window.show();
    window.mnuView->trigger();
    frmVeiw *viewer = window.viewer();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->size(), QSize(180, 67));
    QCOMPARE(grabbed(viewer), blownUp(defaultPicture(), 2));
}

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
