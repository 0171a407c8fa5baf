// Folder jobs over several connections at once, against real servers on 127.0.0.1 (pyftpdlib,
// asyncssh): every file arrives byte for byte, each server folder is made once and before its
// files, the lines of each file stand together in the log, a transient failure on one
// connection is retried while the others go on, and a cancel ends every connection.
#include "common/inifile.h"
#include "common/textlog.h"
#include "engine/jobrunner.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString JobName = QStringLiteral("Job");
constexpr int RunTimeoutMs = 90000;

// Distinct bytes for each file, every byte value among them.
QByteArray contentOf(int file, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + file * 17 + i / 253) & 0xFF);
    return bytes;
}

bool isRetryLine(const QString &line)
{
    return line.startsWith(u"! ") && line.contains(u"; retry ");
}

} // namespace

class TestParallelJob : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<JobRunner> m_runner;
    QStringList m_jobLog;
    QStringList m_lines; // the FTP log of the last run, beyond the log's cap
    bool m_failed = false;

    QString local(const QString &relativePath = QString()) const { return m_local->path() + u'/' + relativePath; }
    // folders x files of varied sizes below src/, some folders two levels deep.
    QStringList writeTree(int folders, int filesPerFolder)
    {
        QStringList written;
        for (int folder = 0; folder < folders; ++folder) {
            const QString name = folder % 3 == 2 ? QStringLiteral("d%1/inner").arg(folder - 1) : QStringLiteral("d%1").arg(folder);
            for (int file = 0; file < filesPerFolder; ++file) {
                const int number = folder * filesPerFolder + file;
                const QString path = name + QStringLiteral("/f%1.bin").arg(file);
                QDir().mkpath(local(QStringLiteral("src/") + name));
                if (!WriteBytes(local(QStringLiteral("src/") + path), contentOf(number, 1000 + number * 397 % 40000)))
                    qFatal("cannot write %s", qPrintable(path));
                written << path;
            }
        }
        written.sort();
        return written;
    }
    bool run(const Job &job)
    {
        m_lines.clear();
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        return m_runner->RunJob(job) && finished.wait(RunTimeoutMs);
    }
    QStringList logLines() const { return m_lines; }
    // The log's own lines ("! "), to say why a run failed.
    QString notes() const { return logLines().filter(QRegularExpression(QStringLiteral("^! "))).join(u'\n'); }
    QStringList sent(const QString &prefix) const
    {
        QStringList lines;
        for (const QString &line : logLines()) {
            if (line.startsWith(prefix))
                lines << line;
        }
        return lines;
    }
    void verifyArrived(const QString &remoteRoot, const QStringList &files)
    {
        QCOMPARE(FilesBelow(remoteRoot), files);
        for (const QString &file : files)
            QVERIFY2(ReadBytes(remoteRoot + u'/' + file) == ReadBytes(local(QStringLiteral("src/") + file)), qPrintable(file));
    }
    // Each folder's make command went out exactly once, before every file sent into it or below.
    // What follows a STOR in a file's block: its EPSV's answer when the two went together, then
    // the server's acceptance and its confirmation, with no other connection's line between.
    static bool fileBlockGoesOn(QStringList after)
    {
        if (after.value(0).startsWith(u"< 229"))
            after.removeFirst();
        return after.value(0).startsWith(u"< 1") && after.value(1).startsWith(u"< 226");
    }

    void verifyFoldersMadeOnceFirst(const QString &makeCommand, const QString &sendCommand, const QSet<QString> &folders)
    {
        const QStringList log = logLines();
        const QStringList made = sent(makeCommand);
        QCOMPARE(made.size(), folders.size());
        QCOMPARE(QSet<QString>(made.cbegin(), made.cend()), [&] {
            QSet<QString> lines;
            for (const QString &folder : folders)
                lines << makeCommand + folder;
            return lines;
        }());
        for (const QString &stored : sent(sendCommand)) {
            for (const QString &folder : folders) {
                if (stored.mid(sendCommand.size()).startsWith(folder + u'/'))
                    QVERIFY2(log.indexOf(makeCommand + folder) < log.indexOf(stored), qPrintable(stored));
            }
        }
    }

    // A folder job over 4 passive connections to a server started with these options ends well:
    // every file whole, no failure line.
    void runsWellOverFourConnections(const QStringList &serverOptions, int retries)
    {
        FtpTestServer server(QStringLiteral("tester"), QStringLiteral("s3cret-pw"), serverOptions);
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        QDir().mkpath(server.localPath(QStringLiteral("/in")));
        const QStringList files = writeTree(3, 8);
        Job job = ActiveJobOn(server, JobName, local(QStringLiteral("src/")), QStringLiteral("/in"));
        job.Subfolders = true;
        job.Connections = 4;
        job.Passive = true;
        job.Retries = retries;
        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(notes()));
        verifyArrived(server.localPath(QStringLiteral("/in")), files);
        QCOMPARE(std::count_if(m_jobLog.cbegin(), m_jobLog.cend(), IsFailureLine), 0);
        QCOMPARE(m_runner->runSummary().result, RunSummary::Result::Ok);
        QCOMPARE(m_runner->runSummary().filesSent, files.size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    }
    void init()
    {
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        m_runner = std::make_unique<JobRunner>();
        m_failed = false;
        connect(&m_runner->ftpLog(), &TextLog::lineAppended, this, [this](const QString &line) { m_lines << line; });
        connect(m_runner.get(), &JobRunner::runFinished, this, [this](const QString &, const QStringList &log, bool failed) {
            m_jobLog = log;
            m_failed = failed;
        });
    }
    void cleanup()
    {
        m_runner.reset();
        m_local.reset();
    }

    // Every file arrives whole over several logins; each folder is made once, before any file
    // goes into it, as the log shows too; a file's lines stand together (its STOR, the
    // server's 1xx and 226 in a row); a second run logs in once and sends nothing.
    void folderJobOverSeveralConnections_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("tempName");
        QTest::newRow("4 connections") << 4 << false;
        QTest::newRow("8 connections, temporary names") << 8 << true;
    }
    void folderJobOverSeveralConnections()
    {
        QFETCH(int, connections);
        QFETCH(bool, tempName);
        FtpTestServer server;
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        QDir().mkpath(server.localPath(QStringLiteral("/in")));
        const QStringList files = writeTree(6, 12);
        Job job = ActiveJobOn(server, JobName, local(QStringLiteral("src/")), QStringLiteral("/in"));
        job.Subfolders = true;
        job.Connections = connections;
        // Passive: the test server (pyftpdlib) can lose an active data connection it opens
        // while another session of the same server ends.
        job.Passive = true;
        job.TempName = tempName;
        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(notes()));
        verifyArrived(server.localPath(QStringLiteral("/in")), files);
        const QSet<QString> folders{"/in/d0", "/in/d1", "/in/d1/inner", "/in/d3", "/in/d4", "/in/d4/inner"};
        verifyFoldersMadeOnceFirst(QStringLiteral("> MKD "), QStringLiteral("> STOR "), folders);
        const qsizetype logins = sent(QStringLiteral("> USER ")).size();
        QVERIFY2(logins > 1 && logins <= connections, qPrintable(QString::number(logins)));
        const QStringList log = logLines();
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log.at(i).startsWith(u"> STOR "))
                QVERIFY2(fileBlockGoesOn(log.mid(i + 1)), qPrintable(log.at(i)));
        }
        QVERIFY(m_jobLog.last().startsWith(QStringLiteral("#### E N D")));

        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(notes()));
        QVERIFY(sent(QStringLiteral("> STOR")).isEmpty());
        QVERIFY(sent(QStringLiteral("> MKD")).isEmpty());
        QCOMPARE(sent(QStringLiteral("> USER ")).size(), 1);
    }

    // Over SFTP too: two logins, every file whole, each folder made once and before its files.
    void sftpFolderJobOverTwoConnections()
    {
        EmptyKnownHostsHome home;
        SftpTestServer server;
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        QDir().mkpath(server.localPath(QStringLiteral("/in")));
        const QStringList files = writeTree(3, 6);
        Job job = SftpJobOn(server, server.hostKey().fingerprint);
        job.Title = JobName;
        job.Source = local(QStringLiteral("src/"));
        job.Folder = QStringLiteral("/in");
        job.Subfolders = true;
        job.Connections = 2;
        job.active = true;
        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(notes()));
        verifyArrived(server.localPath(QStringLiteral("/in")), files);
        verifyFoldersMadeOnceFirst(QStringLiteral("> MKDIR "), QStringLiteral("> OPEN "), {"/in/d0", "/in/d1", "/in/d1/inner"});
        QCOMPARE(sent(QStringLiteral("> AUTH password")).size(), 2);

        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(notes()));
        QVERIFY(sent(QStringLiteral("> OPEN ")).isEmpty());
    }

    // A fault on one connection costs one retry of the run; the other connections go on, and
    // the run ends well with every file whole and no failure line.
    void transientFailureOnOneConnectionIsRetried_data()
    {
        QTest::addColumn<QStringList>("fault");
        QTest::newRow("421 to an upload") << QStringList{"--answer-421", "STOR"};
        QTest::newRow("control connection dropped at an upload") << QStringList{"--drop-control", "STOR"};
        QTest::newRow("data connection cut") << QStringList{"--cut-data-at", "3000"};
        QTest::newRow("421 to a login") << QStringList{"--answer-421", "PASS"};
    }
    void transientFailureOnOneConnectionIsRetried()
    {
        QFETCH(QStringList, fault);
        runsWellOverFourConnections(fault, 2);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(std::count_if(m_jobLog.cbegin(), m_jobLog.cend(), isRetryLine), 1);
    }

    // A server that takes fewer connections than the job asks for refuses the others with 421:
    // the files go over the connections it took, the run ends well and no retry is spent on
    // the refused ones.
    void refusedFurtherConnectionsAreNoFailure_data()
    {
        QTest::addColumn<int>("serverLimit");
        QTest::addColumn<int>("retries");
        QTest::newRow("one of four, no retries") << 1 << 0;
        QTest::newRow("two of four, retries left") << 2 << 2;
    }
    void refusedFurtherConnectionsAreNoFailure()
    {
        QFETCH(int, serverLimit);
        QFETCH(int, retries);
        runsWellOverFourConnections({QStringLiteral("--max-connections"), QString::number(serverLimit)}, retries);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(logLines().filter(QStringLiteral("< 421")).size() > 0);
        QVERIFY(logLines().filter(QStringLiteral("! A further connection was not opened")).size() > 0);
        QCOMPARE(std::count_if(m_jobLog.cbegin(), m_jobLog.cend(), isRetryLine), 0);
    }

    // A cancel while several connections send ends them all at once; the files they cut off
    // are recorded as such and go with the next run, whole.
    void cancelEndsEveryConnection()
    {
        FtpTestServer server(QStringLiteral("tester"), QStringLiteral("s3cret-pw"),
                             {QStringLiteral("--read-limit"), QStringLiteral("65536")});
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        QDir().mkpath(server.localPath(QStringLiteral("/in")));
        QStringList files;
        QVERIFY(QDir().mkpath(local(QStringLiteral("src"))));
        for (int file = 0; file < 8; ++file) {
            files << QStringLiteral("big%1.bin").arg(file);
            QVERIFY(WriteBytes(local(QStringLiteral("src/") + files.last()), contentOf(file, 256 * 1024)));
        }
        Job job = ActiveJobOn(server, JobName, local(QStringLiteral("src/")), QStringLiteral("/in"));
        job.Connections = 4;
        QSet<QString> sending;
        connect(m_runner.get(), &JobRunner::statusChanged, this, [&sending](const RunStatus &status) {
            if (status.activity == RunStatus::Activity::Sending)
                sending << status.file;
        });
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        QVERIFY(m_runner->RunJob(job));
        QTRY_VERIFY_WITH_TIMEOUT(sending.size() >= 3, RunTimeoutMs);
        m_runner->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
        QVERIFY(!m_runner->isRunning());
        QVERIFY(m_jobLog.contains(QStringLiteral("! Run cancelled")));
        QCOMPARE(m_runner->runSummary().result, RunSummary::Result::Cancelled);
        const IniFile ledger(local(QStringLiteral("src/tarvex.log")), 0666, UploadLedger::LedgerRules());
        int cutOff = 0;
        for (const QString &file : files)
            cutOff += ledger.readString(JobName + QStringLiteral(" - ") + file, QStringLiteral("Error")) == JobRunner::CancelledUploadText ? 1 : 0;
        QVERIFY2(cutOff >= 3, qPrintable(QString::number(cutOff)));
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);

        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(notes()));
        for (const QString &file : files)
            QVERIFY2(ReadBytes(server.localPath(QStringLiteral("/in/") + file)) == ReadBytes(local(QStringLiteral("src/") + file)),
                     qPrintable(file));
    }
};

QTEST_GUILESS_MAIN(TestParallelJob)
#include "tst_paralleljob.moc"
