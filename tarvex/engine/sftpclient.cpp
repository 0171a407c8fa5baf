/*
 * Uploads files over SFTP with libssh2 in non-blocking mode, as a chain of phases driven by the Qt
 * event loop. A public operation sets its first phase through start() and returns; advance() then
 * runs phase handlers until one must wait or the operation stops. Socket notifiers, the host
 * lookup and the rate limit's refill bring control back in. An operation ends in finish(), which
 * emits finished, or silently in abort(). Connect has to succeed before folders, removals or
 * uploads, and all that belongs to the connection lives in Session, so teardown() drops it in one
 * step.
 */
#include "engine/sftpclient.h"

#include "common/net/porttext.h"
#include "common/net/sshhostkey.h"
#include "engine/tokenbucket.h"
#include "engine/resumeplan.h"

#include <QFile>
#include <QHostInfo>
#include <QSocketNotifier>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The file goes out through a window of this many unconfirmed bytes: libssh2 cuts it into
// SFTP writes and keeps them all in flight, so the link stays full while memory stays flat.
constexpr qsizetype SendWindow = 4 * 1024 * 1024;
// Room for two windows lets fillBuffer() read ahead and move the unconfirmed rest to the front
// only after 4 MiB were confirmed, not after every write.
constexpr qsizetype BufferCapacity = 2 * SendWindow;
constexpr int MaxShownText = 200; // server texts (banner, libssh2 messages) in a line
constexpr long FileMode = 0644;
constexpr long FolderMode = 0755;

