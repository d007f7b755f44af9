#include "ui/main/frmmain.h"

#include "platform/backgroundload.h"
#include "platform/desktop/titlebar.h"
#include "platform/eventpump.h"
#include "platform/filenames.h"
#include "platform/pictureloader.h"
#include "platform/twips.h"
#include "render/modlaser.h"
#include "resources/resources.h"
#include "resources/version.h"
#include "ui/main/boardwidget.h"
#include "ui/main/controlstyle.h"
#include "ui/main/dialogplacement.h"
#include "ui/main/loadwait.h"
#include "ui/viewer/frmveiw.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

using controlstyle::boldFont;
using controlstyle::choiceList;
using controlstyle::fittingFont;
using controlstyle::optionList;
using controlstyle::regularFont;
using controlstyle::useMenuBarColour;

namespace {

// Nearest integer, an exact half going to the even one, kept in 16 bits.
qint16 toInt16(double value)
{
    return qint16(std::clamp(std::nearbyint(value), -32768.0, 32767.0));
}

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

// The display's frame, in the bounds the board's framed repaints keep to.
std::chrono::nanoseconds framePeriod(const QScreen *screen)
{
    const qreal rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60.0;
    return std::chrono::nanoseconds(qint64(std::clamp(1e9 / rate, 4e6, 20e6)));
}

QLabel *label(QWidget *parent, const QString &text, const QRect &place)
{
    auto *label = new QLabel(text, parent);
    label->setFont(regularFont());
    label->setGeometry(place);
    return label;
}

} // namespace

frmMain::frmMain(QWidget *parent)
    : QMainWindow(parent), pacer_(steadyNow, platform::waitForEvents, [] { return modLaser::bRunning; })
{
    setWindowTitle(QStringLiteral(VELMORA_CAPTION));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // On Wayland the window draws its bar itself, inside its fixed size.
    platform::TitleBar::addTo(this, platform::TitleBar::Buttons::MinimiseAndClose);
    buildControls();
    buildMenus();
    load();
    // A picture file dropped on the window opens as Change Picture would.
    setAcceptDrops(true);
}

frmMain::~frmMain()
{
    delete viewer_;
}

