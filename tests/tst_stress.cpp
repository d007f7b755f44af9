/*
 * Disturbs running drawings with clicks, menu actions, picture changes and window closing, then
 * checks that the state and the pixels still come out right. A drawing pumps the event loop while
 * it draws, and a PixelHook callback runs along with it. That callback mostly posts an action
 * instead of performing it, so the action arrives from the event loop, on top of the drawing still
 * on the stack, and may start another drawing there. Counters and flags captured by reference tie
 * these nested levels together. They must be updated before a click, because the click may not
 * return until further drawings have run inside it.
 */
#include "render/modlaser.h"
#include "support/window.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace support;

namespace {

// How far the stack has reached below the first place it was sampled.
struct StackReach
{
    // Takes the address of a local as the current stack position, on the assumption that the stack
    // grows downwards. The first call sets the reference point. With first at 1000, a sample at
    // 600 gives a reach of 400, and one at 1200 gives 0 because std::min clamps it.
    void sample()
    {
        const char probe = 0;
        const auto here = quintptr(&probe);
        if (!first)
            first = here;
        deepest = std::max(deepest, first - std::min(first, here));
    }
    quintptr first = 0;
    quintptr deepest = 0;
};

// Runs `action` from the event loop, as a user's input arrives there; it is
// dropped if `context` dies first.
void post(QObject *context, std::function<void()> action)
{
    // A queued call returns at once even within one thread, and the action runs when events are
    // next processed. The tests pass a local QObject as context, so an action left over when a
    // test returns does not run on its dead locals.
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

// The result doubles as the index of the panel's button and lists: 0 for the laser, 1 for the
// sweep. isVisible is also false while a parent is hidden, so this needs a window that is shown.
int shownPanel(const frmMain &window)
{
    return window.frmProps[0]->isVisible() ? 0 : 1;
}

} // namespace

// init and cleanup run around each data row, so a row starts from its own window. The modLaser
// flags and pixelsPumped do not belong to a window, which is why the tests measure pixels from the
// count they find at their start.
class TestStress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nestedStartsInARow_data();
    void nestedStartsInARow();
    void endlessClickingStaysOnTheStack();
    void randomEventsDuringDrawings_data();
    void randomEventsDuringDrawings();
    void closedDuringEvent_data();
    void closedDuringEvent();

private:
    void click(int index) { QTest::mouseClick(window->cmdAction[index], Qt::LeftButton); }
    void choose(const QString &path) { support::choose(*window, path); }
    // The last start's laser drawing ran to its end and nothing runs any more;
    // the laser drawings before it left the band on the source, so a sweep
    // shows it too.
    void expectLastDrawingComplete()
    {
        QVERIFY(!modLaser::bRunning);
        QVERIFY(!window->mnuStop->isEnabled());
        QCOMPARE(modLaser::lProgress, 99);
        // The laser's picture is expected even after a sweep. With 200 alternating starts, the
        // last has index 199, which is odd and so a sweep.
        QCOMPARE(boardRegion(*window), builtInDrawing(true, false));
        expectDoneCaptionWithinTwoTicks();
    }
    // The caption is the timer's: two of its ticks after a drawing ended it says so.
    void expectDoneCaptionWithinTwoTicks()
    {
        QSignalSpy ticks(window->tmrRun, &QTimer::timeout);
        QVERIFY(ticks.wait(5000));
        if (window->windowTitle() != doneCaption)
            QVERIFY(ticks.wait(5000));
        QCOMPARE(window->windowTitle(), doneCaption);
    }

    QTemporaryDir dir;
    std::unique_ptr<frmMain> window;
};

void TestStress::initTestCase()
{
    QVERIFY(dir.isValid());
    initWindowSuite();
}

void TestStress::init()
{
    initWindow(window);
}

void TestStress::cleanup()
{
    cleanupWindow(window);
}

void TestStress::nestedStartsInARow_data()
{
    QTest::addColumn<bool>("alternate");
    QTest::newRow("the laser restarted by its own button") << false;
    QTest::newRow("laser and sweep buttons taking turns") << true;
}

