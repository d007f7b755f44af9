#include "platform/backgroundload.h"
#include "render/modlaser.h"
#include "support/craftedfiles.h"
#include "support/loadwatch.h"
#include "support/memorytools.h"
#include "support/scanflood.h"
#include "support/window.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// Resident set size in bytes, from the kernel's page count.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The most the process has held since the last reset, in bytes; -1 where
// the kernel cannot tell or reset it.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Lets deferred deletes and repaints run, so that what is measured is what
// the program holds, not what is still queued.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

class TestMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void drawingsKeepResidentSize_data();
    void drawingsKeepResidentSize();
    void largePhotoInEveryMode();
    void hostileHeaderPeak();
    void hostileDecodePeak_data();
    void hostileDecodePeak();
    void cancelAndReopenPeak();
};

void TestMemory::initTestCase()
{
    if (support::memoryToolRunning())
        QSKIP("resident sizes are not the program's own under a sanitizer or valgrind");
    QVERIFY(residentBytes() > 0);
    support::initWindowSuite();
}

void TestMemory::drawingsKeepResidentSize_data()
{
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<bool>("largePictureViewed");

    QTest::newRow("laser only") << false << false;
    QTest::newRow("laser and sweep alternating") << true << false;
    // A 640 x 480 picture is 1.2 MB, and so is the viewer showing it: one of
    // either kept per drawing would show at once. The drawing itself is of a
    // small picture opened after it.
    QTest::newRow("a large picture opened and viewed before each drawing") << true << true;
}

// Twenty complete drawings in a row hold no more memory than the first.
void TestMemory::drawingsKeepResidentSize()
{
    QFETCH(bool, alternate);
    QFETCH(bool, largePictureViewed);
    const qint64 allowed = 2 * 1024 * 1024;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString large = dir.filePath(QStringLiteral("large.bmp"));
    const QString small = dir.filePath(QStringLiteral("small.bmp"));
    for (const auto &[path, size] : { std::pair(large, QSize(640, 480)), std::pair(small, QSize(180, 67)) })
        QVERIFY(support::writeFile(path, support::encoded(support::filled(size, qRgb(200, 30, 30)), "BMP")));

    const std::unique_ptr<frmMain> window = support::showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    qint64 afterFirst = 0;
    QList<qint64> sizes;
    for (int drawing = 0; drawing < 20; ++drawing) {
        if (largePictureViewed) {
            support::choose(*window, large);
            QCOMPARE(window->pic.size(), QSize(640, 480));
            window->mnuView->trigger();
            frmVeiw *shown = window->viewer();
            QVERIFY(QTest::qWaitForWindowExposed(shown));
            QCOMPARE(shown->size(), QSize(640, 480));
            QTest::mouseClick(shown->board, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
            QVERIFY(!window->viewer());
            support::choose(*window, small);
            QCOMPARE(window->pic.size(), QSize(180, 67));
        }
        const int index = alternate ? drawing % 2 : 0;
        (index == 0 ? window->mnuLaser : window->mnuSweep)->trigger();
        QTest::mouseClick(window->cmdAction[index], Qt::LeftButton);
        QVERIFY(!modLaser::bRunning);
        QCOMPARE(modLaser::lProgress, 99);
        settle();
        sizes << residentBytes();
        if (drawing == 0)
            afterFirst = sizes.last();
    }
    QStringList kib;
    for (qint64 size : sizes)
        kib << QString::number(size / 1024);
    const qint64 growth = sizes.last() - afterFirst;
    qInfo("resident size after the first drawing %lld KiB, after the last %+lld KiB", qlonglong(afterFirst / 1024),
          qlonglong(growth / 1024));
    QVERIFY2(growth <= allowed, qPrintable(QStringLiteral("resident KiB after each drawing: ") + kib.join(QLatin1Char(' '))));
}

// A 6000 x 4000 photo opened and drawn in every mode for a while: the
// program holds the picture once; the laser's edge band is kept aside from
// it rather than in a second copy.
void TestMemory::largePhotoInEveryMode()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    {
        QImage photo(6000, 4000, QImage::Format_RGB32);
        photo.fill(qRgb(40, 90, 160));
        QVERIFY(photo.save(path, "JPG", 90));
    }
    const std::unique_ptr<frmMain> window = support::showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle();
    const qint64 before = residentBytes();
    support::choose(*window, path);
    QCOMPARE(window->pic.size(), QSize(6000, 4000));
    const qint64 decoded = window->pic.Picture().sizeInBytes();

    int pixels = 0;
    const support::PixelHook hook([&] {
        if (++pixels == 20000)
            window->mnuStopClick();
    });
    qint64 peak = 0;
    for (int panel : { 0, 1 }) {
        if (panel == 1)
            window->mnuSweepClick();
        for (int row = 0; row < window->lstChoices[panel]->count(); ++row) {
            window->lstChoices[panel]->setCurrentRow(row);
            pixels = 0;
            QTest::mouseClick(window->cmdAction[panel], Qt::LeftButton);
            QCOMPARE(pixels, 20000);
            QVERIFY(!modLaser::bRunning);
            peak = std::max(peak, residentBytes());
        }
    }
    const double rise = double(peak - before) / double(decoded);
    qInfo("resident size rose by %.2f x the decoded picture", rise);
    QVERIFY2(rise <= 1.2, qPrintable(QString::number(rise)));
}