void frmMain::buildControls()
{
    setFont(regularFont());
    auto *client = new QWidget(this);
    setCentralWidget(client);
    const QFont bold = boldFont();

    const QString choiceLabels[2] = { QStringLiteral("Laser Source"), QStringLiteral("Sweep Direction") };
    for (int i = 0; i < 2; ++i) {
        frmProps[i] = new QGroupBox(QStringLiteral("Props"), client);
        frmProps[i]->setGeometry(twips::toPixels(120, 0, 2175, 3975));
        frmProps[i]->setFont(bold);
        useMenuBarColour(frmProps[i], QPalette::Window);

        using modLaser::code;
        using modLaser::LaserSource;
        using modLaser::SweepDirection;
        lstChoices[i] = i == 0
            ? choiceList(frmProps[i], { { QStringLiteral("From Bottom-R Corner"), code(LaserSource::BottomRightCorner) },
                                        { QStringLiteral("From Right Side"), code(LaserSource::RightSide) },
                                        { QStringLiteral("From Bottom Side"), code(LaserSource::BottomSide) },
                                        { QStringLiteral("From Custom Point"), code(LaserSource::CustomPoint) } })
            : choiceList(frmProps[i], { { QStringLiteral("Horizontal"), code(SweepDirection::Horizontal) },
                                        { QStringLiteral("Vertical"), code(SweepDirection::Vertical) } });
        lstChoices[i]->setGeometry(twips::toPixels(240, 600, 1695, 1035));
        lstChoices[i]->setAccessibleName(choiceLabels[i]);

        lstOpts[i] = optionList(frmProps[i]);
        lstOpts[i]->setGeometry(twips::toPixels(240, 2040, 1695, i == 0 ? 1185 : 960));
        lstOpts[i]->setAccessibleName(QStringLiteral("Options"));

        cmdAction[i] = new QPushButton(i == 0 ? QStringLiteral("Velmora") : QStringLiteral("Sweep"), frmProps[i]);
        cmdAction[i]->setGeometry(twips::toPixels(240, 3480, 1695, 375));
        cmdAction[i]->setFont(bold);
        cmdAction[i]->setAccessibleName(i == 0 ? QStringLiteral("Start the laser drawing") : QStringLiteral("Start the sweep"));
        useMenuBarColour(cmdAction[i], QPalette::Button);
        connect(cmdAction[i], &QPushButton::clicked, this, [this, i] { cmdActionClick(i); });
    }
    Label1 = label(frmProps[0], choiceLabels[0], twips::toPixels(240, 360, 1095, 255));
    Label2 = label(frmProps[0], QStringLiteral("Options"), twips::toPixels(240, 1800, 1215, 255));
    Label4 = label(frmProps[1], choiceLabels[1], twips::toPixels(240, 360, 1215, 255));
    Label5 = label(frmProps[1], QStringLiteral("Options"), twips::toPixels(240, 1800, 1455, 255));
    Label1->setBuddy(lstChoices[0]);
    Label4->setBuddy(lstChoices[1]);

    Frame1 = new QGroupBox(QStringLiteral("Picture"), client);
    Frame1->setGeometry(twips::toPixels(2400, 0, 6255, 3975));
    Frame1->setFont(bold);
    useMenuBarColour(Frame1, QPalette::Window);

    // The board's inner area is its designed size; the sunken border lies around it.
    const QRect boardPlace = twips::toPixels(120, 240, 6015, 3615);
    board = new BoardWidget(boardPlace.size(), Frame1);
    board->move(boardPlace.topLeft());
    board->canvas()->setAccessibleName(QStringLiteral("Drawing board"));
    connect(board, &BoardWidget::mouseDown, this, &frmMain::boardMouseDown);
    cir = board->marker();
    cir->setAccessibleName(QStringLiteral("Laser source marker"));
    cir->setGeometry(twips::toPixels(5880, 3480, 135, 135));
    cir->hide();

    // Every text whole in its control: the bold controls and the others
    // each take the first face in which all of theirs fit.
    fittingFont({ frmProps[0], frmProps[1], lstChoices[0], lstChoices[1], cmdAction[0], cmdAction[1], Frame1 }, true);
    setFont(fittingFont({ Label1, Label2, Label4, Label5, lstOpts[0], lstOpts[1] }, false));

    setTabOrder(lstChoices[0], cmdAction[0]);
    setTabOrder(cmdAction[0], cmdAction[1]);
    setTabOrder(cmdAction[1], lstChoices[1]);
    setTabOrder(lstChoices[1], lstOpts[0]);
    setTabOrder(lstOpts[0], lstOpts[1]);
    setTabOrder(lstOpts[1], board->canvas());

    tmrRun = new QTimer(this);
    tmrRun->setInterval(10);
    connect(tmrRun, &QTimer::timeout, this, &frmMain::tmrRunTimer);
    tmrRun->start();
}

void frmMain::buildMenus()
{
    mnuFile = menuBar()->addMenu(QStringLiteral("File"));
    mnuChangePic = mnuFile->addAction(QStringLiteral("Change Picture"));
    mnuView = mnuFile->addAction(QStringLiteral("View Selected Picture"));
    mnuStop = mnuFile->addAction(QStringLiteral("Stop Laser"));
    mnuStop->setEnabled(false);
    mnusep0 = mnuFile->addSeparator();
    mnuExit = mnuFile->addAction(QStringLiteral("Exit"));
    mnuDraw = menuBar()->addMenu(QStringLiteral("Draw"));
    mnuLaser = mnuDraw->addAction(QStringLiteral("Velmora"));
    mnuSweep = mnuDraw->addAction(QStringLiteral("Sweep"));

    connect(mnuChangePic, &QAction::triggered, this, &frmMain::mnuChangePicClick);
    connect(mnuView, &QAction::triggered, this, &frmMain::mnuViewClick);
    connect(mnuStop, &QAction::triggered, this, &frmMain::mnuStopClick);
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExitClick);
    connect(mnuLaser, &QAction::triggered, this, &frmMain::mnuLaserClick);
    connect(mnuSweep, &QAction::triggered, this, &frmMain::mnuSweepClick);

    mnuSpeed = menuBar()->addMenu(QStringLiteral("Speed"));
    auto *speeds = new QActionGroup(this);
    const auto speedEntry = [&](const QString &caption, modLaser::DrawingSpeed speed) {
        QAction *entry = mnuSpeed->addAction(caption);
        entry->setCheckable(true);
        speeds->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, speed] { mnuSpeedClick(speed); });
        return entry;
    };
    mnuFullSpeed = speedEntry(QStringLiteral("Full Speed"), modLaser::DrawingSpeed::Full);
    mnuWatchable = speedEntry(QStringLiteral("Watchable"), modLaser::DrawingSpeed::Watchable);
    mnuSlow = speedEntry(QStringLiteral("Slow"), modLaser::DrawingSpeed::Slow);
    mnuFullSpeed->setChecked(true);

    // The captions have no access keys: F10 opens the first menu, as on
    // the desktops, and Qt's menu keys go on from there.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] { menuBar()->setActiveAction(mnuFile->menuAction()); });
}

