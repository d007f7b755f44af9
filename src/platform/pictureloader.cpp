#include "platform/pictureloader.h"

#include "platform/picturefile.h"
#include "platform/pictureheader.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>

#include <cstring>
#include <algorithm>
#include <limits>
#include <new>
#include <optional>

namespace pictureloader {

Q_LOGGING_CATEGORY(loadLog, "velmora.load", QtWarningMsg)

namespace {

// Every refusal the loader gives, in one place.
struct ReasonText
{
    Reason reason;
    const char *text;
};

constexpr ReasonText reasonTexts[] = {
    { Reason::Missing, "The file does not exist." },
    { Reason::NotLocal, "It is not a file on this computer but %1." },
    { Reason::Folder, "It is a folder, not a picture file." },
    { Reason::NotOrdinaryFile, "It is %1, not an ordinary file." },
    { Reason::CannotOpen, "It could not be opened: %1." },
    { Reason::Empty, "The file is empty." },
    { Reason::TooWideOrHigh, "It is %1 × %2 pixels; pictures can be at most %3 pixels wide and high." },
    { Reason::TooMuchMemory, "At %1 × %2 pixels it would take %3 MiB; pictures can take at most %4 MiB." },
    { Reason::TooMuchToDecode, "Decoding it would take %1 MiB (%2 × %3 pixels, %4); at most %5 MiB may be used." },
    { Reason::FileTooLarge, "The file is %1 MiB; picture files can be at most %2 MiB." },
    // With Qt's own words where it gave any: " (Unable to read image data)".
    { Reason::Damaged, "Its picture data is damaged and could not be decoded%1." },
    { Reason::ReadFailed, "It could not be read: %1." },
    { Reason::NotEnoughMemory, "There is not enough memory free to decode it." },
    { Reason::Variant, "It is a kind of %1 that Velmora does not read (%2)." },
    { Reason::NotAPicture, "It is not a picture that can be read (%1)." },
};

template <typename... Args>
LoadedPicture refuse(Reason reason, const Args &...args)
{
    QString text;
    for (const ReasonText &row : reasonTexts)
        if (row.reason == reason)
            text = QString::fromUtf8(row.text);
    ((text = text.arg(args)), ...);
    return { QImage(), text, reason };
}

} // namespace

QList<ReadableFormat> readableFormatList()
{
    // Qt names some formats twice.
    static const QHash<QByteArray, QByteArray> shown = { { "jpg", "JPEG" }, { "jpeg", "JPEG" },
                                                         { "tif", "TIFF" }, { "tiff", "TIFF" } };
    QList<ReadableFormat> formats;
    for (const QByteArray &qtName : QImageReader::supportedImageFormats()) {
        const QString name = QString::fromLatin1(shown.value(qtName, qtName.toUpper()));
        const auto known = std::find_if(formats.begin(), formats.end(),
                                        [&](const ReadableFormat &format) { return format.name == name; });
        if (known != formats.end())
            known->qtNames << qtName;
        else
            formats << ReadableFormat{ name, { qtName } };
    }
    // BMP, JPEG and GIF first, the formats pictures usually come in.
    std::stable_sort(formats.begin(), formats.end(), [](const ReadableFormat &a, const ReadableFormat &b) {
        const QStringList first = { QStringLiteral("BMP"), QStringLiteral("JPEG"), QStringLiteral("GIF") };
        const auto rank = [&](const QString &name) { return first.contains(name) ? first.indexOf(name) : first.size(); };
        return rank(a.name) < rank(b.name);
    });
    return formats;
}

QString readableFormats()
{
    QStringList names;
    for (const ReadableFormat &format : readableFormatList())
        names << format.name;
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + names.last();
}

namespace {

using pictureheader::Bytes;
using pictureheader::Header;

constexpr qint64 mebibyte = 1024 * 1024;

// Sizes in messages: a part of a MiB counts as a whole one.
qint64 mebibytesUp(qint64 bytes)
{
    return (bytes + mebibyte - 1) / mebibyte;
}

// Why a picture of this size cannot be used, if it cannot. Qt decodes some
// pictures at more than the board's 4 bytes a pixel; those count as decoded.
std::optional<LoadedPicture> sizeRefusal(qint64 width, qint64 height, int bytesPerPixel = 4)
{
    if (width > maximumSide || height > maximumSide)
        return refuse(Reason::TooWideOrHigh, width, height, maximumSide);
    const qint64 bytes = width * height * std::max(4, bytesPerPixel);
    if (bytes > allocationLimitMiB * mebibyte)
        return refuse(Reason::TooMuchMemory, width, height, mebibytesUp(bytes), allocationLimitMiB);
    return std::nullopt;
}

// A decode that failed: for a variant of a format the header shows, that;
// where no reason of ours applies, Qt's own words.
LoadedPicture undecodable(const Header &header, qint64 pixels, const QString &qtText = QString())
{
    if (!header.variant.isEmpty())
        return refuse(Reason::Variant, header.format, header.variant);
    if (header.notPicture)
        return refuse(Reason::NotAPicture, pictureloader::readableFormats());
    // The picture as Qt decodes it, what the decoder holds besides, and room
    // for the decoder's own buffers.
    const qint64 needed = pixels * std::max(4, header.bytesPerPixel) + header.workingBytes + pixels / 2 + 16 * mebibyte;
    if (pixels > 0) {
        const bool memoryFree = picturefile::memoryFree(needed);
        qCInfo(loadLog, "decoding failed; the %lld MiB it may need %s", mebibytesUp(needed),
               memoryFree ? "can be had now: the data is damaged" : "cannot be had now: memory ran short");
        if (!memoryFree)
            return refuse(Reason::NotEnoughMemory);
    }
    return refuse(Reason::Damaged, qtText.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(qtText));
}

// Past the head, pieces read forward from the device; a segment of a JPEG
// is at most 64 KiB long.
constexpr int pieceBytes = 128 * 1024;

Bytes::Reader readOn(QIODevice *device, qint64 start)
{
    return [device, start](qint64 at, int count) -> std::optional<QByteArray> {
        if (!device->seek(start + at))
            return std::nullopt;
        return device->read(std::max(count, pieceBytes));
    };
}

// A GIF cut after its first image, with a trailer: Qt's reader records the
// size of every frame in a file before it decodes the first, the only one
// used. Reads the file as they come, so that an abandoned load fails here too.
class FirstGifImage : public QIODevice
{
public:
    FirstGifImage(QIODevice *file, qint64 start, qint64 length) : file_(file), start_(start), length_(length)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return length_ + 1; }

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        const qint64 at = pos();
        qint64 done = 0;
        if (at < length_) {
            if (file_->pos() != start_ + at && !file_->seek(start_ + at))
                return -1;
            done = file_->read(data, std::min(maximum, length_ - at));
            if (done < 0) {
                setErrorString(file_->errorString());
                return -1;
            }
        }
        if (at + done == length_ && done < maximum)
            data[done++] = 0x3B;
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *file_;
    qint64 start_;
    qint64 length_;
};

// Qt's BMP reader leaves the pixels a file never sets as the image held
// them, and reuses an image of the right size and format. Two decodes into
// different fills show those pixels; they become black.
bool readSparseBmp(QImageReader &reader, QIODevice *device, qint64 start, QSize size, QImage *picture)
{
    const QImage::Format format = reader.imageFormat();
    QImage fills[2] = { QImage(size, format), QImage(size, format) };
    for (int pass = 0; pass < 2; ++pass) {
        QImage &image = fills[pass];
        if (image.isNull())
            return false;
        std::memset(image.bits(), pass == 0 ? 0x00 : 0xFF, size_t(image.sizeInBytes()));
        const uchar *bits = image.constBits();
        QImageReader again;
        QImageReader *passReader = &reader;
        if (pass == 1) {
            if (!device->seek(start))
                return false;
            again.setDevice(device);
            again.setFormat(reader.format());
            again.setAllocationLimit(allocationLimitMiB);
            passReader = &again;
        }
        if (!passReader->read(&image))
            return false;
        // Decoded elsewhere, the fill says nothing.
        if (image.constBits() != bits || image.size() != size)
            return false;
    }
    // Compared before each pixel is blacked out, so the first decode can be
    // the picture itself.
    const bool indexed = fills[0].depth() <= 8;
    QImage out = indexed ? fills[0].convertToFormat(QImage::Format_RGB32) : std::move(fills[0]);
    const QImage &first = indexed ? fills[0] : out;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool unset = indexed ? first.pixelIndex(x, y) != fills[1].pixelIndex(x, y)
                                       : first.pixel(x, y) != fills[1].pixel(x, y);
            if (unset)
                out.setPixel(x, y, qRgb(0, 0, 0));
        }
    *picture = out;
    return true;
}

