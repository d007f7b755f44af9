#include "platform/pictureloader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <limits>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace pictureloader {

namespace {

// Every refusal the loader gives, in one place.
struct ReasonText
{
    Reason reason;
    const char *text;
};

constexpr ReasonText reasonTexts[] = {
    { Reason::Missing, "The file does not exist." },
    { Reason::Folder, "It is a folder, not a picture file." },
    { Reason::NotOrdinaryFile, "It is %1, not an ordinary file." },
    { Reason::CannotOpen, "It could not be opened: %1." },
    { Reason::Empty, "The file is empty." },
    { Reason::TooWideOrHigh, "It is %1 × %2 pixels; pictures can be at most %3 pixels wide and high." },
    { Reason::TooMuchMemory, "At %1 × %2 pixels it would take %3 MiB; pictures can take at most %4 MiB." },
    { Reason::TooMuchToDecode, "Decoding it would take %1 MiB (a progressive JPEG of %2 × %3 pixels); at most %4 MiB may be used." },
    { Reason::FileTooLarge, "The file is %1 MiB; picture files can be at most %2 MiB." },
    { Reason::Damaged, "Its picture data is damaged and could not be decoded." },
    { Reason::ReadFailed, "It could not be read: %1." },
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

QString readableFormats()
{
    // Qt names some formats twice.
    static const QHash<QByteArray, QByteArray> shown = { { "jpg", "JPEG" }, { "jpeg", "JPEG" },
                                                         { "tif", "TIFF" }, { "tiff", "TIFF" } };
    QStringList names;
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        const QString name = QString::fromLatin1(shown.value(format, format.toUpper()));
        if (!names.contains(name))
            names << name;
    }
    // BMP, JPEG and GIF first, the formats pictures usually come in.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const QStringList first = { QStringLiteral("BMP"), QStringLiteral("JPEG"), QStringLiteral("GIF") };
        const auto rank = [&](const QString &name) { return first.contains(name) ? first.indexOf(name) : first.size(); };
        return rank(a) < rank(b);
    });
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + names.last();
}

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

constexpr qint64 mebibyte = 1024 * 1024;

// Sizes in messages: a part of a MiB counts as a whole one.
qint64 mebibytesUp(qint64 bytes)
{
    return (bytes + mebibyte - 1) / mebibyte;
}

// Why a picture of this size cannot be used, if it cannot.
std::optional<LoadedPicture> sizeRefusal(qint64 width, qint64 height)
{
    if (width > maximumSide || height > maximumSide)
        return refuse(Reason::TooWideOrHigh, width, height, maximumSide);
    const qint64 bytes = width * height * 4;
    if (bytes > allocationLimitMiB * mebibyte)
        return refuse(Reason::TooMuchMemory, width, height, mebibytesUp(bytes), allocationLimitMiB);
    return std::nullopt;
}

// What a file's first bytes say, read without Qt: Qt's readers refuse some
// headers without telling why (a size over their own limits, a 12-bit JPEG).
struct Header
{
    qint64 width = 0;
    qint64 height = 0;
    QString format;
    QString variant;
    // A BMP whose pixels the file may leave unset.
    bool sparseBmp = false;
    // "BM" and no header of any BMP behind it.
    bool notBmp = false;
    // What the decoder holds besides the picture while it decodes.
    qint64 workingBytes = 0;
};

quint16 le16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 le32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 be16(const QByteArray &b, int at) { return qFromBigEndian<quint16>(b.constData() + at); }

void readBmpHeader(const QByteArray &head, qint64 available, Header &header)
{
    const quint32 infoSize = head.size() >= 18 ? le32(head, 14) : 0;
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 && infoSize != 124) {
        header.notBmp = true;
        return;
    }
    header.format = QStringLiteral("BMP");
    if (head.size() < 26)
        return;
    int bits = 0;
    quint32 compression = 0;
    if (infoSize == 12) {
        header.width = le16(head, 18);
        header.height = le16(head, 20);
        bits = le16(head, 24);
    } else if (infoSize >= 40 && head.size() >= 34) {
        header.width = qAbs(qint64(qint32(le32(head, 18))));
        header.height = qAbs(qint64(qint32(le32(head, 22))));
        bits = le16(head, 28);
        compression = le32(head, 30);
    } else {
        return;
    }
    if (compression > 3)
        header.variant = compression == 4 ? QStringLiteral("JPEG data inside")
            : compression == 5            ? QStringLiteral("PNG data inside")
                                          : QStringLiteral("compression %1").arg(compression);
    else if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        header.variant = QStringLiteral("%1 bits a pixel").arg(bits);
    // Run-length files skip pixels by design; a short file leaves rows out.
    // Sizes past the limits are refused before any decoding, and their row
    // length could pass 64 bits.
    if (header.width > maximumSide || header.height > maximumSide || bits > 32)
        return;
    const qint64 offset = le32(head, 10);
    const qint64 stride = (header.width * bits + 31) / 32 * 4;
    header.sparseBmp = compression == 1 || compression == 2 || (available >= 0 && available < offset + stride * header.height);
}

