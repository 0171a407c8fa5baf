/*
 * Supplies the steps of an upload measurement: random input, a child process timed from start to
 * exit, a check of the resulting file's size, and a median over several times. A failure to write
 * the input, run the child or match the size ends the process through qFatal, so it cannot enter a
 * figure.
 */
#include "uploadbench.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <sys/resource.h>

long PeakKib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void WriteTestFile(const QString &path, qint64 mebibytes)
{
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(20240601);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    for (qint64 i = 0; i < mebibytes; ++i) {
        // The block number goes into the first two bytes, low byte first: block 258 starts with 2,
        // 1.
        block[0] = char(i);
        block[1] = char(i >> 8);
        if (file.write(block) != block.size())
            qFatal("cannot write %s", qPrintable(path));
    }
}

TimedRun Time(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    }
    return {double(timer.nsecsElapsed()) / 1e9, process.readAllStandardOutput()};
}

void CheckAndRemove(const QString &path, qint64 size)
{
    if (QFileInfo(path).size() != size)
        qFatal("%s has %lld bytes, not %lld", qPrintable(path), QFileInfo(path).size(), size);
    QFile::remove(path);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this is the upper middle value: 1, 2, 3, 4 gives 3. The list must not be
    // empty.
    return values[values.size() / 2];
}

void PreferMemoryFolder()
{
    if (qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
}
