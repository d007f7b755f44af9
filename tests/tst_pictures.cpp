/*
 * Tests how a picture gets into the program and how the viewer window shows it. The files are
 * built in memory, some by the small GIF and BMP writers below, saved in one folder that lasts the
 * whole run, and then opened through the window's file choice, a drop or its menus. Qt Test calls
 * init() and cleanup() around each data row, and many rows rely on starting with the built-in 180
 * x 67 picture. Choosing a file returns only when its load is over, so tests that act during a
 * load install timers or hooks beforehand. main() must enlarge the offscreen screen before the
 * application exists, or the last viewer test finds too few pixels to paint.
 */
#include "platform/backgroundload.h"
#include "platform/desktop/commondialog.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "support/convertedkinds.h"
#include "support/loadwatch.h"
#include "support/scanflood.h"
#include "support/window.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QListView>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QDropEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace support;

namespace {

// A GIF without compression: 9-bit codes, a clear code before the table
// would grow, so every pixel is one literal code.
QByteArray gifFile(const QList<QImage> &frames)
{
    // The first frame's size is used for the screen and for all frames, so the list must not be
    // empty and the frames must share one size.
    const QSize size = frames.first().size();
    QByteArray out("GIF89a");
    const auto word = [&](int value) { out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF)); };
    word(size.width());
    word(size.height());
    out.append(char(0xF7)).append(char(0)).append(char(0)); // 256-entry global table
    // The index is the colour itself: three bits red, three bits green, two bits blue. Only
    // channel values with the low bits clear survive exactly, which is why the GIF rows use 224
    // for red and green and 192 for blue.
    for (int i = 0; i < 256; ++i)
        out.append(char((i & 0xE0))).append(char((i & 0x1C) << 3)).append(char((i & 0x03) << 6));
    for (const QImage &frame : frames) {
        out.append(char(0x2C));
        word(0);
        word(0);
        word(size.width());
        word(size.height());
        out.append(char(0));
        out.append(char(8));
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs codes with the lowest bit first, as GIF wants. Fewer than 8 bits are left over
        // between calls, so at most 7 + 9 = 16 bits are held and the 32-bit buffer cannot
        // overflow.
        const auto code = [&](int value) {
            bits |= quint32(value) << count;
            count += 9;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        int sinceClear = 0;
        // The stream has to begin with a clear code (256), so that the decoder starts from an
        // empty table and 9-bit codes.
        code(256);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                // A decoder adds one table entry for each literal after the first, starting at
                // 258. After 250 literals it has filled 258 to 506, still below 512, where codes
                // would grow to 10 bits and the fixed 9-bit codes here would be misread.
                if (sinceClear == 250) {
                    code(256);
                    sinceClear = 0;
                }
                const QRgb rgb = frame.pixel(x, y);
                // Builds the palette index from the top bits of each channel, the reverse of the
                // table above: (224, 0, 0) gives 0xE0, and (0, 0, 192) gives 3.
                code((qRed(rgb) & 0xE0) | ((qGreen(rgb) >> 3) & 0x1C) | (qBlue(rgb) >> 6));
                ++sinceClear;
            }
        code(257);
        // The end code rarely finishes on a byte boundary; without this the last bits of it would
        // be missing from the data.
        if (count > 0)
            data.append(char(bits & 0xFF));
        // GIF data travels in blocks with a one-byte length, so 255 bytes is the most a block can
        // hold. The 300 x 5 picture needs 1507 codes with its clears and end, 1696 bytes, hence
        // six full blocks and one of 166. mid() shortens the last block by itself.
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size())).append(block);
        }
        // A block of length zero ends the frame's data; the next frame or the trailer must follow
        // directly.
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

// A BMP header that claims a size, with almost no pixels behind it.
QByteArray bmpHeader(int width, int height)
{
    QByteArray out("BM");
    // Writes the value low byte first, whatever the byte order of the machine running the test.
    const auto dword = [&](quint32 value) {
        for (int i = 0; i < 4; ++i)
            out.append(char((value >> (8 * i)) & 0xFF));
    };
    const auto word = [&](quint16 value) { out.append(char(value & 0xFF)).append(char(value >> 8)); };
    // The stated file size matches what is really written, 54 bytes of header and 64 of zeros, so
    // it is only the width and height that promise more than there is.
    dword(54 + 64);
    dword(0);
    dword(54);
    dword(40);
    dword(quint32(width));
    dword(quint32(height));
    word(1);
    word(24);
    dword(0);
    dword(0);
    dword(3780);
    dword(3780);
    dword(0);
    dword(0);
    out.append(QByteArray(64, '\0'));
    return out;
}

// 3 x 2, RLE8: a run of two on the bottom row, then the end. The rest is
// never set and must come out black, here the top-left pixel.
QByteArray runLengthBmp()
{
    // Starts from the plain header without its 64 zero bytes, then patches single bytes. That
    // works because each patched value is below 128 and the higher bytes of its little-endian
    // field are already zero.
    QByteArray out = bmpHeader(3, 2).left(54);
    // The pixel data starts 8 bytes later than in the plain header, after a palette of two entries
    // of 4 bytes each. Offset 28 is the bit depth, 30 the compression (1 is RLE8) and 46 the
    // number of palette entries.
    out[10] = char(54 + 8);
    out[28] = 8;
    out[30] = 1;
    out[46] = 2;
    out += QByteArray::fromHex("ffffff0000ff0000") + QByteArray::fromHex("02010001");
    return out;
}

} // namespace

// Fixture for the picture tests. The window belongs to a single row, while the folder and the two
// slow files are shared by all tests.
class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changePicture_data();
    void changePicture();
    void cancelChangesNothing();
    void slowLoadKeepsWindowAlive_data();
    void slowLoadKeepsWindowAlive();
    void loadBehindAbandonedOne_data();
    void loadBehindAbandonedOne();
    void convertedKindsAsBefore_data();
    void convertedKindsAsBefore();
    void conversionLeavesWindowFree_data();
    void conversionLeavesWindowFree();
    void dialogFileTypes_data();
    void dialogFileTypes();
    void dialogFilterMatchesAnyCase();
    void droppedFiles_data();
    void droppedFiles();
    void pictureChangedDuringDrawing();
    void viewerShowsWholePicture();
    void viewerOnceAndRefitted();
    void viewerFitsAvailableArea_data();
    void viewerFitsAvailableArea();
    void viewerKeepsItsPictureUntilViewedAgain();
    void viewerClosesOnClickAndReopens_data();
    void viewerClosesOnClickAndReopens();
    void viewerDuringDrawing();
    void viewerKeepsProgramRunning();
    void viewerShowsLargePictureInParts();

