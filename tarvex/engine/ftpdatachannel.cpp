#include "engine/ftpdatachannel.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 BlockSize = 256 * 1024;
// The data socket's queue is refilled only below this, so memory stays flat for any file size.
constexpr qint64 WriteQueueLimit = 1024 * 1024;
// Over TLS Qt encrypts all that waits at once into fresh buffers of that size and frees them
// again: with the plain path's sizes the heap hands them back to the system each time, a page
// fault for every page of the file (2.5 times curl's time). One TLS record per block and a few
// in the queue keep them in the reused part of the heap.
constexpr qint64 TlsBlockSize = 16 * 1024;
constexpr qint64 TlsWriteQueueLimit = 48 * 1024;
constexpr int FirstDrainPollMs = 1;
constexpr int DrainPollMs = 50;

// An IPv4 address reached through an IPv6 socket is announced and listened on as IPv4.
QHostAddress PlainAddress(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4);
    QHostAddress plain = address;
    plain.setScopeId(QString());
    return plain;
}

// What a data socket still holds that has not reached the system: in TLS also the records
// encrypted but not yet handed on.
qint64 QueuedBytes(const QTcpSocket &socket)
{
    qint64 queued = socket.bytesToWrite();
    if (const auto *tls = qobject_cast<const QSslSocket *>(&socket))
        queued += tls->encryptedBytesToWrite();
    return queued;
}

// Takes the server's data connection in active mode as a socket that can start TLS as the client.
class TlsDataListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

std::optional<quint16> NonZeroPort(uint port)
{
    if (port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

// "229 Entering Extended Passive Mode (|||6446|)": three delimiters, the port, a delimiter, in
// parentheses; the delimiter is any printable character but a digit.
std::optional<quint16> ExtendedPassivePort(const ServerReply &reply)
{
    static const QRegularExpression form(QStringLiteral(R"(\(([!-/:-~])\1\1([0-9]{1,5})\1\))"));
    if (reply.code != 229 || reply.lines.size() != 1)
        return std::nullopt;
    const QRegularExpressionMatch match = form.match(reply.lastText());
    if (!match.hasMatch())
        return std::nullopt;
    return NonZeroPort(match.captured(2).toUInt());
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": exactly one group of six numbers 0..255,
// parentheses optional. Only the port is used.
std::optional<quint16> PassivePort(const ServerReply &reply)
{
    static const QRegularExpression form(QStringLiteral(R"((?<![0-9,])[0-9]{1,3}(,[0-9]{1,3}){5}(?![0-9,]))"));
    if (reply.code != 227 || reply.lines.size() != 1)
        return std::nullopt;
    QRegularExpressionMatchIterator matches = form.globalMatch(reply.lastText());
    if (!matches.hasNext())
        return std::nullopt;
    const QStringList numbers = matches.next().captured(0).split(u',');
    if (matches.hasNext())
        return std::nullopt;
    for (const QString &number : numbers) {
        if (number.toUInt() > 255)
            return std::nullopt;
    }
    return NonZeroPort(numbers[4].toUInt() * 256 + numbers[5].toUInt());
}

void PrepareFtpTlsSocket(QSslSocket &socket, const QSslConfiguration &base, const PeerTrust &trust,
                         const QString &hostName)
{
    QSslConfiguration configuration = base;
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    socket.setSslConfiguration(configuration);
    trust.prepare(socket);
    socket.setPeerVerifyName(hostName);
}

QString TlsHandshakeFailure(const QSslSocket &socket)
{
    if (socket.sslHandshakeErrors().isEmpty())
        return QStringLiteral("TLS handshake failed: ") + socket.errorString();
    return PeerTrust::failureOnErrors(socket);
}

FtpDataChannel::FtpDataChannel(const QHostAddress &serverAddress, std::optional<FtpDataTls> tls, QObject *parent)
    : QObject(parent), m_serverAddress(PlainAddress(serverAddress)), m_tls(std::move(tls))
{
    m_drainPoll.setSingleShot(true);
    m_drainPoll.setTimerType(Qt::PreciseTimer);
    connect(&m_drainPoll, &QTimer::timeout, this, &FtpDataChannel::pollDrain);
}

FtpDataChannel::~FtpDataChannel()
{
    stop();
}

bool FtpDataChannel::openFile(const QByteArray &localPath)
{
    m_localPath = localPath;
    const int fd = OpenLocalFileExclusive(localPath);
    if (fd < 0 || !m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return false;
    m_opened = FileIdentityOf(fd);
    return true;
}

bool FtpDataChannel::skipTo(qint64 offset)
{
    if (offset < 0 || !m_file.isOpen() || !m_file.seek(offset))
        return false;
    m_bytesRead = m_bytesWritten = offset;
    return true;
}

void FtpDataChannel::stop()
{
    m_stage = Stage::Done;
    m_drainPoll.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    if (m_heldDescriptor >= 0)
        ::close(std::exchange(m_heldDescriptor, -1));
    m_file.close();
}

// --- the connection -------------------------------------------------------------------------

bool FtpDataChannel::listen(const QHostAddress &localAddress)
{
    m_listener = usesTls() ? new TlsDataListener(this) : new QTcpServer(this);
    connect(m_listener, &QTcpServer::newConnection, this, &FtpDataChannel::acceptConnection);
    return m_listener->listen(PlainAddress(localAddress), 0);
}

QString FtpDataChannel::listenError() const { return m_listener ? m_listener->errorString() : QString(); }

QByteArray FtpDataChannel::portCommand() const
{
    const QHostAddress address = m_listener->serverAddress();
    const quint16 port = m_listener->serverPort();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("EPRT |2|%1|%2|").arg(address.toString()).arg(port).toLatin1();
    const quint32 ip = address.toIPv4Address();
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xff)
        .arg((ip >> 8) & 0xff)
        .arg(ip & 0xff)
        .arg(port >> 8)
        .arg(port & 0xff)
        .toLatin1();
}

// The data connection goes to the server the control connection reached, whatever address the
// server named: a private address behind its router, or someone else's.
void FtpDataChannel::connectTo(quint16 port)
{
    QTcpSocket *socket = usesTls() ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket = socket;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        m_connected = true;
        watchSocket(socket);
        Q_EMIT ready();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { onSocketError(socket); });
    socket->connectToHost(m_serverAddress, port);
}

// The data connection is taken only from the server's address, and only once; any other
// caller is closed at once, so nobody else can receive the file.
void FtpDataChannel::acceptConnection()
{
    while (QTcpSocket *caller = m_listener->nextPendingConnection()) {
        const QHostAddress from = PlainAddress(caller->peerAddress());
        if (m_socket || from != m_serverAddress) {
            Q_EMIT protocolLine(QStringLiteral("! Data connection from %1 refused: not the "
                                               "server's connection")
                                    .arg(from.toString()));
            caller->abort();
            caller->deleteLater();
            continue;
        }
        m_socket = caller;
        m_connected = true;
        watchSocket(caller);
        connect(caller, &QTcpSocket::errorOccurred, this, [this, caller] { onSocketError(caller); });
        m_listener->close(); // later callers are refused by the system
        Q_EMIT ready();
        if (m_stage == Stage::Filling)
            startSending();
    }
}

void FtpDataChannel::watchSocket(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
        m_bytesWritten += bytes;
        onDataWritten();
    });
    connect(socket, &QTcpSocket::disconnected, this, &FtpDataChannel::onClosed);
}

