/*
 * Takes one socket through connecting, optional TLS, commands and replies, and turns its events
 * into the channel's signals. Each write adds one to the owed replies and starts the timer;
 * onReply counts them down and stops the timer at zero. Socket, reader and certificate failures go
 * through end(), which closes before it signals. startTls() needs the socket that open() creates.
 */
#include "common/net/commandchannel.h"

#include <QSslConfiguration>

#include <utility>

bool HasLineBreak(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n');
}

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

CommandChannel::CommandChannel(ReplyReader::Encoding encoding, QObject *parent)
    : QObject(parent), m_encoding(encoding), m_reader(encoding, this), m_waitTimer(this)
{
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &CommandChannel::replyTimedOut);
    connect(&m_reader, &ReplyReader::lineReceived, this,
            [this](const QString &line) { Q_EMIT protocolLine(QStringLiteral("< ") + line); });
    connect(&m_reader, &ReplyReader::replyReceived, this, &CommandChannel::onReply);
    connect(&m_reader, &ReplyReader::replyFailed, this,
            [this](const QString &reason) { end(&CommandChannel::failed, reason); });
}

CommandChannel::~CommandChannel()
{
    close();
}

// Overwrites the greeting's limit as well, so a different setGreetingTimeout() has to be called
// after this.
void CommandChannel::setReplyTimeout(int milliseconds)
{
    m_replyTimeout = milliseconds;
    m_greetingTimeout = milliseconds;
}

void CommandChannel::open(const QString &host, quint16 port, bool tlsFromFirstByte)
{
    close();
    forgetRejectedCertificate();
    m_socket = new QSslSocket(this);
    connect(m_socket, &QSslSocket::connected, this, &CommandChannel::connected);
    connect(m_socket, &QSslSocket::encrypted, this, &CommandChannel::onEncrypted);
    connect(m_socket, &QSslSocket::errorOccurred, this, &CommandChannel::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, &CommandChannel::onDisconnected);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Qt leaves session persistence off by default; without this the socket's configuration would
    // hold no session ticket to resume from.
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    m_socket->setSslConfiguration(configuration);
    m_trust.prepare(*m_socket);
    m_socket->setPeerVerifyName(host);
    m_reader.setDevice(m_socket);
    m_owedReplies = 1; // the greeting
    m_waitTimer.start(m_greetingTimeout);
    if (tlsFromFirstByte)
        m_socket->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
}

void CommandChannel::startTls()
{
    // The reader is detached first so that it cannot take handshake bytes for replies. Emptying
    // the buffer then keeps text received in the clear from being read later as if it had come
    // encrypted. The wait started here outlasts a successful handshake: the next command restarts
    // it, or the owner calls stopWait().
    m_reader.setDevice(nullptr);
    m_socket->readAll();
    m_waitTimer.start(m_replyTimeout);
    m_socket->startClientEncryption();
}