void frmMain::load()
{
    setWindowIcon(resources::LoadResIcon(101));
    LoadRes();
    for (int i = 0; i < 2; ++i)
        lstChoices[i]->setCurrentRow(0);
    const QStringList size = resources::LoadResString(102).split(QLatin1Char(','));
    vFixedWidth = size.value(0).toDouble();
    vFixedHeight = size.value(1).toDouble();
    mnuLaserClick();
    iSourceX = toInt16(board->surface().ScaleWidth());
    iSourceY = toInt16(board->surface().ScaleHeight());
    applyFixedSize();
}

void frmMain::LoadRes()
{
    pic.setPicture(resources::LoadResPicture(101, resources::PictureKind::Bitmap));
}

void frmMain::SelectProps(int index)
{
    for (int i = 0; i < 2; ++i)
        frmProps[i]->setVisible(i == index);
}

// The outer size is fixed; the window system's frame, once known, comes off
// the client size so that frame and client together keep it.
void frmMain::applyFixedSize()
{
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QSize outer(twips::toPixelsX(vFixedWidth, screen()), twips::toPixelsY(vFixedHeight, screen()));
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    const QSize client = (outer - frame).expandedTo(QSize(1, 1));
    if (minimumSize() != client || maximumSize() != client || size() != client)
        setFixedSize(client);
}

void frmMain::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    applyFixedSize();
}

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    applyFixedSize();
}

void frmMain::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    applyFixedSize();
}

void frmMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The program never asks to be maximised or full screen; a compositor or
    // window manager that puts it there anyway gets the normal state back,
    // asked for once the state it gave has been taken (weston ignores the
    // request before).
    constexpr Qt::WindowStates unasked = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (windowState() & unasked) {
        QTimer::singleShot(0, this, [this, unasked] {
            if (windowState() & unasked)
                setWindowState(windowState() & ~unasked);
        });
        return;
    }
    applyFixedSize();
}

// A drawing that runs ends at its next pixel; the window draws nothing more
// and its menu is left as it is. The window only hides, so a renderer still
// on the stack returns into a live object.
void frmMain::closeEvent(QCloseEvent *event)
{
    closing_ = true;
    modLaser::bRunning = false;
    if (loadWait_)
        loadWait_->cancel();
    board->freeze();
    tmrRun->stop();
    event->accept();
}

namespace {

// A drop's source gets this long to hand over what it carries, the
// window's events held meanwhile; a drop it has not handed over by then is
// refused.
constexpr std::chrono::milliseconds dropWait(100);

// The file a drop's `text/uri-list` names: its first item, when that is a
// local file.
QString droppedFile(const QByteArray &uriList)
{
    for (const QByteArray &line : uriList.split('\n')) {
        const QByteArray item = line.trimmed();
        if (item.isEmpty() || item.startsWith('#'))
            continue;
        // A file's bytes as the URL encodes them; localhost is this computer.
        return platform::localFileName(QUrl::fromEncoded(item)).value_or(QString());
    }
    return {};
}

} // namespace

