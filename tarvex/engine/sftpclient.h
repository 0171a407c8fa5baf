#pragma once

#include "common/localfile.h"
#include "engine/uploadtransport.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <initializer_list>
#include <memory>
#include <optional>

class QHostInfo;

// SFTP client for uploads (SSH file transfer, protocol version 3, over libssh2), as a state
// machine on socket notifiers: libssh2 runs non-blocking and each call that would block is
// repeated when the socket is ready for what libssh2 waits for.
//
// Its operations and signals are those of FtpClient, so a job drives either the same way:
// every operation starts and returns at once (true when started, false when refused because
// another one runs; the refusal is a "! " line and brings no finished()), and a started
// operation ends with exactly one finished(ok, failure), never inside the call that started it.
// Each request is reported as a "> " line and its status as a "< " line; local failures as
// "! " lines, whose texts for connect, login and upload contain the word "failed". Nothing
// secret (password, passphrase, key) ever appears in a line.
//
// Connect checks the server's host key before anything of the user is sent: with a pinned
// fingerprint exactly that key is accepted, without one a key listed for the host in the
// known_hosts file; anything else ends the connect with "! Connect failed: host key check
// failed: ... (<type> SHA256:...)". The login tries the key file first when one is set, then
// the password by the "password" method and then by "keyboard-interactive", as the server
// offers them.
//
// An operation that makes no progress for the time-out (15 s unless set; a finished request
// or data the server took counts as progress) is abandoned with the error "426 Timeout" and
// the session is closed. Every wait is bounded by it; the sizes of what a server sends are
// bounded by libssh2's packet limits and by the lengths the client shows. A connection that
// breaks or cannot be made fails with a reason that says so ("The server closed the
// connection: ...", or the system's words for the connect), so a caller can tell a lost link
// from a refusal.
class SftpClient : public UploadTransport {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 15000;

    explicit SftpClient(QObject *parent = nullptr);
    ~SftpClient() override;

    // Server, port, account, pinned host key and key file of the job.
    void setJob(const Job &job) override;
    void setHostName(const QString &host);
    QString hostName() const override;
    // The port as stored in a job: blank means 22; anything but a number 1..65535 makes Connect
    // fail with a message naming it.
    void setPort(const QString &port);
    void setUserName(const QString &user);
    void setPassword(const QString &password);
    // A private key in OpenSSH format and its passphrase (empty: none). No key file: password
    // authentication only.
    void setKeyFile(const QByteArray &path);
    void setKeyPassphrase(const QString &passphrase);
    // The one host key to accept, as `ssh-keygen -lf` prints it ("SHA256:" + base64). Empty: the
    // known_hosts file decides.
    void setHostKey(const QString &fingerprint);
    void setKnownHostsFile(const QString &path); // ~/.ssh/known_hosts unless set; only read
    void setLocalFileName(const QByteArray &path);
    void setHostFileName(const QByteArray &remotePath); // the whole remote path
    void setTimeout(int milliseconds);
    // Upload under a temporary name "<host file name>.<8 hex digits>.part" in the same folder
    // (opened exclusively, so it never overwrites anything), then rename it to the host file
    // name; when the server refuses the rename because the target exists, the target is
    // removed and the rename repeated. Off unless set.
    void setTempName(bool on);
    // After the file is closed (and before the rename), the server's size of the stored file
    // must be exactly the bytes sent. Off unless set.
    void setSizeCheck(bool on);
    // The file's data goes out no faster than the bucket lets it; without one as fast as the
    // link and the server take it.
    void setRateLimit(TokenBucket *bucket) override;
    // Resuming, with a temporary name (see FileUpload): leftTempFile names an earlier attempt's
    // temporary file; with resume, a stat of it tells its size, and when that is no more than
    // the local file's, it is opened for writing without truncation and the rest is written
    // from there (the size then checked before the rename). Otherwise it is removed (its status
    // does not matter) and the whole file sent under a new name. A transfer cut off leaves its
    // temporary file anyway, as the session ends with it, so keepCutOff changes nothing here.
    void setResume(bool keepCutOff, const QByteArray &leftTempFile, bool resume);

    bool Connected() const override; // an SSH session is open (also after a refused login)
    bool isBusy() const { return m_phase != Phase::Idle; }

    // Connects, checks the host key, logs in and starts the SFTP subsystem. After a refused
    // login the session stays open.
    bool Connect() override;
    // Creates the folder named by the host file name. A folder that exists already is no
    // failure ("< " line says so); anything else that is not a folder afterwards is.
    bool MakeDirectory();
    bool MakeDirectory(const QByteArray &hostPath) override;
    // Removes the file at the path; one the server does not have (no such file or path) counts
    // as removed, another refusal is quiet.
    bool RemoveFile(const QByteArray &hostPath) override;
    // Sends the local file to the host file name (created or truncated; exclusively under a
    // temporary name). The local file is held open from the first to the last byte, refused
    // when another process writes it. Succeeds only when the server confirmed every write and
    // the close (and, when set, the size check and the rename). A failed upload under a
    // temporary name removes the temporary file when the session still stands.
    bool Upload();
    // Sets the file's paths and options, then as Upload().
    bool Upload(const FileUpload &file) override;
    bool Quit() override; // ends the session politely when there is one, nothing otherwise
    // Ends the running operation at once and without finished(). An SFTP request cannot be
    // taken back half-way, so the session is closed with it (a temporary file of an upload it
    // ended stays on the server).
    void abort() override;
    void close() override; // like abort(); for symmetry with FtpClient

