#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class JobRunner;

// Starts the run of one job of the settings file and returns at once; `finished` gets the run's
// job log when the run has ended, and the text of an error that escaped the run (a ledger that
// cannot be written), empty when none did.
using JobRunFinished = std::function<void(const QStringList &jobLog, const QString &error)>;
void StartJobRun(JobRunner &runner, const QString &settingsPath, const QString &jobName,
                 JobRunFinished finished);

// Gives up the run under way and ends the process with the exit code. The runner waits for its
// FTP operations inside the call that started the run, so ending the process is the only way
// out within the time a signal allows. Nothing is lost: every log line is written as it comes,
// and the upload ledger marks an upload as unfinished before it starts.
[[noreturn]] void AbandonRunAndExit(int exitCode);
