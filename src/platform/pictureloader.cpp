#include "platform/pictureloader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <limits>

namespace pictureloader {

namespace {

LoadedPicture refuse(const QString &problem)
{
    return { QImage(), problem };
}

// Why a picture of this size cannot be used, or nothing.
QString sizeProblem(QSize size)
{
    if (size.width() > maximumSide || size.height() > maximumSide)
        return QStringLiteral("It is %1 × %2 pixels; pictures can be at most %3 pixels wide and high.")
            .arg(size.width())
            .arg(size.height())
            .arg(maximumSide);
    if (qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMiB) * 1024 * 1024)
        return QStringLiteral("At %1 × %2 pixels it is too large to fit in memory.").arg(size.width()).arg(size.height());
    return {};
}

LoadedPicture decode(QImageReader &reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(allocationLimitMiB);
    if (!reader.canRead())
        return refuse(QStringLiteral("It is not a picture that can be read (BMP, JPEG or GIF)."));

    QSize size = reader.size();
    // Qt's BMP reader gives a top-down picture's height as stored: negative.
    if (size.height() < 0 && size.height() > std::numeric_limits<int>::min() && reader.format() == "bmp")
        size.setHeight(-size.height());
    if (!size.isValid() || size.isEmpty())
        return refuse(QStringLiteral("Its header does not give a usable picture size."));
    if (const QString problem = sizeProblem(size); !problem.isEmpty())
        return refuse(problem);

    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) {
        if (reader.error() == QImageReader::InvalidDataError || reader.error() == QImageReader::UnknownError)
            return refuse(QStringLiteral("Its picture data is damaged and could not be decoded."));
        return refuse(QStringLiteral("It could not be read: %1.").arg(reader.errorString()));
    }
    // Qt reports some GIFs smaller than the logical screen it then decodes.
    if (const QString problem = sizeProblem(picture.size()); !problem.isEmpty())
        return refuse(problem);
    return { picture, QString() };
}

} // namespace

namespace {

// Fails every read once the load is abandoned.
class AbandonableFile : public QFile
{
public:
    AbandonableFile(const QString &name, const std::atomic<bool> *abandoned) : QFile(name), abandoned_(abandoned) {}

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
    const QFileInfo file(fileName);
    if (fileName.isEmpty() || !file.exists())
        return refuse(QStringLiteral("The file does not exist."));
    if (file.isDir())
        return refuse(QStringLiteral("It is a folder, not a picture file."));
    if (!file.isReadable())
        return refuse(QStringLiteral("You do not have permission to read this file."));
    if (file.size() == 0)
        return refuse(QStringLiteral("The file is empty."));

    AbandonableFile device(fileName, abandoned);
    if (!device.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("It could not be opened: %1.").arg(device.errorString()));
    QImageReader reader(&device);
    return decode(reader);
}

LoadedPicture LoadPicture(QIODevice *device)
{
    QImageReader reader(device);
    return decode(reader);
}

LoadedPicture LoadPictureData(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return LoadPicture(&buffer);
}

} // namespace pictureloader
