#pragma once

#include "common/textlog.h"
#include "engine/runstatusfile.h"
#include "engine/tokenbucket.h"
#include "engine/transferprogress.h"
#include "engine/uploadtransport.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// What a run is doing, for whoever shows it: connecting to the host as the user, or sending a
// local file to the host.
struct RunStatus {
    enum class Activity { Connecting, Sending };
    Activity activity = Activity::Connecting;
    QString host;
    QString user; // while connecting
    QString file; // while sending: the local path
};

// Runs one job against its server: logs in, uploads the job's file or the files of its folder
// that the upload ledger lets through, logs out. Owns the transport (made for each run's job),
// the FTP log and the job log. Everything it has to say goes to the logs, the status line (statusChanged) and
// the upload ledger; it never asks the user.
//
// A run is a chain of transport operations, each started when the one before has ended; nothing
// waits. The source is walked first into a list of paths (the file system's bytes), then one
// file is sent per completion.
class JobRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int LogCap = 300;
    static constexpr int CancelQuitMs = 1000; // how long a cancelled run waits for QUIT's reply
    // The ledger's error for an upload that a cancel cut off, so the next run sends it again.
    static inline const QString CancelledUploadText = QStringLiteral("Upload cancelled");

    using TransportMaker = std::function<std::unique_ptr<UploadTransport>(const Job &job, QObject *parent)>;

    explicit JobRunner(QObject *parent = nullptr);

    // How each run's transport is made; MakeTransport unless set.
    void setTransportMaker(TransportMaker maker) { m_makeTransport = std::move(maker); }
    // The transport of the run under way or of the last one.
    UploadTransport &transport() { return *m_transport; }
    TextLog &ftpLog() { return m_ftpLog; } // FTPLog: every run since the start
    TextLog &jobLog() { return m_jobLog; } // JobLog: the lines of the job being run

    // Starts the job's run and returns at once. False when nothing was started: a run is under
    // way, or the job is not active (then nothing is logged and no connection is made). A
    // started run always ends with runFinished.
    bool RunJob(const Job &job);
    // Ends the run at any point: the operation under way is dropped (an upload it cut off is
    // recorded as failed), QUIT is sent when connected (after a DELE of the temporary file a
    // TempName upload left) and awaited for CancelQuitMs at most, then the connection is closed
    // and the run ends as usual (possibly before this returns).
    void cancel();
    bool isRunning() const { return m_step != Step::Idle; }
    // Bypassed for "tarvex debug"; the ledger is kept unless told otherwise.
    void setLedgerUse(UploadLedger::LedgerUse use) { m_ledgerUse = use; }

    // Each run's summary is written to this status file when the run ends; none is kept when
    // the path is empty (the default).
    void recordRunsIn(const QString &statusFilePath) { m_statusFilePath = statusFilePath; }
    // The summary of the run under way or of the last one.
    const RunSummary &runSummary() const { return m_summary; }

    // The relative remote folder the MKD commands were sent for last; cleared when a run begins.
    QString lastRemoteFolder() const { return QString::fromUtf8(m_lastRemoteFolder); }

public Q_SLOTS:
    void logProtocolLine(const QString &line); // one protocol line of the client (secrets come masked)

Q_SIGNALS:
    void statusChanged(const RunStatus &status);
    // Emitted after logging out, before the end lines: the ledger viewer refreshes when it
    // shows this job.
    void runEnding(const QString &jobName);
    // The run has ended; jobLog is its log from the begin line to the end line (the last
    // LogCap lines of a long run). failed: a failure line was written at any point of the run,
    // also one that no longer fits in jobLog, or a ledger write failed.
    void runFinished(const QString &jobName, const QStringList &jobLog, bool failed);
    // A ledger write failed: the run was ended (after QUIT). Emitted once, after runFinished.
    void runError(const QString &message);
    // How far the file under way has come: for files above TransferProgress::ProgressThreshold,
    // a few times a second while it is sent and once at its last byte.
    void transferProgress(const TransferProgress &progress);

private:
    enum class Step { Idle, ClosingEarlierSession, Connecting, Reconnecting, MakingFolder, Uploading, LoggingOut, Cancelling,
                      WaitingToRetry, RetryConnecting };

    void operationFinished(bool ok, const Failure &failure);
    void useTransportFor(const Job &job);
    void connectToServer();
    void transferSource();
    void FTPCopyFolder(const QByteArray &folder);
    void sendNextFile();
    bool FTPCopyFile(const QByteArray &localPath);
    void makeNextFolder();
    void reconnect();
    void startUpload();
    void recordUpload(const QString &error);
    void rememberTempFile(const QByteArray &tempPath, const FileIdentity &source);
    void deleteSentSource();
    void stopWithError(const QString &message);
    void logOut();
    void endRun();
    void finishSummary(bool failed, bool ledgerFailed);
    void compactWrittenLedgers();
    QByteArray relativeFolderOf(const QByteArray &localPath) const;

    // Retries within a run: a transient failure's "! ... failed" line is held back while a
    // retry is left; the retry line stands in its place, and only a failure no retry overcomes
    // writes the held line.
    void logTransportLine(const QString &line);
    bool mayRetry() const;
    bool retryAfter(bool ok, const Failure &failure);
    void writeHeldFailureLines();
    void resumeAfterWait();
    void resumeRun();
    bool fileUnderWay() const;

    void startProgress();
    void reportProgress(qint64 sent);

    TransportMaker m_makeTransport = MakeTransport;
    std::unique_ptr<UploadTransport> m_transport;
    TextLog m_ftpLog;
    TextLog m_jobLog;
    QTimer m_cancelTimer;

    Step m_step = Step::Idle;
    UploadLedger::LedgerUse m_ledgerUse = UploadLedger::LedgerUse::Kept;
    Job m_job;
    QByteArray m_sourceRoot; // the folder job's source with its separator; empty for one file
    QList<QByteArray> m_files;
    qsizetype m_nextFile = 0;
    QByteArray m_currentFile;
    QByteArray m_currentRemoteFile;
    QByteArray m_currentRelativeFolder;
    QList<QByteArray> m_foldersToMake;
    QSet<QByteArray> m_writtenLedgers; // compacted when the run ends
    QByteArray m_lastRemoteFolder;
    QString m_runError;
    bool m_failureSeen = false;
    bool m_cancelled = false;
    RunSummary m_summary;
    QString m_statusFilePath;

    QTimer m_retryTimer;
    int m_retriesUsed = 0;
    Step m_retryFrom = Step::Idle; // the step the last retry goes back to
    QStringList m_heldFailureLines;

    std::unique_ptr<TokenBucket> m_rateLimit; // the job's RateLimit, for the run under way
    TransferProgress m_progress;
    RateMeter m_rateMeter;
    QElapsedTimer m_progressClock;
    qint64 m_lastProgressNs = 0;
};
