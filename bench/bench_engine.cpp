// Times the job run against a local pyftpdlib server:
//  mirror   first run of 2,000 files of 4 KiB in 20 folders, against lftp's "mirror -R" in
//           active mode to the same server (goal: at most 1.0 x lftp)
//  passive  the same in passive mode on both sides (goal: at most 0.8 x lftp), and tarvex
//           once more with TempName (upload under a temporary name, then rename)
//  sftp     first run of the same 2,000 files over SFTP to OpenSSH's sshd on 127.0.0.1 (key
//           login, pinned host key), against OpenSSH's "sftp -b" with "put -r" to the same
//           server (goal: at most 0.8 x sftp)
//  rerun    unchanged re-run of 10,000, 50,000 and 100,000 files (goal: under 5 s at 100,000,
//           growing linearly; nothing uploaded)
//  firstrun first run of 100,000 new files and the ledger's share of it (goal: under 20 %)
//  soak     1,000 consecutive runs of a small job (or the number given after it): resident
//           memory and open file descriptors after the first ten runs and at the end (goal:
//           equal)
//  idle     the built tarvex with 100 jobs loaded and the scheduler on, for 600 s (or the
//           seconds given after it): CPU time as a share of one core and resident memory
//           (goals: < 0.5 %, < 40 MiB)
// Usage: bench_engine [mirror|passive|sftp|rerun|firstrun|soak [runs]|idle [seconds]]... (the first three
// when none is named)
#include "bench/benchjobs.h"
#include "engine/jobrunner.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

namespace {

// A first run of the 2,000 files; gives its seconds.
double MirrorWithTarvex(Bench &bench, const QString &source, const QString &remote, const Job &options = Job())
{
    int uploads = 0;
    const double seconds = bench.runJob(source, remote, &uploads, options);
    if (uploads != 2000 || CountFiles(bench.serverPath(remote)) != 2000)
        qFatal("tarvex uploaded %d files", uploads);
    return seconds;
}

// lftp's "mirror -R" of the 2,000 files; gives its seconds.
double MirrorWithLftp(Bench &bench, const QString &source, const QString &remote, bool passive)
{
    const double seconds = bench.runLftp(source, remote, passive);
    const int mirrored = CountFiles(bench.serverPath(remote));
    if (mirrored != 2000)
        qFatal("lftp uploaded %d files", mirrored);
    return seconds;
}

void Mirror(Bench &bench, const QString &work)
{
    const QString source = work + QStringLiteral("/mirror");
    MakeTree(source, 20, 100, 4096);
    QList<double> ours;
    QList<double> bypassed;
    QList<double> lftp;
    for (int round = 0; round < 3; ++round) {
        RemoveLedgers(source);
        const QString remote = QStringLiteral("/tarvex-mirror%1").arg(round);
        ours << MirrorWithTarvex(bench, source, remote);
        RemoveLedgers(source);
        // the same run with the ledger bypassed
        bypassed << bench.runJob(source, QStringLiteral("/bypassed%1").arg(round), nullptr, Job(),
                                 UploadLedger::LedgerUse::Bypassed);
        RemoveLedgers(source);
        lftp << MirrorWithLftp(bench, source, QStringLiteral("/lftp-mirror%1").arg(round), false);
    }
    std::printf("first run, 2,000 files of 4 KiB in 20 folders (median of 3):\n"
                "  tarvex %.2f s, lftp mirror -R %.2f s, ratio %.2f (goal <= 1.00)\n"
                "  tarvex with the ledger bypassed (debug switch) %.2f s, ratio %.2f\n",
                Median(ours), Median(lftp), Median(ours) / Median(lftp), Median(bypassed),
                Median(bypassed) / Median(lftp));
}

// The mirror's files in passive mode on both sides; tarvex also with TempName.
void PassiveMirror(Bench &bench, const QString &work)
{
    const QString source = work + QStringLiteral("/passive");
    MakeTree(source, 20, 100, 4096);
    Job passive;
    passive.Passive = true;
    Job renaming = passive;
    renaming.TempName = true;
    QList<double> ours;
    QList<double> withTempName;
    QList<double> lftp;
    for (int round = 0; round < 3; ++round) {
        for (auto [options, times, name] : {std::tuple{&passive, &ours, "passive"}, std::tuple{&renaming, &withTempName, "tempname"}}) {
            RemoveLedgers(source);
            const QString remote = QStringLiteral("/%1%2").arg(QLatin1String(name)).arg(round);
            *times << MirrorWithTarvex(bench, source, remote, *options);
        }
        RemoveLedgers(source);
        lftp << MirrorWithLftp(bench, source, QStringLiteral("/lftp-passive%1").arg(round), true);
    }
    std::printf("first run, 2,000 files of 4 KiB in 20 folders, passive mode (median of 3):\n"
                "  tarvex %.2f s, lftp mirror -R %.2f s, ratio %.2f (goal <= 0.80)\n"
                "  tarvex with TempName %.2f s, ratio %.2f\n",
                Median(ours), Median(lftp), Median(ours) / Median(lftp), Median(withTempName),
                Median(withTempName) / Median(lftp));
}

// The mirror's files over SFTP to OpenSSH's sshd, tarvex's job run against OpenSSH's sftp in
// batch mode, both logging in with the same key and checking the same host key.
class SftpMirrorBench {
public:
    explicit SftpMirrorBench(const QString &work)
        : m_work(work), m_key(MakeSshTestKey(work, QStringLiteral("sftp_user_key"))), m_server(m_key.publicLine)
    {
        if (m_key.privatePath.isEmpty() || m_server.port() == 0)
            qFatal("sshd cannot run here: %s", qPrintable(m_server.errorText()));
        m_knownHosts = work + QStringLiteral("/known_hosts");
        WriteBytes(m_knownHosts, m_server.knownHostsLine().toUtf8() + '\n');
    }

