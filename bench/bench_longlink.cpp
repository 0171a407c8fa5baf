// Job runs over a distant link: a local pyftpdlib server whose every reply leaves 20 ms late
// (one round trip of a link far away), passive mode on every side.
//  mirror   first run of 400 files of 4 KiB in 10 folders: tarvex with one connection against
//           lftp's "mirror -R" (goal: at most 0.6 x), tarvex with Connections=4 against
//           "mirror -R --parallel=4" (goal: at most 0.5 x)
//  rate     one 4 MiB file with RateLimit=1024 (KiB/s): its seconds (goal: 4 s +- 10 %)
//  resume   one 64 MiB file with TempName=1 whose data connection the server cuts at 75 %, then
//           the next run: the bytes it sends (goal: at most 30 % of the file), byte for byte
// Usage: bench_longlink [mirror|rate|resume]... [--delay MS]
#include "bench/benchjobs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Folders = 10;
constexpr int FilesPerFolder = 40;
constexpr int FileSize = 4096;

double mirrorWithTarvex(Bench &bench, const QString &source, const QString &remote, const Job &options)
{
    RemoveLedgers(source);
    int uploads = 0;
    const double seconds = bench.runJob(source, remote, &uploads, options);
    if (uploads != Folders * FilesPerFolder || CountFiles(bench.serverPath(remote)) != Folders * FilesPerFolder)
        qFatal("tarvex uploaded %d files", uploads);
    return seconds;
}

double mirrorWithLftp(Bench &bench, const QString &source, const QString &remote, const QStringList &options)
{
    RemoveLedgers(source);
    const double seconds = bench.runLftp(source, remote, true, options);
    const int mirrored = CountFiles(bench.serverPath(remote));
    if (mirrored != Folders * FilesPerFolder)
        qFatal("lftp uploaded %d files", mirrored);
    return seconds;
}

void mirror(Bench &bench, const QString &work, int delayMs)
{
    const QString source = work + QStringLiteral("/mirror");
    MakeTree(source, Folders, FilesPerFolder, FileSize);
    Job oneConnection;
    oneConnection.Passive = true;
    Job fourConnections = oneConnection;
    fourConnections.Connections = 4;
    const double ours = mirrorWithTarvex(bench, source, QStringLiteral("/tarvex1"), oneConnection);
    const double ours4 = mirrorWithTarvex(bench, source, QStringLiteral("/tarvex4"), fourConnections);
    const double lftp = mirrorWithLftp(bench, source, QStringLiteral("/lftp1"), {});
    const double lftpParallel =
        mirrorWithLftp(bench, source, QStringLiteral("/lftp4"), {QStringLiteral("--parallel=4")});
    std::printf("first run, %d files of 4 KiB in %d folders, every reply %d ms late, passive mode (one run):\n"
                "  tarvex, Connections=1          %6.2f s\n"
                "  lftp mirror -R                 %6.2f s   tarvex / lftp %.2f (goal <= 0.60)\n"
                "  tarvex, Connections=4          %6.2f s\n"
                "  lftp mirror -R --parallel=4    %6.2f s   tarvex / lftp --parallel=4 %.2f (goal <= 0.50)\n",
                Folders * FilesPerFolder, Folders, delayMs, ours, lftp, ours / lftp, ours4, lftpParallel,
                ours4 / lftpParallel);
}

// The run of one 4 MiB file at 1024 KiB/s; the server's late replies add their round trips.
void rateLimit(Bench &bench, const QString &work)
{
    const QString source = work + QStringLiteral("/rate");
    MakeTree(source, 0, 1, 4 << 20);
    Job limited;
    limited.Passive = true;
    limited.RateLimit = 1024;
    int uploads = 0;
    const double seconds = bench.runJob(source, QStringLiteral("/rate"), &uploads, limited);
    if (uploads != 1)
        qFatal("tarvex uploaded %d files", uploads);
    std::printf("one file of 4 MiB, RateLimit=1024: %.2f s (goal 4 s +- 10 %%), %.0f KiB/s\n", seconds,
                4096.0 / seconds);
}

QByteArray ContentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cut run fails and leaves its temporary file; the next run takes it up with "REST <n>"
// and sends the file's last bytes only.
void resume(const QString &work, int delayMs)
{
    constexpr qint64 Size = qint64(64) << 20;
    constexpr qint64 Cut = Size / 4 * 3;
    const QString source = work + QStringLiteral("/resume");
    MakeTree(source, 0, 1, int(Size));
    Bench bench(work, {QStringLiteral("--reply-delay"), QString::number(delayMs), QStringLiteral("--cut-data-at"),
                       QString::number(Cut)});
    Job resuming;
    resuming.Passive = true;
    resuming.TempName = true;
    JobRunner cut;
    const double cutSeconds = bench.runJob(cut, source, QStringLiteral("/resume"), nullptr, resuming);
    JobRunner next;
    qint64 restartAt = -1;
    QObject::connect(&next.ftpLog(), &TextLog::lineAppended, [&restartAt](const QString &line) {
        static const QRegularExpression rest(QStringLiteral("^> REST ([0-9]+)$"));
        if (const QRegularExpressionMatch match = rest.match(line); match.hasMatch())
            restartAt = match.captured(1).toLongLong();
    });
    const double nextSeconds = bench.runJob(next, source, QStringLiteral("/resume"), nullptr, resuming);
    const QString file = QDir(source).entryList(QDir::Files).filter(QStringLiteral(".bin")).value(0);
    const bool whole = ContentOf(source + u'/' + file) == ContentOf(bench.serverPath(QStringLiteral("/resume/")) + file);
    const bool leftovers = !QDir(bench.serverPath(QStringLiteral("/resume"))).entryList({QStringLiteral("*.part")}).isEmpty();
    const qint64 sent = restartAt < 0 ? Size : Size - restartAt;
    std::printf("one file of 64 MiB, TempName=1, data connection cut at 75 %%, every reply %d ms late:\n"
                "  cut run %.2f s; next run %.2f s, resumed at byte %lld, sent %lld bytes = %.1f %% of the file"
                " (goal <= 30 %%)\n"
                "  on the server byte for byte: %s; temporary file left: %s\n",
                delayMs, cutSeconds, nextSeconds, restartAt, sent, 100.0 * double(sent) / double(Size),
                whole ? "yes" : "NO", leftovers ? "YES" : "no");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList parts = app.arguments().mid(1);
    int delayMs = 20;
    if (const qsizetype at = parts.indexOf(QStringLiteral("--delay")); at >= 0) {
        delayMs = parts.value(at + 1).toInt();
        parts.remove(at, std::min<qsizetype>(2, parts.size() - at));
    }
    if (parts.isEmpty())
        parts = {QStringLiteral("mirror")};
    QTemporaryDir work;
    if (!work.isValid())
        qFatal("no temporary folder");
    Bench bench(work.path(), {QStringLiteral("--reply-delay"), QString::number(delayMs)});
    for (const QString &part : parts) {
        if (part == u"mirror") {
            mirror(bench, work.path(), delayMs);
        } else if (part == u"rate") {
            rateLimit(bench, work.path());
        } else if (part == u"resume") {
            resume(work.path(), delayMs);
        } else {
            std::fprintf(stderr, "unknown part %s\n", qPrintable(part));
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
