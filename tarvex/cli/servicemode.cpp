/*
 * Runs the jobs of the settings file from a scheduler until told to end, and keeps systemd and the
 * console messages informed. start() loads the settings and then announces readiness; reload()
 * repeats the loading between a reloading and a ready notice. Signals of the DeliveryService drive
 * the rest: the running job's name is kept for the status text, which the notifier fetches through
 * a callback. terminate() only asks the service to end; the exit code goes out later, from
 * endService().
 */
#include "cli/servicemode.h"

#include "cli/commandline.h"
#include "cli/consolemessages.h"
#include "common/lang.h"

#include <QTime>
#include <QTimer>

ServiceMode::ServiceMode(const QString &settingsPath, ConsoleMessages &messages, LogFiles &logFiles,
                         QObject *parent)
    : QObject(parent), m_settingsPath(settingsPath), m_messages(messages), m_service(settingsPath)
{
    // The notifier calls this back in ready(), statusChanged() and each pulse, so a passed slot
    // changes the reported text without any event here.
    m_notifier.setStatusSource([this] { return statusText(); });
    logFiles.follow(m_service.runner().ftpLog(), m_service.mail().smtpLog());
    m_service.runner().recordRunsIn(RunStatusFile::defaultPath());
    // Direct connections will do, unlike in RunCommand: these handlers note or report something
    // and start no further run, and endService() defers its own signal.
    connect(&m_service, &DeliveryService::jobStarted, this, &ServiceMode::jobStarted);
    connect(&m_service, &DeliveryService::runEnded, this, &ServiceMode::jobRunEnded);
    connect(&m_service, &DeliveryService::runError, this, &ServiceMode::reportRunError);
    connect(&m_service, &DeliveryService::ended, this, &ServiceMode::endService);
}

void ServiceMode::jobStarted(const QString &jobName)
{
    // Set before the notifier is told, because statusChanged() calls statusText() at once.
    m_runningJob = jobName;
    m_notifier.statusChanged();
}

// The first state that applies wins: a running job hides the switched-off scheduler, which hides
// the next slot. The slot is worked out from the clock, so it does not promise that a job is due
// then.
QString ServiceMode::statusText() const
{
    if (!m_runningJob.isEmpty())
        return LangText(QStringLiteral("Running job \"%1\""), QStringLiteral("Job \"%1\" läuft")).arg(m_runningJob);
    if (!m_service.scheduler().switchOn())
        return LangText(QStringLiteral("Scheduler switched off"), QStringLiteral("Scheduler ausgeschaltet"));
    const ScheduleSlot nextSlot = ScheduleSlot::at(QTime::currentTime()).next();
    return LangText(QStringLiteral("Next slot %1"), QStringLiteral("Nächster Slot %1")).arg(nextSlot.text());
}

void ServiceMode::jobRunEnded()
{
    m_runningJob.clear();
    m_notifier.statusChanged();
}

void ServiceMode::start()
{
    m_messages.report(MessageLevel::Info,
                      LangText(QStringLiteral("%1 service started with %2"), QStringLiteral("%1-Dienst gestartet mit %2"))
                          .arg(VersionText(), m_settingsPath));
    loadSettings();
    // READY=1 ends the start-up of a Type=notify unit, so it waits until the settings are loaded;
    // its status text also reads the scheduler switch.
    m_notifier.ready();
}

// The present slot counts as new, as when the scheduler is switched on in the window.
void ServiceMode::loadSettings()
{
    const SettingsLoad load = m_service.loadSettings();
    if (load.globalScheduleRetired) {
        m_messages.report(MessageLevel::Info,
                          LangText(QStringLiteral("The older global schedule was removed: all jobs now run at "
                                                  "their own times. Please set up the times."),
                                   QStringLiteral("Der ältere globale Zeitplan wurde entfernt: alle Jobs laufen "
                                                  "jetzt zu ihren eigenen Zeiten. Bitte stellen Sie die Zeiten ein.")));
    }
    // An error is reported but does not stop the loading; the scheduler is still restarted below
    // with the switch as loaded.
    if (!load.error.isEmpty())
        m_messages.report(MessageLevel::Error, load.error);
    if (!load.schedulerOn) {
        m_messages.report(MessageLevel::Info,
                          LangText(QStringLiteral("The scheduler is switched off in %1; no job runs."),
                                   QStringLiteral("Der Scheduler ist in %1 ausgeschaltet; kein Job läuft."))
                              .arg(m_settingsPath));
    }
    m_service.restartScheduler(load.schedulerOn);
}

void ServiceMode::reload()
{
    if (m_service.ending())
        return;
    if (m_service.scheduler().RunInProgress) {
        // The run's tick records its slot when it ends; the reload follows right after it.
        if (!m_reloadPending) {
            // Further reload requests during the wait fold into this one timer. The flag drops
            // before reload() is called again, so that call can arm a new wait if a run is still
            // going on.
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
    // systemd expects READY=1 after RELOADING=1, so no return may come between the two notices.
    m_notifier.reloading();
    loadSettings();
    m_notifier.ready();
}

void ServiceMode::terminate()
{
    if (m_service.ending())
        return;
    // Goes first because it also stops the pulse: no watchdog notice follows STOPPING=1.
    m_notifier.stopping();
    m_service.switchScheduler(false);
    m_service.end(); // a run under way is cancelled within its bound; ended() ends the service
}

void ServiceMode::endService()
{
    // A mail still on its way is not waited for, unlike in RunCommand; its loss is only reported.
    // The exit code stays Success, whatever the jobs' results were.
    if (!m_service.mail().MailIdle()) {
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
