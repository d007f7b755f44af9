// Writes the image of one size from the program's .ico as a PNG, so that the
// desktop icons are the icon's own drawings rather than scaled copies.
//
// Usage: velmora_icon_png <icon.ico> <size> <out.png>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <icon.ico> <size> <out.png>\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    bool ok = false;
    const int size = QString::fromLatin1(argv[2]).toInt(&ok);
    const QString output = QString::fromLocal8Bit(argv[3]);
    if (!ok || size <= 0) {
        std::fprintf(stderr, "%s: bad size '%s'\n", argv[0], argv[2]);
        return 2;
    }

    QImageReader reader(input, "ico");
    const int count = reader.imageCount();
    if (count <= 0) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        if (image.isNull() || image.width() != size || image.height() != size)
            continue;
        // A partial file must not survive a failed save and look like a result.
        if (!image.save(output, "PNG")) {
            QFile::remove(output);
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "%s: %s has no %dx%d image\n", argv[0], argv[1], size, size);
    return 1;
}
