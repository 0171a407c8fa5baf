#include "ftpclient.h"

#include "localfile.h"

#include <QEventLoop>

#include <algorithm>
#include <QTcpServer>
#include <QTcpSocket>

#include <limits>
#include <memory>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

constexpr qint64 BlockSize = 256 * 1024;
// The data socket's queue is refilled only below this, so memory stays flat for any file size.
constexpr qint64 WriteQueueLimit = 1024 * 1024;
constexpr int FirstDrainPollMs = 1;
constexpr int DrainPollMs = 50;
// A server line longer than this without a line end is taken in pieces.
constexpr qint64 MaxLineLength = 8192;

bool HasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

QString ReplyLineText(const QByteArray &raw)
{
    QByteArray line = raw;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line).replace(u'\r', u' ');
}

// RFC 959: a reply begins with three digits and a blank (single line) or a hyphen (first
// of several lines); it ends with a line beginning with the same digits and a blank.
std::optional<int> ReplyCode(const QString &line)
{
    if (line.size() < 3)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < u'0' || line[i] > u'9')
            return std::nullopt;
    }
    if (line.size() > 3 && line[3] != u' ' && line[3] != u'-')
        return std::nullopt;
    return line.left(3).toInt();
}

bool IsLastReplyLine(const QString &line, int code)
{
    return ReplyCode(line) == code && (line.size() == 3 || line[3] == u' ');
}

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

} // namespace

struct FtpClient::DataTransfer {
    QFile file;
    std::unique_ptr<QTcpServer> listener;
    QPointer<QTcpSocket> socket;
    QHostAddress serverAddress;
    qint64 bytesRead = 0;
    qint64 bytesWritten = 0;
    bool fileEnded = false;
    bool closing = false;
    QString socketError; // set when the data connection broke before we closed it

    ~DataTransfer()
    {
        if (socket) {
            socket->disconnect();
            socket->abort();
        }
    }

    bool socketClosed() const
    {
        return !socket || socket->state() == QAbstractSocket::UnconnectedState;
    }
};

FtpClient::FtpClient(QObject *parent) : QObject(parent)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(DefaultTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        wake();
    });
}

FtpClient::~FtpClient()
{
    if (m_control)
        m_control->abort();
}

void FtpClient::setHostName(const QString &host) { m_host = host; }
QString FtpClient::hostName() const { return m_host; }
void FtpClient::setPort(const QString &port) { m_port = port; }
void FtpClient::setUserName(const QString &user) { m_user = user; }
void FtpClient::setPassword(const QString &password) { m_password = password; }
void FtpClient::setLocalFileName(const QString &path) { m_localFile = path; }
void FtpClient::setHostFileName(const QString &remotePath) { m_hostFile = remotePath; }
void FtpClient::setTimeout(int milliseconds) { m_idleTimer.setInterval(milliseconds); }
QString FtpClient::ErrorMessage() const { return m_error; }

bool FtpClient::Connected() const
{
    return m_control && m_control->state() == QAbstractSocket::ConnectedState;
}

bool FtpClient::Connect()
{
    return runOperation([this] { return connectAndLogIn(); });
}

bool FtpClient::MakeDirectory()
{
    return runOperation([this] { return makeDirectory(); });
}

bool FtpClient::Upload()
{
    return runOperation([this] { return upload(); });
}

bool FtpClient::Quit()
{
    return runOperation([this] { return quit(); });
}

// --- running an operation -------------------------------------------------------------------

bool FtpClient::runOperation(const std::function<QString()> &operation)
{
    if (m_busy) {
        m_error = QStringLiteral("The FTP client is busy with another operation");
        Q_EMIT protocolLine(QStringLiteral("! ") + m_error);
        return false;
    }
    m_busy = true;
    m_timedOut = false;
    m_error.clear();
    restartIdleTimer();
    const QString error = operation();
    m_idleTimer.stop();
    m_error = error;
    m_busy = false;
    Q_EMIT operationEnded();
    return error.isEmpty();
}

QString FtpClient::failure(const QString &context, const QString &error)
{
    Q_EMIT protocolLine(QStringLiteral("! ") + context + error);
    return error;
}

void FtpClient::restartIdleTimer()
{
    m_idleTimer.start();
}

void FtpClient::wake()
{
    if (m_loop)
        m_loop->quit();
}

// Runs the event loop until ready() holds. On a time-out both connections are closed and
// the result is false.
bool FtpClient::waitUntil(const std::function<bool()> &ready)
{
    while (!ready()) {
        if (m_timedOut) {
            closeControl();
            return false;
        }
        QEventLoop loop;
        QEventLoop *outer = std::exchange(m_loop, &loop);
        loop.exec();
        m_loop = outer;
    }
    return true;
}

