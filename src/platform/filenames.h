#ifndef VELMORA_FILENAMES_H
#define VELMORA_FILENAMES_H

#include <QByteArray>
#include <QString>

#include <optional>

class QUrl;

// File names as the system has them. A name on this system is bytes; most
// are UTF-8, but not all (a name written under a Latin-1 locale), and Qt's
// own conversion turns the other bytes into U+FFFD, which names no file.
// Here each byte that is not part of valid UTF-8 is kept as U+DC80..U+DCFF
// (a lone surrogate, which valid UTF-8 never yields), so that the name goes
// back to the system as the same bytes.
namespace platform {

[[nodiscard]] QString fileNameFromNative(const QByteArray &bytes);
[[nodiscard]] QByteArray nativeFileName(const QString &fileName);
// The name for a message: each kept byte shown as U+FFFD.
[[nodiscard]] QString displayFileName(const QString &fileName);

// The local file a URL names, for file: URLs without a host or with
// "localhost"; its percent-encoded bytes are the file's own.
[[nodiscard]] std::optional<QString> localFileName(const QUrl &url);

// What a picture argument (`velmora ARGUMENT`) names: a path, relative to
// the folder the program was started in, or a file: URL. Anything else that
// is an address is refused, with the reason.
struct PictureLocation
{
    QString fileName;
    // The argument as given, for a message.
    QString shown;
    // Empty when fileName is the file to open.
    QString refusal;
};
[[nodiscard]] PictureLocation locatePicture(const QByteArray &argument);

} // namespace platform

#endif