void CommandChannel::close()
{
    m_waitTimer.stop();
    m_owedReplies = 0;
    m_peerAccepted = false;
    m_reader.setDevice(nullptr);
    if (!m_socket)
        return;
    // The socket may be the sender of the signal that closes it.
    QSslSocket *socket = std::exchange(m_socket, nullptr);
    // Disconnected before abort(), whose disconnected signal would otherwise reach
    // onDisconnected() and report a deliberate close as a lost connection. m_socket is already
    // null by then, so a nested close() returns early.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool CommandChannel::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool CommandChannel::hasUnreadData() const
{
    return m_reader.hasPartialReply() || (m_socket && m_socket->bytesAvailable() > 0);
}

QByteArray CommandChannel::peek(qint64 maxBytes) const
{
    return m_socket ? m_socket->peek(maxBytes) : QByteArray();
}

bool CommandChannel::send(const QByteArray &command)
{
    return sendSecret(command, shownText(command));
}

bool CommandChannel::sendText(const QString &command)
{
    const QByteArray bytes = m_encoding == ReplyReader::Encoding::Utf8 ? command.toUtf8() : command.toLatin1();
    // The check runs on the encoded bytes, which are what goes on the wire.
    if (refuseLineBreak(bytes))
        return false;
    Q_EMIT protocolLine(QStringLiteral("> ") + command);
    write(bytes + "\r\n");
    return true;
}

bool CommandChannel::sendSecret(const QByteArray &command, const QString &shown)
{
    if (refuseLineBreak(command))
        return false;
    Q_EMIT protocolLine(QStringLiteral("> ") + shown);
    write(command + "\r\n");
    return true;
}

// The block is written as given: the caller supplies the line ends, and no check for line breaks
// applies. However many lines it has, it counts as one owed reply.
void CommandChannel::sendBlock(const QByteArray &wire, const QStringList &shown)
{
    for (const QString &line : shown)
        Q_EMIT protocolLine(QStringLiteral("> ") + line);
    write(wire);
}

void CommandChannel::report(const QString &text)
{
    Q_EMIT protocolLine(QStringLiteral("! ") + text);
}

void CommandChannel::restartWait()
{
    m_waitTimer.start(m_replyTimeout);
}

void CommandChannel::stopWait()
{
    m_waitTimer.stop();
}

void CommandChannel::write(const QByteArray &bytes)
{
    // Commands may be sent before earlier replies have come: three in a row leave three owed, and
    // each one restarts the full timeout for all of them.
    ++m_owedReplies;
    m_waitTimer.start(m_replyTimeout);
    if (m_socket)
        m_socket->write(bytes);
}

bool CommandChannel::refuseLineBreak(const QByteArray &command)
{
    if (!HasLineBreak(command))
        return false;
    report(QStringLiteral("Command not sent: it contains a line break"));
    return true;
}

void CommandChannel::onReply(const ServerReply &reply)
{
    // With one reply owed, a 150 leaves the count at 1 and the timer running; the 226 after it
    // brings the count to 0 and stops the timer. This happens before the signal, so a command sent
    // from a slot starts a new wait that is not stopped here. A reply when none is owed leaves the
    // count at 0.
    if (!reply.isPreliminary() && m_owedReplies > 0 && --m_owedReplies == 0)
        m_waitTimer.stop();
    Q_EMIT replyReceived(reply);
}

void CommandChannel::onEncrypted()
{
    const QString rejection = m_trust.rejection(*m_socket);
    if (!rejection.isEmpty()) {
        // Saved before end(), which drops the socket that holds the certificate.
        m_rejectedCertificate = m_socket->peerCertificate();
        end(&CommandChannel::failed, rejection);
        return;
    }
    m_peerAccepted = true;
    // Restores the device that startTls() took away, now that the peer is accepted.
    m_reader.setDevice(m_socket);
    Q_EMIT encrypted();
}

void CommandChannel::onSocketError(QAbstractSocket::SocketError error)
{
    if (error != QAbstractSocket::SslHandshakeFailedError) {
        end(&CommandChannel::lost, m_socket->errorString());
        return;
    }
    // Without certificate errors the handshake failed for another reason, so no certificate is
    // recorded as rejected.
    if (m_socket->sslHandshakeErrors().isEmpty()) {
        end(&CommandChannel::failed, QStringLiteral("TLS handshake failed: ") + m_socket->errorString());
        return;
    }
    m_rejectedCertificate = m_socket->peerCertificate();
    end(&CommandChannel::failed, PeerTrust::failureOnErrors(*m_socket));
}

void CommandChannel::onDisconnected()
{
    end(&CommandChannel::lost, QString());
}

// Closing first means that a slot finds the channel closed with no replies owed, and may call
// open() again at once. It also cuts the old socket's signals, so one failure is not reported
// twice.
void CommandChannel::end(void (CommandChannel::*signal)(const QString &), const QString &reason)
{
    close();
    Q_EMIT(this->*signal)(reason);
}

QString CommandChannel::shownText(const QByteArray &bytes) const
{
    return m_encoding == ReplyReader::Encoding::Utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}
