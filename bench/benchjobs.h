#pragma once

#include "engine/jobrunner.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

// What the job-run benchmarks share: timing, source trees and runs to their end.

double Seconds(const QElapsedTimer &timer);
double Median(QList<double> values);

// folders x filesPerFolder files of pseudo-random bytes of the given size below root (flat when
// folders is 0), named d00/f000000.bin and so on.
void MakeTree(const QString &root, int folders, int filesPerFolder, int size);
int CountFiles(const QString &root); // files below root, subfolders included
void RemoveLedgers(const QString &root); // the upload ledgers below root, so every file goes again

// Runs a job to its end in the benchmark's only event loop.
void RunToItsEnd(JobRunner &runner, const Job &job);

inline const QString BenchJobName = QStringLiteral("Bench");

// A local pyftpdlib server (started with the given extra arguments) and job runs to it.
class Bench {
public:
    explicit Bench(const QString &work, const QStringList &serverArguments = {});

    // Runs the job over source (a folder) to the remote folder; gives the run's seconds.
    double runJob(const QString &source, const QString &remoteFolder, int *uploads = nullptr,
                  const Job &options = Job(), UploadLedger::LedgerUse use = UploadLedger::LedgerUse::Kept);
    // Passive, TempName, Connections, Retries and RateLimit are taken from options.
    double runJob(JobRunner &runner, const QString &source, const QString &remoteFolder,
                  int *uploads = nullptr, const Job &options = Job());
    // lftp's "mirror -R" of source to the remote folder, with further mirror options; gives
    // its seconds.
    double runLftp(const QString &source, const QString &remoteFolder, bool passive = false,
                   const QStringList &mirrorOptions = {});

    QString serverPath(const QString &remote) const { return m_server.localPath(remote); }

private:
    QString m_work;
    FtpTestServer m_server;
    QString m_settingsPath;
};