void InitLibrary()
{
    // libssh2_init works on global state and must not run concurrently, so the first client made
    // in the process does it for all of them.
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// A server's text as a line may show it: printable, one line, bounded.
QString Shown(const char *text, qsizetype length)
{
    // The limit counts bytes and applies before decoding, so a long text may end in a replacement
    // character where a UTF-8 sequence was cut.
    QString shown = QString::fromUtf8(text, std::min<qsizetype>(length, MaxShownText));
    for (QChar &c : shown) {
        // Line breaks and escape characters are in this category; replaced, they cannot split or
        // restyle a log line.
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return shown;
}

QString SftpStatusName(unsigned long code)
{
    switch (code) {
    case LIBSSH2_FX_EOF: return QStringLiteral("end of file");
    case LIBSSH2_FX_NO_SUCH_FILE: return QStringLiteral("no such file");
    case LIBSSH2_FX_PERMISSION_DENIED: return QStringLiteral("permission denied");
    case LIBSSH2_FX_FAILURE: return QStringLiteral("failure");
    case LIBSSH2_FX_BAD_MESSAGE: return QStringLiteral("bad message");
    case LIBSSH2_FX_OP_UNSUPPORTED: return QStringLiteral("operation unsupported");
    case LIBSSH2_FX_NO_SUCH_PATH: return QStringLiteral("no such path");
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return QStringLiteral("file already exists");
    case LIBSSH2_FX_WRITE_PROTECT: return QStringLiteral("write protected");
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM: return QStringLiteral("no space on file system");
    case LIBSSH2_FX_QUOTA_EXCEEDED: return QStringLiteral("quota exceeded");
    case LIBSSH2_FX_NOT_A_DIRECTORY: return QStringLiteral("not a directory");
    default: return QStringLiteral("status %1").arg(code);
    }
}

// The algorithms of the list that libssh2 knows, in the list's order: it must be given no
// other (it drops unknown names itself, but with overlapping copies).
QByteArray KnownToLibrary(LIBSSH2_SESSION *session, const QByteArray &algorithms)
{
    const char **supported = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    QList<QByteArray> known;
    // The names are copied because the array is given back to libssh2 right after the loop. An
    // error comes as a negative count, and then nothing is collected.
    for (int i = 0; i < count; ++i)
        known.append(QByteArray(supported[i]));
    if (supported != nullptr)
        libssh2_free(session, supported);
    QList<QByteArray> kept;
    for (const QByteArray &algorithm : algorithms.split(',')) {
        if (known.contains(algorithm))
            kept.append(algorithm);
    }
    return kept.join(',');
}

// keyboard-interactive: every prompt that hides its answer gets the password.
void AnswerPrompts(const char *, int, const char *, int, int promptCount,
                   const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses,
                   void **abstract)
{
    // The abstract pointer is the one given to libssh2_session_init_ex, so it leads to the
    // session's kbdintPassword, which authKeyboard() fills just for the call.
    const auto *password = static_cast<const QByteArray *>(*abstract);
    for (int i = 0; i < promptCount; ++i) {
        // Each answer starts out empty and stays so for a prompt that echoes its input or when
        // memory runs out; libssh2 still gets a defined answer for every prompt.
        responses[i].text = nullptr;
        responses[i].length = 0;
        if (prompts[i].echo || password == nullptr)
            continue;
        // libssh2 frees the answers with free().
        auto *text = static_cast<char *>(std::malloc(size_t(password->size()) + 1));
        if (text == nullptr)
            continue;
        std::memcpy(text, password->constData(), size_t(password->size()));
        responses[i].text = text;
        responses[i].length = unsigned(password->size());
    }
}

} // namespace

// One SSH connection: the socket, its notifiers and libssh2's session, SFTP channel and open
// file.
struct SftpClient::Session {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    LIBSSH2_SESSION *ssh = nullptr;
    LIBSSH2_SFTP *sftp = nullptr;
    LIBSSH2_SFTP_HANDLE *file = nullptr;
    QByteArray kbdintPassword; // what the keyboard-interactive answers read, while they run
    quint16 port = 0;
    bool established = false; // the key exchange is done

    ~Session()
    {
        // The notifiers go while their descriptor is still open; a notifier must not outlive the
        // descriptor it watches.
        readable.reset();
        writable.reset();
        // Closing a channel would wait for the server; with the socket shut down every send
        // and receive fails at once, so blocking mode only makes libssh2 let go.
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        // Freed from the inside out: the file handle, then the SFTP channel, then the session,
        // because each is released through the one that holds it. The descriptor is closed after
        // them, since libssh2 still uses it while letting go.
        if (ssh != nullptr) {
            libssh2_session_set_blocking(ssh, 1);
            if (file != nullptr)
                libssh2_sftp_close_handle(file);
            if (sftp != nullptr)
                libssh2_sftp_shutdown(sftp);
            libssh2_session_free(ssh);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

SftpClient::SftpClient(QObject *parent) : UploadTransport(parent), m_knownHostsFile(KnownHosts::DefaultPath())
{
    InitLibrary();
    m_idleTimer.setSingleShot(true);
    m_kick.setSingleShot(true);
    // A zero interval puts the first phase into the next turn of the event loop, so the caller of
    // an operation has its return value before any signal of that operation arrives.
    m_kick.setInterval(0);
    setTimeout(DefaultTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &SftpClient::onTimeout);
    connect(&m_kick, &QTimer::timeout, this, &SftpClient::advance);
}

SftpClient::~SftpClient()
{
    close();
}

void SftpClient::setJob(const Job &job)
{
    setHostName(job.Server);
    setUserName(job.Username);
    setPassword(job.Password);
    setPort(job.Port);
    setHostKey(job.HostKey);
    setKeyFile(QFile::encodeName(job.KeyFile));
    setKeyPassphrase(job.KeyPassphrase);
}

void SftpClient::setHostName(const QString &host) { m_host = host; }
QString SftpClient::hostName() const { return m_host; }
void SftpClient::setPort(const QString &port) { m_port = port; }
void SftpClient::setUserName(const QString &user) { m_user = user; }
void SftpClient::setPassword(const QString &password) { m_password = password; }
void SftpClient::setKeyFile(const QByteArray &path) { m_keyFile = path; }
void SftpClient::setKeyPassphrase(const QString &passphrase) { m_keyPassphrase = passphrase; }
void SftpClient::setHostKey(const QString &fingerprint) { m_hostKey = fingerprint; }
void SftpClient::setKnownHostsFile(const QString &path) { m_knownHostsFile = path; }
void SftpClient::setLocalFileName(const QByteArray &path) { m_localFile = path; }
void SftpClient::setHostFileName(const QByteArray &remotePath) { m_hostFile = remotePath; }
void SftpClient::setTimeout(int milliseconds) { m_idleTimer.setInterval(milliseconds); }
void SftpClient::setTempName(bool on) { m_tempName = on; }
void SftpClient::setSizeCheck(bool on) { m_sizeCheck = on; }

// startUpload() looks at the leftover only when temporary names are on. keepCutOff changes nothing
// here: once the session is gone there is no connection to delete over, so a cut-off temporary
// file stays and is reported by settleLeftTempFile().
void SftpClient::setResume(bool keepCutOff, const QByteArray &leftTempFile, bool resume)
{
    Q_UNUSED(keepCutOff)
    m_leftover = leftTempFile;
    m_resume = resume;
}

// True from the end of the key exchange, before the login is through. Requests on files and
// folders therefore test for the SFTP channel instead, while Quit can still take leave after a
// refused login.
bool SftpClient::Connected() const
{
    return m_session && m_session->established;
}

// --- the life of an operation ---------------------------------------------------------------

bool SftpClient::start(Phase phase)
{
    // A refusal leaves the running operation going and emits no finished signal of its own; the
    // caller has only the false return value. finish() sets m_error anew when the running
    // operation ends.
    if (isBusy()) {
        m_error = QStringLiteral("The SFTP client is busy with another operation");
        Q_EMIT protocolLine(QStringLiteral("! ") + m_error);
        return false;
    }
    m_error.clear();
    m_failureContext.clear();
    setPhase(phase);
    m_kick.start();
    return true;
}

// The only place the phase changes; a new phase is progress.
void SftpClient::setPhase(Phase phase)
{
    m_phase = phase;
    progress();
}

void SftpClient::progress()
{
    // Starting a running timer begins its interval again, so the time-out measures silence and not
    // the length of the operation: an upload may take hours while confirmed bytes keep arriving
    // within the interval.
    if (m_phase == Phase::Idle)
        m_idleTimer.stop();
    else
        m_idleTimer.start();
}

// Runs phases until one has to wait for the socket or the operation ended.
void SftpClient::advance()
{
    for (;;) {
        switch (runPhase()) {
        case Step::Continue:
            continue;
        case Step::Wait:
            watchSocket();
            return;
        // Stop means that the operation has ended or that something other than the socket will go
        // on with it, such as the host lookup or a token refill. finished may already have been
        // emitted, so nothing is touched after it.
        case Step::Stop:
            return;
        }
    }
}

SftpClient::Step SftpClient::runPhase()
{
    switch (m_phase) {
    case Phase::Connect: return startConnect();
    case Phase::TcpConnecting: return tcpConnected();
    case Phase::Handshake: return handshake();
    case Phase::AuthMethods: return authMethods();
    case Phase::AuthKey: return authKey();
    case Phase::AuthPassword: return authPassword();
    case Phase::AuthKeyboard: return authKeyboard();
    case Phase::SftpStart: return sftpStart();
    case Phase::MakeDirectory: return startMakeDirectory();
    case Phase::CreateFolder: return createFolder();
    case Phase::StatFolder: return statFolder();
    case Phase::RemoveFile: return startRemoveFile();
    case Phase::RemoveRequest: return removeFile();
    case Phase::Upload: return startUpload();
    case Phase::OpenFile: return openFile();
    case Phase::ResumeStat: return resumeStat();
    case Phase::RemoveLeftover: return removeLeftover();
    case Phase::Sending: return sendFile();
    case Phase::CloseFile: return closeFile();
    case Phase::SizeCheck: return sizeCheck();
    case Phase::Rename: return rename();
    case Phase::RemoveTarget: return removeTarget();
    case Phase::RemoveTempFile: return removeTempFile();
    case Phase::Quit: return startQuit();
    case Phase::SftpEnd: return endSftp();
    case Phase::Disconnect: return disconnect();
    case Phase::Resolving: // onHostFound goes on
    case Phase::Idle:
        break;
    }
    return Step::Stop;
}

// The common end of every operation, good or bad. The local file, the buffer and the leftover's
// name are settled before the signal goes out, so a slot finds leftTempFile() and the error
// already valid. An empty error means success.
SftpClient::Step SftpClient::finish(QString error)
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_buffer = QByteArray();
    m_kick.stop();
    settleLeftTempFile();
    // An idle connection is not watched, because no phase is there to read what the server might
    // send.
    if (m_session && m_session->readable) {
        m_session->readable->setEnabled(false);
        m_session->writable->setEnabled(false);
    }
    m_error = error;
    Failure failure;
    // The context has to be worked out before the phase becomes Idle, for which contextOf() has no
    // text.
    if (!error.isEmpty())
        failure = FailureOf(m_failureContext.isEmpty() ? contextOf(m_phase) : m_failureContext, error);
    // Idle comes before the signal, so a slot connected to finished can start the next operation
    // at once without being refused as busy.
    setPhase(Phase::Idle);
    Q_EMIT finished(error.isEmpty(), failure);
    return Step::Stop;
}

SftpClient::Step SftpClient::fail(const QString &context, const QString &error)
{
    m_failureContext = context;
    Q_EMIT protocolLine(QStringLiteral("! ") + context + error);
    return finish(error);
}

// A failure of the session itself (socket, protocol, time-out): the session cannot be used
// any more and is closed. A broken link says so first, in the words the FTP client uses for it.
SftpClient::Step SftpClient::failSession(const QString &context, int rc)
{
    // The text is fetched before teardown() frees the session that holds it. The opening words
    // matter beyond the log: transientCause() in retrypolicy.cpp looks for them at the start of a
    // failure's reason to call it a lost connection.
    const QString error = linkBroke(rc) ? QStringLiteral("The server closed the connection: ") + sessionError()
                                        : sessionError();
    teardown();
    return fail(context, error);
}

// These prefixes are more than wording: transientCause() tells a connection that was never made
// from one that was lost by whether the context starts with "Connect".
QString SftpClient::contextOf(Phase phase) const
{
    switch (phase) {
    case Phase::Connect:
    case Phase::Resolving:
    case Phase::TcpConnecting:
    case Phase::Handshake:
        return QStringLiteral("Connect failed: ");
    case Phase::AuthMethods:
    case Phase::AuthKey:
    case Phase::AuthPassword:
    case Phase::AuthKeyboard:
    case Phase::SftpStart:
        return QStringLiteral("Login failed: ");
    case Phase::MakeDirectory:
    case Phase::CreateFolder:
    case Phase::StatFolder:
        return QStringLiteral("MKDIR not done: ");
    case Phase::RemoveFile:
    case Phase::RemoveRequest:
        return QStringLiteral("REMOVE not done: ");
    case Phase::Upload:
    case Phase::OpenFile:
    case Phase::Sending:
    case Phase::CloseFile:
    case Phase::SizeCheck:
    case Phase::Rename:
    case Phase::RemoveTarget:
    case Phase::RemoveTempFile:
    case Phase::ResumeStat:
    case Phase::RemoveLeftover:
        return QStringLiteral("Upload failed: ");
    case Phase::Quit:
    case Phase::SftpEnd:
    case Phase::Disconnect:
        return QStringLiteral("Quit failed: ");
    case Phase::Idle:
        break;
    }
    return QString();
}

void SftpClient::teardown()
{
    // A lookup still under way is called off, and the id goes back to -1 so that a late answer no
    // longer matches in onHostFound().
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
    m_session.reset();
}

// What the upload leaves on the server: its temporary file, or a leftover neither taken up nor
// deleted.
void SftpClient::settleLeftTempFile()
{
    // Every operation passes here at its end, not only uploads, so the name holds just until the
    // next operation ends. After a completed rename the flag is off and the leftover is empty, so
    // nothing is reported.
    m_leftTempFile = m_tempFileOnServer ? m_storedName : std::exchange(m_leftover, QByteArray());
    m_tempFileOnServer = false;
}

// Unlike finish() this emits neither a log line nor finished, so a caller must not wait for a
// signal after it. An SSH goodbye is not sent either; for that, Quit has to run first.
void SftpClient::abort()
{
    if (isBusy()) // after an operation's end leftTempFile() has said it
        settleLeftTempFile();
    m_idleTimer.stop();
    m_kick.stop();
    teardown();
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_buffer = QByteArray();
    setPhase(Phase::Idle);
}

void SftpClient::close()
{
    abort();
}

// Waits for the direction libssh2 is blocked on; before the session exists, for the connect.
void SftpClient::watchSocket()
{
    if (!m_session || !m_session->readable)
        return;
    if (m_phase == Phase::TcpConnecting) {
        // A non-blocking connect shows its end, good or bad, by the socket becoming writable;
        // tcpConnected() then asks the socket which of the two it was.
        m_session->writable->setEnabled(true);
        return;
    }
    const int directions = m_session->ssh ? libssh2_session_block_directions(m_session->ssh) : 0;
    m_session->readable->setEnabled(directions & LIBSSH2_SESSION_BLOCK_INBOUND);
    m_session->writable->setEnabled(directions & LIBSSH2_SESSION_BLOCK_OUTBOUND);
}

void SftpClient::onTimeout()
{
    if (m_phase == Phase::Idle)
        return;
    const QString context = contextOf(m_phase);
    // The session goes because libssh2 is still in the middle of the unanswered request and could
    // not begin another. The text "426 Timeout" is compared whole by transientCause(), so changing
    // it would change which failures are retried.
    teardown();
    fail(context, QStringLiteral("426 Timeout"));
}

// The result of an SFTP request: its "< " line, then on to the next phase (Continue), a wait
// (EAGAIN), or the end of the session.
SftpClient::Step SftpClient::requestDone(int rc, const QString &success)
{
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Wait;
    if (rc == 0) {
        Q_EMIT protocolLine(QStringLiteral("< ") + success);
        progress();
        return Step::Continue;
    }
    // A request the server refused also gives Continue, because the session still stands. Callers
    // must look at rc themselves before they treat the request as done.
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
        Q_EMIT protocolLine(QStringLiteral("< ") + sftpStatus());
        progress();
        return Step::Continue;
    }
    return failSession(contextOf(m_phase), rc);
}

// A removal's "> " line; the request itself goes in the phase given.
SftpClient::Step SftpClient::announceRemoval(const QByteArray &path, Phase phase)
{
    Q_EMIT protocolLine(QStringLiteral("> REMOVE ") + QString::fromUtf8(path));
    setPhase(phase);
    return Step::Continue;
}

int SftpClient::sendRemove(const QByteArray &path)
{
    // After EAGAIN the call has to be repeated with the same path until it gives another result.
    // The phase handlers see to that: the phase stays as it is while they return Wait, so the same
    // handler runs again with the same members.
    return libssh2_sftp_unlink_ex(m_session->sftp, path.constData(), unsigned(path.size()));
}

QString SftpClient::sftpStatus() const
{
    return SftpStatusName(libssh2_sftp_last_error(m_session->sftp));
}

// The connection broke under libssh2 (the server went away, the link failed) rather than the
// server refusing something; rc is what the failed call returned.
bool SftpClient::linkBroke(int rc) const
{
    const int last = m_session && m_session->ssh ? libssh2_session_last_errno(m_session->ssh) : 0;
    // Both codes are looked at because a call may return a general error, or only a null pointer,
    // while the session's last error names the broken socket.
    for (const int code : {rc, last}) {
        switch (code) {
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_BANNER_RECV:
        case LIBSSH2_ERROR_BANNER_SEND:
        case LIBSSH2_ERROR_CHANNEL_CLOSED:
        case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
            return true;
        default:
            break;
        }
    }
    return false;
}

QString SftpClient::sessionError() const
{
    if (!m_session || m_session->ssh == nullptr)
        return QStringLiteral("the connection ended");
    char *message = nullptr;
    int length = 0;
    // With a last argument of 0 the message stays libssh2's property: it must not be freed, and it
    // is copied by Shown() before another call can replace it.
    libssh2_session_last_error(m_session->ssh, &message, &length, 0);
    return message != nullptr && length > 0 ? Shown(message, length) : QStringLiteral("the connection ended");
}

// --- connect and log in ---------------------------------------------------------------------

bool SftpClient::Connect()
{
    return start(Phase::Connect);
}

SftpClient::Step SftpClient::startConnect()
{
    const QString context = contextOf(Phase::Connect);
    if (Connected())
        return fail(context, QStringLiteral("already connected"));
    // Clears what an earlier attempt that broke off may have left, and below it the host key
    // findings, so that they describe this attempt alone.
    teardown();
    m_offeredHostKey.clear();
    m_hostKeyRejected = false;
    if (m_host.trimmed().isEmpty())
        return fail(context, QStringLiteral("no host name"));
    const std::optional<quint16> port = PortFromText(m_port, DefaultPorts::Sftp);
    if (!port)
        return fail(context, QStringLiteral("invalid port \"%1\"").arg(m_port));
    m_session = std::make_unique<Session>();
    // The port is kept with the session, so the socket address and the host key check use the same
    // number even if setPort() is called meanwhile.
    m_session->port = *port;
    Q_EMIT protocolLine(QStringLiteral("> CONNECT %1:%2").arg(m_host.trimmed()).arg(*port));
    setPhase(Phase::Resolving);
    m_lookupId = QHostInfo::lookupHost(m_host.trimmed(), this, &SftpClient::onHostFound);
    // There is no socket to wait on yet; onHostFound() carries the operation on.
    return Step::Stop;
}

void SftpClient::onHostFound(const QHostInfo &info)
{
    // An answer can arrive for a lookup that was given up or belongs to an earlier Connect. Only
    // the present id, in the phase that waits for it, counts.
    if (info.lookupId() != m_lookupId || m_phase != Phase::Resolving || !m_session)
        return;
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        teardown();
        fail(contextOf(Phase::Resolving), info.errorString());
        return;
    }
    m_addresses = info.addresses();
    setPhase(Phase::TcpConnecting);
    // This runs outside advance(), so the step has to be acted on here. Stop means that the last
    // address failed at once and finish() has already run.
    switch (connectToNextAddress()) {
    case Step::Continue:
        advance();
        break;
    case Step::Wait:
        watchSocket();
        break;
    case Step::Stop:
        break;
    }
}

// Starts a connection to the next address the host name has; a name with an IPv6 and an IPv4
// address reaches a server that listens on either.
SftpClient::Step SftpClient::connectToNextAddress()
{
    // The list must not be empty; both callers check that first.
    const QHostAddress address = m_addresses.takeFirst();
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(m_session->port);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        // Qt gives the IPv6 address as bytes in network order, which are copied as they are, but
        // the IPv4 address as a number in host order, hence htonl in the other branch.
        std::memcpy(&in6->sin6_addr, raw.c, sizeof raw.c);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(m_session->port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    Session &session = *m_session;
    // Before another address is tried, the notifiers of the previous socket go first and its
    // descriptor after them. New ones are made below because a notifier is bound to one
    // descriptor.
    session.readable.reset();
    session.writable.reset();
    if (session.fd >= 0)
        ::close(session.fd);
    session.fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool connected = session.fd >= 0 && ::connect(session.fd, reinterpret_cast<sockaddr *>(&storage), length) == 0;
    // Only EINPROGRESS means that the connect goes on in the background; any other error moves on
    // to the next address straight away.
    if (!connected && (session.fd < 0 || errno != EINPROGRESS))
        return connectFailed(errno);
    session.readable = std::make_unique<QSocketNotifier>(session.fd, QSocketNotifier::Read);
    session.writable = std::make_unique<QSocketNotifier>(session.fd, QSocketNotifier::Write);
    session.readable->setEnabled(false);
    for (QSocketNotifier *notifier : {session.readable.get(), session.writable.get()}) {
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            // The notifiers would fire again for as long as the socket is ready, so both are
            // switched off before the phases run; watchSocket() switches on just the directions
            // needed for the next wait.
            m_session->readable->setEnabled(false);
            m_session->writable->setEnabled(false);
            advance();
        });
    }
    return connected ? Step::Continue : Step::Wait; // a connect in progress ends writable
}