void readJpegHeader(const QByteArray &head, Header &header)
{
    header.format = QStringLiteral("JPEG");
    int at = 2;
    while (at + 4 <= head.size()) {
        if (uchar(head[at]) != 0xFF)
            return;
        const uchar marker = uchar(head[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > head.size())
                return;
            const int precision = uchar(head[at + 4]);
            header.height = be16(head, at + 5);
            header.width = be16(head, at + 7);
            QStringList kinds;
            if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF)
                kinds << QStringLiteral("lossless");
            if ((marker >= 0xC5 && marker <= 0xC7) || marker >= 0xCD)
                kinds << QStringLiteral("hierarchical");
            if (precision != 8)
                kinds << QStringLiteral("%1-bit samples").arg(precision);
            header.variant = kinds.join(QStringLiteral(", "));
            // A progressive frame keeps each component's coefficients, 64
            // of 2 bytes a block, for the whole image until the last scan.
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            const int components = at + 10 <= head.size() ? uchar(head[at + 9]) : 0;
            if (progressive && at + 10 + 3 * components <= head.size()) {
                int hMax = 1;
                int vMax = 1;
                for (int c = 0; c < components; ++c) {
                    const uchar sampling = uchar(head[at + 11 + 3 * c]);
                    hMax = std::max(hMax, sampling >> 4);
                    vMax = std::max(vMax, sampling & 0x0F);
                }
                for (int c = 0; c < components; ++c) {
                    const uchar sampling = uchar(head[at + 11 + 3 * c]);
                    const qint64 h = std::max(1, sampling >> 4);
                    const qint64 v = std::max(1, sampling & 0x0F);
                    const qint64 blocksAcross = (header.width * h + 8 * hMax - 1) / (8 * hMax);
                    const qint64 blocksDown = (header.height * v + 8 * vMax - 1) / (8 * vMax);
                    header.workingBytes += blocksAcross * blocksDown * 64 * 2;
                }
            }
            return;
        }
        at += 2 + be16(head, at + 2);
    }
}

Header readHeader(const QByteArray &head, qint64 available)
{
    Header header;
    if (head.startsWith("BM")) {
        readBmpHeader(head, available, header);
    } else if ((head.startsWith("GIF87a") || head.startsWith("GIF89a")) && head.size() >= 10) {
        // Qt's reader makes the whole logical screen.
        header.format = QStringLiteral("GIF");
        header.width = le16(head, 6);
        header.height = le16(head, 8);
    } else if (head.startsWith("\xFF\xD8\xFF")) {
        readJpegHeader(head, header);
    }
    return header;
}

// A decode that failed: for a variant of a format the header shows, that.
LoadedPicture undecodable(const Header &header)
{
    if (!header.variant.isEmpty())
        return refuse(Reason::Variant, header.format, header.variant);
    if (header.notBmp)
        return refuse(Reason::NotAPicture, pictureloader::readableFormats());
    return refuse(Reason::Damaged);
}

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

