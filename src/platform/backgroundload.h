#ifndef VELMORA_BACKGROUNDLOAD_H
#define VELMORA_BACKGROUNDLOAD_H

#include "platform/pictureloader.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace pictureloader {

// A picture file loaded on a thread of its own, so that the window's thread
// stays free while a large or hostile file decodes. Abandoning the load makes
// every later read of the file fail, so the decoder gives up at its next
// read; an abandoned load reports nothing and touches nothing of the caller.
class BackgroundLoad
{
public:
    explicit BackgroundLoad(const QString &fileName);
    // Abandons a load that is still running.
    ~BackgroundLoad();
    BackgroundLoad(const BackgroundLoad &) = delete;
    BackgroundLoad &operator=(const BackgroundLoad &) = delete;

    [[nodiscard]] bool isDone() const;
    // Queues a call of `done` on `receiver`'s thread when the load ends (at
    // once if it has); none once the load is abandoned or this object goes.
    void notify(QObject *receiver, std::function<void()> done);
    // No call is queued after this returns; before the receiver goes.
    void stopNotifying();
    // The outcome, once isDone().
    [[nodiscard]] LoadedPicture result() const;
    void abandon();

    // Loads whose thread still runs, abandoned or not. The program ends
    // without running its static destructors under them.
    [[nodiscard]] static int running();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace pictureloader

#endif