private:
    void choose(const QString &path) { support::choose(*window, path); }
    // Opens `path` and cancels it in the progress window once its own
    // decoding runs; the labels the window showed meanwhile.
    QStringList chooseAndCancelWhileDecoding(const QString &path);

    // A photo that takes a good while to decode, made once.
    QString slowPicture();
    // A JPEG whose decoder runs for seconds and goes on for a while after
    // it is abandoned, made once.
    QString scanFlood();

    // Files stay here from one test to the next, so a name used twice is overwritten, and a name
    // that was made a pipe, link or folder must not be reused for an ordinary file.
    QTemporaryDir dir;
    // Empty until the file has been written successfully; the same goes for floodPath. Callers
    // check for an empty path, so a failed write shows as a failed test and not as a missing file
    // later.
    QString slowPath;
    QString floodPath;
    std::unique_ptr<frmMain> window;
};

QString TestPictures::slowPicture()
{
    if (slowPath.isEmpty()) {
        QImage photo(8000, 6000, QImage::Format_RGB32);
        // The fixed seed makes the same file in each run. Noise hardly compresses, and together
        // with quality 95 and progressive scans it keeps the decoder busy long enough for timers
        // to act during the load.
        QRandomGenerator random(7);
        for (int y = 0; y < photo.height(); ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                row[x] = random.generate();
        }
        const QString path = dir.filePath(QStringLiteral("slow.jpg"));
        QImageWriter writer(path, "JPG");
        writer.setQuality(95);
        // A progressive file is decoded in several passes over the whole picture. At 8000 x 6000 x
        // 4 bytes, about 183 MiB, the result still stays below the 256 MiB that a picture may
        // take.
        writer.setProgressiveScanWrite(true);
        if (writer.write(photo))
            slowPath = path;
    }
    return slowPath;
}

QString TestPictures::scanFlood()
{
    // The path is remembered only if the write succeeded, so a failure returns an empty string and
    // the next caller tries again. At 8192 x 8192 x 4 bytes the picture takes exactly 256 MiB, the
    // most that is allowed.
    if (floodPath.isEmpty() && writeFile(dir.filePath(QStringLiteral("flood.jpg")), scanFloodJpeg(8192, 8192, 1500)))
        floodPath = dir.filePath(QStringLiteral("flood.jpg"));
    return floodPath;
}

QStringList TestPictures::chooseAndCancelWhileDecoding(const QString &path)
{
    // The watch has to exist before the file is chosen, because choose() comes back only when the
    // load has ended or been cancelled. Its labels are read afterwards, while it is still alive.
    const LoadWatch watch(*window, LoadWatch::whileOpening);
    choose(path);
    return watch.labels();
}

void TestPictures::initTestCase()
{
    QVERIFY(dir.isValid());
    initWindowSuite();
}

void TestPictures::init()
{
    // Runs before each data row as well as each plain test, so what one row does to the picture or
    // the viewer is not carried into the next.
    initWindow(window);
}

void TestPictures::cleanup()
{
    cleanupWindow(window);
}

