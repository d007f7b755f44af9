#include "platform/desktop/dropreader.h"

#if VELMORA_HAVE_X11
#include "platform/desktop/x11dropreader.h"
#endif

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>

namespace platform {

namespace {

const QString uriListType = QStringLiteral("text/uri-list");

} // namespace

struct DropReader::Platform
{
#if VELMORA_HAVE_X11
    std::unique_ptr<X11DropReader> x11 = X11DropReader::create();
#endif
};

DropReader::DropReader() : platform_(std::make_unique<Platform>()) {}

DropReader::~DropReader() = default;

bool DropReader::isHeldHere(const QMimeData *data)
{
    // A platform's drop data is a subclass that asks the source program.
    return data && data->metaObject() == &QMimeData::staticMetaObject;
}

std::optional<QByteArray> DropReader::uriList(const QMimeData *data, std::chrono::milliseconds wait)
{
    if (!data || !data->hasFormat(uriListType))
        return std::nullopt;
    if (isHeldHere(data))
        return data->data(uriListType);
#if VELMORA_HAVE_X11
    // On X11 Qt would wait up to 5 s for the source, holding the window.
    if (platform_->x11)
        return platform_->x11->uriList(QDeadlineTimer(wait));
#else
    Q_UNUSED(wait);
#endif
    // Elsewhere Qt's own wait is what bounds it (on Wayland, 1 s without a
    // byte from the source; a source that is gone ends it at once).
    return data->data(uriListType);
}

} // namespace platform
