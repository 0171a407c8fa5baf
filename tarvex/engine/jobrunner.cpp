#include "engine/jobrunner.h"

#include "common/localfile.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "engine/resumeplan.h"
#include "engine/retrypolicy.h"
#include "ledger/uploadledger.h"

#include <QDateTime>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Separator = '/';

QString NowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QString BeginLine(const QString &jobName)
{
    return QStringLiteral("#### B E G I N - ") + jobName + QStringLiteral(" - ") + NowText()
           + QStringLiteral(" ####");
}

QString EndLine(const QString &jobName)
{
    return QStringLiteral("#### E N D     - ") + jobName + QStringLiteral(" - ") + NowText()
           + QStringLiteral(" ####");
}

// A folder entry as the walk sees it. Links to folders are not walked (they could lead in a
// circle); links to files are files.
struct FolderEntry {
    QByteArray name;
    bool isFolder = false;
    bool isFile = false;
};

FolderEntry EntryOf(const QByteArray &folder, const dirent &entry)
{
    FolderEntry result{QByteArray(entry.d_name)};
    const QByteArray path = folder + result.name;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0)
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_LNK) {
        struct stat info {};
        const bool target = ::stat(path.constData(), &info) == 0;
        result.isFile = !target || !S_ISDIR(info.st_mode);
    } else {
        result.isFolder = type == DT_DIR;
        result.isFile = type != DT_DIR;
    }
    return result;
}

// The entries of one folder in the order the file system gives them; the handle is closed
// before anything else happens.
QList<FolderEntry> EntriesOf(const QByteArray &folder)
{
    QList<FolderEntry> entries;
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return entries;
    while (const dirent *entry = ::readdir(listing))
        entries.append(EntryOf(folder, *entry));
    ::closedir(listing);
    return entries;
}

} // namespace

