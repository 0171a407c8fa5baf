// A run over a slow or failing link, against a real server: retries when the server fails on
// demand (a data connection cut at a byte, a 421, a control connection dropped) — a retry that
// saves the run leaves no failure line, one that runs out writes the failure once, a cancel
// ends the wait before the next attempt — a cut-off upload taken up or, its source gone, its
// temporary file deleted, and the rate limit and the progress of a large file, over FTP and SFTP.
#include "common/inifile.h"
#include "common/paths.h"
#include "common/textlog.h"
#include "engine/jobrunner.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString JobName = QStringLiteral("Job");
constexpr int RunTimeoutMs = 60000;

qsizetype countLines(const QStringList &lines, bool (*matches)(const QString &))
{
    return std::count_if(lines.cbegin(), lines.cend(), matches);
}

bool isRetryLine(const QString &line)
{
    return line.startsWith(u"! ") && line.contains(u"; retry ");
}

} // namespace

class TestJobRunLinks : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_local;
    QTemporaryDir m_settings;
    std::unique_ptr<FtpTestServer> m_server;
    std::unique_ptr<SftpTestServer> m_sftpServer; // for SFTP jobs, beside the FTP server
    std::unique_ptr<JobRunner> m_runner;
    QStringList m_jobLog;
    bool m_failed = false;

    QString settingsPath() const { return m_settings.filePath(QStringLiteral("tarvex.ini")); }

    bool startServer(const QStringList &faults)
    {
        m_server = std::make_unique<FtpTestServer>(QStringLiteral("tester"), QStringLiteral("s3cret-pw"), faults);
        return m_server->port() != 0;
    }
    // A folder job of one file in a subfolder, so that the run makes a folder before the upload.
    QString writeSource(const QByteArray &content)
    {
        const QString folder = m_local.filePath(QStringLiteral("src/sub"));
        QDir().mkpath(folder);
        if (!WriteBytes(folder + QStringLiteral("/data.bin"), content))
            qFatal("cannot write the source");
        return m_local.filePath(QStringLiteral("src/"));
    }
    // The served path of a remote path on the server the job talks to.
    QString remotePath(const QString &path) const
    {
        return m_sftpServer ? m_sftpServer->localPath(path) : m_server->localPath(path);
    }
    Job jobWithRetries(int retries)
    {
        QDir().mkpath(remotePath(QStringLiteral("/in")));
        Job job = ActiveJobOn(*m_server, JobName, m_local.filePath(QStringLiteral("src/")), QStringLiteral("/in"));
        if (m_sftpServer) {
            const Job sftp = SftpJobOn(*m_sftpServer, m_sftpServer->hostKey().fingerprint);
            job.Protocol = sftp.Protocol;
            job.Port = sftp.Port;
            job.HostKey = sftp.HostKey;
        }
        job.Subfolders = true;
        job.Retries = retries;
        SettingsFile(settingsPath()).SaveJob(job);
        return SettingsFile(settingsPath()).LoadJob(JobName);
    }
    bool startRun(const Job &job)
    {
        m_runner = std::make_unique<JobRunner>();
        connect(m_runner.get(), &JobRunner::runFinished, this, [this](const QString &, const QStringList &log, bool failed) {
            m_jobLog = log;
            m_failed = failed;
        });
        return m_runner->RunJob(job);
    }
    bool run(const Job &job)
    {
        if (!startRun(job))
            return false;
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        return finished.wait(RunTimeoutMs);
    }
    QString ledgerValue(const QString &key) const
    {
        return IniFile(m_local.filePath(QStringLiteral("src/sub/tarvex.log")), 0666, UploadLedger::LedgerRules())
            .readString(JobName + QStringLiteral(" - data.bin"), key);
    }
    QString ledgerError() const { return ledgerValue(QStringLiteral("Error")); }
    // The temporary files in the server's target folder.
    QStringList partFilesOnServer() const
    {
        return QDir(m_server->localPath(QStringLiteral("/in/sub"))).entryList({QStringLiteral("*.part")}, QDir::Files);
    }
    QStringList restLines() const { return m_jobLog.filter(QRegularExpression(QStringLiteral("^> REST "))); }