void TestPictures::changePicture_data()
{
    QTest::addColumn<QString>("name");
    // Usually the bytes of the file, but "folder", "locked", "fifo" and "missing" are keywords
    // that changePicture() acts on, and a value starting with a slash is the target of a link to
    // be made.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QSize>("loadedSize");
    QTest::addColumn<QRgb>("topLeft");
    // Empty means that the file must load and that loadedSize and topLeft apply. Otherwise it is a
    // part of the expected message, and the picture must stay as it was.
    QTest::addColumn<QString>("problem");

    const QImage red = filled(QSize(30, 20), qRgb(255, 0, 0));
    const QByteArray jpeg = encoded(filled(QSize(64, 48), qRgb(0, 0, 255)), "JPG", 95);
    const QSize none;
    // Noise below a blue band makes a long scan; half of the file holds the band.
    QImage noisy = filled(QSize(200, 150), qRgb(0, 0, 255));
    QRandomGenerator random(3);
    for (int y = 40; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            noisy.setPixel(x, y, 0xFF000000u | random.bounded(0x1000000u));
    const QByteArray noisyJpeg = encoded(noisy, "JPG", 95);
    // The cut takes away the end marker and much of the noise, but the blue band comes first in
    // the scan. The load must still report the full 200 x 150 and show blue at the top left.
    const QByteArray halfJpeg = noisyJpeg.left(noisyJpeg.size() / 2);
    QTest::newRow("BMP") << "red.bmp" << encoded(red, "BMP") << QSize(30, 20) << qRgb(255, 0, 0) << "";
    QTest::newRow("JPEG") << "blue.jpg" << jpeg << QSize(64, 48) << qRgb(0, 0, 254) << "";
    // 1500 pixels are enough to need five clear codes in mid-stream and several data blocks, which
    // the tiny GIFs of the next row do not.
    QTest::newRow("GIF") << "green.gif" << gifFile({ filled(QSize(300, 5), qRgb(0, 224, 0)) }) << QSize(300, 5) << qRgb(0, 224, 0) << "";
    QTest::newRow("GIF with two frames gives the first") << "two.gif"
        << gifFile({ filled(QSize(4, 3), qRgb(224, 0, 0)), filled(QSize(4, 3), qRgb(0, 0, 192)) }) << QSize(4, 3) << qRgb(224, 0, 0) << "";
    QTest::newRow("upper-case extension") << "PHOTO.JPG" << jpeg << QSize(64, 48) << qRgb(0, 0, 254) << "";
    QTest::newRow("jpeg chosen by name") << "photo.jpeg" << jpeg << QSize(64, 48) << qRgb(0, 0, 254) << "";
    QTest::newRow("PNG named .bmp loads by content") << "png.bmp" << encoded(red, "PNG") << QSize(30, 20) << qRgb(255, 0, 0) << "";
    QTest::newRow("truncated JPEG loads what decodes") << "cut.jpg"
        << halfJpeg << QSize(200, 150) << qRgb(0, 0, 254) << "";
    // Takes 8000 x 6000 x 4 bytes, about 183 MiB, which is under the program's own limit of 256
    // MiB and so must open.
    QTest::newRow("8000 x 6000 photo, above Qt's default limit") << "large.jpg"
        << encoded(filled(QSize(8000, 6000), qRgb(0, 0, 255)), "JPG", 95) << QSize(8000, 6000) << qRgb(0, 0, 254) << "";
    QTest::newRow("not readable") << "locked.bmp" << QByteArray("locked") << none << QRgb(0) << "It could not be opened: Permission denied.";
    QTest::newRow("empty file") << "empty.bmp" << QByteArray() << none << QRgb(0) << "The file is empty.";
    QTest::newRow("garbage") << "noise.gif" << QByteArray(5000, 'x') << none << QRgb(0) << "It is not a picture";
    // At 40000 x 10 x 4 bytes the picture would need less than 2 MiB, so only the limit on the
    // length of a side can refuse it.
    QTest::newRow("header claims 40000 pixels across") << "wide.bmp" << bmpHeader(40000, 10) << none << QRgb(0)
        << "pictures can be at most 32767 pixels";
    // Both sides are within 32767, so this reaches the memory limit: 12000 x 12000 x 4 bytes is
    // 549.3 MiB, and the message rounds up to 550.
    QTest::newRow("header claims more than memory allows") << "huge.bmp" << bmpHeader(12000, 12000) << none << QRgb(0)
        << "At 12000 × 12000 pixels it would take 550 MiB; pictures can take at most 256 MiB.";
    // 30000 x 30000 x 4 bytes is 3433.2 MiB, shown as 3434. The message must be the program's own
    // with its figures, although Qt would turn down such a size too.
    QTest::newRow("header past Qt's own limit") << "refused.bmp" << bmpHeader(30000, 30000) << none << QRgb(0)
        << "At 30000 × 30000 pixels it would take 3434 MiB; pictures can take at most 256 MiB.";
    QTest::newRow("12-bit JPEG") << "deep.jpg"
        << QByteArray::fromHex("ffd8ffc1000b0c0010001001011100ffda0008010100003f00") + QByteArray(16, '\x55') + QByteArray::fromHex("ffd9")
        << none << QRgb(0) << "It is a kind of JPEG that Velmora does not read (12-bit samples).";
    QTest::newRow("run-length BMP with pixels it never sets") << "rle.bmp"
        << runLengthBmp() << QSize(3, 2) << qRgb(0, 0, 0) << "";
    // Opening a pipe for reading blocks until somebody writes to it, so the load has to find out
    // what kind of file this is without waiting on it. Otherwise the test would hang here.
    QTest::newRow("named pipe, nobody writing") << "pipe.bmp" << QByteArray("fifo") << none << QRgb(0)
        << "It is a named pipe, not an ordinary file.";
    // Reached through a link with a picture's name. Reading the device would never come to an end,
    // so what counts is the kind of file the link leads to.
    QTest::newRow("a device named x.bmp") << "x.bmp" << QByteArray("/dev/zero") << none << QRgb(0)
        << "It is a device, not an ordinary file.";
    // Repeating two characters PATH_MAX / 2 times already gives PATH_MAX characters before the
    // folder and file name are added. The content is "missing" because no such file could be
    // created.
    QTest::newRow("path longer than PATH_MAX") << QStringLiteral("d/").repeated(PATH_MAX / 2) + "x.bmp" << QByteArray("missing") << none
        << QRgb(0) << "It could not be opened: File name too long.";
    QTest::newRow("a folder") << "folder.bmp" << QByteArray("folder") << none << QRgb(0) << "It is a folder";
    QTest::newRow("a missing file") << "missing.bmp" << QByteArray("missing") << none << QRgb(0) << "The file does not exist.";
}

void TestPictures::changePicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QSize, loadedSize);
    QFETCH(QRgb, topLeft);
    QFETCH(QString, problem);

    const QString path = dir.filePath(name);
    // Sets up what the keyword in content asks for. The order matters only at the end: whatever is
    // neither a keyword nor a link is written as it is, including the empty file.
    if (content == "folder") {
        QVERIFY(QDir(dir.path()).mkpath(name));
    } else if (content == "locked") {
        // Permissions do not stop root from reading, so the load would succeed and the row would
        // fail for no fault of the program.
        if (geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(writeFile(path, encoded(filled(QSize(4, 4), qRgb(1, 2, 3)), "BMP")));
        // A valid BMP is written first and only then made unreadable, so the missing permission is
        // the one reason for it not to open.
        QFile(path).setPermissions(QFileDevice::WriteOwner);
    } else if (content == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (content.startsWith('/')) {
        QVERIFY(QFile::link(QString::fromLatin1(content), path));
    } else if (content != "missing") {
        QVERIFY(writeFile(path, content));
    }

    // Something drawn on the source before: a failed load must keep it too.
    window->pic.setDrawWidth(5);
    window->pic.Line(0, 67, 180, 67, 0x00FF00);
    // Held as a shared image on purpose: it keeps the source's cacheKey, and the check below can
    // then tell the very same picture from an equal one loaded anew. The drawing is copied
    // instead, as it is compared by its pixels.
    const QImage pictureBefore = window->pic.Picture();
    const QImage drawingBefore = window->pic.image().copy();

    // Has to be set up before the file is chosen, because a message appears and is answered while
    // choose() is still running. The text stays empty if none comes.
    const auto message = answerNextMessage(window.get());
    choose(path);
    // Holds for the failing rows too: the dialog's file name is the chosen one even when the
    // picture could not be loaded.
    QCOMPARE(window->cmn.FileName, path);

    if (problem.isEmpty()) {
        QVERIFY2(message->isEmpty(), qPrintable(*message));
        QCOMPARE(window->pic.size(), loadedSize);
        const QRgb shown = PictureSurface::toRgb(window->pic.Point(0, 0));
        // JPEG changes colours slightly, so each channel may be off by up to 8; the other formats
        // pass the same check with room to spare.
        QVERIFY2(qAbs(qRed(shown) - qRed(topLeft)) <= 8 && qAbs(qGreen(shown) - qGreen(topLeft)) <= 8 && qAbs(qBlue(shown) - qBlue(topLeft)) <= 8,
                 qPrintable(QString::number(shown, 16)));
    } else {
        QVERIFY2(message->contains(problem), qPrintable(*message));
        QVERIFY(message->contains(QDir::toNativeSeparators(path)));
        QCOMPARE(window->pic.Picture().cacheKey(), pictureBefore.cacheKey());
        QCOMPARE(window->pic.image(), drawingBefore);
    }
}

void TestPictures::cancelChangesNothing()
{
    const auto message = answerNextMessage(window.get());
    // An empty path stands for a dialog that was cancelled.
    choose(QString());
    QVERIFY(window->cmn.FileName.isEmpty());
    QCOMPARE(window->pic.size(), QSize(180, 67));

    const QString path = dir.filePath("first.bmp");
    QVERIFY(writeFile(path, encoded(filled(QSize(10, 10), qRgb(255, 255, 0)), "BMP")));
    choose(path);
    QCOMPARE(window->pic.size(), QSize(10, 10));

    // The file changes on disk; a cancel must not read it again.
    QVERIFY(writeFile(path, encoded(filled(QSize(20, 20), qRgb(0, 255, 255)), "BMP")));
    // This dot exists only in the drawing, not in the file. If the cancel read the file again, the
    // dot would be gone and the size would be 20 x 20.
    window->pic.PSet(1, 1, 0x0000FF);
    choose(QString());
    QCOMPARE(window->pic.size(), QSize(10, 10));
    QCOMPARE(window->pic.Point(1, 1), 0x0000FF);
    QCOMPARE(window->cmn.FileName, path);
    QVERIFY(message->isEmpty());

    // The dialog opens at the last file.
    std::unique_ptr<QFileDialog> dialog(window->cmn.createDialog(window.get()));
    // The dialog is made but never shown; its selection is enough to tell where it would open.
    QCOMPARE(dialog->selectedFiles().value(0), path);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Change Picture"));
}

// While a picture decodes, the window's thread goes on: events posted to it
// and its timers run, a cancel or a close abandons the load and changes
// nothing, and the handler still returns only once it is over.
void TestPictures::slowLoadKeepsWindowAlive_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("events and timers run") << QStringLiteral("events");
    QTest::newRow("cancel in the progress window") << QStringLiteral("cancel");
    QTest::newRow("main window closed") << QStringLiteral("close");
    QTest::newRow("start pressed meanwhile") << QStringLiteral("start");
}

