#pragma once

#include "app/deliveryservice.h"
#include "cli/commandline.h"
#include "cli/terminalprogress.h"

#include <QObject>
#include <QStringList>

class ConsoleMessages;
class LogFiles;

// "tarvex run": runs one job, or every active job in file order, now, whatever the slots and
// the scheduler switch. The FTP log's lines go to standard output as they come; a run whose log
// reports a failure is mailed as the window does (unless mail is off), and the command ends
// once the mail is through. finished() carries the exit code: 0 when no run's log reports a
// failure, 1 when one does, 2 for an unknown or inactive job.
class RunCommand : public QObject {
    Q_OBJECT
public:
    RunCommand(const QString &settingsPath, ConsoleMessages &messages, LogFiles &logFiles,
               QObject *parent = nullptr);

    void setMailEnabled(bool enabled) { m_service.setErrorMailEnabled(enabled); }
    void setLedgerUse(UploadLedger::LedgerUse use) { m_service.runner().setLedgerUse(use); }
    void runJob(const QString &jobName);
    void runAllActiveJobs();
    void terminate(); // SIGTERM or SIGINT: the run under way is cancelled, exit code 1

Q_SIGNALS:
    void finished(int exitCode);

private:
    void runNextJob();
    void jobRunEnded(bool failed);
    void runErrorEscaped(const QString &message);
    void finishWhenMailIdle();
    void finish(int exitCode);

    QString m_settingsPath;
    ConsoleMessages &m_messages;
    DeliveryService m_service;
    TerminalProgress m_terminalProgress;
    QStringList m_pendingJobs;
    bool m_anyFailure = false;
    bool m_finished = false;
};