    double runTarvex(const QString &source, const QString &remote, const Job &options = Job())
    {
        Job job = SftpJobOn(m_server, m_key);
        job.Title = BenchJobName;
        job.Source = source + u'/';
        job.Subfolders = true;
        job.active = true;
        job.Folder = remote;
        job.TempName = options.TempName;
        QDir().mkpath(remote);
        JobRunner runner;
        int opened = 0;
        QObject::connect(&runner.ftpLog(), &TextLog::lineAppended, [&opened](const QString &line) {
            if (line.startsWith(QStringLiteral("> OPEN ")))
                ++opened;
        });
        QElapsedTimer timer;
        timer.start();
        RunToItsEnd(runner, job);
        const double seconds = Seconds(timer);
        if (opened != 2000 || CountFiles(remote) != 2000)
            qFatal("tarvex uploaded %d files:\n%s", opened, qPrintable(runner.ftpLog().lines().join(u'\n')));
        return seconds;
    }

    double runSftp(const QString &source, const QString &remote)
    {
        const QString batch = m_work + QStringLiteral("/batch");
        WriteBytes(batch, QStringLiteral("put -r %1 %2\n").arg(source, remote).toUtf8());
        QProcess sftp;
        sftp.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        sftp.start(QStringLiteral("sftp"),
                   {QStringLiteral("-q"), QStringLiteral("-b"), batch, QStringLiteral("-i"), m_key.privatePath,
                    QStringLiteral("-P"), m_server.portText(), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                    QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"), QStringLiteral("-o"),
                    QStringLiteral("UserKnownHostsFile=") + m_knownHosts, QStringLiteral("-o"),
                    QStringLiteral("IdentitiesOnly=yes"), m_server.user() + QStringLiteral("@127.0.0.1")});
        if (!sftp.waitForFinished(600000) || sftp.exitCode() != 0)
            qFatal("sftp failed");
        const double seconds = Seconds(timer);
        if (CountFiles(remote) != 2000)
            qFatal("sftp uploaded %d files", CountFiles(remote));
        return seconds;
    }

private:
    QString m_work;
    SshTestKey m_key;
    SshdTestServer m_server;
    QString m_knownHosts;
};

void SftpMirror(const QString &work)
{
    const QString source = work + QStringLiteral("/sftp-source");
    MakeTree(source, 20, 100, 4096);
    SftpMirrorBench bench(work);
    Job renaming;
    renaming.TempName = true;
    QList<double> ours;
    QList<double> withTempName;
    QList<double> sftp;
    for (int round = 0; round < 3; ++round) {
        RemoveLedgers(source);
        ours << bench.runTarvex(source, work + QStringLiteral("/tarvex-sftp%1").arg(round));
        RemoveLedgers(source);
        withTempName << bench.runTarvex(source, work + QStringLiteral("/tarvex-sftp-tempname%1").arg(round), renaming);
        RemoveLedgers(source);
        sftp << bench.runSftp(source, work + QStringLiteral("/openssh-sftp%1").arg(round));
        std::printf("round %d: tarvex %.2f s, with TempName %.2f s, sftp -b put -r %.2f s\n", round + 1, ours.last(),
                    withTempName.last(), sftp.last());
        std::fflush(stdout);
    }
    std::printf("first run over SFTP to OpenSSH's sshd, 2,000 files of 4 KiB in 20 folders (median of 3):\n"
                "  tarvex %.2f s, sftp -b put -r %.2f s, ratio %.2f (goal <= 0.80)\n"
                "  tarvex with TempName %.2f s, ratio %.2f\n",
                Median(ours), Median(sftp), Median(ours) / Median(sftp), Median(withTempName),
                Median(withTempName) / Median(sftp));
}

// Gives the ledger the state a successful first run leaves, without the upload.
void RecordAsUploaded(const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder + u'/');
    DIR *listing = ::opendir(encoded.constData());
    while (const dirent *entry = listing ? ::readdir(listing) : nullptr) {
        if (entry->d_type != DT_REG)
            continue;
        const QByteArray path = encoded + entry->d_name;
        if (!UploadLedger::CheckUpload(path, BenchJobName))
            UploadLedger::LogUploadResult(path, BenchJobName, QString());
    }
    if (listing)
        ::closedir(listing);
}

