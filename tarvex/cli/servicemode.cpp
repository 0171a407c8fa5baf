#include "cli/servicemode.h"

#include "cli/commandline.h"
#include "cli/consolemessages.h"
#include "common/lang.h"
#include "common/messageerror.h"
#include "settings/settingsfile.h"

#include <QTime>
#include <QTimer>

ServiceMode::ServiceMode(const QString &settingsPath, ConsoleMessages &messages, LogFiles &logFiles,
                         QObject *parent)
    : QObject(parent), m_settingsPath(settingsPath), m_messages(messages), m_runner(this),
      m_mail(SettingsFile(settingsPath), this),
      m_scheduler([this](const Job &job) { return startJob(job); }, this)
{
    m_notifier.setStatusSource([this] { return statusText(); });
    logFiles.follow(m_runner.ftpLog(), m_mail.SMTPLog());
    m_runner.recordRunsIn(RunStatusFile::DefaultPath());
    m_scheduler.setSettingsPathProvider([path = settingsPath] { return path; });
    connect(&m_runner, &JobRunner::runFinished, this,
            [this](const QString &, const QStringList &jobLog, bool failed) { jobRunEnded(jobLog, failed); });
    connect(&m_runner, &JobRunner::runError, this, &ServiceMode::reportRunError);
    connect(&m_mail, &MailSender::saveFailed, this, &ServiceMode::reportRunError);
}

bool ServiceMode::startJob(const Job &job)
{
    if (m_ending || !m_runner.RunJob(job))
        return false;
    m_runningJob = job.Title;
    m_notifier.statusChanged();
    return true;
}

QString ServiceMode::statusText() const
{
    if (!m_runningJob.isEmpty())
        return LangText(QStringLiteral("Running job \"%1\""), QStringLiteral("Job \"%1\" läuft")).arg(m_runningJob);
    if (!m_scheduler.switchOn())
        return LangText(QStringLiteral("Scheduler switched off"), QStringLiteral("Scheduler ausgeschaltet"));
    const ScheduleSlot nextSlot = ScheduleSlot::at(QTime::currentTime()).next();
    return LangText(QStringLiteral("Next slot %1"), QStringLiteral("Nächster Slot %1")).arg(nextSlot.text());
}

void ServiceMode::jobRunEnded(const QStringList &jobLog, bool failed)
{
    m_runningJob.clear();
    m_notifier.statusChanged();
    if (m_ending) {
        endService();
        return;
    }
    m_mail.ErrorMailCheck(jobLog, failed);
    m_scheduler.jobRunEnded();
}

void ServiceMode::start()
{
    m_messages.report(MessageLevel::Info,
                      LangText(QStringLiteral("%1 service started with %2"), QStringLiteral("%1-Dienst gestartet mit %2"))
                          .arg(VersionText(), m_settingsPath));
    loadSettings();
    m_notifier.ready();
}

void ServiceMode::loadSettings()
{
    SettingsFile settings(m_settingsPath);
    bool switchOn = true;
    try {
        if (settings.RetireGlobalSchedule()) {
            m_messages.report(MessageLevel::Info,
                              LangText(QStringLiteral("The older global schedule was removed: all jobs now run at "
                                                      "their own times. Please set up the times."),
                                       QStringLiteral("Der ältere globale Zeitplan wurde entfernt: alle Jobs laufen "
                                                      "jetzt zu ihren eigenen Zeiten. Bitte stellen Sie die Zeiten ein.")));
        }
        settings.ListJobs();
    } catch (const MessageError &error) {
        m_messages.report(MessageLevel::Error, error.message());
    }
    try {
        switchOn = settings.LoadSchedulerSwitch();
        m_mail.LoadMailSetup();
    } catch (const MessageError &error) {
        m_messages.report(MessageLevel::Error, error.message());
    }
    m_scheduler.setSwitch(switchOn);
    if (!switchOn) {
        m_messages.report(MessageLevel::Info,
                          LangText(QStringLiteral("The scheduler is switched off in %1; no job runs."),
                                   QStringLiteral("Der Scheduler ist in %1 ausgeschaltet; kein Job läuft."))
                              .arg(m_settingsPath));
    }
    startScheduler();
}

// The present slot counts as new, as when the scheduler is switched on in the window.
void ServiceMode::startScheduler()
{
    if (!m_scheduler.switchOn())
        return;
    m_scheduler.applySwitch();
}

void ServiceMode::reload()
{
    if (m_ending)
        return;
    if (m_scheduler.RunInProgress) {
        // The run's tick records its slot when it ends; the reload follows right after it.
        if (!m_reloadPending) {
            m_reloadPending = true;
            QTimer::singleShot(Scheduler::TickIntervalMs, this, [this] {
                m_reloadPending = false;
                reload();
            });
        }
        return;
    }
    m_messages.report(MessageLevel::Info,
                      LangText(QStringLiteral("Reading %1 again"), QStringLiteral("Lese %1 neu")).arg(m_settingsPath));
    m_notifier.reloading();
    loadSettings();
    m_notifier.ready();
}

void ServiceMode::terminate()
{
    if (m_ending)
        return;
    m_ending = true;
    m_notifier.stopping();
    m_scheduler.setSwitch(false);
    if (m_runner.isRunning())
        m_runner.cancel(); // bounded by JobRunner::CancelQuitMs; its end ends the service
    else
        endService();
}

void ServiceMode::endService()
{
    if (!m_mail.MailIdle()) {
        m_messages.report(MessageLevel::Error,
                          LangText(QStringLiteral("The error mail was not sent: the service ended while sending it."),
                                   QStringLiteral("Die Fehler-Mail wurde nicht gesendet: der Dienst endete beim Senden.")));
    }
    m_messages.report(MessageLevel::Info, LangText(QStringLiteral("Service ended"), QStringLiteral("Dienst beendet")));
    // Leave the runner's signals first; the event loop ends after them.
    QTimer::singleShot(0, this, [this] { Q_EMIT finished(ExitCode::Success); });
}

void ServiceMode::reportRunError(const QString &message)
{
    m_messages.report(MessageLevel::Error, message);
}