void FtpClient::closeControl()
{
    if (!m_control)
        return;
    m_control->disconnect(this);
    m_control->abort();
    m_control->deleteLater();
    m_control = nullptr;
    m_partialReply = Reply();
    m_completeReply.reset();
}

QString FtpClient::lostConnectionText() const
{
    return m_timedOut ? QStringLiteral("426 Timeout")
                      : QStringLiteral("The server closed the connection");
}

// --- control connection ---------------------------------------------------------------------

void FtpClient::sendCommand(const QString &command)
{
    Q_EMIT protocolLine(QStringLiteral("> ") + command);
    m_control->write(command.toUtf8() + "\r\n");
}

// Takes the lines that have arrived, logging each; true once a whole reply is complete.
bool FtpClient::takeReplyLines()
{
    while (m_control && !m_completeReply) {
        const bool wholeLine = m_control->canReadLine();
        if (!wholeLine && m_control->bytesAvailable() < MaxLineLength)
            return false;
        const QString line = ReplyLineText(m_control->readLine(MaxLineLength));
        Q_EMIT protocolLine(QStringLiteral("< ") + line);
        if (m_partialReply.lines.isEmpty()) {
            const std::optional<int> code = ReplyCode(line);
            if (!code)
                continue; // not the start of a reply: logged and skipped
            m_partialReply.code = *code;
        }
        m_partialReply.lines.append(line);
        if (IsLastReplyLine(line, m_partialReply.code))
            m_completeReply = std::exchange(m_partialReply, Reply());
    }
    return m_completeReply.has_value();
}

// Waits for the server's next whole reply; nothing when the time-out passed or the
// connection was lost.
std::optional<FtpClient::Reply> FtpClient::readReply()
{
    const bool complete = waitUntil([this] { return takeReplyLines() || !Connected(); });
    if (!complete || !m_completeReply)
        return std::nullopt;
    return std::exchange(m_completeReply, std::nullopt);
}

// Lines the server sent on its own between operations are logged and dropped, so the next
// reply read belongs to the next command.
void FtpClient::discardStrayReplies()
{
    while (takeReplyLines())
        m_completeReply.reset();
}

// --- connect and log in ---------------------------------------------------------------------

QString FtpClient::connectAndLogIn()
{
    const QString context = QStringLiteral("Connect failed: ");
    if (Connected())
        return failure(context, QStringLiteral("already connected"));
    closeControl();
    if (m_host.trimmed().isEmpty())
        return failure(context, QStringLiteral("no host name"));
    const QString portText = m_port.trimmed();
    bool validPort = true;
    const uint port = portText.isEmpty() ? DefaultPort : portText.toUInt(&validPort);
    if (!validPort || port == 0 || port > 65535)
        return failure(context, QStringLiteral("invalid port \"%1\"").arg(m_port));
    if (HasLineBreak(m_user) || HasLineBreak(m_password))
        return failure(context, QStringLiteral("the user name or password contains a line break"));

    m_control = new QTcpSocket(this);
    connect(m_control, &QTcpSocket::connected, this, [this] {
        restartIdleTimer();
        wake();
    });
    connect(m_control, &QTcpSocket::readyRead, this, [this] {
        restartIdleTimer();
        wake();
    });
    connect(m_control, &QTcpSocket::disconnected, this, &FtpClient::wake);
    connect(m_control, &QTcpSocket::errorOccurred, this, &FtpClient::wake);
    m_control->connectToHost(m_host.trimmed(), quint16(port));
    const bool settled = waitUntil([this] {
        return !m_control || m_control->state() == QAbstractSocket::ConnectedState
               || m_control->state() == QAbstractSocket::UnconnectedState;
    });
    if (!settled)
        return failure(context, QStringLiteral("426 Timeout"));
    if (!Connected()) {
        const QString reason = m_control->errorString();
        closeControl();
        return failure(context, reason);
    }

    std::optional<Reply> greeting = readReply();
    while (greeting && greeting->isPreliminary())
        greeting = readReply();
    if (!greeting)
        return failure(context, lostConnectionText());
    if (!greeting->isPositive()) {
        closeControl();
        return failure(context, greeting->text());
    }
    return logIn();
}