// Every start is a click that arrives while the previous drawing pumps its
// events, so 200 drawings and their event loops are on the stack at once.
void TestStress::nestedStartsInARow()
{
    QFETCH(bool, alternate);
    const int wanted = 200;
    // Has to be shorter than a whole drawing, or the drawing would end before the next click and
    // the nesting would break off.
    const int pixelsBeforeNext = 37;

    QObject scope;
    int started = 0;
    int depth = 0;
    int deepest = 0;
    int pixelsOfNewest = 0;
    // The hook may run again between the posting of a click and its arrival; the flag keeps it
    // from queueing a second one.
    bool clickPending = false;
    // How far the stack reaches between the first drawing's pump and the last one's.
    StackReach stack;
    // Failures are collected here, because a QVERIFY inside a lambda would leave only that lambda
    // while the nested drawings went on. The list is checked once the stack has unwound.
    QStringList problems;

    // Shows the right panel, then clicks its button. The click runs the drawing, whose hook posts
    // the next start, so this lambda re-enters itself from within click(). Depth therefore goes 1,
    // 2, 3 up to 200 before the first --depth is reached, and the calls then return from the
    // innermost outwards.
    const auto startNext = [&] {
        const int index = alternate ? started % 2 : 0;
        if (index == 0)
            window->mnuLaser->trigger();
        else
            window->mnuSweep->trigger();
        ++started;
        pixelsOfNewest = 0;
        deepest = std::max(deepest, ++depth);
        click(index);
        --depth;
        // Each start returns once its drawing, and every one inside it, ended.
        if (modLaser::bRunning || window->mnuStop->isEnabled())
            problems << QStringLiteral("start %1 returned with the drawing still marked running").arg(started);
    };
    // The order of the conditions matters: pixels are counted only while no click is pending. The
    // 37th counted pixel posts the next start, and after 200 starts the newest drawing is left to
    // finish.
    const PixelHook hook([&] {
        stack.sample();
        if (started >= wanted || clickPending || ++pixelsOfNewest < pixelsBeforeNext)
            return;
        if (!modLaser::bRunning || !window->mnuStop->isEnabled())
            problems << QStringLiteral("drawing %1 not marked running while it draws").arg(started);
        clickPending = true;
        post(&scope, [&] {
            // Cleared before the start, not after it: startNext returns only when the nested
            // drawings have ended, and their hook calls need the flag down to go on.
            clickPending = false;
            startNext();
        });
    });

    startNext();
    qInfo("%d nested drawings took %lld KiB of stack", deepest, qlonglong(stack.deepest / 1024));

    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 5).join(QLatin1Char('\n'))));
    QCOMPARE(started, wanted);
    // Equal only if each start came while the drawings before it were still on the stack; one
    // start made after they had returned would lower it.
    QCOMPARE(deepest, wanted);
    expectLastDrawingComplete();
}

// Far more nested starts than a stack holds drawings (about 3 300 natively):
// the deepest ones wait for the drawing inside which they were clicked to
// stop, so clicking on for as long as anyone likes never crashes, and each
// click still ends in its own drawing.
void TestStress::endlessClickingStaysOnTheStack()
{
    const int wanted = 5000;
    const int pixelsBeforeNext = 11;

    QObject scope;
    int started = 0;
    int pixelsOfNewest = 0;
    bool clickPending = false;
    StackReach stack;

    const PixelHook hook([&] {
        stack.sample();
        if (started >= wanted || clickPending || ++pixelsOfNewest < pixelsBeforeNext)
            return;
        clickPending = true;
        post(&scope, [&] {
            clickPending = false;
            ++started;
            pixelsOfNewest = 0;
            click(0);
        });
    });

    ++started;
    click(0);
    qInfo("%d starts, %lld KiB of stack at most", started, qlonglong(stack.deepest / 1024));

    QCOMPARE(started, wanted);
    // The limit is 4194304 bytes. If every start stayed on the stack, the reach would grow with
    // the number of clicks, so a fixed limit shows that the deepest starts do wait.
    QVERIFY2(stack.deepest < 4u * 1024 * 1024, qPrintable(QString::number(stack.deepest)));
    expectLastDrawingComplete();
}