// The connection to one address failed: on to the next, or the connect fails with the reason.
SftpClient::Step SftpClient::connectFailed(int error)
{
    // connectToNextAddress() may come straight back here. Each round takes one address off the
    // list, so this ends, and the reason told is that of the last address tried.
    if (!m_addresses.isEmpty())
        return connectToNextAddress();
    teardown();
    return fail(contextOf(Phase::TcpConnecting), QString::fromLocal8Bit(std::strerror(error)));
}

SftpClient::Step SftpClient::tcpConnected()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_session->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == EINPROGRESS || error == EALREADY)
        return Step::Wait;
    if (error != 0)
        return connectFailed(error);
    Session &session = *m_session;
    // The address of kbdintPassword becomes the session's abstract pointer. It stays valid because
    // the Session lives on the heap and is not moved while libssh2 holds it.
    session.ssh = libssh2_session_init_ex(nullptr, nullptr, nullptr, &session.kbdintPassword);
    if (session.ssh == nullptr) {
        teardown();
        return fail(contextOf(Phase::TcpConnecting), QStringLiteral("no SSH session"));
    }
    // From here on libssh2 returns EAGAIN instead of waiting, on which the whole chain of phases
    // rests.
    libssh2_session_set_blocking(session.ssh, 0);
    const SshHostKeyCheck check(m_hostKey, m_knownHostsFile);
    const QByteArray algorithms = KnownToLibrary(session.ssh, check.preferredAlgorithms(m_host.trimmed(), session.port));
    // The preference has to be set before the handshake, since the kind of host key is agreed on
    // during the key exchange.
    libssh2_session_method_pref(session.ssh, LIBSSH2_METHOD_HOSTKEY, algorithms.constData());
    setPhase(Phase::Handshake);
    return Step::Continue;
}

