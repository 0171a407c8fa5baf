// The main window's start with a long job list: a settings file with 100,000 jobs (each with its
// schedule section), timed from constructing the window to the filled list, with the shares of
// reading the file and of SettingsFile::ListJobs, and the peak memory of the process.
// Usage: bench_joblist [jobs]   (default 100,000; runs on the offscreen platform)

#include "app/deliveryservice.h"
#include "common/inifile.h"
#include "settings/settingsfile.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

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

// The processor time of this process, which other load on the machine does not inflate much.
double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times one phase in wall-clock and processor seconds; with a file given, its time stamp moves
// first, so that nothing parsed before is used again.
void Phase(const char *what, const QString &touched, const std::function<void()> &run)
{
    if (!touched.isEmpty()) {
        QFile file(touched);
        if (!file.open(QIODevice::ReadWrite)
            || !file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(1),
                                 QFileDevice::FileModificationTime))
            qFatal("cannot touch %s", qPrintable(touched));
    }
    QElapsedTimer timer;
    timer.start();
    const double cpu = CpuSeconds();
    run();
    std::printf("%-56s %6.2f s, processor %6.2f s\n", what, double(timer.nsecsElapsed()) / 1e9,
                CpuSeconds() - cpu);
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

    Phase("reading and parsing the settings file (INI layer)", settings, [&] {
        if (IniFile(settings).sectionNames().size() != 2 * jobs + 1)
            qFatal("the settings file was not read whole");
    });
    Phase("SettingsFile::ListJobs on the parsed file", QString(), [&] {
        if (SettingsFile(settings).ListJobs().size() != jobs)
            qFatal("ListJobs missed jobs");
    });
    std::unique_ptr<DeliveryService> service;
    std::unique_ptr<MainWindow> window;
    Phase("start: window constructed, list filled (goal < 2 s)", settings, [&] {
        service = std::make_unique<DeliveryService>(settings);
        window = std::make_unique<MainWindow>(*service);
    });
    const int shown = window->findChild<QTreeWidget *>(QStringLiteral("jobList"))->topLevelItemCount();
    if (shown != jobs)
        qFatal("the window shows %d jobs", shown);
    std::printf("peak memory of the process: %.1f MiB\n", PeakMiB());
    return 0;
}
