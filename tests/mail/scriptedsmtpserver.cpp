#include "scriptedsmtpserver.h"

ScriptedSmtpServer::ScriptedSmtpServer(const QByteArray &greeting) : m_greeting(greeting)
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *caller = nextPendingConnection()) {
            m_callers << caller;
            caller->write(m_greeting);
        }
    });
}

QByteArray ScriptedSmtpServer::received() const
{
    QByteArray all;
    for (QTcpSocket *caller : m_callers)
        all += caller->peek(caller->bytesAvailable());
    return all;
}

QString ScriptedSmtpServer::ClosedPortText()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QString::number(port);
}