JobRunner::JobRunner(QObject *parent)
    : QObject(parent), m_ftpLog(LogCap, this), m_jobLog(LogCap, this)
{
    useTransportFor(Job());
    m_cancelTimer.setSingleShot(true);
    m_cancelTimer.setInterval(CancelQuitMs);
    connect(&m_cancelTimer, &QTimer::timeout, this, [this] {
        m_transport->close();
        endRun();
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &JobRunner::resumeAfterWait);
}

// The transport before may be the sender of the signal that got here: it goes later.
void JobRunner::useTransportFor(const Job &job)
{
    if (m_transport) {
        m_transport->disconnect(this);
        m_transport->close();
        m_transport.release()->deleteLater();
    }
    m_transport = m_makeTransport(job, this);
    connect(m_transport.get(), &UploadTransport::protocolLine, this, &JobRunner::logTransportLine);
    connect(m_transport.get(), &UploadTransport::finished, this, &JobRunner::operationFinished);
    connect(m_transport.get(), &UploadTransport::progress, this, &JobRunner::reportProgress);
    connect(m_transport.get(), &UploadTransport::tempFileStarted, this, &JobRunner::rememberTempFile);
    m_transport->setRateLimit(m_rateLimit.get());
}

void JobRunner::logProtocolLine(const QString &line)
{
    if (IsFailureLine(line)) {
        m_failureSeen = true;
        // What a cancel tears down is not the run's failure.
        if (m_summary.firstFailureLine.isEmpty() && !m_cancelled)
            m_summary.firstFailureLine = line.left(RunStatusFile::MaxFailureLineLength);
    }
    m_ftpLog.appendCapped(line);
    m_jobLog.appendCapped(line);
}

bool JobRunner::RunJob(const Job &job)
{
    if (isRunning() || !job.active)
        return false;
    m_job = job;
    m_runError.clear();
    m_failureSeen = false;
    m_cancelled = false;
    m_retriesUsed = 0;
    m_heldFailureLines.clear();
    m_rateLimit = m_job.RateLimit > 0 ? std::make_unique<TokenBucket>(qint64(m_job.RateLimit) * 1024) : nullptr;
    m_summary = RunSummary();
    m_summary.job = job.Title;
    m_summary.start = QDateTime::currentDateTimeUtc();
    // The MKD cache belongs to one session: another server or target folder needs its own.
    m_lastRemoteFolder.clear();
    m_jobLog.clear();
    m_ftpLog.append(BeginLine(m_job.Title));
    m_jobLog.append(BeginLine(m_job.Title));
    if (m_job.Source.isEmpty()) {
        // Its ledger would land in the working folder.
        logProtocolLine(QStringLiteral("! Run failed: the job names no source file or folder"));
        logOut();
    } else if (m_transport->Connected()) {
        m_step = Step::ClosingEarlierSession;
        m_transport->Quit();
    } else {
        connectToServer();
    }
    return true;
}

// Each step starts the next FTP operation when the one before has ended.
void JobRunner::operationFinished(bool ok, const Failure &failure)
{
    if (retryAfter(ok, failure))
        return;
    switch (m_step) {
    case Step::Idle:
        break;
    case Step::ClosingEarlierSession:
        connectToServer();
        break;
    case Step::Connecting:
        if (m_transport->Connected())
            transferSource();
        else
            logOut();
        break;
    case Step::MakingFolder:
        // An MKD cut off with its session is made again in the next one.
        if (!m_transport->endedOutOfStep())
            m_foldersToMake.removeFirst();
        makeNextFolder();
        break;
    case Step::Reconnecting:
        m_step = Step::MakingFolder;
        makeNextFolder();
        break;
    case Step::Uploading:
        recordUpload(failure.reason);
        break;
    case Step::LoggingOut:
    case Step::Cancelling:
        m_cancelTimer.stop();
        endRun();
        break;
    case Step::WaitingToRetry:
        break;
    case Step::RetryConnecting:
        if (m_transport->Connected())
            resumeRun();
        else if (m_retryFrom == Step::Connecting)
            logOut();
        else
            recordUpload(failure.reason);
        break;
    }
}

void JobRunner::connectToServer()
{
    useTransportFor(m_job);
    Q_EMIT statusChanged(RunStatus{RunStatus::Activity::Connecting, m_transport->hostName(), m_job.Username, {}});
    m_step = Step::Connecting;
    m_transport->Connect();
}

void JobRunner::transferSource()
{
    m_files.clear();
    m_nextFile = 0;
    const QByteArray source = QFile::encodeName(m_job.Source);
    if (IsFolderPath(m_job.Source)) {
        m_sourceRoot = source;
        FTPCopyFolder(source);
    } else {
        m_sourceRoot.clear();
        m_files.append(source);
    }
    sendNextFile();
}

// Lists the files of a folder, and with the job's Subfolders those below it, depth first in
// the order the file system gives them. Folders whose names begin with "." are not entered.
void JobRunner::FTPCopyFolder(const QByteArray &folder)
{
    const QByteArray withSeparator = folder.endsWith(Separator) ? folder : folder + Separator;
    for (const FolderEntry &entry : EntriesOf(withSeparator)) {
        if (entry.isFile)
            m_files.append(withSeparator + entry.name);
        if (m_job.Subfolders && entry.isFolder && !entry.name.startsWith('.'))
            FTPCopyFolder(withSeparator + entry.name);
    }
}

// Offers the listed files to the ledger one after the other and starts the first one it lets
// through; logs out when none is left.
void JobRunner::sendNextFile()
{
    while (m_nextFile < m_files.size()) {
        const QByteArray path = m_files.at(m_nextFile++);
        try {
            if (UploadLedger::CheckUpload(path, m_job.Title, m_ledgerUse))
                continue;
            if (m_ledgerUse == UploadLedger::LedgerUse::Kept)
                m_writtenLedgers.insert(UploadLedger::LedgerPathFor(path));
        } catch (const MessageError &error) {
            stopWithError(error.message());
            return;
        }
        if (FTPCopyFile(path))
            return;
    }
    logOut();
}

QByteArray JobRunner::relativeFolderOf(const QByteArray &localPath) const
{
    const qsizetype separatorBeforeName = localPath.lastIndexOf(Separator);
    if (m_sourceRoot.isEmpty() || !localPath.startsWith(m_sourceRoot)
        || separatorBeforeName < m_sourceRoot.size())
        return {};
    return localPath.mid(m_sourceRoot.size(), separatorBeforeName - m_sourceRoot.size());
}

// Starts one file: the remote folders it needs first, then the upload. False when there is
// nothing to send (no regular file at the path any more).
bool JobRunner::FTPCopyFile(const QByteArray &localPath)
{
    if (!FileIdentityOf(localPath)) // gone, or no regular file
        return false;
    m_currentFile = localPath;
    m_currentRelativeFolder = relativeFolderOf(localPath);
    const QByteArray target = m_job.Folder.toUtf8() + Separator;
    m_currentRemoteFile = m_currentRelativeFolder.isEmpty()
                              ? target + FileNameOf(localPath)
                              : target + m_currentRelativeFolder + Separator + FileNameOf(localPath);
    m_foldersToMake.clear();
    if (!m_currentRelativeFolder.isEmpty() && m_currentRelativeFolder != m_lastRemoteFolder) {
        for (qsizetype slash = m_currentRelativeFolder.indexOf(Separator); slash >= 0;
             slash = m_currentRelativeFolder.indexOf(Separator, slash + 1))
            m_foldersToMake.append(target + m_currentRelativeFolder.left(slash));
        m_foldersToMake.append(target + m_currentRelativeFolder);
    }
    m_step = Step::MakingFolder;
    makeNextFolder();
    return true;
}

// One MKD per level, shortest first; their replies are not examined.
void JobRunner::makeNextFolder()
{
    if (m_transport->endedOutOfStep()) {
        reconnect();
        return;
    }
    if (m_foldersToMake.isEmpty()) {
        if (!m_currentRelativeFolder.isEmpty())
            m_lastRemoteFolder = m_currentRelativeFolder;
        startUpload();
        return;
    }
    m_transport->MakeDirectory(m_foldersToMake.first());
}

// The session before ended out of step with the server's replies: the file goes on in a new
// one. A failed connect leaves the client unconnected, and the file fails as usual.
void JobRunner::reconnect()
{
    m_step = Step::Reconnecting;
    m_transport->Connect();
}

void JobRunner::startUpload()
{
    Q_EMIT statusChanged(RunStatus{RunStatus::Activity::Sending, m_transport->hostName(), {}, QFile::decodeName(m_currentFile)});
    m_step = Step::Uploading;
    startProgress();
    // A source about to be deleted is worth a question more to the server.
    m_transport->Upload(WithResume(FileUpload{m_currentFile, m_currentRemoteFile, m_job.TempName, m_job.KillSource},
                                   m_job.Title, m_ledgerUse));
}

void JobRunner::recordUpload(const QString &error)
{
    try {
        UploadLedger::LogUploadResult(m_currentFile, m_job.Title, error, m_ledgerUse,
                                      !m_transport->leftTempFile().isEmpty());
    } catch (const MessageError &writeError) {
        stopWithError(writeError.message());
        return;
    }
    if (error.isEmpty()) {
        ++m_summary.filesSent;
        m_summary.bytesSent += qMax<qint64>(0, m_transport->sentFile().value_or(FileIdentity{}).size);
    }
    if (m_job.KillSource && error.isEmpty())
        deleteSentSource();
    sendNextFile();
}

// Delete source takes away only what was sent: a file changed or replaced since the upload
// read it stays.
void JobRunner::deleteSentSource()
{
    const std::optional<FileIdentity> now = FileIdentityOf(m_currentFile);
    if (!now)
        return;
    if (now == m_transport->sentFile()) {
        ::unlink(m_currentFile.constData());
        return;
    }
    logProtocolLine(QStringLiteral("! Source kept: %1 changed after it was sent")
                        .arg(QFile::decodeName(m_currentFile)));
}

// The ledger remembers the temporary file before its first byte lands, so a run killed at any
// moment leaves a name the next run can take up. A failed write shows again at the result.
void JobRunner::rememberTempFile(const QByteArray &tempPath, const FileIdentity &source)
{
    try {
        UploadLedger::RememberPartialUpload(m_currentFile, m_job.Title, PartialUpload{TempNameOfPath(tempPath), source},
                                            m_ledgerUse);
    } catch (const MessageError &) {
    }
}

void JobRunner::stopWithError(const QString &message)
{
    m_runError = message;
    logOut();
}

void JobRunner::logOut()
{
    m_step = Step::LoggingOut;
    m_transport->Quit();
}

void JobRunner::cancel()
{
    m_retryTimer.stop();
    m_heldFailureLines.clear();
    switch (m_step) {
    case Step::Idle:
    case Step::Cancelling:
        return;
    case Step::WaitingToRetry:
    case Step::RetryConnecting:
        if (!fileUnderWay())
            break;
        [[fallthrough]];
    case Step::Reconnecting:
    case Step::MakingFolder:
    case Step::Uploading:
        m_transport->abort(); // first: it tells what the upload leaves on the server
        try {
            UploadLedger::LogUploadResult(m_currentFile, m_job.Title, CancelledUploadText, m_ledgerUse,
                                          !m_transport->leftTempFile().isEmpty());
        } catch (const MessageError &error) {
            m_runError = error.message();
        }
        break;
    default:
        break;
    }
    m_cancelled = true; // before the abort, whose own lines are not the run's failure
    m_transport->abort();
    logProtocolLine(QStringLiteral("! Run cancelled"));
    m_step = Step::Cancelling;
    if (!m_transport->Connected()) {
        m_transport->close();
        endRun();
        return;
    }
    m_cancelTimer.start();
    m_transport->Quit();
}

void JobRunner::endRun()
{
    writeHeldFailureLines(); // a failure line no end of its operation followed still counts
    m_step = Step::Idle;
    compactWrittenLedgers();
    const QString jobName = m_job.Title;
    Q_EMIT runEnding(jobName);
    m_ftpLog.append(EndLine(jobName));
    m_ftpLog.append(QString());
    m_jobLog.append(EndLine(jobName));
    const QStringList log = m_jobLog.lines();
    const QString error = std::exchange(m_runError, QString());
    const bool failed = std::exchange(m_failureSeen, false) || !error.isEmpty();
    m_jobLog.clear();
    m_files.clear();
    finishSummary(failed, !error.isEmpty());
    Q_EMIT runFinished(jobName, log, failed); // may start the next run at once
    if (!error.isEmpty())
        Q_EMIT runError(error);
}

// A cancelled run counts as failed only when a failure came before the cancel or a ledger write
// failed.
void JobRunner::finishSummary(bool failed, bool ledgerFailed)
{
    m_summary.end = QDateTime::currentDateTimeUtc();
    if (m_cancelled && m_summary.firstFailureLine.isEmpty() && !ledgerFailed)
        m_summary.result = RunSummary::Result::Cancelled;
    else
        m_summary.result = failed ? RunSummary::Result::Failed : RunSummary::Result::Ok;
    if (!m_statusFilePath.isEmpty())
        RunStatusFile(m_statusFilePath).record(m_summary);
}

// Appends kept the run safe against a crash at any point; at rest each ledger the run wrote
// holds one section per name again.
void JobRunner::compactWrittenLedgers()
{
    for (const QByteArray &ledger : std::exchange(m_writtenLedgers, {})) {
        try {
            UploadLedger::CompactLedger(ledger);
        } catch (const MessageError &) {
            // A ledger that cannot be rewritten reads the same with its appended sections.
        }
    }
}

// --- retries within a run -------------------------------------------------------------------

void JobRunner::logTransportLine(const QString &line)
{
    if (IsFailureLine(line) && mayRetry())
        m_heldFailureLines << line;
    else
        logProtocolLine(line);
}

// A retry is left, and the step is one a retry can take up again.
bool JobRunner::mayRetry() const
{
    switch (m_step) {
    case Step::Connecting:
    case Step::Reconnecting:
    case Step::MakingFolder:
    case Step::Uploading:
    case Step::RetryConnecting:
        return !m_cancelled && m_retriesUsed < m_job.Retries;
    default:
        return false;
    }
}

// After a transient failure with a retry left: says so and waits. Otherwise the lines held back
// are written as they came, and the run goes on as without retries.
bool JobRunner::retryAfter(bool ok, const Failure &failure)
{
    const QString cause = ok || !mayRetry() ? QString() : RetryPolicy::transientCause(failure);
    if (cause.isEmpty()) {
        writeHeldFailureLines();
        return false;
    }
    m_heldFailureLines.clear();
    ++m_retriesUsed;
    logProtocolLine(RetryPolicy::retryLine(cause, m_retriesUsed, m_job.Retries));
    if (m_step != Step::RetryConnecting)
        m_retryFrom = m_step;
    m_step = Step::WaitingToRetry;
    m_retryTimer.start(RetryPolicy::waitSeconds(m_retriesUsed) * 1000);
    return true;
}

void JobRunner::writeHeldFailureLines()
{
    for (const QString &line : std::exchange(m_heldFailureLines, {}))
        logProtocolLine(line);
}

// A session that is still there goes on at once; a lost one is made anew first.
void JobRunner::resumeAfterWait()
{
    if (m_transport->Connected()) {
        resumeRun();
        return;
    }
    m_step = Step::RetryConnecting;
    m_transport->Connect();
}

// The run takes up where the failure struck: the walk of the source after a failed first
// connect, else the file under way from its folders on.
void JobRunner::resumeRun()
{
    if (!fileUnderWay()) {
        m_step = Step::Connecting;
        transferSource();
        return;
    }
    if (!FTPCopyFile(m_currentFile))
        sendNextFile();
}

bool JobRunner::fileUnderWay() const
{
    return m_retryFrom != Step::Connecting;
}

// --- progress of the file under way ---------------------------------------------------------

constexpr qint64 ProgressIntervalNs = 250'000'000;

void JobRunner::startProgress()
{
    m_progress = TransferProgress();
    m_progress.file = QFile::decodeName(m_currentFile);
    m_progress.total = FileIdentityOf(m_currentFile).value_or(FileIdentity{}).size;
    m_progressClock.start();
    m_lastProgressNs = 0;
    m_rateMeter.start(0);
}

void JobRunner::reportProgress(qint64 sent)
{
    if (m_step != Step::Uploading || !TransferProgress::shows(m_progress.total))
        return;
    const qint64 now = m_progressClock.nsecsElapsed();
    m_rateMeter.record(sent, now);
    if (now - m_lastProgressNs < ProgressIntervalNs && sent < m_progress.total)
        return;
    m_lastProgressNs = now;
    m_progress.sent = sent;
    m_progress.bytesPerSecond = m_rateMeter.bytesPerSecond();
    Q_EMIT transferProgress(m_progress);
}
