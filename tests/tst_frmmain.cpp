/*
 * Drives the main window as a user would, through clicks, keys and menu entries, and checks its
 * layout, its menus and what its drawings leave on the board. A drawing runs inside the click that
 * starts it and pumps events as it goes, so start() returns only when the drawing is over. What
 * must happen in the middle is therefore armed beforehand, with duringDrawing or a timer, and the
 * results are checked after start(). The running flag and the progress in modLaser are shared by
 * all windows and by drawings nested in one another, which is what many of the tests are about.
 */
#include "render/modlaser.h"
#include "render/recording.h"
#include "support/window.h"
#include "ui/main/boardwidget.h"
#include "ui/main/frmmain.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace support;

class TestFrmMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest calls init and cleanup around each test function, and once more for each of its data
    // rows, so a test may leave its window stopped, closed or in another mode.
    void init();
    void cleanup();

    void startUpState();
    void controlPlaces_data();
    void controlPlaces();
    void listItems();
    void choiceListsKeepOneChosen_data();
    void choiceListsKeepOneChosen();
    void everyTextFitsItsControl();
    void pacedBoardRepaintsOnceAFrame();
    void menus();
    void speedEntriesAreRadio();
    void menuKeys_data();
    void menuKeys();
    void fixedOuterSize();
    void boardTellsItsPath_data();
    void boardTellsItsPath();
    void unaskedStateUndone_data();
    void unaskedStateUndone();
    void selectProps_data();
    void selectProps();
    void tabOrder();
    void spaceOnStartButtonStarts();
    void everyControlHasAccessibleName();
    void drawingShowsPicture_data();
    void drawingShowsPicture();
    void beamsRepaintEveryDevicePixel_data();
    void beamsRepaintEveryDevicePixel();
    void captionFollowsDrawing();
    void stopEndsDrawing();
    void nestedStartRedraws_data();
    void nestedStartRedraws();
    void stopDuringNestedDrawingStopsBoth();
    void pacedDrawingEndsAsAtFullSpeed_data();
    void pacedDrawingEndsAsAtFullSpeed();
    void stepsOffTheBoardNeverWait();
    void stopEndsPacedDrawingAtNextPixel();
    void startInsidePacedWait();
    void everyPumpGoesThroughTheInstalledOne();
    void eachWindowsDrawingEndsThroughItsOwnMenu_data();
    void eachWindowsDrawingEndsThroughItsOwnMenu();
    void optionChangesWaitForNextStart();
    void modeSwitchDuringDrawing();
    void sourcePointFromMouse_data();
    void sourcePointFromMouse();
    void clickDuringDrawingMovesBeams();
    void closeDuringDrawing();
    void exitClosesWindow();

private:
    // The click handler draws before it returns, so a caller can check the finished board on the
    // next line. Callbacks for the drawing have to be armed before this call.
    void start(int index) { QTest::mouseClick(window->cmdAction[index], Qt::LeftButton); }

    std::unique_ptr<frmMain> window;
};

void TestFrmMain::initTestCase()
{
    initWindowSuite();
}

void TestFrmMain::init()
{
    initWindow(window);
}

void TestFrmMain::cleanup()
{
    cleanupWindow(window);
}

void TestFrmMain::startUpState()
{
    // A window of its own, since the shared one has already been through init. Everything down to
    // the board's image is checked before it is first shown.
    frmMain fresh;
    QCOMPARE(fresh.windowTitle(), startCaption);
    QCOMPARE(fresh.lstChoices[0]->currentItem()->text(), QStringLiteral("From Bottom-R Corner"));
    QCOMPARE(fresh.lstChoices[1]->currentItem()->text(), QStringLiteral("Horizontal"));
    for (int i = 0; i < 2; ++i)
        QCOMPARE(fresh.lstOpts[i]->item(0)->checkState(), Qt::Unchecked);
    // isHidden tells whether a widget was hidden explicitly. isVisible would be false for every
    // control here, as the window itself is not shown yet.
    QVERIFY(!fresh.frmProps[0]->isHidden());
    QVERIFY(fresh.frmProps[1]->isHidden());
    QVERIFY(!fresh.cir->isHidden());
    // The 9 x 9 marker starts flush with the board's corner: 392 + 9 = 401 and 232 + 9 = 241. It
    // is not centred on the source point, as it is after a mouse press.
    QCOMPARE(fresh.cir->geometry(), QRect(392, 232, 9, 9));
    QCOMPARE(fresh.iSourceX, qint16(401));
    QCOMPARE(fresh.iSourceY, qint16(241));
    QVERIFY(!fresh.mnuStop->isEnabled());
    QCOMPARE(fresh.pic.size(), QSize(180, 67));
    // Twips again: 8925 / 15 = 595 and 4860 / 15 = 324 pixels, the outer size that fixedOuterSize
    // expects.
    QCOMPARE(fresh.vFixedWidth, 8925.0);
    QCOMPARE(fresh.vFixedHeight, 4860.0);
    QVERIFY(!fresh.windowIcon().isNull());

    QImage black(401, 241, QImage::Format_RGB32);
    black.fill(Qt::black);
    QCOMPARE(fresh.board->surface().image(), black);
    // A render to a file draws on a board of the window's size.
    QCOMPARE(recording::boardSize, fresh.board->surface().size());

    fresh.show();
    // The caption changes through the event loop after the window is shown, so the check polls for
    // up to a second.
    QTRY_COMPARE_WITH_TIMEOUT(fresh.windowTitle(), doneCaption, 1000);
}

void TestFrmMain::controlPlaces_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("place");

    // Twips at 15 per pixel.
    QTest::newRow("laser panel") << "frmProps(0)" << QRect(8, 0, 145, 265);
    // Both panels have the same place, as only one of them is shown at a time.
    QTest::newRow("sweep panel") << "frmProps(1)" << QRect(8, 0, 145, 265);
    QTest::newRow("laser source label") << "Label1" << QRect(16, 24, 73, 17);
    QTest::newRow("laser source list") << "lstChoices(0)" << QRect(16, 40, 113, 69);
    QTest::newRow("laser options label") << "Label2" << QRect(16, 120, 81, 17);
    QTest::newRow("laser options") << "lstOpts(0)" << QRect(16, 136, 113, 79);
    QTest::newRow("laser start button") << "cmdAction(0)" << QRect(16, 232, 113, 25);
    QTest::newRow("sweep direction label") << "Label4" << QRect(16, 24, 81, 17);
    QTest::newRow("sweep direction list") << "lstChoices(1)" << QRect(16, 40, 113, 69);
    QTest::newRow("sweep options label") << "Label5" << QRect(16, 120, 97, 17);
    QTest::newRow("sweep options") << "lstOpts(1)" << QRect(16, 136, 113, 64);
    QTest::newRow("sweep start button") << "cmdAction(1)" << QRect(16, 232, 113, 25);
    QTest::newRow("picture frame") << "Frame1" << QRect(160, 0, 417, 265);
    // This row is not compared by geometry: the position is the board widget's, the size that of
    // its canvas and of its surface.
    QTest::newRow("board's drawing area in the picture frame") << "board" << QRect(8, 16, 401, 241);
}

