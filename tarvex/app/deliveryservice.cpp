/*
 * Ties job runs, scheduling and error mail together. The scheduler starts jobs through runJob, and
 * the runner's end signal comes back to runFinished, which lets the scheduler go on or completes
 * the shutdown. Shutdown has two stages: m_ending blocks new work, and m_ended keeps the final
 * signal from being sent twice.
 */
#include "app/deliveryservice.h"

#include "common/messageerror.h"

DeliveryService::DeliveryService(const QString &settingsPath, QObject *parent)
    : QObject(parent), m_settingsPath(settingsPath), m_runner(this), m_mail(this),
      m_scheduler([this](const Job &job) { return runJob(job); }, this)
{
    m_scheduler.setSettingsPathProvider([settingsPath] { return settingsPath; });
    setMailSetupProvider({});
    m_endBound.setSingleShot(true);
    m_endBound.setInterval(2 * JobRunner::CancelQuitMs);
    connect(&m_endBound, &QTimer::timeout, this, &DeliveryService::finishEnd);
    connect(&m_runner, &JobRunner::runFinished, this, &DeliveryService::runFinished);
    connect(&m_runner, &JobRunner::runError, this, &DeliveryService::runError);
}

DeliveryService::~DeliveryService()
{
    m_scheduler.stopRuns();
}

void DeliveryService::setMailSetupProvider(MailSender::SetupProvider provider)
{
    // The default reads m_mailSetup at each call, so a later load takes effect without setting the
    // provider again.
    if (!provider)
        provider = [this] { return m_mailSetup; };
    m_mail.setSetupProvider(std::move(provider));
}

SettingsLoad DeliveryService::loadSettings()
{
    SettingsFile settings(m_settingsPath);
    SettingsLoad load;
    try {
        load.globalScheduleRetired = settings.RetireGlobalSchedule();
    } catch (const MessageError &error) {
        load.error = error.message();
    }
    // These reads also run after a refused write, so the front still gets the jobs, the switch and
    // the mail setup.
    load.jobs = settings.ReadJobList();
    load.schedulerOn = settings.LoadSchedulerSwitch();
    m_mailSetup = settings.LoadMailSetup();
    if (!load.error.isEmpty())
        return load;
    try {
        settings.MarkMissingSourcesInactive(load.jobs);
    } catch (const MessageError &error) {
        load.error = error.message();
    }
    return load;
}

void DeliveryService::loadMailSetup()
{
    m_mailSetup = SettingsFile(m_settingsPath).LoadMailSetup();
}

void DeliveryService::switchScheduler(bool on)
{
    if (!m_ending)
        m_scheduler.setSwitch(on);
}

void DeliveryService::restartScheduler(bool on)
{
    switchScheduler(on);
    if (on && !m_ending)
        m_scheduler.applySwitch();
}

bool DeliveryService::runJob(const Job &job)
{
    if (m_ending || !m_runner.RunJob(job))
        return false;
    Q_EMIT jobStarted(job.Title);
    return true;
}

void DeliveryService::runFinished(const QString &jobName, const QStringList &jobLog, bool failed)
{
    if (m_errorMailEnabled && !m_ending)
        m_mail.ErrorMailCheck(jobLog, failed);
    Q_EMIT runEnded(jobName, jobLog, failed);
    // Tested after the signal because a receiver may have called end() meanwhile; the scheduler
    // must not go on then.
    if (m_ending)
        finishEnd();
    else
        m_scheduler.jobRunEnded();
}

void DeliveryService::end()
{
    if (m_ending)
        return;
    // Set before cancel(), so that a run ending during that call already takes the shutdown path
    // in runFinished. finishEnd may then be reached twice, which m_ended absorbs.
    m_ending = true;
    m_scheduler.stopRuns();
    m_runner.cancel();
    if (m_runner.isRunning())
        m_endBound.start();
    else
        finishEnd();
}

void DeliveryService::finishEnd()
{
    if (m_ended)
        return;
    m_ended = true;
    m_endBound.stop();
    Q_EMIT ended();
}
