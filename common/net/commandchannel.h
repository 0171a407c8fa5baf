#pragma once

#include "common/net/peertrust.h"
#include "common/net/replyreader.h"

#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>
#include <QString>
#include <QStringList>
#include <QTimer>

// A command or value that holds CR or LF: sent as it is it would end the command early and smuggle
// in a second one.
bool HasLineBreak(const QByteArray &text);
bool HasLineBreak(const QString &text);

// The control connection of a line-based protocol client (FTP, SMTP): one socket, plain or TLS,
// with the reply reader on it. Everything that crosses it is shown through protocolLine(): each
// command as "> " + command, each reply line as "< " + line, each failure as "! " + text. A
// command sent as a secret is shown only in the form its sender gives for it; its clear text
// never reaches any signal.
//
// One timer bounds the wait for the server: it starts when a command is sent (and when the
// connection is opened, for the greeting) and runs until the last reply owed has come, whatever
// arrives meanwhile; a preliminary reply (1xx) does not end it. replyTimedOut() says it passed;
// what follows is the owner's choice. The owner restarts it for progress the channel does not
// see (a data connection) and stops it when it waits for nothing.
//
// A connection that fails ends with one signal, after the channel closed it: failed() with a
// text of its own (a TLS handshake or certificate refused, a reply beyond the reader's bounds)
// or lost() with the system's reason (empty when the server just closed it). close() ends it
// without a signal. Every TLS peer is checked by the PeerTrust given.
class CommandChannel : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultReplyTimeoutMs = 15000;

    explicit CommandChannel(ReplyReader::Encoding encoding, QObject *parent = nullptr);
    ~CommandChannel() override;

    // The longest wait for a reply; it sets the greeting's too.
    void setReplyTimeout(int milliseconds);
    // The longest wait from open() to the greeting's end.
    void setGreetingTimeout(int milliseconds) { m_greetingTimeout = milliseconds; }
    void setPeerTrust(const PeerTrust &trust) { m_trust = trust; }
    const PeerTrust &peerTrust() const { return m_trust; }
    // The certificate the last failed TLS check refused; null when the last connection did not
    // fail on one.
    QSslCertificate rejectedCertificate() const { return m_rejectedCertificate; }
    void forgetRejectedCertificate() { m_rejectedCertificate = QSslCertificate(); }

    // Connects, plainly or with TLS from the first byte; connected() or encrypted() follows. The
    // wait for the greeting starts. An open connection is dropped first. A TLS session is kept
    // for resuming (FTP's data connections resume it).
    void open(const QString &host, quint16 port, bool tlsFromFirstByte);
    // Starts TLS on the open connection. Anything the server sent unread before it came in the
    // clear and is dropped; replies are read again once the peer passed the check.
    void startTls();
    // Drops the connection at once, without a signal.
    void close();
    bool isOpen() const;
    // Encrypted, and the peer passed the check.
    bool isEncrypted() const { return m_peerAccepted && m_socket && m_socket->isEncrypted(); }
    // The socket for what it tells (addresses, the TLS session), never for reading or writing.
    const QSslSocket *socket() const { return m_socket; }
    // Bytes received that no reply has taken yet.
    bool hasUnreadData() const;
    // Drops the part of a reply received so far; reading goes on.
    void dropPartialReply() { m_reader.clear(); }
    // Some of what was received and not yet read, without taking it.
    QByteArray peek(qint64 maxBytes) const;

    // Sends one command and starts the wait for its reply; shown decoded as the replies are. A
    // command with a line break is not sent ("! " line, false).
    bool send(const QByteArray &command);
    // The same for a command given as text, which goes on the wire in the channel's encoding.
    bool sendText(const QString &command);
    // A command that carries a secret: `shown` is all anyone sees of it.
    bool sendSecret(const QByteArray &command, const QString &shown);
    // A block of lines (a message after DATA) sent at once and answered by one reply; `shown` are
    // its lines as shown.
    void sendBlock(const QByteArray &wire, const QStringList &shown);
    // A failure of the owner's, shown as "! " + text.
    void report(const QString &text);

    // Commands sent whose final reply has not come.
    int owedReplies() const { return m_owedReplies; }
    void restartWait();
    void stopWait();
    bool isWaiting() const { return m_waitTimer.isActive(); }

Q_SIGNALS:
    void protocolLine(const QString &line);
    void connected();
    void encrypted();
    void replyReceived(const ServerReply &reply);
    void replyTimedOut();
    void failed(const QString &reason);
    void lost(const QString &reason);

private:
    void write(const QByteArray &bytes);
    bool refuseLineBreak(const QByteArray &command);
    void onReply(const ServerReply &reply);
    void onEncrypted();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void end(void (CommandChannel::*signal)(const QString &), const QString &reason);
    QString shownText(const QByteArray &bytes) const;

    ReplyReader::Encoding m_encoding;
    ReplyReader m_reader;
    QSslSocket *m_socket = nullptr;
    QTimer m_waitTimer;
    int m_replyTimeout = DefaultReplyTimeoutMs;
    int m_greetingTimeout = DefaultReplyTimeoutMs;
    PeerTrust m_trust;
    QSslCertificate m_rejectedCertificate;
    bool m_peerAccepted = false;
    int m_owedReplies = 0;
};