void TestStress::randomEventsDuringDrawings_data()
{
    // The seed drives the random events. The other four columns are used only for the two exact
    // drawings at the end.
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("laserRow");
    QTest::addColumn<bool>("laserInverted");
    QTest::addColumn<int>("sweepRow");
    QTest::addColumn<bool>("sweepInverted");

    QTest::newRow("then the laser from the bottom side, an inverted vertical sweep") << 0x5EED2024u << 2 << false << 1 << true;
    QTest::newRow("then the inverted laser from the corner, a horizontal sweep") << 0xC0FFEEu << 0 << true << 0 << false;
    QTest::newRow("then the inverted laser from the right side, a vertical sweep") << 20250611u << 1 << true << 1 << false;
}

// A few thousand user events at seeded random moments of drawings, each
// checked for what the user sees right after it; then one sweep and one
// laser drawing with known options on a known picture must come out exact.
void TestStress::randomEventsDuringDrawings()
{
    QFETCH(quint32, seed);
    QFETCH(int, laserRow);
    QFETCH(bool, laserInverted);
    QFETCH(int, sweepRow);
    QFETCH(bool, sweepInverted);
    const int totalEvents = 2500;
    const bool trace = qEnvironmentVariableIsSet("VELMORA_STRESS_TRACE");
    // A fixed seed makes the sequence repeatable. Each draw feeds the next, so adding or removing
    // one changes the events that follow it.
    QRandomGenerator random(seed);

    struct File
    {
        QString path;
        QSize size; // empty: the file is refused
    };
    QList<File> files;
    const auto addFile = [&](const QString &name, const QByteArray &bytes, QSize size) {
        const QString path = dir.filePath(name);
        QVERIFY(writeFile(path, bytes));
        files << File{ path, size };
    };
    addFile(QStringLiteral("small.bmp"), encoded(randomPicture(QSize(37, 23), 1), "BMP", 90), QSize(37, 23));
    addFile(QStringLiteral("photo.jpg"), encoded(randomPicture(QSize(64, 40), 2), "JPG", 90), QSize(64, 40));
    addFile(QStringLiteral("wide.bmp"), encoded(randomPicture(QSize(250, 30), 3), "BMP", 90), QSize(250, 30));
    addFile(QStringLiteral("tall.jpg"), encoded(randomPicture(QSize(20, 200), 4), "JPG", 90), QSize(20, 200));
    // 3000 bytes of 'x' are no image, and the empty size marks the file as one that must be
    // refused.
    addFile(QStringLiteral("bad.gif"), QByteArray(3000, 'x'), QSize());
    // Its size differs from that of the other files, so a picture left over from the random events
    // would be noticed.
    const QImage lastPicture = randomPicture(QSize(97, 53), 5);
    const QString lastPath = dir.filePath(QStringLiteral("last.bmp"));
    QVERIFY(writeFile(lastPath, encoded(lastPicture, "BMP", 90)));

    QObject scope;
    int step = 0;
    QString event;
    QStringList problems;
    int messagesExpected = 0;
    int messagesAnswered = 0;
    int starts = 0;
    int depth = 0;
    int deepest = 0;
    const qint64 firstPixel = pixelsPumped;
    const auto startDrawing = [&](int index) {
        ++starts;
        deepest = std::max(deepest, ++depth);
        click(index);
        --depth;
    };
    const auto where = [&] { return QStringLiteral("seed 0x%1, step %2 (%3)").arg(seed, 0, 16).arg(step).arg(event); };
    // where() reads step and event at the moment of the call. After a nested drawing returns, the
    // report therefore names the latest event, not the one that started the drawing. Ten reports
    // are kept at most.
    const auto expect = [&](bool ok, const QString &what) {
        if (!ok && problems.size() < 10)
            problems << where() + QStringLiteral(": ") + what;
    };

    const auto nextEvent = [&] {
        frmMain &w = *window;
        // 64 equally likely values share out the events: seven kinds get 7 values each, clicks on
        // the board get 8 (42 to 49), and clicks on the viewer get the last 7.
        const int kind = int(random.bounded(64u));
        if (kind < 7) {
            event = QStringLiteral("stop");
            w.mnuStop->trigger();
            // Stop has to take effect at once, although the stopped drawing is still on the stack
            // below this event.
            expect(!modLaser::bRunning, QStringLiteral("still running after Stop"));
        } else if (kind < 14) {
            const int index = shownPanel(w);
            event = QStringLiteral("restart with button %1").arg(index);
            startDrawing(index);
            // The drawing that this event interrupted has not returned yet, but it must not count
            // as running either: the restart replaced it.
            expect(!modLaser::bRunning && !w.mnuStop->isEnabled(), QStringLiteral("the restarted drawing did not end"));
        } else if (kind < 21) {
            // One value more than there are files: with five files, 0 to 4 pick a file and 5 means
            // cancel.
            const int pick = int(random.bounded(int(files.size()) + 1));
            // Equal cache keys mean the same image data, so a cancel or a refused file must leave
            // this very image in place, not merely one that looks alike.
            const QImage before = w.pic.Picture();
            if (pick == files.size()) {
                event = QStringLiteral("change picture, cancelled");
                choose(QString());
                expect(w.pic.Picture().cacheKey() == before.cacheKey(), QStringLiteral("a cancel changed the picture"));
            } else {
                const File &file = files.at(pick);
                event = QStringLiteral("change picture to %1").arg(QFileInfo(file.path).fileName());
                std::shared_ptr<QString> message;
                if (file.size.isEmpty()) {
                    // The answer has to be arranged before choose(), since the message box comes
                    // up inside that call. The text is read from the shared string afterwards.
                    ++messagesExpected;
                    message = answerNextMessage(&scope);
                }
                choose(file.path);
                if (file.size.isEmpty()) {
                    messagesAnswered += !message->isEmpty();
                    expect(message->contains(QFileInfo(file.path).fileName()), QStringLiteral("message: ") + *message);
                    expect(w.pic.Picture().cacheKey() == before.cacheKey(), QStringLiteral("a refused file changed the picture"));
                } else {
                    expect(w.pic.size() == file.size, QStringLiteral("the picture has not the file's size"));
                }
            }
        } else if (kind < 28) {
            const bool sweep = random.bounded(2u) == 1;
            event = sweep ? QStringLiteral("switch to sweep") : QStringLiteral("switch to laser");
            (sweep ? w.mnuSweep : w.mnuLaser)->trigger();
            expect(shownPanel(w) == int(sweep) && w.cir->isHidden() == sweep, QStringLiteral("wrong panel shown"));
        } else if (kind < 35) {
            const int panel = int(random.bounded(2u));
            const int row = int(random.bounded(w.lstChoices[panel]->count()));
            event = QStringLiteral("select row %1 of list %2").arg(row).arg(panel);
            w.lstChoices[panel]->setCurrentRow(row);
        } else if (kind < 42) {
            const int panel = int(random.bounded(2u));
            QListWidgetItem *item = w.lstOpts[panel]->item(0);
            event = QStringLiteral("toggle Inverted of panel %1").arg(panel);
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        } else if (kind < 50) {
            const QPoint point(int(random.bounded(401u)), int(random.bounded(241u)));
            const Qt::MouseButton button = random.bounded(3u) == 0 ? Qt::RightButton : Qt::LeftButton;
            event = QStringLiteral("click the board at %1, %2").arg(point.x()).arg(point.y());
            QTest::mouseClick(w.board->canvas(), button, Qt::NoModifier, point);
            expect(QPoint(w.iSourceX, w.iSourceY) == point, QStringLiteral("the source point did not follow"));
        } else if (kind < 57) {
            event = QStringLiteral("open the viewer");
            w.mnuView->trigger();
            frmVeiw *viewer = w.viewer();
            expect(viewer && viewer->isVisible() && viewer->board->Picture().cacheKey() == w.pic.Picture().cacheKey(),
                   QStringLiteral("the viewer does not show the source"));
        } else {
            event = QStringLiteral("click the viewer");
            if (frmVeiw *viewer = w.viewer()) {
                QTest::mouseClick(viewer->board, Qt::LeftButton, Qt::NoModifier, viewer->board->rect().center());
                expect(!w.viewer() && !viewer->isVisible(), QStringLiteral("the viewer stayed open"));
            }
        }
        if (trace)
            qInfo("%s", qPrintable(where()));
    };

    // Mostly a few pixels between events; now and then long enough for a
    // drawing to finish on its own.
    const auto nextGap = [&] { return random.bounded(50u) == 0 ? qint64(random.bounded(2000u, 14000u)) : qint64(random.bounded(1u, 120u)); };
    // An absolute pixel count, not a countdown, so the gap runs on across drawings when one ends
    // before the next event is due.
    qint64 nextAt = pixelsPumped + nextGap();
    bool eventPending = false;
    const PixelHook hook([&] {
        if (step >= totalEvents || eventPending || pixelsPumped < nextAt)
            return;
        eventPending = true;
        post(&scope, [&] {
            eventPending = false;
            ++step;
            // The next moment is fixed before the event runs, because the event may start a
            // drawing whose hook already compares against it. For the same reason eventPending is
            // cleared first.
            nextAt = pixelsPumped + nextGap();
            nextEvent();
        });
    });

    // Once a drawing has stopped or finished, no pixels come and the hook falls silent, so the
    // loop starts another until all steps are done. A recorded problem ends it early.
    while (step < totalEvents && problems.isEmpty()) {
        event = QStringLiteral("start from idle");
        startDrawing(shownPanel(*window));
        expect(!modLaser::bRunning && !window->mnuStop->isEnabled(), QStringLiteral("a drawing did not end"));
    }
    QCoreApplication::sendPostedEvents();
    qInfo("%d events over %lld pixels, %d starts, up to %d drawings nested, %d message boxes", step,
          qlonglong(pixelsPumped - firstPixel), starts, deepest, messagesAnswered);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(messagesAnswered, messagesExpected);
    // Comparing the two counts proves nothing if both are 0, so the sequence must have met the bad
    // file at least once.
    QVERIFY2(messagesExpected > 0, "the sequence never picked the bad file");
    if (frmVeiw *viewer = window->viewer())
        QTest::mouseClick(viewer->board, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));

    // One last drawing of each kind with known options on a known picture.
    event = QStringLiteral("last drawings");
    choose(lastPath);
    QCOMPARE(window->pic.size(), lastPicture.size());
    // The sweep first, while the source has no band yet.
    window->mnuSweep->trigger();
    // Sets the options outright, as the random events may have left any of them. The row is not
    // passed to expectedDrawing: it varies how the drawing runs, while the finished picture must
    // be the same.
    window->lstChoices[1]->setCurrentRow(sweepRow);
    window->lstOpts[1]->item(0)->setCheckState(sweepInverted ? Qt::Checked : Qt::Unchecked);
    click(1);
    QVERIFY2(boardRegion(*window, lastPicture.size()) == expectedDrawing(lastPicture, false, sweepInverted), qPrintable(where()));

    window->mnuLaser->trigger();
    window->lstChoices[0]->setCurrentRow(laserRow);
    window->lstOpts[0]->item(0)->setCheckState(laserInverted ? Qt::Checked : Qt::Unchecked);
    click(0);
    QVERIFY2(boardRegion(*window, lastPicture.size()) == expectedDrawing(lastPicture, true, laserInverted), qPrintable(where()));
    QVERIFY(!modLaser::bRunning);
    QVERIFY(!window->mnuStop->isEnabled());
    expectDoneCaptionWithinTwoTicks();
}

