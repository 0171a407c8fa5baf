/*
 * Carries signals from the handler to the event loop through a pipe. The handler writes one byte,
 * the notifier wakes readSignals, and that emits one Qt signal per byte. The handler reaches the
 * pipe through a global, so the constructor sets it before installing the handlers and the
 * destructor takes the handlers away before closing the pipe.
 */
#include "common/signalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipeWriteEnd = -1;
constexpr int WatchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void WriteSignalToPipe(int signalNumber)
{
    // write() may change errno under the code that was interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

void SetHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the loop in readSignals
    // ends when the pipe is empty.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_signalPipeWriteEnd = m_pipe[1];
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignals);
    for (int signalNumber : WatchedSignals)
        SetHandler(signalNumber, WriteSignalToPipe);
}

SignalWatcher::~SignalWatcher()
{
    for (int signalNumber : WatchedSignals)
        SetHandler(signalNumber, SIG_DFL);
    g_signalPipeWriteEnd = -1;
    for (int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SignalWatcher::readSignals()
{
    unsigned char byte = 0;
    while (::read(m_pipe[0], &byte, 1) == 1) {
        if (byte == SIGHUP)
            Q_EMIT reloadRequested();
        else
            Q_EMIT terminateRequested();
    }
}