void TestPictures::slowLoadKeepsWindowAlive()
{
    QFETCH(QString, during);
    const QString path = slowPicture();
    QVERIFY(!path.isEmpty());
    const auto message = answerNextMessage(window.get());

    bool loading = false;
    bool postedRan = false;
    bool timerRan = false;
    bool progressShown = false;
    // The context of the timer and of the queued calls. Those calls refer to the local flags
    // above, so when the test returns early this object is destroyed before the flags and takes
    // pending calls with it.
    QObject receiver;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, &receiver, [&] {
        // Change Picture is disabled for as long as a load runs, which makes it the sign of a load
        // here. Ticks before that do nothing, and the timer goes on.
        loading = !window->mnuChangePic->isEnabled();
        if (!loading)
            return;
        if (during == QLatin1String("events")) {
            // Each call notes whether the load is still running at the moment it is carried out.
            // If the window's thread were blocked, both would run only afterwards and leave their
            // flags false.
            QMetaObject::invokeMethod(&receiver, [&] { postedRan = !window->mnuChangePic->isEnabled(); },
                                      Qt::QueuedConnection);
            QTimer::singleShot(1, &receiver, [&] { timerRan = !window->mnuChangePic->isEnabled(); });
            watch.stop();
        } else if (during == QLatin1String("close")) {
            // The timer is stopped after the first action in each branch, so a row closes, starts
            // or cancels just once.
            window->close();
            watch.stop();
        } else if (during == QLatin1String("start")) {
            window->cmdAction[0]->click();
            watch.stop();
        } else if (auto *progress = window->findChild<QProgressDialog *>(); progress && progress->isVisible()) {
            // The progress window appears only after a delay, so the timer keeps ticking until it
            // is visible. The flag proves that the cancel went through it and that the load did
            // not simply finish first.
            progressShown = true;
            // What a user does: the dialog's own button.
            if (auto *button = progress->findChild<QPushButton *>())
                button->click();
            watch.stop();
        }
    });
    // The size of the picture a drawing starts from; the drawing then stops.
    QSize drawnFrom;
    // Catches the first pixel of a drawing and stops it there, as drawing all of an 8000 x 6000
    // picture would take far too long. In the rows without a start the size must remain unset,
    // which shows that no drawing began.
    const PixelHook firstPixel([&] {
        if (modLaser::bRunning && drawnFrom.isEmpty()) {
            drawnFrom = window->pic.size();
            window->mnuStopClick();
        }
    });
    watch.start();
    choose(path);

    if (during == QLatin1String("start")) {
        // Not the picture that was in when the start was pressed.
        QCOMPARE(drawnFrom, QSize(8000, 6000));
        QCOMPARE(window->pic.size(), QSize(8000, 6000));
    } else if (during == QLatin1String("events")) {
        QVERIFY(postedRan);
        QVERIFY(timerRan);
        QCOMPARE(window->pic.size(), QSize(8000, 6000));
        QVERIFY(drawnFrom.isEmpty());
    } else {
        QVERIFY(drawnFrom.isEmpty());
        QVERIFY(during != QLatin1String("cancel") || progressShown);
        // After a cancel or a close the source must be the built-in picture, pixel for pixel, and
        // no message may have come.
        QCOMPARE(window->pic.size(), QSize(180, 67));
        QCOMPARE(window->pic.Picture(), builtInPicture());
    }
    QVERIFY(message->isEmpty());
    QVERIFY(window->mnuChangePic->isEnabled());
}

// One decoder runs at a time: a load behind one whose decoder still runs
// after a cancel says that it waits, then opens its own file; cancelled
// while it waits, it never opens the file.
void TestPictures::loadBehindAbandonedOne_data()
{
    QTest::addColumn<bool>("cancelWhileWaiting");
    QTest::newRow("waits, then opens") << false;
    QTest::newRow("cancelled while it waits: its file is never opened") << true;
}

void TestPictures::loadBehindAbandonedOne()
{
    QFETCH(bool, cancelWhileWaiting);
    const QString flood = scanFlood();
    // The waiting row needs a picture that decodes slowly, so that the progress window gets to
    // show its second label. The cancelled row only needs a file whose opening can be noticed.
    const QString next = cancelWhileWaiting ? dir.filePath(QStringLiteral("next.bmp")) : slowPicture();
    QVERIFY(!flood.isEmpty() && !next.isEmpty());
    if (cancelWhileWaiting)
        QVERIFY(writeFile(next, encoded(filled(QSize(12, 8), qRgb(0, 128, 255)), "BMP")));
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watcher >= 0);
    const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });
    // The watch is added after the file is written, since inotify needs an existing file and the
    // test's own writing must not count as an opening.
    QVERIFY(inotify_add_watch(watcher, QFile::encodeName(next).constData(), IN_OPEN) >= 0);
    // Tells whether the file was opened since the last call, because reading takes the events out
    // of the queue. The descriptor does not block, so with no events read() fails at once and the
    // answer is false.
    const auto opened = [watcher] {
        alignas(inotify_event) char events[4096];
        return ::read(watcher, events, sizeof events) > 0;
    };
    const auto message = answerNextMessage(window.get());

    // Leaves behind a decoder that goes on working after its load was cancelled; the next load has
    // to queue behind it. The label proves that decoding had begun before the cancel.
    QVERIFY(chooseAndCancelWhileDecoding(flood).contains(QStringLiteral("Opening flood.jpg …")));
    QCOMPARE(window->pic.Picture(), builtInPicture());

    const QString waiting = QStringLiteral("Waiting for the picture opened before to let go…");
    // Its button, shown or not yet (the window shows after 0.3 s).
    LoadWatch watch(*window, [&](const QProgressDialog &progress) {
        return cancelWhileWaiting && progress.labelText() == waiting;
    });
    choose(next);
    watch.stop();
    const QStringList labels = watch.labels();
    QCOMPARE(labels.value(0), waiting);

    if (cancelWhileWaiting) {
        QCOMPARE(labels, QStringList{ waiting });
        QCOMPARE(window->pic.Picture(), builtInPicture());
        // A load that was wrongly left in the queue would open its file only once the old decoder
        // is done, so checking before that would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(pictureloader::BackgroundLoad::running(), 0, 60000);
        QVERIFY(!opened());
        // Opened once the line is clear, and seen to be.
        choose(next);
        QCOMPARE(window->pic.size(), QSize(12, 8));
        // Shows that the inotify watch does report an opening; without this the check above would
        // also pass with a watch that never fires.
        QVERIFY(opened());
    } else {
        // The exact list also checks the order, and that no other label came between waiting and
        // opening.
        QCOMPARE(labels, (QStringList{ waiting, QStringLiteral("Opening slow.jpg …") }));
        QCOMPARE(window->pic.size(), QSize(8000, 6000));
    }
    QVERIFY(message->isEmpty());
}

