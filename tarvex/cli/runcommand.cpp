#include "runcommand.h"

#include "consolemessages.h"
#include "jobrunstart.h"
#include "lang.h"
#include "messageerror.h"
#include "settingsfile.h"
#include "textlog.h"

#include <QTimer>

#include <cstdio>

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
    : QObject(parent), m_settingsPath(settingsPath), m_messages(messages), m_runner(this),
      m_mail(SettingsFile(settingsPath), this)
{
    logFiles.follow(m_runner.ftpLog(), m_mail.DisplayMemo3());
    connect(&m_runner.ftpLog(), &TextLog::lineAppended, this, &PrintLine);
    try {
        m_mail.LoadMailSetup();
    } catch (const MessageError &error) {
        m_messages.report(MessageLevel::Error, error.message());
    }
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
    if (m_pendingJobs.isEmpty()) {
        finishWhenMailIdle();
        return;
    }
    m_runUnderWay = true;
    StartJobRun(m_runner, m_settingsPath, m_pendingJobs.takeFirst(),
                [this](const QStringList &jobLog, const QString &error) { jobRunEnded(jobLog, error); });
}

void RunCommand::jobRunEnded(const QStringList &jobLog, const QString &error)
{
    m_runUnderWay = false;
    if (!error.isEmpty())
        m_messages.report(MessageLevel::Error, error);
    const bool failed = !error.isEmpty() || LogReportsFailure(jobLog);
    m_anyFailure = m_anyFailure || failed;
    if (m_mailEnabled)
        m_mail.ErrorMailCheck(jobLog);
    runNextJob();
}

void RunCommand::finishWhenMailIdle()
{
    const int exitCode = m_anyFailure ? ExitCode::RunFailed : ExitCode::Success;
    if (m_mail.MailIdle()) {
        finish(exitCode);
        return;
    }
    connect(&m_mail, &MailSender::mailIdleChanged, this, [this, exitCode](bool idle) {
        if (idle)
            finish(exitCode);
    });
}

void RunCommand::terminate()
{
    m_pendingJobs.clear();
    if (m_runUnderWay)
        AbandonRunAndExit(ExitCode::RunFailed);
    finish(ExitCode::RunFailed);
}

void RunCommand::finish(int exitCode)
{
    if (m_finished)
        return;
    m_finished = true;
    // Leave the caller's call stack first: a signal may end the command from inside a run.
    QTimer::singleShot(0, this, [this, exitCode] { Q_EMIT finished(exitCode); });
}
