// Times single-key reads and writes on INI files of 10,000, 50,000 and 100,000 sections, the
// size of a large upload ledger.
#include "common/inifile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Setup and measurement both build names here, so an index below the section count hits an
// existing section and one from the count upwards is new.
QString SectionName(int i)
{
    return QStringLiteral("Website - file%1.html").arg(i);
}

// Builds the file as plain text in one buffer, without IniFile, so the setup does not exercise the
// code being timed. The QFile closes on return, which flushes the data before Measure opens the
// path.
void WriteLedger(const QString &path, int sections)
{
    QByteArray text;
    for (int i = 0; i < sections; ++i) {
        text += '[' + SectionName(i).toUtf8() + "]\nFileInfo=06.01.2004 14:32:08 - 10240 Bytes\n"
                "LastUpdate=06.01.2004 14:40:00\n";
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

double Seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// The three phases share one IniFile and run in order, so the rewrites work on a file already
// grown by the appends. All counts must be above zero, because they serve as divisors and as the
// random bound.
void Measure(const QString &folder, int sections, int reads, int writes, int appends)
{
    const QString path = folder + QStringLiteral("/ledger%1.log").arg(sections);
    WriteLedger(path, sections);
    IniFile ini(path);
    auto *random = QRandomGenerator::global();

    QElapsedTimer timer;
    timer.start();
    // Adding up the value lengths gives the reads a checkable result: a total of zero aborts the
    // benchmark.
    qsizetype found = 0;
    for (int i = 0; i < reads; ++i)
        found += ini.readString(SectionName(int(random->bounded(sections))), QStringLiteral("FileInfo")).size();
    const double readTime = Seconds(timer);
    if (found == 0)
        qFatal("reads found nothing");

    timer.restart();
    // With 10,000 sections the first new one is number 10,000, just past the last written by
    // WriteLedger. Each pass makes two writes, and the printed time per section covers both.
    for (int i = 0; i < appends; ++i) {
        const QString section = SectionName(sections + i);
        ini.writeString(section, QStringLiteral("FileInfo"), QStringLiteral("06.01.2004 14:32:08 - 1 Bytes"));
        ini.writeString(section, QStringLiteral("LastUpdate"), QStringLiteral("06.01.2004 14:40:00"));
    }
    const double appendTime = Seconds(timer);

    timer.restart();
    // The number in the value changes on every pass, so a section drawn twice still gets a
    // different text. Only the original sections are drawn.
    for (int i = 0; i < writes; ++i)
        ini.writeString(SectionName(int(random->bounded(sections))), QStringLiteral("Error"), QStringLiteral("550 failed %1").arg(i));
    const double writeTime = Seconds(timer);

    std::printf("%7d sections  %6d reads %7.3f s  (%6.2f us/read)   %5d new sections %7.3f s  (%7.1f us each)   %5d rewrites %7.3f s  (%7.2f ms each)\n",
                sections, reads, readTime, readTime * 1e6 / reads, appends, appendTime,
                appendTime * 1e6 / appends, writes, writeTime, writeTime * 1e3 / writes);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir folder;
    std::printf("INI layer: single-key reads, new sections (two keys each, as a first upload writes) "
                "and keys written into existing sections (whole-file rewrites)\n");
    Measure(folder.path(), 10'000, 50'000, quick ? 100 : 10'000, 10'000);
    // Larger files get far fewer rewrites, 200 instead of 10,000, since each one costs a
    // whole-file write. The quick switch lowers only this count, leaving reads and appends
    // unchanged.
    for (int sections : {50'000, 100'000})
        Measure(folder.path(), sections, sections == 50'000 ? 50'000 : 100'000, quick ? 20 : 200, 10'000);
    return 0;
}