    QString ErrorMessage() const { return m_error; }
    // The host key the last connect was offered ("ssh-ed25519 SHA256:..."), for a user to
    // compare and pin; empty before the key exchange.
    QString offeredHostKey() const { return m_offeredHostKey; }
    // The offered host key when the last connect failed because the check refused it, else empty.
    QString rejectedHostKey() const { return m_hostKeyRejected ? m_offeredHostKey : QString(); }
    // The local file as the last successful upload read it, when its last byte was read.
    std::optional<FileIdentity> sentFile() const override { return m_sentFile; }
    // Every request has its own answer: a session never falls out of step.
    bool endedOutOfStep() const override { return false; }
    QByteArray leftTempFile() const override { return m_leftTempFile; }

private:
    enum class Phase {
        Idle, Connect, Resolving, TcpConnecting, Handshake, AuthMethods, AuthKey, AuthPassword, AuthKeyboard,
        SftpStart, MakeDirectory, CreateFolder, StatFolder, Upload, OpenFile, Sending, CloseFile, SizeCheck,
        Rename, RemoveTarget, RemoveTempFile, Quit, SftpEnd, Disconnect, ResumeStat, RemoveLeftover,
        RemoveFile, RemoveRequest
    };
    enum class Step { Continue, Wait, Stop };
    struct Session;

    bool start(Phase phase);
    void setPhase(Phase phase);
    void progress();
    void advance();
    Step runPhase();
    Step finish(QString error);
    void settleLeftTempFile();
    Step fail(const QString &context, const QString &error);
    Step failSession(const QString &context, int rc); // libssh2 reported a session-level error
    QString contextOf(Phase phase) const;
    void teardown();
    void watchSocket();
    void onTimeout();

    // Connect.
    Step startConnect();
    void onHostFound(const QHostInfo &info);
    Step connectToNextAddress();
    Step connectFailed(int error);
    Step tcpConnected();
    Step handshake();
    Step authMethods();
    Step authKey();
    Step authPassword();
    Step authKeyboard();
    Step authAnswered(int rc, std::initializer_list<int> refusals);
    Step nextAuthMethod();
    Step sftpStart();

    // Folders and files.
    Step startMakeDirectory();
    Step startHostFileRequest(const QString &request, Phase phase);
    Step createFolder();
    Step statFolder();
    Step startRemoveFile();
    Step removeFile();
    Step announceRemoval(const QByteArray &path, Phase phase);
    Step startUpload();
    Step openFile();
    Step resumeStat();
    Step removeLeftover();
    Step openTempFile();
    Step sendFile();
    bool fillBuffer();
    qsizetype bytesToHandOver(qsizetype waiting);
    Step waitForTokens();
    void onTokensRefilled();
    Step closeFile();
    Step sizeCheck();
    Step rename();
    Step removeTarget();
    Step removeTempFile();
    Step concludeUpload();
    Step failUpload(const QString &error);

    // Quit.
    Step startQuit();
    Step endSftp();
    Step disconnect();

    Step requestDone(int rc, const QString &success);
    int sendRemove(const QByteArray &path); // the unlink request; its rc as requestDone takes it
    QString sftpStatus() const;
    QString sessionError() const;
    bool linkBroke(int rc) const;

    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QByteArray m_keyFile;
    QString m_keyPassphrase;
    QString m_hostKey;
    QString m_knownHostsFile;
    QByteArray m_localFile;
    QByteArray m_hostFile;
    bool m_tempName = false;
    bool m_sizeCheck = false;
    QString m_error;
    QString m_failureContext; // the context of the last "! " line
    QString m_offeredHostKey;
    bool m_hostKeyRejected = false;
    std::optional<FileIdentity> m_sentFile;

    Phase m_phase = Phase::Idle;
    QTimer m_idleTimer;
    QTimer m_kick; // runs a started operation from the event loop
    int m_lookupId = -1;
    QList<QHostAddress> m_addresses; // of the host name, still to try
    std::unique_ptr<Session> m_session;
    QStringList m_authMethods; // still to try, best first
    QString m_pendingError;    // the upload's failure while its temporary file is removed

    // The upload.
    QByteArray m_storedName; // the host file name or the temporary name
    int m_fd = -1;
    bool m_fileRead = false;   // the last byte of the local file is in the buffer
    QByteArray m_buffer;       // [m_bufferStart, m_bufferEnd) handed to libssh2, not yet confirmed
    qsizetype m_bufferStart = 0;
    qsizetype m_bufferEnd = 0;
    qint64 m_sent = 0;         // bytes the server confirmed
    qint64 m_handedOver = 0;   // bytes libssh2 has been given to send, confirmed or not
    QPointer<TokenBucket> m_rateLimit;
    bool m_renameRetried = false;

    // Resuming.
    QByteArray m_leftover; // an earlier attempt's temporary file, still to be taken up or removed
    bool m_resume = false;
    qint64 m_resumeOffset = 0;
    bool m_tempFileOnServer = false; // the temporary file was created or taken up and not removed
    QByteArray m_leftTempFile;       // what the last upload left on the server
};
