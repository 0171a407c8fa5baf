#include "engine/uploadlane.h"

#include "common/localfile.h"
#include "common/textlog.h"
#include "engine/resumeplan.h"
#include "engine/retrypolicy.h"

#include <QFile>

UploadLane::UploadLane(const Job &job, const TransportMaker &makeTransport, RetryBudget &retries, QObject *parent)
    : QObject(parent), m_job(job), m_transport(makeTransport(job, this)), m_retries(retries)
{
    connect(m_transport.get(), &UploadTransport::protocolLine, this, &UploadLane::logTransportLine);
    connect(m_transport.get(), &UploadTransport::finished, this, &UploadLane::operationFinished);
    connect(m_transport.get(), &UploadTransport::progress, this, &UploadLane::reportProgress);
    connect(m_transport.get(), &UploadTransport::tempFileStarted, this, &UploadLane::noteTempFileStarted);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &UploadLane::resumeAfterWait);
}

UploadLane::~UploadLane()
{
    m_transport->disconnect(this);
    m_transport->close();
}

void UploadLane::setGrouped(bool on)
{
    m_grouped = on;
    if (!on)
        handOnLines();
}

void UploadLane::setRateLimit(TokenBucket *bucket)
{
    m_transport->setRateLimit(bucket);
}

void UploadLane::start()
{
    Q_EMIT statusChanged(RunStatus{RunStatus::Activity::Connecting, m_transport->hostName(), m_job.Username, {}});
    m_step = Step::Connecting;
    m_transport->Connect();
}

void UploadLane::send(const LaneFile &file)
{
    m_file = file;
    m_step = Step::MakingFolder;
    makeNextFolder();
}

void UploadLane::removeLeftover(const LaneLeftover &leftover)
{
    m_leftover = leftover;
    m_step = Step::RemovingLeftover;
    m_transport->RemoveFile(leftover.tempPath);
}

void UploadLane::logOut()
{
    m_step = Step::LoggingOut;
    m_transport->Quit();
}

void UploadLane::abort()
{
    m_retryTimer.stop();
    m_heldFailureLines.clear();
    if (hasEnded())
        return;
    const bool uploading = m_step == Step::Uploading;
    m_transport->abort();
    if (uploading)
        noteLeftTempFile(); // an abort decides what the upload leaves
}

bool UploadLane::quitAfterAbort()
{
    if (hasEnded())
        return false;
    if (!m_transport->Connected()) {
        m_transport->close();
        m_step = Step::Ended;
        return false;
    }
    logOut();
    return true;
}

void UploadLane::close()
{
    m_retryTimer.stop();
    m_transport->close();
    m_step = Step::Ended;
}

bool UploadLane::hasFileUnderWay() const
{
    switch (m_step) {
    case Step::Reconnecting:
    case Step::MakingFolder:
    case Step::Uploading:
        return true;
    case Step::WaitingToRetry:
    case Step::RetryConnecting:
        return retryTakesUpAFile();
    default:
        return false;
    }
}

// Each step starts the next operation when the one before has ended.
void UploadLane::operationFinished(bool ok, const Failure &failure)
{
    if (m_step == Step::Uploading)
        noteLeftTempFile();
    if (retryAfter(ok, failure))
        return;
    switch (m_step) {
    case Step::Connecting:
        loginEnded();
        break;
    case Step::MakingFolder:
        // An MKD cut off with its session is made again in the next one. The lines of one that
        // ended are written before another lane may send into the folder.
        if (!m_transport->endedOutOfStep()) {
            handOnLines();
            Q_EMIT folderMade(m_file.foldersToMake.takeFirst());
        }
        makeNextFolder();
        break;
    case Step::Reconnecting:
        m_step = Step::MakingFolder;
        makeNextFolder();
        break;
    case Step::Uploading:
        uploadEnded(failure.reason);
        break;
    case Step::RemovingLeftover:
        leftoverRemovalEnded(ok);
        break;
    case Step::LoggingOut:
        end();
        break;
    case Step::RetryConnecting:
        if (m_transport->Connected())
            resumeAfterRetry();
        else if (!retryTakesUpAFile())
            loginEnded();
        else
            uploadEnded(failure.reason);
        break;
    case Step::Idle:
    case Step::Ready:
    case Step::WaitingToRetry:
    case Step::Ended:
        break;
    }
}

// The server's answer is in the log already; the note says what it means for the next run.
void UploadLane::leftoverRemovalEnded(bool removed)
{
    if (!removed)
        writeLine(QStringLiteral("! The temporary file stays on the server; the next run tries again"));
    handOnLines();
    m_step = Step::Ready;
    Q_EMIT leftoverEnded(this, removed);
}

// A refused or failed login ends the lane.
void UploadLane::loginEnded()
{
    if (!m_transport->Connected() && mayStepAside())
        stepAside();
    handOnLines();
    if (m_transport->Connected())
        becomeReady();
    else
        logOut();
}

// The server's own reply stays in the log; the failure line, which would fail a run whose files
// all arrive over the other lanes, gives way to a note.
void UploadLane::stepAside()
{
    m_heldLines.removeIf(IsFailureLine);
    writeLine(QStringLiteral("! A further connection was not opened; the files go over the others"));
}

