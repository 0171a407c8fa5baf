/*
 * Plays the server side of SMTP inside the test's event loop. Incoming bytes are cut into lines at
 * CR LF, and each line is taken as message text, starts the endless reply or gets a delayed
 * answer. The line buffer, the message and the DATA flag are shared by all callers, so sessions
 * are expected one after another.
 */
#include "tests/mail/scriptedsmtpserver.h"

#include <QTimer>

namespace {

constexpr qsizetype MaxRecorded = 1024 * 1024;
constexpr qint64 EndlessChunk = 64 * 1024;

} // namespace

ScriptedSmtpServer::ScriptedSmtpServer(const QByteArray &greeting) : m_greeting(greeting)
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *caller = nextPendingConnection()) {
            m_callers << caller;
            connect(caller, &QTcpSocket::readyRead, this, [this, caller] { readCommands(caller); });
            caller->write(m_greeting);
        }
    });
}

bool ScriptedSmtpServer::callerClosed() const
{
    for (const QPointer<QTcpSocket> &caller : m_callers) {
        if (caller && caller->state() == QAbstractSocket::ConnectedState)
            return false;
    }
    // False before the first caller, so a test waiting for the close cannot pass before the client
    // has connected.
    return !m_callers.isEmpty();
}

void ScriptedSmtpServer::readCommands(QTcpSocket *caller)
{
    const QByteArray bytes = caller->readAll();
    if (m_received.size() < MaxRecorded)
        m_received += bytes;
    // A command may arrive in pieces; the unfinished rest waits here for the next read.
    m_pending += bytes;
    qsizetype end;
    while ((end = m_pending.indexOf("\r\n")) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 2);
        answer(caller, line);
    }
}

void ScriptedSmtpServer::answer(QTcpSocket *caller, const QByteArray &line)
{
    if (m_inData) {
        if (line != ".") {
            m_message += line + "\r\n";
            return;
        }
        // The lone dot is not returned on but falls through to the reply code, where it gets the
        // default 250.
        m_inData = false;
    } else if (m_endlessLimit >= 0) {
        if (m_endlessStarted)
            return;
        m_endlessStarted = true;
        connect(caller, &QTcpSocket::bytesWritten, this, [this, caller] { sendEndlessLine(caller); });
        caller->write("250-");
        return;
    } else if (line.toUpper() == "DATA") {
        m_inData = true;
        m_message.clear();
    }
    if (m_answerDelayMs < 0)
        return;
    const QByteArray verb = line.split(' ').constFirst().toUpper();
    const QByteArray reply = m_replies.value(verb, verb == "DATA" && m_inData ? "354 go ahead\r\n"
                                                   : verb == "QUIT"         ? "221 bye\r\n"
                                                                            : "250 ok\r\n");
    // With the socket as context, the pending reply is dropped if the socket is destroyed first.
    QTimer::singleShot(m_answerDelayMs, caller, [caller, reply] {
        caller->write(reply);
        if (reply.startsWith("221"))
            caller->disconnectFromHost();
    });
}

// Keeps one chunk in flight: the next goes when the caller has taken the last.
void ScriptedSmtpServer::sendEndlessLine(QTcpSocket *caller)
{
    if (caller->bytesToWrite() > 0 || m_endlessSent >= m_endlessLimit
        || caller->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 size = qMin(EndlessChunk, m_endlessLimit - m_endlessSent);
    m_endlessSent += caller->write(QByteArray(size, 'x'));
}

QString ScriptedSmtpServer::ClosedPortText()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port; closing the probe leaves it without a listener.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QString::number(port);
}
