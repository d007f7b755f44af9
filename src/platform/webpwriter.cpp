/*
 * Turns a run of equally sized images into the bytes of an animated lossless WebP. The constructor
 * sets up one encoder and one canvas-sized picture buffer; addFrame copies each image into that
 * buffer and hands it over with its start time, and finish ends the last frame and assembles the
 * file. The first failure stays in error_, and both calls then return before touching the encoder.
 */
#include "platform/webpwriter.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>

namespace platform {

namespace {

// Lossless at libwebp's least effort: on a large photo's drawing level 1
// saved 9 % of the file for 23 % more time and level 6 16 % for three
// times the time (docs/performance.md).
constexpr int losslessLevel = 0;

} // namespace

struct WebPAnimationWriter::Encoder
{
    WebPAnimEncoder *animation = nullptr;
    WebPConfig config;
    WebPPicture picture;

    ~Encoder()
    {
        WebPPictureFree(&picture);
        if (animation)
            WebPAnimEncoderDelete(animation);
    }
};

WebPAnimationWriter::WebPAnimationWriter(QSize canvas) : encoder_(std::make_unique<Encoder>()), canvas_(canvas)
{
    // Comes before every early return, since the Encoder's destructor frees the picture however
    // far the set-up got.
    WebPPictureInit(&encoder_->picture);
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&encoder_->config)
        || !WebPConfigLosslessPreset(&encoder_->config, losslessLevel)) {
        error_ = QStringLiteral("the WebP encoder does not match the library it was built for");
        return;
    }
    // Set before WebPPictureAlloc, which then allocates the argb plane addFrame writes to instead
    // of YUV planes.
    encoder_->picture.use_argb = 1;
    encoder_->picture.width = canvas.width();
    encoder_->picture.height = canvas.height();
    if (!WebPPictureAlloc(&encoder_->picture)) {
        error_ = QStringLiteral("not enough memory for a frame");
        return;
    }
    encoder_->animation = WebPAnimEncoderNew(canvas.width(), canvas.height(), &options);
    if (!encoder_->animation)
        error_ = QStringLiteral("not enough memory for the WebP encoder");
}

WebPAnimationWriter::~WebPAnimationWriter() = default;

bool WebPAnimationWriter::addFrame(const QImage &frame, int timestampMs)
{
    if (!error_.isEmpty())
        return false;
    Q_ASSERT(frame.size() == canvas_);
    // Both hold 0xAARRGGBB in a 32-bit word. The encoder takes a picture it
    // may write to, so it gets a copy rather than the board itself.
    const QImage argb = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
        ? frame
        : frame.convertToFormat(QImage::Format_ARGB32);
    WebPPicture &picture = encoder_->picture;
    // Copied row by row, as argb_stride counts pixels and need not equal the width.
    for (int y = 0; y < canvas_.height(); ++y)
        std::memcpy(picture.argb + qsizetype(y) * picture.argb_stride, argb.constScanLine(y),
                    size_t(canvas_.width()) * sizeof(uint32_t));
    if (!WebPAnimEncoderAdd(encoder_->animation, &picture, timestampMs, &encoder_->config)) {
        error_ = QString::fromUtf8(WebPAnimEncoderGetError(encoder_->animation));
        return false;
    }
    return true;
}

QByteArray WebPAnimationWriter::finish(int endMs)
{
    if (!error_.isEmpty())
        return {};
    WebPData data;
    WebPDataInit(&data);
    // A null frame marks the end and must precede the assembly: a last frame added at 900 with
    // endMs 1000 is shown for 100 ms.
    if (!WebPAnimEncoderAdd(encoder_->animation, nullptr, endMs, nullptr)
        || !WebPAnimEncoderAssemble(encoder_->animation, &data)) {
        error_ = QString::fromUtf8(WebPAnimEncoderGetError(encoder_->animation));
        return {};
    }
    // This constructor copies the bytes, so libwebp's buffer can be released before returning.
    QByteArray file(reinterpret_cast<const char *>(data.bytes), qsizetype(data.size));
    WebPDataClear(&data);
    return file;
}

} // namespace platform
