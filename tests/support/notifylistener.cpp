/*
 * Binds a non-blocking Unix datagram socket in a temporary folder and drains it on request.
 * Datagrams wait in the kernel until messages() or count() is called, and they accumulate in
 * m_messages.
 */
#include "tests/support/notifylistener.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifyListener::NotifyListener() : m_path(m_dir.filePath(QStringLiteral("notify")))
{
    const QByteArray name = QFile::encodeName(m_path);
    sockaddr_un address {};
    // The name must be shorter than sun_path, so that the zeroed array still ends it with a null
    // byte.
    if (!m_dir.isValid() || size_t(name.size()) >= sizeof(address.sun_path))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

NotifyListener::~NotifyListener()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

const QList<QByteArray> &NotifyListener::messages()
{
    char buffer[4096];
    // An empty queue makes recv() return -1 and ends the loop; an empty datagram returns 0 and is
    // stored.
    for (ssize_t size; m_socket >= 0 && (size = ::recv(m_socket, buffer, sizeof buffer, 0)) >= 0;)
        m_messages << QByteArray(buffer, size);
    return m_messages;
}

int NotifyListener::count(const QByteArray &line)
{
    int found = 0;
    for (const QByteArray &message : messages())
        found += int(message.split('\n').contains(line));
    return found;
}