LoadedPicture decode(QIODevice *device)
{
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return refuse(Reason::CannotOpen, device->errorString());
    const qint64 start = device->pos();
    const QByteArray head = device->peek(256 * 1024);
    const Header header = readHeader(head, device->isSequential() ? -1 : device->size() - start);
    if (header.format == QLatin1String("BMP") && device->isSequential()) {
        // Its length tells whether rows are missing, and it may be decoded
        // twice. A BMP of a picture within the limit is no longer than this.
        QBuffer buffer;
        buffer.setData(device->read((allocationLimitMiB + 1) * mebibyte));
        return decode(&buffer);
    }
    if (!device->isSequential() && device->size() - start > maximumFileBytes)
        return refuse(Reason::FileTooLarge, mebibytesUp(device->size() - start), maximumFileBytes / mebibyte);
    if (const auto refusal = sizeRefusal(header.width, header.height))
        return *refusal;
    if (const qint64 needed = header.workingBytes + header.width * header.height * 4;
        header.workingBytes > 0 && needed > decodeLimitMiB * mebibyte)
        return refuse(Reason::TooMuchToDecode, mebibytesUp(needed), header.width, header.height,
                      decodeLimitMiB);

    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(allocationLimitMiB);
    if (!reader.canRead()) {
        if (!header.format.isEmpty() || header.notBmp)
            return undecodable(header);
        return refuse(Reason::NotAPicture, pictureloader::readableFormats());
    }

    QSize size = reader.size();
    // Qt's BMP reader gives a top-down picture's height as stored: negative.
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min() && reader.format() == "bmp")
        size.setHeight(-size.height());
    if (!size.isValid() || size.isEmpty())
        return undecodable(header);
    if (const auto refusal = sizeRefusal(size.width(), size.height()))
        return *refusal;

    QImage picture;
    const bool read = header.sparseBmp && reader.format() == "bmp" ? readSparseBmp(reader, device, start, size, &picture)
                                                                   : reader.read(&picture);
    if (!read || picture.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            return refuse(Reason::ReadFailed, reader.errorString());
        return undecodable(header);
    }
    // Qt reports some GIFs smaller than the logical screen it then decodes.
    if (const auto refusal = sizeRefusal(picture.width(), picture.height()))
        return *refusal;
    return { picture, QString(), Reason::None };
}

// Fails every read once the load is abandoned.
class AbandonableFile : public QFile
{
public:
    explicit AbandonableFile(const std::atomic<bool> *abandoned) : abandoned_(abandoned) {}

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        if (abandoned_ && abandoned_->load(std::memory_order_relaxed))
            return -1;
        return QFile::readData(data, maximum);
    }

private:
    const std::atomic<bool> *abandoned_;
};

} // namespace

LoadedPicture LoadPicture(const QString &fileName)
{
    return LoadPicture(fileName, nullptr);
}

LoadedPicture LoadPicture(const QString &fileName, const std::atomic<bool> *abandoned)
{
    if (fileName.isEmpty())
        return refuse(Reason::Missing);
#ifdef Q_OS_UNIX
    // Looked at before it is opened: opening a pipe or a device can block or
    // do something to it.
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return refuse(Reason::Missing);
        return refuse(Reason::CannotOpen, systemError(errno));
    }
    const auto special = [](mode_t mode) -> std::optional<LoadedPicture> {
        if (S_ISDIR(mode))
            return refuse(Reason::Folder);
        if (S_ISFIFO(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a named pipe"));
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a device"));
        if (S_ISSOCK(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a socket"));
        if (!S_ISREG(mode))
            return refuse(Reason::NotOrdinaryFile, QStringLiteral("a special file"));
        return std::nullopt;
    };
    if (const auto refusal = special(status.st_mode))
        return *refusal;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refuse(Reason::CannotOpen, systemError(errno));
    AbandonableFile file(abandoned);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(Reason::CannotOpen, file.errorString());
    }
    // It may have been swapped since it was looked at.
    if (::fstat(fd, &status) != 0)
        return refuse(Reason::CannotOpen, systemError(errno));
    if (const auto refusal = special(status.st_mode))
        return *refusal;
#ifdef Q_OS_LINUX
    // Their files say they are empty, or a page long, and are made up as
    // they are read.
    struct statfs system {};
    if (::fstatfs(fd, &system) == 0 && (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC))
        return refuse(Reason::NotOrdinaryFile, QStringLiteral("a file the system makes up as it is read"));
#endif
    if (status.st_size == 0)
        return refuse(Reason::Empty);
    return decode(&file);
#else
    const QFileInfo info(fileName);
    if (!info.exists())
        return refuse(Reason::Missing);
    if (info.isDir())
        return refuse(Reason::Folder);
    if (!info.isFile())
        return refuse(Reason::NotOrdinaryFile, QStringLiteral("a special file"));
    AbandonableFile file(abandoned);
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(Reason::CannotOpen, file.errorString());
    if (file.size() == 0)
        return refuse(Reason::Empty);
    return decode(&file);
#endif
}

LoadedPicture LoadPicture(QIODevice *device)
{
    return decode(device);
}

LoadedPicture LoadPictureData(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return decode(&buffer);
}

} // namespace pictureloader
