/*
 * Looks up built-in pictures, icons and strings by number, and hands out one version record.
 * Pictures come from the Qt resource system and strings from a constant table; a number that isn't
 * found gives a null or empty value. Both icon lookups decode the icon file again on each call,
 * and only the version record is kept.
 */
#include "resources/resources.h"

#include "resources/version.h"

#include <QImageReader>
#include <QPixmap>

namespace resources {

namespace {

// Keep in step with velmora.rc.
constexpr qint16 kDefaultBitmap = 101;
// Bitmap, icon and string can all use 101, since each lookup compares only with numbers of its own
// kind.
constexpr qint16 kProgramIcon = 101;
constexpr qint16 kProgramIconAlias = 1;

const char *const kBitmapPath = ":/default.bmp";
const char *const kIconPath = ":/velmora.ico";

struct StringEntry
{
    qint16 number;
    const char *text;
};

constexpr StringEntry kStrings[] = {
    {101, "Graphic Files (*.bmp*; *.jpg*; *.gif*)|*.bmp*;*.jpg*;*.gif*"},
    {102, "8925,4860"},
};

bool isProgramIcon(qint16 number)
{
    return number == kProgramIcon || number == kProgramIconAlias;
}

// Every image of the icon file, in file order.
QList<QImage> iconImages()
{
    QList<QImage> images;
    QImageReader reader(QString::fromLatin1(kIconPath));
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        // A failed jump ends the list but keeps the images already read, while a failed read skips
        // just that image.
        if (!reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (!image.isNull())
            images.append(image);
    }
    return images;
}

} // namespace

QImage LoadResPicture(qint16 number, PictureKind kind)
{
    if (kind == PictureKind::Bitmap) {
        if (number != kDefaultBitmap)
            return {};
        return QImage(QString::fromLatin1(kBitmapPath), "BMP");
    }
    if (!isProgramIcon(number))
        return {};
    QImage largest;
    for (const QImage &image : iconImages()) {
        // The null start image has area 0, so the first image replaces it; 32 x 32 (1024) then
        // beats 16 x 16 (256), and a tie keeps the earlier one.
        if (image.width() * image.height() > largest.width() * largest.height())
            largest = image;
    }
    return largest;
}

QIcon LoadResIcon(qint16 number)
{
    if (!isProgramIcon(number))
        return {};
    // Added image by image: each size must stay its own drawing, not a scaled copy.
    QIcon icon;
    for (const QImage &image : iconImages())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

QString LoadResString(qint16 number)
{
    for (const StringEntry &entry : kStrings) {
        if (entry.number == number)
            return QString::fromLatin1(entry.text);
    }
    return {};
}

const VersionRecord &versionRecord()
{
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    static const VersionRecord record{
        QStringLiteral(VELMORA_VERSION_DOTTED),
        QStringLiteral(VELMORA_VERSION_DOTTED),
        QStringLiteral("Velmora"),
        QStringLiteral(VELMORA_VERSION_TEXT),
        QStringLiteral(VELMORA_VERSION_TEXT),
        QStringLiteral("Velmora developers"),
        QStringLiteral("velmora"),
        QStringLiteral("velmora.exe"),
    };
    return record;
}

} // namespace resources