// Every kind that decodes to something other than 32-bit RGB is converted
// before the window takes it: the drawing reads what it read before, the
// viewer shows what it showed before (the picture over black), and where
// every pixel is opaque the picture and its drawing are one copy.
void TestPictures::convertedKindsAsBefore_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("opaque");
    QImage picture(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) & 0xFF, (x + y) % 5 == 0 ? 90 : 255));
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    for (const ConvertedKind &kind : convertedKinds()) {
        QTest::newRow(kind.name) << kind.file(opaque) << true;
        const QByteArray translucent = kind.file(picture);
        // Some kinds cannot store transparency. Their file is decoded once here, and they get no
        // translucent row if the alpha did not survive.
        if (QImage::fromData(translucent).hasAlphaChannel())
            QTest::addRow("%s, some pixels translucent", kind.name) << translucent << false;
    }
}

void TestPictures::convertedKindsAsBefore()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, opaque);
    const QImage decoded = QImage::fromData(file);
    QVERIFY(!decoded.isNull());
    // Guards the purpose of the test: a kind that already decodes to 32-bit RGB would need no
    // conversion and prove nothing.
    QVERIFY(decoded.format() != QImage::Format_RGB32);
    QImage overBlack(decoded.size(), QImage::Format_RGB32);
    overBlack.fill(Qt::black);
    // The viewer blends the picture over black, while the drawing below takes the colours with the
    // alpha dropped. In a kind that keeps both, pixel (30, 0) has red 210 and alpha 90: the viewer
    // shows about 74, the drawing reads 210.
    QPainter(&overBlack).drawImage(0, 0, decoded);

    const QString path = dir.filePath(QStringLiteral("kind"));
    QVERIFY(writeFile(path, file));
    choose(path);
    QCOMPARE(window->pic.size(), decoded.size());
    QCOMPARE(window->pic.image(), decoded.convertToFormat(QImage::Format_RGB32));
    if (opaque) {
        // For an opaque picture the converted image serves both purposes, so no second copy may
        // exist. A translucent one must keep its alpha for the viewer and so needs a drawing of
        // its own.
        QCOMPARE(window->pic.Picture().format(), QImage::Format_RGB32);
        QVERIFY(!window->pic.ownsDrawing());
    } else {
        QCOMPARE(window->pic.Picture(), decoded);
    }
    window->mnuView->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window->viewer()));
    QCOMPARE(window->viewer()->board->grab().toImage().convertToFormat(QImage::Format_RGB32), overBlack);
}

// Once the file is decoded (and closed), the conversion to what the source
// draws on still takes a while for a large picture: a posted event and a
// timer run on the window's thread meanwhile, before the picture is in.
void TestPictures::conversionLeavesWindowFree_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    // One bit per pixel is 8 MiB in memory and grows to 256 MiB at 32 bits, so the conversion
    // takes long enough for events to run during it.
    QImage mono(8192, 8192, QImage::Format_Mono);
    for (int y = 0; y < mono.height(); ++y)
        std::memset(mono.scanLine(y), (y / 64) % 2 ? 0x0F : 0xF0, size_t(mono.bytesPerLine()));
    QTest::newRow("1-bit PBM, 8192 x 8192, one copy") << encoded(mono, "PBM") << mono.size();
    QImage translucent(4096, 4096, QImage::Format_ARGB32);
    translucent.fill(qRgba(200, 40, 90, 255));
    // Every 16th row is translucent, which is enough to make the whole picture need a drawing
    // apart from it.
    for (int y = 0; y < translucent.height(); y += 16)
        std::fill_n(reinterpret_cast<QRgb *>(translucent.scanLine(y)), translucent.width(), qRgba(10, 20, 30, 100));
    QTest::newRow("RGBA PNG, 4096 x 4096, translucent rows") << encoded(translucent, "PNG") << translucent.size();
}

void TestPictures::conversionLeavesWindowFree()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    const QString path = dir.filePath(QStringLiteral("large"));
    QVERIFY(writeFile(path, file));
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watcher >= 0);
    const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });
    // Reports when a reader closes the file, which marks the end of decoding and the start of the
    // conversion.
    QVERIFY(inotify_add_watch(watcher, QFile::encodeName(path).constData(), IN_CLOSE_NOWRITE) >= 0);

    const qint64 before = window->pic.Picture().cacheKey();
    // The source's cacheKey changes when the new picture is taken over; until then the load is
    // still under way.
    const auto pictureStillOut = [&] { return window->pic.Picture().cacheKey() == before; };
    bool decoded = false;
    bool postedRan = false;
    bool timerRan = false;
    QObject receiver;
    QTimer watch;
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, &receiver, [&] {
        alignas(inotify_event) char events[4096];
        // Waits for the file to be closed while the old picture is still in, the gap in which the
        // conversion runs. Without such a gap decoded stays false and the test fails.
        if (::read(watcher, events, sizeof events) <= 0 || !pictureStillOut())
            return;
        decoded = true;
        watch.stop();
        QMetaObject::invokeMethod(&receiver, [&] { postedRan = pictureStillOut(); }, Qt::QueuedConnection);
        QTimer::singleShot(1, &receiver, [&] { timerRan = pictureStillOut(); });
    });
    watch.start();
    choose(path);
    QCOMPARE(window->pic.size(), size);
    QVERIFY(decoded);
    QVERIFY(postedRan);
    QVERIFY(timerRan);
}

// What the dialog's file-type box offers, first entry chosen: the
// descriptions as they stand, and a catch-all unless the filter has one.
void TestPictures::dialogFileTypes_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("types");

    QTest::newRow("resource 101, then all files")
        << resources::LoadResString(101) << QStringList{ "Graphic Files (*.bmp*; *.jpg*; *.gif*)", "All Files (*)" };
    // The filter alternates descriptions and patterns, divided by bars. Only the descriptions
    // appear in the box, and All Files is added at the end because no pattern here matches
    // everything.
    QTest::newRow("entries in their order")
        << "Bitmaps|*.bmp|Photos|*.jpg;*.jpeg" << QStringList{ "Bitmaps", "Photos", "All Files (*)" };
    QTest::newRow("its own entry for all files")
        << "Bitmaps|*.bmp|Everything|*" << QStringList{ "Bitmaps", "Everything" };
}

void TestPictures::dialogFileTypes()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, types);

    CommonDialog cmn;
    cmn.Filter = filter;
    std::unique_ptr<QFileDialog> dialog(cmn.createDialog(nullptr));
    // Finds the box by the name that Qt's own dialog gives it. A native system dialog would have
    // no such child, and the check below would fail.
    auto *box = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(box);
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown << box->itemText(i);
    QCOMPARE(shown, types);
    QCOMPARE(box->currentIndex(), 0);
}

