#pragma once

#include "engine/transferprogress.h"
#include "engine/uploadtransport.h"
#include "ledger/ledgerentry.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class TokenBucket;

// What a run is doing, for whoever shows it: connecting to the host as the user, or sending a
// local file to the host.
struct RunStatus {
    enum class Activity { Connecting, Sending };
    Activity activity = Activity::Connecting;
    QString host;
    QString user; // while connecting
    QString file; // while sending: the local path
};

// The retries of one run, shared by all its connections: a job's Retries counts per run,
// whichever connection needs them.
class RetryBudget {
public:
    void reset(int allowed)
    {
        m_allowed = allowed;
        m_used = 0;
        m_closed = false;
    }
    void close() { m_closed = true; } // a cancelled run retries nothing
    bool left() const { return !m_closed && m_used < m_allowed; }
    int take() { return ++m_used; } // the number of this retry, from 1
    int allowed() const { return m_allowed; }

private:
    int m_allowed = 0;
    int m_used = 0;
    bool m_closed = false;
};

// One file as a run hands it to a lane: where it lies here, where it goes on the server, and
// the server folders the lane makes before it, shortest first (those made earlier in the run
// left out).
struct LaneFile {
    QByteArray localPath;
    QByteArray remotePath;
    QList<QByteArray> foldersToMake;
    // The run keeps a ledger that remembers a cut-off transfer's temporary file (TempName jobs),
    // and what it remembers; the lane keeps `left` up to date as its attempts go.
    bool resumable = false;
    std::optional<PartialUpload> left{};
};

// A temporary file a cut-off upload left on the server for a local file that is gone since:
// the local path, the temporary file's remote path and its bare name as the ledger keeps it.
struct LaneLeftover {
    QByteArray localPath;
    QByteArray tempPath;
    QByteArray tempName;
};

// One connection of a job run: its own transport and login, and one file at a time, from the
// folders it needs to the upload's result. The run decides which file comes next, what the
// ledger says and when the lane logs out; the lane reports each step's end by a signal, never
// inside the call that started it.
//
// A transient failure (RetryPolicy) while a retry of the run is left is not written as a
// failure: the lane says that it retries, waits, reconnects when its connection is gone and goes
// on where the failure struck (the login, or the file from its remaining folders on). Only a
// failure no retry overcomes writes the lines held back.
class UploadLane : public QObject {
    Q_OBJECT
public:
    using TransportMaker = std::function<std::unique_ptr<UploadTransport>(const Job &job, QObject *parent)>;

    UploadLane(const Job &job, const TransportMaker &makeTransport, RetryBudget &retries, QObject *parent = nullptr);
    ~UploadLane() override;

    UploadTransport &transport() { return *m_transport; }
    // The file under way, or the last one; its foldersToMake are those not made yet.
    const LaneFile &file() const { return m_file; }
    // The leftover being deleted, or the last one.
    const LaneLeftover &leftover() const { return m_leftover; }
    // Grouped: the lane's lines are handed on together when its login, a folder's MKD, a file or
    // its logout ends (several lanes write one log); otherwise each line as it comes. Turning it
    // off hands on what is held.
    void setGrouped(bool on);
    void setRateLimit(TokenBucket *bucket);
    // Whether other lanes are logged in and take the files: then a login of this lane that the
    // server refuses or that cannot be made (a server's limit of connections) is not retried and
    // is no failure of the run; a note stands in the log for its failure line. None unless set.
    void setOthersCarryOn(std::function<bool()> othersCarryOn) { m_othersCarryOn = std::move(othersCarryOn); }

    // Connects and logs in; ready() follows, or ended() after a failed connect.
    void start();
    // Makes the file's folders, then uploads it; fileEnded() or fileDropped() follows.
    void send(const LaneFile &file);
    // Deletes the leftover on the server; leftoverEnded() follows. A deletion that fails leaves a
    // note in the log (not a failure: no file is lost) and is not retried within the run.
    void removeLeftover(const LaneLeftover &leftover);
    // QUIT when connected; ended() follows.
    void logOut();
    // A cancel: the operation under way is dropped at once, a retry's wait too, and the lines it
    // held back are forgotten.
    void abort();
    // After abort(): QUIT when the connection is there (true; ended() follows), else the lane is
    // closed and has ended (false, no signal).
    bool quitAfterAbort();
    // Closes the connection at once; nothing follows.
    void close();
    // A failure line no end of its operation followed still counts when the run ends.
    void writeHeldFailureLines();

    bool isReady() const { return m_step == Step::Ready; } // logged in, waiting for a file
    bool hasEnded() const { return m_step == Step::Ended; }
    bool isLoggingIn() const { return !m_loggedIn && !hasEnded(); }
    bool isLoggedIn() const { return m_loggedIn && !hasEnded(); }
    // A file was handed to the lane and has not ended: a cancel cuts it off.
    bool hasFileUnderWay() const;

Q_SIGNALS:
    void linesWritten(const QStringList &lines);
    void statusChanged(const RunStatus &status);
    void transferProgress(const TransferProgress &progress);
    void ready(UploadLane *lane);
    // A folder's MKD has ended (whatever the server answered; one cut off with its session has
    // not ended and is made again).
    void folderMade(const QByteArray &hostPath);
    // An upload under a temporary name starts to store this remote file (see UploadTransport).
    void tempFileStarted(UploadLane *lane, const QByteArray &tempPath, const FileIdentity &source);
    // The upload has ended: error is empty when the server confirmed the file.
    void fileEnded(UploadLane *lane, const QString &error);
    // The deletion of a leftover has ended: removed when the server no longer has it.
    void leftoverEnded(UploadLane *lane, bool removed);
    // The local file went away while the lane waited for a retry: there is nothing to record.
    void fileDropped(UploadLane *lane);
    void ended(UploadLane *lane);

private:
    enum class Step { Idle, Connecting, Ready, Reconnecting, MakingFolder, Uploading, LoggingOut, WaitingToRetry,
                      RetryConnecting, RemovingLeftover, Ended };

    void operationFinished(bool ok, const Failure &failure);
    void loginEnded();
    void makeNextFolder();
    void startUpload();
    void uploadEnded(const QString &error);
    void leftoverRemovalEnded(bool removed);
    void noteTempFileStarted(const QByteArray &tempPath, const FileIdentity &source);
    void noteLeftTempFile();
    void becomeReady();
    void end();

    void writeLine(const QString &line);
    void handOnLines();
    void logTransportLine(const QString &line);
    bool mayRetry() const;
    bool retryAfter(bool ok, const Failure &failure);
    void resumeAfterWait();
    void resumeAfterRetry();
    bool retryTakesUpAFile() const { return m_retryFrom != Step::Connecting; }
    bool mayStepAside() const { return m_step == Step::Connecting && m_othersCarryOn && m_othersCarryOn(); }
    void stepAside();

    void startProgress();
    void reportProgress(qint64 sent);

    Job m_job;
    std::unique_ptr<UploadTransport> m_transport;
    RetryBudget &m_retries;
    Step m_step = Step::Idle;
    bool m_loggedIn = false;
    std::function<bool()> m_othersCarryOn;
    LaneFile m_file;
    LaneLeftover m_leftover;

    bool m_grouped = false;
    QStringList m_heldLines;        // grouped lines not handed on yet
    QStringList m_heldFailureLines; // a transient failure's lines while a retry is left
    QTimer m_retryTimer;
    Step m_retryFrom = Step::Idle; // the step the last retry goes back to

    TransferProgress m_progress;
    RateMeter m_rateMeter;
    QElapsedTimer m_progressClock;
    qint64 m_lastProgressNs = 0;
};
