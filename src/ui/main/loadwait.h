#ifndef VELMORA_LOADWAIT_H
#define VELMORA_LOADWAIT_H

#include <QEventLoop>
#include <QProgressDialog>
#include <QString>

class QWidget;

namespace pictureloader {
class BackgroundLoad;
}

// The wait for a picture that loads in the background: the window goes on
// handling events meanwhile, and a load that takes a while says so in a
// progress window over it, whose Cancel ends the wait.
class LoadWait
{
public:
    // `fileName` as `load` opens it, named in the progress window; `over`:
    // the window the progress window belongs to and is centred on.
    LoadWait(pictureloader::BackgroundLoad &load, const QString &fileName, QWidget *over);
    ~LoadWait();
    LoadWait(const LoadWait &) = delete;
    LoadWait &operator=(const LoadWait &) = delete;

    // Handles events until the load is done or the wait cancelled; whether
    // the load is done and was not cancelled.
    [[nodiscard]] bool exec();
    // Ends the wait as its Cancel does: for a window that closes meanwhile.
    void cancel();

private:
    pictureloader::BackgroundLoad &load_;
    const QString opening_;
    QEventLoop loop_;
    QProgressDialog progress_;
    bool cancelled_ = false;
};

#endif