QString FtpClient::logIn()
{
    const QString context = QStringLiteral("Login failed: ");
    sendCommand(QStringLiteral("USER ") + m_user);
    std::optional<Reply> reply = readReply();
    if (reply && reply->code == 331) {
        sendCommand(QStringLiteral("PASS ") + m_password);
        reply = readReply();
    }
    if (!reply)
        return failure(context, lostConnectionText());
    if (reply->code != 230 && reply->code != 202)
        return failure(context, reply->text());

    // A server's default ASCII type may rewrite line ends; files go byte for byte.
    sendCommand(QStringLiteral("TYPE I"));
    reply = readReply();
    if (!reply)
        return failure(context, lostConnectionText());
    if (!reply->isPositive()) {
        closeControl();
        return failure(QStringLiteral("Connect failed: "),
                       QStringLiteral("binary transfers refused: ") + reply->text());
    }
    return QString();
}

// --- make directory -------------------------------------------------------------------------

QString FtpClient::makeDirectory()
{
    const QString context = QStringLiteral("MKD not done: ");
    if (!Connected())
        return failure(context, QStringLiteral("not connected"));
    if (HasLineBreak(m_hostFile))
        return failure(context, QStringLiteral("the remote name contains a line break"));
    discardStrayReplies();
    sendCommand(QStringLiteral("MKD ") + m_hostFile);
    const std::optional<Reply> reply = readReply();
    if (!reply)
        return failure(context, lostConnectionText());
    return reply->isPositive() ? QString() : reply->text();
}

// --- upload ---------------------------------------------------------------------------------

QString FtpClient::upload()
{
    const QString context = QStringLiteral("Upload failed: ");
    if (!Connected())
        return failure(context, QStringLiteral("not connected"));
    if (HasLineBreak(m_hostFile))
        return failure(context, QStringLiteral("the remote name contains a line break"));

    DataTransfer transfer;
    const int fd = OpenLocalFileExclusive(m_localFile);
    if (fd < 0 || !transfer.file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                                      QFileDevice::AutoCloseHandle)) {
        return failure(context, QStringLiteral("426 Unable to open local file ") + m_localFile);
    }

    discardStrayReplies();
    if (!listenForData(transfer))
        return failure(context, QStringLiteral("cannot listen for the data connection: ")
                                    + transfer.listener->errorString());
    sendCommand(portCommand(transfer.listener->serverAddress(), transfer.listener->serverPort()));
    std::optional<Reply> reply = readReply();
    if (!reply)
        return failure(context, lostConnectionText());
    if (!reply->isPositive())
        return failure(context, reply->text());

    sendCommand(QStringLiteral("STOR ") + m_hostFile);
    reply = readReply();
    if (!reply)
        return failure(context, lostConnectionText());
    if (!reply->isPreliminary())
        return failure(context, reply->isPositive()
                                    ? QStringLiteral("unexpected reply ") + reply->text()
                                    : reply->text());

    const QString sendError = sendFile(transfer);
    std::optional<Reply> final = std::exchange(m_completeReply, std::nullopt);
    if (!final && !m_timedOut && Connected())
        final = readReply(); // the end of the data connection brings the final reply
    if (!final)
        return failure(context, lostConnectionText());
    if (!final->isPositive() && !final->isPreliminary())
        return failure(context, final->text());
    if (!sendError.isEmpty())
        return failure(context, sendError);
    if (final->code != 226 && final->code != 250)
        return failure(context, QStringLiteral("unexpected reply ") + final->text());
    return QString();
}

// Streams the file over the data connection once the server has connected; empty when every
// byte went out and the connection closed cleanly. Stops early when the server replies.
QString FtpClient::sendFile(DataTransfer &transfer)
{
    const auto serverReplied = [this] { return takeReplyLines() || !Connected(); };
    if (!waitUntil([&] { return transfer.socket || serverReplied(); }) || !transfer.socket)
        return QStringLiteral("no data connection from the server");
    transfer.listener->close(); // later callers are refused by the system

    while (!transfer.fileEnded) {
        while (!transfer.fileEnded && transfer.socket
               && transfer.socket->bytesToWrite() < WriteQueueLimit) {
            const QByteArray block = transfer.file.read(BlockSize);
            if (block.isEmpty()) {
                transfer.fileEnded = true;
                break;
            }
            transfer.bytesRead += block.size();
            transfer.socket->write(block);
        }
        if (transfer.fileEnded)
            break;
        const bool ready = waitUntil([&] {
            return transfer.socketClosed() || transfer.socket->bytesToWrite() < WriteQueueLimit
                   || serverReplied();
        });
        if (!ready)
            return lostConnectionText();
        if (transfer.socketClosed() || m_completeReply || !Connected())
            break;
    }
    if (transfer.file.error() != QFileDevice::NoError)
        return QStringLiteral("cannot read local file ") + m_localFile + QStringLiteral(": ")
               + transfer.file.errorString();

    if (transfer.fileEnded && !transfer.socketClosed()) {
        if (!waitForDrain(transfer, serverReplied))
            return lostConnectionText();
        transfer.closing = true;
        transfer.socket->disconnectFromHost();
        if (!waitUntil([&] { return transfer.socketClosed() || serverReplied(); }))
            return lostConnectionText();
    }
    if (!transfer.socketError.isEmpty() || !transfer.fileEnded || !transfer.socketClosed()
        || transfer.bytesWritten != transfer.bytesRead) {
        if (transfer.socket)
            transfer.socket->abort();
        return QStringLiteral("data connection ended after %1 of %2 bytes%3")
            .arg(transfer.bytesWritten)
            .arg(transfer.fileEnded ? transfer.bytesRead : transfer.file.size())
            .arg(transfer.socketError.isEmpty() ? QString()
                                                : QStringLiteral(": ") + transfer.socketError);
    }
    return QString();
}