void TestFrmMain::controlPlaces()
{
    QFETCH(QString, control);
    QFETCH(QRect, place);

    frmMain &w = *window;
    // Each control named in the data rows, apart from the board, needs an entry here. An unknown
    // name would give a null pointer, which is dereferenced at the end.
    const QHash<QString, QWidget *> controls = {
        { "frmProps(0)", w.frmProps[0] }, { "frmProps(1)", w.frmProps[1] }, { "Label1", w.Label1 },
        { "lstChoices(0)", w.lstChoices[0] }, { "Label2", w.Label2 }, { "lstOpts(0)", w.lstOpts[0] },
        { "cmdAction(0)", w.cmdAction[0] }, { "Label4", w.Label4 }, { "lstChoices(1)", w.lstChoices[1] },
        { "Label5", w.Label5 }, { "lstOpts(1)", w.lstOpts[1] }, { "cmdAction(1)", w.cmdAction[1] },
        { "Frame1", w.Frame1 },
    };
    if (control == QLatin1String("board")) {
        QCOMPARE(w.board->pos(), place.topLeft());
        QCOMPARE(w.board->canvas()->size(), place.size());
        QCOMPARE(w.board->surface().size(), place.size());
        return;
    }
    QCOMPARE(controls.value(control)->geometry(), place);
}

void TestFrmMain::listItems()
{
    // Pairs each caption with the number stored under Qt::UserRole. An item with no number would
    // read as 0 too, so a 0 proves less than the other values.
    const auto items = [](const QListWidget *list) {
        QList<QPair<QString, int>> result;
        for (int row = 0; row < list->count(); ++row)
            result << qMakePair(list->item(row)->text(), list->item(row)->data(Qt::UserRole).toInt());
        return result;
    };
    using Items = QList<QPair<QString, int>>;
    // The stored numbers do not follow the rows: the custom point is in row 3 but carries 1. Tests
    // that call setCurrentRow choose by row, not by this number.
    QCOMPARE(items(window->lstChoices[0]), (Items{ { "From Bottom-R Corner", 0 }, { "From Right Side", 2 }, { "From Bottom Side", 3 }, { "From Custom Point", 1 } }));
    QCOMPARE(items(window->lstChoices[1]), (Items{ { "Horizontal", 0 }, { "Vertical", 1 } }));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(items(window->lstOpts[i]), (Items{ { "Inverted", 0 } }));
        QVERIFY(window->lstOpts[i]->item(0)->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(window->frmProps[i]->title(), QStringLiteral("Props"));
    }
    QCOMPARE(window->cmdAction[0]->text(), QStringLiteral("Velmora"));
    QCOMPARE(window->cmdAction[1]->text(), QStringLiteral("Sweep"));
    QCOMPARE(window->Frame1->title(), QStringLiteral("Picture"));
    QCOMPARE(window->Label1->text(), QStringLiteral("Laser Source"));
    QCOMPARE(window->Label4->text(), QStringLiteral("Sweep Direction"));
    // Qt passes a widget's font on to its children, so a bold panel title needs the controls
    // inside to be set back to normal weight.
    QVERIFY(window->frmProps[0]->font().bold());
    QVERIFY(!window->Label1->font().bold());
    QVERIFY(!window->lstOpts[0]->font().bold());
}

// What a user can do to a single-choice list: each leaves one item both
// highlighted and current, the one the start button draws with.
void TestFrmMain::choiceListsKeepOneChosen_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("chosenRow");

    // Row 0 is the chosen one when each case begins, so the first three inputs must leave it
    // chosen and the others must move the choice to row 1.
    for (int panel = 0; panel < 2; ++panel) {
        const QByteArray name = panel == 0 ? "laser" : "sweep";
        QTest::newRow(name + ", Ctrl+click on the chosen item") << panel << "ctrl-click 0" << 0;
        QTest::newRow(name + ", Ctrl+Space on the chosen item") << panel << "ctrl-space" << 0;
        QTest::newRow(name + ", click below the items") << panel << "click-below" << 0;
        QTest::newRow(name + ", Ctrl+Down") << panel << "ctrl-down" << 1;
        // The second Ctrl+click lands on an item that is already chosen, where a list that lets
        // Ctrl toggle would be left with none.
        QTest::newRow(name + ", Ctrl+click on another item, then on it again") << panel << "ctrl-click 1, ctrl-click 1" << 1;
        QTest::newRow(name + ", Shift+click on another item") << panel << "shift-click 1" << 1;
    }
}

void TestFrmMain::choiceListsKeepOneChosen()
{
    QFETCH(int, panel);
    QFETCH(QString, input);
    QFETCH(int, chosenRow);

    window->SelectProps(panel);
    QListWidget *list = window->lstChoices[panel];
    list->setFocus();
    QWidget *viewport = list->viewport();
    // visualItemRect is in the viewport's coordinates, which is why the mouse clicks go to the
    // viewport and only the keys go to the list.
    const auto at = [&](int row) { return list->visualItemRect(list->item(row)).center(); };
    // An input may hold several steps, split at the comma and space. In a step such as ctrl-click
    // 1, the part after the blank is the row.
    for (const QString &step : input.split(QStringLiteral(", "))) {
        if (step.startsWith(QLatin1String("ctrl-click")))
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, at(step.section(' ', 1).toInt()));
        else if (step.startsWith(QLatin1String("shift-click")))
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at(step.section(' ', 1).toInt()));
        else if (step == QLatin1String("ctrl-space"))
            QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        else if (step == QLatin1String("ctrl-down"))
            QTest::keyClick(list, Qt::Key_Down, Qt::ControlModifier);
        else if (step == QLatin1String("click-below")) {
            const QRect last = list->visualItemRect(list->item(list->count() - 1));
            // Without free space under the last item, the click would hit an item and the case
            // would prove nothing.
            QVERIFY2(last.bottom() + 2 < viewport->height(), "no room below the items");
            QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(last.center().x(), viewport->height() - 2));
        }
    }
    const QList<QListWidgetItem *> selected = list->selectedItems();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(list->row(selected.first()), chosenRow);
    // Highlight and current item are separate things in Qt and can drift apart, so both must name
    // the same item.
    QCOMPARE(list->currentItem(), selected.first());
}