SftpClient::Step SftpClient::handshake()
{
    Session &session = *m_session;
    const int rc = libssh2_session_handshake(session.ssh, session.fd);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Wait;
    if (rc != 0)
        return failSession(contextOf(Phase::Handshake), rc);
    // Set before the host key is judged; a rejected key takes the session down again below, so
    // Connected() does not stay true for it.
    session.established = true;
    if (const char *banner = libssh2_session_banner_get(session.ssh))
        Q_EMIT protocolLine(QStringLiteral("< ") + Shown(banner, qsizetype(std::strlen(banner))));
    size_t keyLength = 0;
    int keyType = 0;
    const char *key = libssh2_session_hostkey(session.ssh, &keyLength, &keyType);
    const QByteArray keyBlob = key != nullptr ? QByteArray(key, qsizetype(keyLength)) : QByteArray();
    m_offeredHostKey = SshKeyType(keyBlob) + u' ' + SshFingerprint(keyBlob);
    Q_EMIT protocolLine(QStringLiteral("< host key ") + m_offeredHostKey);
    // The key is judged before the user name or any login data is sent, so a rejection ends the
    // session with none of it given away.
    const QString rejection =
        SshHostKeyCheck(m_hostKey, m_knownHostsFile).rejection(m_host.trimmed(), session.port, keyBlob);
    if (!rejection.isEmpty()) {
        // This flag and m_offeredHostKey outlive the session, so the caller can still learn which
        // key was turned down. The local reference to the session must not be used after
        // teardown().
        m_hostKeyRejected = true;
        teardown();
        return fail(contextOf(Phase::Handshake), rejection);
    }
    Q_EMIT protocolLine(QStringLiteral("> USER ") + m_user);
    setPhase(Phase::AuthMethods);
    return Step::Continue;
}

