/*
 * Runs a job from the event loop and hands its log to a callback, and offers a process exit that
 * skips normal cleanup.
 */
#include "jobrunstart.h"

#include "inifile.h"
#include "jobrunner.h"
#include "messageerror.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

void StartJobRun(JobRunner &runner, const QString &settingsPath, const QString &jobName,
                 JobRunFinished finished)
{
    QTimer::singleShot(0, &runner, [&runner, settingsPath, jobName, finished = std::move(finished)] {
        QStringList jobLog;
        QString escapedError;
        // The slot writes to a local variable, so it must be disconnected before this function
        // returns.
        const QMetaObject::Connection capture = QObject::connect(
            &runner, &JobRunner::errorMailCheckDue, &runner, [&runner, &jobLog] { jobLog = runner.jobLog().lines(); });
        try {
            runner.RunJob(IniFile(settingsPath), jobName);
        } catch (const MessageError &error) {
            // An escaping error can come before the capture signal, so the log is read here as
            // well.
            jobLog = runner.jobLog().lines();
            escapedError = error.message();
        }
        QObject::disconnect(capture);
        finished(jobLog, escapedError);
    });
}

void AbandonRunAndExit(int exitCode)
{
    // _Exit need not flush stdio buffers and runs no destructors, so the output is flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}
