#ifndef VELMORA_TESTS_SUPPORT_FILES_H
#define VELMORA_TESTS_SUPPORT_FILES_H

// Scratch files the suites write, and picture files built byte by byte for
// layouts Qt never writes; QtCore alone.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace support {

// Whether all of `bytes` went into the file at `path`, made anew.
[[nodiscard]] inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline void appendWord(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

inline void appendDword(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A BMP with a 40-byte header, its palette given as 0xRRGGBB, and `pixels`
// as they are stored (run-length codes for compressions 1 and 2).
inline QByteArray bmpFile(int width, int height, int bits, quint32 compression, const QList<quint32> &palette,
                          const QByteArray &pixels)
{
    QByteArray out("BM");
    const int offset = 14 + 40 + 4 * int(palette.size());
    appendDword(out, quint32(offset + pixels.size()));
    appendDword(out, 0);
    appendDword(out, quint32(offset));
    appendDword(out, 40);
    appendDword(out, quint32(width));
    appendDword(out, quint32(height));
    appendWord(out, 1);
    appendWord(out, quint32(bits));
    appendDword(out, compression);
    appendDword(out, quint32(pixels.size()));
    appendDword(out, 2835);
    appendDword(out, 2835);
    appendDword(out, quint32(palette.size()));
    appendDword(out, 0);
    for (quint32 rgb : palette)
        appendDword(out, rgb);
    return out + pixels;
}

} // namespace support

#endif
