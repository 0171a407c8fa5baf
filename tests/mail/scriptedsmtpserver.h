#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// A server on 127.0.0.1 that sends a fixed greeting (or none) to every caller and answers
// nothing after it: the faults a real SMTP server does not produce on demand.
class ScriptedSmtpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit ScriptedSmtpServer(const QByteArray &greeting);
    QString portText() const { return QString::number(serverPort()); }
    QByteArray received() const; // everything callers sent

    // A port on 127.0.0.1 that nobody listens on.
    static QString ClosedPortText();

private:
    QByteArray m_greeting;
    QList<QTcpSocket *> m_callers;
};
