// Payload benchmarks of the installer, on a payload holding one 1 GiB entry:
//   - the payload check (SHA-1 of the body) against `openssl sha1` of the same file,
//   - the install of the entry against `cp` of the same data, with the peak memory of the install.
//   - with --entries: the check and load of a payload with the most entries the format holds
//     (65,535 small ones), which the duplicate checks of ids and names must not slow down.
// Usage: bench_payload [work folder]   (needs about 3 GiB free there; default: the temp folder)
//        bench_payload --entries

#include "setup/extraresmanager.h"
#include "setup/installflow.h"
#include "setup/payloadwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

constexpr qint64 EntrySize = qint64(1) << 30;
constexpr int Rounds = 5;

void WriteBigFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < EntrySize; written += block.size()) {
        block[0] = char(written >> 20); // no two blocks alike
        file.write(block);
    }
}

double BestSeconds(const std::function<void()> &run)
{
    double best = 1e9;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

void RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
}

// The peak resident memory of this process since its program was started.
long PeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Child mode: load the payload of the installer, install it into the folder, print both times
// and the peak memory.
int InstallOnly(const QString &installer, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    TExtraResManager manager;
    manager.LoadFromFile(installer, true);
    const double load = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const int count = InstallEntries(manager.Resources(), folder);
    std::printf("%f %f %ld\n", load, timer.nsecsElapsed() / 1e9, PeakKiB());
    return count == 1 ? 0 : 1;
}

struct InstallFigures {
    double load;
    double install;
    long peakKiB;
};

InstallFigures RunInstall(const QString &installer, const QString &folder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--install"), installer, folder});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        qFatal("the install failed");
    const QList<QByteArray> times = process.readAllStandardOutput().trimmed().split(' ');
    return {times.value(0).toDouble(), times.value(1).toDouble(), times.value(2).toLong()};
}

// The check and the read-only load of a payload of 65,535 small entries with distinct ids and
// names, the way the installer opens its payload at start-up.
int ManyEntries()
{
    QTemporaryDir work;
    const QString installer = work.filePath(QStringLiteral("installer"));
    QFile stub(installer);
    stub.open(QIODevice::WriteOnly);
    stub.write(QByteArray("\x7f" "ELF") + QByteArray(4096, '\0'));
    stub.close();
    std::vector<PayloadItem> items{{"Setup.~lst", "[Global]\r\n", {}}};
    for (int i = 1; i < 65535; ++i)
        items.push_back({"file" + QByteArray::number(i) + ".txt", QByteArray::number(i), {}});
    AppendPayload(installer, items);
    int count = 0;
    const double load = BestSeconds([&] {
        TExtraResManager manager;
        if (TExtraResManager::ContainsExtraResources(installer))
            manager.LoadFromFile(installer, true);
        count = manager.Resources().Count();
    });
    std::printf("Check and load of a payload with %d entries: %.3f s (best of %d)\n", count, load, Rounds);
    return count == 65535 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--install"))
        return InstallOnly(arguments[2], arguments[3]);
    if (arguments.size() == 2 && arguments[1] == QLatin1String("--entries"))
        return ManyEntries();

    QTemporaryDir work(arguments.size() > 1 ? arguments[1] + QStringLiteral("/bench-payload-XXXXXX")
                                            : QDir::tempPath() + QStringLiteral("/bench-payload-XXXXXX"));
    const QString big = work.filePath(QStringLiteral("big.bin"));
    const QString installer = work.filePath(QStringLiteral("installer"));
    const QString target = work.filePath(QStringLiteral("target")) + u'/';
    std::printf("Preparing a payload with one entry of %lld MiB in %s ...\n", EntrySize >> 20, qPrintable(work.path()));
    WriteBigFile(big);
    QFile stub(installer);
    stub.open(QIODevice::WriteOnly);
    stub.write(QByteArray("\x7f" "ELF") + QByteArray(4096, '\0'));
    stub.close();
    AppendPayload(installer, {{"Setup.~lst", "[Global]\r\n", {}}, {"big.bin", {}, big}});
    RunTool(QStringLiteral("cat"), {installer, big}); // into the page cache

    const double bytes = double(QFileInfo(installer).size());
    const double check = BestSeconds([&] {
        if (!TExtraResManager::ContainsExtraResources(installer))
            qFatal("the payload was refused");
    });
    const double openssl = BestSeconds([&] { RunTool(QStringLiteral("openssl"), {QStringLiteral("sha1"), installer}); });
    std::printf("\nPayload check (SHA-1 of %.0f MiB)\n", bytes / (1 << 20));
    std::printf("  ContainsExtraResources %8.3f s  %8.0f MiB/s\n", check, bytes / check / (1 << 20));
    std::printf("  openssl sha1           %8.3f s  %8.0f MiB/s\n", openssl, bytes / openssl / (1 << 20));
    std::printf("  throughput ratio       %8.2f   (goal >= 0.90)\n", openssl / check);

    QDir().mkpath(target);
    const auto clearTarget = [&] {
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        RunTool(QStringLiteral("sync"), {});
    };
    double cp = 1e9;
    InstallFigures best{1e9, 1e9, 0};
    for (int i = 0; i < Rounds; ++i) { // alternating, so that both meet the same conditions
        clearTarget();
        QElapsedTimer timer;
        timer.start();
        RunTool(QStringLiteral("cp"), {big, target + QStringLiteral("copy.bin")});
        cp = std::min(cp, timer.nsecsElapsed() / 1e9);
        clearTarget();
        const InstallFigures figures = RunInstall(installer, target);
        best = {std::min(best.load, figures.load), std::min(best.install, figures.install),
                std::max(best.peakKiB, figures.peakKiB)};
    }
    if (QFileInfo(target + QStringLiteral("big.bin")).size() != EntrySize)
        qFatal("the entry was not installed whole");
    std::printf("\nInstall of one %lld MiB entry\n", EntrySize >> 20);
    std::printf("  writing the entries     %7.3f s\n", best.install);
    std::printf("  cp                      %7.3f s\n", cp);
    std::printf("  time ratio              %7.2f   (goal <= 1.20)\n", best.install / cp);
    std::printf("  payload load (checked)  %7.3f s\n", best.load);
    std::printf("  peak memory of install  %7.1f MiB (goal <= 64)\n", best.peakKiB / 1024.0);
    return 0;
}
