#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

#include <sys/socket.h>
#include <sys/un.h>

// Tells systemd how the service is doing: one datagram of "KEY=value" lines to the socket that
// $NOTIFY_SOCKET names (a path, or "@" for an abstract name), the notification protocol of a
// Type=notify unit. Without the variable nothing is sent. With $WATCHDOG_USEC (and
// $WATCHDOG_PID unset or this process) a pulse sends WATCHDOG=1 from the event loop at half that
// interval, so a loop that hangs lets systemd restart the service. The pulse also sends the
// status text again whenever it has changed since it was last sent.
class ServiceNotifier : public QObject {
public:
    using StatusSource = std::function<QString()>;

    explicit ServiceNotifier(QObject *parent = nullptr);
    ~ServiceNotifier() override;
    ServiceNotifier(const ServiceNotifier &) = delete;
    ServiceNotifier &operator=(const ServiceNotifier &) = delete;

    bool enabled() const { return m_socket >= 0; }
    // Half of $WATCHDOG_USEC; zero when systemd watches nothing.
    std::chrono::milliseconds watchdogInterval() const { return m_watchdogInterval; }
    void setStatusSource(StatusSource source) { m_statusSource = std::move(source); }

    void ready();     // READY=1 with the status
    void reloading(); // RELOADING=1, before the settings are read again
    void stopping();  // STOPPING=1, on the way out
    void statusChanged(); // STATUS= when the text differs from the one sent last

private:
    void pulse();
    QByteArray statusLine();
    void send(const QByteArray &message);

    int m_socket = -1;
    sockaddr_un m_address {};
    socklen_t m_addressLength = 0;
    std::chrono::milliseconds m_watchdogInterval {0};
    QTimer m_pulse;
    StatusSource m_statusSource;
    QString m_sentStatus;
};
