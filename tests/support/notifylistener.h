#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// The receiving end of systemd's notification socket: a datagram socket in a folder of its own
// that collects what a service sends, one datagram per entry.
class NotifyListener {
public:
    NotifyListener();
    ~NotifyListener();
    NotifyListener(const NotifyListener &) = delete;
    NotifyListener &operator=(const NotifyListener &) = delete;

    bool listening() const { return m_socket >= 0; }
    QString path() const { return m_path; } // the value for NOTIFY_SOCKET
    // Takes every datagram that has arrived (without waiting) and returns all received so far.
    const QList<QByteArray> &messages();
    // How many received datagrams hold the line (e.g. "WATCHDOG=1").
    int count(const QByteArray &line);

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_socket = -1;
    QList<QByteArray> m_messages;
};
