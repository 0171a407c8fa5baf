#include "engine/jobrunner.h"

#include "common/localfile.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "engine/resumeplan.h"
#include "ledger/uploadledger.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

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
    addLane();
    m_cancelTimer.setSingleShot(true);
    m_cancelTimer.setInterval(CancelQuitMs);
    connect(&m_cancelTimer, &QTimer::timeout, this, [this] {
        for (UploadLane *lane : std::as_const(m_lanes))
            lane->close();
        endRun();
    });
}

// A lane for the run's job; it is started by whoever added it.
UploadLane *JobRunner::addLane()
{
    auto *lane = new UploadLane(m_job, m_makeTransport, m_retries, this);
    lane->setGrouped(m_job.Connections > 1);
    lane->setRateLimit(m_rateLimit.get());
    lane->setOthersCarryOn([this, lane] {
        return std::any_of(m_lanes.cbegin(), m_lanes.cend(),
                           [lane](const UploadLane *other) { return other != lane && other->isLoggedIn(); });
    });
    connect(lane, &UploadLane::linesWritten, this, &JobRunner::writeLines);
    connect(lane, &UploadLane::statusChanged, this, &JobRunner::statusChanged);
    connect(lane, &UploadLane::transferProgress, this, &JobRunner::transferProgress);
    connect(lane, &UploadLane::ready, this, &JobRunner::laneReady);
    connect(lane, &UploadLane::folderMade, this, &JobRunner::folderMade);
    connect(lane, &UploadLane::fileEnded, this, &JobRunner::laneFileEnded);
    connect(lane, &UploadLane::tempFileStarted, this, &JobRunner::rememberTempFile);
    connect(lane, &UploadLane::fileDropped, this, &JobRunner::laneFileDropped);
    connect(lane, &UploadLane::leftoverEnded, this, &JobRunner::laneLeftoverEnded);
    connect(lane, &UploadLane::ended, this, &JobRunner::laneEnded);
    m_lanes.append(lane);
    return lane;
}

