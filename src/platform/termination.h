#ifndef VELMORA_TERMINATION_H
#define VELMORA_TERMINATION_H

#include <QObject>

namespace platform {

// SIGTERM, SIGINT and SIGHUP, turned into a signal on the main thread: the
// handler only writes to a socket, and a notifier reads it in the event loop,
// where it is safe to close windows. Where the system has no such signals it
// does nothing.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    // False if the signals could not be caught; they then end the program
    // as the system would, and there is nothing to undo.
    bool watching_ = false;
};

} // namespace platform

#endif
