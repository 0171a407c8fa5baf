#pragma once

#include "app/deliveryservice.h"
#include "cli/servicenotifier.h"

#include <QObject>

class ConsoleMessages;
class LogFiles;

// "tarvex service": the scheduler of the window without a window. It loads the settings as the
// window does at its start (the retirement of an older global schedule, the job list with its
// missing sources, the scheduler switch, the mail settings), runs the due jobs at their slots
// and mails a failed run's log. What the window shows in a message box goes to the console
// messages. reload() reads the settings again and starts the scheduler afresh, as a restart
// would: the present slot counts as new. Under systemd (Type=notify) it reports being ready,
// reloading and stopping, the next slot or the running job, and the watchdog's pulse.
class ServiceMode : public QObject {
    Q_OBJECT
public:
    ServiceMode(const QString &settingsPath, ConsoleMessages &messages, LogFiles &logFiles,
                QObject *parent = nullptr);

    void setLedgerUse(UploadLedger::LedgerUse use) { m_service.runner().setLedgerUse(use); }
    void start();
    void reload();    // SIGHUP
    void terminate(); // SIGTERM or SIGINT

Q_SIGNALS:
    void finished(int exitCode);

private:
    void jobStarted(const QString &jobName);
    QString statusText() const;
    void loadSettings();
    void reportRunError(const QString &message);
    void jobRunEnded();
    void endService();

    QString m_settingsPath;
    ConsoleMessages &m_messages;
    DeliveryService m_service;
    ServiceNotifier m_notifier;
    QString m_runningJob;
    bool m_reloadPending = false;
};