void TestFrmMain::everyTextFitsItsControl()
{
    for (int panel = 0; panel < 2; ++panel) {
        // The panels take turns in one place, so each is brought up before its texts are measured.
        // Any texts that are cut are listed in the failure message.
        window->SelectProps(panel);
        const QStringList cut = textsCut(*window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }
}

// The board as Wayland has it: a burst of changes, each followed by a pump,
// repaints a few times, not once a change, and ends showing all of them.
void TestFrmMain::pacedBoardRepaintsOnceAFrame()
{
    QWidget top;
    auto *board = new BoardWidget(QSize(60, 40), &top);
    // The path is chosen before the window is shown, so that the first paint already goes that
    // way.
    board->usePath(BoardPath::Frames);
    // A grab of the canvas would show the marker as well, and then could not equal the surface's
    // image.
    board->marker()->hide();
    top.resize(board->size());
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    // Lets the repaints caused by showing the window pass, so that they are not counted with those
    // of the burst.
    QTest::qWait(50);
    struct PaintCounter : QObject
    {
        int paints = 0;
        // Returning false lets the event go on to the canvas; the filter only counts. The
        // comparison adds 1 for a paint event and 0 for any other.
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    board->canvas()->installEventFilter(&counter);
    constexpr int changes = 2000;
    for (int i = 0; i < changes; ++i) {
        // The line's end moves through the columns first and then down the rows, so i = 125 ends
        // at (5, 2). The shift by 8 leaves 24 bits, which keeps the colour within 0xFFFFFF.
        board->surface().Line(60, 40, i % 60, (i / 60) % 40, qint32((quint32(i) * 2654435761u) >> 8));
        QCoreApplication::processEvents();
    }
    // The last changes may still be waiting for their frame when the loop ends, so the comparison
    // is repeated until the canvas has caught up.
    QTRY_COMPARE(board->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32), board->surface().image());
    // With 2000 changes, fewer than 200 repaints are allowed. The bound is loose because the
    // number of frames depends on how fast the machine runs the loop.
    QVERIFY2(counter.paints >= 1 && counter.paints < changes / 10, qPrintable(QString::number(counter.paints)));
}

void TestFrmMain::menus()
{
    // Writes a menu as texts, with a dash for a separator and a suffix for a disabled entry, so
    // that one comparison covers order, captions and state.
    const auto entries = [](const QMenu *menu) {
        QStringList result;
        for (const QAction *action : menu->actions())
            result << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isEnabled() ? "" : " (disabled)"));
        return result;
    };
    QCOMPARE(entries(window->mnuFile), (QStringList{ "Change Picture", "View Selected Picture", "Stop Laser (disabled)", "-", "Exit" }));
    QCOMPARE(entries(window->mnuDraw), (QStringList{ "Velmora", "Sweep" }));
    QCOMPARE(entries(window->mnuSpeed), (QStringList{ "Full Speed", "Watchable", "Slow" }));
    QStringList titles;
    for (const QAction *action : window->menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{ "File", "Draw", "Speed" }));
    for (const QMenu *menu : { window->mnuFile, window->mnuDraw, window->mnuSpeed })
        for (const QAction *action : menu->actions())
            QVERIFY(action->shortcut().isEmpty());
}

// Full Speed at start; choosing an entry checks it alone, choosing it again
// keeps it.
void TestFrmMain::speedEntriesAreRadio()
{
    // Collects every checked entry and not just the first, so two entries checked at once would
    // show up as a longer list.
    const auto checked = [this] {
        QStringList result;
        for (const QAction *action : window->mnuSpeed->actions())
            if (action->isChecked())
                result << action->text();
        return result;
    };
    QCOMPARE(checked(), QStringList{ "Full Speed" });
    // Watchable is triggered twice in a row: an entry that is merely checkable would lose its mark
    // the second time, while one in an exclusive group keeps it.
    for (QAction *entry : { window->mnuSlow, window->mnuWatchable, window->mnuWatchable, window->mnuFullSpeed }) {
        entry->trigger();
        QCOMPARE(checked(), QStringList{ entry->text() });
    }
}

// Where the menu keys stand: the open menu and its current entry ("File >
// Exit"), a title marked in the bar with no menu open ("bar: Draw"), or
// "none" once the keyboard is back in the window.
QString menuState(const frmMain &window)
{
    // Open menus are looked at before the bar, because the bar also has an active title while one
    // of its menus is open.
    for (const QMenu *menu : { window.mnuFile, window.mnuDraw, window.mnuSpeed })
        if (menu->isVisible())
            return menu->title() + (menu->activeAction() ? " > " + menu->activeAction()->text() : QString());
    const QMenuBar *bar = window.menuBar();
    if (bar->activeAction())
        return "bar: " + bar->activeAction()->text();
    // The bar can hold the keyboard focus with no title marked. That gets a text of its own, so
    // that it cannot pass for the keyboard being back in the window.
    return bar->hasFocus() ? QStringLiteral("bar focused") : QStringLiteral("none");
}

// The menus from the keyboard, whose captions have no access keys: F10
// opens File, Left and Right go between the menus, Up and Down through one
// (past a disabled entry), Return chooses, Escape leaves. Inside a drawing
// too, where Stop Laser is enabled.
void TestFrmMain::menuKeys_data()
{
    QTest::addColumn<bool>("insideDrawing");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("states"); // after each key
    QTest::addColumn<QString>("chosen");

    // Each key has its state at the same position in the list below. While idle, the third Down
    // passes from View Selected Picture over Stop Laser and the separator to Exit, the fourth
    // wraps round to the top, and Up wraps back to Exit.
    const QList<int> walk = { Qt::Key_F10, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up,
                              Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Escape, Qt::Key_Escape };
    const QStringList walked = { "File", "File > Change Picture", "File > View Selected Picture", "File > Exit",
                                 "File > Change Picture", "File > Exit", "Draw > Velmora", "Speed > Full Speed",
                                 "Draw > Velmora", "bar: Draw", "none" };
    QTest::newRow("idle: Stop Laser passed over, then Sweep chosen")
        << false << walk + QList<int>{ Qt::Key_F10, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return }
        << walked + QStringList{ "File", "Draw > Velmora", "Draw > Sweep", "none" } << "Sweep";

    // With Stop Laser enabled, the third Down stops there and the fourth reaches Exit, and Up then
    // goes back to Stop Laser. Only these three states differ from the idle walk.
    QStringList walkedWhileDrawing = walked;
    walkedWhileDrawing[3] = "File > Stop Laser";
    walkedWhileDrawing[4] = "File > Exit";
    walkedWhileDrawing[5] = "File > Stop Laser";
    QTest::newRow("inside a drawing: Stop Laser chosen")
        << true << walk + QList<int>{ Qt::Key_F10, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return }
        << walkedWhileDrawing + QStringList{ "File", "File > Change Picture", "File > View Selected Picture",
                                             "File > Stop Laser", "none" }
        << "Stop Laser";
}

