#ifndef VELMORA_BACKGROUNDLOAD_H
#define VELMORA_BACKGROUNDLOAD_H

#include "platform/pictureloader.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace pictureloader {

// A picture file loaded on a thread of its own, so that the window's thread
// stays free while a large or hostile file decodes. Abandoning the load makes
// every later read of the file fail, so the decoder gives up at its next
// read; an abandoned load reports nothing and touches nothing of the caller.
//
// One decoder runs at a time: a load waits while the decoder of one
// abandoned before it runs out (a JPEG decoder still finishes its last pass
// once reads fail), so that abandoned loads never add to what decoding
// holds; one abandoned while it waits is dropped without opening its file.
class BackgroundLoad
{
public:
    // What the loading thread does with a decoded picture before handing it
    // over, so that the window's thread only takes the outcome: it may
    // replace the picture, and returns a second image made from it.
    using Preparation = std::function<QImage(QImage &picture)>;

    explicit BackgroundLoad(const QString &fileName, Preparation prepare = {});
    // Abandons a load that is still running.
    ~BackgroundLoad();
    BackgroundLoad(const BackgroundLoad &) = delete;
    BackgroundLoad &operator=(const BackgroundLoad &) = delete;

    [[nodiscard]] bool isDone() const;
    // Whether the load waits for the decoder of a load abandoned before it.
    [[nodiscard]] bool isWaiting() const;
    // Queues a call of `done` on `receiver`'s thread when the load ends (at
    // once if it has), and one of `started` when a load that waited begins
    // to decode; none once the load is abandoned or this object goes.
    void notify(QObject *receiver, std::function<void()> done, std::function<void()> started = {});
    // No call is queued after this returns; before the receiver goes.
    void stopNotifying();
    // The outcome, once isDone().
    [[nodiscard]] LoadedPicture result() const;
    // What the preparation returned, once isDone(); none without one.
    [[nodiscard]] QImage prepared() const;
    void abandon();

    // Frees `images` on the loading thread, where letting go of a large
    // picture costs the window's thread nothing.
    static void letGo(QList<QImage> images);

    // Loads not done yet, abandoned or not, waiting ones included. The
    // program ends without running its static destructors under them.
    [[nodiscard]] static int running();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace pictureloader

#endif
