#include "platform/backgroundload.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <mutex>
#include <thread>

namespace pictureloader {

namespace {

std::atomic<int> runningLoads{ 0 };

} // namespace

struct BackgroundLoad::State
{
    QString fileName;
    std::atomic<bool> abandoned{ false };
    std::atomic<bool> done{ false };
    // Written by the load's thread before `done`, read after it.
    LoadedPicture result;
    // Whom to tell; cleared under the lock before the receiver can go.
    std::mutex lock;
    QObject *receiver = nullptr;
    std::function<void()> onDone;

    void tell()
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (receiver && !abandoned.load())
            QMetaObject::invokeMethod(receiver, onDone, Qt::QueuedConnection);
        receiver = nullptr;
    }
};

BackgroundLoad::BackgroundLoad(const QString &fileName) : state_(std::make_shared<State>())
{
    state_->fileName = fileName;
    ++runningLoads;
    // Detached: a decoder that ignores abandonment must not hold the window
    // or the program's end; the state lives as long as either side needs it.
    std::thread([state = state_] {
        LoadedPicture loaded = LoadPicture(state->fileName, &state->abandoned);
        if (!state->abandoned.load())
            state->result = std::move(loaded);
        state->done.store(true, std::memory_order_release);
        state->tell();
        --runningLoads;
    }).detach();
}

BackgroundLoad::~BackgroundLoad()
{
    abandon();
}

bool BackgroundLoad::isDone() const
{
    return state_->done.load(std::memory_order_acquire);
}

LoadedPicture BackgroundLoad::result() const
{
    Q_ASSERT(isDone());
    return state_->result;
}

void BackgroundLoad::notify(QObject *receiver, std::function<void()> done)
{
    {
        const std::lock_guard<std::mutex> guard(state_->lock);
        state_->receiver = receiver;
        state_->onDone = std::move(done);
    }
    if (isDone())
        state_->tell();
}

void BackgroundLoad::abandon()
{
    const std::lock_guard<std::mutex> guard(state_->lock);
    state_->abandoned.store(true);
    state_->receiver = nullptr;
}

int BackgroundLoad::running()
{
    return runningLoads.load();
}

} // namespace pictureloader