// Resource 101's patterns match whatever the case; All Files, chosen as a
// user does, lists the names they leave out.
void TestPictures::dialogFilterMatchesAnyCase()
{
    const QString filter = resources::LoadResString(101);
    QTemporaryDir files;
    // The resource's patterns end in a star, so c.bmpx matches *.bmp*. d.jpeg does not, as it
    // contains no ".jpg", and appears only under All Files.
    for (const char *name : { "PHOTO.JPG", "a.gif", "b.bmp", "c.bmpx", "d.jpeg", "e.png", "f.txt", "g.GiF" })
        QVERIFY(writeFile(files.filePath(name), "x"));

    CommonDialog cmn;
    cmn.DialogTitle = QStringLiteral("Change Picture");
    cmn.Filter = filter;
    cmn.FileName = files.filePath("a.gif");
    std::unique_ptr<QFileDialog> dialog(cmn.createDialog(nullptr));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    QVERIFY(list);

    const auto shown = [&] {
        QStringList names;
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row)
            names << list->model()->index(row, 0, root).data().toString();
        names.sort();
        return names;
    };
    // The dialog's model reads the folder in the background, so the list is polled until it is
    // right. Sorting puts capitals before small letters, hence PHOTO.JPG first.
    QTRY_COMPARE(shown(), (QStringList{ "PHOTO.JPG", "a.gif", "b.bmp", "c.bmpx", "g.GiF" }));

    auto *box = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(box);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentText(), QStringLiteral("All Files (*)"));
    QTRY_COMPARE(shown(), (QStringList{ "PHOTO.JPG", "a.gif", "b.bmp", "c.bmpx", "d.jpeg", "e.png", "f.txt", "g.GiF" }));
}

// A file dropped on the window opens as Change Picture opens the file a
// user chose; anything that is not a local file is refused without a word.
void TestPictures::droppedFiles_data()
{
    QTest::addColumn<QStringList>("dropped"); // file names in the test's folder, or whole URLs
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QColor>("source"); // the source picture's colour afterwards; invalid: the built-in one
    QTest::addColumn<bool>("message");

    QTest::newRow("a picture file") << QStringList{ "red.bmp" } << true << QColor(Qt::red) << false;
    QTest::newRow("two picture files: the first") << QStringList{ "blue.png", "red.bmp" } << true << QColor(Qt::blue) << false;
    QTest::newRow("a file that is no picture") << QStringList{ "notes.txt" } << true << QColor() << true;
    QTest::newRow("a web address") << QStringList{ "https://example.org/red.bmp" } << false << QColor() << false;
    QTest::newRow("a web address, then a picture file") << QStringList{ "https://example.org/red.bmp", "red.bmp" } << false << QColor() << false;
    QTest::newRow("text, no file") << QStringList() << false << QColor() << false;
}

