#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

// What the upload benchmarks share: a child process per upload (so its peak memory is its
// own), timed from outside, against a reference tool on the same server.

long PeakKib(); // peak resident memory of this process in KiB

// Runs one client operation to its end in the child's only event loop; the result finished()
// reports.
template <typename Client>
bool Await(Client &client, bool (Client::*operation)())
{
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&client, &Client::finished, &loop, [&](bool result) {
        ok = result;
        loop.quit();
    });
    if (!(client.*operation)())
        return false;
    loop.exec();
    return ok;
}

// The child's whole upload: connect, upload, quit; prints its peak memory for the parent.
// Returns the child's exit code.
template <typename Client>
int UploadAndReportPeak(Client &client)
{
    const bool ok = Await(client, &Client::Connect) && Await(client, &Client::Upload);
    if (!ok)
        std::fprintf(stderr, "upload failed: %s\n", qPrintable(client.ErrorMessage()));
    Await(client, &Client::Quit);
    std::printf("%ld\n", PeakKib());
    return ok ? 0 : 1;
}

// Writes a file of pseudo-random blocks, each MiB a little different.
void WriteTestFile(const QString &path, qint64 mebibytes);

struct TimedRun {
    double seconds = 0;
    QByteArray output;
};
// Runs a program to its end (it must succeed) and takes the wall time.
TimedRun Time(const QString &program, const QStringList &arguments);

void CheckAndRemove(const QString &path, qint64 size); // the file must have the size
double Median(std::vector<double> values);
// Files go to /dev/shm when there is one (unless TMPDIR says otherwise), so the disk's
// write-back does not blur the figures.
void PreferMemoryFolder();
