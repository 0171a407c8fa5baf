#pragma once

#include "common/localfile.h"
#include "common/net/peertrust.h"
#include "common/net/commandchannel.h"
#include "engine/ftpdatachannel.h"
#include "engine/uploadtransport.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <optional>


// FTP client for uploads in active or passive mode (RFC 959, RFC 2428), as a state machine on
// socket signals. Every
// operation starts and returns at once: true when it was started, false when it was refused
// because another operation is still running (that refusal is reported as a "! " line and sets
// the error message, but it brings no finished()). A started operation ends with exactly one
// finished(ok, failure); the error message (the failure's reason) is empty exactly after a
// successful operation. Each command sent, each reply line received and each local failure is
// reported as a protocol line ("> ", "< ", "! "). The client's own failure lines for connect,
// login and upload contain the word "failed".
//
// An operation that makes no progress for the time-out (15 s unless set; every block of data
// that leaves starts it again) is abandoned: both connections are closed and the error message
// is "426 Timeout". Replies are bounded by the reply reader (line length, lines, bytes, and the
// same time-out from a reply's first byte); a broken bound ends the operation with a "! " line
// containing "failed" and closes the connection. No command is ever sent whose argument
// contains CR or LF. File names are bytes: they go into MKD and STOR unchanged and are shown
// decoded in the "> " lines.
//
// FTP over TLS (RFC 4217): explicit security asks "AUTH TLS" after the greeting and encrypts the
// control connection before USER (a refused AUTH TLS ends the connect, the password is never
// sent); implicit security speaks TLS from the first byte (port 990 unless set). After the login
// "PBSZ 0" and "PROT P" make every data connection TLS too, in both modes the client being the
// TLS client; each data connection resumes the control connection's TLS session, as servers
// demand. Every TLS peer is checked by PeerTrust; a refused certificate ends the operation with
// a "! ... TLS certificate check failed: ... (SHA-256 fingerprint ...)" line.
class FtpClient : public UploadTransport {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 15000;

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    // Server, port, account, passive mode, security and pinned fingerprint of the job.
    void setJob(const Job &job) override;
    void setHostName(const QString &host);
    QString hostName() const override;
    // The port as stored in a job: blank means 21 (990 with implicit TLS); anything but a number 1..65535 makes
    // Connect fail with a message naming it.
    void setPort(const QString &port);
    void setUserName(const QString &user);
    void setPassword(const QString &password);
    void setLocalFileName(const QByteArray &path);
    void setHostFileName(const QByteArray &remotePath); // the whole remote path for MKD and STOR
    void setTimeout(int milliseconds);
    // Passive mode: the client opens the data connection (EPSV, PASV when EPSV is refused).
    // Off unless set: the server connects back (PORT/EPRT).
    void setPassive(bool on);
    void setSecurity(FtpSecurity security); // None unless set
    // The SHA-256 fingerprint of the one server certificate to accept; empty: the system's
    // trusted certificates and the host name decide.
    void setPinnedFingerprint(const QString &fingerprint);
    // Upload under a temporary name "<host file name>.<8 hex digits>.part" in the same folder
    // (a name SIZE does not find), then RNFR/RNTO to the host file name; a rename refused with
    // 550 or 553 (the target exists) is followed by DELE of the target and a second rename.
    // Off unless set.
    void setTempName(bool on);
    // After the server confirmed the transfer (and before the rename), "SIZE" of the stored file
    // must name exactly the bytes sent. A server that does not know SIZE (500, 502, 504) or
    // refuses it (any other 5xx: a user who may store but not list) leaves its 226 alone to
    // decide; the first time on a connection a "! " line says so. Off unless set.
    void setSizeCheck(bool on);
    // Resuming, with a temporary name (see FileUpload): keepCutOff keeps the temporary file of a
    // transfer cut off (data connection lost, time-out, connection lost, abort) when the server
    // offers "REST STREAM" in its FEAT reply (asked once a connection, before the first such
    // upload). leftTempFile names an earlier attempt's temporary file: with resume and REST
    // STREAM, "SIZE" of it tells where to go on ("REST <size>", "STOR" to it), and SIZE then
    // checks the whole file before the rename; a leftover that cannot be taken up (no REST
    // STREAM, SIZE refused, more bytes than the local file, resume false) is deleted (its reply
    // does not matter) and the file sent whole under a new temporary name. None unless set.
    void setResume(bool keepCutOff, const QByteArray &leftTempFile, bool resume);
    void setRateLimit(TokenBucket *bucket) override;

