#include "platform/picturefile.h"

#include "platform/filenames.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace picturefile {

namespace {

using pictureloader::Reason;

// Fails every read once the load is abandoned.
class AbandonableFile : public QFile
{
public:
    explicit AbandonableFile(const std::atomic<bool> *abandoned) : abandoned_(abandoned) {}

protected:
    qint64 readData(char *data, qint64 maximum) override
    {
        if (abandoned_ && abandoned_->load(std::memory_order_relaxed))
            return -1;
        return QFile::readData(data, maximum);
    }

private:
    const std::atomic<bool> *abandoned_;
};

OpenedFile refused(Reason reason, std::optional<QString> detail = std::nullopt)
{
    return { nullptr, reason, std::move(detail) };
}

#ifdef Q_OS_UNIX
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

} // namespace

OpenedFile open(const QString &fileName, const std::atomic<bool> *abandoned)
{
    if (fileName.isEmpty())
        return refused(Reason::Missing);
#ifdef Q_OS_UNIX
    // Looked at before it is opened: opening a pipe or a device can block or
    // do something to it.
    const QByteArray path = platform::nativeFileName(fileName);
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return refused(Reason::Missing);
        return refused(Reason::CannotOpen, systemError(errno));
    }
    const auto special = [](mode_t mode) -> std::optional<OpenedFile> {
        if (S_ISDIR(mode))
            return refused(Reason::Folder);
        if (S_ISFIFO(mode))
            return refused(Reason::NotOrdinaryFile, QStringLiteral("a named pipe"));
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return refused(Reason::NotOrdinaryFile, QStringLiteral("a device"));
        if (S_ISSOCK(mode))
            return refused(Reason::NotOrdinaryFile, QStringLiteral("a socket"));
        if (!S_ISREG(mode))
            return refused(Reason::NotOrdinaryFile, QStringLiteral("a special file"));
        return std::nullopt;
    };
    if (auto refusal = special(status.st_mode))
        return std::move(*refusal);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refused(Reason::CannotOpen, systemError(errno));
    auto file = std::make_unique<AbandonableFile>(abandoned);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(Reason::CannotOpen, file->errorString());
    }
    // It may have been swapped since it was looked at.
    if (::fstat(fd, &status) != 0)
        return refused(Reason::CannotOpen, systemError(errno));
    if (auto refusal = special(status.st_mode))
        return std::move(*refusal);
#ifdef Q_OS_LINUX
    // Their files say they are empty, or a page long, and are made up as
    // they are read.
    struct statfs system {};
    if (::fstatfs(fd, &system) == 0 && (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC))
        return refused(Reason::NotOrdinaryFile, QStringLiteral("a file the system makes up as it is read"));
#endif
    if (status.st_size == 0)
        return refused(Reason::Empty);
    return { std::move(file), Reason::None, std::nullopt };
#else
    const QFileInfo info(fileName);
    if (!info.exists())
        return refused(Reason::Missing);
    if (info.isDir())
        return refused(Reason::Folder);
    if (!info.isFile())
        return refused(Reason::NotOrdinaryFile, QStringLiteral("a special file"));
    auto file = std::make_unique<AbandonableFile>(abandoned);
    file->setFileName(fileName);
    if (!file->open(QIODevice::ReadOnly))
        return refused(Reason::CannotOpen, file->errorString());
    if (file->size() == 0)
        return refused(Reason::Empty);
    return { std::move(file), Reason::None, std::nullopt };
#endif
}

// A decoder that runs out of memory fails as one that meets damaged data
// does; once it has let go of what it held, memory it lacked is still memory
// the process cannot have.
bool memoryFree(qint64 bytes)
{
    if (bytes <= 0)
        return true;
#ifdef Q_OS_UNIX
    // Address space, as a limit on it counts it, without touching a page or
    // taking it from the allocator (whose hooks a fuzzer watches).
    void *block = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        return false;
    ::munmap(block, size_t(bytes));
    return true;
#else
    void *volatile block = std::malloc(size_t(bytes));
    const bool had = block != nullptr;
    std::free(block);
    return had;
#endif
}

} // namespace picturefile
