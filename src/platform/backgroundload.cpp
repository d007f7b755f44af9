#include "platform/backgroundload.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pictureloader {

namespace {

std::atomic<int> runningLoads{ 0 };

// One thread serves the loads one after the other: what decoding holds is
// one decoder's at any time, abandoned loads included, and what the loads
// allocate comes from one of the allocator's arenas.
class Worker
{
public:
    // Whether the job waits behind another one.
    static bool run(std::function<void()> job)
    {
        // Never destroyed: its thread may outlive every static destructor.
        static Worker *const worker = new Worker;
        const std::lock_guard<std::mutex> guard(worker->lock_);
        const bool behind = worker->busy_ || !worker->jobs_.empty();
        worker->jobs_.push_back(std::move(job));
        if (!worker->started_) {
            worker->started_ = true;
            std::thread([] { worker->serve(); }).detach();
        }
        worker->wake_.notify_one();
        return behind;
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                busy_ = false;
                wake_.wait(guard, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool started_ = false;
};

} // namespace

struct BackgroundLoad::State
{
    QString fileName;
    std::atomic<bool> abandoned{ false };
    std::atomic<bool> behind{ false };
    std::atomic<bool> started{ false };
    std::atomic<bool> done{ false };
    // Written by the load's thread before `done`, read after it.
    LoadedPicture result;
    QImage prepared;
    // Whom to tell; cleared under the lock before the receiver can go.
    std::mutex lock;
    QObject *receiver = nullptr;
    std::function<void()> onDone;
    std::function<void()> onStarted;

    void tell(bool finished)
    {
        const std::lock_guard<std::mutex> guard(lock);
        const std::function<void()> &call = finished ? onDone : onStarted;
        if (receiver && call && !abandoned.load())
            QMetaObject::invokeMethod(receiver, call, Qt::QueuedConnection);
        if (finished)
            receiver = nullptr;
    }
};

BackgroundLoad::BackgroundLoad(const QString &fileName, Preparation prepare) : state_(std::make_shared<State>())
{
    state_->fileName = fileName;
    ++runningLoads;
    // Never joined: a decoder that ignores abandonment must not hold the
    // window or the program's end; the state lives as long as either side
    // needs it.
    const bool behind = Worker::run([state = state_, prepare = std::move(prepare)] {
        if (!state->abandoned.load()) {
            state->started.store(true);
            state->tell(false);
            LoadedPicture loaded = LoadPicture(state->fileName, &state->abandoned);
            if (loaded.ok() && prepare && !state->abandoned.load())
                state->prepared = prepare(loaded.picture);
            if (!state->abandoned.load())
                state->result = std::move(loaded);
            else
                state->prepared = QImage();
        } else {
            qCInfo(loadLog, "%s dropped unopened: abandoned before its turn",
                   qPrintable(QDir::toNativeSeparators(state->fileName)));
        }
        state->done.store(true, std::memory_order_release);
        state->tell(true);
        --runningLoads;
    });
    state_->behind.store(behind);
    if (behind)
        qCInfo(loadLog, "%s waits for the loading thread: a load before it has not ended",
               qPrintable(QDir::toNativeSeparators(fileName)));
}

BackgroundLoad::~BackgroundLoad()
{
    abandon();
}

bool BackgroundLoad::isDone() const
{
    return state_->done.load(std::memory_order_acquire);
}

bool BackgroundLoad::isWaiting() const
{
    return state_->behind.load() && !state_->started.load();
}

LoadedPicture BackgroundLoad::result() const
{
    Q_ASSERT(isDone());
    return state_->result;
}

QImage BackgroundLoad::prepared() const
{
    Q_ASSERT(isDone());
    return state_->prepared;
}

void BackgroundLoad::notify(QObject *receiver, std::function<void()> done, std::function<void()> started)
{
    {
        const std::lock_guard<std::mutex> guard(state_->lock);
        state_->receiver = receiver;
        state_->onDone = std::move(done);
        state_->onStarted = std::move(started);
    }
    if (isDone())
        state_->tell(true);
}

void BackgroundLoad::stopNotifying()
{
    const std::lock_guard<std::mutex> guard(state_->lock);
    state_->receiver = nullptr;
}

void BackgroundLoad::abandon()
{
    state_->abandoned.store(true);
    stopNotifying();
}

void BackgroundLoad::letGo(QList<QImage> images)
{
    // The job, and the images with it, go on the worker's thread once run.
    Worker::run([images = std::move(images)] {});
}

int BackgroundLoad::running()
{
    return runningLoads.load();
}

} // namespace pictureloader
