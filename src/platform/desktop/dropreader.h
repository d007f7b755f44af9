#ifndef VELMORA_DROPREADER_H
#define VELMORA_DROPREADER_H

#include <QByteArray>

#include <chrono>
#include <memory>
#include <optional>

class QMimeData;

namespace platform {

// What a drop carries, read without keeping the window waiting long for a
// source that does not answer.
class DropReader
{
public:
    // Watches for drops from here on.
    DropReader();
    ~DropReader();
    DropReader(const DropReader &) = delete;
    DropReader &operator=(const DropReader &) = delete;

    // Whether what `data` holds is in this process already, so that reading
    // it keeps no one waiting; else only its formats are known without
    // asking the program it comes from.
    [[nodiscard]] static bool isHeldHere(const QMimeData *data);

    // The `text/uri-list` that `data`, the drop being delivered now, carries,
    // or at least its first whole lines; nothing when the source does not
    // hand it over within `wait`.
    std::optional<QByteArray> uriList(const QMimeData *data, std::chrono::milliseconds wait);

private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

} // namespace platform

#endif
