#include "cli/runcommand.h"

#include "cli/consolemessages.h"
#include "common/lang.h"
#include "common/textlog.h"
#include "settings/settingsfile.h"

#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

void PrintLine(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The job's title as the file spells it; titles are compared without regard to letter case.
QString TitleInFile(const QList<JobListEntry> &jobs, const QString &name)
{
    for (const JobListEntry &entry : jobs) {
        if (entry.Title.compare(name, Qt::CaseInsensitive) == 0)
            return entry.Title;
    }
    return {};
}

} // namespace

RunCommand::RunCommand(const QString &settingsPath, ConsoleMessages &messages, LogFiles &logFiles,
                       QObject *parent)
    : QObject(parent), m_settingsPath(settingsPath), m_messages(messages), m_service(settingsPath),
      m_terminalProgress(STDOUT_FILENO)
{
    JobRunner &runner = m_service.runner();
    logFiles.follow(runner.ftpLog(), m_service.mail().smtpLog());
    runner.recordRunsIn(RunStatusFile::defaultPath());
    // A log line takes the progress line's place; the next progress is shown below it.
    connect(&runner.ftpLog(), &TextLog::lineAppended, this, [this](const QString &line) {
        m_terminalProgress.clear();
        PrintLine(line);
    });
    connect(&runner, &JobRunner::transferProgress, this,
            [this](const TransferProgress &progress) { m_terminalProgress.show(progress); });
    connect(&m_service, &DeliveryService::runError, this, &RunCommand::runErrorEscaped);
    // Queued: a ledger error of the run is reported right after the run's end, and the next
    // run starts only once the runner has left the end of this one.
    connect(&m_service, &DeliveryService::runEnded, this,
            [this](const QString &, const QStringList &, bool failed) { jobRunEnded(failed); }, Qt::QueuedConnection);
    connect(&m_service, &DeliveryService::ended, this, [this] { finish(ExitCode::RunFailed); }, Qt::QueuedConnection);
    m_service.loadMailSetup();
}

void RunCommand::runJob(const QString &jobName)
{
    const SettingsFile settings(m_settingsPath);
    const QString title = TitleInFile(settings.ReadJobList(), jobName);
    if (title.isEmpty()) {
        m_messages.report(MessageLevel::Error,
                          LangText(QStringLiteral("There is no job \"%1\" in %2."),
                                   QStringLiteral("In %2 gibt es keinen Job \"%1\"."))
                              .arg(jobName, m_settingsPath));
        finish(ExitCode::Usage);
        return;
    }
    if (!settings.LoadJob(title).active) {
        m_messages.report(MessageLevel::Error,
                          LangText(QStringLiteral("The job \"%1\" is not enabled; it was not run."),
                                   QStringLiteral("Der Job \"%1\" ist nicht aktiviert; er wurde nicht ausgeführt."))
                              .arg(title));
        finish(ExitCode::Usage);
        return;
    }
    m_pendingJobs = {title};
    runNextJob();
}

void RunCommand::runAllActiveJobs()
{
    const SettingsFile settings(m_settingsPath);
    for (const JobListEntry &entry : settings.ReadJobList()) {
        if (settings.LoadJob(entry.Title).active)
            m_pendingJobs << entry.Title;
    }
    runNextJob();
}

void RunCommand::runNextJob()
{
    const SettingsFile settings(m_settingsPath);
    while (!m_pendingJobs.isEmpty()) {
        if (m_service.runJob(settings.LoadJob(m_pendingJobs.takeFirst())))
            return;
    }
    finishWhenMailIdle();
}

void RunCommand::jobRunEnded(bool failed)
{
    m_anyFailure = m_anyFailure || failed;
    if (!m_service.ending())
        runNextJob();
}

// A ledger that cannot be written ends the run; such a run has failed.
void RunCommand::runErrorEscaped(const QString &message)
{
    m_anyFailure = true;
    m_messages.report(MessageLevel::Error, message);
}

void RunCommand::finishWhenMailIdle()
{
    const int exitCode = m_anyFailure ? ExitCode::RunFailed : ExitCode::Success;
    if (m_service.mail().MailIdle()) {
        finish(exitCode);
        return;
    }
    connect(&m_service.mail(), &MailSender::mailIdleChanged, this, [this, exitCode](bool idle) {
        if (idle)
            finish(exitCode);
    });
}

void RunCommand::terminate()
{
    m_pendingJobs.clear();
    m_service.end(); // a run under way is cancelled within its bound; its end finishes the command
}

void RunCommand::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    // Leave the caller's call stack first: the command may end from inside the runner's signals.
    QTimer::singleShot(0, this, [this, exitCode] { Q_EMIT finished(exitCode); });
}
