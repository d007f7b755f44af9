#ifndef VELMORA_X11DROPREADER_H
#define VELMORA_X11DROPREADER_H

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <memory>
#include <optional>

// Reads what an XDND drop carries straight from its source, on an X
// connection of its own, so that the wait for the source ends when the
// caller says. Qt reads it on its own connection and waits up to 5 s for a
// source that does not answer, with the window's events held meanwhile.
class X11DropReader : public QAbstractNativeEventFilter
{
public:
    // Null unless the application runs on X11. Watches the application's
    // X events for drops from then on.
    static std::unique_ptr<X11DropReader> create();
    ~X11DropReader() override;
    X11DropReader(const X11DropReader &) = delete;
    X11DropReader &operator=(const X11DropReader &) = delete;

    // The `text/uri-list` of the XDND drop Qt is delivering now, or of a
    // long list its whole lines within the first 64 KiB; nothing when no
    // such drop is being delivered, the source refuses, or its answer is not
    // in by `deadline`. Each drop is read once.
    std::optional<QByteArray> uriList(QDeadlineTimer deadline);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    struct Connection;

    X11DropReader(quint32 enter, quint32 leave, quint32 drop);
    static std::unique_ptr<Connection> open(QDeadlineTimer deadline);

    // The client messages of XDND that start, end and drop a drag.
    quint32 enterAtom_;
    quint32 leaveAtom_;
    quint32 dropAtom_;
    // The time of the drop Qt is about to deliver, from its XdndDrop.
    std::optional<quint32> dropTime_;
    std::unique_ptr<Connection> connection_;
};

#endif