void TestFrmMain::menuKeys()
{
    QFETCH(bool, insideDrawing);
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, states);
    QFETCH(QString, chosen);

    // Keyboard focus exists only in the active window, and the checks on the focus widget depend
    // on it.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->lstChoices[0]->setFocus();
    QStringList seen;
    QWidget *focusBefore = nullptr;
    QWidget *focusAfterEscape = nullptr;
    bool stillRunning = false;
    // Keys reach the window as the desktop sends them; Qt hands them to an open menu.
    const auto press = [&] {
        // Remembers who has the keyboard before the first key. The focus after Escape is
        // overwritten by each Escape, so the one that counts is the second, which leaves the bar.
        focusBefore = QApplication::focusWidget();
        for (const int key : std::as_const(keys)) {
            QTest::keyClick(window->windowHandle(), Qt::Key(key));
            seen << menuState(*window);
            if (key == Qt::Key_Escape)
                focusAfterEscape = QApplication::focusWidget();
        }
        // Read right after the last key, while the drawing that was interrupted is still on the
        // stack: Stop Laser must have cleared the flag by then.
        stillRunning = modLaser::bRunning;
    };
    // Inside a drawing, the keys are pressed from a callback within start(). Otherwise they are
    // pressed directly, and in both cases the lists are complete at the checks below.
    if (insideDrawing) {
        duringDrawing(2000, press);
        start(0);
    } else {
        press();
    }
    // Compared as whole lists, so a wrong step is reported with its position and a missing one as
    // a difference in length.
    QCOMPARE(seen, states);
    // Escape gives the keyboard back to the control that had it.
    QVERIFY(focusBefore && focusBefore->window() == window.get() && focusBefore != window->menuBar());
    QCOMPARE(focusAfterEscape, focusBefore);
    if (chosen == QLatin1String("Sweep")) {
        QVERIFY(window->frmProps[1]->isVisible());
        QVERIFY(!window->frmProps[0]->isVisible());
    } else {
        QVERIFY(!stillRunning);
        // The board must differ from the finished picture, which shows that the drawing was really
        // broken off and had not simply ended before the key came.
        QVERIFY(boardRegion(*window) != builtInDrawing(true, false));
        QVERIFY(!window->mnuStop->isEnabled());
        QCOMPARE(modLaser::lProgress, 99);
    }
}

void TestFrmMain::fixedOuterSize()
{
    // 8925 x 4860 twips; offscreen windows have no frame of their own.
    const QSize fixed(595, 324);
    QCOMPARE(window->frameGeometry().size(), fixed);
    // The window has to undo both a resize and a trip through the minimised state. Either may be
    // put right only after further events, hence the polling.
    window->resize(800, 600);
    QTRY_COMPARE(window->frameGeometry().size(), fixed);
    window->showMinimized();
    window->showNormal();
    QTRY_COMPARE(window->frameGeometry().size(), fixed);
}

namespace {

// A message handler is a plain function and cannot carry data of its own, so it reaches the test's
// list through this pointer. The list has to outlive the time the handler is installed.
QStringList *boardMessages = nullptr;

void recordBoard(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Messages of other categories are dropped while this handler is installed, so that they
    // cannot disturb the comparison.
    if (context.category && qstrcmp(context.category, "velmora.board") == 0)
        boardMessages->append(message);
}

} // namespace

// The board's path and why, told on velmora.board only when asked for.
void TestFrmMain::boardTellsItsPath_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("qtOnly"); // VELMORA_BOARD_QT_ONLY
    QTest::addColumn<QStringList>("told");

    QTest::newRow("silent by default") << QString() << QByteArray() << QStringList();
    // The wildcard rule covers velmora.board along with the other categories. The offscreen
    // platform's reason is expected here, so this row depends on the tests running there.
    QTest::newRow("asked for") << QStringLiteral("velmora.*.info=true") << QByteArray()
                               << QStringList{ "Qt's repaints: the offscreen platform has no direct path" };
    QTest::newRow("kept on Qt's repaints") << QStringLiteral("velmora.board.info=true") << QByteArray("1")
                                           << QStringList{ "Qt's repaints: VELMORA_BOARD_QT_ONLY=1" };
    QTest::newRow("only the pump's asked for") << QStringLiteral("velmora.pump.info=true") << QByteArray()
                                               << QStringList();
}

void TestFrmMain::boardTellsItsPath()
{
    QFETCH(QString, rules);
    QFETCH(QByteArray, qtOnly);
    QFETCH(QStringList, told);

    QStringList messages;
    boardMessages = &messages;
    // The variable and the filter rules are set before the window is made, since its board picks
    // its path and reports it from then on.
    if (!qtOnly.isEmpty())
        qputenv("VELMORA_BOARD_QT_ONLY", qtOnly);
    QLoggingCategory::setFilterRules(rules);
    const QtMessageHandler testLog = qInstallMessageHandler(recordBoard);
    {
        // The block destroys the window while the handler is still in place, so messages from its
        // whole life are caught and nothing is left to arrive later.
        frmMain another;
        another.show();
        QVERIFY(QTest::qWaitForWindowExposed(&another));
    }
    qInstallMessageHandler(testLog);
    QLoggingCategory::setFilterRules(QString());
    qunsetenv("VELMORA_BOARD_QT_ONLY");
    // The whole list is compared, so a path reported twice fails just as a missing report does.
    QCOMPARE(messages, told);
}

void TestFrmMain::unaskedStateUndone_data()
{
    QTest::addColumn<Qt::WindowStates>("state");

    QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen);
    QTest::newRow("maximised and full screen") << (Qt::WindowMaximized | Qt::WindowFullScreen);
}