// The lanes of the run before may be the senders of the signal that got here: they go later.
void JobRunner::discardLanes()
{
    for (UploadLane *lane : std::exchange(m_lanes, {})) {
        lane->disconnect(this);
        lane->close();
        lane->deleteLater();
    }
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

void JobRunner::writeLines(const QStringList &lines)
{
    for (const QString &line : lines)
        logProtocolLine(line);
}

bool JobRunner::RunJob(const Job &job)
{
    if (isRunning() || !job.active)
        return false;
    m_job = job;
    m_phase = Phase::Running;
    m_runError.clear();
    m_stopping = false;
    m_failureSeen = false;
    m_cancelled = false;
    m_retries.reset(m_job.Retries);
    m_rateLimit = m_job.RateLimit > 0 ? std::make_unique<TokenBucket>(qint64(m_job.RateLimit) * 1024) : nullptr;
    m_summary = RunSummary();
    m_summary.job = job.Title;
    m_summary.start = QDateTime::currentDateTimeUtc();
    m_walked = false;
    m_files.clear();
    m_nextFile = 0;
    m_waitingFiles.clear();
    m_leftovers.clear();
    // Folders belong to one run: another server or target folder needs its own.
    m_foldersMade.clear();
    m_foldersUnderWay.clear();
    m_jobLog.clear();
    m_ftpLog.append(BeginLine(m_job.Title));
    m_jobLog.append(BeginLine(m_job.Title));
    discardLanes();
    UploadLane *first = addLane();
    if (m_job.Source.isEmpty()) {
        // Its ledger would land in the working folder.
        logProtocolLine(QStringLiteral("! Run failed: the job names no source file or folder"));
        first->logOut();
    } else {
        first->start();
    }
    return true;
}

// --- what the lanes report ------------------------------------------------------------------

// The first login walks the source; each lane that is ready gets the next file.
void JobRunner::laneReady()
{
    if (!m_walked)
        transferSource();
    dispatch();
}

void JobRunner::laneFileEnded(UploadLane *lane, const QString &error)
{
    releaseFolders(lane->file());
    recordUpload(*lane, error);
    // A lane whose connection is gone leaves the files to the others; the last one goes on.
    const bool lost = !lane->transport().Connected() && !lane->transport().endedOutOfStep();
    const bool othersLeft = std::any_of(m_lanes.cbegin(), m_lanes.cend(),
                                        [lane](const UploadLane *other) { return other != lane && !other->hasEnded(); });
    if (lost && othersLeft && lane->isReady())
        lane->logOut();
    dispatch();
}

void JobRunner::laneFileDropped(UploadLane *lane)
{
    releaseFolders(lane->file());
    dispatch();
}

// A leftover the server no longer has leaves the ledger too; one still there stays in it, so
// the next run tries again.
void JobRunner::laneLeftoverEnded(UploadLane *lane, bool removed)
{
    const LaneLeftover &leftover = lane->leftover();
    if (removed) {
        try {
            UploadLedger::ForgetPartialUpload(leftover.localPath, m_job.Title, leftover.tempName, m_ledgerUse);
            m_writtenLedgers.insert(UploadLedger::LedgerPathFor(leftover.localPath));
        } catch (const MessageError &error) {
            stopWithError(error.message());
        }
    }
    dispatch();
}

// Files that waited for the folder may go now, on any lane.
void JobRunner::folderMade(const QByteArray &hostPath)
{
    m_foldersUnderWay.remove(hostPath);
    m_foldersMade.insert(hostPath);
    dispatch();
}

void JobRunner::laneEnded()
{
    if (std::any_of(m_lanes.cbegin(), m_lanes.cend(), [](const UploadLane *lane) { return !lane->hasEnded(); }))
        return;
    m_cancelTimer.stop();
    endRun();
}

// --- the walk and the files' way to the lanes -----------------------------------------------

void JobRunner::transferSource()
{
    m_walked = true;
    const QByteArray source = QFile::encodeName(m_job.Source);
    if (IsFolderPath(m_job.Source)) {
        m_sourceRoot = source;
        FTPCopyFolder(source);
    } else {
        m_sourceRoot.clear();
        m_files.append(source);
        findLeftoversIn(FolderOf(source), FileNameOf(source));
    }
}

// Lists the files of a folder, and with the job's Subfolders those below it, depth first in
// the order the file system gives them. Folders whose names begin with "." are not entered.
void JobRunner::FTPCopyFolder(const QByteArray &folder)
{
    const QByteArray withSeparator = folder.endsWith(Separator) ? folder : folder + Separator;
    findLeftoversIn(withSeparator);
    for (const FolderEntry &entry : EntriesOf(withSeparator)) {
        if (entry.isFile)
            m_files.append(withSeparator + entry.name);
        if (m_job.Subfolders && entry.isFolder && !entry.name.startsWith('.'))
            FTPCopyFolder(withSeparator + entry.name);
    }
}

// The temporary files the ledger of a walked folder (onlyFile: of that file alone) remembers
// for the job's files that are gone, deleted or moved away: no upload will take them up. A
// name counts only as a temporary name of the very file whose entry remembers it.
void JobRunner::findLeftoversIn(const QByteArray &folder, const QByteArray &onlyFile)
{
    for (const UploadLedger::RememberedPart &remembered : UploadLedger::PartialUploadsIn(folder, m_job.Title, m_ledgerUse)) {
        const QByteArray fileName = HostNameOfTempName(remembered.part.tempName);
        const QByteArray localPath = folder + fileName;
        if (fileName.isEmpty() || UploadLedger::EntryName(fileName) != remembered.entryName
            || (!onlyFile.isEmpty() && fileName != onlyFile) || FileIdentityOf(localPath))
            continue;
        const ResumePlan plan = PlanResume(walkedFile(localPath).remotePath, remembered.part, std::nullopt);
        m_leftovers.append(LaneLeftover{localPath, plan.leftTempFile, remembered.part.tempName});
    }
}

void JobRunner::dispatch()
{
    if (m_phase != Phase::Running)
        return;
    handFilesToReadyLanes();
    openLanesForWaitingFiles();
    if (m_stopping)
        handFilesToReadyLanes(); // a ledger that failed while looking ahead ends the run too
}

// Each ready lane gets the next file it may send; with none left it logs out, and while the
// files left wait for folders other lanes are making it waits too.
void JobRunner::handFilesToReadyLanes()
{
    for (qsizetype i = 0; i < m_lanes.size(); ++i) {
        UploadLane *lane = m_lanes.at(i);
        if (!lane->isReady())
            continue;
        const std::optional<LaneFile> file = m_stopping ? std::nullopt : nextFile();
        if (file)
            lane->send(*file);
        else if (const std::optional<LaneLeftover> leftover = nextLeftoverFor(*lane))
            lane->removeLeftover(*leftover);
        else if (m_stopping || nothingLeftToSend())
            lane->logOut();
    }
}

// Leftovers go when no file is there for the lane, over a connection that still stands: one
// that broke takes no more of them, and what it leaves stays for the next run.
std::optional<LaneLeftover> JobRunner::nextLeftoverFor(UploadLane &lane)
{
    if (m_stopping || m_leftovers.isEmpty() || !lane.transport().Connected())
        return std::nullopt;
    return m_leftovers.takeFirst();
}

// Another lane logs in while more files wait than the lanes logging in will take, up to the
// job's Connections; files are taken from the walk only to see whether one more is worth it.
void JobRunner::openLanesForWaitingFiles()
{
    while (!m_stopping && m_lanes.size() < m_job.Connections) {
        if (m_waitingFiles.size() > lanesLoggingIn()) {
            addLane()->start();
            continue;
        }
        const std::optional<WalkedFile> file = nextFileOfTheWalk();
        if (!file)
            return;
        m_waitingFiles.append(*file);
    }
}

qsizetype JobRunner::lanesLoggingIn() const
{
    return std::count_if(m_lanes.cbegin(), m_lanes.cend(), [](const UploadLane *lane) { return lane->isLoggingIn(); });
}

// The first waiting file whose folders no lane is making, else the next such one of the walk;
// the files on the way that wait for a folder are kept for later.
std::optional<LaneFile> JobRunner::nextFile()
{
    for (qsizetype i = 0; i < m_waitingFiles.size(); ++i) {
        if (!waitsForAFolder(m_waitingFiles.at(i)))
            return claimFolders(m_waitingFiles.takeAt(i));
    }
    while (const std::optional<WalkedFile> file = nextFileOfTheWalk()) {
        if (!waitsForAFolder(*file))
            return claimFolders(*file);
        m_waitingFiles.append(*file);
    }
    return std::nullopt;
}

// Offers the listed files to the ledger one after the other and gives the first one it lets
// through that is still a regular file; nothing when none is left or a ledger write failed.
std::optional<JobRunner::WalkedFile> JobRunner::nextFileOfTheWalk()
{
    while (!m_stopping && m_nextFile < m_files.size()) {
        const QByteArray path = m_files.at(m_nextFile++);
        try {
            if (UploadLedger::CheckUpload(path, m_job.Title, m_ledgerUse))
                continue;
            if (m_ledgerUse == UploadLedger::LedgerUse::Kept)
                m_writtenLedgers.insert(UploadLedger::LedgerPathFor(path));
        } catch (const MessageError &error) {
            stopWithError(error.message());
            return std::nullopt;
        }
        if (FileIdentityOf(path)) // else gone, or no regular file
            return walkedFile(path);
    }
    return std::nullopt;
}

QByteArray JobRunner::relativeFolderOf(const QByteArray &localPath) const
{
    const qsizetype separatorBeforeName = localPath.lastIndexOf(Separator);
    if (m_sourceRoot.isEmpty() || !localPath.startsWith(m_sourceRoot)
        || separatorBeforeName < m_sourceRoot.size())
        return {};
    return localPath.mid(m_sourceRoot.size(), separatorBeforeName - m_sourceRoot.size());
}

JobRunner::WalkedFile JobRunner::walkedFile(const QByteArray &localPath) const
{
    const QByteArray relativeFolder = relativeFolderOf(localPath);
    const QByteArray target = m_job.Folder.toUtf8() + Separator;
    WalkedFile file{localPath, target + FileNameOf(localPath), {}};
    if (relativeFolder.isEmpty())
        return file;
    file.remotePath = target + relativeFolder + Separator + FileNameOf(localPath);
    for (qsizetype slash = relativeFolder.indexOf(Separator); slash >= 0;
         slash = relativeFolder.indexOf(Separator, slash + 1))
        file.folders.append(target + relativeFolder.left(slash));
    file.folders.append(target + relativeFolder);
    return file;
}

bool JobRunner::waitsForAFolder(const WalkedFile &file) const
{
    return std::any_of(file.folders.cbegin(), file.folders.cend(),
                       [this](const QByteArray &folder) { return m_foldersUnderWay.contains(folder); });
}

// The lane that takes the file makes its folders not made yet; until their MKD has ended no
// other lane sends a file into them.
LaneFile JobRunner::claimFolders(const WalkedFile &file)
{
    LaneFile laneFile{file.localPath, file.remotePath, {}};
    laneFile.resumable = m_job.TempName && m_ledgerUse == UploadLedger::LedgerUse::Kept;
    if (laneFile.resumable)
        laneFile.left = UploadLedger::PartialUploadOf(file.localPath, m_job.Title);
    for (const QByteArray &folder : file.folders) {
        if (!m_foldersMade.contains(folder)) {
            laneFile.foldersToMake.append(folder);
            m_foldersUnderWay.insert(folder);
        }
    }
    return laneFile;
}

// Folders whose MKD a file's end left undone may be made by the next file that needs them.
void JobRunner::releaseFolders(const LaneFile &file)
{
    for (const QByteArray &folder : file.foldersToMake)
        m_foldersUnderWay.remove(folder);
}

bool JobRunner::nothingLeftToSend() const
{
    return m_waitingFiles.isEmpty() && m_nextFile >= m_files.size();
}

// --- a file's end ---------------------------------------------------------------------------

void JobRunner::recordUpload(UploadLane &lane, const QString &error)
{
    const QByteArray &path = lane.file().localPath;
    try {
        UploadLedger::LogUploadResult(path, m_job.Title, error, m_ledgerUse, lane.file().left.has_value());
    } catch (const MessageError &writeError) {
        stopWithError(writeError.message());
        return;
    }
    if (error.isEmpty()) {
        ++m_summary.filesSent;
        m_summary.bytesSent += qMax<qint64>(0, lane.transport().sentFile().value_or(FileIdentity{}).size);
    }
    if (m_job.KillSource && error.isEmpty())
        deleteSentSource(lane);
}

// Delete source takes away only what was sent: a file changed or replaced since the upload
// read it stays.
void JobRunner::deleteSentSource(UploadLane &lane)
{
    const QByteArray &path = lane.file().localPath;
    const std::optional<FileIdentity> now = FileIdentityOf(path);
    if (!now)
        return;
    if (now == lane.transport().sentFile()) {
        ::unlink(path.constData());
        return;
    }
    logProtocolLine(QStringLiteral("! Source kept: %1 changed after it was sent").arg(QFile::decodeName(path)));
}

// The ledger remembers the temporary file before its first byte lands, so a run killed at any
// moment leaves a name the next run can take up. A failed write shows again at the result.
void JobRunner::rememberTempFile(UploadLane *lane, const QByteArray &tempPath, const FileIdentity &source)
{
    try {
        UploadLedger::RememberPartialUpload(lane->file().localPath, m_job.Title,
                                            PartialUpload{TempNameOfPath(tempPath), source}, m_ledgerUse);
    } catch (const MessageError &) {
    }
}

// No further file goes; each lane logs out once its file has ended.
void JobRunner::stopWithError(const QString &message)
{
    if (m_runError.isEmpty())
        m_runError = message;
    m_stopping = true;
}

void JobRunner::cancel()
{
    if (m_phase != Phase::Running)
        return;
    for (UploadLane *lane : std::as_const(m_lanes)) {
        lane->setGrouped(false); // what the lanes said before comes before the cancel
        if (!lane->hasFileUnderWay())
            continue;
        lane->abort(); // first: it decides what the upload leaves on the server
        try {
            UploadLedger::LogUploadResult(lane->file().localPath, m_job.Title, CancelledUploadText, m_ledgerUse,
                                          lane->file().left.has_value());
        } catch (const MessageError &error) {
            m_runError = error.message();
        }
    }
    m_retries.close();
    m_cancelled = true; // before the abort, whose own lines are not the run's failure
    for (UploadLane *lane : std::as_const(m_lanes))
        lane->abort();
    logProtocolLine(QStringLiteral("! Run cancelled"));
    m_phase = Phase::Cancelling;
    bool quitting = false;
    for (UploadLane *lane : std::as_const(m_lanes))
        quitting = lane->quitAfterAbort() || quitting;
    if (!quitting) {
        endRun();
        return;
    }
    m_cancelTimer.start();
}

void JobRunner::endRun()
{
    if (m_phase == Phase::Idle)
        return;
    for (UploadLane *lane : std::as_const(m_lanes)) {
        lane->writeHeldFailureLines(); // a failure line no end of its operation followed still counts
        lane->setGrouped(false);
    }
    m_phase = Phase::Idle;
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
    m_waitingFiles.clear();
    m_leftovers.clear();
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