// The event text selects a branch of perform(), so the two must match exactly. Only the row that
// opens the viewer itself starts without one.
void TestStress::closedDuringEvent_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("viewerOpenBefore");

    QTest::newRow("stop") << "stop" << true;
    QTest::newRow("restart, closed inside the new drawing") << "restart" << true;
    QTest::newRow("sweep started inside the laser, closed inside it") << "restart sweep" << true;
    QTest::newRow("start clicked right after the close") << "start after close" << true;
    QTest::newRow("change picture") << "change picture" << true;
    QTest::newRow("change picture to a bad file") << "bad picture" << true;
    QTest::newRow("change picture cancelled") << "cancel picture" << true;
    QTest::newRow("switch to sweep") << "switch to sweep" << true;
    QTest::newRow("list selection and Inverted changed") << "options" << true;
    QTest::newRow("board clicked") << "click board" << true;
    QTest::newRow("viewer opened") << "open viewer" << false;
    QTest::newRow("viewer closed by its click") << "close viewer" << true;
}

// The window closed right after an event of a drawing: the drawing ends,
// nothing more reaches the board, and a viewer still works.
void TestStress::closedDuringEvent()
{
    QFETCH(QString, event);
    QFETCH(bool, viewerOpenBefore);

    const QString path = dir.filePath(QStringLiteral("during.bmp"));
    QVERIFY(writeFile(path, encoded(randomPicture(QSize(50, 40), 7), "BMP", 90)));
    const QString badPath = dir.filePath(QStringLiteral("during.jpg"));
    QVERIFY(writeFile(badPath, QByteArray(100, 'j')));

    if (viewerOpenBefore) {
        window->mnuView->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(window->viewer()));
    }
    window->lstChoices[0]->setCurrentRow(3);

    QObject scope;
    // Counted from the present total. The first drawing must last longer than 300 pixels, or the
    // event would not happen and the check of performed would fail.
    const qint64 eventAt = pixelsPumped + 300;
    bool closeAtNextPixel = false;
    bool closed = false;
    QImage atClose;
    auto message = std::make_shared<QString>();
    // Clears the flag first so that the hook cannot close a second time, then keeps a separate
    // copy of the board as it was at the close, to compare with later.
    const auto closeNow = [&] {
        closeAtNextPixel = false;
        closed = true;
        window->close();
        atClose = window->board->surface().image().copy();
    };
    const auto perform = [&] {
        frmMain &w = *window;
        if (event == QLatin1String("stop")) {
            w.mnuStop->trigger();
        } else if (event == QLatin1String("restart")) {
            click(0);
        } else if (event == QLatin1String("restart sweep")) {
            w.mnuSweep->trigger();
            click(1);
        } else if (event == QLatin1String("start after close")) {
            // After the close, the handlers are called directly, since a hidden window gets no
            // real clicks. Neither call may change the board.
            closeNow();
            w.cmdActionClick(0);
            w.cmdActionClick(1);
        } else if (event == QLatin1String("change picture")) {
            choose(path);
        } else if (event == QLatin1String("bad picture")) {
            message = answerNextMessage(&scope);
            choose(badPath);
        } else if (event == QLatin1String("cancel picture")) {
            choose(QString());
        } else if (event == QLatin1String("switch to sweep")) {
            w.mnuSweep->trigger();
        } else if (event == QLatin1String("options")) {
            w.lstChoices[0]->setCurrentRow(1);
            w.lstOpts[0]->item(0)->setCheckState(Qt::Checked);
        } else if (event == QLatin1String("click board")) {
            QTest::mouseClick(w.board->canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 200));
        } else if (event == QLatin1String("open viewer")) {
            w.mnuView->trigger();
        } else if (event == QLatin1String("close viewer")) {
            QTest::mouseClick(w.viewer()->board, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        }
    };
    bool performed = false;
    const PixelHook hook([&] {
        // Reached from the first pixel of a drawing that perform() started. The close happens
        // right here and is not posted, so the window goes away in the middle of that drawing.
        if (closeAtNextPixel) {
            closeNow();
            return;
        }
        if (performed || pixelsPumped < eventAt)
            return;
        performed = true;
        post(&scope, [&] {
            // A start closes inside its own drawing; any other event is
            // followed by the close at once.
            closeAtNextPixel = true;
            perform();
            // False only if perform() has closed the window already, through a nested drawing or
            // by itself. Otherwise the close follows here and also disarms closeAtNextPixel.
            if (!closed)
                closeNow();
        });
    });

    click(0);

    QVERIFY(performed);
    QVERIFY(closed);
    QVERIFY(!modLaser::bRunning);
    QVERIFY(!window->isVisible());
    // The interrupted drawings returned only after the close; a pixel drawn on their way out would
    // show up as a difference.
    QCOMPARE(window->board->surface().image(), atClose);
    if (event == QLatin1String("bad picture"))
        QVERIFY2(message->contains(QStringLiteral("during.jpg")), qPrintable(*message));
    // Whatever is still queued or timed must not draw either.
    QTest::qWait(50);
    QCOMPARE(window->board->surface().image(), atClose);

    QPointer<frmVeiw> viewer = window->viewer();
    if (event == QLatin1String("close viewer")) {
        QVERIFY(!viewer);
        return;
    }
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    QTest::mouseClick(viewer->board, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QVERIFY(!viewer || !viewer->isVisible());
    // The viewer may be hidden first and deleted later from the event loop. QTRY_VERIFY keeps
    // processing events until the QPointer turns null.
    QTRY_VERIFY(!viewer);
}

QTEST_MAIN(TestStress)
#include "tst_stress.moc"
