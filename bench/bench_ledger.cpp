// Times the upload ledger's writes in a run: every file sent costs one decision (CheckUpload)
// and one confirmation (LogUploadResult).
//  changed  a folder whose ledger holds 100,000 entries, 1,000 of them for changed files
//           (goal: all ledger calls for the 1,000 files under 2 s)
//  all      ledgers of 10,000, 30,000 and 100,000 entries where every file changed (goal: the
//           time per file stays flat, so the cost grows linearly with the files sent)
// Usage: bench_ledger [--quick] [changed|all]... (both when none is named)
#include "ledger/uploadledger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString JobName = QStringLiteral("Website");

double Seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

QByteArray FileName(int i)
{
    return "file" + QByteArray::number(i) + ".html";
}

void WriteFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.constData(), size_t(content.size())) != content.size())
        qFatal("cannot write %s", path.constData());
    ::close(fd);
}

// A ledger of `entries` sections as a run of older files leaves it, every FileInfo stale, and
// the first `files` of those files on disk.
void MakeFolder(const QByteArray &folder, int entries, int files)
{
    QByteArray text;
    text.reserve(qsizetype(entries) * 100);
    for (int i = 0; i < entries; ++i) {
        text += "[Website - " + FileName(i) + "]\nFileInfo=06.01.2004 14:32:08 - 10240 Bytes\n"
                "LastUpdate=06.01.2004 14:40:00\n";
    }
    WriteFile(folder + "tarvex.log", text);
    for (int i = 0; i < files; ++i)
        WriteFile(folder + FileName(i), "changed content");
}

struct Figures {
    double firstRead = 0; // the first decision, which reads and parses the ledger
    double total = 0;     // every decision and confirmation, the first read included
};

// Sends every file as a run does: decision, (transfer), confirmation.
Figures SendAll(const QByteArray &folder, int files)
{
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files; ++i) {
        const QByteArray path = folder + FileName(i);
        if (UploadLedger::CheckUpload(path, JobName))
            qFatal("changed file %s skipped", path.constData());
        if (i == 0)
            figures.firstRead = Seconds(timer);
        UploadLedger::LogUploadResult(path, JobName, QString());
    }
    figures.total = Seconds(timer);
    for (int i = 0; i < files; i += std::max(files / 10, 1)) {
        if (!UploadLedger::CheckUpload(folder + FileName(i), JobName))
            qFatal("a confirmed file is offered again");
    }
    return figures;
}

void MeasureChanged(const QString &root, int entries, int changed)
{
    const QByteArray folder = QFile::encodeName(root) + "/changed/";
    ::mkdir(folder.constData(), 0755);
    MakeFolder(folder, entries, changed);
    const Figures figures = SendAll(folder, changed);
    std::printf("%7d entries, %6d changed files: ledger calls %7.3f s in all (%6.1f us a file; "
                "first read of the ledger %6.3f s), ledger now %6.1f MiB\n",
                entries, changed, figures.total, (figures.total - figures.firstRead) * 1e6 / changed,
                figures.firstRead, double(QFileInfo(QFile::decodeName(folder + "tarvex.log")).size()) / (1 << 20));
}

void MeasureAllChanged(const QString &root, const QList<int> &sizes)
{
    for (int files : sizes) {
        const QByteArray folder = QFile::encodeName(root) + "/all" + QByteArray::number(files) + '/';
        ::mkdir(folder.constData(), 0755);
        MakeFolder(folder, files, files);
        const Figures figures = SendAll(folder, files);
        std::printf("%7d entries, all changed: ledger calls %7.3f s in all (%6.1f us a file; "
                    "first read %6.3f s)\n",
                    files, figures.total, (figures.total - figures.firstRead) * 1e6 / files,
                    figures.firstRead);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    QStringList parts = app.arguments().mid(1);
    const bool quick = parts.removeAll(QStringLiteral("--quick")) > 0;
    if (parts.isEmpty())
        parts = {QStringLiteral("changed"), QStringLiteral("all")};
    QTemporaryDir root;
    std::printf("Upload ledger: decision and confirmation of every file sent (two appends a file)\n");
    if (parts.contains(QStringLiteral("changed")))
        MeasureChanged(root.path(), quick ? 10'000 : 100'000, 1'000);
    if (parts.contains(QStringLiteral("all")))
        MeasureAllChanged(root.path(), quick ? QList<int>{1'000, 3'000, 10'000} : QList<int>{10'000, 30'000, 100'000});
    return 0;
}
