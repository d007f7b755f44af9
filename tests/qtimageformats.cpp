// Prints the image formats Qt reads here, one a line: Qt's name for the
// format (its files' usual suffix) and the MIME types Qt gives it, for
// tst_install.sh to check the desktop entry against.
//
// Usage: qtimageformats

#include <QCoreApplication>
#include <QImageReader>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QList<QByteArray> types = QImageReader::supportedMimeTypes();
    for (const QByteArray &format : QImageReader::supportedImageFormats()) {
        QByteArray line = format;
        for (const QByteArray &type : types) {
            if (QImageReader::imageFormatsForMimeType(type).contains(format))
                line += ' ' + type;
        }
        std::printf("%s\n", line.constData());
    }
    return 0;
}
