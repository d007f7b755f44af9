#include "pictureloader.h"

#include <QFileInfo>
#include <QImageReader>

namespace pictureloader {

namespace {

LoadedPicture refuse(const QString &problem)
{
    return { QImage(), problem };
}

} // namespace

LoadedPicture LoadPicture(const QString &fileName)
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

    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(allocationLimitMiB);
    if (!reader.canRead())
        return refuse(QStringLiteral("It is not a picture that can be read (BMP, JPEG or GIF)."));

    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse(QStringLiteral("Its header does not give a usable picture size."));
    if (size.width() > maximumSide || size.height() > maximumSide)
        return refuse(QStringLiteral("It is %1 × %2 pixels; pictures can be at most %3 pixels wide and high.")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(maximumSide));
    if (qint64(size.width()) * size.height() * 4 > qint64(allocationLimitMiB) * 1024 * 1024)
        return refuse(QStringLiteral("At %1 × %2 pixels it is too large to fit in memory.").arg(size.width()).arg(size.height()));

    QImage picture;
    if (!reader.read(&picture) || picture.isNull()) {
        if (reader.error() == QImageReader::InvalidDataError || reader.error() == QImageReader::UnknownError)
            return refuse(QStringLiteral("Its picture data is damaged and could not be decoded."));
        return refuse(QStringLiteral("It could not be read: %1.").arg(reader.errorString()));
    }
    return { picture, QString() };
}

} // namespace pictureloader