SftpClient::Step SftpClient::authMethods()
{
    const QByteArray user = m_user.toUtf8();
    // The list is obtained by asking for a login without credentials. Null can therefore mean
    // three things: the server let the user in, the answer is not there yet, or the session
    // failed.
    const char *list = libssh2_userauth_list(m_session->ssh, user.constData(), unsigned(user.size()));
    if (list == nullptr) {
        if (libssh2_userauth_authenticated(m_session->ssh)) {
            Q_EMIT protocolLine(QStringLiteral("< logged in without authentication"));
            setPhase(Phase::SftpStart);
            return Step::Continue;
        }
        const int rc = libssh2_session_last_errno(m_session->ssh);
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return Step::Wait;
        return failSession(contextOf(Phase::AuthMethods), rc);
    }
    const QString offered = Shown(list, qsizetype(std::strlen(list)));
    Q_EMIT protocolLine(QStringLiteral("< methods ") + offered);
    const QStringList methods = offered.split(u',');
    // Methods are queued in a fixed order, key, password, keyboard-interactive, and only when
    // there is something to offer. With a key file and no password, an offer of
    // "publickey,password" leaves publickey alone in the queue.
    m_authMethods.clear();
    if (!m_keyFile.isEmpty() && methods.contains(QStringLiteral("publickey")))
        m_authMethods << QStringLiteral("publickey");
    if (!m_password.isEmpty()) {
        for (const char *method : {"password", "keyboard-interactive"}) {
            if (methods.contains(QLatin1String(method)))
                m_authMethods << QLatin1String(method);
        }
    }
    return nextAuthMethod();
}

// Tries the next method the server offers; after the last one the login is refused.
SftpClient::Step SftpClient::nextAuthMethod()
{
    // The session is not torn down here, as only the login was refused; a Quit afterwards still
    // says goodbye to the server.
    if (m_authMethods.isEmpty())
        return fail(contextOf(Phase::AuthMethods), QStringLiteral("the server refused the login"));
    const QString method = m_authMethods.takeFirst();
    if (method == QStringLiteral("publickey")) {
        Q_EMIT protocolLine(QStringLiteral("> AUTH publickey ") + QFile::decodeName(m_keyFile));
        setPhase(Phase::AuthKey);
    } else if (method == QStringLiteral("password")) {
        Q_EMIT protocolLine(QStringLiteral("> AUTH password"));
        setPhase(Phase::AuthPassword);
    } else {
        Q_EMIT protocolLine(QStringLiteral("> AUTH keyboard-interactive"));
        setPhase(Phase::AuthKeyboard);
    }
    return Step::Continue;
}

SftpClient::Step SftpClient::authKey()
{
    const QByteArray user = m_user.toUtf8();
    const QByteArray passphrase = m_keyPassphrase.toUtf8();
    // The null public key path leaves it to libssh2 to take the public key from the private key
    // file. An empty passphrase is passed as null.
    const int rc = libssh2_userauth_publickey_fromfile_ex(m_session->ssh, user.constData(), unsigned(user.size()),
                                                          nullptr, m_keyFile.constData(),
                                                          passphrase.isEmpty() ? nullptr : passphrase.constData());
    // A key file that cannot be read or opened with the passphrase is a refusal of this method.
    return authAnswered(rc, {LIBSSH2_ERROR_FILE, LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED,
                             LIBSSH2_ERROR_AUTHENTICATION_FAILED});
}

SftpClient::Step SftpClient::authPassword()
{
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    const int rc = libssh2_userauth_password_ex(m_session->ssh, user.constData(), unsigned(user.size()),
                                                password.constData(), unsigned(password.size()), nullptr);
    // No callback for changing a password is given, so an expired one counts as a refusal and the
    // next method gets its turn.
    return authAnswered(rc, {LIBSSH2_ERROR_AUTHENTICATION_FAILED, LIBSSH2_ERROR_PASSWORD_EXPIRED});
}

SftpClient::Step SftpClient::authKeyboard()
{
    const QByteArray user = m_user.toUtf8();
    // Set anew on every round, because the copy is overwritten and cleared after each call, also
    // after one that returned EAGAIN. The prompts can arrive in any of these rounds.
    m_session->kbdintPassword = m_password.toUtf8();
    const int rc = libssh2_userauth_keyboard_interactive_ex(m_session->ssh, user.constData(), unsigned(user.size()),
                                                            &AnswerPrompts);
    m_session->kbdintPassword.fill('\0');
    m_session->kbdintPassword.clear();
    return authAnswered(rc, {LIBSSH2_ERROR_AUTHENTICATION_FAILED});
}

// An authentication attempt's end: logged in, refused (on to the next method), or the session
// failed.
SftpClient::Step SftpClient::authAnswered(int rc, std::initializer_list<int> refusals)
{
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Wait;
    if (rc == 0) {
        Q_EMIT protocolLine(QStringLiteral("< OK"));
        setPhase(Phase::SftpStart);
        return Step::Continue;
    }
    if (std::find(refusals.begin(), refusals.end(), rc) == refusals.end())
        return failSession(contextOf(m_phase), rc);
    Q_EMIT protocolLine(QStringLiteral("< refused: ") + sessionError());
    return nextAuthMethod();
}

SftpClient::Step SftpClient::sftpStart()
{
    // The channel pointer stays null through the EAGAIN rounds. Once set, it is what later
    // requests test to see whether the login is complete.
    if (m_session->sftp == nullptr) {
        m_session->sftp = libssh2_sftp_init(m_session->ssh);
        if (m_session->sftp == nullptr) {
            const int rc = libssh2_session_last_errno(m_session->ssh);
            if (rc == LIBSSH2_ERROR_EAGAIN)
                return Step::Wait;
            return failSession(contextOf(Phase::SftpStart), rc);
        }
    }
    Q_EMIT protocolLine(QStringLiteral("< SFTP ready"));
    return finish(QString());
}

// --- make directory -------------------------------------------------------------------------

bool SftpClient::MakeDirectory(const QByteArray &hostPath)
{
    // While another operation runs, its remote name must stay as it is; start() then refuses the
    // new one.
    if (!isBusy())
        setHostFileName(hostPath);
    return MakeDirectory();
}

bool SftpClient::MakeDirectory()
{
    return start(Phase::MakeDirectory);
}

SftpClient::Step SftpClient::startMakeDirectory()
{
    return startHostFileRequest(QStringLiteral("MKDIR"), Phase::CreateFolder);
}

// A request on the host file name alone: its "> " line, then the phase that makes it.
SftpClient::Step SftpClient::startHostFileRequest(const QString &request, Phase phase)
{
    // A request needs the SFTP channel, not just a connection, so this also catches a Connect
    // whose login was refused.
    if (!m_session || m_session->sftp == nullptr)
        return fail(contextOf(m_phase), QStringLiteral("not connected"));
    Q_EMIT protocolLine(QStringLiteral("> ") + request + u' ' + QString::fromUtf8(m_hostFile));
    setPhase(phase);
    return Step::Continue;
}