// A window system that puts the window in a state it never asks for (a
// compositor's maximise, say) gets the normal state and the fixed size back.
void TestFrmMain::unaskedStateUndone()
{
    QFETCH(Qt::WindowStates, state);

    const QSize fixed(595, 324);
    window->setWindowState(state);
    // The window answers the change of state through events, so both the state and the size are
    // polled for.
    QTRY_COMPARE(window->windowState(), Qt::WindowNoState);
    QTRY_COMPARE(window->frameGeometry().size(), fixed);
    QVERIFY(window->isVisible());
}

void TestFrmMain::selectProps_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("laserShown");
    QTest::addColumn<bool>("sweepShown");
    QTest::newRow("laser panel") << 0 << true << false;
    QTest::newRow("sweep panel") << 1 << false << true;
    // An index without a panel hides both panels; it must neither keep the old one nor reach
    // outside the array.
    QTest::newRow("no such panel") << 2 << false << false;
    QTest::newRow("negative index") << -1 << false << false;
}

void TestFrmMain::selectProps()
{
    QFETCH(int, index);
    QFETCH(bool, laserShown);
    QFETCH(bool, sweepShown);
    window->SelectProps(index);
    QCOMPARE(window->frmProps[0]->isVisible(), laserShown);
    QCOMPARE(window->frmProps[1]->isVisible(), sweepShown);
    // The start button is visible only if its panel is, as isVisible takes the parents into
    // account.
    QCOMPARE(window->cmdAction[0]->isVisible(), laserShown);
}

void TestFrmMain::tabOrder()
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Returns the starting widget and the one reached after each Tab, so four presses give five
    // entries. As there are four stops, the last entry must be the first widget again.
    const auto tabs = [&](QWidget *first, int count) {
        first->setFocus(Qt::TabFocusReason);
        QList<QWidget *> seen{ QApplication::focusWidget() };
        for (int i = 0; i < count; ++i) {
            // Each key goes to whichever widget has the focus at that moment; sending them all to
            // the first one would not follow the chain.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        return seen;
    };
    QCOMPARE(tabs(window->lstChoices[0], 4),
             (QList<QWidget *>{ window->lstChoices[0], window->cmdAction[0], window->lstOpts[0], window->board->canvas(), window->lstChoices[0] }));
    // The controls of the hidden panel are skipped. The orders differ: the laser panel goes from
    // its list to the start button, the sweep panel from the start button to its list.
    window->mnuSweep->trigger();
    QCOMPARE(tabs(window->cmdAction[1], 4),
             (QList<QWidget *>{ window->cmdAction[1], window->lstChoices[1], window->lstOpts[1], window->board->canvas(), window->cmdAction[1] }));
}

void TestFrmMain::spaceOnStartButtonStarts()
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->cmdAction[0]->setFocus(Qt::TabFocusReason);
    // Like a mouse click, the key press returns only once the drawing is over, so the board can be
    // compared at once.
    QTest::keyClick(window->cmdAction[0], Qt::Key_Space);
    QCOMPARE(boardRegion(*window), builtInDrawing(true, false));
    QVERIFY(!window->mnuStop->isEnabled());
}

void TestFrmMain::everyControlHasAccessibleName()
{
    frmMain &w = *window;
    const QList<QWidget *> controls = { w.frmProps[0], w.frmProps[1], w.lstChoices[0], w.lstChoices[1], w.lstOpts[0],
                                        w.lstOpts[1], w.cmdAction[0], w.cmdAction[1], w.Label1, w.Label2, w.Label4,
                                        w.Label5, w.Frame1, w.board->canvas(), w.cir };
    for (QWidget *control : controls) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        // The class name in the message tells which kind of control lacks a name.
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), control->metaObject()->className());
    }
    // The list has no caption of its own, so its name has to be the text of the label that belongs
    // to it.
    QCOMPARE(QAccessible::queryAccessibleInterface(w.lstChoices[0])->text(QAccessible::Name), QStringLiteral("Laser Source"));
}

void TestFrmMain::drawingShowsPicture_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("invert");

    // Six kinds of drawing, each plain and inverted, make twelve rows. The row column is the place
    // in the list, so 3 is the custom point.
    for (bool invert : { false, true }) {
        const char *suffix = invert ? ", inverted" : "";
        QTest::addRow("laser from the corner%s", suffix) << 0 << 0 << invert;
        QTest::addRow("laser from the right side%s", suffix) << 0 << 1 << invert;
        QTest::addRow("laser from the bottom side%s", suffix) << 0 << 2 << invert;
        QTest::addRow("laser from the custom point%s", suffix) << 0 << 3 << invert;
        QTest::addRow("sweep horizontal%s", suffix) << 1 << 0 << invert;
        QTest::addRow("sweep vertical%s", suffix) << 1 << 1 << invert;
    }
}

void TestFrmMain::drawingShowsPicture()
{
    QFETCH(int, panel);
    QFETCH(int, row);
    QFETCH(bool, invert);

    if (panel == 1)
        window->mnuSweepClick();
    window->lstChoices[panel]->setCurrentRow(row);
    window->lstOpts[panel]->item(0)->setCheckState(invert ? Qt::Checked : Qt::Unchecked);
    start(panel);

    QVERIFY(!modLaser::bRunning);
    QVERIFY(!window->mnuStop->isEnabled());
    QCOMPARE(modLaser::lProgress, 99);
    // The expected image depends only on laser or sweep and on inversion. Where the laser starts
    // changes the order in which pixels come, not the picture they end in.
    QCOMPARE(boardRegion(*window), builtInDrawing(panel == 0, invert));
    // What the board shows on screen is its drawing, with the marker above it in laser mode.
    QImage shown = window->board->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Only the picture's 180 x 67 corner is compared on screen, because the marker sits at the far
    // corner of the board, well outside it.
    QCOMPARE(shown.copy(0, 0, 180, 67), builtInDrawing(panel == 0, invert));
    if (panel == 0)
        QCOMPARE(shown.pixel(window->cir->geometry().center()), qRgb(255, 255, 255));
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

void TestFrmMain::beamsRepaintEveryDevicePixel_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("row");
    QTest::addColumn<QPoint>("source"); // for the custom point
    // 0: every pixel a colour of its own; else blocks of that many colours,
    // so that beams run over others of their colour.
    QTest::addColumn<int>("colours");

    QTest::newRow("from the corner") << 0 << 0 << QPoint() << 0;
    QTest::newRow("from the right side") << 0 << 1 << QPoint() << 0;
    QTest::newRow("from the bottom side") << 0 << 2 << QPoint() << 0;
    QTest::newRow("custom point below the picture, steep both ways") << 0 << 3 << QPoint(45, 200) << 0;
    QTest::newRow("custom point inside the picture, every direction") << 0 << 3 << QPoint(45, 30) << 0;
    QTest::newRow("sweep, pixels alone") << 1 << 0 << QPoint() << 0;
    QTest::newRow("from the corner, two colours") << 0 << 0 << QPoint() << 2;
    QTest::newRow("custom point inside the picture, three colours") << 0 << 3 << QPoint(45, 30) << 3;
}

