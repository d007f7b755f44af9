#include "ui/main/loadwait.h"

#include "platform/backgroundload.h"
#include "ui/main/dialogplacement.h"

#include <QFileInfo>

LoadWait::LoadWait(pictureloader::BackgroundLoad &load, const QString &fileName, QWidget *over)
    : load_(load),
      opening_(QStringLiteral("Opening %1 …").arg(QFileInfo(fileName).fileName())),
      progress_(opening_, QStringLiteral("Cancel"), 0, 0, over)
{
    progress_.setWindowTitle(QStringLiteral("Change Picture"));
    progress_.setMinimumWidth(dialogplacement::widthForTitle(progress_.windowTitle(), over));
    dialogplacement::centreOn(&progress_, over);
    progress_.setWindowModality(Qt::NonModal);
    progress_.setMinimumDuration(300);
    progress_.setAutoReset(false);
    progress_.setAutoClose(false);
    QObject::connect(&progress_, &QProgressDialog::canceled, &loop_, [this] { cancel(); });

    load_.notify(&loop_, [this] { loop_.quit(); }, [this] { progress_.setLabelText(opening_); });
    // Told when its own decoding starts.
    if (load_.isWaiting())
        progress_.setLabelText(QStringLiteral("Waiting for the picture opened before to let go…"));
    progress_.setValue(0);
}

// The load's thread may still be about to tell the loop, even once it is
// done: it must not after the loop and the progress window go.
LoadWait::~LoadWait()
{
    load_.stopNotifying();
}

bool LoadWait::exec()
{
    if (!cancelled_ && !load_.isDone())
        loop_.exec();
    return !cancelled_ && load_.isDone();
}

void LoadWait::cancel()
{
    cancelled_ = true;
    loop_.quit();
}
