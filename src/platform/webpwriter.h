#ifndef VELMORA_WEBPWRITER_H
#define VELMORA_WEBPWRITER_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace platform {

// An animated WebP, lossless, built in memory a frame at a time by
// libwebp's animation encoder, which merges a frame that repeats the one
// before it into that one's duration.
class WebPAnimationWriter
{
public:
    explicit WebPAnimationWriter(QSize canvas);
    ~WebPAnimationWriter();
    WebPAnimationWriter(const WebPAnimationWriter &) = delete;
    WebPAnimationWriter &operator=(const WebPAnimationWriter &) = delete;

    // `frame`, of the canvas's size, shown from `timestampMs` on; the
    // times must grow. False, with errorString(), when it cannot be taken.
    bool addFrame(const QImage &frame, int timestampMs);
    // The file, the last frame shown until `endMs`; empty on failure.
    [[nodiscard]] QByteArray finish(int endMs);

    [[nodiscard]] QString errorString() const { return error_; }

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder_;
    QSize canvas_;
    QString error_;
};

} // namespace platform

#endif