void FtpDataChannel::onSocketError(QTcpSocket *socket)
{
    if (!m_connected) {
        Q_EMIT failed(QStringLiteral("no data connection to %1: %2").arg(m_serverAddress.toString(), socket->errorString()),
                      QSslCertificate());
        return;
    }
    if (socket->error() == QAbstractSocket::SslHandshakeFailedError) {
        const auto &tls = *static_cast<QSslSocket *>(socket);
        Q_EMIT failed(TlsHandshakeFailure(tls),
                      tls.sslHandshakeErrors().isEmpty() ? QSslCertificate() : tls.peerCertificate());
        return;
    }
    if (!m_closing || socket->error() != QAbstractSocket::RemoteHostClosedError)
        m_socketError = socket->errorString();
    onClosed();
}

// --- sending --------------------------------------------------------------------------------

void FtpDataChannel::send()
{
    m_stage = Stage::Filling;
    startSending();
}

// Runs once the server has accepted the transfer and the connection is there, whichever came
// first.
void FtpDataChannel::startSending()
{
    if (!m_socket)
        return; // active mode: the server's call is still to come
    if (m_ready)
        fill();
    else
        secureSocket(m_socket);
}

// With TLS the data connection resumes the control connection's session and carries data only
// once its peer passed the check; a plain one is ready as it is. TLS starts only after the
// server's preliminary reply to STOR: some servers (pyftpdlib) drop a data connection whose
// handshake begins before that.
void FtpDataChannel::secureSocket(QTcpSocket *socket)
{
    auto *tls = qobject_cast<QSslSocket *>(socket);
    if (!usesTls() || !tls) {
        m_ready = true;
        fill();
        return;
    }
    if (tls->mode() != QSslSocket::UnencryptedMode)
        return; // the handshake is under way
    PrepareFtpTlsSocket(*tls, m_tls->session, m_tls->trust, m_tls->hostName);
    connect(tls, &QSslSocket::encrypted, this, [this, tls] { onEncrypted(tls); });
    connect(tls, &QSslSocket::encryptedBytesWritten, this, &FtpDataChannel::onDataWritten);
    tls->startClientEncryption();
}