void frmMain::dragEnterEvent(QDragEnterEvent *event)
{
    // Anything but a local file is refused, without a word: here when the
    // data is at hand, else at the drop, as reading it from the source
    // program now would hold the window for as long as it takes.
    const QMimeData *data = event->mimeData();
    const bool offered = platform::DropReader::isHeldHere(data)
        ? !droppedFile(data->data(QStringLiteral("text/uri-list"))).isEmpty()
        : data && data->hasUrls();
    // Taken as a copy whatever the source proposes: a move would let it
    // delete the file once dropped.
    if (offered && !loadWait_ && event->possibleActions().testFlag(Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

void frmMain::dropEvent(QDropEvent *event)
{
    if (loadWait_ || !event->possibleActions().testFlag(Qt::CopyAction))
        return;
    const std::optional<QByteArray> uriList = dropReader_.uriList(event->mimeData(), dropWait);
    const QString fileName = uriList ? droppedFile(*uriList) : QString();
    if (fileName.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Opened once the drop is over, so that the source program is not kept
    // waiting while the picture loads.
    QTimer::singleShot(0, this, [this, fileName] { openPicture(fileName); });
}

void frmMain::cmdActionClick(int index)
{
    // A start while a picture is being opened draws that picture, once it
    // is in (or refused).
    if (loadWait_) {
        startAfterLoad_ = index;
        return;
    }
    if (nesting_ >= maximumNesting) {
        // The innermost drawing stops at its next pixel and its own start
        // then runs this one in its place.
        modLaser::bRunning = false;
        deferredStart_ = index;
        return;
    }
    ++nesting_;
    const auto leave = qScopeGuard([this] { --nesting_; });
    for (;;) {
        deferredStart_ = -1;
        modLaser::bRunning = false;
        modLaser::pumpEvents();
        if (closing_)
            return;
        modLaser::bRunning = true;
        mnuStop->setEnabled(true);
        board->surface().Cls();
        if (index != 0 && index != 1)
            return;

        const QListWidgetItem *choice = lstChoices[index]->currentItem();
        // No item highlighted: the list's first choice.
        const qint32 choiceCode = choice ? choice->data(Qt::UserRole).toInt()
                                         : index == 0 ? modLaser::code(modLaser::LaserSource::BottomRightCorner)
                                                      : modLaser::code(modLaser::SweepDirection::Horizontal);
        const bool inverted = lstOpts[index]->item(0)->checkState() == Qt::Checked;
        // This window's drawing ends through this window's menu.
        const modLaser::RunEndedHookScope hook([this] {
            if (!closing_)
                mnuStop->setEnabled(false);
        });
        pacer_.setFramePeriod(framePeriod(screen()));
        const platform::Pacer::Drawing paced(pacer_);
        stepChanges_ = board->changeCount();
        const modLaser::PumpHookScope pace([this] { paceStep(); });
        if (index == 0)
            modLaser::RenderLaser(pic, board->surface(), choiceCode, inverted, iSourceX, iSourceY);
        else
            modLaser::RenderSweep(pic, board->surface(), choiceCode, inverted);
        if (deferredStart_ < 0)
            return;
        index = deferredStart_;
    }
}

void frmMain::mnuLaserClick()
{
    cir->show();
    SelectProps(0);
}

void frmMain::mnuSweepClick()
{
    cir->hide();
    SelectProps(1);
}

void frmMain::mnuStopClick()
{
    modLaser::bRunning = false;
}

void frmMain::mnuSpeedClick(modLaser::DrawingSpeed speed)
{
    pacer_.setRate(modLaser::stepsPerSecond(speed));
}

void frmMain::paceStep()
{
    // A start's own pump (one clicked inside this drawing) runs with the
    // flag down and waits for nothing.
    if (!modLaser::bRunning)
        return;
    const quint64 changes = board->changeCount();
    const bool touched = changes != stepChanges_;
    pacer_.stepDone(touched);
    // What a drawing started inside the wait drew is not this one's step.
    stepChanges_ = board->changeCount();
}

void frmMain::mnuExitClick()
{
    modLaser::bRunning = false;
    QApplication::closeAllWindows();
}

void frmMain::boardMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, float x, float y)
{
    iSourceX = toInt16(x);
    iSourceY = toInt16(y);
    const int halfWidth = int(std::nearbyint(double(cir->width()))) / 2;
    const int halfHeight = int(std::nearbyint(double(cir->height()))) / 2;
    cir->move(int(iSourceX) - halfWidth, int(iSourceY) - halfHeight);
}

void frmMain::tmrRunTimer()
{
    setWindowTitle(modLaser::bRunning ? QStringLiteral(VELMORA_CAPTION " - Drawing... %1%").arg(modLaser::lProgress)
                                      : QStringLiteral(VELMORA_CAPTION " - Done"));
}

// A cancel changes nothing, also once a file was accepted before; a file
// that cannot be used leaves the source as it was and says why.
void frmMain::mnuChangePicClick()
{
    cmn.DialogTitle = QStringLiteral("Change Picture");
    cmn.Filter = resources::LoadResString(101);
    if (!cmn.ShowOpen(this) || cmn.FileName.isEmpty())
        return;
    openChosenPicture();
}

void frmMain::openPicture(const QString &fileName)
{
    // One picture opens at a time, as the disabled menu entry says.
    if (loadWait_ || closing_ || fileName.isEmpty())
        return;
    cmn.FileName = fileName;
    openChosenPicture();
}

void frmMain::openPictureArgument(const platform::PictureLocation &location)
{
    if (loadWait_ || closing_)
        return;
    if (location.refusal.isEmpty())
        openPicture(location.fileName);
    else
        sayCannotUse(location.shown, location.refusal);
}

void frmMain::sayCannotUse(const QString &shownName, const QString &problem)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Change Picture"),
                    QStringLiteral("Velmora cannot use the picture\n%1\n\n%2").arg(shownName, problem), QMessageBox::Ok,
                    this);
    dialogplacement::centreOn(&box, this);
    box.exec();
}

// The picture named in the dialog's FileName becomes the source, or a
// message says why it cannot.
void frmMain::openChosenPicture()
{
    const QString fileName = cmn.FileName;
    QImage drawing;
    const std::optional<LoadedPicture> loaded = loadPicture(fileName, &drawing);
    if (!loaded || closing_) {
        startAfterLoad_ = -1;
        return;
    }
    if (loaded->ok()) {
        PictureSurface::Prepared last = pic.setPicture(PictureSurface::Prepared{ loaded->picture, drawing });
        pictureloader::BackgroundLoad::letGo({ std::move(last.picture), std::move(last.drawing) });
    } else {
        sayCannotUse(platform::displayFileName(fileName), loaded->problem);
    }
    if (startAfterLoad_ >= 0 && !closing_) {
        const int index = std::exchange(startAfterLoad_, -1);
        cmdActionClick(index);
    }
}

// The handler still ends only once the picture is set or refused, but the
// decoding, and the conversion to what `pic` draws on, run on a thread of
// their own: meanwhile the window repaints, the caption runs, Stop Laser and
// closing work. A load that takes a while says so and can be cancelled;
// cancelling, like closing, abandons it.
std::optional<LoadedPicture> frmMain::loadPicture(const QString &fileName, QImage *drawing)
{
    pictureloader::BackgroundLoad load(fileName, [](QImage &picture) {
        PictureSurface::Prepared prepared = PictureSurface::prepare(std::move(picture));
        picture = std::move(prepared.picture);
        return std::move(prepared.drawing);
    });
    mnuChangePic->setEnabled(false);
    const auto restore = qScopeGuard([this] {
        loadWait_ = nullptr;
        mnuChangePic->setEnabled(true);
    });
    LoadWait wait(load, fileName, this);
    loadWait_ = &wait;
    if (!wait.exec() || closing_) {
        load.abandon();
        return std::nullopt;
    }
    *drawing = load.prepared();
    return load.result();
}

void frmMain::mnuViewClick()
{
    if (!viewer_ || viewer_->isUnloaded())
        viewer_ = new frmVeiw;
    viewer_->board->setPicture(pic.Picture());
    viewer_->show();
}

frmVeiw *frmMain::viewer() const
{
    return viewer_ && !viewer_->isUnloaded() ? viewer_.data() : nullptr;
}