// What Qt's path shows after a drawing's beams, each repainted as it came,
// is every device pixel what a repaint of the whole board from its kept
// image shows; ctest runs this at fractional scales too.
void TestFrmMain::beamsRepaintEveryDevicePixel()
{
    QFETCH(int, panel);
    QFETCH(int, row);
    QFETCH(QPoint, source);
    QFETCH(int, colours);

    // Every pixel a colour of its own, so that a beam not repainted shows;
    // or a few, so that a beam's pixels that show its colour already count.
    QImage picture(90, 60, QImage::Format_RGB32);
    // The colours column may not exceed the three entries here. Blocks are 7 pixels wide and 5
    // high, so with two colours x = 0 is the first, x = 7 the second and x = 14 the first again
    // along the top row.
    const QRgb palette[] = { 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu };
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, colours ? palette[(x / 7 + y / 5) % colours]
                                           : 0xFF000000u | ((quint32(y * picture.width() + x + 1) * 2654435761u) >> 8));
    // Replaces the built-in picture for this window only; the next row's init starts over.
    window->pic.setPicture(picture);
    if (panel == 1)
        window->mnuSweepClick();
    window->lstChoices[panel]->setCurrentRow(row);
    if (panel == 0 && row == 3)
        window->boardMouseDown(Qt::LeftButton, Qt::NoModifier, float(source.x()), float(source.y()));
    // Takes the window's pixels from the screen, as a grab of the widget would paint it afresh and
    // so hide a repaint that was missed. A ratio of 1 makes the image plain device pixels whatever
    // the scale.
    const auto shown = [&] {
        QImage image = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        image.setDevicePixelRatio(1);
        return image;
    };
    // Over a finished drawing: what the clear took away must not count as shown.
    start(panel);
    QImage asRepainted;
    QImage wholeRepaint;
    duringDrawing(3000, [&] {
        // The last beam's repaint, as the pump would run it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        asRepainted = shown();
        // The order matters: this repaint mends whatever the beams' own repaints left out, so the
        // first image must be taken before it.
        window->board->canvas()->repaint();
        wholeRepaint = shown();
    });
    start(panel);
    // Two null images would be equal, so this makes sure that the callback ran at all.
    QVERIFY(!asRepainted.isNull());
    QCOMPARE(asRepainted, wholeRepaint);
}