LoadedPicture decodeChecked(QIODevice *device);

// A decoder may also throw where it lacks memory.
LoadedPicture decode(QIODevice *device)
{
    try {
        return decodeChecked(device);
    } catch (const std::bad_alloc &) {
        return refuse(Reason::NotEnoughMemory);
    }
}

LoadedPicture decodeChecked(QIODevice *device)
{
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return refuse(Reason::CannotOpen, device->errorString());
    const qint64 start = device->pos();
    const QByteArray head = device->peek(256 * 1024);
    const qint64 available = device->isSequential() ? -1 : device->size() - start;
    Header header = pictureheader::readHeader(head, available);
    if (header.format == QLatin1String("BMP") && device->isSequential()) {
        // Its length tells whether rows are missing, and it may be decoded
        // twice. A BMP of a picture within the limit is no longer than this.
        qCInfo(loadLog, "BMP from a stream: read into memory before it is decoded");
        QBuffer buffer;
        buffer.setData(device->read((allocationLimitMiB + 1) * mebibyte));
        return decode(&buffer);
    }
    if (available > maximumFileBytes)
        return refuse(Reason::FileTooLarge, mebibytesUp(available), maximumFileBytes / mebibyte);
    // Markers before the first scan may fill more than the head.
    if (header.format == QLatin1String("JPEG") && header.scanUnseen && available > head.size()) {
        Bytes bytes(head, readOn(device, start));
        header = pictureheader::readJpeg(bytes);
        qCInfo(loadLog, "JPEG: its markers run past the first %lld bytes read, walked on through the file%s",
               qint64(head.size()), header.scanUnseen ? ", which ends before its first scan" : "");
        if (!device->seek(start))
            return refuse(Reason::ReadFailed, device->errorString());
    }
    if (const auto refusal = sizeRefusal(header.width, header.height, header.bytesPerPixel))
        return *refusal;
    if (header.workingBytes > 0) {
        const qint64 needed = header.workingBytes + header.width * header.height * 4;
        qCInfo(loadLog, "decoding holds %lld MiB besides the picture (%s): %lld MiB in all, of at most %d MiB",
               mebibytesUp(header.workingBytes), qPrintable(header.workingKind), mebibytesUp(needed), decodeLimitMiB);
        if (needed > decodeLimitMiB * mebibyte)
            return refuse(Reason::TooMuchToDecode, mebibytesUp(needed), header.width, header.height, header.workingKind,
                          decodeLimitMiB);
    }

    std::optional<FirstGifImage> firstGifImage;
    QIODevice *source = device;
    if (header.format == QLatin1String("GIF") && available > 0) {
        Bytes bytes(head, readOn(device, start));
        const qint64 end = pictureheader::firstGifImageEnd(bytes);
        if (!device->seek(start))
            return refuse(Reason::ReadFailed, device->errorString());
        if (end > 0 && end < available) {
            qCInfo(loadLog, "GIF cut after its first image: %lld of its %lld bytes read", end, available);
            firstGifImage.emplace(device, start, end);
            source = &*firstGifImage;
        } else if (end < 0) {
            qCInfo(loadLog, "GIF read whole: the end of its first image was not found");
        }
    }

    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(allocationLimitMiB);
    const qint64 headerPixels = header.width > 0 && header.height > 0 ? header.width * header.height : 0;
    if (!reader.canRead()) {
        if (!header.format.isEmpty() || header.notPicture)
            return undecodable(header, headerPixels);
        return refuse(Reason::NotAPicture, pictureloader::readableFormats());
    }

    QSize size = reader.size();
    // Qt's BMP reader gives a top-down picture's height as stored: negative.
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min() && reader.format() == "bmp")
        size.setHeight(-size.height());
    if (!size.isValid() || size.isEmpty())
        return undecodable(header, headerPixels);
    if (const auto refusal = sizeRefusal(size.width(), size.height()))
        return *refusal;

    QImage picture;
    const bool sparseBmp = header.sparseBmp && reader.format() == "bmp";
    if (sparseBmp)
        qCInfo(loadLog, "BMP decoded twice, into black and into white: its file may leave pixels unset");
    const bool read = sparseBmp ? readSparseBmp(reader, device, start, size, &picture) : reader.read(&picture);
    if (!read || picture.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            return refuse(Reason::ReadFailed, reader.errorString());
        const QString qtText = reader.error() == QImageReader::UnknownError ? QString() : reader.errorString();
        return undecodable(header, headerPixels > 0 ? headerPixels : qint64(size.width()) * size.height(), qtText);
    }
    // Qt reports some GIFs smaller than the logical screen it then decodes.
    if (const auto refusal = sizeRefusal(picture.width(), picture.height()))
        return *refusal;
    return { picture, QString(), Reason::None };
}

} // namespace

LoadedPicture LoadPicture(const QString &fileName)
{
    return LoadPicture(fileName, nullptr);
}

LoadedPicture LoadPicture(const QString &fileName, const std::atomic<bool> *abandoned)
{
    const picturefile::OpenedFile opened = picturefile::open(fileName, abandoned);
    if (!opened.file)
        return opened.detail ? refuse(opened.refusal, *opened.detail) : refuse(opened.refusal);
    return decode(opened.file.get());
}

LoadedPicture LoadPicture(QIODevice *device)
{
    return decode(device);
}

LoadedPicture notLocalFile(const QString &what)
{
    return refuse(Reason::NotLocal, what);
}

LoadedPicture LoadPictureData(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(&buffer);
}

} // namespace pictureloader
