/*
 * Installs handlers for SIGTERM and SIGINT that write one byte to a non-blocking socket pair. The
 * read end's notifier drains every byte and emits quitRequested once per wake-up. The destructor
 * puts back the earlier handlers before it closes the sockets.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kSignals[2] = {SIGTERM, SIGINT};
// The write end shared with the handler; -1 while no object holds the handlers.
int s_writeEnd = -1;

void onQuitSignal(int)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket already holds a request: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}
} // namespace

struct QuitSignals::Private
{
    int fds[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    struct sigaction previous[2] = {};
};

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    Q_ASSERT(s_writeEnd < 0);
    // Being non-blocking keeps the handler from stalling on a full socket, and lets the drain loop
    // stop once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, d->fds) != 0) {
        qWarning("quit signals: no socket pair, SIGTERM and SIGINT end the program at once");
        return;
    }
    s_writeEnd = d->fds[0];
    d->notifier = new QSocketNotifier(d->fds[1], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(d->fds[1], buffer, sizeof buffer) > 0) {
        }
        emit quitRequested();
    });

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &action, &d->previous[i]);
}

QuitSignals::~QuitSignals()
{
    // Also true when the socket pair failed, because no handler was installed then.
    if (s_writeEnd < 0)
        return;
    for (int i = 0; i < 2; ++i)
        ::sigaction(kSignals[i], &d->previous[i], nullptr);
    s_writeEnd = -1;
    delete d->notifier;
    ::close(d->fds[0]);
    ::close(d->fds[1]);
}