    bool Connected() const override; // the control connection is open (also after a refused login)
    bool isBusy() const { return m_phase != Phase::Idle; }

    // Opens the control connection, reads the greeting, sends USER, PASS only after 331
    // (230 means logged in) and then "TYPE I". After a refused login the connection stays open.
    bool Connect() override;
    bool MakeDirectory(); // "MKD " + host file name; quiet about its failures
    bool MakeDirectory(const QByteArray &hostPath) override;
    // "DELE " + the path; a 550 (no such file) counts as deleted, other refusals are quiet.
    bool RemoveFile(const QByteArray &hostPath) override;
    // Active mode: listens on the control connection's local address, announces it with PORT
    // (EPRT on IPv6); only a caller from the server's address is taken as the data connection.
    // Passive mode: asks EPSV, or PASV after a 5xx to EPSV, and connects to the port the reply
    // names, always at the control connection's peer address (the address in a 227 reply is
    // ignored); a reply that does not name a port exactly fails the upload. Then sends
    // "STOR " + host file name and streams the local file. Succeeds only when every byte went
    // out, the data connection closed cleanly and the server answered 226 or 250 (and, when
    // set, the size check and the rename succeeded), and the local file is still the one it
    // opened (FileIdentity, checked at the end and before a rename; else "! Upload failed:
    // local file <path> changed while it was sent"). With a temporary name, an upload that fails
    // once the STOR has gone out sends DELE for the temporary file and waits for its reply (at
    // most the time-out) before it ends; a time-out closes the control connection after that.
    // Once EPSV has named a port on the connection, a later upload in the clear that does not
    // resume sends its STOR together with the EPSV and its data as soon as the connection is
    // there; one that fails before the server answered that STOR ends the session
    // (endedOutOfStep()), its temporary file left to leftTempFile().
    bool Upload();
    // Sets the file's paths and options, then as Upload().
    bool Upload(const FileUpload &file) override;
    bool Quit() override; // "QUIT" when connected, nothing otherwise; the connection is closed after it
    // Ends the running operation at once and without finished(); the data connection is
    // dropped, the control connection stays as it is (so a QUIT may follow). A temporary file
    // the upload may have left is deleted by the next Quit(), before its QUIT.
    void abort() override;
    // Ends the running operation like abort() and closes the control connection too.
    void close() override;

    QString ErrorMessage() const { return m_error; }
    // The server certificate the last failed check refused; null when the last connect (and
    // what followed it) did not fail on a certificate.
    QSslCertificate rejectedCertificate() const { return m_rejectedCertificate; }
    // The local file as the last successful upload read it, unchanged from its opening to the
    // upload's end; nothing before that.
    std::optional<FileIdentity> sentFile() const override { return m_sentFile; }
    // The last operation ended the session because the server's replies could no longer be
    // matched to the commands: it sent a reply that answers no command, or a reply was still owed
    // to a STOR the upload had given up. Every later reply would have been taken for the answer
    // to the command before it. A new Connect() starts in step again.
    bool endedOutOfStep() const override { return m_outOfStep; }
    QByteArray leftTempFile() const override { return m_leftTempFile; }

    // Where the client stands; changes are traced under the logging category "tarvex.ftp.phase".
    enum class Phase {
        Idle, Connecting, Greeting, AuthTls, ControlHandshake, User, Pass, Pbsz, Prot, Type, MakeDirectory,
        Port, Epsv, Pasv, DataConnecting, Stor, Sending, AwaitingFinalReply, Quit, Failing,
        TempNameProbe, SizeCheck, RenameFrom, RenameTo, DeleteTarget, RemoveTempFile, QuitRemovingTempFile,
        Features, ResumeProbe, DeleteLeftover, Rest,
        RemoveFile
    };
    Q_ENUM(Phase)

private:
    bool start(Phase phase, void (FtpClient::*starter)());
    void startConnect();
    void startMakeDirectory();
    void startRemoveFile();
    void sendOnHostFile(const QByteArray &verb);
    void startUpload();
    void startQuit();
    void setPhase(Phase phase);
    void finish(QString error); // by value: the text may live in the transfer it drops
    void fail(const QString &context, const QString &error);
    QString contextOf(Phase phase) const;
    void closeControl();
    void dropData();