void TestPictures::droppedFiles()
{
    QFETCH(QStringList, dropped);
    QFETCH(bool, accepted);
    QFETCH(QColor, source);
    QFETCH(bool, message);

    QVERIFY(writeFile(dir.filePath(QStringLiteral("red.bmp")), encoded(filled(QSize(7, 5), qRgb(255, 0, 0)), "BMP")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("blue.png")), encoded(filled(QSize(6, 3), qRgb(0, 0, 255)), "PNG")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("notes.txt")), "not a picture"));
    QMimeData data;
    QList<QUrl> urls;
    // A colon marks an entry as a whole URL; the plain file names used here have none and become
    // local files in the test's folder.
    for (const QString &item : dropped)
        urls << (item.contains(QLatin1Char(':')) ? QUrl(item) : QUrl::fromLocalFile(dir.filePath(item)));
    // A drag without URLs carries text that happens to be the name of an existing picture. It must
    // be refused all the same.
    if (urls.isEmpty())
        data.setText(QStringLiteral("red.bmp"));
    else
        data.setUrls(urls);

    const auto answered = answerNextMessage(window.get());
    // The events are sent straight to the window, so the board's centre has to be given in the
    // window's coordinates.
    const QPoint onBoard = window->board->mapTo(window.get(), window->board->rect().center());
    QDragEnterEvent enter(onBoard, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // As in a real drag, the drop follows only if the window accepted the drag on entering.
    if (accepted) {
        QDropEvent drop(QPointF(onBoard), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        QVERIFY(drop.isAccepted());
    }
    // The load runs after the drop; a message would come within this time.
    QTest::qWait(300);
    QCOMPARE(!answered->isEmpty(), message);
    if (message)
        QVERIFY2(answered->contains(QLatin1String("notes.txt")), qPrintable(*answered));
    if (source.isValid()) {
        // BMP and PNG keep colours exactly, so no tolerance is needed here, unlike for the JPEG
        // rows above.
        QCOMPARE(PictureSurface::toRgb(window->pic.Point(0, 0)), source.rgb());
        QCOMPARE(window->cmn.FileName, urls.first().toLocalFile());
    } else {
        QCOMPARE(window->pic.Picture(), builtInPicture());
    }
}

void TestPictures::pictureChangedDuringDrawing()
{
    const QString path = dir.filePath("during.bmp");
    QVERIFY(writeFile(path, encoded(filled(QSize(50, 40), qRgb(255, 255, 255)), "BMP")));
    // Set up before the click, because the click returns only after the whole drawing is done,
    // with the change of picture happening inside it.
    duringDrawing(100, [&] { choose(path); });
    QTest::mouseClick(window->cmdAction[1], Qt::LeftButton);

    QVERIFY(!modLaser::bRunning);
    QCOMPARE(window->pic.size(), QSize(50, 40));
    // The sweep went on with the new picture, still over the old width.
    QCOMPARE(window->board->surface().Point(40, 39), 0xFFFFFF);
    // The new picture is 40 pixels high, so row 39 is its last and shows white, while row 45 lies
    // below it but still within the old height of 67 and must be black.
    QCOMPARE(window->board->surface().Point(40, 45), 0);
    QCOMPARE(modLaser::lProgress, 358);
}

void TestPictures::viewerShowsWholePicture()
{
    window->mnuView->trigger();
    frmVeiw *viewer = window->viewer();
    QVERIFY(viewer);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->windowTitle(), QStringLiteral("View Selected Picture"));
    // The window is exactly as large as the picture, without any margin, and the board fills it.
    QCOMPARE(viewer->size(), QSize(180, 67));
    QCOMPARE(viewer->board->geometry(), QRect(0, 0, 180, 67));
    QVERIFY(viewer->windowFlags() & Qt::Tool);
    QVERIFY(!(viewer->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!viewer->windowIcon().isNull());
    // The very picture of the source, not a copy; the laser's band never shows.
    QCOMPARE(viewer->board->Picture().cacheKey(), window->pic.Picture().cacheKey());
    QCOMPARE(viewer->grab().toImage().convertToFormat(QImage::Format_RGB32), builtInPicture());
}

void TestPictures::viewerOnceAndRefitted()
{
    window->mnuView->trigger();
    frmVeiw *viewer = window->viewer();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    viewer->move(120, 90);
    // Counts from after the viewer is first shown, so its first sizing is left out. Viewing the
    // same picture again must then give 0, and a picture of another size exactly 1.
    QSignalSpy resized(viewer->board, &ViewerBoard::resized);
    window->mnuView->trigger();
    QCOMPARE(window->viewer(), viewer);
    QCOMPARE(resized.count(), 0);
    int viewers = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        viewers += qobject_cast<frmVeiw *>(widget) && widget->isVisible();
    QCOMPARE(viewers, 1);

    const QString path = dir.filePath("tall.bmp");
    QVERIFY(writeFile(path, encoded(filled(QSize(40, 300), qRgb(255, 0, 255)), "BMP")));
    choose(path);
    window->mnuView->trigger();
    QCOMPARE(resized.count(), 1);
    QCOMPARE(viewer->size(), QSize(40, 300));
    // Refitting keeps the place the user moved the viewer to, as long as the new size still fits
    // on the screen.
    QCOMPARE(viewer->pos(), QPoint(120, 90));

    // A picture that does not fit takes the whole available area, so the
    // window moves into it.
    window->pic.setPicture(filled(viewer->screen()->availableGeometry().size() * 2, qRgb(0, 0, 255)));
    window->mnuView->trigger();
    QCOMPARE(viewer->frameGeometry(), viewer->screen()->availableGeometry());
}

void TestPictures::viewerFitsAvailableArea_data()
{
    // The picture's size beyond the room the available area leaves inside
    // the frame, in pixels and in scroll bars' extents.
    QTest::addColumn<QSize>("beyond");
    QTest::addColumn<QSize>("bars");
    QTest::addColumn<bool>("across"); // scrolls left and right
    QTest::addColumn<bool>("down");

    QTest::newRow("exactly the room: as any picture") << QSize(0, 0) << QSize(0, 0) << false << false;
    QTest::newRow("one pixel too wide") << QSize(1, -300) << QSize(0, 0) << true << false;
    QTest::newRow("one pixel too high") << QSize(-300, 1) << QSize(0, 0) << false << true;
    QTest::newRow("one pixel too wide and too high") << QSize(1, 1) << QSize(0, 0) << true << true;
    // The bar along the bottom then leaves too little height.
    QTest::newRow("one pixel too wide, a bar short of too high") << QSize(1, 1) << QSize(0, -1) << true << true;
    // The picture leaves exactly a bar's extent free both ways, and since it fits, no bar may take
    // that space.
    QTest::newRow("a bar short of too wide and of too high") << QSize(0, 0) << QSize(-1, -1) << false << false;
    QTest::newRow("far larger") << QSize(2000, 1500) << QSize(0, 0) << true << true;
}

// A picture that would take the window past the screen's available area
// gets the largest window that fits, frame included, and scrolls at one
// picture pixel per pixel; the window shows the picture's top-left, never
// black beside it, and all of it in a direction that does not scroll.
void TestPictures::viewerFitsAvailableArea()
{
    QFETCH(QSize, beyond);
    QFETCH(QSize, bars);
    QFETCH(bool, across);
    QFETCH(bool, down);

    const QRect available = window->screen()->availableGeometry();
    // Taken from the main window because the viewer does not exist yet; the test checks below that
    // the viewer's frame has the same margins.
    const QMargins frame = window->windowHandle()->frameMargins();
    QScrollBar probe(Qt::Vertical);
    const QSize barExtents(probe.sizeHint().width(), QScrollBar(Qt::Horizontal).sizeHint().height());
    const QSize room = available.size().shrunkBy(frame);
    const QSize size(room.width() + beyond.width() + bars.width() * barExtents.width(),
                     room.height() + beyond.height() + bars.height() * barExtents.height());
    // Each pixel is random, so a shift by one pixel, any scaling or an unpainted strip shows up in
    // the comparison.
    const QImage picture = randomPicture(size, 5);
    window->pic.setPicture(picture);
    window->mnuView->trigger();
    frmVeiw *viewer = window->viewer();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->windowHandle()->frameMargins(), frame);

    QVERIFY2(available.contains(viewer->frameGeometry()), qPrintable(QStringLiteral("the viewer's frame at %1, %2, %3 x %4")
        .arg(viewer->frameGeometry().x()).arg(viewer->frameGeometry().y())
        .arg(viewer->frameGeometry().width()).arg(viewer->frameGeometry().height())));
    QCOMPARE(viewer->pictureArea->horizontalScrollBar()->isVisible(), across);
    QCOMPARE(viewer->pictureArea->verticalScrollBar()->isVisible(), down);
    const QWidget *viewport = viewer->pictureArea->viewport();
    // Where the picture scrolls, the window must use all of the available length. Where it does
    // not, the viewport must match the picture, so that nothing is cut off and no black shows
    // beside it.
    if (across)
        QCOMPARE(viewer->frameGeometry().width(), available.width());
    else
        QCOMPARE(viewport->width(), picture.width());
    if (down)
        QCOMPARE(viewer->frameGeometry().height(), available.height());
    else
        QCOMPARE(viewport->height(), picture.height());
    if (!across && !down)
        QCOMPARE(viewer->size(), picture.size());

    const auto shown = [viewer, viewport] {
        // Takes the window's content from the screen instead of asking the widget to render
        // itself, so it sees only what has really been painted. The copy leaves out the scroll
        // bars.
        const QImage inside = viewer->screen()->grabWindow(viewer->winId()).toImage();
        return inside.copy(QRect(viewport->mapTo(viewer, QPoint(0, 0)), viewport->size())).convertToFormat(QImage::Format_RGB32);
    };
    QTRY_COMPARE(shown(), picture.copy(QRect(QPoint(0, 0), viewport->size())));
    // Scrolled to the end, the bottom-right corner shows, still pixel for pixel.
    viewer->pictureArea->horizontalScrollBar()->setValue(INT_MAX);
    // The scroll bar limits the value to its maximum, so INT_MAX means the very end without
    // computing it.
    viewer->pictureArea->verticalScrollBar()->setValue(INT_MAX);
    // With 1001 pixels in a viewport of 985 the visible part starts at 16. In a direction that
    // does not scroll, both lengths are equal and it starts at 0.
    const QRect end(QPoint(picture.width() - viewport->width(), picture.height() - viewport->height()), viewport->size());
    QTRY_COMPARE(shown(), picture.copy(end));
}

void TestPictures::viewerKeepsItsPictureUntilViewedAgain()
{
    window->mnuView->trigger();
    frmVeiw *viewer = window->viewer();
    const qint64 shown = viewer->board->Picture().cacheKey();
    const QString path = dir.filePath("next.bmp");
    QVERIFY(writeFile(path, encoded(filled(QSize(25, 15), qRgb(0, 255, 0)), "BMP")));
    choose(path);
    // Changing the source leaves an open viewer alone, both its picture and its size; only the
    // View menu brings it up to date.
    QCOMPARE(viewer->board->Picture().cacheKey(), shown);
    QCOMPARE(viewer->size(), QSize(180, 67));
    window->mnuView->trigger();
    QCOMPARE(viewer->board->Picture().cacheKey(), window->pic.Picture().cacheKey());
    QCOMPARE(viewer->size(), QSize(25, 15));
}

