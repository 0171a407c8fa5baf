// SFTP jobs as the job runner runs them, against real servers on 127.0.0.1: Debian's asyncssh
// with a host key the test makes, and OpenSSH's own sshd where it can run. The user's
// known_hosts is the one in a home folder of the test's own.
#include "common/inifile.h"
#include "common/localfile.h"
#include "common/textlog.h"
#include "engine/ftpclient.h"
#include "engine/jobrunner.h"
#include "engine/sftpclient.h"
#include "engine/uploadtransport.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/serverjob.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace UploadLedger;

namespace {

const QString JobName = QStringLiteral("Job");
constexpr int RunTimeoutMs = 90000;
constexpr int StallTimeoutMs = 1500;

} // namespace

class TestSftpJob : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home; // HOME, with .ssh/known_hosts
    QTemporaryDir m_keys;
    SshTestKey m_userKey;
    SshTestKey m_lockedKey; // with a passphrase
    const QString m_passphrase = QStringLiteral("locked key phrase");
    std::unique_ptr<SftpTestServer> m_server; // password and both keys log in
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<JobRunner> m_runner;
    QStringList m_jobLog;
    bool m_failed = false;
    int m_runs = 0;

    QString knownHostsPath() const { return m_home.filePath(QStringLiteral(".ssh/known_hosts")); }
    QString local(const QString &relativePath = QString()) const { return m_local->path() + u'/' + relativePath; }
    QString writeLocal(const QString &relativePath, const QByteArray &content)
    {
        const QString path = local(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        if (!WriteBytes(path, content))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // A job of the asyncssh server's user by password, its host key pinned; the remote folder is
    // made on the server.
    Job job(const SftpTestServer &server, const QString &source, const QString &folder) const
    {
        QDir().mkpath(server.localPath(folder));
        Job job = SftpJobOn(server, server.hostKey().fingerprint);
        job.Title = JobName;
        job.Source = source;
        job.Folder = folder;
        job.active = true;
        return job;
    }
    // Stores the job, runs it as stored to its end; false when no run started or it did not end.
    bool run(const Job &job)
    {
        const QString settingsPath = m_settingsDir->filePath(QStringLiteral("tarvex.ini"));
        SettingsFile(settingsPath).SaveJob(job);
        m_runner->ftpLog().clear();
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        return m_runner->RunJob(SettingsFile(settingsPath).LoadJob(job.Title)) && finished.wait(RunTimeoutMs);
    }
    QStringList logLines() const { return m_runner->ftpLog().lines(); }
    QString logText() const { return logLines().join(u'\n'); }
    QStringList sent(const QString &prefix) const { return logLines().filter(QRegularExpression(u'^' + QRegularExpression::escape(prefix))); }
    QStringList failureLines() const
    {
        QStringList lines;
        for (const QString &line : logLines()) {
            if (IsFailureLine(line))
                lines << line;
        }
        return lines;
    }
    QString ledgerError(const QString &entry, const QString &folder = QString()) const
    {
        return IniFile(local(folder) + QStringLiteral("tarvex.log"), 0666, LedgerRules())
            .readString(JobName + QStringLiteral(" - ") + entry, QStringLiteral("Error"));
    }
    static QStringList TempFilesIn(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    void initTestCase()
    {
        SetLedgerFileName(QStringLiteral("tarvex.log"));
        QVERIFY(m_home.isValid() && m_keys.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral(".ssh"))));
        m_userKey = MakeSshTestKey(m_keys.path(), QStringLiteral("user_key"));
        m_lockedKey = MakeSshTestKey(m_keys.path(), QStringLiteral("locked_key"), QStringLiteral("ed25519"), m_passphrase);
        QVERIFY(!m_userKey.privatePath.isEmpty() && !m_lockedKey.privatePath.isEmpty());
        SftpTestServer::Options options;
        options.authorizedKeys = {m_userKey.publicLine, m_lockedKey.publicLine};
        m_server = std::make_unique<SftpTestServer>(options);
        QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
    }
    void init()
    {
        QVERIFY(WriteBytes(knownHostsPath(), QByteArray()));
        m_local = std::make_unique<QTemporaryDir>();
        m_settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid() && m_settingsDir->isValid());
        m_runner = std::make_unique<JobRunner>();
        m_jobLog.clear();
        m_failed = false;
        m_runs = 0;
        connect(m_runner.get(), &JobRunner::runFinished, this, [this](const QString &, const QStringList &jobLog, bool failed) {
            m_jobLog = jobLog;
            m_failed = failed;
            ++m_runs;
        });
    }
    void cleanup()
    {
        m_runner.reset();
        m_local.reset();
        m_settingsDir.reset();
    }

    // The job's protocol chooses the transport; a section without the key, as older versions
    // wrote it, stays FTP, and the transport gets the job's connection values.
    void transportFollowsTheProtocol_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("sftp");
        QTest::newRow("older file: FTP") << QByteArray("[Job]\nServer=ftp.example.org\nPort=21\nPassive=1\n") << false;
        QTest::newRow("ftp") << QByteArray("[Job]\nServer=ftp.example.org\nProtocol=ftp\n") << false;
        QTest::newRow("sftp") << QByteArray("[Job]\nServer=ftp.example.org\nProtocol=sftp\n") << true;
    }
    void transportFollowsTheProtocol()
    {
        QFETCH(QByteArray, section);
        QFETCH(bool, sftp);
        const QString path = m_settingsDir->filePath(QStringLiteral("older.ini"));
        QVERIFY(WriteBytes(path, section));
        const std::unique_ptr<UploadTransport> transport = MakeTransport(SettingsFile(path).LoadJob(JobName));
        QCOMPARE(qobject_cast<SftpClient *>(transport.get()) != nullptr, sftp);
        QCOMPARE(qobject_cast<FtpClient *>(transport.get()) != nullptr, !sftp);
        QCOMPARE(transport->hostName(), QStringLiteral("ftp.example.org"));
        QCOMPARE(ReadBytes(path), section);
    }

    // A folder job with subfolders arrives byte for byte, its folders made on the server; a
    // second run sends nothing.
    void folderJobArrivesByteForByte()
    {
        writeLocal(QStringLiteral("a.txt"), "alpha\r\n");
        writeLocal(QStringLiteral("empty.txt"), QByteArray());
        writeLocal(QStringLiteral("sub/b.bin"), RandomBytes(300 * 1024 + 7, 1));
        writeLocal(QStringLiteral("sub/deeper/c.bin"), RandomBytes(2 * 1024 * 1024 + 1, 2));
        writeLocal(QStringLiteral("other/d.txt"), "delta");
        Job folderJob = job(*m_server, local(), QStringLiteral("/in"));
        folderJob.Subfolders = true;
        QVERIFY(run(folderJob));
        QVERIFY2(!m_failed, qPrintable(logText()));
        const QString remote = m_server->localPath(QStringLiteral("/in"));
        QCOMPARE(FilesBelow(remote), FilesBelow(local()));
        for (const QString &file : FilesBelow(local()))
            QVERIFY2(ReadBytes(remote + u'/' + file) == ReadBytes(local(file)), qPrintable(file));
        QCOMPARE(sent(QStringLiteral("> OPEN ")).size(), 5);
        const QStringList folders = sent(QStringLiteral("> MKDIR "));
        QCOMPARE(QSet<QString>(folders.cbegin(), folders.cend()),
                 (QSet<QString>{"> MKDIR /in/other", "> MKDIR /in/sub", "> MKDIR /in/sub/deeper"}));
        QVERIFY(m_jobLog.first().startsWith(QStringLiteral("#### B E G I N - Job")));
        QVERIFY(m_jobLog.last().startsWith(QStringLiteral("#### E N D")));
        QVERIFY(!logText().contains(m_server->password()));

        QVERIFY(run(folderJob));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QVERIFY2(sent(QStringLiteral("> OPEN ")).isEmpty(), qPrintable(logText()));
    }

    void tempNameReplacesTheTarget_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("new file") << false;
        QTest::newRow("over an existing file") << true;
    }
    void tempNameReplacesTheTarget()
    {
        QFETCH(bool, targetExists);
        const QByteArray content = RandomBytes(700 * 1024, 3);
        const QString source = writeLocal(QStringLiteral("report.csv"), content);
        Job renaming = job(*m_server, source, QStringLiteral("/temp"));
        renaming.TempName = true;
        const QString target = m_server->localPath(QStringLiteral("/temp/report.csv"));
        if (targetExists)
            QVERIFY(WriteBytes(target, "an older report"));
        QVERIFY(run(renaming));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(ReadBytes(target), content);
        QVERIFY(TempFilesIn(m_server->localPath(QStringLiteral("/temp"))).isEmpty());
        QVERIFY2(sent(QStringLiteral("> OPEN /temp/report.csv.")).size() == 1, qPrintable(logText()));
        // A server without posix-rename refuses to rename over the target: removed, then renamed.
        QCOMPARE(sent(QStringLiteral("> RENAME /temp/report.csv.")).size(),
                 targetExists && !sent(QStringLiteral("> REMOVE /temp/report.csv")).isEmpty() ? 2 : 1);
    }

    // A temporary file an earlier, cut-off upload left, as the ledger remembers it: taken up
    // from its size when the source is unchanged (opened at that size, the rest written), else
    // removed and the file sent whole. A name in the ledger that is not a temporary name of the
    // file is never touched. Whatever happened, the file arrives byte for byte and no temporary
    // file stays.
    void leftoverOfACutOffUpload_data()
    {
        QTest::addColumn<QByteArray>("leftName");
        QTest::addColumn<int>("leftSize"); // -1: no such file on the server
        QTest::addColumn<bool>("sourceChanged");
        QTest::addColumn<QString>("expected");
        const QByteArray name = "report.csv.0badc0de.part";
        QTest::newRow("unchanged source: the rest") << name << 300000 << false << "> OPEN /res/report.csv.0badc0de.part (write at 300000)";
        QTest::newRow("unchanged source, nothing stored yet") << name << 0 << false << "> OPEN /res/report.csv.0badc0de.part (write at 0)";
        QTest::newRow("changed source: whole") << name << 300000 << true << "> REMOVE /res/report.csv.0badc0de.part";
        QTest::newRow("more than the source: whole") << name << 800000 << false << "> REMOVE /res/report.csv.0badc0de.part";
        QTest::newRow("leftover gone: whole") << name << -1 << false << "> REMOVE /res/report.csv.0badc0de.part";
        QTest::newRow("not a temporary name of the file") << QByteArray("keep.me") << 300000 << false << "> OPEN /res/report.csv.";
        QTest::newRow("a path, not a name") << QByteArray("../report.csv.0badc0de.part") << 300000 << false << "> OPEN /res/report.csv.";
    }
    void leftoverOfACutOffUpload()
    {
        QFETCH(QByteArray, leftName);
        QFETCH(int, leftSize);
        QFETCH(bool, sourceChanged);
        QFETCH(QString, expected);
        const QByteArray content = RandomBytes(700 * 1024, 5);
        const QString source = writeLocal(QStringLiteral("report.csv"), content);
        Job resuming = job(*m_server, source, QStringLiteral("/res"));
        resuming.TempName = true;
        const QString leftover = m_server->localPath(QStringLiteral("/res/")) + QString::fromUtf8(leftName);
        const QByteArray stored = leftSize > int(content.size()) ? RandomBytes(leftSize, 6) : content.left(std::max(leftSize, 0));
        if (leftSize >= 0)
            QVERIFY(WriteBytes(leftover, stored));
        const QByteArray sourcePath = QFile::encodeName(source);
        QVERIFY(!CheckUpload(sourcePath, JobName));
        FileIdentity identity = *FileIdentityOf(sourcePath);
        if (sourceChanged)
            identity.modifiedNs += 1;
        RememberPartialUpload(sourcePath, JobName, PartialUpload{leftName, identity});
        LogUploadResult(sourcePath, JobName, QStringLiteral("426 cut off"), LedgerUse::Kept, true);

        QVERIFY(run(resuming));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QVERIFY2(!sent(expected).isEmpty(), qPrintable(logText()));
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/res/report.csv"))), content);
        const bool ours = leftName.startsWith("report.csv.");
        QCOMPARE(TempFilesIn(m_server->localPath(QStringLiteral("/res"))), QStringList());
        if (!ours && leftSize >= 0)
            QCOMPARE(ReadBytes(leftover), stored);
        QCOMPARE(ledgerError(QStringLiteral("report.csv")), QString());
        QCOMPARE(PartialUploadOf(sourcePath, JobName), std::nullopt);
    }

    // Delete source asks the server for the stored size first: a short file fails the upload
    // and keeps its source; without Delete source nothing is checked.
    void sizeCheckBeforeDeleteSource_data()
    {
        QTest::addColumn<bool>("storeShort");
        QTest::addColumn<bool>("deleteSource");
        QTest::addColumn<bool>("sourceDeleted");
        QTest::newRow("whole file: deleted") << false << true << true;
        QTest::newRow("short file: kept") << true << true << false;
        QTest::newRow("short file, no delete source: unchecked") << true << false << false;
    }
    void sizeCheckBeforeDeleteSource()
    {
        QFETCH(bool, storeShort);
        QFETCH(bool, deleteSource);
        QFETCH(bool, sourceDeleted);
        SftpTestServer::Options options;
        options.storeShort = storeShort;
        SftpTestServer server(options);
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        writeLocal(QStringLiteral("one.txt"), "first file");
        writeLocal(QStringLiteral("two.txt"), "second file");
        Job deleting = job(server, local(), QStringLiteral("/out"));
        deleting.KillSource = deleteSource;
        QVERIFY(run(deleting));
        const bool shortFailed = storeShort && deleteSource;
        QCOMPARE(m_failed, shortFailed);
        for (const QString &name : {QStringLiteral("one.txt"), QStringLiteral("two.txt")}) {
            QCOMPARE(QFile::exists(local(name)), !sourceDeleted);
            QCOMPARE(QFile::exists(server.localPath(QStringLiteral("/out/") + name)), true);
            QCOMPARE(ledgerError(name).isEmpty(), !shortFailed);
        }
        if (shortFailed)
            QVERIFY2(failureLines().first().startsWith(QStringLiteral("! Upload failed")), qPrintable(logText()));
    }

    // The host key is checked before anything of the user goes out: a pin or known_hosts
    // decides, anything else ends the connect with the offered key's fingerprint.
    void hostKeyDecides_data()
    {
        QTest::addColumn<QString>("trust");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("pinned") << "pin" << true;
        QTest::newRow("listed in known_hosts") << "known" << true;
        QTest::newRow("wrong pin") << "pin other" << false;
        QTest::newRow("wrong pin, listed in known_hosts") << "known, pin other" << false;
        QTest::newRow("unknown host") << "" << false;
        QTest::newRow("changed key") << "known other" << false;
    }
    void hostKeyDecides()
    {
        QFETCH(QString, trust);
        QFETCH(bool, accepted);
        const SshTestKey other = MakeSshTestKey(m_keys.path(), QStringLiteral("other_host_key"));
        QVERIFY(!other.privatePath.isEmpty());
        QByteArray knownHosts;
        if (trust.startsWith(QStringLiteral("known other")))
            knownHosts = QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_server->portText(), other.publicLine).toUtf8();
        else if (trust.startsWith(QStringLiteral("known")))
            knownHosts = m_server->knownHostsLine().toUtf8() + '\n';
        QVERIFY(WriteBytes(knownHostsPath(), knownHosts));
        const QString source = writeLocal(QStringLiteral("keyed.txt"), "host key checked");
        Job checked = job(*m_server, source, QStringLiteral("/keys"));
        QFile::remove(m_server->localPath(QStringLiteral("/keys/keyed.txt"))); // an earlier row's
        checked.HostKey = trust.endsWith(QStringLiteral("pin")) ? m_server->hostKey().fingerprint
                          : trust.endsWith(QStringLiteral("pin other")) ? other.fingerprint
                                                                        : QString();
        QVERIFY(run(checked));
        QCOMPARE(!m_failed, accepted);
        QCOMPARE(QFile::exists(m_server->localPath(QStringLiteral("/keys/keyed.txt"))), accepted);
        QCOMPARE(ReadBytes(knownHostsPath()), knownHosts);
        if (accepted)
            return;
        const QStringList failures = failureLines();
        QVERIFY2(!failures.isEmpty() && failures.first().contains(QStringLiteral("failed"))
                     && failures.first().contains(m_server->hostKey().fingerprint),
                 qPrintable(logText()));
        QVERIFY2(sent(QStringLiteral("> AUTH")).isEmpty() && sent(QStringLiteral("> USER")).isEmpty(), qPrintable(logText()));
        QVERIFY(!ledgerError(QStringLiteral("keyed.txt")).isEmpty() || !QFile::exists(local(QStringLiteral("tarvex.log"))));
    }

    void keyLogin_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("key without passphrase") << false;
        QTest::newRow("key with passphrase") << true;
    }
    void keyLogin()
    {
        QFETCH(bool, locked);
        const QString source = writeLocal(QStringLiteral("by-key.txt"), "logged in by key");
        Job keyed = job(*m_server, source, QStringLiteral("/bykey"));
        keyed.Password.clear();
        keyed.KeyFile = (locked ? m_lockedKey : m_userKey).privatePath;
        keyed.KeyPassphrase = locked ? m_passphrase : QString();
        QVERIFY(run(keyed));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/bykey/by-key.txt"))), QByteArray("logged in by key"));
        QVERIFY(logLines().contains(QStringLiteral("> AUTH publickey ") + keyed.KeyFile));
        QVERIFY(!logText().contains(m_passphrase));
    }

    // A refused login fails the run as an FTP login refusal does; the file goes next time.
    void refusedLoginFailsTheRun()
    {
        const QString source = writeLocal(QStringLiteral("refused.txt"), "not sent");
        Job refused = job(*m_server, source, QStringLiteral("/refused"));
        refused.Password = QStringLiteral("not-the-password");
        QVERIFY(run(refused));
        QVERIFY(m_failed);
        QVERIFY2(failureLines().contains(QStringLiteral("! Login failed: the server refused the login")), qPrintable(logText()));
        QVERIFY(!QFile::exists(m_server->localPath(QStringLiteral("/refused/refused.txt"))));
        QVERIFY(!logText().contains(refused.Password));

        QVERIFY(run(job(*m_server, source, QStringLiteral("/refused"))));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/refused/refused.txt"))), QByteArray("not sent"));
    }

    // A server that stops answering mid-file ends the upload at the time-out; the next job runs.
    void stallTimesOutAndTheNextJobRuns()
    {
        SftpTestServer::Options options;
        options.stallAfter = 256 * 1024;
        SftpTestServer stalling(options);
        QVERIFY2(stalling.port() != 0, qPrintable(stalling.errorText()));
        m_runner->setTransportMaker([](const Job &job, QObject *parent) {
            std::unique_ptr<UploadTransport> transport = MakeTransport(job, parent);
            qobject_cast<SftpClient *>(transport.get())->setTimeout(StallTimeoutMs);
            return transport;
        });
        const QString big = writeLocal(QStringLiteral("big.bin"), RandomBytes(8 * 1024 * 1024, 4));
        QVERIFY(run(job(stalling, big, QStringLiteral("/stall"))));
        QVERIFY(m_failed);
        QVERIFY2(failureLines().contains(QStringLiteral("! Upload failed: 426 Timeout")), qPrintable(logText()));
        QCOMPARE(ledgerError(QStringLiteral("big.bin")), QStringLiteral("426 Timeout"));

        const QString small = writeLocal(QStringLiteral("next/small.txt"), "the next job");
        QVERIFY(run(job(*m_server, small, QStringLiteral("/next"))));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(ReadBytes(m_server->localPath(QStringLiteral("/next/small.txt"))), QByteArray("the next job"));
    }

    // A connection the server cuts mid-file: with retries the run connects again, sends the
    // file whole and reads as a good run; without, the file fails as before and goes next time.
    void lostConnectionIsRetried_data()
    {
        QTest::addColumn<int>("retries");
        QTest::newRow("two retries: saved") << 2;
        QTest::newRow("no retries: failed") << 0;
    }
    void lostConnectionIsRetried()
    {
        QFETCH(int, retries);
        SftpTestServer::Options options;
        options.dropAfter = 256 * 1024;
        SftpTestServer dropping(options);
        QVERIFY2(dropping.port() != 0, qPrintable(dropping.errorText()));
        const QByteArray content = RandomBytes(1024 * 1024 + 5, 7);
        writeLocal(QStringLiteral("sub/cut.bin"), content);
        Job retrying = job(dropping, local(), QStringLiteral("/retry"));
        retrying.Subfolders = true;
        retrying.Retries = retries;
        QVERIFY(run(retrying));
        const QString remote = dropping.localPath(QStringLiteral("/retry/sub/cut.bin"));
        const QStringList retryLines = logLines().filter(QStringLiteral("; retry "));
        if (retries > 0) {
            QVERIFY2(!m_failed, qPrintable(logText()));
            QVERIFY2(failureLines().isEmpty(), qPrintable(logText()));
            QCOMPARE(retryLines, QStringList{QStringLiteral("! Connection lost; retry 1 of 2 in 2 s")});
            QCOMPARE(ReadBytes(remote), content);
            QCOMPARE(ledgerError(QStringLiteral("cut.bin"), QStringLiteral("sub/")), QString());
            return;
        }
        QVERIFY(m_failed);
        QVERIFY(retryLines.isEmpty());
        QCOMPARE(failureLines().size(), 1);
        QVERIFY2(failureLines().first().startsWith(QStringLiteral("! Upload failed: The server closed the connection")),
                 qPrintable(logText()));
        QVERIFY(!ledgerError(QStringLiteral("cut.bin"), QStringLiteral("sub/")).isEmpty());

        QVERIFY(run(retrying));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(ReadBytes(remote), content);
    }

    // The temporary file of an upload the server cut off, its source deleted before the next
    // run (the other file unchanged, so nothing else goes): that run removes it on the server
    // and the ledger forgets it, also when it is gone there already (no such file), and for a
    // job of that one file; the run after does nothing more about it.
    void goneSourceLeavesNoTempFile_data()
    {
        QTest::addColumn<bool>("partGoneOnServer");
        QTest::addColumn<bool>("singleFile");
        QTest::newRow("temporary file on the server") << false << false;
        QTest::newRow("temporary file gone on the server too") << true << false;
        QTest::newRow("job of the one file") << false << true;
    }
    void goneSourceLeavesNoTempFile()
    {
        QFETCH(bool, partGoneOnServer);
        QFETCH(bool, singleFile);
        SftpTestServer::Options options;
        options.dropAfter = 256 * 1024;
        SftpTestServer dropping(options);
        QVERIFY2(dropping.port() != 0, qPrintable(dropping.errorText()));
        const QString source = writeLocal(QStringLiteral("sub/cut.bin"), RandomBytes(1024 * 1024, 8));
        writeLocal(QStringLiteral("sub/kept.txt"), "unchanged");
        Job cut = singleFile ? job(dropping, source, QStringLiteral("/gone/sub")) : job(dropping, local(), QStringLiteral("/gone"));
        cut.Subfolders = !singleFile;
        cut.TempName = true;
        QVERIFY(run(cut));
        QVERIFY(m_failed);
        const QString folder = dropping.localPath(QStringLiteral("/gone/sub"));
        const QStringList parts = TempFilesIn(folder);
        QCOMPARE(parts.size(), 1);
        const QByteArray sourcePath = QFile::encodeName(source);
        QCOMPARE(PartialUploadOf(sourcePath, JobName).value_or(PartialUpload{}).tempName, parts.first().toUtf8());

        QVERIFY(QFile::remove(source));
        if (partGoneOnServer)
            QVERIFY(QFile::remove(folder + u'/' + parts.first()));
        QVERIFY(run(cut));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(sent(QStringLiteral("> REMOVE ")), QStringList{QStringLiteral("> REMOVE /gone/sub/") + parts.first()});
        QCOMPARE(sent(QStringLiteral("> OPEN ")), QStringList());
        QCOMPARE(TempFilesIn(folder), QStringList());
        QCOMPARE(PartialUploadOf(sourcePath, JobName), std::nullopt);

        QVERIFY(run(cut));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(sent(QStringLiteral("> REMOVE ")), QStringList());
    }

    // A cancel at any moment ends the run at once with its end lines; a file it cut off is sent
    // again by the next run.
    void cancelAtEachPhase_data()
    {
        QTest::addColumn<QString>("line"); // the log line after which the test cancels
        QTest::addColumn<bool>("stall");   // the server stops answering writes
        QTest::newRow("connecting") << "> CONNECT" << false;
        QTest::newRow("host key offered") << "< host key" << false;
        QTest::newRow("authenticating") << "> AUTH password" << false;
        QTest::newRow("making a folder") << "> MKDIR" << false;
        QTest::newRow("opening the file") << "> OPEN" << false;
        QTest::newRow("sending") << "> WRITE" << true;
        QTest::newRow("closing the file") << "> CLOSE" << false;
        QTest::newRow("quitting") << "> QUIT" << false;
    }
    void cancelAtEachPhase()
    {
        QFETCH(QString, line);
        QFETCH(bool, stall);
        SftpTestServer::Options options;
        if (stall)
            options.stallAfter = 256 * 1024;
        SftpTestServer server(options);
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        const QByteArray content = RandomBytes(4 * 1024 * 1024, 5);
        writeLocal(QStringLiteral("sub/cut.bin"), content);
        Job cancelled = job(server, local(), QStringLiteral("/cancel"));
        cancelled.Subfolders = true;
        bool cancelling = false;
        connect(&m_runner->ftpLog(), &TextLog::lineAppended, m_runner.get(), [&](const QString &shown) {
            if (!cancelling && shown.startsWith(line)) {
                cancelling = true;
                QTimer::singleShot(0, m_runner.get(), [this] { m_runner->cancel(); });
            }
        });
        QVERIFY(run(cancelled));
        QVERIFY(cancelling);
        QCOMPARE(m_runs, 1);
        QVERIFY(!m_runner->isRunning());
        // SFTP's QUIT may be through before the cancel comes; the run then ends as it would.
        QVERIFY2(m_jobLog.contains(QStringLiteral("! Run cancelled")) || line == QStringLiteral("> QUIT"),
                 qPrintable(m_jobLog.join(u'\n')));
        QVERIFY(m_jobLog.last().startsWith(QStringLiteral("#### E N D")));
        QTest::qWait(100);
        QCOMPARE(m_runs, 1);

        // The next run sends what the cancel cut off; a file confirmed before the cancel stays sent.
        if (stall)
            return;
        // The client goes on for as long as the server keeps up, so a cancel queued at OPEN or
        // CLOSE may come after the file's confirmation; the ledger tells.
        const IniFile ledger(local(QStringLiteral("sub/")) + QStringLiteral("tarvex.log"), 0666, LedgerRules());
        const QString entry = JobName + QStringLiteral(" - cut.bin");
        const bool confirmed = ledger.keyExists(entry, QStringLiteral("FileInfo")) && !ledger.keyExists(entry, QStringLiteral("Error"));
        if (line == QStringLiteral("> QUIT"))
            QVERIFY(confirmed);
        else if (!line.startsWith(QStringLiteral("> OPEN")) && !line.startsWith(QStringLiteral("> CLOSE")))
            QVERIFY(!confirmed);
        cancelling = true;
        QVERIFY(run(cancelled));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(ReadBytes(server.localPath(QStringLiteral("/cancel/sub/cut.bin"))), content);
        QCOMPARE(sent(QStringLiteral("> OPEN ")).size(), confirmed ? 0 : 1);
    }

    // OpenSSH's own server: a folder job with subfolders by key login with a pinned host key,
    // under temporary names over an existing file; without a pin the empty known_hosts refuses it.
    void openSshServer()
    {
        SshdTestServer server(m_userKey.publicLine);
        if (server.port() == 0)
            QSKIP(qPrintable(QStringLiteral("OpenSSH's sshd cannot run here: ") + server.errorText()));
        QTemporaryDir remote;
        QVERIFY(remote.isValid());
        writeLocal(QStringLiteral("top.txt"), "top");
        writeLocal(QStringLiteral("sub/inner.bin"), RandomBytes(1024 * 1024 + 3, 6));
        QVERIFY(QDir().mkpath(remote.filePath(QStringLiteral("sub"))));
        QVERIFY(WriteBytes(remote.filePath(QStringLiteral("sub/inner.bin")), "older"));
        Job job = SftpJobOn(server, m_userKey);
        job.Title = JobName;
        job.Source = local();
        job.Subfolders = true;
        job.Folder = remote.path();
        job.TempName = true;
        job.active = true;
        QVERIFY(run(job));
        QVERIFY2(!m_failed, qPrintable(logText()));
        QCOMPARE(FilesBelow(remote.path()), FilesBelow(local()));
        for (const QString &file : FilesBelow(local()))
            QVERIFY2(ReadBytes(remote.filePath(file)) == ReadBytes(local(file)), qPrintable(file));
        QVERIFY(TempFilesIn(remote.filePath(QStringLiteral("sub"))).isEmpty());

        writeLocal(QStringLiteral("later.txt"), "later");
        job.HostKey.clear();
        QVERIFY(run(job));
        QVERIFY(m_failed);
        QVERIFY2(failureLines().first().contains(server.hostKey().fingerprint), qPrintable(logText()));
        QVERIFY(!QFile::exists(remote.filePath(QStringLiteral("later.txt"))));
    }
};

QTEST_GUILESS_MAIN(TestSftpJob)
#include "tst_sftpjob.moc"
