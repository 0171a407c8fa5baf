/*
 * Turns a signal into an ordinary event: the handler writes to one end of a socket pair, and a
 * notifier on the other end runs the callback in the event loop, where any code may run.
 */
#include "terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1}; // [0] written by the handler, [1] read by the event loop

void NoteSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

void EndOnTerminationSignals(std::function<void()> end)
{
    // Non-blocking ends keep the handler from stalling and let the drain loop stop once empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, end = std::move(end)] {
        char bytes[16];
        while (::read(g_signalPipe[1], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false); // once is enough: the program is ending
        end();
    });
    // Installed last, when the descriptors and the notifier already exist.
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