// After the last write the system may still hold a socket buffer's worth of the file, which
// leaves slowly on a slow line. Every drop of that amount counts as progress, so the time-out
// does not strike while the data is still flowing. The polls start short and slow down, so a
// small file on a fast line is not held up by the polling.
bool FtpClient::waitForDrain(DataTransfer &transfer, const std::function<bool()> &serverReplied)
{
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(FirstDrainPollMs);
    connect(&poll, &QTimer::timeout, this, [this, &poll] {
        poll.setInterval(std::min(poll.interval() * 2, DrainPollMs));
        wake();
    });
    poll.start();
    int unsent = std::numeric_limits<int>::max();
    return waitUntil([&] {
        if (transfer.socketClosed() || serverReplied())
            return true;
        if (transfer.socket->bytesToWrite() > 0)
            return false;
        int queued = 0;
        if (ioctl(int(transfer.socket->socketDescriptor()), SIOCOUTQ, &queued) != 0)
            return true;
        if (queued < unsent) {
            unsent = queued;
            restartIdleTimer();
        }
        return queued == 0;
    });
}

bool FtpClient::listenForData(DataTransfer &transfer)
{
    transfer.serverAddress = PlainAddress(m_control->peerAddress());
    transfer.listener = std::make_unique<QTcpServer>();
    connect(transfer.listener.get(), &QTcpServer::newConnection, this,
            [this, &transfer] { acceptDataConnection(transfer); });
    return transfer.listener->listen(PlainAddress(m_control->localAddress()), 0);
}

// The data connection is taken only from the server's address, and only once; any other
// caller is closed at once, so nobody else can receive the file.
void FtpClient::acceptDataConnection(DataTransfer &transfer)
{
    while (QTcpSocket *caller = transfer.listener->nextPendingConnection()) {
        const QHostAddress from = PlainAddress(caller->peerAddress());
        if (transfer.socket || from != transfer.serverAddress) {
            Q_EMIT protocolLine(QStringLiteral("! Data connection from %1 refused: not the "
                                               "server's connection")
                                    .arg(from.toString()));
            caller->abort();
            caller->deleteLater();
            continue;
        }
        transfer.socket = caller;
        connect(caller, &QTcpSocket::bytesWritten, this, [this, &transfer](qint64 bytes) {
            transfer.bytesWritten += bytes;
            restartIdleTimer();
            wake();
        });
        connect(caller, &QTcpSocket::errorOccurred, this, [this, &transfer, caller] {
            if (!transfer.closing || caller->error() != QAbstractSocket::RemoteHostClosedError)
                transfer.socketError = caller->errorString();
            wake();
        });
        connect(caller, &QTcpSocket::disconnected, this, &FtpClient::wake);
        restartIdleTimer();
        wake();
    }
}

QString FtpClient::portCommand(const QHostAddress &address, quint16 port) const
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("EPRT |2|%1|%2|").arg(address.toString()).arg(port);
    const quint32 ip = address.toIPv4Address();
    return QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xff)
        .arg((ip >> 8) & 0xff)
        .arg(ip & 0xff)
        .arg(port >> 8)
        .arg(port & 0xff);
}

// --- quit -----------------------------------------------------------------------------------

QString FtpClient::quit()
{
    if (!Connected()) {
        closeControl();
        return QString();
    }
    discardStrayReplies();
    sendCommand(QStringLiteral("QUIT"));
    const std::optional<Reply> reply = readReply();
    closeControl();
    if (!reply)
        return m_timedOut ? failure(QString(), lostConnectionText()) : QString();
    return reply->isPositive() ? QString() : reply->text();
}
