#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The program's built-in pictures, texts and version record, looked up by the
// numbers the rest of the program uses for them.
namespace resources {

// The program takes its icon through LoadResIcon; tests load the Icon kind to check the resource.
enum class PictureKind { Bitmap, Icon };

// A picture by number: bitmap 101 is the default picture; icon 101 (and 1) the
// program icon as its largest image. A number that names nothing gives a null QImage.
QImage LoadResPicture(qint16 number, PictureKind kind);

// The program icon with every one of its images (16, 32, 48, 64, 128 and 256
// pixels); null QIcon for an unknown number.
QIcon LoadResIcon(qint16 number);

// A text by number; empty for an unknown number.
QString LoadResString(qint16 number);

// As the version resource holds it. The program shows productName and
// productVersionText; tests hold the rest to the resource, so none drifts.
struct VersionRecord
{
    QString fileVersion;
    QString productVersion;
    QString productName;
    QString fileVersionText;
    QString productVersionText;
    QString companyName;
    QString internalName;
    QString originalFilename;
};

const VersionRecord &versionRecord();

} // namespace resources