void TestPictures::viewerClosesOnClickAndReopens_data()
{
    QTest::addColumn<bool>("escape"); // else a click on the picture

    QTest::newRow("click on the picture") << false;
    // Sent where the keyboard is, the picture's scroll area.
    QTest::newRow("Escape") << true;
}

void TestPictures::viewerClosesOnClickAndReopens()
{
    QFETCH(bool, escape);

    window->mnuView->trigger();
    // Becomes null by itself when the viewer is deleted, which the last check waits for.
    QPointer<frmVeiw> viewer = window->viewer();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    if (escape)
        QTest::keyClick(viewer->pictureArea, Qt::Key_Escape);
    else
        QTest::mouseClick(viewer->board, Qt::LeftButton, Qt::NoModifier, QPoint(90, 30));
    // Closing hides the viewer and makes the window forget it at once, but the object itself is
    // deleted later through the event loop. That is why it can still be asked here.
    QVERIFY(!viewer->isVisible());
    QVERIFY(!window->viewer());

    window->mnuView->trigger();
    QVERIFY(window->viewer());
    QVERIFY(window->viewer() != viewer);
    QVERIFY(window->viewer()->isVisible());
    QTRY_VERIFY(!viewer);
}

void TestPictures::viewerDuringDrawing()
{
    // Opening the viewer in the middle of a drawing must neither stop nor hold up the drawing,
    // which still has to reach its final progress.
    duringDrawing(3000, [&] { window->mnuView->trigger(); });
    QTest::mouseClick(window->cmdAction[0], Qt::LeftButton);
    QVERIFY(window->viewer() && window->viewer()->isVisible());
    QCOMPARE(modLaser::lProgress, 99);
    QCOMPARE(window->board->surface().Point(179, 66), 0);
}

void TestPictures::viewerKeepsProgramRunning()
{
    window->mnuView->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(window->viewer()));
    // With this set, exec() returns when the last visible window closes, so the order of the
    // closings decides when the program ends.
    QApplication::setQuitOnLastWindowClosed(true);
    bool runningAfterMainClosed = false;
    QTimer::singleShot(0, qApp, [&] {
        window->close();
        // If closing the main window ended the program, the loop would be gone before these 50 ms
        // are over and the flag would stay false.
        QTimer::singleShot(50, qApp, [&] {
            runningAfterMainClosed = true;
            window->viewer()->close();
        });
    });
    // A way out if the loop does not end by itself: the exit code 1 then fails the comparison with
    // 0, and the test does not hang.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(runningAfterMainClosed);
}

// The first paint of a window as large as the screen touches a buffer as
// large: the viewer paints its picture a part at a time, and the window's
// thread runs events in between until all of it shows. A scroll meanwhile
// leaves nothing unpainted.
void TestPictures::viewerShowsLargePictureInParts()
{
    const QImage picture = randomPicture(QSize(4096, 2400), 11);
    window->pic.setPicture(picture);
    window->mnuView->trigger();
    frmVeiw *viewer = window->viewer();
    const QWidget *viewport = viewer->pictureArea->viewport();
    const auto shown = [viewer, viewport] {
        const QImage inside = viewer->screen()->grabWindow(viewer->winId()).toImage();
        return inside.copy(QRect(viewport->mapTo(viewer, QPoint(0, 0)), viewport->size())).convertToFormat(QImage::Format_RGB32);
    };
    const auto from = [&](QPoint topLeft) { return picture.copy(QRect(topLeft, viewport->size())); };
    // On the 3840 x 2160 screen made in main() the picture can scroll by at least 256 and 240
    // pixels, so both values are reached without being cut short.
    const QPoint scrolled(150, 230);
    bool painted = false;
    // Unset until the call has run, so that the test can tell "not yet asked" from "asked, and not
    // everything was shown".
    std::optional<bool> allShownAtEvent;
    std::optional<bool> allShownAtTimer;
    QObject receiver;
    struct FirstPaint : QObject
    {
        std::function<void()> then;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Acts on the first paint only: the function is taken out before it is called, so
            // later paints find nothing to do. Returning false lets the board paint as usual.
            if (event->type() == QEvent::Paint && then)
                std::exchange(then, nullptr)();
            return false;
        }
    } firstPaint;
    firstPaint.then = [&] {
        painted = true;
        // Queued during the first paint, so it runs as soon as that paint returns to the event
        // loop. The picture must be incomplete at that point, or the thread was held until all was
        // painted.
        QMetaObject::invokeMethod(&receiver, [&] { allShownAtEvent = shown() == from(QPoint(0, 0)); }, Qt::QueuedConnection);
        QTimer::singleShot(1, &receiver, [&] {
            allShownAtTimer = shown() == from(QPoint(0, 0));
            // Scrolls while parts are still missing, so that parts waiting to be painted move
            // along with the picture and must not be lost.
            viewer->pictureArea->horizontalScrollBar()->setValue(scrolled.x());
            viewer->pictureArea->verticalScrollBar()->setValue(scrolled.y());
        });
    };
    // The viewer has been triggered but its paint comes with the event loop, so the filter must be
    // in place before the wait below lets events run.
    viewer->board->installEventFilter(&firstPaint);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    // Asks for more than 4,194,304 pixels, well above the size at which painting is split. The
    // screen from main() has 8,294,400, while an ordinary small one fails here with a clear
    // reason.
    QVERIFY2(qint64(viewport->width()) * viewport->height() > 4 << 20, "the screen is too small for painting in parts");
    QTRY_VERIFY(allShownAtEvent && allShownAtTimer);
    QVERIFY(painted);
    QVERIFY(!*allShownAtEvent);
    QVERIFY(!*allShownAtTimer);
    QTRY_VERIFY_WITH_TIMEOUT(shown() == from(scrolled), 20000);
    QCOMPARE(viewer->board->Picture().cacheKey(), window->pic.Picture().cacheKey());
}

// The viewer paints more than a million pixels a part at a time: the
// offscreen screen is made as large as a 4K display, so that a window filling
// it has several times that many.
int main(int argc, char *argv[])
{
    QTemporaryDir screens;
    // Only the plain offscreen platform is changed; a real display, or an offscreen setup with its
    // own options, is used as it is.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.isValid()) {
        const QString path = screens.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)
            && file.write(R"({"screens":[{"name":"large","x":0,"y":0,"width":3840,"height":2160,)"
                          R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})") > 0) {
            // The file must be complete on disk and the variable set before QApplication is
            // created, because the platform reads both while starting. If the write fails, the
            // default screen stays.
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
        }
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestPictures test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pictures.moc"
