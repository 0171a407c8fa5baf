#pragma once

#include "engine/jobrunner.h"
#include "engine/scheduler.h"
#include "mail/mailsender.h"
#include "settings/settingsfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// What a load of the settings file found, for the front to present.
struct SettingsLoad {
    bool globalScheduleRetired = false; // an older global schedule was removed: the times need setting up
    QList<JobListEntry> jobs;           // as listed, a missing source shown as such
    bool schedulerOn = true;
    QString error; // the first refused write; the writes after it are not tried
};

// The delivery work behind every front: it owns the job runner, the scheduler and the error
// mail and wires them once. A run's end goes to the error-mail check and then lets the
// scheduler start the slot's next job; the fronts (window, service mode, run command) only
// present what it reports and decide when to load, switch and end.
class DeliveryService : public QObject {
    Q_OBJECT
public:
    explicit DeliveryService(const QString &settingsPath, QObject *parent = nullptr);
    ~DeliveryService() override;

    QString settingsPath() const { return m_settingsPath; }
    JobRunner &runner() { return m_runner; }
    Scheduler &scheduler() { return m_scheduler; }
    const Scheduler &scheduler() const { return m_scheduler; }
    MailSender &mail() { return m_mail; }
    // What the mail reads at each step: by default the mail setup of the last load; the window
    // hands in its Error-mail tab while it is open (an empty provider goes back to the default).
    void setMailSetupProvider(MailSender::SetupProvider provider);

    // Retires an older global schedule, lists the jobs, reads the scheduler switch and the mail
    // setup, then marks the jobs whose source is missing inactive (last: a file that refuses
    // it loses nothing). The scheduler is left as it is.
    SettingsLoad loadSettings();
    // Reads only the mail setup (for a run without the scheduler).
    void loadMailSetup();

    // The one way to switch the scheduler: a change starts or stops the tick timer; switching
    // it on counts the present slot as new.
    void switchScheduler(bool on);
    // A fresh start of the scheduler in the given state, as a restart would make it: also when
    // it is on already, the present slot counts as new.
    void restartScheduler(bool on);

    // Starts the job's run unless the service is ending; true when it started.
    bool runJob(const Job &job);
    // Off for "tarvex run --no-mail": a failed run is not mailed.
    void setErrorMailEnabled(bool enabled) { m_errorMailEnabled = enabled; }

    // Ends the work within a bound: no further slot or job starts, a run under way is cancelled
    // (its QUIT waits JobRunner::CancelQuitMs at most), and ended() follows its end or, at the
    // latest, twice that bound; at once when no run is under way.
    void end();
    bool ending() const { return m_ending; }

Q_SIGNALS:
    void jobStarted(const QString &jobName);
    // A run has ended and its error-mail check has been made (none once the service is ending).
    void runEnded(const QString &jobName, const QStringList &jobLog, bool failed);
    // A ledger write failed and ended the run; after runEnded.
    void runError(const QString &message);
    void ended();

private:
    void runFinished(const QString &jobName, const QStringList &jobLog, bool failed);
    void finishEnd();

    QString m_settingsPath;
    JobRunner m_runner;
    MailSender m_mail;
    MailSetup m_mailSetup;
    Scheduler m_scheduler;
    QTimer m_endBound;
    bool m_errorMailEnabled = true;
    bool m_ending = false;
    bool m_ended = false;
};