    void handleReply(const ServerReply &reply);
    void handleGreeting(const ServerReply &reply);
    void handleAuthTls(const ServerReply &reply);
    void handleLogIn(const ServerReply &reply);
    void handleDataProtection(const ServerReply &reply);
    void sendUser();
    void handleTransferReply(const ServerReply &reply);
    void onConnected();
    void onControlEncrypted();
    void onControlLost(const QString &reason);
    void onChannelFailed(const QString &reason);
    void onTimeout();

    void endOutOfStep();

    bool usesTls() const { return m_security != FtpSecurity::None; }

    void handlePassiveReply(const ServerReply &reply);
    void connectDataSocket(quint16 port);
    void sendStor();
    void storNow();
    void sendStorCommand();
    bool pipelinesStor() const;
    bool awaitsPipelinedStor() const;
    void endSessionForOwedStor();
    void onDataReady();
    void onDataFailed(const QString &reason, const QSslCertificate &rejected);
    void onDataFinished(const QString &sendError);
    void concludeUpload();
    void openDataConnection();

    // The upload's end: temporary name, size check, rename, and the removal of a temporary file.
    void probeTempName();
    void confirmUpload();
    void renameTempFile();
    void completeUpload();
    bool failIfLocalFileChanged();
    void handleTempFileRemoval(const ServerReply &reply);
    void handleTempNameProbe(const ServerReply &reply);
    void handleSizeCheck(const ServerReply &reply);
    void handleRename(const ServerReply &reply);
    void noteSizeUnanswered();
    void removeTempFile(const QString &error);
    void endTempFileRemoval();

    // Resuming a cut-off upload.
    void startTempNameUpload();
    void takeUpLeftover();
    void handleFeatures(const ServerReply &reply);
    void handleResumeProbe(const ServerReply &reply);
    void deleteLeftover();
    bool keepsCutOffFile() const;

    QString m_host;
    QString m_port;
    QString m_user;
    QString m_password;
    QByteArray m_localFile;
    QByteArray m_hostFile;
    bool m_passive = false;
    FtpSecurity m_security = FtpSecurity::None;
    QSslCertificate m_rejectedCertificate;
    bool m_tempName = false;
    bool m_sizeCheck = false;
    QString m_error;
    QString m_failureContext; // the context of the last "! " line
    std::optional<FileIdentity> m_sentFile;

    Phase m_phase = Phase::Idle;
    bool m_starting = false; // inside the call that starts an operation
    QString m_deferredError;
    CommandChannel m_channel; // the control connection
    QTimer m_deferredFailure;
    FtpDataChannel *m_data = nullptr; // the data connection of the upload under way
    QPointer<TokenBucket> m_rateLimit;
    std::optional<ServerReply> m_finalReply; // the server's reply that ends the transfer
    QString m_sendError;                    // why the data did not all arrive; empty when it did
    bool m_outOfStep = false;

    // The upload's end.
    QByteArray m_storedName;        // where STOR goes: the host file name or a temporary name
    int m_tempNameTries = 0;
    bool m_tempFileOnServer = false; // a STOR to the temporary name went out and nobody removed it
    bool m_renameRetried = false;
    bool m_closeAfterRemoval = false; // the upload timed out: the session ends after the DELE
    QString m_pendingError;           // the upload's failure while its temporary file is removed
    QByteArray m_leftoverTempFile;    // left by abort(); Quit() deletes it
    bool m_sizeUnknown = false;       // the server refused SIZE on this connection
    bool m_sizeNoticeGiven = false;

    // Resuming.
    bool m_keepCutOff = false;
    QByteArray m_leftover;          // an earlier attempt's temporary file, still to be taken up or deleted
    bool m_resume = false;
    bool m_featuresAsked = false;   // FEAT has been answered on this connection
    bool m_restStream = false;      // ... and named "REST STREAM"
    qint64 m_resumeOffset = 0;      // where the upload under way goes on in its temporary file

    bool m_extendedPassiveWorks = false; // EPSV has named a port on this connection
    bool m_storPipelined = false;        // the upload under way sent its STOR with its EPSV
    QByteArray m_leftTempFile;      // what the last upload left on the server
};
