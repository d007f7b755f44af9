#include "platform/backgroundload.h"

#include <atomic>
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

void BackgroundLoad::abandon()
{
    state_->abandoned.store(true);
}

int BackgroundLoad::running()
{
    return runningLoads.load();
}

} // namespace pictureloader
