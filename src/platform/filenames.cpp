/*
 * Carries file names between the system's bytes and QString, and turns a picture argument or a
 * file: URL into a name to open. Bytes come in through fileNameFromNative, which also keeps those
 * it cannot decode; nativeFileName must turn such a name back before it reaches a system call.
 * displayFileName goes one way only, to text for messages. locatePicture builds on these and gives
 * either a file name or a refusal worded by pictureloader.
 */
#include "platform/filenames.h"

#include "platform/pictureloader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

namespace platform {

namespace {

// Added to a byte to keep it: 0xE9 becomes U+DCE9. Bytes below 0x80 are valid UTF-8 alone and are
// never kept, so the range checks start at keptByteBase + 0x80.
constexpr char16_t keptByteBase = 0xDC00;

// The length of the valid UTF-8 sequence at `at`, or 0.
int utf8Sequence(const uchar *s, qsizetype at, qsizetype size)
{
    const uchar lead = s[at];
    int length = 0;
    // The smallest value that needs this length: E0 80 AF yields 0x2F, below 0x800, and is
    // rejected.
    char32_t least = 0;
    char32_t code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        least = 0x80;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        least = 0x800;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        least = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > size)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[at + i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (s[at + i] & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

QString fileNameFromNative(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const uchar *>(bytes.constData());
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = utf8Sequence(s, at, bytes.size());
        if (length == 0) {
            name += QChar(char16_t(keptByteBase + s[at]));
            // Steps over one byte only, so that in E9 61 the E9 is kept and the 61 is still read
            // as "a".
            ++at;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + at, length);
        at += length;
    }
    return name;
}

QByteArray nativeFileName(const QString &fileName)
{
    QByteArray bytes;
    bytes.reserve(fileName.size());
    // Start of the run not yet converted; it moves past each kept byte.
    qsizetype from = 0;
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        const char16_t c = fileName.at(i).unicode();
        // The range alone is not enough: U+1F480 is stored as D83D DC80, and its second half must
        // stay with the first.
        if (c < keptByteBase + 0x80 || c > keptByteBase + 0xFF)
            continue;
        // A lone low surrogate: nothing valid stands before it.
        if (i > 0 && fileName.at(i - 1).isHighSurrogate())
            continue;
        bytes += QStringView(fileName).mid(from, i - from).toUtf8();
        bytes += char(c - keptByteBase);
        from = i + 1;
    }
    // The rest after the last kept byte, or the whole name if there is none.
    bytes += QStringView(fileName).mid(from).toUtf8();
    return bytes;
}

QString displayFileName(const QString &fileName)
{
    QString shown = fileName;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown.at(i).unicode();
        if (c >= keptByteBase + 0x80 && c <= keptByteBase + 0xFF && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return QDir::toNativeSeparators(shown);
}

std::optional<QString> localFileName(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Decoded to bytes, not to text, so that %E9 arrives as the byte E9 and is kept. The fully
    // encoded path is ASCII, so toLatin1 loses nothing.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty())
        return std::nullopt;
    return fileNameFromNative(path);
}

namespace {

QString currentFolder()
{
#ifdef Q_OS_UNIX
    // Qt's own answer loses a folder name that is not UTF-8.
    std::vector<char> buffer(4096);
    // Doubles the buffer only while it is too small, from 4096 up to 524288 bytes on the eighth
    // try; after that, or on another error, Qt's answer is used.
    for (int tries = 0; tries < 8; ++tries) {
        if (::getcwd(buffer.data(), buffer.size()))
            return fileNameFromNative(QByteArray(buffer.data()));
        if (errno != ERANGE)
            break;
        buffer.resize(buffer.size() * 2);
    }
#endif
    return QDir::currentPath();
}

bool exists(const QString &fileName)
{
#ifdef Q_OS_UNIX
    struct stat status {};
    // lstat does not follow links, so a dangling link counts as there.
    return ::lstat(nativeFileName(fileName).constData(), &status) == 0;
#else
    return QFileInfo::exists(fileName);
#endif
}

} // namespace

PictureLocation locatePicture(const QByteArray &argument)
{
    PictureLocation location;
    location.shown = displayFileName(fileNameFromNative(argument));
    // "scheme:" and then "//", or any "file:": an address, unless a file
    // of that name is there (a folder called "http:").
    static const QRegularExpression address(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):(//)?"));
    const QString asText = fileNameFromNative(argument);
    // A scheme needs two characters or more, so "C:/a.png" stays a path.
    const QRegularExpressionMatch match = address.match(asText);
    const bool fileScheme = match.hasMatch() && match.captured(1).compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
    const bool isAddress = match.hasMatch() && (fileScheme || !match.captured(2).isEmpty());
    if (isAddress && !exists(asText)) {
        const QUrl url = QUrl::fromEncoded(argument);
        const QString host = url.host();
        const bool here = host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        if (fileScheme && here) {
            // "file:" alone names nothing: the loader says so.
            location.fileName = localFileName(url).value_or(QString());
            // An empty name makes LoadPicture return its "does not exist" refusal without touching
            // the disk.
            if (location.fileName.isEmpty())
                location.refusal = pictureloader::LoadPicture(QString()).problem;
            return location;
        }
        const QString what = fileScheme ? QStringLiteral("a file on the computer %1").arg(host)
                                        : QStringLiteral("an address of the kind %1:").arg(match.captured(1).toLower());
        location.refusal = pictureloader::notLocalFile(what).problem;
        return location;
    }
    if (QDir::isAbsolutePath(asText)) {
        location.fileName = asText;
        return location;
    }
    // Made absolute now, so a later change of working folder cannot change which file is meant.
    location.fileName = QDir::cleanPath(currentFolder() + QLatin1Char('/') + asText);
    return location;
}

} // namespace platform
