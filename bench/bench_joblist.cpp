// The main window's start with a long job list: a settings file with 100,000 jobs (each with its
// schedule section), timed from constructing the window to the filled list, with the share of
// SettingsFile::ListJobs and the peak memory of the process.
// Usage: bench_joblist [jobs]   (default 100,000; runs on the offscreen platform)

#include "sendrix.h"
#include "settingsfile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

void WriteSettings(const QString &path, const QString &source, int jobs)
{
    const QByteArray sourceBytes = QFile::encodeName(source);
    QByteArray text = "[SchedulerSettings]\nactive=0\n";
    for (int i = 0; i < jobs; ++i) {
        const QByteArray title = "Job " + QByteArray::number(i);
        text += '[' + title + "]\nSource=" + sourceBytes + "\nServer=ftp" + QByteArray::number(i % 50)
                + ".example.org\nPort=21\nUsername=user\nFolder=/in/" + QByteArray::number(i)
                + "\nSubfolders=0\nactive=" + (i % 3 ? "1" : "0") + "\nKillSource=0\n";
        text += '[' + title + " - Timer]\n" + QByteArray(i % 2 ? "10:00" : "22:35") + "=1\n";
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

double PeakMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("report.csv"));
    QFile(source).open(QIODevice::WriteOnly);
    const QString settings = folder.filePath(QStringLiteral("tarvex.ini"));
    WriteSettings(settings, source, jobs);
    std::printf("settings file: %d jobs, %.1f MiB; peak memory before the window: %.1f MiB\n", jobs,
                double(QFile(settings).size()) / (1 << 20), PeakMiB());

    QElapsedTimer timer;
    timer.start();
    const qsizetype listed = SettingsFile(settings).ListJobs().size();
    const double listSeconds = double(timer.nsecsElapsed()) / 1e9;

    timer.restart();
    TSendrix window(settings);
    const double windowSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (window.ListView1->topLevelItemCount() != jobs || listed != jobs)
        qFatal("listed %lld jobs, the window shows %d", qlonglong(listed), window.ListView1->topLevelItemCount());
    std::printf("SettingsFile::ListJobs alone:           %.2f s\n", listSeconds);
    std::printf("window constructed with the list filled: %.2f s (goal < 2 s)\n", windowSeconds);
    std::printf("peak memory of the process:             %.1f MiB\n", PeakMiB());
    return 0;
}