SftpClient::Step SftpClient::createFolder()
{
    const int rc = libssh2_sftp_mkdir_ex(m_session->sftp, m_hostFile.constData(), unsigned(m_hostFile.size()),
                                         FolderMode);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Wait;
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    // requestDone() gives Continue for a refusal too, so rc tells a folder just made from one the
    // server would not make.
    if (rc == 0)
        return finish(QString());
    // Servers differ in what they answer for a folder that exists; a stat tells.
    Q_EMIT protocolLine(QStringLiteral("> STAT ") + QString::fromUtf8(m_hostFile));
    setPhase(Phase::StatFolder);
    return Step::Continue;
}

SftpClient::Step SftpClient::statFolder()
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = libssh2_sftp_stat_ex(m_session->sftp, m_hostFile.constData(), unsigned(m_hostFile.size()),
                                        LIBSSH2_SFTP_STAT, &attributes);
    // The flags say which fields the server filled in, so permissions are read only when they were
    // sent. A refused stat leaves this false as well: a path that does not exist and one that is a
    // plain file both end as a failure.
    const bool isFolder = rc == 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
                          && LIBSSH2_SFTP_S_ISDIR(attributes.permissions);
    const Step step = requestDone(rc, isFolder ? QStringLiteral("OK folder exists") : QStringLiteral("OK not a folder"));
    if (step != Step::Continue)
        return step;
    if (!isFolder)
        return fail(contextOf(Phase::StatFolder), QString::fromUtf8(m_hostFile) + QStringLiteral(" is no folder"));
    return finish(QString());
}

// --- remove a file --------------------------------------------------------------------------

bool SftpClient::RemoveFile(const QByteArray &hostPath)
{
    if (!isBusy())
        setHostFileName(hostPath);
    return start(Phase::RemoveFile);
}

SftpClient::Step SftpClient::startRemoveFile()
{
    return startHostFileRequest(QStringLiteral("REMOVE"), Phase::RemoveRequest);
}

SftpClient::Step SftpClient::removeFile()
{
    const int rc = sendRemove(m_hostFile);
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    // The aim is that the file is gone, so an answer that it does not exist counts as success. The
    // SFTP error is asked for only after a refusal, since it describes the last refused request.
    const unsigned long status = rc == 0 ? LIBSSH2_FX_OK : libssh2_sftp_last_error(m_session->sftp);
    const bool gone = status == LIBSSH2_FX_OK || status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH;
    return finish(gone ? QString() : sftpStatus());
}

// --- upload ---------------------------------------------------------------------------------

bool SftpClient::Upload(const FileUpload &file)
{
    if (!isBusy())
        SetUploadOf(*this, file);
    return Upload();
}

bool SftpClient::Upload()
{
    return start(Phase::Upload);
}

SftpClient::Step SftpClient::startUpload()
{
    // Stays empty until the local file was read to its end, so a transfer that broke off earlier
    // has no identity of a sent file to show.
    m_sentFile.reset();
    const QString context = contextOf(Phase::Upload);
    if (!m_session || m_session->sftp == nullptr)
        return fail(context, QStringLiteral("not connected"));
    m_fd = OpenLocalFileExclusive(m_localFile);
    // The failure text opens with 426, a code that is otherwise retried; transientCause() looks
    // for the words after it to leave this case out.
    if (m_fd < 0)
        return fail(context, QStringLiteral("426 Unable to open local file ") + QFile::decodeName(m_localFile));
    m_leftTempFile.clear();
    m_storedName = m_hostFile;
    m_renameRetried = false;
    m_fileRead = false;
    // m_sent is the offset up to which the server confirmed the file, m_handedOver the highest
    // offset libssh2 was given. The buffer holds the bytes from m_sent on, between m_bufferStart
    // and m_bufferEnd.
    m_sent = 0;
    m_handedOver = 0;
    m_resumeOffset = 0;
    m_bufferStart = m_bufferEnd = 0;
    m_buffer.resize(BufferCapacity);
    // An earlier temporary file is dealt with before anything is opened: looked at when it may be
    // continued, otherwise removed. Both ways lead on to OpenFile.
    if (m_tempName && !m_leftover.isEmpty()) {
        if (!m_resume)
            return announceRemoval(m_leftover, Phase::RemoveLeftover);
        Q_EMIT protocolLine(QStringLiteral("> STAT ") + QString::fromUtf8(m_leftover));
        setPhase(Phase::ResumeStat);
        return Step::Continue;
    }
    return openTempFile();
}

// The upload's remote file: the host file name, or a new temporary name.
SftpClient::Step SftpClient::openTempFile()
{
    // Without temporary names m_storedName stays equal to the host file name. concludeUpload() and
    // failUpload() rely on that equality to tell a direct upload from one that needs a rename or a
    // removal.
    if (m_tempName)
        m_storedName = TempNameFor(m_hostFile);
    Q_EMIT protocolLine(QStringLiteral("> OPEN %1 (write)").arg(QString::fromUtf8(m_storedName)));
    setPhase(Phase::OpenFile);
    return Step::Continue;
}

// The leftover is taken up when it holds no more than the local file; otherwise it goes.
SftpClient::Step SftpClient::resumeStat()
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = libssh2_sftp_stat_ex(m_session->sftp, m_leftover.constData(), unsigned(m_leftover.size()),
                                        LIBSSH2_SFTP_STAT, &attributes);
    const bool sized = rc == 0 && (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE);
    const Step step = requestDone(rc, sized ? QStringLiteral("OK %1 bytes").arg(attributes.filesize)
                                            : QStringLiteral("OK without a size"));
    if (step != Step::Continue)
        return step;
    const std::optional<FileIdentity> local = FileIdentityOf(m_fd);
    const qint64 size = sized ? qint64(attributes.filesize) : -1;
    // With 1000 local bytes and 400 on the server, reading goes on at offset 400 and 600 bytes are
    // still to be sent. A leftover of 1200 bytes cannot be the start of this file and is removed,
    // as is one whose size is not told.
    if (!sized || !local || size > local->size || ::lseek(m_fd, size, SEEK_SET) != size) {
        return announceRemoval(m_leftover, Phase::RemoveLeftover);
    }
    // The leftover becomes this upload's own file. From here a failure reports it through
    // m_storedName, and the flag set below also tells openFile() to continue the file rather than
    // create it.
    m_storedName = std::exchange(m_leftover, QByteArray());
    m_resumeOffset = m_sent = size;
    m_tempFileOnServer = true;
    Q_EMIT protocolLine(QStringLiteral("> OPEN %1 (write at %2)").arg(QString::fromUtf8(m_storedName)).arg(size));
    setPhase(Phase::OpenFile);
    return Step::Continue;
}

