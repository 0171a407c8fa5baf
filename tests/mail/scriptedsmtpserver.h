#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A server on 127.0.0.1 living in the test's own event loop, for the faults a real SMTP server
// does not produce on demand. It sends a fixed greeting (or none) to every caller and, as told:
// - answers nothing after it (the default);
// - answers every command after a delay, as a slow but working server would (250, 354 to DATA
//   and 250 after the message, 221 to QUIT and then closes), a verb told otherwise with its own
//   reply;
// - answers the first command with one line that never ends, sent as fast as the caller reads,
//   up to a limit of bytes or until the caller closes.
class ScriptedSmtpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit ScriptedSmtpServer(const QByteArray &greeting);
    QString portText() const { return QString::number(serverPort()); }

    void answerCommandsAfter(int delayMs) { m_answerDelayMs = delayMs; }
    void answerWithEndlessLine(qint64 limitBytes) { m_endlessLimit = limitBytes; }
    // The whole reply (lines with CR LF) to a command of this verb ("EHLO", "STARTTLS").
    void answerVerb(const QByteArray &verb, const QByteArray &reply) { m_replies.insert(verb, reply); }

    QByteArray received() const { return m_received; } // everything callers sent
    QByteArray message() const { return m_message; }   // the last message after DATA, up to "."
    qint64 endlessBytesSent() const { return m_endlessSent; }
    bool callerClosed() const; // every caller's connection has ended

    // A port on 127.0.0.1 that nobody listens on.
    static QString ClosedPortText();

private:
    void readCommands(QTcpSocket *caller);
    void answer(QTcpSocket *caller, const QByteArray &line);
    void sendEndlessLine(QTcpSocket *caller);

    QByteArray m_greeting;
    QMap<QByteArray, QByteArray> m_replies;
    QList<QPointer<QTcpSocket>> m_callers;
    QByteArray m_received;
    QByteArray m_pending;
    QByteArray m_message;
    bool m_inData = false;
    int m_answerDelayMs = -1;
    qint64 m_endlessLimit = -1;
    qint64 m_endlessSent = 0;
    bool m_endlessStarted = false;
};