void UploadLane::becomeReady()
{
    m_loggedIn = true;
    m_step = Step::Ready;
    Q_EMIT ready(this);
}

void UploadLane::end()
{
    m_step = Step::Ended;
    handOnLines();
    Q_EMIT ended(this);
}

// One MKD per level, shortest first; their replies are not examined. A session that ended out
// of step with the server's replies is made anew first; a failed connect leaves the transport
// unconnected, and the file fails as usual.
void UploadLane::makeNextFolder()
{
    if (m_transport->endedOutOfStep()) {
        m_step = Step::Reconnecting;
        m_transport->Connect();
        return;
    }
    if (m_file.foldersToMake.isEmpty()) {
        startUpload();
        return;
    }
    m_transport->MakeDirectory(m_file.foldersToMake.first());
}

void UploadLane::startUpload()
{
    Q_EMIT statusChanged(RunStatus{RunStatus::Activity::Sending, m_transport->hostName(), {}, QFile::decodeName(m_file.localPath)});
    m_step = Step::Uploading;
    startProgress();
    // A source about to be deleted is worth a question more to the server.
    m_transport->Upload(WithResume(FileUpload{m_file.localPath, m_file.remotePath, m_job.TempName, m_job.KillSource},
                                   m_file.resumable, m_file.left));
}

// What the ledger is to remember, also for the next attempt of this file within the run.
void UploadLane::noteTempFileStarted(const QByteArray &tempPath, const FileIdentity &source)
{
    m_file.left = PartialUpload{TempNameOfPath(tempPath), source};
    Q_EMIT tempFileStarted(this, tempPath, source);
}

// An upload that left no temporary file (delivered, or its leftover deleted) has nothing more
// to take up.
void UploadLane::noteLeftTempFile()
{
    if (m_transport->leftTempFile().isEmpty())
        m_file.left.reset();
}

void UploadLane::uploadEnded(const QString &error)
{
    handOnLines();
    m_step = Step::Ready;
    Q_EMIT fileEnded(this, error);
}

// --- the log --------------------------------------------------------------------------------

void UploadLane::writeLine(const QString &line)
{
    if (m_grouped)
        m_heldLines << line;
    else
        Q_EMIT linesWritten({line});
}

void UploadLane::handOnLines()
{
    if (!m_heldLines.isEmpty())
        Q_EMIT linesWritten(std::exchange(m_heldLines, {}));
}

// --- retries within a run -------------------------------------------------------------------

void UploadLane::logTransportLine(const QString &line)
{
    if (IsFailureLine(line) && mayRetry())
        m_heldFailureLines << line;
    else
        writeLine(line);
}

// A retry is left, and the step is one a retry can take up again.
bool UploadLane::mayRetry() const
{
    switch (m_step) {
    case Step::Connecting:
        return m_retries.left() && !mayStepAside();
    case Step::Reconnecting:
    case Step::MakingFolder:
    case Step::Uploading:
    case Step::RetryConnecting:
        return m_retries.left();
    default:
        return false;
    }
}

// After a transient failure with a retry left: says so and waits. Otherwise the lines held back
// are written as they came, and the lane goes on as without retries.
bool UploadLane::retryAfter(bool ok, const Failure &failure)
{
    const QString cause = ok || !mayRetry() ? QString() : RetryPolicy::transientCause(failure);
    if (cause.isEmpty()) {
        writeHeldFailureLines();
        return false;
    }
    m_heldFailureLines.clear();
    const int retry = m_retries.take();
    writeLine(RetryPolicy::retryLine(cause, retry, m_retries.allowed()));
    if (m_step != Step::RetryConnecting)
        m_retryFrom = m_step;
    m_step = Step::WaitingToRetry;
    m_retryTimer.start(RetryPolicy::waitSeconds(retry) * 1000);
    return true;
}

void UploadLane::writeHeldFailureLines()
{
    for (const QString &line : std::exchange(m_heldFailureLines, {}))
        writeLine(line);
}

// A session that is still there goes on at once; a lost one is made anew first.
void UploadLane::resumeAfterWait()
{
    if (m_transport->Connected()) {
        resumeAfterRetry();
        return;
    }
    m_step = Step::RetryConnecting;
    m_transport->Connect();
}

// The lane takes up where the failure struck: the login, or the file under way from its
// remaining folders on; a file gone in the meantime is dropped.
void UploadLane::resumeAfterRetry()
{
    if (!retryTakesUpAFile()) {
        loginEnded();
        return;
    }
    if (!FileIdentityOf(m_file.localPath)) {
        handOnLines();
        m_step = Step::Ready;
        Q_EMIT fileDropped(this);
        return;
    }
    m_step = Step::MakingFolder;
    makeNextFolder();
}

// --- progress of the file under way ---------------------------------------------------------

constexpr qint64 ProgressIntervalNs = 250'000'000;

void UploadLane::startProgress()
{
    m_progress = TransferProgress();
    m_progress.file = QFile::decodeName(m_file.localPath);
    m_progress.total = FileIdentityOf(m_file.localPath).value_or(FileIdentity{}).size;
    m_progressClock.start();
    m_lastProgressNs = 0;
    m_rateMeter.start(0);
}

void UploadLane::reportProgress(qint64 sent)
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
