// The run status file (written by each run's end, read by "tarvex status") and the status
// report's lines, JSON and exit code.
#include "cli/commandline.h"
#include "cli/statusreport.h"
#include "engine/runstatusfile.h"
#include "settings/settingsfile.h"
#include "tests/support/testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Result = RunSummary::Result;

// Builds a summary from fixed times and counts: start at 06:00:00.250 UTC, end 7 s later, 2 files
// and 1234 bytes. Equal arguments therefore give equal summaries, which lets the tests compare
// whole lists. The 250 ms show whether milliseconds survive being written and read.
RunSummary RunOf(const QString &job, Result result, const QString &failureLine = {})
{
    const QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(6, 0, 0, 250), Qt::UTC);
    return RunSummary{job, start, start.addSecs(7), result, 2, 1234, failureLine};
}

// Only title, source and the active flag are set; no file is created at the source path.
Job JobNamed(const QString &title, bool active)
{
    Job job;
    job.Title = title;
    job.Source = QStringLiteral("/tmp/") + title;
    job.active = active;
    return job;
}

} // namespace

// Lets a list of runs pass through QVariant, as the test table's columns need.
Q_DECLARE_METATYPE(QList<RunSummary>)

class TestStatusReport : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // The folders below the temporary one do not exist at first, so record() has to create them
    // when a test has not done so.
    QString statusPath() const { return m_dir.filePath(QStringLiteral("state/tarvex/status.json")); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The temporary folder is shared by all tests of the class, so the runs of the previous
        // test or data row are removed here.
        QFile::remove(statusPath());
    }

    // Each run replaces its job's entry; what is read back is what was recorded.
    void recordsTheLastRunOfEachJob()
    {
        const RunStatusFile file(statusPath());
        QVERIFY(file.read().isEmpty());
        QVERIFY(file.record(RunOf(QStringLiteral("A"), Result::Failed, QStringLiteral("! Login failed"))));
        QVERIFY(file.record(RunOf(QStringLiteral("B"), Result::Cancelled)));
        QVERIFY(file.record(RunOf(QStringLiteral("A"), Result::Ok)));
        // A's second run does not take A's old place: the entry moves to the end, so B comes
        // first.
        const QList<RunSummary> expected{RunOf(QStringLiteral("B"), Result::Cancelled), RunOf(QStringLiteral("A"), Result::Ok)};
        QCOMPARE(file.read(), expected);
    }

    // However many jobs come and go and however long a failure line is, the file stays small.
    void staysBounded()
    {
        const RunStatusFile file(statusPath());
        // Three jobs too many are recorded, so those named 0, 1 and 2 drop out and "3" becomes the
        // oldest one left. Each failure line is 9 + 2000 = 2009 characters long before it is cut.
        for (int job = 0; job < RunStatusFile::MaxJobs + 3; ++job)
            QVERIFY(file.record(RunOf(QString::number(job), Result::Failed, QStringLiteral("! failed ") + QString(2000, u'x'))));
        const QList<RunSummary> runs = file.read();
        QCOMPARE(runs.size(), RunStatusFile::MaxJobs);
        QCOMPARE(runs.first().job, QStringLiteral("3"));
        QCOMPARE(runs.first().firstFailureLine.size(), RunStatusFile::MaxFailureLineLength);
    }

    void hostileFilesReadAsNoRuns_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("runs");
        QTest::newRow("not JSON") << QByteArray("{\"jobs\": [") << 0;
        // Only the entry with the unknown result is dropped; B beside it is still read, hence 1.
        QTest::newRow("unknown result") << QByteArray(R"({"jobs": [{"job": "A", "result": "great"}, {"job": "B", "result": "ok"}]})") << 1;
        QTest::newRow("no job name") << QByteArray(R"({"jobs": [{"result": "ok"}]})") << 0;
        // The trailing spaces leave the JSON valid, so it is the size alone that makes the file
        // read as no runs.
        QTest::newRow("oversized") << QByteArray(R"({"jobs": [{"job": "A", "result": "ok"}]})")
                                          + QByteArray(RunStatusFile::MaxFileBytes, ' ')
                                   << 0;
    }

    void hostileFilesReadAsNoRuns()
    {
        QFETCH(QByteArray, content);
        // The content is written without record(), so the folder has to be made here.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("state/tarvex"))));
        QVERIFY(WriteBytes(statusPath(), content));
        QTEST(int(RunStatusFile(statusPath()).read().size()), "runs");
    }

    // Settings: A and B active, C inactive.
    void exitCodeFollowsTheActiveJobs_data()
    {
        QTest::addColumn<QList<RunSummary>>("runs");
        QTest::addColumn<int>("exitCode");
        const QString a = QStringLiteral("A"), b = QStringLiteral("B"), c = QStringLiteral("C");
        QTest::newRow("no run yet") << QList<RunSummary>{} << ExitCode::StatusUnknown;
        QTest::newRow("all ok") << QList<RunSummary>{RunOf(a, Result::Ok), RunOf(b, Result::Ok)} << ExitCode::Success;
        QTest::newRow("one failed") << QList<RunSummary>{RunOf(a, Result::Ok), RunOf(b, Result::Failed)} << ExitCode::RunFailed;
        // B has never run, which alone would give StatusUnknown, but a known failure outranks it.
        QTest::newRow("failed before never run") << QList<RunSummary>{RunOf(a, Result::Failed)} << ExitCode::RunFailed;
        QTest::newRow("one never run") << QList<RunSummary>{RunOf(b, Result::Ok)} << ExitCode::StatusUnknown;
        // A cancelled run says neither that the job works nor that it fails, so it counts like a
        // missing one.
        QTest::newRow("cancelled") << QList<RunSummary>{RunOf(a, Result::Ok), RunOf(b, Result::Cancelled)}
                                   << ExitCode::StatusUnknown;
        QTest::newRow("failed before cancelled") << QList<RunSummary>{RunOf(a, Result::Failed), RunOf(b, Result::Cancelled)}
                                                 << ExitCode::RunFailed;
        QTest::newRow("inactive job failed") << QList<RunSummary>{RunOf(a, Result::Ok), RunOf(b, Result::Ok), RunOf(c, Result::Failed)}
                                             << ExitCode::Success;
        QTest::newRow("job no longer set up failed")
            << QList<RunSummary>{RunOf(a, Result::Ok), RunOf(b, Result::Ok), RunOf(QStringLiteral("Gone"), Result::Failed)}
            << ExitCode::Success;
    }

    void exitCodeFollowsTheActiveJobs()
    {
        QFETCH(QList<RunSummary>, runs);
        SettingsFile settings(m_dir.filePath(QStringLiteral("tarvex.ini")));
        // Every data row uses the same settings path, so the file of the row before is removed
        // first.
        QFile::remove(settings.path());
        for (const Job &job : {JobNamed(QStringLiteral("A"), true), JobNamed(QStringLiteral("B"), true), JobNamed(QStringLiteral("C"), false)})
            settings.SaveJob(job);
        const RunStatusFile file(statusPath());
        for (const RunSummary &run : std::as_const(runs))
            QVERIFY(file.record(run));

        const StatusReport report = ReportStatus(settings, file.read());
        QTEST(report.exitCode, "exitCode");
        // The settings decide which jobs are reported: A, B and C get a line even without a run,
        // and the recorded job "Gone" gets none.
        QCOMPARE(report.lines.size(), 3);
        const QJsonArray entries = QJsonDocument::fromJson(report.json).object().value(QStringLiteral("jobs")).toArray();
        QCOMPARE(entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject entry = entries.at(i).toObject();
            const QString title = entry.value(QStringLiteral("job")).toString();
            QVERIFY(report.lines.at(i).startsWith(title + u'\t'));
            QCOMPARE(entry.value(QStringLiteral("active")).toBool(), title != u"C");
            // The expectation comes from the row's own runs: a job without one must read "never"
            // in the JSON and "never run" in its line, and a job with one must read neither.
            const bool ran = std::any_of(runs.cbegin(), runs.cend(), [&title](const RunSummary &run) { return run.job == title; });
            QCOMPARE(entry.value(QStringLiteral("result")).toString() == u"never", !ran);
            QCOMPARE(report.lines.at(i).endsWith(QStringLiteral("\tnever run")), !ran);
        }
    }

    void lineShowsTheRun()
    {
        SettingsFile settings(m_dir.filePath(QStringLiteral("one.ini")));
        settings.SaveJob(JobNamed(QStringLiteral("A"), true));
        const RunSummary run = RunOf(QStringLiteral("A"), Result::Failed, QStringLiteral("! Upload failed: 553"));
        const StatusReport report = ReportStatus(settings, {run});
        // The fields are separated by tabs, and the end time is shown in local time, so the
        // expected text is converted the same way to hold in any time zone.
        QCOMPARE(report.lines,
                 QStringList{QStringLiteral("A\tactive\tfailed\t%1\t2 files, 1234 bytes\t! Upload failed: 553")
                                 .arg(run.end.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))});
        const QJsonObject entry = QJsonDocument::fromJson(report.json).object().value(QStringLiteral("jobs")).toArray().at(0).toObject();
        // The JSON differs from the line here: it gives the time in UTC and with milliseconds.
        QCOMPARE(entry.value(QStringLiteral("start")).toString(), QStringLiteral("2026-03-01T06:00:00.250Z"));
        QCOMPARE(entry.value(QStringLiteral("files")).toInteger(), 2);
        QCOMPARE(entry.value(QStringLiteral("bytes")).toInteger(), 1234);
        QCOMPARE(entry.value(QStringLiteral("failure")).toString(), QStringLiteral("! Upload failed: 553"));
    }
};

QTEST_GUILESS_MAIN(TestStatusReport)
#include "tst_statusreport.moc"