void TestFrmMain::captionFollowsDrawing()
{
    QString caption;
    bool stopEnabled = false;
    // Caption and Stop entry can be read only from inside the drawing, since both have changed
    // again by the time start() returns.
    duringDrawing(6000, [&] {
        caption = window->windowTitle();
        stopEnabled = window->mnuStop->isEnabled();
    });
    start(0);
    QVERIFY2(caption.startsWith(drawingCaption) && caption.endsWith(QLatin1Char('%')), qPrintable(caption));
    bool isNumber = false;
    // Cuts off the fixed beginning and the percent sign, so that only the digits are left. toInt
    // gives 0 for anything else, which is why isNumber is checked as well.
    const int percent = caption.mid(drawingCaption.size()).chopped(1).toInt(&isNumber);
    QVERIFY(isNumber && percent >= 0 && percent <= 99);
    QVERIFY(stopEnabled);
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

void TestFrmMain::stopEndsDrawing()
{
    QImage atStop;
    duringDrawing(3000, [&] {
        window->mnuStop->trigger();
        // The copy has pixels of its own, so anything drawn after the stop shows as a difference
        // from it.
        atStop = window->board->surface().image().copy();
    });
    start(1);
    QVERIFY(!atStop.isNull());
    QCOMPARE(window->board->surface().image(), atStop);
    // Shows that the stop came in time: on a finished drawing, the comparison above would hold
    // whether Stop worked or not.
    QVERIFY(boardRegion(*window) != builtInDrawing(false, false));
    QVERIFY(!window->mnuStop->isEnabled());
    // The progress ends at 99 for a drawing that was stopped, just as for one that was completed.
    QCOMPARE(modLaser::lProgress, 99);
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

void TestFrmMain::nestedStartRedraws_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("laser restarted") << 0 << 0;
    QTest::newRow("sweep interrupting the laser") << 0 << 1;
}

void TestFrmMain::nestedStartRedraws()
{
    QFETCH(int, first);
    QFETCH(int, second);

    bool nestedEnded = false;
    duringDrawing(3000, [&] {
        if (second == 1)
            window->mnuSweepClick();
        start(second);
        // Taken after the inner drawing has returned and before the outer one goes on. The flag is
        // shared, so the inner drawing's end also tells the outer one to stop.
        nestedEnded = !modLaser::bRunning && !window->mnuStop->isEnabled();
    });
    start(first);
    QVERIFY(nestedEnded);
    // The laser's picture is expected if either drawing was the laser's, so a sweep that
    // interrupts the laser still ends in builtInDrawing(true, false).
    QCOMPARE(boardRegion(*window), builtInDrawing(first == 0 || second == 0, false));
    QVERIFY(!window->mnuStop->isEnabled());
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

void TestFrmMain::stopDuringNestedDrawingStopsBoth()
{
    duringDrawing(2000, [&] {
        // Arms a second callback from inside the first, so it fires in the inner drawing started
        // on the next line. One Stop there must end both, as the outer drawing finds the same flag
        // cleared.
        duringDrawing(2000, [&] { window->mnuStop->trigger(); });
        start(0);
    });
    start(0);
    QVERIFY(boardRegion(*window) != builtInDrawing(true, false));
    QVERIFY(!modLaser::bRunning);
    QVERIFY(!window->mnuStop->isEnabled());
}

// A paced drawing ends on the very board a drawing at full speed leaves,
// the caption and Stop Laser as after any drawing.
void TestFrmMain::pacedDrawingEndsAsAtFullSpeed_data()
{
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("row");
    QTest::newRow("laser from the custom point, watchable") << 0 << 3;
    QTest::newRow("vertical sweep, watchable") << 1 << 1;
}

void TestFrmMain::pacedDrawingEndsAsAtFullSpeed()
{
    QFETCH(int, panel);
    QFETCH(int, row);
    if (panel == 1)
        window->mnuSweepClick();
    window->lstChoices[panel]->setCurrentRow(row);
    // The point lies inside the 180 x 67 picture, so the laser's beams leave it in every
    // direction. The sweep does not use it.
    window->boardMouseDown(Qt::LeftButton, Qt::NoModifier, 120, 30);
    // The event loop sleeps only where a paced drawing waits for its frame.
    int sleeps = 0;
    // Qt emits aboutToBlock just before its loop goes to sleep. Adding the flag counts only the
    // sleeps that fall within a drawing.
    const QMetaObject::Connection counting = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                                     window.get(), [&] { sleeps += modLaser::bRunning; });
    // Disconnects on an early return from a failed check too, as the lambda refers to a local
    // variable that would be gone by then.
    const auto disconnect = qScopeGuard([&] { QObject::disconnect(counting); });
    start(panel);
    const QImage atFullSpeed = window->board->surface().image();
    // No sleep at full speed: the counter is still 0 here, so the sleeps found later all come from
    // the paced drawing.
    QCOMPARE(sleeps, 0);

    // The speed is changed between two otherwise equal drawings, so any difference on the board
    // could come only from the pace.
    window->mnuWatchable->trigger();
    QString caption;
    duringDrawing(6000, [&] { caption = window->windowTitle(); });
    start(panel);
    QVERIFY(sleeps > 0);
    QCOMPARE(window->board->surface().image(), atFullSpeed);
    QVERIFY2(caption.startsWith(drawingCaption), qPrintable(caption));
    QVERIFY(!modLaser::bRunning);
    QVERIFY(!window->mnuStop->isEnabled());
    QCOMPARE(modLaser::lProgress, 99);
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

// Only a step that changes the board counts against the pace: a sweep of a
// picture wider than the board waits among its first 401 columns and never
// after them.
void TestFrmMain::stepsOffTheBoardNeverWait()
{
    // Of the 1000 columns, 599 lie to the right of the 401 that the board can show.
    window->pic.setPicture(randomPicture(QSize(1000, 2), 1));
    window->mnuSweepClick();
    window->mnuWatchable->trigger();
    std::vector<qint64> sleptAfterPump;
    const QMetaObject::Connection counting = connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                                     window.get(), [&] {
                                                         // Notes how many pixels had been pumped at each
                                                         // sleep. The count only grows, so the last entry is
                                                         // the latest point at which the drawing waited.
                                                         if (modLaser::bRunning)
                                                             sleptAfterPump.push_back(pixelsPumped);
                                                     });
    const auto disconnect = qScopeGuard([&] { QObject::disconnect(counting); });
    const qint64 before = pixelsPumped;
    start(1);
    QVERIFY(!sleptAfterPump.empty());
    // The start's own pump, then 401 columns of two pixels on the board.
    const qint64 lastOnBoard = before + 1 + 401 * 2;
    QVERIFY2(sleptAfterPump.back() <= lastOnBoard,
             qPrintable(QStringLiteral("slept after pixel %1 of the sweep").arg(sleptAfterPump.back() - before - 1)));
    // The steps off the board are still taken and pumped, 1000 x 2 = 2000 in all; they just do not
    // wait.
    QCOMPARE(pixelsPumped, before + 1 + 2000);
}

// Stop Laser chosen while a slow drawing waits for its next frame: nothing
// drawn after it.
void TestFrmMain::stopEndsPacedDrawingAtNextPixel()
{
    window->mnuSlow->trigger();
    QImage atStop;
    quint64 changesAtStop = 0;
    // The timer is set before the drawing starts and fires from the loop that the drawing runs
    // while it waits. If the drawing ended sooner, atStop would stay null and the check below
    // would fail.
    QTimer::singleShot(300, window.get(), [&] {
        window->mnuStop->trigger();
        atStop = window->board->surface().image().copy();
        changesAtStop = window->board->changeCount();
    });
    start(0);
    QVERIFY(!atStop.isNull());
    // The count is compared along with the image, so the stop is held to adding no further change
    // as well as to leaving the same picture.
    QCOMPARE(window->board->changeCount(), changesAtStop);
    QCOMPARE(window->board->surface().image(), atStop);
    QVERIFY(boardRegion(*window) != builtInDrawing(true, false));
    QVERIFY(!window->mnuStop->isEnabled());
    QCOMPARE(modLaser::lProgress, 99);
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

// A start clicked while a slow drawing waits, after Full Speed was chosen:
// the new drawing runs inside the wait at full speed, and the interrupted
// one draws nothing more once it returns.
void TestFrmMain::startInsidePacedWait()
{
    window->mnuSlow->trigger();
    bool nestedEnded = false;
    quint64 changesAfterNested = 0;
    QTimer::singleShot(300, window.get(), [&] {
        // The new speed has to be chosen before the nested start, which is the drawing it is meant
        // for.
        window->mnuFullSpeed->trigger();
        window->mnuSweepClick();
        start(1);
        nestedEnded = !modLaser::bRunning && !window->mnuStop->isEnabled();
        changesAfterNested = window->board->changeCount();
    });
    start(0);
    QVERIFY(nestedEnded);
    // The count was taken when the nested drawing ended, so a single pixel from the interrupted
    // one would raise it.
    QCOMPARE(window->board->changeCount(), changesAfterNested);
    // The sweep ran last, yet the laser's picture is expected, as in nestedStartRedraws.
    QCOMPARE(boardRegion(*window), builtInDrawing(true, false));
    QTRY_COMPARE(window->windowTitle(), doneCaption);
}

// The start's own pump before the drawing, then one per pixel: all through
// the pump the program installed.
void TestFrmMain::everyPumpGoesThroughTheInstalledOne()
{
    std::vector<bool> flagAtPump;
    // The hook is in force until the function ends and notes the running flag at each pump.
    const PixelHook hook([&] { flagAtPump.push_back(modLaser::bRunning); });
    window->mnuSweepClick();
    start(1);
    // 1 + 180 x 67 = 12061 pumps. A pump that went round the installed one would make the count
    // too small.
    QCOMPARE(qsizetype(flagAtPump.size()), qsizetype(1 + 180 * 67));
    // The first pump comes before the drawing has set its flag, which leaves room for a click or a
    // close to be handled before anything is drawn.
    QVERIFY(!flagAtPump.front());
    QVERIFY(std::all_of(flagAtPump.begin() + 1, flagAtPump.end(), [](bool running) { return running; }));
}

// Two main windows: each drawing disables the Stop entry of the window that
// started it, whichever window was made or destroyed last.
void TestFrmMain::eachWindowsDrawingEndsThroughItsOwnMenu_data()
{
    QTest::addColumn<bool>("nested");
    QTest::newRow("a later window destroyed before the drawing") << false;
    QTest::newRow("a later window's drawing inside this one's") << true;
}

void TestFrmMain::eachWindowsDrawingEndsThroughItsOwnMenu()
{
    QFETCH(bool, nested);
    // The other window is made after the shared one. Without nesting it is destroyed at once,
    // which must leave the shared window's drawing with its own menu.
    auto other = std::make_unique<frmMain>();
    if (!nested)
        other.reset();

    bool otherEndedAlone = false;
    if (nested) {
        duringDrawing(2000, [&] {
            // The other window was never shown, so its handler is called directly instead of
            // through a click.
            other->cmdActionClick(1);
            // Read between the two endings: the inner drawing has finished and disabled its own
            // entry, while the outer one has not returned and its entry must still be enabled.
            otherEndedAlone = !other->mnuStop->isEnabled() && window->mnuStop->isEnabled();
        });
    }
    start(0);
    // Without nesting no callback is armed, so the value stays false, which is what that row
    // expects.
    QCOMPARE(otherEndedAlone, nested);
    QVERIFY(!window->mnuStop->isEnabled());
    QVERIFY(!modLaser::bRunning);
}

void TestFrmMain::optionChangesWaitForNextStart()
{
    // Both settings are changed in mid-drawing. The first drawing must still end uninverted, so
    // options are taken once at the start, and the second start must pick up the change.
    duringDrawing(2000, [&] {
        window->lstOpts[0]->item(0)->setCheckState(Qt::Checked);
        window->lstChoices[0]->setCurrentRow(3);
    });
    start(0);
    QCOMPARE(boardRegion(*window), builtInDrawing(true, false));
    start(0);
    QCOMPARE(boardRegion(*window), builtInDrawing(true, true));
}

void TestFrmMain::modeSwitchDuringDrawing()
{
    // Only the panel and the marker change at once. The laser drawing goes on to its end, as the
    // comparison with its full picture shows.
    duringDrawing(2000, [&] { window->mnuSweep->trigger(); });
    start(0);
    QVERIFY(window->frmProps[1]->isVisible());
    QVERIFY(!window->frmProps[0]->isVisible());
    QVERIFY(window->cir->isHidden());
    QCOMPARE(boardRegion(*window), builtInDrawing(true, false));
    window->mnuLaser->trigger();
    QVERIFY(window->frmProps[0]->isVisible());
    QVERIFY(!window->cir->isHidden());
}

void TestFrmMain::sourcePointFromMouse_data()
{
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QPoint>("markerAt");

    QTest::newRow("the example") << QPointF(100, 50) << QPoint(100, 50) << QPoint(96, 46);
    QTest::newRow("top-left corner") << QPointF(0, 0) << QPoint(0, 0) << QPoint(-4, -4);
    // A half is rounded to the even neighbour and not always up: 100.5 gives 100 and 51.5 gives
    // 52.
    QTest::newRow("halves go to the even neighbour") << QPointF(100.5, 51.5) << QPoint(100, 52) << QPoint(96, 48);
    QTest::newRow("fractions to the nearest") << QPointF(7.4, 7.6) << QPoint(7, 8) << QPoint(3, 4);
}

void TestFrmMain::sourcePointFromMouse()
{
    QFETCH(QPointF, press);
    QFETCH(QPoint, point);
    QFETCH(QPoint, markerAt);

    window->boardMouseDown(Qt::LeftButton, Qt::NoModifier, float(press.x()), float(press.y()));
    QCOMPARE(QPoint(window->iSourceX, window->iSourceY), point);
    // The marker is 9 pixels wide, so its corner lies 4 to the left of the point and 4 above it.
    // Near the board's edge it may go negative, as (0, 0) gives (-4, -4).
    QCOMPARE(window->cir->pos(), markerAt);

    // A real press, any button, also with the sweep panel shown and the marker hidden.
    window->mnuSweep->trigger();
    QTest::mouseClick(window->board->canvas(), Qt::RightButton, Qt::ShiftModifier, QPoint(200, 120));
    QCOMPARE(QPoint(window->iSourceX, window->iSourceY), QPoint(200, 120));
    QCOMPARE(window->cir->pos(), QPoint(196, 116));
    QVERIFY(window->cir->isHidden());
}

void TestFrmMain::clickDuringDrawingMovesBeams()
{
    // Which beams start where is the engine's to show; here the press must
    // reach the running drawing's source point and leave the drawing going.
    window->lstChoices[0]->setCurrentRow(3);
    window->boardMouseDown(Qt::LeftButton, Qt::NoModifier, 300, 200);
    qint16 seenX = 0;
    duringDrawing(2000, [&] {
        QTest::mouseClick(window->board->canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 230));
        // Read straight after the click and still inside the drawing, to show that the press takes
        // effect at once and is not put off until the end.
        seenX = window->iSourceX;
    });
    start(0);
    QCOMPARE(seenX, qint16(20));
    QCOMPARE(QPoint(window->iSourceX, window->iSourceY), QPoint(20, 230));
    QCOMPARE(window->cir->pos(), QPoint(16, 226));
    QCOMPARE(modLaser::lProgress, 99);
    // The last pixel of the 180 x 67 picture, counted from zero.
    QCOMPARE(window->board->surface().Point(179, 66), 0);
}

void TestFrmMain::closeDuringDrawing()
{
    QImage atClose;
    duringDrawing(3000, [&] {
        window->close();
        // Taken right after the close, so that any pixel the drawing adds on its way out shows as
        // a difference.
        atClose = window->board->surface().image().copy();
    });
    start(0);
    QVERIFY(!atClose.isNull());
    QVERIFY(!modLaser::bRunning);
    QCOMPARE(window->board->surface().image(), atClose);
    // The closed window's menu is left alone.
    QVERIFY(window->mnuStop->isEnabled());
    QVERIFY(!window->isVisible());

    // A start that was already pumping when the window closed draws nothing.
    window->cmdActionClick(0);
    QCOMPARE(window->board->surface().image(), atClose);
}

void TestFrmMain::exitClosesWindow()
{
    // Starts as true, so that the test also fails if the callback never runs.
    bool stillRunning = true;
    duringDrawing(2000, [&] {
        window->mnuExit->trigger();
        // Exit must have cleared the flag by the time the trigger returns, while the drawing is
        // still on the stack.
        stillRunning = modLaser::bRunning;
    });
    start(0);
    QVERIFY(!stillRunning);
    QVERIFY(!window->isVisible());
}

// Gives the tests a full QApplication, which widgets need, and runs them in the order of their
// declaration.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