void FtpDataChannel::onEncrypted(QSslSocket *socket)
{
    Q_EMIT progress();
    const QString rejection = m_tls->trust.rejection(*socket);
    if (!rejection.isEmpty()) {
        Q_EMIT failed(rejection, socket->peerCertificate());
        return;
    }
    m_ready = true;
    fill();
}

void FtpDataChannel::onDataWritten()
{
    Q_EMIT progress();
    if (m_stage == Stage::Draining)
        pollDrain(); // the last block has left: on a fast line the drain is over now
    else
        fill();
}

void FtpDataChannel::setRateLimit(TokenBucket *bucket)
{
    FollowRateLimit(m_rateLimit, bucket, this, &FtpDataChannel::fill);
}

// Keeps the socket's queue below its limit until the file has been read to its end.
void FtpDataChannel::fill()
{
    if (m_stage != Stage::Filling || !m_socket || !m_ready || m_filling)
        return;
    m_filling = true;
    const qint64 blockSize = usesTls() ? TlsBlockSize : BlockSize;
    const qint64 queueLimit = usesTls() ? TlsWriteQueueLimit : WriteQueueLimit;
    if (m_block.size() < blockSize)
        m_block.resize(blockSize);
    while (m_socket && QueuedBytes(*m_socket) < queueLimit) {
        const qint64 allowed = m_rateLimit ? m_rateLimit->take(blockSize) : blockSize;
        if (allowed == 0)
            break; // the bucket's refill fills on
        const qint64 read = m_file.read(m_block.data(), allowed);
        if (read < 0) {
            const QString error = QStringLiteral("cannot read local file ") + QFile::decodeName(m_localPath)
                                  + QStringLiteral(": ") + m_file.errorString();
            m_socket->disconnect(this);
            m_socket->abort();
            m_filling = false;
            endWith(error);
            return;
        }
        if (read == 0) {
            m_fileEnded = true;
            m_stage = Stage::Draining;
            m_drainPoll.setInterval(FirstDrainPollMs);
            m_drainPoll.start();
            break;
        }
        m_bytesRead += read;
        m_socket->write(m_block.constData(), read);
    }
    m_filling = false;
}

// After the last write the system may still hold a socket buffer's worth of the file, which
// leaves slowly on a slow line. Every drop of that amount counts as progress, so the time-out
// does not strike while the data is still flowing. The polls start short and slow down, so a
// small file on a fast line is not held up by the polling.
void FtpDataChannel::pollDrain()
{
    if (m_stage != Stage::Draining || !m_socket)
        return;
    m_drainPoll.setInterval(std::min(m_drainPoll.interval() * 2, DrainPollMs));
    if (QueuedBytes(*m_socket) > 0) {
        m_drainPoll.start();
        return;
    }
    int queued = 0;
    if (::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &queued) != 0)
        queued = 0;
    if (queued < m_unsentAtLastPoll) {
        m_unsentAtLastPoll = queued;
        Q_EMIT progress();
    }
    if (queued > 0) {
        m_drainPoll.start();
        return;
    }
    m_closing = true;
    m_stage = Stage::Closing;
    if (usesTls())
        m_heldDescriptor = ::dup(int(m_socket->socketDescriptor()));
    m_socket->disconnectFromHost(); // may report the end at once
}

// With TLS, Qt closes its descriptor right after the close_notify, and a closed socket answers
// whatever the server still sends (a TLS 1.3 session ticket can arrive after the file's last
// byte) with a reset, which makes a server drop file data it has not read yet (pyftpdlib even
// confirms the shortened file with 226). So a second descriptor keeps the connection open: the
// file ends with close_notify and a FIN on our sending half, and the connection closes only
// when the channel is stopped, after the server's final reply.
void FtpDataChannel::onClosed()
{
    if (m_stage == Stage::Done)
        return;
    if (m_heldDescriptor >= 0)
        ::shutdown(m_heldDescriptor, SHUT_WR);
    endWith(transferError());
}

void FtpDataChannel::endWith(const QString &sendError)
{
    m_stage = Stage::Done;
    m_drainPoll.stop();
    Q_EMIT finished(sendError, m_opened);
}

QString FtpDataChannel::earlyEndError() const
{
    return m_socket ? transferError() : QStringLiteral("no data connection from the server");
}

QString FtpDataChannel::transferError() const
{
    if (m_closing && m_socketError.isEmpty() && m_fileEnded && m_bytesWritten == m_bytesRead)
        return QString();
    return QStringLiteral("data connection ended after %1 of %2 bytes%3")
        .arg(m_bytesWritten)
        .arg(m_fileEnded ? m_bytesRead : m_file.size())
        .arg(m_socketError.isEmpty() ? QString() : QStringLiteral(": ") + m_socketError);
}