SftpClient::Step SftpClient::removeLeftover()
{
    const int rc = sendRemove(m_leftover);
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    // Whether the server removed the file or refused to, the upload goes on under a new name; only
    // a wait or a broken session stops it before this point.
    m_leftover.clear();
    return openTempFile();
}

SftpClient::Step SftpClient::openFile()
{
    // A temporary name is created exclusively: it never replaces a file someone else has. A
    // file taken up is neither created nor truncated.
    const bool takenUp = m_tempFileOnServer;
    const unsigned long flags = takenUp ? LIBSSH2_FXF_WRITE
                                        : LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT
                                              | (m_tempName ? LIBSSH2_FXF_EXCL : LIBSSH2_FXF_TRUNC);
    // Each round after EAGAIN repeats the open with the same flags, because m_tempFileOnServer
    // changes only once the handle is there.
    m_session->file = libssh2_sftp_open_ex(m_session->sftp, m_storedName.constData(), unsigned(m_storedName.size()),
                                           flags, FileMode, LIBSSH2_SFTP_OPENFILE);
    if (m_session->file != nullptr) {
        if (takenUp) {
            // The seek only sets the handle's offset in libssh2 and sends nothing; the first write
            // then lands behind the bytes already stored.
            libssh2_sftp_seek64(m_session->file, libssh2_uint64_t(m_resumeOffset));
        } else if (m_tempName) {
            m_tempFileOnServer = true;
            // Emitted before the first byte goes out, so a listener can note the name while the
            // transfer may still be cut off.
            Q_EMIT tempFileStarted(m_storedName, FileIdentityOf(m_fd).value_or(FileIdentity{}));
        }
        Q_EMIT protocolLine(QStringLiteral("< OK"));
        Q_EMIT protocolLine(QStringLiteral("> WRITE %1").arg(QString::fromUtf8(m_storedName)));
        setPhase(Phase::Sending);
        return Step::Continue;
    }
    const int rc = libssh2_session_last_errno(m_session->ssh);
    const Step step = requestDone(rc, QString());
    if (step != Step::Continue)
        return step;
    return fail(contextOf(Phase::OpenFile), QStringLiteral("cannot create %1: %2")
                                                 .arg(QString::fromUtf8(m_storedName), sftpStatus()));
}

// Tops the buffer up from the local file; false when the file cannot be read.
bool SftpClient::fillBuffer()
{
    // With the start at 5 MiB and the end at 8 MiB, 3 MiB move to the front and 5 MiB become free
    // for reading. The bytes must stay unchanged until confirmed, because sendFile() names them to
    // libssh2 again.
    if (m_bufferStart >= SendWindow) { // keep the unconfirmed bytes at the front
        std::memmove(m_buffer.data(), m_buffer.constData() + m_bufferStart, size_t(m_bufferEnd - m_bufferStart));
        m_bufferEnd -= m_bufferStart;
        m_bufferStart = 0;
    }
    // Reads only when less than a full window is left, but then as much as fits, which keeps the
    // number of reads small.
    while (!m_fileRead && m_bufferEnd - m_bufferStart < SendWindow && m_bufferEnd < BufferCapacity) {
        const ssize_t got = ::read(m_fd, m_buffer.data() + m_bufferEnd, size_t(BufferCapacity - m_bufferEnd));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0) {
            m_fileRead = true;
            // The identity is taken at the end of reading, from the open descriptor, so it belongs
            // to the file that was read even if its path now leads to another one.
            m_sentFile = FileIdentityOf(m_fd);
        }
        m_bufferEnd += got;
    }
    return true;
}

SftpClient::Step SftpClient::sendFile()
{
    for (;;) {
        if (!fillBuffer())
            return failUpload(QStringLiteral("cannot read local file ") + QFile::decodeName(m_localFile));
        const qsizetype waiting = std::min(m_bufferEnd - m_bufferStart, SendWindow);
        // fillBuffer() leaves nothing waiting only when the local file has ended and every byte of
        // it was confirmed, so the handle can be closed now.
        if (waiting == 0) {
            Q_EMIT protocolLine(QStringLiteral("< OK %1 bytes").arg(m_sent));
            Q_EMIT protocolLine(QStringLiteral("> CLOSE %1").arg(QString::fromUtf8(m_storedName)));
            setPhase(Phase::CloseFile);
            return Step::Continue;
        }
        const qsizetype handed = bytesToHandOver(waiting);
        if (handed == 0)
            return waitForTokens();
        const ssize_t rc = libssh2_sftp_write(m_session->file, m_buffer.constData() + m_bufferStart, size_t(handed));
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return Step::Wait;
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            Q_EMIT protocolLine(QStringLiteral("< ") + sftpStatus());
            return failUpload(QStringLiteral("write refused after %1 bytes: %2").arg(m_sent).arg(sftpStatus()));
        }
        if (rc < 0)
            return failSession(contextOf(Phase::Sending), int(rc));
        // The result counts confirmed bytes, often fewer than were handed over. If 4194304 were
        // handed over and 90000 confirmed, the next call starts at byte 90000 and names the other
        // 4104304 again, with new bytes behind them.
        m_bufferStart += rc;
        m_sent += rc;
        progress();
        // The signal needs its class name, since SftpClient::progress(), which restarts the
        // time-out, hides it. The offset includes bytes taken over from an earlier attempt.
        if (rc > 0)
            Q_EMIT UploadTransport::progress(m_sent);
    }
}

// libssh2 makes every byte it is given into write requests at once and skips, in later calls,
// what it has already made; so the bytes from the first unconfirmed one that a call names are
// those it may send. Under a rate limit that is what it had before and what the bucket grants
// now.
qsizetype SftpClient::bytesToHandOver(qsizetype waiting)
{
    qint64 handed = waiting;
    if (m_rateLimit) {
        // With 1000 bytes confirmed, 5000 handed over and 10000 waiting, 4000 are already paid for
        // and the bucket is asked for 6000. If it grants 2500, the call names 6500 and
        // m_handedOver becomes 7500. The floor of 0 covers a resumed upload, where m_sent starts
        // ahead of m_handedOver.
        handed = std::max<qint64>(m_handedOver - m_sent, 0);
        if (waiting > handed)
            handed += m_rateLimit->take(waiting - handed);
    }
    m_handedOver = std::max(m_handedOver, m_sent + handed);
    return qsizetype(handed);
}

// Everything given to libssh2 is confirmed and the bucket is empty: the socket has nothing to
// say until the bucket's refill goes on.
SftpClient::Step SftpClient::waitForTokens()
{
    m_session->readable->setEnabled(false);
    m_session->writable->setEnabled(false);
    return Step::Stop;
}

void SftpClient::onTokensRefilled()
{
    // A refill can arrive in any phase, as the bucket knows nothing of them. If the upload was
    // waiting for the socket instead, the extra round does no harm: libssh2 answers EAGAIN again.
    if (m_phase == Phase::Sending)
        advance();
}

void SftpClient::setRateLimit(TokenBucket *bucket)
{
    FollowRateLimit(m_rateLimit, bucket, this, &SftpClient::onTokensRefilled);
}

