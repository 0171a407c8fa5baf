#pragma once

#include "common/localfile.h"
#include "common/net/failure.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class TokenBucket;

// One file to send: where it lies here, where it goes on the server, and how it is sent.
struct FileUpload {
    QByteArray localPath;
    QByteArray hostPath;
    bool tempName = false;  // upload under a temporary name in the same folder, then rename
    bool sizeCheck = false; // the server's size of the stored file must be the bytes sent
    // With tempName: a transfer cut off keeps its temporary file for a later attempt (where the
    // server can take up a cut-off file), and the caller remembers it (leftTempFile()).
    bool keepCutOff = false;
    // With tempName: the temporary file an earlier attempt left beside hostPath (its remote
    // path; empty: none), and whether the local file is still the one that attempt sent. Then
    // the upload goes on from the temporary file's size when the server holds no more than the
    // local file; otherwise the leftover is deleted and the whole file sent.
    QByteArray leftTempFile{};
    bool resume = false;
};

// What a job run needs of a file transfer protocol. Every operation starts and returns at once:
// false when it was refused (another one runs; no finished() follows), true when it was started,
// and a started operation ends with exactly one finished(), never inside the call that started
// it. The failure is empty exactly after a successful operation.
class UploadTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setJob(const Job &job) = 0; // server, port, account, protocol options
    virtual QString hostName() const = 0;
    virtual bool Connected() const = 0;
    virtual bool Connect() = 0; // connect and log in
    virtual bool MakeDirectory(const QByteArray &hostPath) = 0;
    virtual bool Upload(const FileUpload &file) = 0;
    // Deletes a file on the server; one that is not there counts as deleted. A refusal fails
    // without a "! " line of its own (the server's answer is in the log): what it means is the
    // caller's to say.
    virtual bool RemoveFile(const QByteArray &hostPath) = 0;
    virtual bool Quit() = 0;
    // Ends the running operation at once and without finished().
    virtual void abort() = 0;
    // Like abort(), and the connection is closed too.
    virtual void close() = 0;
    // The local file as the last successful upload read it.
    virtual std::optional<FileIdentity> sentFile() const = 0;
    // The last operation ended the session because the server's replies fell out of step with
    // the requests; a new Connect() starts afresh.
    virtual bool endedOutOfStep() const = 0;
    // The temporary file the last upload (or the one abort() ended) left on the server: its
    // remote path; empty when it left none or it is deleted before the next QUIT.
    virtual QByteArray leftTempFile() const = 0;

    // The job's rate limit, shared by its connections; none unless set. A transport that cannot
    // pace its data sends at full speed.
    virtual void setRateLimit(TokenBucket *bucket) { Q_UNUSED(bucket) }

Q_SIGNALS:
    void protocolLine(const QString &line);
    void finished(bool ok, const Failure &failure);
    // During an upload, whenever data has left: the bytes of the file sent so far.
    void progress(qint64 sent);
    // An upload under a temporary name starts to store this remote file, read from the local
    // file as `source` says; sent before the first byte of the file leaves.
    void tempFileStarted(const QByteArray &tempPath, const FileIdentity &source);
};

// Hands one file's paths and options to the setters of a client that has them.
template <typename Client>
void SetUploadOf(Client &client, const FileUpload &file)
{
    client.setLocalFileName(file.localPath);
    client.setHostFileName(file.hostPath);
    client.setTempName(file.tempName);
    client.setSizeCheck(file.sizeCheck);
    client.setResume(file.keepCutOff, file.leftTempFile, file.resume);
}

// The failure a client's "! " line tells, from the line's context ("Upload failed: ", with the
// separator before the reason; empty when the line has none) and the reason.
Failure FailureOf(const QString &lineContext, const QString &reason);

// The transport a job's server speaks.
std::unique_ptr<UploadTransport> MakeTransport(const Job &job, QObject *parent = nullptr);
