#ifndef VELMORA_TESTS_SUPPORT_FILES_H
#define VELMORA_TESTS_SUPPORT_FILES_H

// Scratch files the suites write; QtCore alone.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace support {

// Whether all of `bytes` went into the file at `path`, made anew.
[[nodiscard]] inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace support

#endif