SftpClient::Step SftpClient::closeFile()
{
    const int rc = libssh2_sftp_close_handle(m_session->file);
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Wait;
    // The null handle also tells failUpload() that no writes are in flight any more, so the
    // session can be kept for removing the temporary file.
    m_session->file = nullptr; // freed whatever the answer
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    if (rc != 0)
        return failUpload(QStringLiteral("the server did not store the file: ") + sftpStatus());
    // A resumed upload is checked even when size checks are off, because its first part was stored
    // by an earlier attempt and only the total shows that the two parts fit together.
    if (m_sizeCheck || m_resumeOffset > 0) {
        Q_EMIT protocolLine(QStringLiteral("> STAT ") + QString::fromUtf8(m_storedName));
        setPhase(Phase::SizeCheck);
        return Step::Continue;
    }
    return concludeUpload();
}

SftpClient::Step SftpClient::sizeCheck()
{
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = libssh2_sftp_stat_ex(m_session->sftp, m_storedName.constData(), unsigned(m_storedName.size()),
                                        LIBSSH2_SFTP_STAT, &attributes);
    const bool sized = attributes.flags & LIBSSH2_SFTP_ATTR_SIZE;
    const Step step = requestDone(rc, sized ? QStringLiteral("OK %1 bytes").arg(attributes.filesize)
                                            : QStringLiteral("OK without a size"));
    if (step != Step::Continue)
        return step;
    if (rc != 0)
        return failUpload(QStringLiteral("size check answered ") + sftpStatus());
    // m_sent started at the resume offset, so the whole file is compared: 400 bytes found and 600
    // sent must give 1000 on the server.
    if (!sized || attributes.filesize != quint64(m_sent))
        return failUpload(sized ? QStringLiteral("the server holds %1 bytes, %2 were sent").arg(attributes.filesize).arg(m_sent)
                                : QStringLiteral("the server names no size"));
    return concludeUpload();
}

SftpClient::Step SftpClient::concludeUpload()
{
    // A direct upload already has its final name and is complete here.
    if (m_storedName == m_hostFile)
        return finish(QString());
    Q_EMIT protocolLine(QStringLiteral("> RENAME %1 %2").arg(QString::fromUtf8(m_storedName), QString::fromUtf8(m_hostFile)));
    setPhase(Phase::Rename);
    return Step::Continue;
}

// SFTP version 3 renames only to a free name (OpenSSH's sftp-server refuses an existing
// target); then the target is removed and the rename repeated once.
SftpClient::Step SftpClient::rename()
{
    const int rc = libssh2_sftp_rename_ex(m_session->sftp, m_storedName.constData(), unsigned(m_storedName.size()),
                                          m_hostFile.constData(), unsigned(m_hostFile.size()),
                                          LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC
                                              | LIBSSH2_SFTP_RENAME_NATIVE);
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    if (rc == 0) {
        // The file now bears its final name, so finish() must not report it as left behind.
        m_tempFileOnServer = false;
        return finish(QString());
    }
    // The flag bounds the chain: rename refused, target removed, rename tried again. A second
    // refusal ends the upload instead of starting another removal.
    if (m_renameRetried)
        return failUpload(QStringLiteral("rename refused: ") + sftpStatus());
    m_renameRetried = true;
    return announceRemoval(m_hostFile, Phase::RemoveTarget);
}

SftpClient::Step SftpClient::removeTarget()
{
    const int rc = sendRemove(m_hostFile);
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    // A target that does not exist is refused here as well; the rename then failed for some other
    // reason and repeating it would not help. The old file is gone from this point on, until the
    // repeated rename puts the new one in its place.
    if (rc != 0)
        return failUpload(QStringLiteral("cannot replace %1: %2").arg(QString::fromUtf8(m_hostFile), sftpStatus()));
    Q_EMIT protocolLine(QStringLiteral("> RENAME %1 %2").arg(QString::fromUtf8(m_storedName), QString::fromUtf8(m_hostFile)));
    setPhase(Phase::Rename);
    return Step::Continue;
}

// An upload that failed with the session standing: a temporary file goes first. A file still
// open has requests in flight that cannot be taken back, so the session ends with it.
SftpClient::Step SftpClient::failUpload(const QString &error)
{
    // The failure is logged at once, before the removal's own lines; finish() later hands over the
    // error without logging it again.
    Q_EMIT protocolLine(QStringLiteral("! ") + contextOf(Phase::Upload) + error);
    if (m_session->file != nullptr)
        teardown();
    // Without a session the temporary file cannot be removed, and finish() reports it as left. In
    // a direct upload the stored name is the target itself, which is left as it is.
    if (!m_session || m_storedName == m_hostFile)
        return finish(error);
    // Kept while the removal runs, so that the operation ends with the upload's error and not with
    // the removal's answer.
    m_pendingError = error;
    return announceRemoval(m_storedName, Phase::RemoveTempFile);
}

SftpClient::Step SftpClient::removeTempFile()
{
    const int rc = sendRemove(m_storedName);
    const Step step = requestDone(rc, QStringLiteral("OK"));
    if (step != Step::Continue)
        return step;
    // Reached only with an answer from the server. If the link breaks during the removal, the flag
    // is still set and the file is reported as left.
    m_tempFileOnServer = false;
    return finish(std::exchange(m_pendingError, QString()));
}

// --- quit -----------------------------------------------------------------------------------

bool SftpClient::Quit()
{
    return start(Phase::Quit);
}

SftpClient::Step SftpClient::startQuit()
{
    // Quitting without a connection succeeds, so callers need not ask first; teardown() drops what
    // a failed Connect may have left.
    if (!Connected()) {
        teardown();
        return finish(QString());
    }
    Q_EMIT protocolLine(QStringLiteral("> QUIT"));
    setPhase(Phase::SftpEnd);
    return Step::Continue;
}

SftpClient::Step SftpClient::endSftp()
{
    if (m_session->sftp != nullptr) {
        // Only EAGAIN matters here, since any other result leads to the disconnect anyway. The
        // pointer is cleared below so that the Session's destructor does not shut the channel down
        // a second time.
        if (libssh2_sftp_shutdown(m_session->sftp) == LIBSSH2_ERROR_EAGAIN)
            return Step::Wait;
        m_session->sftp = nullptr;
    }
    setPhase(Phase::Disconnect);
    return Step::Continue;
}

SftpClient::Step SftpClient::disconnect()
{
    // An error in sending the goodbye is not a failure, as the connection is closed either way.
    // Once a Quit is under way, only the time-out can make it fail.
    const int rc = libssh2_session_disconnect_ex(m_session->ssh, SSH_DISCONNECT_BY_APPLICATION, "Goodbye", "");
    if (rc == LIBSSH2_ERROR_EAGAIN)
        return Step::Wait;
    Q_EMIT protocolLine(QStringLiteral("< closed"));
    teardown();
    return finish(QString());
}
