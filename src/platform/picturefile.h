#ifndef VELMORA_PICTUREFILE_H
#define VELMORA_PICTUREFILE_H

#include "platform/pictureloader.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// What the loader asks of the system: a file opened for reading without
// blocking on it, and whether memory can be had.
namespace picturefile {

// A file open for reading, or why it cannot be read: the reason, and the
// words its text takes where it takes any (the system's, or what the file
// is instead).
struct OpenedFile
{
    std::unique_ptr<QFile> file;
    pictureloader::Reason refusal = pictureloader::Reason::None;
    std::optional<QString> detail;
};

// Pipes, devices and the system's made-up files are refused before anything
// is read. Once `abandoned` is raised (from any thread), every read fails.
[[nodiscard]] OpenedFile open(const QString &fileName, const std::atomic<bool> *abandoned);

// Whether `bytes` of memory can be had now.
[[nodiscard]] bool memoryFree(qint64 bytes);

} // namespace picturefile

#endif