void Rerun(Bench &bench, const QString &work, int files, const QString &preparedFolder = QString())
{
    QString source = preparedFolder;
    if (source.isEmpty()) {
        source = work + QStringLiteral("/rerun%1").arg(files);
        MakeTree(source, 0, files, 16);
        RecordAsUploaded(source);
    }
    int uploads = -1;
    const double seconds = bench.runJob(source, QStringLiteral("/rerun"), &uploads);
    if (uploads != 0)
        qFatal("the unchanged re-run uploaded %d files", uploads);
    std::printf("  %6d files: %.2f s (%.1f us per file)\n", files, seconds, seconds * 1e6 / files);
}

void FirstRun(Bench &bench, const QString &work)
{
    const int files = 100000;
    const QString source = work + QStringLiteral("/first");
    MakeTree(source, 0, files, 16);
    int uploads = 0;
    const double runSeconds = bench.runJob(source, QStringLiteral("/first"), &uploads);
    if (uploads != files)
        qFatal("the first run uploaded %d of %d files", uploads, files);
    std::printf("first run, 100,000 new files in one folder: %.1f s\n", runSeconds);
    std::printf("unchanged re-run of the same folder:\n");
    Rerun(bench, work, files, source);

    // The ledger's work of the first run, done again alone: one decision and one result each.
    RemoveLedgers(source);
    QElapsedTimer timer;
    timer.start();
    RecordAsUploaded(source);
    const double ledgerSeconds = Seconds(timer);
    std::printf("  ledger work of the first run: %.2f s = %.1f %% of the run (goal < 20 %%)\n",
                ledgerSeconds, 100.0 * ledgerSeconds / runSeconds);
}

