#include "engine/ftpclient.h"

#include "common/net/porttext.h"
#include "common/localfile.h"
#include "engine/resumeplan.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslSocket>

#include <algorithm>

Q_LOGGING_CATEGORY(lcFtpPhase, "tarvex.ftp.phase", QtInfoMsg)

namespace {

constexpr int MaxTempNameTries = 3;
constexpr qint64 MaxPeekBytes = 4096;

const QString SizeUnansweredNotice =
    QStringLiteral("The server does not answer SIZE; the upload's 226 alone confirms it");

// "500 unknown command", "502 not implemented", "504 not implemented for that parameter".
bool IsUnknownCommand(const ServerReply &reply)
{
    return reply.code == 500 || reply.code == 502 || reply.code == 504;
}

// "213 <decimal size>" as RFC 3659 frames it, on one line.
std::optional<qint64> SizeOf(const ServerReply &reply)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,18}$"));
    const QString text = reply.lastText().trimmed();
    if (reply.code != 213 || reply.lines.size() != 1 || !form.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

// Whether a FEAT reply (RFC 2389) names the feature: one of its lines, blanks around it aside.
bool OffersFeature(const ServerReply &reply, QStringView feature)
{
    if (reply.code != 211)
        return false;
    return std::any_of(reply.lines.cbegin(), reply.lines.cend(), [feature](const QString &line) {
        return QStringView(line).trimmed().compare(feature, Qt::CaseInsensitive) == 0;
    });
}

// Whether a reply begins in what the server has sent: a line that starts with three digits.
bool HoldsReply(const QByteArray &received)
{
    for (const QByteArray &line : received.split('\n')) {
        if (line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

} // namespace

FtpClient::FtpClient(QObject *parent) : UploadTransport(parent), m_channel(ReplyReader::Encoding::Utf8)
{
    m_deferredFailure.setSingleShot(true);
    m_deferredFailure.setInterval(0);
    setTimeout(DefaultTimeoutMs);
    connect(&m_deferredFailure, &QTimer::timeout, this, [this] { finish(m_deferredError); });
    connect(&m_channel, &CommandChannel::protocolLine, this, &FtpClient::protocolLine);
    connect(&m_channel, &CommandChannel::replyReceived, this, &FtpClient::handleReply);
    connect(&m_channel, &CommandChannel::replyTimedOut, this, &FtpClient::onTimeout);
    connect(&m_channel, &CommandChannel::connected, this, &FtpClient::onConnected);
    connect(&m_channel, &CommandChannel::encrypted, this, &FtpClient::onControlEncrypted);
    connect(&m_channel, &CommandChannel::failed, this, &FtpClient::onChannelFailed);
    connect(&m_channel, &CommandChannel::lost, this, &FtpClient::onControlLost);
}

FtpClient::~FtpClient()
{
    close();
}

void FtpClient::setJob(const Job &job)
{
    setHostName(job.Server);
    setUserName(job.Username);
    setPassword(job.Password);
    setPort(job.Port);
    setPassive(job.Passive);
    setSecurity(job.Security);
    setPinnedFingerprint(job.Fingerprint);
}

void FtpClient::setHostName(const QString &host) { m_host = host; }
QString FtpClient::hostName() const { return m_host; }
void FtpClient::setPort(const QString &port) { m_port = port; }
void FtpClient::setUserName(const QString &user) { m_user = user; }
void FtpClient::setPassword(const QString &password) { m_password = password; }
void FtpClient::setLocalFileName(const QByteArray &path) { m_localFile = path; }
void FtpClient::setHostFileName(const QByteArray &remotePath) { m_hostFile = remotePath; }
void FtpClient::setPassive(bool on) { m_passive = on; }
void FtpClient::setSecurity(FtpSecurity security) { m_security = security; }
void FtpClient::setPinnedFingerprint(const QString &fingerprint) { m_channel.setPeerTrust(PeerTrust(fingerprint)); }
void FtpClient::setTempName(bool on) { m_tempName = on; }
void FtpClient::setSizeCheck(bool on) { m_sizeCheck = on; }

void FtpClient::setResume(bool keepCutOff, const QByteArray &leftTempFile, bool resume)
{
    m_keepCutOff = keepCutOff;
    m_leftover = leftTempFile;
    m_resume = resume;
}

void FtpClient::setRateLimit(TokenBucket *bucket)
{
    m_rateLimit = bucket;
}

void FtpClient::setTimeout(int milliseconds)
{
    m_channel.setReplyTimeout(milliseconds);
}

bool FtpClient::Connected() const
{
    return m_channel.isOpen();
}

// --- the life of an operation ---------------------------------------------------------------

// Starts an operation: refused while another one runs. Whatever the starter finds wrong ends
// the operation from the event loop, so finished() never reaches a caller inside its own call.
bool FtpClient::start(Phase phase, void (FtpClient::*starter)())
{
    if (isBusy()) {
        m_error = QStringLiteral("The FTP client is busy with another operation");
        m_channel.report(m_error);
        return false;
    }
    m_error.clear();
    m_failureContext.clear();
    m_outOfStep = false;
    m_channel.restartWait();
    setPhase(phase);
    m_starting = true;
    (this->*starter)();
    m_starting = false;
    return true;
}

// The only place the phase changes.
void FtpClient::setPhase(Phase phase)
{
    if (phase != m_phase)
        qCDebug(lcFtpPhase) << m_phase << "->" << phase;
    m_phase = phase;
}

void FtpClient::finish(QString error)
{
    if (m_starting) {
        m_deferredError = error;
        setPhase(Phase::Failing);
        m_deferredFailure.start();
        return;
    }
    m_channel.stopWait();
    m_deferredFailure.stop();
    dropData();
    // A leftover neither taken up nor deleted is still there.
    m_leftTempFile = m_tempFileOnServer ? m_storedName : std::exchange(m_leftover, QByteArray());
    m_tempFileOnServer = false;
    m_storPipelined = false;
    m_error = error;
    Failure failure;
    if (!error.isEmpty())
        failure = FailureOf(m_failureContext.isEmpty() ? contextOf(m_phase) : m_failureContext, error);
    setPhase(Phase::Idle);
    Q_EMIT finished(error.isEmpty(), failure);
}

void FtpClient::fail(const QString &context, const QString &error)
{
    m_failureContext = context;
    m_channel.report(context + error);
    if (awaitsPipelinedStor())
        endSessionForOwedStor();
    if (m_tempFileOnServer && Connected() && !keepsCutOffFile())
        removeTempFile(error);
    else
        finish(error);
}

QString FtpClient::contextOf(Phase phase) const
{
    switch (phase) {
    case Phase::Connecting:
    case Phase::Greeting:
    case Phase::AuthTls:
    case Phase::ControlHandshake:
        return QStringLiteral("Connect failed: ");
    case Phase::Pbsz: // after the login, what the connection needs to carry files
    case Phase::Prot:
    case Phase::Type:
        return QStringLiteral("Connect failed: ");
    case Phase::User:
    case Phase::Pass:
        return QStringLiteral("Login failed: ");
    case Phase::MakeDirectory:
        return QStringLiteral("MKD not done: ");
    case Phase::RemoveFile:
        return QStringLiteral("DELE not done: ");
    case Phase::Port:
    case Phase::Epsv:
    case Phase::Pasv:
    case Phase::DataConnecting:
    case Phase::Stor:
    case Phase::Sending:
    case Phase::AwaitingFinalReply:
    case Phase::TempNameProbe:
    case Phase::SizeCheck:
    case Phase::RenameFrom:
    case Phase::RenameTo:
    case Phase::DeleteTarget:
    case Phase::RemoveTempFile:
    case Phase::Features:
    case Phase::ResumeProbe:
    case Phase::DeleteLeftover:
    case Phase::Rest:
        return QStringLiteral("Upload failed: ");
    case Phase::Idle:
    case Phase::Quit:
    case Phase::QuitRemovingTempFile:
    case Phase::Failing:
        break;
    }
    return QString();
}

void FtpClient::abort()
{
    if (isBusy()) // what an upload leaves; after its end leftTempFile() has said so
        m_leftTempFile = std::exchange(m_leftover, QByteArray());
    if (m_tempFileOnServer && keepsCutOffFile())
        m_leftTempFile = m_storedName;
    else if (m_tempFileOnServer)
        m_leftoverTempFile = m_storedName;
    m_tempFileOnServer = false;
    m_storPipelined = false;
    m_channel.stopWait();
    m_channel.dropPartialReply();
    m_deferredFailure.stop();
    dropData();
    setPhase(Phase::Idle);
}

void FtpClient::close()
{
    abort();
    closeControl();
}

// The one way the control connection closes.
void FtpClient::closeControl()
{
    m_channel.close();
    m_leftoverTempFile.clear();
}

// Deleted later: the channel may be the sender whose signal got here.
void FtpClient::dropData()
{
    if (!m_data)
        return;
    m_data->disconnect(this);
    m_data->stop();
    m_data->deleteLater();
    m_data = nullptr;
}

void FtpClient::onTimeout()
{
    if (!isBusy())
        return;
    if (m_phase == Phase::RemoveTempFile) {
        closeControl();
        endTempFileRemoval();
        return;
    }
    const QString context = contextOf(m_phase);
    if (m_tempFileOnServer && Connected() && !keepsCutOffFile())
        m_closeAfterRemoval = true; // the temporary file goes first
    else
        closeControl();
    fail(context, QStringLiteral("426 Timeout"));
}

// The connection ended under the client: reason is the system's, empty when the server closed it.
void FtpClient::onControlLost(const QString &reason)
{
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Failing:
        closeControl();
        return;
    case Phase::Quit:
    case Phase::QuitRemovingTempFile:
        closeControl();
        finish(QString());
        return;
    case Phase::RemoveTempFile:
        closeControl();
        endTempFileRemoval();
        return;
    case Phase::Connecting:
        closeControl();
        fail(contextOf(Phase::Connecting), reason.isEmpty() ? QStringLiteral("The server closed the connection") : reason);
        return;
    default: {
        const QString context = contextOf(m_phase);
        closeControl();
        fail(context, QStringLiteral("The server closed the connection"));
        return;
    }
    }
}

// The channel closed the connection on a failure of its own: a reply beyond its bounds, a TLS
// handshake or a peer refused (whose certificate is kept).
void FtpClient::onChannelFailed(const QString &reason)
{
    const Phase phase = m_phase;
    closeControl();
    if (!m_channel.rejectedCertificate().isNull())
        m_rejectedCertificate = m_channel.rejectedCertificate();
    if (phase == Phase::Idle || phase == Phase::Failing)
        m_channel.report(reason);
    else
        fail(contextOf(phase), reason);
}

// --- control connection ---------------------------------------------------------------------

// The one reply handler: what a whole reply means depends on the phase it ends. When nothing was
// owed after this reply, whatever the server had sent before the handler's next command cannot
// answer that command; a reply in it would be taken for the answer, so the session ends.
void FtpClient::handleReply(const ServerReply &reply)
{
    const bool nothingOwed = m_channel.owedReplies() == 0;
    const QPointer<FtpClient> alive(this);
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Failing:
        break; // a reply nobody asked for: logged and dropped
    case Phase::Connecting:
    case Phase::Greeting:
        handleGreeting(reply);
        break;
    case Phase::AuthTls:
        handleAuthTls(reply);
        break;
    case Phase::ControlHandshake:
        break; // nothing may arrive in the clear once TLS has been asked for: dropped
    case Phase::User:
    case Phase::Pass:
    case Phase::Type:
        handleLogIn(reply);
        break;
    case Phase::Pbsz:
    case Phase::Prot:
        handleDataProtection(reply);
        break;
    case Phase::MakeDirectory:
        finish(reply.isPositive() ? QString() : reply.text());
        break;
    case Phase::RemoveFile:
        finish(reply.isPositive() || reply.code == 550 ? QString() : reply.text());
        break;
    case Phase::Quit:
        closeControl();
        finish(reply.isPositive() ? QString() : reply.text());
        break;
    case Phase::TempNameProbe:
        handleTempNameProbe(reply);
        break;
    case Phase::Features:
        handleFeatures(reply);
        break;
    case Phase::ResumeProbe:
        handleResumeProbe(reply);
        break;
    case Phase::DeleteLeftover:
        probeTempName(); // whatever the answer: a file still there is not ours to worry about
        break;
    case Phase::SizeCheck:
        handleSizeCheck(reply);
        break;
    case Phase::RenameFrom:
    case Phase::RenameTo:
    case Phase::DeleteTarget:
        handleRename(reply);
        break;
    case Phase::RemoveTempFile:
    case Phase::QuitRemovingTempFile:
        handleTempFileRemoval(reply);
        break;
    default: // the phases of an upload
        handleTransferReply(reply);
        break;
    }
    if (alive && nothingOwed && m_channel.owedReplies() > 0 && Connected() && HoldsReply(m_channel.peek(MaxPeekBytes)))
        endOutOfStep();
}

void FtpClient::endOutOfStep()
{
    switch (m_phase) {
    case Phase::Idle:    // no command waits: what came is read and dropped
    case Phase::Failing: // the operation ends anyway
    case Phase::Quit:
    case Phase::QuitRemovingTempFile:
    case Phase::RemoveTempFile: // best effort; its own end follows
        return;
    default:
        break;
    }
    const QString context = contextOf(m_phase);
    m_outOfStep = true;
    closeControl();
    fail(context, QStringLiteral("the server sent a reply to no command; the session is ended"));
}

// --- connect and log in ---------------------------------------------------------------------

bool FtpClient::Connect()
{
    return start(Phase::Connecting, &FtpClient::startConnect);
}

void FtpClient::startConnect()
{
    const QString context = contextOf(Phase::Connecting);
    if (Connected()) {
        fail(context, QStringLiteral("already connected"));
        return;
    }
    closeControl();
    m_sizeUnknown = false;
    m_sizeNoticeGiven = false;
    m_featuresAsked = false;
    m_restStream = false;
    m_extendedPassiveWorks = false;
    if (m_host.trimmed().isEmpty()) {
        fail(context, QStringLiteral("no host name"));
        return;
    }
    const quint16 defaultPort = m_security == FtpSecurity::Implicit ? DefaultPorts::ImplicitTls : DefaultPorts::Ftp;
    const std::optional<quint16> port = PortFromText(m_port, defaultPort);
    if (!port) {
        fail(context, QStringLiteral("invalid port \"%1\"").arg(m_port));
        return;
    }
    if (HasLineBreak(m_user) || HasLineBreak(m_password)) {
        fail(context, QStringLiteral("the user name or password contains a line break"));
        return;
    }

    m_rejectedCertificate = QSslCertificate();
    m_channel.open(m_host.trimmed(), *port, m_security == FtpSecurity::Implicit);
}

// The peer passed the check.
void FtpClient::onControlEncrypted()
{
    if (m_phase == Phase::ControlHandshake)
        sendUser();
    // with implicit TLS the greeting follows
}

void FtpClient::onConnected()
{
    if (m_phase == Phase::Connecting)
        setPhase(Phase::Greeting);
}

void FtpClient::handleGreeting(const ServerReply &reply)
{
    if (reply.isPreliminary())
        return; // "120 ready in a moment": the greeting follows
    if (!reply.isPositive()) {
        closeControl();
        fail(contextOf(Phase::Greeting), reply.text());
        return;
    }
    if (m_security == FtpSecurity::Explicit) {
        setPhase(Phase::AuthTls);
        m_channel.send("AUTH TLS");
        return;
    }
    if (m_security == FtpSecurity::Implicit && !m_channel.isEncrypted()) {
        closeControl();
        fail(contextOf(Phase::Greeting), QStringLiteral("the greeting came before the TLS check"));
        return;
    }
    sendUser();
}

void FtpClient::sendUser()
{
    setPhase(Phase::User);
    m_channel.send("USER " + m_user.toUtf8());
}

// Only a 234 starts TLS, and only when nothing else came with it: a line sent in the clear
// after it would otherwise be taken as if it had come through TLS.
void FtpClient::handleAuthTls(const ServerReply &reply)
{
    const QString context = contextOf(Phase::AuthTls);
    if (reply.code != 234) {
        closeControl();
        fail(context, QStringLiteral("AUTH TLS refused: ") + reply.text());
        return;
    }
    if (m_channel.hasUnreadData()) {
        closeControl();
        fail(context, QStringLiteral("the server sent more than its 234 reply before TLS"));
        return;
    }
    setPhase(Phase::ControlHandshake);
    m_channel.startTls();
}

// "PBSZ 0" and "PROT P" after the login: without them the data would go in the clear, so a
// refusal ends the connection.
void FtpClient::handleDataProtection(const ServerReply &reply)
{
    if (!reply.isPositive()) {
        closeControl();
        fail(contextOf(m_phase), QStringLiteral("encrypted data connections refused: ") + reply.text());
        return;
    }
    if (m_phase == Phase::Pbsz) {
        setPhase(Phase::Prot);
        m_channel.send("PROT P");
        return;
    }
    setPhase(Phase::Type);
    m_channel.send("TYPE I");
}

void FtpClient::handleLogIn(const ServerReply &reply)
{
    const bool loggedIn = reply.code == 230 || reply.code == 202;
    switch (m_phase) {
    case Phase::User:
        if (reply.code == 331) {
            setPhase(Phase::Pass);
            m_channel.sendSecret("PASS " + m_password.toUtf8(), QStringLiteral("PASS *******"));
            return;
        }
        break;
    case Phase::Type:
        if (reply.isPositive()) {
            finish(QString());
        } else {
            closeControl();
            fail(contextOf(m_phase), QStringLiteral("binary transfers refused: ") + reply.text());
        }
        return;
    default:
        break;
    }
    if (!loggedIn) {
        fail(contextOf(m_phase), reply.text());
        return;
    }
    if (usesTls()) {
        setPhase(Phase::Pbsz);
        m_channel.send("PBSZ 0");
        return;
    }
    // A server's default ASCII type may rewrite line ends; files go byte for byte.
    setPhase(Phase::Type);
    m_channel.send("TYPE I");
}

// --- make directory -------------------------------------------------------------------------

bool FtpClient::MakeDirectory()
{
    return start(Phase::MakeDirectory, &FtpClient::startMakeDirectory);
}

bool FtpClient::MakeDirectory(const QByteArray &hostPath)
{
    if (!isBusy())
        setHostFileName(hostPath);
    return MakeDirectory();
}

void FtpClient::startMakeDirectory()
{
    sendOnHostFile("MKD ");
}

// A command whose one argument is the host file name.
void FtpClient::sendOnHostFile(const QByteArray &verb)
{
    const QString context = contextOf(m_phase);
    if (!Connected())
        fail(context, QStringLiteral("not connected"));
    else if (HasLineBreak(m_hostFile))
        fail(context, QStringLiteral("the remote name contains a line break"));
    else
        m_channel.send(verb + m_hostFile);
}

// --- remove a file --------------------------------------------------------------------------

bool FtpClient::RemoveFile(const QByteArray &hostPath)
{
    if (!isBusy())
        setHostFileName(hostPath);
    return start(Phase::RemoveFile, &FtpClient::startRemoveFile);
}

void FtpClient::startRemoveFile()
{
    sendOnHostFile("DELE ");
}

// --- upload ---------------------------------------------------------------------------------

bool FtpClient::Upload()
{
    return start(Phase::Port, &FtpClient::startUpload);
}

bool FtpClient::Upload(const FileUpload &file)
{
    if (!isBusy())
        SetUploadOf(*this, file);
    return Upload();
}

void FtpClient::startUpload()
{
    m_sentFile.reset();
    m_leftTempFile.clear();
    const QString context = contextOf(Phase::Port);
    if (!Connected()) {
        fail(context, QStringLiteral("not connected"));
        return;
    }
    if (HasLineBreak(m_hostFile)) {
        fail(context, QStringLiteral("the remote name contains a line break"));
        return;
    }
    if (HasLineBreak(m_leftover))
        m_leftover.clear(); // never sent in a command
    std::optional<FtpDataTls> tls;
    if (usesTls())
        tls = FtpDataTls{m_channel.socket()->sslConfiguration(), m_channel.peerTrust(), m_host.trimmed()};
    m_data = new FtpDataChannel(m_channel.socket()->peerAddress(), std::move(tls), this);
    connect(m_data, &FtpDataChannel::ready, this, &FtpClient::onDataReady);
    connect(m_data, &FtpDataChannel::progress, this, [this] {
        m_channel.restartWait();
        Q_EMIT progress(m_data->bytesSent());
    });
    m_data->setRateLimit(m_rateLimit);
    connect(m_data, &FtpDataChannel::protocolLine, this, &FtpClient::protocolLine);
    connect(m_data, &FtpDataChannel::failed, this, &FtpClient::onDataFailed);
    connect(m_data, &FtpDataChannel::finished, this, &FtpClient::onDataFinished);
    if (!m_data->openFile(m_localFile)) {
        fail(context, QStringLiteral("426 Unable to open local file ") + QFile::decodeName(m_localFile));
        return;
    }
    m_finalReply.reset();
    m_sendError.clear();
    m_storedName = m_hostFile;
    m_tempNameTries = 0;
    m_renameRetried = false;
    m_closeAfterRemoval = false;
    m_resumeOffset = 0;
    if (m_tempName)
        startTempNameUpload();
    else
        openDataConnection();
}

void FtpClient::openDataConnection()
{
    const QString context = contextOf(Phase::Port);
    if (m_passive) {
        setPhase(Phase::Epsv);
        m_channel.send("EPSV");
        if (pipelinesStor()) {
            m_storPipelined = true;
            sendStorCommand();
        }
        return;
    }
    setPhase(Phase::Port);
    if (!m_data->listen(m_channel.socket()->localAddress())) {
        fail(context, QStringLiteral("cannot listen for the data connection: ") + m_data->listenError());
        return;
    }
    m_channel.send(m_data->portCommand());
}

void FtpClient::handleTransferReply(const ServerReply &reply)
{
    const QString context = contextOf(m_phase);
    switch (m_phase) {
    case Phase::Port:
        if (!reply.isPositive()) {
            fail(context, reply.text());
            return;
        }
        sendStor();
        return;
    case Phase::Epsv:
    case Phase::Pasv:
        handlePassiveReply(reply);
        return;
    case Phase::Rest:
        if (reply.code != 350) {
            fail(context, QStringLiteral("REST refused: ") + reply.text());
            return;
        }
        storNow();
        return;
    case Phase::Stor:
        if (!reply.isPreliminary()) {
            m_tempFileOnServer = m_resumeOffset > 0; // refused outright: nothing new was stored
            fail(context, reply.isPositive() ? QStringLiteral("unexpected reply ") + reply.text()
                                             : reply.text());
            return;
        }
        setPhase(Phase::Sending);
        m_data->send();
        return;
    default:
        break;
    }
    if (reply.isPreliminary())
        return; // a STOR sent with its EPSV is accepted: its data may be under way, or through
    m_finalReply = reply;
    if (m_phase != Phase::AwaitingFinalReply) // the server answered before the data was through
        m_sendError = m_data->earlyEndError();
    concludeUpload();
}

// The server's final reply decides first; then whether every byte went out; then whether the
// reply is the one that confirms a stored file.
void FtpClient::concludeUpload()
{
    const QString context = contextOf(Phase::AwaitingFinalReply);
    const ServerReply final = *m_finalReply;
    if (!final.isPositive() && !final.isPreliminary()) {
        fail(context, final.text());
    } else if (!m_sendError.isEmpty()) {
        fail(context, m_sendError);
    } else if (final.code != 226 && final.code != 250) {
        fail(context, QStringLiteral("unexpected reply ") + final.text());
    } else {
        confirmUpload();
    }
}

// A resumed upload says where it goes on first; REST comes right before its STOR.
void FtpClient::sendStor()
{
    if (m_resumeOffset > 0) {
        setPhase(Phase::Rest);
        m_channel.send("REST " + QByteArray::number(m_resumeOffset));
        return;
    }
    storNow();
}

void FtpClient::storNow()
{
    setPhase(Phase::Stor);
    sendStorCommand();
}

void FtpClient::sendStorCommand()
{
    const bool freshTempFile = m_tempName && m_resumeOffset == 0;
    m_tempFileOnServer = m_tempName;
    if (freshTempFile)
        Q_EMIT tempFileStarted(m_storedName, m_data->openedFile().value_or(FileIdentity{}));
    m_channel.send("STOR " + m_storedName);
}

// A refused EPSV (5xx) is asked again as PASV, unless its STOR has gone with it; any other
// answer that does not name a port exactly ends the upload.
void FtpClient::handlePassiveReply(const ServerReply &reply)
{
    const QString context = contextOf(m_phase);
    const bool extended = m_phase == Phase::Epsv;
    if (extended && reply.code >= 500 && reply.code < 600 && !m_storPipelined) {
        setPhase(Phase::Pasv);
        m_channel.send("PASV");
        return;
    }
    if (!reply.isPositive()) {
        fail(context, reply.text());
        return;
    }
    const std::optional<quint16> port = extended ? ExtendedPassivePort(reply) : PassivePort(reply);
    if (!port) {
        fail(context, QStringLiteral("malformed reply ") + reply.text());
        return;
    }
    m_extendedPassiveWorks = m_extendedPassiveWorks || extended;
    connectDataSocket(*port);
    if (m_storPipelined)
        m_data->send();
}

void FtpClient::connectDataSocket(quint16 port)
{
    setPhase(Phase::DataConnecting);
    m_channel.restartWait(); // the reply has come; the wait is for the data connection now
    m_data->connectTo(port);
}

// Passive mode: the STOR goes once the connection is there. Active mode: the server called.
void FtpClient::onDataReady()
{
    m_channel.restartWait();
    if (m_phase != Phase::DataConnecting)
        return;
    if (m_storPipelined)
        setPhase(Phase::Sending);
    else
        sendStor();
}

// Once EPSV has named a port on this connection, STOR goes with the next EPSV and the data with
// the connection, so a file costs two round trips instead of three. The server has the STOR
// before the connection arrives. A resumed upload keeps REST before its STOR, and TLS starts
// only after the server's preliminary reply, so both go step by step.
bool FtpClient::pipelinesStor() const
{
    return m_passive && m_extendedPassiveWorks && m_resumeOffset == 0 && !usesTls();
}

// A server given a STOR together with EPSV may wait a long time for the data connection before
// it answers; a session whose upload ended before that answer cannot tell it from the next one.
bool FtpClient::awaitsPipelinedStor() const
{
    return m_storPipelined && m_channel.owedReplies() > 0 && Connected();
}

void FtpClient::endSessionForOwedStor()
{
    m_outOfStep = true;
    closeControl();
}

void FtpClient::onDataFailed(const QString &reason, const QSslCertificate &rejected)
{
    if (!rejected.isNull())
        m_rejectedCertificate = rejected;
    fail(contextOf(m_phase), reason);
}

// The end of the data connection brings the final reply, unless it came first.
void FtpClient::onDataFinished(const QString &sendError)
{
    m_sendError = sendError;
    if (m_finalReply) {
        concludeUpload();
        return;
    }
    setPhase(Phase::AwaitingFinalReply);
}

// --- quit -----------------------------------------------------------------------------------

bool FtpClient::Quit()
{
    return start(Phase::Quit, &FtpClient::startQuit);
}

void FtpClient::startQuit()
{
    if (!Connected()) {
        closeControl();
        finish(QString()); // nothing to say
        return;
    }
    // The server takes the DELE before the QUIT; the session ends when both are answered or
    // the server closes, whatever replies the aborted upload still owed.
    if (!m_leftoverTempFile.isEmpty()) {
        setPhase(Phase::QuitRemovingTempFile);
        m_channel.send("DELE " + std::exchange(m_leftoverTempFile, QByteArray()));
    }
    m_channel.send("QUIT");
}


// --- the upload's end: temporary name, size check, rename -----------------------------------

// A name SIZE finds is taken; any other answer leaves the name to the upload (among 2^32 names
// a clash is too unlikely to look for further when the server does not know SIZE).
void FtpClient::probeTempName()
{
    m_storedName = TempNameFor(m_hostFile);
    if (m_sizeUnknown) {
        openDataConnection();
        return;
    }
    setPhase(Phase::TempNameProbe);
    m_channel.send("SIZE " + m_storedName);
}

// Earlier commands' replies come first; the removal ends with the reply to its own DELE (and,
// when quitting, to the QUIT after it). Only QUIT is answered with 221, and nothing follows it,
// so a 221 ends the session even when the reply an aborted upload owed never came.
void FtpClient::handleTempFileRemoval(const ServerReply &reply)
{
    const bool quitAnswered = m_phase == Phase::QuitRemovingTempFile && reply.code == 221;
    if (m_channel.owedReplies() > 0 && !quitAnswered)
        return;
    if (m_phase == Phase::RemoveTempFile) {
        endTempFileRemoval();
        return;
    }
    closeControl();
    finish(QString());
}

void FtpClient::handleTempNameProbe(const ServerReply &reply)
{
    if (IsUnknownCommand(reply))
        m_sizeUnknown = true;
    if (reply.code != 213) {
        openDataConnection();
        return;
    }
    if (++m_tempNameTries < MaxTempNameTries) {
        probeTempName();
        return;
    }
    fail(contextOf(m_phase), QStringLiteral("no free temporary name beside ") + QString::fromUtf8(m_hostFile));
}

// The server has confirmed the transfer; the size check and the rename follow when set.
void FtpClient::confirmUpload()
{
    if ((m_sizeCheck || m_resumeOffset > 0) && !m_sizeUnknown) {
        setPhase(Phase::SizeCheck);
        m_channel.send("SIZE " + m_storedName);
        return;
    }
    if (m_sizeCheck)
        noteSizeUnanswered();
    renameTempFile();
}

// A server that refuses to tell the size is no proof against the transfer: its 226 stands. Only
// an unknown command spares the question on later uploads; a refusal may concern one file.
void FtpClient::handleSizeCheck(const ServerReply &reply)
{
    if (IsUnknownCommand(reply))
        m_sizeUnknown = true;
    if (reply.code >= 500 && reply.code < 600) {
        noteSizeUnanswered();
        renameTempFile();
        return;
    }
    const std::optional<qint64> size = SizeOf(reply);
    const qint64 sent = m_data->bytesSent();
    if (size == sent) {
        renameTempFile();
        return;
    }
    fail(contextOf(m_phase),
         size ? QStringLiteral("the server holds %1 bytes, %2 were sent").arg(*size).arg(sent)
              : QStringLiteral("size check answered ") + reply.text());
}

void FtpClient::noteSizeUnanswered()
{
    if (std::exchange(m_sizeNoticeGiven, true))
        return;
    m_channel.report(SizeUnansweredNotice);
}

void FtpClient::renameTempFile()
{
    if (!m_tempName) {
        completeUpload();
        return;
    }
    if (failIfLocalFileChanged())
        return;
    setPhase(Phase::RenameFrom);
    m_channel.send("RNFR " + m_storedName);
}

// RNFR, RNTO; an RNTO refused with 550 or 553 usually means the target exists: it is deleted
// and the rename tried once more. When the DELE is refused, the rename's refusal is the error.
void FtpClient::handleRename(const ServerReply &reply)
{
    const QString context = contextOf(m_phase);
    switch (m_phase) {
    case Phase::RenameFrom:
        if (reply.code != 350) {
            fail(context, reply.text());
            return;
        }
        setPhase(Phase::RenameTo);
        m_channel.send("RNTO " + m_hostFile);
        return;
    case Phase::RenameTo:
        if (reply.isPositive()) {
            completeUpload();
        } else if ((reply.code == 550 || reply.code == 553) && !std::exchange(m_renameRetried, true)) {
            m_pendingError = reply.text();
            setPhase(Phase::DeleteTarget);
            m_channel.send("DELE " + m_hostFile);
        } else {
            fail(context, reply.text());
        }
        return;
    case Phase::DeleteTarget:
        if (reply.isPositive())
            renameTempFile();
        else
            fail(context, m_pendingError);
        return;
    default:
        return;
    }
}

void FtpClient::completeUpload()
{
    m_tempFileOnServer = false;
    if (failIfLocalFileChanged())
        return;
    m_sentFile = m_data->openedFile();
    finish(QString());
}

// Only the file that was opened, unchanged until now, counts as sent: a file written to while
// it was read leaves a mix of old and new bytes on the server. Before a rename this keeps such
// a copy from taking the file's name.
bool FtpClient::failIfLocalFileChanged()
{
    const std::optional<FileIdentity> now = FileIdentityOf(m_localFile);
    if (now && now == m_data->openedFile())
        return false;
    fail(contextOf(m_phase),
         QStringLiteral("local file %1 changed while it was sent").arg(QFile::decodeName(m_localFile)));
    return true;
}

// After a failure the temporary file is deleted, best effort: the operation ends with the
// upload's error on the DELE's reply (or at the time-out, or when the server closes).
void FtpClient::removeTempFile(const QString &error)
{
    m_pendingError = error;
    m_tempFileOnServer = false;
    dropData();
    setPhase(Phase::RemoveTempFile);
    m_channel.send("DELE " + m_storedName);
}

void FtpClient::endTempFileRemoval()
{
    if (m_closeAfterRemoval)
        closeControl();
    finish(m_pendingError);
}

// --- resuming a cut-off upload --------------------------------------------------------------

// What the server offers is asked once a connection, and only where a resume is in play.
void FtpClient::startTempNameUpload()
{
    if ((m_keepCutOff || !m_leftover.isEmpty()) && !m_featuresAsked) {
        setPhase(Phase::Features);
        m_channel.send("FEAT");
        return;
    }
    takeUpLeftover();
}

void FtpClient::handleFeatures(const ServerReply &reply)
{
    m_featuresAsked = true;
    m_restStream = OffersFeature(reply, u"REST STREAM");
    takeUpLeftover();
}

void FtpClient::takeUpLeftover()
{
    if (m_leftover.isEmpty()) {
        probeTempName();
        return;
    }
    if (!m_resume || !m_restStream || m_sizeUnknown) {
        deleteLeftover();
        return;
    }
    setPhase(Phase::ResumeProbe);
    m_channel.send("SIZE " + m_leftover);
}

// The leftover is taken up when it holds no more than the local file; anything else about it
// (no such file, an answer that names no size, more bytes) sends the whole file again.
void FtpClient::handleResumeProbe(const ServerReply &reply)
{
    if (IsUnknownCommand(reply))
        m_sizeUnknown = true;
    const std::optional<qint64> size = SizeOf(reply);
    const qint64 localSize = m_data->openedFile().value_or(FileIdentity{}).size;
    if (!size || *size > localSize || !m_data->skipTo(*size)) {
        deleteLeftover();
        return;
    }
    m_storedName = std::exchange(m_leftover, QByteArray());
    m_resumeOffset = *size;
    m_tempFileOnServer = true;
    openDataConnection();
}

void FtpClient::deleteLeftover()
{
    setPhase(Phase::DeleteLeftover);
    m_channel.send("DELE " + std::exchange(m_leftover, QByteArray()));
}

// A transfer cut off before the server confirmed it leaves a temporary file worth keeping,
// when the caller wants it and the server can take it up again.
bool FtpClient::keepsCutOffFile() const
{
    if (!m_keepCutOff || !m_restStream)
        return false;
    switch (m_phase) {
    case Phase::Port:
    case Phase::Epsv:
    case Phase::Pasv:
    case Phase::DataConnecting:
    case Phase::Sending:
    case Phase::AwaitingFinalReply:
        return true;
    default:
        return false;
    }
}
