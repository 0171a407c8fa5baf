#pragma once

#include "common/textlog.h"
#include "engine/runstatusfile.h"
#include "engine/tokenbucket.h"
#include "engine/transferprogress.h"
#include "engine/uploadlane.h"
#include "engine/uploadtransport.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Runs one job against its server: logs in, uploads the job's file or the files of its folder
// that the upload ledger lets through, logs out. Owns the FTP log and the job log and the run's
// connections (lanes, each with a transport made for the run's job). Everything it has to say
// goes to the logs, the status line (statusChanged) and the upload ledger; it never asks the user.
//
// A run is a chain of transport operations on each of its lanes, each started when the one
// before has ended; nothing waits. The first lane logs in, the source is walked into a list of
// paths (the file system's bytes), and each lane that is free takes the next file the ledger
// lets through. With Connections above 1 more lanes log in while files wait for one, up to that
// many. Each server folder is made once per run, and no file goes before the MKD of its folders
// has ended; a file whose folder another lane is still making waits, and a later one goes first.
// With more than one connection each lane's lines are written together when its login, a
// folder's MKD, a file or its logout ends, so the lines of one file stand together in the log.
// The walk also finds the temporary files that cut-off uploads left for files that are gone
// since (the ledger remembers them); a lane with no file to send deletes them on the server.
class JobRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int LogCap = 300;
    static constexpr int CancelQuitMs = 1000; // how long a cancelled run waits for QUIT's reply
    // The ledger's error for an upload that a cancel cut off, so the next run sends it again.
    static inline const QString CancelledUploadText = QStringLiteral("Upload cancelled");

    using TransportMaker = UploadLane::TransportMaker;

    explicit JobRunner(QObject *parent = nullptr);

    // How each lane's transport is made; MakeTransport unless set.
    void setTransportMaker(TransportMaker maker) { m_makeTransport = std::move(maker); }
    // The transport of the first lane of the run under way or of the last one.
    UploadTransport &transport() { return m_lanes.first()->transport(); }
    TextLog &ftpLog() { return m_ftpLog; } // FTPLog: every run since the start
    TextLog &jobLog() { return m_jobLog; } // JobLog: the lines of the job being run

    // Starts the job's run and returns at once. False when nothing was started: a run is under
    // way, or the job is not active (then nothing is logged and no connection is made). A
    // started run always ends with runFinished.
    bool RunJob(const Job &job);
    // Ends the run at any point: the operations under way are dropped (an upload they cut off
    // is recorded as failed), QUIT is sent on every connection still there (after a DELE of the
    // temporary file a TempName upload left) and awaited for CancelQuitMs at most, then the
    // connections are closed and the run ends as usual (possibly before this returns).
    void cancel();
    bool isRunning() const { return m_phase != Phase::Idle; }
    // Bypassed for "tarvex debug"; the ledger is kept unless told otherwise.
    void setLedgerUse(UploadLedger::LedgerUse use) { m_ledgerUse = use; }

    // Each run's summary is written to this status file when the run ends; none is kept when
    // the path is empty (the default).
    void recordRunsIn(const QString &statusFilePath) { m_statusFilePath = statusFilePath; }
    // The summary of the run under way or of the last one.
    const RunSummary &runSummary() const { return m_summary; }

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
    // How far a file under way has come: for files above TransferProgress::ProgressThreshold,
    // a few times a second while it is sent and once at its last byte.
    void transferProgress(const TransferProgress &progress);

private:
    enum class Phase { Idle, Running, Cancelling };

    // A file of the walk on its way to a lane: its remote path and every level of its folder
    // on the server, shortest first.
    struct WalkedFile {
        QByteArray localPath;
        QByteArray remotePath;
        QList<QByteArray> folders;
    };

    UploadLane *addLane();
    void discardLanes();
    void writeLines(const QStringList &lines);
    void laneReady();
    void laneFileEnded(UploadLane *lane, const QString &error);
    void laneFileDropped(UploadLane *lane);
    void laneLeftoverEnded(UploadLane *lane, bool removed);
    void folderMade(const QByteArray &hostPath);
    void laneEnded();

    void transferSource();
    void FTPCopyFolder(const QByteArray &folder);
    void findLeftoversIn(const QByteArray &folder, const QByteArray &onlyFile = {});
    std::optional<LaneLeftover> nextLeftoverFor(UploadLane &lane);
    void dispatch();
    void handFilesToReadyLanes();
    void openLanesForWaitingFiles();
    qsizetype lanesLoggingIn() const;
    std::optional<LaneFile> nextFile();
    std::optional<WalkedFile> nextFileOfTheWalk();
    WalkedFile walkedFile(const QByteArray &localPath) const;
    bool waitsForAFolder(const WalkedFile &file) const;
    LaneFile claimFolders(const WalkedFile &file);
    void releaseFolders(const LaneFile &file);
    bool nothingLeftToSend() const;
    QByteArray relativeFolderOf(const QByteArray &localPath) const;

    void recordUpload(UploadLane &lane, const QString &error);
    void rememberTempFile(UploadLane *lane, const QByteArray &tempPath, const FileIdentity &source);
    void deleteSentSource(UploadLane &lane);
    void stopWithError(const QString &message);
    void endRun();
    void finishSummary(bool failed, bool ledgerFailed);
    void compactWrittenLedgers();

    TransportMaker m_makeTransport = MakeTransport;
    QList<UploadLane *> m_lanes; // the run's lanes in the order they were opened; never empty
    TextLog m_ftpLog;
    TextLog m_jobLog;
    QTimer m_cancelTimer;

    Phase m_phase = Phase::Idle;
    UploadLedger::LedgerUse m_ledgerUse = UploadLedger::LedgerUse::Kept;
    Job m_job;
    QByteArray m_sourceRoot; // the folder job's source with its separator; empty for one file
    bool m_walked = false;
    QList<QByteArray> m_files;
    qsizetype m_nextFile = 0;
    QList<WalkedFile> m_waitingFiles; // let through by the ledger, not handed to a lane yet
    QList<LaneLeftover> m_leftovers;  // of sources gone, to be deleted on the server
    QSet<QByteArray> m_foldersMade;     // on the server, this run
    QSet<QByteArray> m_foldersUnderWay; // a lane is making them
    QSet<QByteArray> m_writtenLedgers; // compacted when the run ends
    QString m_runError;
    bool m_stopping = false; // a ledger write failed: no further file
    bool m_failureSeen = false;
    bool m_cancelled = false;
    RunSummary m_summary;
    QString m_statusFilePath;

    RetryBudget m_retries;
    std::unique_ptr<TokenBucket> m_rateLimit; // the job's RateLimit, for the run under way
};