private Q_SLOTS:
    void initTestCase()
    {
        UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    }
    void cleanup()
    {
        m_runner.reset();
        m_server.reset();
        m_sftpServer.reset();
        QDir(m_local.filePath(QStringLiteral("src"))).removeRecursively();
    }

    // One fault, one retry: the file arrives whole, the log tells what happened and that it
    // retried, and nothing in it reads as a failure.
    void transientFailureIsRetried_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("retryLine");
        QTest::newRow("data connection cut") << QStringList{"--cut-data-at", "5000"} << "retry 1 of 2 in 2 s";
        QTest::newRow("421 to the upload") << QStringList{"--answer-421", "STOR"} << "! The server answered 421; retry 1 of 2 in 2 s";
        QTest::newRow("control connection dropped at the upload") << QStringList{"--drop-control", "STOR"} << "! Connection lost; retry 1 of 2 in 2 s";
        QTest::newRow("control connection dropped at the folder") << QStringList{"--drop-control", "MKD"} << "! Connection lost; retry 1 of 2 in 2 s";
        QTest::newRow("421 to the login") << QStringList{"--answer-421", "USER"} << "! The server answered 421; retry 1 of 2 in 2 s";
    }
    void transientFailureIsRetried()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, retryLine);
        QVERIFY(startServer(faults));
        const QByteArray content = BinaryContent(200 * 1024);
        writeSource(content);
        QVERIFY(run(jobWithRetries(2)));
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/in/sub/data.bin"))), content);
        QVERIFY2(!m_failed, qPrintable(m_jobLog.join(u'\n')));
        QCOMPARE(countLines(m_jobLog, IsFailureLine), 0);
        QCOMPARE(countLines(m_jobLog, isRetryLine), 1);
        QVERIFY2(std::any_of(m_jobLog.cbegin(), m_jobLog.cend(), [&](const QString &line) { return line.endsWith(retryLine); }),
                 qPrintable(m_jobLog.join(u'\n')));
        QCOMPARE(ledgerError(), QString());
        QCOMPARE(m_runner->runSummary().result, RunSummary::Result::Ok);
    }

    // Every attempt fails: after the last retry one failure line, and the run has failed.
    void retriesRunOutWithOneFailureLine()
    {
        QVERIFY(startServer({"--answer-421", "STOR", "--fault-times", "0"}));
        writeSource(BinaryContent(4096));
        QVERIFY(run(jobWithRetries(1)));
        QVERIFY(m_failed);
        QCOMPARE(countLines(m_jobLog, isRetryLine), 1);
        QCOMPARE(countLines(m_jobLog, IsFailureLine), 1);
        QVERIFY(!ledgerError().isEmpty());
    }

    // Without Retries a transient failure fails at once, as it always did.
    void withoutRetriesTheFailureStands()
    {
        QVERIFY(startServer({"--answer-421", "STOR"}));
        writeSource(BinaryContent(4096));
        QVERIFY(run(jobWithRetries(0)));
        QVERIFY(m_failed);
        QCOMPARE(countLines(m_jobLog, isRetryLine), 0);
        QVERIFY(!ledgerError().isEmpty());
    }

    // A cancel during the wait ends the run without another attempt; the file counts as cut
    // off, so the next run sends it.
    void cancelEndsTheWait()
    {
        QVERIFY(startServer({"--drop-control", "STOR"}));
        writeSource(BinaryContent(4096));
        QVERIFY(startRun(jobWithRetries(3)));
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        QVERIFY(QTest::qWaitFor([&] { return countLines(m_runner->ftpLog().lines(), isRetryLine) > 0; }, RunTimeoutMs));
        const qsizetype users = m_runner->ftpLog().lines().filter(QStringLiteral("> USER")).size();
        m_runner->cancel();
        QVERIFY(finished.size() == 1 || finished.wait(RunTimeoutMs));
        QCOMPARE(m_runner->ftpLog().lines().filter(QStringLiteral("> USER")).size(), users);
        QCOMPARE(ledgerError(), JobRunner::CancelledUploadText);
        QCOMPARE(m_runner->runSummary().result, RunSummary::Result::Cancelled);
    }

    // An upload under a temporary name cut off at a byte keeps its temporary file where the
    // server can resume (REST STREAM), and the next attempt (a retry, or the next run) sends
    // only the rest: REST at the cut, the file byte for byte the source, no temporary file left
    // and nothing of it left in the ledger. A changed source or a server without REST is sent
    // whole, and what the cut left goes.
    void cutOffUploadIsResumed_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("changeSource");
        QTest::addColumn<bool>("resumes");
        const QStringList cut{"--cut-data-at", "300000"};
        QTest::newRow("next run") << cut << 0 << false << true;
        QTest::newRow("retry within the run") << cut << 1 << false << true;
        QTest::newRow("source changed before the next run") << cut << 0 << true << false;
        QTest::newRow("server without REST") << (cut + QStringList{"--no-rest"}) << 0 << false << false;
        QTest::newRow("retry, server without REST") << (cut + QStringList{"--no-rest"}) << 1 << false << false;
    }
    void cutOffUploadIsResumed()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, retries);
        QFETCH(bool, changeSource);
        QFETCH(bool, resumes);
        QVERIFY(startServer(faults));
        QByteArray content = BinaryContent(700 * 1024);
        writeSource(content);
        Job job = jobWithRetries(retries);
        job.TempName = true;
        QVERIFY(run(job));
        if (retries == 0) {
            QVERIFY(m_failed);
            QCOMPARE(partFilesOnServer().size(), resumes || changeSource ? 1 : 0);
            QCOMPARE(ledgerValue(QStringLiteral("PartFile")).isEmpty(), partFilesOnServer().isEmpty());
            if (changeSource) {
                content = BinaryContent(650 * 1024).replace(0, 5, "fresh");
                writeSource(content);
            }
            QVERIFY(run(job));
        }
        const QString log = m_jobLog.join(u'\n');
        QVERIFY2(!m_failed, qPrintable(log));
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/in/sub/data.bin"))), content);
        QCOMPARE(restLines(), resumes ? QStringList{QStringLiteral("> REST 300000")} : QStringList());
        QVERIFY2(partFilesOnServer().isEmpty(), qPrintable(partFilesOnServer().join(u' ')));
        QCOMPARE(ledgerError(), QString());
        QCOMPARE(ledgerValue(QStringLiteral("PartFile")), QString());
        QCOMPARE(ledgerValue(QStringLiteral("PartSource")), QString());
    }

    // A cancel keeps the temporary file where the server can resume, and the ledger remembers
    // it: the next run takes it up instead of sending the file again.
    void cancelledUploadIsResumed()
    {
        QVERIFY(startServer({"--read-limit", "262144"}));
        const QByteArray content = BinaryContent(1024 * 1024);
        writeSource(content);
        Job job = jobWithRetries(0);
        job.TempName = true;
        QVERIFY(startRun(job));
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        const auto storedSoFar = [this] {
            const QStringList parts = partFilesOnServer();
            return parts.isEmpty() ? 0 : QFileInfo(m_server->localPath(QStringLiteral("/in/sub/") + parts.first())).size();
        };
        QVERIFY(QTest::qWaitFor([&] { return storedSoFar() >= 200 * 1024; }, RunTimeoutMs));
        m_runner->cancel();
        QVERIFY(finished.size() == 1 || finished.wait(RunTimeoutMs));
        QCOMPARE(partFilesOnServer().size(), 1);
        QCOMPARE(ledgerError(), JobRunner::CancelledUploadText);
        QCOMPARE(ledgerValue(QStringLiteral("PartFile")), partFilesOnServer().first());

        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(m_jobLog.join(u'\n')));
        QCOMPARE(restLines().size(), 1);
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/in/sub/data.bin"))), content);
        QVERIFY(partFilesOnServer().isEmpty());
        QCOMPARE(ledgerValue(QStringLiteral("PartFile")), QString());
    }

    // A cut-off upload's temporary file whose local source is deleted before the next run: that
    // run deletes it on the server (one DELE; a file already gone there counts as deleted) and
    // the ledger forgets it, whether other files go in that run or none, over one connection or
    // two; the run after does nothing more about it. A server that refuses the DELE leaves a
    // note (no failure: nothing was lost) and the ledger keeps the name for the next run.
    void goneSourceLeavesNoTempFile_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("partGoneOnServer");
        QTest::addColumn<int>("otherFilesChanged");
        QTest::addColumn<int>("connections");
        QTest::newRow("nothing else to send") << QStringList() << false << 0 << 1;
        QTest::newRow("temporary file gone on the server too") << QStringList() << true << 0 << 1;
        QTest::newRow("another file sent") << QStringList() << false << 1 << 1;
        QTest::newRow("three files sent over two connections") << QStringList() << false << 3 << 2;
        QTest::newRow("DELE refused once") << QStringList{"--answer-421", "DELE"} << false << 0 << 1;
    }
    void goneSourceLeavesNoTempFile()
    {
        QFETCH(QStringList, faults);
        QFETCH(bool, partGoneOnServer);
        QFETCH(int, otherFilesChanged);
        QFETCH(int, connections);
        QVERIFY(startServer(QStringList{"--cut-data-at", "300000"} + faults));
        const QString source = writeSource(BinaryContent(700 * 1024));
        const auto otherFile = [&source](int i) { return source + QStringLiteral("sub/other%1.txt").arg(i); };
        for (int i = 0; i < 3; ++i)
            QVERIFY(WriteBytes(otherFile(i), "first " + QByteArray::number(i)));
        Job job = jobWithRetries(0);
        job.TempName = true;
        job.Connections = connections;
        // Passive: the test server (pyftpdlib) can lose an active data connection it opens
        // while another session of the same server ends.
        job.Passive = connections > 1;
        QVERIFY(run(job));
        QVERIFY(m_failed);
        QCOMPARE(partFilesOnServer().size(), 1);
        const QString partName = partFilesOnServer().first();
        QCOMPARE(ledgerValue(QStringLiteral("PartFile")), partName);

        QVERIFY(QFile::remove(source + QStringLiteral("sub/data.bin")));
        if (partGoneOnServer)
            QVERIFY(QFile::remove(m_server->localPath(QStringLiteral("/in/sub/") + partName)));
        for (int i = 0; i < otherFilesChanged; ++i)
            QVERIFY(WriteBytes(otherFile(i), "changed " + QByteArray::number(i)));
        const QStringList deleteLine{QStringLiteral("> DELE /in/sub/") + partName};
        const QString note = QStringLiteral("! The temporary file stays on the server; the next run tries again");
        const bool refused = !faults.isEmpty();
        for (int attempt = refused ? 2 : 1; attempt > 0; --attempt) {
            QVERIFY(run(job));
            const QString log = m_jobLog.join(u'\n');
            QVERIFY2(!m_failed, qPrintable(log));
            QCOMPARE(countLines(m_jobLog, IsFailureLine), 0);
            QCOMPARE(m_runner->runSummary().result, RunSummary::Result::Ok);
            QCOMPARE(m_jobLog.filter(QRegularExpression(QStringLiteral("^> DELE "))), deleteLine);
            const bool stays = attempt > 1;
            QVERIFY2(m_jobLog.contains(note) == stays, qPrintable(log));
            QCOMPARE(partFilesOnServer().size(), stays ? 1 : 0);
            QCOMPARE(ledgerValue(QStringLiteral("PartFile")), stays ? partName : QString());
            QCOMPARE(ledgerValue(QStringLiteral("PartSource")).isEmpty(), !stays);
        }
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/in/sub/other%1.txt").arg(i))), ReadBytes(otherFile(i)));

        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(m_jobLog.join(u'\n')));
        QCOMPARE(m_jobLog.filter(QRegularExpression(QStringLiteral("^> (DELE|STOR) "))), QStringList());
    }

    // Under a rate limit the file still arrives whole; a large file reports its progress up to
    // its last byte, a small one none.
    void progressAndRateLimit_data()
    {
        QTest::addColumn<bool>("sftp");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("rateLimit");
        QTest::addColumn<bool>("showsProgress");
        QTest::newRow("small file") << false << 4096 << 0 << false;
        QTest::newRow("one MiB exactly") << false << (1 << 20) << 0 << false;
        QTest::newRow("large file, no limit") << false << (3 << 20) << 0 << true;
        QTest::newRow("large file, 1 MiB/s") << false << (3 << 19) << 1024 << true;
        QTest::newRow("SFTP: small file") << true << 4096 << 0 << false;
        QTest::newRow("SFTP: large file, no limit") << true << (3 << 20) << 0 << true;
        QTest::newRow("SFTP: large file, 1 MiB/s") << true << (3 << 19) << 1024 << true;
    }
    void progressAndRateLimit()
    {
        QFETCH(bool, sftp);
        QFETCH(int, size);
        QFETCH(int, rateLimit);
        QFETCH(bool, showsProgress);
        QVERIFY(startServer({}));
        const EmptyKnownHostsHome home; // the pinned host key alone decides
        if (sftp) {
            m_sftpServer = std::make_unique<SftpTestServer>();
            QVERIFY2(m_sftpServer->port() != 0, qPrintable(m_sftpServer->errorText()));
        }
        const QByteArray content = BinaryContent(size);
        writeSource(content);
        Job job = jobWithRetries(0);
        job.RateLimit = rateLimit;
        QList<TransferProgress> reports;
        QVERIFY(startRun(job));
        connect(m_runner.get(), &JobRunner::transferProgress, this,
                [&reports](const TransferProgress &progress) { reports << progress; });
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        QVERIFY(finished.wait(RunTimeoutMs));
        QVERIFY2(!m_failed, qPrintable(m_jobLog.join(u'\n')));
        QCOMPARE(ReadBytes(remotePath(QStringLiteral("/in/sub/data.bin"))), content);
        QCOMPARE(!reports.isEmpty(), showsProgress);
        if (!showsProgress)
            return;
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i].sent >= reports[i - 1].sent);
        QVERIFY(reports.last().file.endsWith(QStringLiteral("sub/data.bin")));
        QCOMPARE(reports.last().total, qint64(size));
        QCOMPARE(reports.last().sent, qint64(size));
        QCOMPARE(reports.last().percent(), 100);
    }
};

QTEST_GUILESS_MAIN(TestJobRunLinks)
#include "tst_jobrunlinks.moc"
