/*
 * Turns a caught signal into a Qt signal by way of a socket pair shared by the whole process. The
 * handler writes the signal's number to sockets[0]; the event loop reads it from sockets[1] and
 * emits received. Handlers are installed only once the pair and its notifier exist, and the
 * destructor restores default handling before it closes the pair.
 */
#include "platform/termination.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(Q_OS_UNIX)

namespace {

int sockets[2] = { -1, -1 };
constexpr int caught[] = { SIGTERM, SIGINT, SIGHUP };

extern "C" void onSignal(int number)
{
    // Only what is safe in a signal handler: one write, errno kept.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(sockets[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // A second object finds the pair taken and stays unwatching, so its destructor leaves the
    // first one's handlers and sockets alone.
    if (sockets[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(sockets[1], &byte, 1) == 1)
            emit received(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : caught)
        ::sigaction(number, &action, nullptr);
    watching_ = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!watching_)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : caught)
        ::sigaction(number, &action, nullptr);
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

#else

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;

#endif

} // namespace platform
