#include "cli/servicenotifier.h"

#include <cstddef>
#include <cstring>

#include <unistd.h>

namespace {

// Without a watchdog the pulse only keeps the status (the next slot) up to date.
constexpr std::chrono::milliseconds StatusPulse {10000};

std::chrono::milliseconds HalfOfWatchdogInterval()
{
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != ::getpid())
        return std::chrono::milliseconds(0);
    bool ok = false;
    const qulonglong microseconds = qgetenv("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || microseconds == 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qMax<qulonglong>(1, microseconds / 2000));
}

} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    if (name.size() < 2 || size_t(name.size()) >= sizeof(m_address.sun_path)
        || (name.front() != '/' && name.front() != '@'))
        return;
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, name.constData(), size_t(name.size()));
    if (name.front() == '@')
        m_address.sun_path[0] = '\0'; // an abstract socket name
    m_addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0)
        return;
    m_watchdogInterval = HalfOfWatchdogInterval();
    m_pulse.setInterval(m_watchdogInterval.count() > 0 ? m_watchdogInterval : StatusPulse);
    connect(&m_pulse, &QTimer::timeout, this, &ServiceNotifier::pulse);
    m_pulse.start();
}

ServiceNotifier::~ServiceNotifier()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

void ServiceNotifier::ready()
{
    send("READY=1\n" + statusLine());
}

void ServiceNotifier::reloading()
{
    send("RELOADING=1\n");
}

void ServiceNotifier::stopping()
{
    m_pulse.stop();
    send("STOPPING=1\n");
}

void ServiceNotifier::statusChanged()
{
    send(statusLine());
}

void ServiceNotifier::pulse()
{
    send((m_watchdogInterval.count() > 0 ? QByteArray("WATCHDOG=1\n") : QByteArray()) + statusLine());
}

// The status once, when it differs from what was sent last; a line break would end the field.
QByteArray ServiceNotifier::statusLine()
{
    if (!m_statusSource)
        return {};
    QString status = m_statusSource();
    status.replace(u'\n', u' ');
    if (status == m_sentStatus)
        return {};
    m_sentStatus = status;
    return "STATUS=" + status.toUtf8() + '\n';
}

// A notification that cannot go out is dropped: the service works on without systemd's view.
void ServiceNotifier::send(const QByteArray &message)
{
    if (m_socket < 0 || message.isEmpty())
        return;
    ::sendto(m_socket, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&m_address), m_addressLength);
}
