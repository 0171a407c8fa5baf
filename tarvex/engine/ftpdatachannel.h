#pragma once

#include "common/localfile.h"
#include "common/net/peertrust.h"
#include "common/net/replyreader.h"
#include "engine/tokenbucket.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <limits>
#include <optional>

class QSslSocket;
class QTcpServer;
class QTcpSocket;

// How the data connections of a TLS session speak TLS: the control connection's configuration
// (whose session each data connection resumes), the peer check and the host name the
// certificate must name.
struct FtpDataTls {
    QSslConfiguration session;
    PeerTrust trust;
    QString hostName;
};

// Every TLS socket of an FTP session: the peer check, the host name for the system's check, and
// session persistence, so the data connections can resume the control connection's session.
void PrepareFtpTlsSocket(QSslSocket &socket, const QSslConfiguration &base, const PeerTrust &trust,
                         const QString &hostName);
// Why a TLS handshake failed.
QString TlsHandshakeFailure(const QSslSocket &socket);

// The port a passive reply names for the data connection: a 229 reply to EPSV, a 227 reply to
// PASV; nothing when the reply does not name one exactly.
std::optional<quint16> ExtendedPassivePort(const ServerReply &reply);
std::optional<quint16> PassivePort(const ServerReply &reply);

// The data connection of one upload: the local file, the listener for the server's call (active
// mode) or the connection to the server's port (passive mode), TLS on it, and the pump that
// streams the file into it with flat memory. It knows nothing of the commands on the control
// connection: the client tells it when the server has accepted the transfer (send()) and hears
// ready() when the connection is there, progress() whenever data moves, failed() when the
// upload cannot go on, and finished() once when the data connection is over, cleanly or not.
class FtpDataChannel : public QObject {
    Q_OBJECT
public:
    // serverAddress: where the control connection leads; the only address data goes to or is
    // taken from. Without tls the data goes in the clear.
    FtpDataChannel(const QHostAddress &serverAddress, std::optional<FtpDataTls> tls, QObject *parent = nullptr);
    ~FtpDataChannel() override;

    // Opens the local file for reading, exclusive of writers; false when it cannot be opened.
    bool openFile(const QByteArray &localPath);
    // The server holds the file's first `offset` bytes already: the data starts after them, and
    // they count as sent. False when the file cannot be read from there.
    bool skipTo(qint64 offset);
    // Active mode: listens on the given local address for the server's data connection.
    bool listen(const QHostAddress &localAddress);
    QString listenError() const;
    // The command that tells the server where to call: PORT, or EPRT for IPv6.
    QByteArray portCommand() const;
    // Passive mode: connects to the port the server named, at the server's address.
    void connectTo(quint16 port);
    // The server has accepted the transfer: the file streams as soon as the connection is there
    // (and, with TLS, encrypted to a peer that passed the check).
    void send();
    // Drops the connection, the listener and the file at once; nothing is reported after it.
    void stop();
    // The file leaves no faster than the bucket lets it; without one as fast as the link allows.
    void setRateLimit(TokenBucket *bucket);

    QHostAddress serverAddress() const { return m_serverAddress; }
    qint64 bytesSent() const { return m_bytesWritten; }
    std::optional<FileIdentity> openedFile() const { return m_opened; }
    // Why the data has not all arrived, asked before finished(): the server answered early.
    QString earlyEndError() const;

Q_SIGNALS:
    void ready();
    void progress();
    void protocolLine(const QString &line);
    // The upload cannot go on: no data connection, or its TLS peer refused (rejected is the
    // certificate that was refused, when there was one).
    void failed(const QString &reason, const QSslCertificate &rejected);
    // The data connection is over; sendError is empty when every byte of the file arrived.
    void finished(const QString &sendError, const std::optional<FileIdentity> &opened);

private:
    enum class Stage { Waiting, Filling, Draining, Closing, Done };

    bool usesTls() const { return m_tls.has_value(); }
    void acceptConnection();
    void watchSocket(QTcpSocket *socket);
    void startSending();
    void secureSocket(QTcpSocket *socket);
    void onEncrypted(QSslSocket *socket);
    void onSocketError(QTcpSocket *socket);
    void onDataWritten();
    void fill();
    void pollDrain();
    void onClosed();
    void endWith(const QString &sendError);
    QString transferError() const;

    QHostAddress m_serverAddress;
    std::optional<FtpDataTls> m_tls;
    QByteArray m_localPath;
    QFile m_file;
    std::optional<FileIdentity> m_opened; // the local file when the upload opened it
    QTcpServer *m_listener = nullptr;
    QPointer<QTcpSocket> m_socket;
    QTimer m_drainPoll;
    QByteArray m_block; // one block of the file on its way to the socket, reused
    QPointer<TokenBucket> m_rateLimit;
    Stage m_stage = Stage::Waiting;
    bool m_sendAsked = false;
    bool m_connected = false;
    bool m_ready = false;     // connected, and with TLS encrypted to a peer that passed the check
    bool m_filling = false;
    bool m_fileEnded = false;
    bool m_closing = false;   // we closed the data connection after the last byte left
    qint64 m_bytesRead = 0;
    qint64 m_bytesWritten = 0;
    int m_heldDescriptor = -1; // TLS: keeps the connection open after Qt closed its descriptor
    int m_unsentAtLastPoll = std::numeric_limits<int>::max();
    QString m_socketError;     // set when the data connection broke before we closed it
};
