// Writes the desktop entry from its template, its MimeType naming every
// format the program reads here, so that a file manager offers the program
// for each of them.
//
// Usage: velmora_desktop_entry <template.desktop.in> <out.desktop>
//
// Each format gets the types Qt gives it and the type the desktop's MIME
// database gives a file of its suffix (Qt reads a .cur as an icon, the
// desktop calls it image/x-win-bitmap).

#include "platform/pictureloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

const char placeholder[] = "@VELMORA_MIME_TYPES@";

QStringList mimeTypes()
{
    const QMimeDatabase database;
    QStringList types;
    const auto add = [&types](const QString &type) {
        if (!type.isEmpty() && !types.contains(type))
            types << type;
    };
    const QList<QByteArray> qtTypes = QImageReader::supportedMimeTypes();
    for (const pictureloader::ReadableFormat &format : pictureloader::readableFormatList()) {
        for (const QByteArray &qtName : format.qtNames) {
            for (const QByteArray &type : qtTypes) {
                if (QImageReader::imageFormatsForMimeType(type).contains(qtName))
                    add(QString::fromLatin1(type));
            }
            for (const QMimeType &type : database.mimeTypesForFileName(QStringLiteral("picture.") + QString::fromLatin1(qtName)))
                add(type.name());
        }
    }
    return types;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <template.desktop.in> <out.desktop>\n", argv[0]);
        return 2;
    }
    QFile input(QString::fromLocal8Bit(argv[1]));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], qPrintable(input.errorString()));
        return 1;
    }
    QByteArray entry = input.readAll();
    if (!entry.contains(placeholder)) {
        std::fprintf(stderr, "%s: %s has no %s\n", argv[0], argv[1], placeholder);
        return 1;
    }
    const QStringList types = mimeTypes();
    if (types.isEmpty()) {
        std::fprintf(stderr, "%s: Qt reads no format here\n", argv[0]);
        return 1;
    }
    // Each type ends in ';', the last one too, as the desktop entry's lists do.
    entry.replace(placeholder, (types.join(QLatin1Char(';')) + QLatin1Char(';')).toLatin1());

    // A partial file must not survive a failed write and look like a result.
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly) || output.write(entry) != entry.size() || !output.commit()) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[2], qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}
