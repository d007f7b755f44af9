#include "platform/backgroundload.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pictureloader {

namespace {

std::atomic<int> runningLoads{ 0 };

// One thread serves the loads one after the other, so that what they
// allocate comes from one of the allocator's arenas, not a new one for each
// load's thread. A load that finds it busy (with a load that was abandoned
// and whose decoder is not done yet) gets a thread of its own.
class Worker
{
public:
    static void run(std::function<void()> job)
    {
        // Never destroyed: its thread may outlive every static destructor.
        static Worker *const worker = new Worker;
        std::unique_lock<std::mutex> guard(worker->lock_);
        if (worker->busy_ || worker->job_) {
            guard.unlock();
            std::thread(std::move(job)).detach();
            return;
        }
        worker->job_ = std::move(job);
        if (!worker->started_) {
            worker->started_ = true;
            std::thread([] { worker->serve(); }).detach();
        }
        worker->wake_.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [this] { return bool(job_); });
                job = std::move(job_);
                job_ = nullptr;
                busy_ = true;
            }
            job();
            const std::lock_guard<std::mutex> guard(lock_);
            busy_ = false;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool busy_ = false;
    bool started_ = false;
};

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
    // Never joined: a decoder that ignores abandonment must not hold the
    // window or the program's end; the state lives as long as either side
    // needs it.
    Worker::run([state = state_] {
        LoadedPicture loaded = LoadPicture(state->fileName, &state->abandoned);
        if (!state->abandoned.load())
            state->result = std::move(loaded);
        state->done.store(true, std::memory_order_release);
        state->tell();
        --runningLoads;
    });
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

int BackgroundLoad::running()
{
    return runningLoads.load();
}

} // namespace pictureloader
