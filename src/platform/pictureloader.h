#ifndef VELMORA_PICTURELOADER_H
#define VELMORA_PICTURELOADER_H

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <atomic>

class QIODevice;

namespace pictureloader {

// Why a file cannot be used. Each has one text, in pictureloader.cpp.
enum class Reason {
    None,
    Missing,
    NotLocal,
    Folder,
    NotOrdinaryFile,
    CannotOpen,
    Empty,
    TooWideOrHigh,
    TooMuchMemory,
    TooMuchToDecode,
    FileTooLarge,
    Damaged,
    ReadFailed,
    NotEnoughMemory,
    Variant,
    NotAPicture,
};

// The load's choices and fallbacks, each told once where a load takes it:
// QT_LOGGING_RULES="velmora.load.info=true".
Q_DECLARE_LOGGING_CATEGORY(loadLog)

} // namespace pictureloader

// Reads a picture file for use as a drawing source, by its content rather
// than its name. Either the picture or, in plain words, why it cannot be used.
struct LoadedPicture
{
    QImage picture;
    QString problem;
    pictureloader::Reason reason = pictureloader::Reason::None;

    [[nodiscard]] bool ok() const { return problem.isEmpty(); }
};

namespace pictureloader {

// The drawing counts pixels in 16 bits.
constexpr int maximumSide = 32767;
// Decoded pictures may take this much memory (an 8000 x 6000 photo needs
// 183 MiB); Qt's own default would refuse anything over 128 MiB.
constexpr int allocationLimitMiB = 256;
// What decoding may hold besides the picture (a JPEG not decoded in one
// interleaved scan, progressive or with its components in scans of their
// own, keeps every coefficient of the image until its last scan): with the
// picture at most twice the picture's own limit. An 8000 x 6000 progressive
// photo needs about 470 MiB at most.
constexpr int decodeLimitMiB = 2 * allocationLimitMiB;
// No picture within the limits needs a longer file; a longer one would only
// be read to its end for nothing.
constexpr qint64 maximumFileBytes = qint64(decodeLimitMiB) * 1024 * 1024;

// A format this process reads: its name as a user knows it ("JPEG") and
// the names Qt gives it, which are also its files' usual suffixes ("jpeg",
// "jpg").
struct ReadableFormat
{
    QString name;
    QList<QByteArray> qtNames;
};

// The formats this process reads, Qt's own and its installed plugins', BMP,
// JPEG and GIF first (files are told apart by their content).
[[nodiscard]] QList<ReadableFormat> readableFormatList();

// The same as a user reads it: "BMP, JPEG, GIF, ... or XPM".
[[nodiscard]] QString readableFormats();

// Never blocks on the file: pipes, devices and the system's made-up files
// are refused before anything is read.
[[nodiscard]] LoadedPicture LoadPicture(const QString &fileName);
// The same, reading through a file that fails every read once `abandoned`
// is raised (from any thread), so that a decoder stops at its next read.
[[nodiscard]] LoadedPicture LoadPicture(const QString &fileName, const std::atomic<bool> *abandoned);

// The same checks and decoding without the file's own: a device, opened or
// not, read from where it stands, or bytes in memory.
[[nodiscard]] LoadedPicture LoadPicture(QIODevice *device);
[[nodiscard]] LoadedPicture LoadPictureData(const QByteArray &bytes);

// The refusal of a name that is no file on this computer: `what` says what
// it is instead ("an address of the kind http:").
[[nodiscard]] LoadedPicture notLocalFile(const QString &what);

} // namespace pictureloader

#endif
