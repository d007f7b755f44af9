#ifndef VELMORA_FRMMAIN_H
#define VELMORA_FRMMAIN_H

#include "platform/desktop/commondialog.h"
#include "platform/desktop/dropreader.h"
#include "ui/main/boardwidget.h"
#include "platform/filenames.h"
#include "platform/pacer.h"
#include "platform/pictureloader.h"
#include "render/drawingspeed.h"
#include "render/picturesurface.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>

class LoadWait;
class MarkerShape;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class frmVeiw;

// The main window: the two option panels, the board, the menus, and the
// handlers that start, stop and follow a drawing.
class frmMain : public QMainWindow
{
    Q_OBJECT

public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // Shows the panel `index` and hides the other; any other index hides both.
    void SelectProps(int index);
    // Puts the built-in picture into the hidden source.
    void LoadRes();

    // Handlers, named for the control and the event.
    void cmdActionClick(int index);
    void mnuLaserClick();
    void mnuSweepClick();
    void mnuStopClick();
    // The Speed menu's entries, one for each speed: drawings go at it from
    // their next step on.
    void mnuSpeedClick(modLaser::DrawingSpeed speed);
    void mnuExitClick();
    void mnuChangePicClick();
    // Opens `fileName` as Change Picture does once the dialog gave it: the
    // program's argument and a dropped file come this way.
    void openPicture(const QString &fileName);
    // The same for what the program's argument names: a file, or an
    // address that is none, which is refused as a file would be.
    void openPictureArgument(const platform::PictureLocation &location);
    void mnuViewClick();
    void boardMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, float x, float y);
    void tmrRunTimer();

    // The hidden source picture box.
    PictureSurface pic{ QSize(), 0x00FFFFFF, true };

    QGroupBox *frmProps[2] = {};
    QListWidget *lstChoices[2] = {};
    QListWidget *lstOpts[2] = {};
    QPushButton *cmdAction[2] = {};
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QGroupBox *Frame1 = nullptr;
    BoardWidget *board = nullptr;
    MarkerShape *cir = nullptr;
    QTimer *tmrRun = nullptr;
    CommonDialog cmn;

    QMenu *mnuFile = nullptr;
    QAction *mnuChangePic = nullptr;
    QAction *mnuView = nullptr;
    QAction *mnuStop = nullptr;
    QAction *mnusep0 = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuDraw = nullptr;
    QAction *mnuLaser = nullptr;
    QAction *mnuSweep = nullptr;
    QMenu *mnuSpeed = nullptr;
    QAction *mnuFullSpeed = nullptr;
    QAction *mnuWatchable = nullptr;
    QAction *mnuSlow = nullptr;

    double vFixedWidth = 0;
    double vFixedHeight = 0;
    qint16 iSourceX = 0;
    qint16 iSourceY = 0;

    // The viewer while it is loaded; only tests and the bench ask for it.
    [[nodiscard]] frmVeiw *viewer() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void load();
    void applyFixedSize();
    void openChosenPicture();
    // The picture in `fileName`, loaded while the window goes on handling
    // events; nothing when the user cancels or the window closes meanwhile.
    // `drawing`: what `pic` draws on, converted on the loading thread too.
    std::optional<LoadedPicture> loadPicture(const QString &fileName, QImage *drawing);
    // The message that a picture cannot be used, naming it and saying why.
    void sayCannotUse(const QString &shownName, const QString &problem);
    // At every pump of a drawing: waits when the chosen speed asks for it.
    void paceStep();

    bool closing_ = false;
    // A start clicked during a drawing runs inside that drawing's pump; past
    // this many nested drawings it waits for the innermost one to stop
    // instead, so that no run of clicks can exhaust the stack.
    static constexpr int maximumNesting = 256;
    int nesting_ = 0;
    int deferredStart_ = -1;
    QPointer<frmVeiw> viewer_;
    // While a picture loads: the wait for it, cancelled by a close.
    LoadWait *loadWait_ = nullptr;
    // The start pressed meanwhile, run once the picture is in; -1: none.
    int startAfterLoad_ = -1;
    // Reads what a drop brings without waiting long on its source.
    platform::DropReader dropReader_;
    // Keeps the drawings to the chosen speed; a step counts when it changed
    // the board, as the board's change count tells.
    platform::Pacer pacer_;
    quint64 stepChanges_ = 0;
};

#endif
