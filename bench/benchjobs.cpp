/*
 * Builds source trees of random files, pushes them to a local FTP server through JobRunner or
 * lftp, and times each run. A Bench owns the server and a settings file, and its constructor also
 * sets the ledger file name for the whole program, so build one before calling RemoveLedgers. Each
 * job run writes its job to the settings file, reads it back and blocks in a local event loop
 * until the runner reports its end. Setup failures end the program through qFatal.
 */
#include "bench/benchjobs.h"

#include "tests/support/serverjob.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>

namespace {

void WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

double Seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value:
// four values give index 2, the third smallest. The list must not be empty.
double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void MakeTree(const QString &root, int folders, int filesPerFolder, int size)
{
    auto *random = QRandomGenerator::global();
    // With folders at 0 the loop still runs once and puts the files straight into root.
    const int folderCount = std::max(folders, 1);
    for (int d = 0; d < folderCount; ++d) {
        const QString folder = folders == 0 ? root : root + QStringLiteral("/d%1").arg(d, 2, 10, QChar(u'0'));
        QDir().mkpath(folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            QByteArray content(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                content[i] = char(random->bounded(256));
            WriteFile(folder + QStringLiteral("/f%1.bin").arg(f, 6, 10, QChar(u'0')), content);
        }
    }
}

int CountFiles(const QString &root)
{
    int count = 0;
    // Hidden files are not counted, as the filter lacks QDir::Hidden; a folder that doesn't exist
    // counts 0.
    for (const QFileInfo &info : QDir(root).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        count += info.isDir() ? CountFiles(info.filePath()) : 1;
    return count;
}

void RemoveLedgers(const QString &root)
{
    const QString ledger = UploadLedger::LedgerFileName();
    QFile::remove(root + u'/' + ledger);
    for (const QString &sub : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        RemoveLedgers(root + u'/' + sub);
}

void RunToItsEnd(JobRunner &runner, const Job &job)
{
    QEventLoop loop;
    QObject::connect(&runner, &JobRunner::runFinished, &loop, &QEventLoop::quit);
    // When RunJob returns false the loop is never entered, so there is no wait for a runFinished
    // signal.
    if (runner.RunJob(job))
        loop.exec();
}

Bench::Bench(const QString &work, const QStringList &serverArguments)
    : m_work(work), m_server(QStringLiteral("tester"), QStringLiteral("s3cret-pw"), serverArguments)
{
    if (m_server.port() == 0)
        qFatal("%s", qPrintable(m_server.errorText()));
    UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    m_settingsPath = m_work + QStringLiteral("/tarvex.ini");
}

double Bench::runJob(const QString &source, const QString &remoteFolder, int *uploads, const Job &options,
                     UploadLedger::LedgerUse use)
{
    JobRunner runner;
    runner.setLedgerUse(use);
    return runJob(runner, source, remoteFolder, uploads, options);
}

double Bench::runJob(JobRunner &runner, const QString &source, const QString &remoteFolder, int *uploads,
                     const Job &options)
{
    QDir().mkpath(m_server.localPath(remoteFolder));
    Job job = ActiveJobOn(m_server, BenchJobName, source + u'/', remoteFolder);
    job.Subfolders = true;
    job.Passive = options.Passive;
    job.TempName = options.TempName;
    job.Connections = options.Connections;
    job.Retries = options.Retries;
    job.RateLimit = options.RateLimit;
    // The run gets the job as LoadJob reads it back, and that read falls inside the timed span.
    SettingsFile(m_settingsPath).SaveJob(job);
    int stored = 0;
    // Counts STOR commands in the log, not finished files, so a file sent twice in a run counts
    // twice.
    const QMetaObject::Connection counting = QObject::connect(
        &runner.ftpLog(), &TextLog::lineAppended, [&stored](const QString &line) {
            if (line.startsWith(QStringLiteral("> STOR ")))
                ++stored;
        });
    QElapsedTimer timer;
    timer.start();
    RunToItsEnd(runner, SettingsFile(m_settingsPath).LoadJob(BenchJobName));
    const double seconds = Seconds(timer);
    // The lambda refers to the local counter, while the caller's runner may live on after this
    // call.
    QObject::disconnect(counting);
    if (uploads)
        *uploads = stored;
    return seconds;
}

double Bench::runLftp(const QString &source, const QString &remoteFolder, bool passive,
                      const QStringList &mirrorOptions)
{
    // mirror skips files already on the server, so the target is emptied first to make it send
    // everything.
    QDir(m_server.localPath(remoteFolder)).removeRecursively();
    // The paths enter the script unquoted, so they must hold no blanks.
    const QString script = QStringLiteral("set ftp:passive-mode %1; set ftp:ssl-allow no; "
                                          "set net:max-retries 1; mirror -R --no-perms %2 %3 %4; quit")
                               .arg(passive ? QStringLiteral("on") : QStringLiteral("off"),
                                    mirrorOptions.join(u' '), source, remoteFolder);
    QProcess lftp;
    lftp.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    lftp.start(QStringLiteral("lftp"), {QStringLiteral("-u"), m_server.user() + u',' + m_server.password(),
                                        QStringLiteral("-p"), m_server.portText(),
                                        QStringLiteral("-e"), script, m_server.host()});
    // Waits up to ten minutes; the time includes lftp's start and login.
    if (!lftp.waitForFinished(600000) || lftp.exitCode() != 0)
        qFatal("lftp failed (is it installed?)");
    return Seconds(timer);
}