// A process's memory figure in KiB from /proc ("VmRSS", "RssAnon", "RssFile").
long StatusKib(const QByteArray &field = "VmRSS", const QString &pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A small job run again and again by one runner, as the program does all day: memory and file
// descriptors must not grow with the runs.
void Soak(Bench &bench, const QString &work, int runs)
{
    const QString source = work + QStringLiteral("/soak");
    MakeTree(source, 0, 3, 1024);
    JobRunner runner;
    runner.setLedgerUse(UploadLedger::LedgerUse::Bypassed); // every run sends its files
    // RSS and open fds after 10 runs, after 100 (the logs have reached their caps) and at the end.
    QElapsedTimer timer;
    timer.start();
    std::printf("soak:\n");
    for (int run = 1; run <= runs; ++run) {
        int uploads = 0;
        bench.runJob(runner, source, QStringLiteral("/soak"), &uploads);
        if (uploads < 3)
            qFatal("soak run %d uploaded %d files", run, uploads);
        if (run == 10 || run == 100 || run == runs) {
            std::printf("  after %d runs: RSS %.1f MiB (heap and stacks %.1f, mapped files %.1f), %d open fds\n",
                        run, double(StatusKib()) / 1024, double(StatusKib("RssAnon")) / 1024,
                        double(StatusKib("RssFile")) / 1024, OpenDescriptors());
        }
    }
    std::printf("soak, %d runs of a job with 3 files of 1 KiB: %.1f s\n", runs, Seconds(timer));
}

// CPU ticks (user and system) a process has used, from /proc.
long CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLong() + fields.value(12).toLong(); // utime, stime
}

// The built program, idle: 100 jobs loaded, none due while it is watched, scheduler on.
void Idle(const QString &work, int seconds)
{
    const QString folder = work + QStringLiteral("/idle");
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/tarvex");
    if (!QFile::copy(QStringLiteral(TARVEX_PROGRAM), program))
        qFatal("cannot copy %s", TARVEX_PROGRAM);
    SettingsFile settings(folder + QStringLiteral("/tarvex.ini"));
    const QString farSlot = SlotTexts().at((SlotTexts().indexOf(
        QDateTime::currentDateTime().toString(QStringLiteral("hh:")) + QStringLiteral("00")) + 144) % 288);
    for (int i = 0; i < 100; ++i) {
        Job job;
        job.Title = QStringLiteral("Job %1").arg(i, 3, 10, QChar(u'0'));
        job.Source = folder + QStringLiteral("/source%1/").arg(i);
        job.Server = QStringLiteral("127.0.0.1");
        job.Username = QStringLiteral("user");
        job.Password = QStringLiteral("password");
        job.Folder = QStringLiteral("/in");
        job.active = true;
        job.Slots = {farSlot};
        QDir().mkpath(job.Source);
        settings.SaveJob(job);
    }
    QProcess tarvex;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tarvex.setProcessEnvironment(environment);
    tarvex.start(program, {});
    if (!tarvex.waitForStarted())
        qFatal("tarvex did not start");
    ::sleep(5); // past the start-up
    const long ticksBefore = CpuTicks(tarvex.processId());
    QElapsedTimer timer;
    timer.start();
    ::sleep(unsigned(seconds));
    const long ticks = CpuTicks(tarvex.processId()) - ticksBefore;
    const double share = 100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / Seconds(timer);
    const long resident = StatusKib("VmRSS", QString::number(tarvex.processId()));
    ::kill(pid_t(tarvex.processId()), SIGTERM);
    tarvex.waitForFinished(5000);
    std::printf("idle tarvex, 100 jobs, scheduler on, %d s: CPU %.2f %% of one core (goal < 0.5 %%), "
                "RSS %.1f MiB (goal < 40 MiB)\n",
                seconds, share, double(resident) / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty())
        parts = {QStringLiteral("mirror"), QStringLiteral("rerun"), QStringLiteral("firstrun")};
    QTemporaryDir work;
    if (!work.isValid())
        qFatal("no temporary folder");
    Bench bench(work.path());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        bool hasCount = false;
        const int count = parts.value(i + 1).toInt(&hasCount);
        if (hasCount)
            ++i;
        if (part == u"soak") {
            Soak(bench, work.path(), hasCount ? count : 1000);
        } else if (part == u"idle") {
            Idle(work.path(), hasCount ? count : 600);
        } else if (part == u"mirror") {
            Mirror(bench, work.path());
        } else if (part == u"passive") {
            PassiveMirror(bench, work.path());
        } else if (part == u"sftp") {
            SftpMirror(work.path());
        } else if (part == u"rerun") {
            std::printf("unchanged re-run (files in one folder, ledger filled):\n");
            for (const int files : {10000, 50000, 100000})
                Rerun(bench, work.path(), files);
        } else if (part == u"firstrun") {
            FirstRun(bench, work.path());
        } else {
            std::fprintf(stderr, "unknown part %s\n", qPrintable(part));
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