// A few bytes of a progressive CMYK JPEG declaring 8192 x 8192 would have the
// decoder set aside 512 MiB of coefficients beside a 256 MiB picture; the
// header is refused first, and the peak stays where it was.
void TestMemory::hostileHeaderPeak()
{
    QByteArray jpeg = QByteArray::fromHex("ffd8ffc20014082000200004");
    for (int c = 1; c <= 4; ++c)
        jpeg += char(c) + QByteArray::fromHex("1100");
    jpeg += QByteArray::fromHex("ffda0008010100000000") + QByteArray(32, '\0') + QByteArray::fromHex("ffd9");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cmyk.jpg"));
    QVERIFY(support::writeFile(path, jpeg));

    auto window = support::showFreshWindow();
    settle();
    if (!resetPeakResident())
        QSKIP("the kernel does not reset the peak resident size here");
    const qint64 before = peakResidentBytes();
    const auto message = support::answerNextMessage(window.get());
    support::choose(*window, path);
    const qint64 peak = peakResidentBytes();
    QVERIFY2(message->contains(QLatin1String("at most 512 MiB")), qPrintable(*message));
    QCOMPARE(window->pic.size(), QSize(180, 67));
    QVERIFY2(peak - before < 32 * 1024 * 1024, qPrintable(QStringLiteral("peak rose by %1 MiB").arg((peak - before) / 1048576.0)));
}

void TestMemory::hostileDecodePeak_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("loadedSize");

    // The decoder would keep 512 MiB of coefficients beside the picture.
    QTest::newRow("sequential JPEG of 8192 x 8192, a scan for each component, refused") << "jpeg" << QSize();
    // Qt's reader recorded every frame before it decoded the first: 8 bytes
    // each, at least 64 MiB here.
    QTest::newRow("GIF of 8192 x 8192, 8 million empty frames after the first") << "gif" << QSize(8192, 8192);
}

// Opening a file made to make the decoder hold more than the picture: the
// peak stays within the 512 MiB promise, and what the file piles up beyond
// what the picture needs costs nothing.
void TestMemory::hostileDecodePeak()
{
    QFETCH(QString, kind);
    QFETCH(QSize, loadedSize);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("hostile"));
    QVERIFY(support::writeFile(path, kind == QLatin1String("jpeg") ? support::jpegOfScans(8192, 8192, 4, { { 0 }, { 1 }, { 2 }, { 3 } })
                                                                   : support::gifOfManyFrames(8192, 8192, 8000000)));

    auto window = support::showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle();
    if (!resetPeakResident())
        QSKIP("the kernel does not reset the peak resident size here");
    const qint64 before = peakResidentBytes();
    const auto message = support::answerNextMessage(window.get());
    support::choose(*window, path);
    const qint64 rise = peakResidentBytes() - before;
    qint64 picture = 0;
    if (loadedSize.isValid()) {
        QVERIFY2(message->isEmpty(), qPrintable(*message));
        QCOMPARE(window->pic.size(), loadedSize);
        picture = window->pic.Picture().sizeInBytes();
    } else {
        QVERIFY2(message->contains(QLatin1String("at most 512 MiB")), qPrintable(*message));
        QCOMPARE(window->pic.size(), QSize(180, 67));
    }
    const QString figures = QStringLiteral("peak rose by %1 MiB, the picture %2 MiB").arg(rise / 1048576.0).arg(picture / 1048576.0);
    qInfo("%s", qPrintable(figures));
    QVERIFY2(rise <= 512 * 1024 * 1024, qPrintable(figures));
    QVERIFY2(rise - picture < 32 * 1024 * 1024, qPrintable(figures));
}

// A JPEG whose decoder runs for seconds, holding 192 MiB of coefficients
// and then a 256 MiB picture, and goes on for about a second once
// abandoned: opened and cancelled while it decodes six times in a row, it
// holds what one decoder holds, not what six do at once.
void TestMemory::cancelAndReopenPeak()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("flood.jpg"));
    QVERIFY(support::writeFile(path, support::scanFloodJpeg(8192, 8192, 1500)));

    auto window = support::showFreshWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    settle();
    if (!resetPeakResident())
        QSKIP("the kernel does not reset the peak resident size here");
    const qint64 before = peakResidentBytes();
    const support::LoadWatch watch(*window, support::LoadWatch::whileOpening);
    for (int round = 0; round < 6; ++round)
        support::choose(*window, path);
    QCOMPARE(watch.cancels(), 6);
    QTRY_COMPARE_WITH_TIMEOUT(pictureloader::BackgroundLoad::running(), 0, 60000);
    const qint64 peak = peakResidentBytes();
    QCOMPARE(window->pic.size(), QSize(180, 67));
    qInfo("peak resident size rose by %.0f MiB", double(peak - before) / 1048576.0);
    QVERIFY2(peak - before <= qint64(pictureloader::decodeLimitMiB) * 1024 * 1024,
             qPrintable(QStringLiteral("peak rose by %1 MiB").arg(double(peak - before) / 1048576.0)));
}

QTEST_MAIN(TestMemory)
#include "tst_memory.moc"
