/*
 * Runs stored upload jobs from start to end and checks what they leave behind: files on the
 * server, the ledger beside the local files, and the log lines. A test writes local files, stores
 * a job with save(), starts it with run(), which loads it back from the settings file, and then
 * reads sent(), ledger() and the copies taken when the runner signals its end. Local folder,
 * settings and runner are new for each test, while one real FTP server serves the whole class, so
 * remote names have to be kept apart or cleared. ScriptedFtpServer stands in where a fault, a
 * delay or an exact reply is needed.
 */
#include "common/inifile.h"
#include "common/paths.h"
#include "engine/ftpclient.h"
#include "engine/jobrunner.h"
#include "engine/scheduler.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/scriptedftpserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace UploadLedger;

namespace {

// Ledger sections are named after the job and the file, as in "Job - single.txt". The tests spell
// these section names out, so a change here has to be made there too.
const QString JobName = QStringLiteral("Job");
constexpr int RunTimeoutMs = 60000;

// A file that cannot be opened reads as empty, so a test that cares about existence checks it
// separately. ledgerHeaders uses this to report no sections for a ledger that is not there.
QByteArray FileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below a folder, as paths relative to it; unlike FilesBelow, ledgers included.
QStringList AllFilesBelow(const QString &folder)
{
    // The folder has to come without a trailing slash, because one character more than its length
    // is cut off: below "/r/site" the path "/r/site/a/f" becomes "a/f". The iterator does not
    // descend into linked folders, and sorting makes the result independent of the directory
    // order.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files << it.filePath().mid(folder.size() + 1);
    }
    files.sort();
    return files;
}

// The bytes a server folder holds, its subfolders included.
qint64 BytesBelow(const QString &folder)
{
    // Counts whatever files are there, under their final or a temporary name, so it can tell that
    // an upload has begun to arrive without knowing where it is written.
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += it.nextFileInfo().size();
    return bytes;
}

// Sets a file's modification time to whole seconds since the epoch plus nanoseconds.
bool SetModified(const QString &path, time_t seconds, long nanoseconds = 0)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value. The nanoseconds allow a file's time to move without leaving its second.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Writes new bytes over a file in place, as an editor that keeps the inode does.
bool Overwrite(const QString &path, const QByteArray &content)
{
    // Without O_TRUNC the file does not shrink on the way, so a reader that has it open meets new
    // bytes in place of old ones. Content shorter than the file would leave the old tail standing.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, content.constData(), size_t(content.size()), 0) == content.size();
    // close() stands first in the condition so that the descriptor is released after a short write
    // as well.
    return ::close(fd) == 0 && written;
}

// True when one of a job log's lines is a failure line.
bool LogReportsFailure(const QStringList &lines)
{
    return std::any_of(lines.cbegin(), lines.cend(), IsFailureLine);
}

} // namespace

// The fixture around one JobRunner. What a run reports is copied at its signals, since the runner
// has emptied its job log by the time run() returns: the job log and the verdict at runFinished,
// the FTP log already at runEnding, before the end lines are added.
class TestJobRun : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and shared by the tests, so a file uploaded by one test or data
    // row is still there for the next.
    std::unique_ptr<FtpTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<JobRunner> m_runner;
    QString m_settingsPath;
    // The job log as runFinished hands it over. It stays empty when no run was started, which
    // inactiveJobLeavesNoTrace relies on.
    QStringList m_jobLogAtMailCheck;
    bool m_runFailed = false; // the run's verdict handed to the mail check
    // Ends with the reply to QUIT on a normal run; the "E N D" line is not in it yet.
    QStringList m_ftpLogAtRunEnding;

    QString local(const QString &relativePath = QString()) const
    {
        // Without an argument the result ends in a slash, which is the form the folder jobs here
        // use for their source.
        return m_local->path() + u'/' + relativePath;
    }
    // Creates missing folders on the way and replaces an existing file's content. A failure ends
    // the whole program with qFatal, since QVERIFY can return only from a function without a
    // result.
    QString writeLocal(const QString &relativePath, const QByteArray &content = "content")
    {
        const QString path = local(relativePath);
        QDir().mkpath(FolderOf(path));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Makes the folder straight on the server's disk, so any MKD line in the log stems from the
    // run itself. An existing folder is left as it is.
    QString remoteFolder(const QString &name) const
    {
        QDir().mkpath(m_server->localPath(name));
        return name;
    }
    Job job(const QString &source, const QString &folder) const
    {
        return ActiveJobOn(*m_server, JobName, source, folder);
    }
    // run() loads the job from the settings file, so a Job changed after this call has no effect
    // until it is saved again. Keys written by hand have to follow the save in the same way, or
    // they could be overwritten.
    void save(const Job &job) { SettingsFile(m_settingsPath).SaveJob(job); }
    // Runs the job as stored to its end; false when no run was started or it did not end.
    bool run(const QString &jobName = JobName)
    {
        // The spy exists before the run starts. A job that RunJob refuses gives false at once,
        // without waiting for a signal that would not come.
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        return m_runner->RunJob(SettingsFile(m_settingsPath).LoadJob(jobName)) && finished.wait(RunTimeoutMs);
    }
    // The protocol lines sent by the client in the FTP log, e.g. "> STOR".
    QStringList sent(const QString &prefix) const
    {
        // The prefix is compared with the logged line including its mark, so "! Upload failed: "
        // finds failure lines just as "> STOR" finds commands. Lines of earlier runs count too
        // until the log is cleared.
        QStringList lines;
        for (const QString &line : m_runner->ftpLog().lines()) {
            if (line.startsWith(prefix))
                lines << line;
        }
        return lines;
    }
    IniFile ledger(const QString &folder = QString()) const
    {
        // The ledger's name is appended directly, so a folder has to end in a slash: "src/" gives
        // src/tarvex.log, while "src" would give srctarvex.log.
        return IniFile(local(folder) + QStringLiteral("tarvex.log"), 0666, LedgerRules());
    }
    // The section headers of a ledger as the file holds them, sorted.
    QStringList ledgerHeaders(const QString &folder = QString()) const
    {
        QStringList headers;
        // Reads the raw lines instead of asking IniFile, so that a section written twice also
        // shows up twice in the result.
        for (const QByteArray &line : FileContent(local(folder) + QStringLiteral("tarvex.log")).split('\n')) {
            if (line.startsWith('['))
                headers << QString::fromUtf8(line);
        }
        headers.sort();
        return headers;
    }
    // The runner's transports give up after this time without progress.
    void setTransportTimeout(int milliseconds)
    {
        // The number is captured by value because the runner may call the maker after this method
        // has returned.
        m_runner->setTransportMaker([milliseconds](const Job &job, QObject *parent) {
            auto client = std::make_unique<FtpClient>(parent);
            client->setJob(job);
            client->setTimeout(milliseconds);
            return std::unique_ptr<UploadTransport>(std::move(client));
        });
    }
    // Runs the job and tells whether its single file was uploaded.
    bool uploadedByRun()
    {
        // Clearing the log first ties the answer to this one run. True means that STOR was sent,
        // not that the server took the file: failedFileIsRetriedAndCleared gets true for an upload
        // into a folder that does not exist.
        m_runner->ftpLog().clear();
        run();
        return !sent(QStringLiteral("> STOR")).isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any runner is created. The helpers and several tests spell the same name out,
        // so the two have to agree.
        SetLedgerFileName(QStringLiteral("tarvex.log"));
        m_server = std::make_unique<FtpTestServer>();
        QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
    }
    void init()
    {
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        m_settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid() && m_settingsDir->isValid());
        m_settingsPath = m_settingsDir->filePath(QStringLiteral("tarvex.ini"));
        // A new runner brings empty logs and no connection from the test before. Its signals
        // therefore have to be connected again below; the earlier connections went with the
        // earlier runner.
        m_runner = std::make_unique<JobRunner>();
        m_jobLogAtMailCheck.clear();
        m_ftpLogAtRunEnding.clear();
        connect(m_runner.get(), &JobRunner::runFinished, this,
                [this](const QString &, const QStringList &jobLog, bool failed) {
                    m_jobLogAtMailCheck = jobLog;
                    m_runFailed = failed;
                });
        connect(m_runner.get(), &JobRunner::runEnding, this,
                [this] { m_ftpLogAtRunEnding = m_runner->ftpLog().lines(); });
    }
    void cleanup()
    {
        // The runner goes first, while the folders it works on still exist.
        m_runner.reset();
        m_local.reset();
        m_settingsDir.reset();
    }

    void folderJobWithSubfolders()
    {
        // Binary content of 300000 bytes would show a conversion of line ends; "g\r\nline\n"
        // further down does the same for a small text file with mixed line ends.
        const QByteArray binary = BinaryContent(300000);
        writeLocal(QStringLiteral("top.txt"));
        writeLocal(QStringLiteral(".hidden"), "hidden");
        writeLocal(QStringLiteral("a/b/f1.bin"), binary);
        writeLocal(QStringLiteral("a/b/f2.bin"), binary.left(1000));
        writeLocal(QStringLiteral("a/g.txt"), "g\r\nline\n");
        writeLocal(QStringLiteral(".git/config"), "never");
        writeLocal(QStringLiteral("c/.dotfile"), "dot");
        QDir().mkpath(local(QStringLiteral("empty")));
        Job folderJob = job(local(), remoteFolder(QStringLiteral("/site")));
        folderJob.Subfolders = true;
        save(folderJob);
        run();

        // Hidden files belong to the upload, but nothing below .git does, and the empty folder
        // leaves no trace on the server. The list is written in the sorted order that
        // AllFilesBelow returns.
        const QStringList expected{".hidden", "a/b/f1.bin", "a/b/f2.bin", "a/g.txt", "c/.dotfile", "top.txt"};
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/site"))), expected);
        for (const QString &file : expected)
            QVERIFY2(FileContent(m_server->localPath(QStringLiteral("/site/") + file)) == FileContent(local(file)),
                     qPrintable(file));
        // No MKD outside these three may occur: not for /site itself, which exists already, nor
        // for "empty" or ".git", which contribute no files.
        for (const QString &line : sent(QStringLiteral("> MKD")))
            QVERIFY2(QStringList({"> MKD /site/a", "> MKD /site/a/b", "> MKD /site/c"}).contains(line), qPrintable(line));
        QCOMPARE(sent(QStringLiteral("> MKD /site/a/b")).size(), 1);
        QVERIFY(QFile::exists(local(QStringLiteral("a/b/tarvex.log"))));
        QVERIFY(!QFile::exists(local(QStringLiteral(".git/tarvex.log"))));

        // Without this the STOR and MKD lines of the first run would still be found. The second
        // run skips the files but still logs in and out, hence the single QUIT.
        m_runner->ftpLog().clear();
        run();
        QVERIFY2(sent(QStringLiteral("> STOR")).isEmpty(), "an unchanged re-run uploads nothing");
        QVERIFY(sent(QStringLiteral("> MKD")).isEmpty());
        QCOMPARE(sent(QStringLiteral("> QUIT")).size(), 1);
    }

    void folderJobWithoutSubfolders()
    {
        writeLocal(QStringLiteral("src/top.txt"));
        writeLocal(QStringLiteral("src/sub/deep.txt"));
        // The job is saved without touching Subfolders, so src/sub has to stay out of the upload
        // and no folder needs making on the server.
        save(job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/flat"))));
        run();
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/flat"))), QStringList{"top.txt"});
        QVERIFY(sent(QStringLiteral("> MKD")).isEmpty());
    }

    // Each server folder is made once per run, its levels shortest first, and its MKD has
    // ended before any file goes into it, whichever way the walk comes back to it.
    void eachFolderIsMadeOncePerRunBeforeItsFiles()
    {
        writeLocal(QStringLiteral("src/a/b/1.txt"));
        writeLocal(QStringLiteral("src/a/b/2.txt"));
        writeLocal(QStringLiteral("src/a/3.txt"));
        writeLocal(QStringLiteral("src/a/c/4.txt"));
        Job nested = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/m")));
        nested.Subfolders = true;
        save(nested);
        QVERIFY(run());
        // The complete log gives the position of a command among all others; the lists from sent()
        // keep the order of one kind only.
        const QStringList log = m_runner->ftpLog().lines();
        QStringList made = sent(QStringLiteral("> MKD"));
        QVERIFY2(made.indexOf(QStringLiteral("> MKD /m/a")) < made.indexOf(QStringLiteral("> MKD /m/a/b")), qPrintable(made.join(u'|')));
        // Sorted because the order in which the walk meets b and c is not fixed. The comparison
        // with the exact list also shows that no folder was made twice.
        made.sort();
        QCOMPARE(made, (QStringList{"> MKD /m/a", "> MKD /m/a/b", "> MKD /m/a/c"}));
        for (const QString &stored : sent(QStringLiteral("> STOR /m/"))) {
            // For "> STOR /m/a/b/1.txt" the parts between slashes are "> STOR ", "m", "a", "b" and
            // "1.txt". Parts 2 up to the last but one give "a/b", so the loop asks for "> MKD
            // /m/a" and then "> MKD /m/a/b", both earlier in the log than this STOR.
            const QStringList levels = stored.section(u'/', 2, -2).split(u'/');
            for (qsizetype level = 1; level <= levels.size(); ++level) {
                const QString mkd = QStringLiteral("> MKD /m/") + levels.mid(0, level).join(u'/');
                QVERIFY2(log.indexOf(mkd) >= 0 && log.indexOf(mkd) < log.indexOf(stored), qPrintable(stored));
            }
        }
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/m"))),
                 (QStringList{"a/3.txt", "a/b/1.txt", "a/b/2.txt", "a/c/4.txt"}));
    }

    void everyJobMakesItsOwnFolders()
    {
        writeLocal(QStringLiteral("src/a/f.txt"));
        Job first = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/first")));
        first.Subfolders = true;
        save(first);
        // The copy keeps the source, so both jobs have the same relative folder "a" and write the
        // same ledger in it. The new title gives the second job its own sections there, so the
        // first job's entry does not make it skip f.txt.
        Job second = first;
        second.Title = QStringLiteral("Second");
        second.Folder = remoteFolder(QStringLiteral("/second"));
        save(second);
        run();
        run(QStringLiteral("Second"));
        QVERIFY(QFile::exists(m_server->localPath(QStringLiteral("/first/a/f.txt"))));
        QVERIFY2(QFile::exists(m_server->localPath(QStringLiteral("/second/a/f.txt"))),
                 "the second job sends its own MKD although the relative folder is the same");
        QCOMPARE(sent(QStringLiteral("> USER")).size(), 2);
        QCOMPARE(sent(QStringLiteral("> QUIT")).size(), 2);
    }

    void singleFileJob_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("remotePath");
        QTest::newRow("target folder") << "/one" << "/one/single.txt";
        QTest::newRow("empty target folder") << "" << "/single.txt";
    }
    void singleFileJob()
    {
        QFETCH(QString, folder);
        QFETCH(QString, remotePath);
        // An empty folder stands for the server's root, which exists and needs no preparation.
        if (!folder.isEmpty())
            remoteFolder(folder);
        // The server outlives the test, so a copy from before has to go first, or the content
        // check could pass without an upload.
        QFile::remove(m_server->localPath(remotePath));
        const QString file = writeLocal(QStringLiteral("single.txt"), BinaryContent(5000));
        save(job(file, folder));
        run();
        QCOMPARE(FileContent(m_server->localPath(remotePath)), BinaryContent(5000));
        QCOMPARE(sent(QStringLiteral("> STOR")), QStringList{"> STOR " + remotePath});
        QVERIFY(sent(QStringLiteral("> MKD")).isEmpty());
        // For a single-file job the ledger lies in the folder of that file.
        QVERIFY(ledger().keyExists(QStringLiteral("Job - single.txt"), QStringLiteral("FileInfo")));
    }

    void dataConnectionFollowsThePassiveKey_data()
    {
        QTest::addColumn<QByteArray>("passiveValue"); // empty: no key, as in older files
        QTest::addColumn<QString>("dataCommand");
        QTest::newRow("no key: active") << QByteArray() << "> PORT";
        QTest::newRow("0: active") << QByteArray("0") << "> PORT";
        QTest::newRow("1: passive") << QByteArray("1") << "> EPSV";
    }
    void dataConnectionFollowsThePassiveKey()
    {
        QFETCH(QByteArray, passiveValue);
        QFETCH(QString, dataCommand);
        // The three rows upload the same name to the same server; a copy left by the row before
        // would hide a failed transfer.
        QFile::remove(m_server->localPath(QStringLiteral("/mode.txt")));
        save(job(writeLocal(QStringLiteral("mode.txt"), BinaryContent(7000)), QString()));
        // The key is edited after save(), so the run loads exactly the value under test, or no key
        // at all in the first row.
        IniFile settings(m_settingsPath);
        if (passiveValue.isEmpty())
            settings.deleteKey(JobName, QStringLiteral("Passive"));
        else
            settings.writeBytes(JobName, QStringLiteral("Passive"), passiveValue);
        QVERIFY(run());
        QCOMPARE(FileContent(m_server->localPath(QStringLiteral("/mode.txt"))), BinaryContent(7000));
        // The four commands that can open a data connection are gathered so that one file shows
        // exactly one of them. The comparison goes by prefix because PORT carries an address
        // behind the verb.
        const QStringList dataCommands = sent(QStringLiteral("> PORT")) + sent(QStringLiteral("> EPRT"))
                                         + sent(QStringLiteral("> EPSV")) + sent(QStringLiteral("> PASV"));
        QCOMPARE(dataCommands.size(), 1);
        QVERIFY2(dataCommands.first().startsWith(dataCommand), qPrintable(dataCommands.first()));
    }

    // The keys as a user writes them: explicit TLS, the server's certificate pinned in lower
    // case with colons, passive mode; the server demands TLS on both connections.
    void ftpsJobUploadsThroughItsSettingsKeys()
    {
        QTemporaryDir certificateFolder;
        const TestCertificate certificate = MakeTestCertificate(certificateFolder.path(), QStringLiteral("server"),
                                                                QStringLiteral("127.0.0.1"));
        QVERIFY(certificate.isValid());
        // This server takes the shared server's user and password but has a folder of its own, so
        // /secure.bin cannot be a leftover.
        FtpTestServer tlsServer(m_server->user(), m_server->password(),
                                FtpsServerArguments(certificate, QStringLiteral("explicit")));
        QVERIFY2(tlsServer.port() != 0, qPrintable(tlsServer.errorText()));
        save(ActiveJobOn(tlsServer, JobName, writeLocal(QStringLiteral("secure.bin"), BinaryContent(700000)), QString()));
        // The three keys are written past the Job structure, so the test covers how they are read
        // from the settings file as well as the encrypted upload.
        IniFile settings(m_settingsPath);
        settings.writeBytes(JobName, QStringLiteral("Security"), "explicit");
        settings.writeBytes(JobName, QStringLiteral("Fingerprint"), certificate.fingerprint.toLower().toLatin1());
        settings.writeBytes(JobName, QStringLiteral("Passive"), "1");

        QVERIFY(run());
        QCOMPARE(FileContent(tlsServer.localPath(QStringLiteral("/secure.bin"))), BinaryContent(700000));
        QCOMPARE(sent(QStringLiteral("> AUTH")), QStringList{QStringLiteral("> AUTH TLS")});
        QCOMPARE(sent(QStringLiteral("> PROT")), QStringList{QStringLiteral("> PROT P")});
        QVERIFY(ledger().keyExists(QStringLiteral("Job - secure.bin"), QStringLiteral("FileInfo")));
    }

    void vanishedSingleFileIsRecordedOnceAndThenSkipped()
    {
        const QString file = writeLocal(QStringLiteral("vanishing.txt"));
        save(job(file, remoteFolder(QStringLiteral("/vanish"))));
        // The first run has to succeed, so that the ledger holds a FileInfo which the run after
        // the deletion can empty.
        QVERIFY(uploadedByRun());
        QFile::remove(file);
        QVERIFY(!uploadedByRun());
        QCOMPARE(ledger().readString(QStringLiteral("Job - vanishing.txt"), QStringLiteral("FileInfo")), QString());
        const QString lastUpdate = ledger().readString(QStringLiteral("Job - vanishing.txt"), QStringLiteral("LastUpdate"));
        // The marker replaces the time of the last write. A third run that touched the entry again
        // would overwrite it, so finding it unchanged proves that the missing file was recorded
        // once and then left alone.
        ledger().writeString(QStringLiteral("Job - vanishing.txt"), QStringLiteral("LastUpdate"), QStringLiteral("marker"));
        QVERIFY(!uploadedByRun());
        QCOMPARE(ledger().readString(QStringLiteral("Job - vanishing.txt"), QStringLiteral("LastUpdate")), QStringLiteral("marker"));
        QVERIFY(!lastUpdate.isEmpty());
    }

    void killSourceDeletesOnlyAfterSuccess()
    {
        writeLocal(QStringLiteral("src/a.txt"));
        writeLocal(QStringLiteral("src/sub/b.txt"));
        Job killing = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/kill")));
        killing.Subfolders = true;
        killing.KillSource = true;
        save(killing);
        run();
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/kill"))), (QStringList{"a.txt", "sub/b.txt"}));
        // The sources are gone, but the ledgers stay in both folders: they record the uploads and
        // are not themselves sent or deleted.
        QCOMPARE(AllFilesBelow(local(QStringLiteral("src"))), (QStringList{"sub/tarvex.log", "tarvex.log"}));

        const QString kept = writeLocal(QStringLiteral("src/c.txt"));
        // The job's own target folder is not made by the run, so the upload into it fails. The
        // source has to survive and the refusal has to be in the ledger.
        killing.Folder = QStringLiteral("/does-not-exist");
        killing.Subfolders = false;
        save(killing);
        run();
        QVERIFY(QFile::exists(kept));
        QVERIFY(!ledger(QStringLiteral("src/")).readString(QStringLiteral("Job - c.txt"), QStringLiteral("Error")).isEmpty());
    }

    void failedFileIsRetriedAndCleared()
    {
        const QString file = writeLocal(QStringLiteral("retry.txt"));
        // Removes a folder that could be there already, since the first run depends on the server
        // refusing the file.
        QDir(m_server->localPath(QStringLiteral("/later"))).removeRecursively();
        save(job(file, QStringLiteral("/later")));
        // True although the upload fails, because the STOR was sent. The Error in the ledger then
        // makes the next run offer the unchanged file again, and a success clears it.
        QVERIFY(uploadedByRun());
        QVERIFY(!ledger().readString(QStringLiteral("Job - retry.txt"), QStringLiteral("Error")).isEmpty());
        remoteFolder(QStringLiteral("/later"));
        QVERIFY2(uploadedByRun(), "a failed file is offered again");
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - retry.txt"), QStringLiteral("Error")));
        QVERIFY(QFile::exists(m_server->localPath(QStringLiteral("/later/retry.txt"))));
        QVERIFY2(!uploadedByRun(), "after the successful transfer the file is skipped");
    }

    void ledgerDecidesInTheRun_data()
    {
        // The letters give the order of the rules: Always wins even over Stop, and an Error brings
        // back a file whose FileInfo is current. An entry with a current FileInfo and nothing else
        // is the skipped, unchanged file.
        QTest::addColumn<QStringList>("entry"); // key=value lines preset in the ledger
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("a always") << QStringList{"Always=1", "FileInfo=current"} << true;
        QTest::newRow("a always and stop") << QStringList{"Always=1", "Stop=1", "FileInfo=current"} << true;
        QTest::newRow("b stop") << QStringList{"Stop=1"} << false;
        QTest::newRow("c not in the ledger") << QStringList{} << true;
        QTest::newRow("d changed") << QStringList{"FileInfo=01.01.2000 00:00:00 - 7 Bytes"} << true;
        QTest::newRow("e failed last time") << QStringList{"FileInfo=current", "Error=426 Timeout"} << true;
        QTest::newRow("f unchanged") << QStringList{"FileInfo=current"} << false;
    }
    void ledgerDecidesInTheRun()
    {
        QFETCH(QStringList, entry);
        QFETCH(bool, uploaded);
        const QString file = writeLocal(QStringLiteral("decide.txt"));
        IniFile entries = ledger();
        for (const QString &line : entry) {
            // Splits at the first equals sign: "Error=426 Timeout" becomes the key Error with the
            // value "426 Timeout". The word "current" is replaced with the file's real
            // information, because its time is known only after the file has been written.
            const QString value = line.section(u'=', 1);
            entries.writeString(QStringLiteral("Job - decide.txt"), line.section(u'=', 0, 0),
                                value == u"current" ? GetFileInfo(QFile::encodeName(file)) : value);
        }
        save(job(file, remoteFolder(QStringLiteral("/decide"))));
        QCOMPARE(uploadedByRun(), uploaded);
    }

    void debugSwitchUploadsEverythingEveryRun()
    {
        writeLocal(QStringLiteral("src/x.txt"));
        writeLocal(QStringLiteral("src/tarvex.log"), "[Job - x.txt]\nFileInfo=stale\n");
        save(job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/debug"))));
        // With the ledger bypassed, tarvex.log counts as an ordinary file. That makes two uploads
        // per run, x.txt and the ledger itself, and both go again in the second run. The stale
        // entry stays as it was, which shows that nothing was written to it.
        m_runner->setLedgerUse(LedgerUse::Bypassed);
        QCOMPARE(uploadedByRun() ? sent(QStringLiteral("> STOR")).size() : 0, 2);
        QCOMPARE(uploadedByRun() ? sent(QStringLiteral("> STOR")).size() : 0, 2);
        QVERIFY(QFile::exists(m_server->localPath(QStringLiteral("/debug/tarvex.log"))));
        QCOMPARE(FileContent(local(QStringLiteral("src/tarvex.log"))), QByteArray("[Job - x.txt]\nFileInfo=stale\n"));
    }

    void namesWithBrackets()
    {
        const QString file = writeLocal(QStringLiteral("index[1].html"));
        save(job(file, remoteFolder(QStringLiteral("/brackets"))));
        run();
        QVERIFY(QFile::exists(m_server->localPath(QStringLiteral("/brackets/index[1].html"))));
        // Brackets delimit a section header, so they are replaced with exclamation marks in the
        // section's name while the server gets the real file name. The skipped second run shows
        // that looking up an entry applies the same replacement.
        QVERIFY(ledger().sectionExists(QStringLiteral("Job - index!1!.html")));
        QVERIFY(!uploadedByRun());
    }

    void fileHeldOpenForWritingIsNotSentNorDeleted()
    {
        const QString file = writeLocal(QStringLiteral("busy.txt"));
        // The writer stays open until the end of the test, so the file is in use for the whole
        // run. KillSource is set to make the survival of the file a real check.
        QFile writer(file);
        QVERIFY(writer.open(QIODevice::Append));
        Job busy = job(file, remoteFolder(QStringLiteral("/busy")));
        busy.KillSource = true;
        save(busy);
        run();
        QVERIFY(QFile::exists(file));
        // The entry carries the full local path behind the reply-like number. The failure arises
        // on this side, before any data has gone to the server.
        QCOMPARE(ledger().readString(QStringLiteral("Job - busy.txt"), QStringLiteral("Error")),
                 QStringLiteral("426 Unable to open local file ") + file);
        QVERIFY(!QFile::exists(m_server->localPath(QStringLiteral("/busy/busy.txt"))));
    }

    void logLinesHooksAndMaskedPassword()
    {
        const QString file = writeLocal(QStringLiteral("log.txt"));
        save(job(file, remoteFolder(QStringLiteral("/log"))));
        QSignalSpy status(m_runner.get(), &JobRunner::statusChanged);
        run();
        const QRegularExpression begin(QStringLiteral("^#### B E G I N - Job - \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d ####$"));
        const QRegularExpression end(QStringLiteral("^#### E N D     - Job - \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d ####$"));
        const QStringList ftpLog = m_runner->ftpLog().lines();
        QVERIFY(begin.match(ftpLog.first()).hasMatch());
        // The FTP log closes with an empty line after the end line, so the end line is the last
        // but one. The job log lacks that empty line, which is why it equals the FTP log without
        // its last entry.
        QVERIFY(end.match(ftpLog.at(ftpLog.size() - 2)).hasMatch());
        QCOMPARE(ftpLog.last(), QString());
        QVERIFY(ftpLog.contains(QStringLiteral("> PASS *******")));
        QVERIFY2(!m_ftpLogAtRunEnding.isEmpty() && !end.match(m_ftpLogAtRunEnding.last()).hasMatch(),
                 "the ledger viewer refresh comes before the end lines");
        // The reply to QUIT is the last line when runEnding comes, so the session is over by then,
        // while the end line is still to be written.
        QVERIFY(m_ftpLogAtRunEnding.last().startsWith(QStringLiteral("< 221")));
        QVERIFY(begin.match(m_jobLogAtMailCheck.first()).hasMatch());
        QVERIFY(end.match(m_jobLogAtMailCheck.last()).hasMatch());
        QCOMPARE(m_jobLogAtMailCheck, ftpLog.mid(0, ftpLog.size() - 1));
        QVERIFY(m_runner->jobLog().isEmpty());
        QVERIFY(!(ftpLog.join(u'\n') + m_jobLogAtMailCheck.join(u'\n')).contains(m_server->password()));

        // One file gives two reports, first connecting and then sending. A further signal, such as
        // one at the end of the run, would break this count.
        QCOMPARE(status.size(), 2);
        const auto connecting = status[0][0].value<RunStatus>();
        QCOMPARE(connecting.activity, RunStatus::Activity::Connecting);
        QCOMPARE(connecting.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(connecting.user, QStringLiteral("tester"));
        const auto sending = status[1][0].value<RunStatus>();
        QCOMPARE(sending.activity, RunStatus::Activity::Sending);
        QCOMPARE(sending.file, file);
        QCOMPARE(sending.host, QStringLiteral("127.0.0.1"));
    }

    void inactiveJobLeavesNoTrace()
    {
        Job idle = job(writeLocal(QStringLiteral("idle.txt")), QString());
        idle.active = false;
        save(idle);
        QSignalSpy status(m_runner.get(), &JobRunner::statusChanged);
        // RunJob turns an inactive job away, so run() returns without waiting; the empty logs and
        // the missing ledger show that nothing was begun.
        QVERIFY(!run());
        QVERIFY(m_runner->ftpLog().isEmpty());
        QVERIFY(m_jobLogAtMailCheck.isEmpty());
        QCOMPARE(status.size(), 0);
        QVERIFY(!QFile::exists(local(QStringLiteral("tarvex.log"))));
    }

    void missingSourceFolderUploadsNothingQuietly()
    {
        // The folder "gone" is not created anywhere. The run has to end without an upload and
        // without the word "failed" in any spelling of its letters.
        save(job(local(QStringLiteral("gone/")), QString()));
        run();
        QVERIFY(sent(QStringLiteral("> STOR")).isEmpty());
        QVERIFY(!m_jobLogAtMailCheck.join(u'\n').contains(QStringLiteral("failed"), Qt::CaseInsensitive));
    }

    // Its ledger would otherwise be "./tarvex.log" in the working folder.
    void jobWithoutSourceIsRefused()
    {
        Job sourceless = job(QString(), QString());
        save(sourceless);
        // The working folder belongs to the whole process. It points at the test's folder during
        // the run, so that a stray ledger would be found there, and is put back before any check
        // can leave the function.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(local()));
        const bool ended = run();
        QDir::setCurrent(before);
        QVERIFY(ended);
        QVERIFY(!QFile::exists(local(QStringLiteral("tarvex.log"))));
        // The refusal comes before the login. The run still begins and ends in the regular way, so
        // the mail check gets the failure line.
        QVERIFY(sent(QStringLiteral("> USER")).isEmpty());
        QVERIFY(m_jobLogAtMailCheck.contains(QStringLiteral("! Run failed: the job names no source file or folder")));
    }

    void logsKeepTheirCaps()
    {
        m_runner->jobLog().append(QStringLiteral("kept apart"));
        for (int i = 0; i < 350; ++i)
            m_runner->logProtocolLine(QStringLiteral("< line %1").arg(i));
        // Of the 350 lines numbered 0 to 349, the last 301 remain, so the first one kept is 350 -
        // 301 = 49. The job log received one line more at the start and is cut to the same size.
        QCOMPARE(m_runner->ftpLog().lines().size(), 301);
        QCOMPARE(m_runner->ftpLog().lines().first(), QStringLiteral("< line 49"));
        QCOMPARE(m_runner->jobLog().lines().size(), 301);
        // One more line at full size pushes out the oldest, so the newest is last and the count
        // stays the same.
        m_runner->logProtocolLine(QStringLiteral("> PASS *******"));
        QCOMPARE(m_runner->ftpLog().lines().last(), QStringLiteral("> PASS *******"));
        QCOMPARE(m_runner->jobLog().lines().last(), QStringLiteral("> PASS *******"));
        QCOMPARE(m_runner->ftpLog().lines().size(), 301);

        // The begin and end lines of many runs do not let the log outgrow its cap.
        for (int run = 0; run < 50; ++run) {
            m_runner->ftpLog().append(QStringLiteral("#### E N D"));
            m_runner->ftpLog().append(QString());
            m_runner->logProtocolLine(QStringLiteral("< 221 Goodbye."));
        }
        // The loop adds 150 lines, two thirds of them through append() and not through
        // logProtocolLine, and the log is still back at its cap.
        QCOMPARE(m_runner->ftpLog().lines().size(), 301);
    }

    // Faults a real server does not produce on demand.

    void refusedConnectionSkipsTheTransfer()
    {
        // Listening for a moment lets the system choose a free port. Once closed, nothing answers
        // there and the connection is refused at once instead of timing out.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString port = QString::number(closed.serverPort());
        closed.close();
        Job unreachable = job(writeLocal(QStringLiteral("f.txt")), QString());
        unreachable.Port = port;
        save(unreachable);
        run();
        // No file was reached, so no ledger is written, and without a session there is nothing to
        // close with QUIT. The last check shows that the end lines are still added.
        QVERIFY(!QFile::exists(local(QStringLiteral("tarvex.log"))));
        QVERIFY(sent(QStringLiteral("> QUIT")).isEmpty());
        QVERIFY(m_jobLogAtMailCheck.join(u'\n').contains(QStringLiteral("failed")));
        QVERIFY(m_runner->ftpLog().lines().last().isEmpty());
    }

    void scriptedFaults_data()
    {
        // "STOR" is the reply before the data and "STOR-END" the one after it. mailWord and
        // runFails are separate because words in a reply do not decide the verdict: "226
        // Error-free transfer." puts "Error" into the log of a good run.
        QTest::addColumn<QStringList>("replies"); // verb=reply
        QTest::addColumn<bool>("uploadFails");
        QTest::addColumn<QString>("mailWord");
        QTest::addColumn<bool>("runFails"); // the run's own verdict, whatever words the server used
        QTest::newRow("login refused") << QStringList{"PASS=530 Login incorrect.", "PORT=530 Please login.",
                                                      "STOR=530 Please login.", "MKD=530 Please login."}
                                       << true << "failed" << true;
        // vsftpd's answer for a folder that exists: the file arrives, the run is good.
        QTest::newRow("MKD failed") << QStringList{"MKD=550 Create directory operation failed."} << false << "failed"
                                    << false;
        QTest::newRow("STOR refused") << QStringList{"STOR=553 Could not create file."} << true << "failed" << true;
        QTest::newRow("STOR refused without the words") << QStringList{"STOR=553 No."} << true << "failed" << true;
        QTest::newRow("error in a good reply") << QStringList{"STOR-END=226 Error-free transfer."} << false << "Error"
                                               << false;
    }
    void scriptedFaults()
    {
        QFETCH(QStringList, replies);
        QFETCH(bool, uploadFails);
        QFETCH(QString, mailWord);
        QFETCH(bool, runFails);
        ScriptedFtpServer scripted;
        QVERIFY(scripted.isListening());
        // The part up to the first equals sign is the verb, the rest is the reply line: "STOR=553
        // No." answers STOR with "553 No." and a line end.
        for (const QString &reply : replies)
            scripted.setReply(reply.section(u'=', 0, 0), reply.section(u'=', 1).toUtf8() + "\r\n");
        const QString file = writeLocal(QStringLiteral("src/sub/f.txt"), "payload");
        Job faulty = job(local(QStringLiteral("src/")), QStringLiteral("/t"));
        faulty.Port = scripted.portText();
        faulty.Subfolders = true;
        faulty.KillSource = true;
        save(faulty);
        run();
        // Holds for the refused login too: the run goes on to the folder and the file, lets them
        // be refused, and closes the session with QUIT.
        QVERIFY(scripted.commands().contains(QStringLiteral("MKD /t/sub")));
        QVERIFY(scripted.commands().contains(QStringLiteral("QUIT")));
        // With KillSource the source is gone exactly when the upload counted as a success, so its
        // existence mirrors uploadFails. The Error in the ledger has to tell the same story.
        QCOMPARE(QFile::exists(file), uploadFails);
        const QString error = ledger(QStringLiteral("src/sub/")).readString(QStringLiteral("Job - f.txt"), QStringLiteral("Error"));
        QCOMPARE(error.isEmpty(), !uploadFails);
        QVERIFY2(m_jobLogAtMailCheck.join(u'\n').contains(mailWord), qPrintable(m_jobLogAtMailCheck.join(u'\n')));
        QCOMPARE(m_runFailed, runFails);
        // The verdict handed over by the runner and the failure lines in its log have to agree.
        QCOMPARE(LogReportsFailure(m_jobLogAtMailCheck), runFails);
    }

    void dataConnectionDroppedHalfwayIsRetried()
    {
        ScriptedFtpServer scripted;
        // The server takes 65536 of the 4194304 bytes and then drops the data connection, so the
        // client is cut off while most of the file is still to be sent.
        scripted.setDataLimit(64 * 1024);
        scripted.setReply(QStringLiteral("STOR-END"), "426 Connection closed; transfer aborted.\r\n");
        const QByteArray content = BinaryContent(4 * 1024 * 1024);
        const QString file = writeLocal(QStringLiteral("big.bin"), content);
        Job big = job(file, QStringLiteral("/t"));
        big.Port = scripted.portText();
        big.KillSource = true;
        save(big);
        run();
        QVERIFY(QFile::exists(file));
        QVERIFY(!ledger().readString(QStringLiteral("Job - big.bin"), QStringLiteral("Error")).isEmpty());

        // Lifts the limit for the second run. The file has not changed since; it goes again
        // because of the Error in its entry, and this time it has to arrive complete, lose its
        // source and have the Error cleared.
        scripted.setDataLimit(-1);
        scripted.setReply(QStringLiteral("STOR-END"), "226 Transfer complete.\r\n");
        run();
        QCOMPARE(scripted.storedData().size(), content.size());
        QVERIFY(scripted.storedData() == content);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - big.bin"), QStringLiteral("Error")));
    }

    void silentServerTimesOut()
    {
        ScriptedFtpServer scripted;
        // An empty reply keeps the server silent after the data, so the client waits for a
        // confirmation until the 500 milliseconds set below are over.
        scripted.setReply(QStringLiteral("STOR-END"), QByteArray());
        writeLocal(QStringLiteral("src/1.txt"));
        writeLocal(QStringLiteral("src/2.txt"));
        Job stuck = job(local(QStringLiteral("src/")), QStringLiteral("/t"));
        stuck.Port = scripted.portText();
        save(stuck);
        setTransportTimeout(500);
        run();
        const IniFile entries = ledger(QStringLiteral("src/"));
        QStringList errors{entries.readString(QStringLiteral("Job - 1.txt"), QStringLiteral("Error")),
                           entries.readString(QStringLiteral("Job - 2.txt"), QStringLiteral("Error"))};
        // An empty text sorts to the front, so a file without an error would show up in first().
        // Which file met the time-out depends on the order of the walk, so the test asks only that
        // one of them did.
        errors.sort();
        QVERIFY2(errors.contains(QStringLiteral("426 Timeout")), qPrintable(errors.join(u'|')));
        QVERIFY(!errors.first().isEmpty() && !errors.last().isEmpty());
        // Both files carry an error, but one STOR reached the server: after the time-out the
        // second file is failed without being sent.
        QCOMPARE(scripted.commands().filter(QStringLiteral("STOR")).size(), 1);
    }

    void ledgerWriteFailureEndsTheRunAndClosesTheSession()
    {
        ScriptedFtpServer scripted;
        const QString file = writeLocal(QStringLiteral("f.txt"));
        QVERIFY(QDir().mkpath(local(QStringLiteral("tarvex.log")))); // a ledger that cannot be written
        Job blocked = job(file, QStringLiteral("/t"));
        blocked.Port = scripted.portText();
        save(blocked);
        QSignalSpy errors(m_runner.get(), &JobRunner::runError);
        // run() is still true here, because a run that breaks off on a ledger error also ends with
        // runFinished.
        QVERIFY(run());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().first().toString().contains(QStringLiteral("tarvex.log")));
        QVERIFY(!m_runner->transport().Connected());
        QVERIFY(scripted.commands().contains(QStringLiteral("QUIT")));
        // The ledger entry has to be writable before the upload begins, so a ledger that cannot be
        // written stops the file before its STOR.
        QVERIFY(!scripted.commands().contains(QStringLiteral("STOR /t/f.txt")));
    }

    void aSecondRunIsRefusedWhileOneIsUnderWay()
    {
        save(job(writeLocal(QStringLiteral("one.txt")), remoteFolder(QStringLiteral("/one"))));
        const Job stored = SettingsFile(m_settingsPath).LoadJob(JobName);
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        // RunJob returns as soon as the run is started; the run itself goes on in the event loop.
        // That leaves the second call to meet a runner at work and be refused without disturbing
        // the first run.
        QVERIFY(m_runner->RunJob(stored));
        QVERIFY(m_runner->isRunning());
        QVERIFY(!m_runner->RunJob(stored));
        QVERIFY(finished.wait(RunTimeoutMs));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(sent(QStringLiteral("> USER")).size(), 1);
        QVERIFY(!m_runner->isRunning());
    }

    void cancelEndsTheRunAtAnyPoint_data()
    {
        // heldCommand is what the server must have received before the test cancels. An Error is
        // expected just where a file was under way: at the greeting none has begun, and at QUIT
        // the only file is already done.
        QTest::addColumn<QString>("heldVerb"); // the server never answers it
        QTest::addColumn<QString>("heldCommand");
        QTest::addColumn<QString>("ledgerError");
        QTest::newRow("greeting") << "greeting" << QString() << QString();
        QTest::newRow("STOR") << "STOR" << "STOR /t/f.txt" << JobRunner::CancelledUploadText;
        QTest::newRow("after the data") << "STOR-END" << "STOR /t/f.txt" << JobRunner::CancelledUploadText;
        QTest::newRow("QUIT") << "QUIT" << "QUIT" << QString();
    }
    void cancelEndsTheRunAtAnyPoint()
    {
        QFETCH(QString, heldVerb);
        QFETCH(QString, heldCommand);
        QFETCH(QString, ledgerError);
        ScriptedFtpServer scripted;
        scripted.setSilentAt(heldVerb);
        Job held = job(writeLocal(QStringLiteral("f.txt")), QStringLiteral("/t"));
        held.Port = scripted.portText();
        save(held);
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        QVERIFY(m_runner->RunJob(SettingsFile(m_settingsPath).LoadJob(JobName)));
        // With the greeting held back the client has no command to send, so there is nothing to
        // watch for and a short pause has to do.
        if (heldCommand.isEmpty())
            QTest::qWait(200);
        else
            QTRY_VERIFY(scripted.commands().contains(heldCommand));
        QElapsedTimer timer;
        timer.start();
        m_runner->cancel();
        // The cancelled run has to end within two seconds although the server still owes its
        // reply, so the runner may not wait for the regular time-out.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(!m_runner->isRunning());
        QVERIFY(!m_runner->transport().Connected());
        QVERIFY(m_jobLogAtMailCheck.last().startsWith(QStringLiteral("#### E N D")));
        QVERIFY(m_jobLogAtMailCheck.contains(QStringLiteral("! Run cancelled")));
        QCOMPARE(ledger().readString(QStringLiteral("Job - f.txt"), QStringLiteral("Error")), ledgerError);
        QVERIFY(ledgerHeaders().size() <= 1); // compacted at the end of the cancelled run too
        // Leaves time for late events from the closed connection, which must not bring a second
        // runFinished.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1); // nothing more comes after the end
    }

    // Delete source removes only what was sent: a file that grew before the server's 226 is not
    // confirmed, so it stays.
    void deleteSourceKeepsAFileChangedBeforeThe226_data()
    {
        QTest::addColumn<bool>("grows");
        QTest::newRow("unchanged: deleted") << false;
        QTest::newRow("grown: kept") << true;
    }
    void deleteSourceKeepsAFileChangedBeforeThe226()
    {
        QFETCH(bool, grows);
        ScriptedFtpServer scripted;
        // Holds the 226 back for 300 milliseconds, so that the append made on dataReceived comes
        // before the confirmation.
        scripted.setReplyDelay(QStringLiteral("STOR-END"), 300);
        const QString file = writeLocal(QStringLiteral("growing.log"), "first line\n");
        if (grows) {
            connect(&scripted, &ScriptedFtpServer::dataReceived, this, [file] {
                QFile appender(file);
                QVERIFY(appender.open(QIODevice::Append));
                appender.write("second line\n");
            });
        }
        Job killing = job(file, QStringLiteral("/t"));
        killing.Port = scripted.portText();
        killing.KillSource = true;
        save(killing);
        QVERIFY(run());
        // The server has the first line in both rows, since the growth comes too late to be sent.
        // Deleting the grown file would therefore lose the second line.
        QCOMPARE(scripted.storedData(), QByteArray("first line\n"));
        QCOMPARE(QFile::exists(file), grows);
        QCOMPARE(sent(QStringLiteral("! Upload failed: ")).filter(QStringLiteral("changed while it was sent")).size(),
                 grows ? 1 : 0);
        QCOMPARE(ledger().readString(QStringLiteral("Job - growing.log"), QStringLiteral("Error")).isEmpty(), !grows);
        if (grows)
            QCOMPARE(FileContent(file), QByteArray("first line\nsecond line\n"));
    }

    // Every name Linux allows arrives once under its own bytes and is skipped by the next run;
    // the ledger keeps one live section a file. pyftpdlib keeps ASCII names only (it decodes
    // commands as Latin-1 and stores them as UTF-8), so names that are not UTF-8 are shown
    // against the scripted server by namesGoAsTheirBytes.
    void everyNameIsSentOnceAndThenSkipped_data()
    {
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("plain") << QList<QByteArray>{"plain.txt"};
        QTest::newRow("leading blank") << QList<QByteArray>{" leading.txt"};
        QTest::newRow("trailing blank") << QList<QByteArray>{"trailing.txt "};
        QTest::newRow("closing brackets") << QList<QByteArray>{"a]b]c.txt"};
        QTest::newRow("equals sign") << QList<QByteArray>{"x=y.txt"};
        QTest::newRow("letter case") << QList<QByteArray>{"case.txt", "CASE.txt"};
        // 251 letters and ".txt" make 255 bytes, the usual Linux limit for a file name.
        QTest::newRow("255 bytes") << QList<QByteArray>{QByteArray(251, 'n') + ".txt"};
    }
    void everyNameIsSentOnceAndThenSkipped()
    {
        QFETCH(QList<QByteArray>, names);
        const QString folder = remoteFolder(QStringLiteral("/names"));
        // The files share this time and the same four bytes of content, so their file information
        // is equal and only the name can tell their ledger entries apart, as with "case.txt" and
        // "CASE.txt".
        const QDateTime time(QDate(2020, 5, 4), QTime(3, 2, 2));
        for (const QByteArray &name : names) {
            const QString path = writeLocal(QStringLiteral("src/") + QString::fromLatin1(name), "same");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        }
        save(job(local(QStringLiteral("src/")), folder));
        m_runner->ftpLog().clear();
        QVERIFY(run());
        QStringList stored = sent(QStringLiteral("> STOR"));
        // The walk's order is not fixed, so both lists are sorted before they are compared.
        stored.sort();
        QStringList expected;
        for (const QByteArray &name : names) {
            expected << QStringLiteral("> STOR /names/") + QString::fromLatin1(name);
            QCOMPARE(FileContent(m_server->localPath(QStringLiteral("/names/") + QString::fromLatin1(name))),
                     QByteArray("same"));
        }
        expected.sort();
        QCOMPARE(stored, expected);

        m_runner->ftpLog().clear();
        QVERIFY(run());
        QVERIFY(sent(QStringLiteral("> STOR")).isEmpty());
        const IniFile entries = ledger(QStringLiteral("src/"));
        // One section per name after two runs: two names that fell into one section, or one name
        // with two sections, would change the count.
        QCOMPARE(entries.sectionNameBytes().size(), names.size());
        for (const QByteArray &name : names)
            QVERIFY(!entries.keyExists(QString::fromLatin1(SectionName(JobName, name)), QStringLiteral("Error")));
    }

    // A name that is not valid UTF-8 is walked, opened and sent under its own bytes.
    void namesGoAsTheirBytes()
    {
        ScriptedFtpServer scripted;
        const QByteArray name("Bericht_\xe4.txt");
        QVERIFY(QDir().mkpath(local(QStringLiteral("src"))));
        // The name is joined as bytes and opened with the system call, because byte E4 followed by
        // a full stop is not valid UTF-8 and could be lost on the way through a QString.
        const QByteArray path = QFile::encodeName(local(QStringLiteral("src/"))) + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
        ::close(fd);
        Job latin = job(local(QStringLiteral("src/")), QStringLiteral("/t"));
        latin.Port = scripted.portText();
        save(latin);
        QVERIFY(run());
        // Compared in raw form for the same reason: the command on the wire has to carry the
        // original byte.
        QVERIFY(scripted.rawCommands().contains("STOR /t/" + name));
        QCOMPARE(scripted.storedData(), QByteArray("latin"));
        QVERIFY(!LogReportsFailure(m_jobLogAtMailCheck));
    }

    // A server that never completes its greeting ends that run within the time-out plus a
    // second, and the next slot runs.
    void brokenServerDoesNotHoldTheNextSlot()
    {
        ScriptedFtpServer scripted;
        // The hyphen after 220 opens a reply of several lines that ends only with "220 " and a
        // blank. The server keeps sending further hyphen lines, so the connection is not idle and
        // a limit on silence alone would not end the wait.
        scripted.setGreeting("220-Welcome\r\n");
        scripted.setGreetingRepeat("220-more\r\n", 50);
        Job broken = job(writeLocal(QStringLiteral("f.txt")), QStringLiteral("/t"));
        broken.Port = scripted.portText();
        broken.Slots = {QStringLiteral("10:00"), QStringLiteral("10:05")};
        save(broken);
        setTransportTimeout(1000);
        // The scheduler gets its time from this variable through the captured reference, so the
        // test moves the clock by assigning to it. 10:01 falls into the 10:00 slot.
        QDateTime now(QDate(2024, 5, 17), QTime(10, 1));
        Scheduler scheduler(*m_runner);
        scheduler.setClock([&now] { return now; });
        scheduler.setSettingsPathProvider([this] { return m_settingsPath; });
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        scheduler.setSwitch(true);
        QElapsedTimer timer;
        timer.start();
        scheduler.SchedulerTick();
        QVERIFY(finished.wait(5000));
        // The time-out of 1000 milliseconds plus the second allowed makes 2000; the other 500 are
        // slack for a busy machine.
        QVERIFY2(timer.elapsed() < 2000 + 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(LogReportsFailure(finished.last().at(1).toStringList()));
        QVERIFY(!scheduler.RunInProgress);
        // 10:06 lies in the 10:05 slot. The first run has to be over by now, or this tick would
        // not find the runner free.
        now = now.addSecs(5 * 60);
        scheduler.SchedulerTick();
        QVERIFY(scheduler.RunInProgress);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.size(), 2);
        // 10:05 is 605 minutes after midnight, and 605 / 5 = 121: slots are five minutes long and
        // counted from zero.
        QCOMPARE(scheduler.LastSlotIndex, 121);
    }

    // TempName=1 in the job's section: STOR goes to a ".part" name beside the file, RNTO gives
    // the file its name, and only then does the ledger count it (and Delete source remove it).
    void tempNameKeyUploadsUnderATemporaryName()
    {
        const QString file = writeLocal(QStringLiteral("src/page.html"), BinaryContent(9000));
        const QString other = writeLocal(QStringLiteral("src/style.css"), BinaryContent(300));
        Job renaming = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/tn")));
        renaming.KillSource = true;
        save(renaming);
        // Written after save(), in the form the key has in a settings file, so the run depends on
        // the key being read back.
        IniFile(m_settingsPath).writeBytes(JobName, QStringLiteral("TempName"), "1");
        QVERIFY(run());
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/tn"))), (QStringList{"page.html", "style.css"}));
        QCOMPARE(FileContent(m_server->localPath(QStringLiteral("/tn/page.html"))), BinaryContent(9000));
        QVERIFY(!QFile::exists(file) && !QFile::exists(other));
        // The final name stays at the front of the temporary one, followed by eight hexadecimal
        // digits and ".part". No STOR to the plain names may make up the count of two.
        const QRegularExpression tempStor(QStringLiteral("^> STOR /tn/(page\\.html|style\\.css)\\.[0-9a-f]{8}\\.part$"));
        QCOMPARE(sent(QStringLiteral("> STOR")).filter(tempStor).size(), 2);
        QStringList renamed = sent(QStringLiteral("> RNTO"));
        renamed.sort();
        QCOMPARE(renamed, (QStringList{"> RNTO /tn/page.html", "> RNTO /tn/style.css"}));
        QCOMPARE(sent(QStringLiteral("> SIZE")).size(), 4); // a probe and a check per file
        QVERIFY(!LogReportsFailure(m_jobLogAtMailCheck));
        QVERIFY(!ledger(QStringLiteral("src/")).keyExists(QStringLiteral("Job - page.html"), QStringLiteral("Error")));
    }

    // Delete source asks SIZE first: a size that differs keeps the source and records an Error;
    // a server without SIZE is noted once in the run, and its 226 decides.
    void sizeCheckGuardsDeleteSource_data()
    {
        QTest::addColumn<QByteArray>("sizeReply");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<int>("notices");
        // The server claims 1 byte, but the files hold 5 and 6, so neither upload is confirmed. In
        // the other two rows SIZE gives no number to compare with, and the 226 stands.
        QTest::newRow("wrong size: kept") << QByteArray("213 1\r\n") << false << 0;
        QTest::newRow("no SIZE: 226 decides") << QByteArray("502 Command not implemented.\r\n") << true << 1;
        QTest::newRow("SIZE refused: 226 decides") << QByteArray("550 Not enough privileges.\r\n") << true << 1;
    }
    void sizeCheckGuardsDeleteSource()
    {
        QFETCH(QByteArray, sizeReply);
        QFETCH(bool, deleted);
        QFETCH(int, notices);
        ScriptedFtpServer scripted;
        scripted.setReply(QStringLiteral("SIZE"), sizeReply);
        const QString first = writeLocal(QStringLiteral("src/1.txt"), "first");
        const QString second = writeLocal(QStringLiteral("src/2.txt"), "second");
        Job killing = job(local(QStringLiteral("src/")), QStringLiteral("/t"));
        killing.Port = scripted.portText();
        killing.KillSource = true;
        save(killing);
        QVERIFY(run());
        QCOMPARE(QFile::exists(first), !deleted);
        QCOMPARE(QFile::exists(second), !deleted);
        const IniFile entries = ledger(QStringLiteral("src/"));
        for (const QString &entry : {QStringLiteral("Job - 1.txt"), QStringLiteral("Job - 2.txt")})
            QCOMPARE(entries.readString(entry, QStringLiteral("Error")).isEmpty(), deleted);
        // One notice for two files: what the first file shows about SIZE is remembered for the
        // rest of the run.
        QCOMPARE(sent(QStringLiteral("! The server does not answer SIZE")).size(), notices);
        // A size that differs is a failure line; the notice about a missing SIZE is not, although
        // it also begins with an exclamation mark.
        QCOMPARE(LogReportsFailure(m_jobLogAtMailCheck), !deleted);
    }

    // A file written over in place while the server reads it slowly (same size, its time kept
    // in the same two-second step, so its file information is unchanged) is not confirmed: the
    // run says so with a failure line, the ledger keeps an Error and the next run sends it
    // again. Under a temporary name the mixed copy never gets the file's name.
    void fileChangedWhileSentIsNotConfirmed_data()
    {
        QTest::addColumn<bool>("tempName");
        QTest::newRow("plain") << false;
        QTest::newRow("temporary name") << true;
    }
    void fileChangedWhileSentIsNotConfirmed()
    {
        QFETCH(bool, tempName);
        // The server reads at most 262144 bytes a second, a quarter of the file's 1048576, which
        // gives the test time to rewrite it.
        FtpTestServer slow(QStringLiteral("tester"), QStringLiteral("s3cret-pw"),
                           {QStringLiteral("--read-limit"), QStringLiteral("262144")});
        QVERIFY2(slow.port() != 0, qPrintable(slow.errorText()));
        QDir().mkpath(slow.localPath(QStringLiteral("/t")));
        // Four seconds at the server's pace, so the file is rewritten long before the 226.
        const QByteArray before = BinaryContent(1024 * 1024);
        const QByteArray after(before.size(), 'x');
        const QString file = writeLocal(QStringLiteral("report.bin"), before);
        // An even number of seconds starts a two-second step, so the later time, not quite one
        // second on, stays inside it.
        const time_t evenSecond = 1700000000;
        QVERIFY(SetModified(file, evenSecond));
        const QString infoBefore = GetFileInfo(QFile::encodeName(file));
        Job changing = ActiveJobOn(slow, JobName, file, QStringLiteral("/t"));
        changing.TempName = tempName;
        save(changing);

        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        QVERIFY(m_runner->RunJob(SettingsFile(m_settingsPath).LoadJob(JobName)));
        // The bytes are counted below the whole folder because the upload may be arriving under a
        // temporary name. The file must not be rewritten sooner, or the server would simply
        // receive the new content throughout.
        QTRY_VERIFY_WITH_TIMEOUT(BytesBelow(slow.localPath(QStringLiteral("/t"))) > 0, RunTimeoutMs);
        QVERIFY(Overwrite(file, after));
        QVERIFY(SetModified(file, evenSecond, 999999999));
        // Shows that size and rounded time give nothing away, so the change has to be noticed by a
        // finer comparison than the ledger's file information.
        QCOMPARE(GetFileInfo(QFile::encodeName(file)), infoBefore);
        QVERIFY(finished.wait(RunTimeoutMs));

        const QStringList changed = sent(QStringLiteral("! Upload failed: ")).filter(QStringLiteral("changed while it was sent"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(changed.first().contains(file));
        QVERIFY(!ledger().readString(QStringLiteral("Job - report.bin"), QStringLiteral("Error")).isEmpty());
        // With a temporary name this shows that the renaming was not even begun; without one, RNFR
        // does not belong to the upload at all.
        QCOMPARE(sent(QStringLiteral("> RNFR")).size(), 0);
        if (tempName)
            QVERIFY(!QFile::exists(slow.localPath(QStringLiteral("/t/report.bin"))));

        m_runner->ftpLog().clear();
        // The file information still matches, so it is the Error that makes this run send the file
        // again, now with its new content.
        QVERIFY(run());
        QCOMPARE(sent(QStringLiteral("> STOR")).size(), 1);
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - report.bin"), QStringLiteral("Error")));
        QVERIFY(FileContent(slow.localPath(QStringLiteral("/t/report.bin"))) == after);
    }

    // The temporary files of a ledger rewrite (".tarvex.log.<base 36>") are never sent; one a
    // crash left long ago is removed, a fresh one (a write under way) stays. Names that only
    // look alike are ordinary files.
    void ledgerTemporaryFilesAreNeverSent()
    {
        writeLocal(QStringLiteral("src/data.txt"));
        const QString stale = writeLocal(QStringLiteral("src/.tarvex.log.k3x9q1"), "[Job - old.txt]\n");
        // Two hours count as long ago here, while the file written next keeps the present time and
        // has to survive.
        QVERIFY(SetModified(stale, ::time(nullptr) - 2 * 3600));
        const QString fresh = writeLocal(QStringLiteral("src/.tarvex.log.1z141z3"), "[Job - new.txt]\n");
        const QString staleInSubfolder = writeLocal(QStringLiteral("src/sub/.tarvex.log.0"));
        QVERIFY(SetModified(staleInSubfolder, ::time(nullptr) - 2 * 3600));
        // Each differs from the real pattern in one point: capital letters, eight characters
        // instead of at most the seven seen above, no ending, another ledger's name, no leading
        // dot. They are made two hours old as well, so age cannot be what spares them.
        const QStringList lookAlikes{".tarvex.log.ABC", ".tarvex.log.12345678", ".tarvex.log.", ".other.log.abc", "tarvex.log.abc"};
        for (const QString &name : lookAlikes)
            QVERIFY(SetModified(writeLocal(QStringLiteral("src/") + name), ::time(nullptr) - 2 * 3600));
        Job folder = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/tmpnames")));
        folder.Subfolders = true;
        save(folder);
        QVERIFY(run());
        QStringList expected = lookAlikes + QStringList{"data.txt"};
        expected.sort();
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/tmpnames"))), expected);
        QVERIFY(!QFile::exists(stale));
        QVERIFY(!QFile::exists(staleInSubfolder));
        QVERIFY(QFile::exists(fresh));
        // The ledger has to list exactly the files that were sent; a section for one of the
        // temporary files would show up as an extra header.
        QStringList entries;
        for (const QString &name : expected)
            entries << QStringLiteral("[Job - %1]").arg(name);
        entries.sort();
        QCOMPARE(ledgerHeaders(QStringLiteral("src/")), entries);
        // The subfolder held nothing but a stale temporary file, so no entry arises there.
        QCOMPARE(ledgerHeaders(QStringLiteral("src/sub/")), QStringList());
    }

    // After a run every ledger it wrote holds one section per name: sent files without Error,
    // a refused one with the server's error. So does the ledger after a second run.
    void ledgerAtRestHoldsOneSectionPerName()
    {
        writeLocal(QStringLiteral("src/a.txt"));
        writeLocal(QStringLiteral("src/b.txt"));
        writeLocal(QStringLiteral("src/refused.txt"));
        writeLocal(QStringLiteral("src/sub/c.txt"));
        Job shape = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/shape")));
        shape.Subfolders = true;
        save(shape);
        remoteFolder(QStringLiteral("/shape/refused.txt")); // a folder in the file's place: STOR fails
        for (int runs = 0; runs < 2; ++runs) {
            QVERIFY(run());
            // Read from the raw file, so an entry that was appended without removing its
            // predecessor would appear twice.
            QCOMPARE(ledgerHeaders(QStringLiteral("src/")),
                     (QStringList{"[Job - a.txt]", "[Job - b.txt]", "[Job - refused.txt]"}));
            QCOMPARE(ledgerHeaders(QStringLiteral("src/sub/")), QStringList{"[Job - c.txt]"});
            const IniFile top = ledger(QStringLiteral("src/"));
            QVERIFY(!top.keyExists(QStringLiteral("Job - a.txt"), QStringLiteral("Error")));
            QVERIFY(!top.keyExists(QStringLiteral("Job - b.txt"), QStringLiteral("Error")));
            QVERIFY(!ledger(QStringLiteral("src/sub/")).keyExists(QStringLiteral("Job - c.txt"), QStringLiteral("Error")));
            const QString refused = top.readString(QStringLiteral("Job - refused.txt"), QStringLiteral("Error"));
            // The text for an upload not yet confirmed may stand in the ledger during a transfer.
            // At rest it has to have given way to the actual error.
            QVERIFY(!refused.isEmpty() && refused != UnconfirmedUploadText());
            writeLocal(QStringLiteral("src/b.txt"), "changed");
        }
    }

    // A drop box lets its user store but neither list nor read, so SIZE is refused: the 226
    // decides, the log says so once, and Delete source removes what was sent.
    void dropBoxUserGetsItsFilesAndTheSourcesGo()
    {
        // The permission "w" covers storing alone. The user differs from the shared server's, and
        // the job without a folder puts its files in the root.
        FtpTestServer dropBox(QStringLiteral("dropper"), QStringLiteral("drop-pw"),
                              {QStringLiteral("--perm"), QStringLiteral("w")});
        QVERIFY2(dropBox.port() != 0, qPrintable(dropBox.errorText()));
        const QString first = writeLocal(QStringLiteral("box/1.txt"), "first");
        const QString second = writeLocal(QStringLiteral("box/2.txt"), "second");
        Job dropping = ActiveJobOn(dropBox, JobName, local(QStringLiteral("box/")));
        dropping.KillSource = true;
        save(dropping);
        QVERIFY(run());
        QCOMPARE(FileContent(dropBox.localPath(QStringLiteral("/1.txt"))), QByteArray("first"));
        QCOMPARE(FileContent(dropBox.localPath(QStringLiteral("/2.txt"))), QByteArray("second"));
        QVERIFY(!QFile::exists(first) && !QFile::exists(second));
        // SIZE is tried for both files, although the first refusal is already known; only the
        // notice about it is limited to one.
        QCOMPARE(sent(QStringLiteral("> SIZE")).size(), 2);
        QCOMPARE(sent(QStringLiteral("! The server does not answer SIZE")).size(), 1);
        QVERIFY(!m_runFailed);
        const IniFile entries = ledger(QStringLiteral("box/"));
        for (const QString &entry : {QStringLiteral("Job - 1.txt"), QStringLiteral("Job - 2.txt")})
            QVERIFY(!entries.keyExists(entry, QStringLiteral("Error")));
    }

    // A reply too many (a second 226, a 226 after the login) would put every later reply one
    // command behind: the session ends at the next command and the run goes on in a new one.
    // The file under way fails; an MKD cut off is made again.
    void strayReplyEndsTheSessionAndTheRunReconnects_data()
    {
        QTest::addColumn<QString>("verb");
        // The bytes hold two complete replies at once. The first answers the command, the second
        // belongs to none and is what has to end the session.
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<int>("failedFiles");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("folderMadeAgain");
        QTest::newRow("after an upload") << "STOR-END" << QByteArray("226 Transfer complete.\r\n226 Transfer complete.\r\n")
                                         << 1 << "! Upload failed: the server sent a reply to no command" << false;
        QTest::newRow("after the login") << "TYPE" << QByteArray("200 Type set to I.\r\n226 Transfer complete.\r\n")
                                         << 0 << "! MKD not done: the server sent a reply to no command" << true;
    }
    void strayReplyEndsTheSessionAndTheRunReconnects()
    {
        QFETCH(QString, verb);
        QFETCH(QByteArray, replies);
        QFETCH(int, failedFiles);
        QFETCH(QString, line);
        QFETCH(bool, folderMadeAgain);
        ScriptedFtpServer scripted;
        scripted.setFirstReply(verb, replies);
        const QStringList names{"1.txt", "2.txt", "3.txt", "4.txt"};
        for (const QString &name : names)
            writeLocal(QStringLiteral("src/sub/") + name, name.toUtf8());
        Job passive = job(local(QStringLiteral("src/")), QStringLiteral("/t"));
        passive.Port = scripted.portText();
        passive.Passive = true;
        passive.Subfolders = true;
        save(passive);
        const bool ended = run();
        // Taken at runEnding, so positions in it cover the run's commands and replies without the
        // end lines.
        const QString log = m_ftpLogAtRunEnding.join(u'\n');
        QVERIFY2(ended, qPrintable(m_runner->ftpLog().text()));
        // Two logins mean one reconnection: the session with the stray reply and the new one that
        // finishes the run.
        QVERIFY2(scripted.commands().filter(QRegularExpression(QStringLiteral("^USER "))).size() == 2, qPrintable(log));
        // Compares the last MKD with the last login. After an upload the folder had been made in
        // the first session and is not made again; after the login the MKD was the command cut
        // off, so it has to follow the second USER.
        QVERIFY2((m_ftpLogAtRunEnding.lastIndexOf(QStringLiteral("> MKD /t/sub"))
                  > m_ftpLogAtRunEnding.lastIndexOf(QStringLiteral("> USER tester")))
                     == folderMadeAgain,
                 qPrintable(log));
        // The failed file is stopped before its own STOR, so with 4 names and 1 failure the server
        // sees 3 uploads. In the other row the four files go out in the new session.
        QCOMPARE(scripted.commands().filter(QRegularExpression(QStringLiteral("^STOR "))).size(), names.size() - failedFiles);
        QCOMPARE(m_jobLogAtMailCheck.filter(QStringLiteral("! ")), QStringList{line + QStringLiteral("; the session is ended")});
        const IniFile entries = ledger(QStringLiteral("src/sub/"));
        int filesWithError = 0;
        for (const QString &name : names)
            filesWithError += entries.keyExists(QStringLiteral("Job - ") + name, QStringLiteral("Error")) ? 1 : 0;
        QVERIFY2(filesWithError == failedFiles, qPrintable(log));
        // An MKD that was cut off and then repeated does not make the run a failure; a file that
        // was lost does.
        QCOMPARE(m_runFailed, failedFiles > 0);
    }

    // Links to folders are never walked: one to a folder beside the source, one to the source's
    // parent, one from a subfolder back up to it (a circle). A link to a file is a file.
    void runNeverFollowsALinkToAFolder()
    {
        writeLocal(QStringLiteral("outside/secret.txt"), "secret");
        writeLocal(QStringLiteral("src/own.txt"), "own");
        writeLocal(QStringLiteral("src/sub/deep.txt"), "deep");
        QVERIFY(QFile::link(local(QStringLiteral("outside")), local(QStringLiteral("src/beside"))));
        // The target is relative to the link's own folder: this ".." leads to the test's folder,
        // the one in src/sub leads back to src. Following the latter would go round without end.
        QVERIFY(QFile::link(QStringLiteral(".."), local(QStringLiteral("src/parent"))));
        QVERIFY(QFile::link(QStringLiteral(".."), local(QStringLiteral("src/sub/up"))));
        // A link to a file is uploaded under the link's name with the content it points to, so the
        // same secret.txt must arrive as shared.txt but not as beside/secret.txt.
        QVERIFY(QFile::link(local(QStringLiteral("outside/secret.txt")), local(QStringLiteral("src/shared.txt"))));
        Job walking = job(local(QStringLiteral("src/")), remoteFolder(QStringLiteral("/walk")));
        walking.Subfolders = true;
        save(walking);
        QVERIFY(run());
        QCOMPARE(AllFilesBelow(m_server->localPath(QStringLiteral("/walk"))),
                 (QStringList{"own.txt", "shared.txt", "sub/deep.txt"}));
        // One MKD for the one real subfolder; a command for "beside", "parent" or "sub/up" would
        // show that a link was taken for a folder.
        QCOMPARE(sent(QStringLiteral("> MKD")), QStringList{QStringLiteral("> MKD /walk/sub")});
        QVERIFY(!m_runFailed);
    }

    // A cancel during a TempName upload deletes the temporary file before QUIT.
    void cancelDeletesTheTemporaryFile()
    {
        ScriptedFtpServer scripted;
        scripted.setSilentAt(QStringLiteral("STOR-END"));
        scripted.setReply(QStringLiteral("DELE"), "250 Deleted.\r\n");
        Job held = job(writeLocal(QStringLiteral("f.txt")), QStringLiteral("/t"));
        held.Port = scripted.portText();
        held.TempName = true;
        save(held);
        QSignalSpy finished(m_runner.get(), &JobRunner::runFinished);
        QVERIFY(m_runner->RunJob(SettingsFile(m_settingsPath).LoadJob(JobName)));
        // The full stop at the end of the pattern selects the temporary name, which continues
        // after "f.txt"; a STOR to the plain name would not match.
        QTRY_VERIFY(!scripted.commands().filter(QStringLiteral("STOR /t/f.txt.")).isEmpty());
        // Cancelling waits for data on the server, so that there is a temporary file to delete.
        QTRY_VERIFY(!scripted.storedData().isEmpty());
        m_runner->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
        const QString stored = scripted.commands().filter(QStringLiteral("STOR /t/f.txt.")).first();
        const QStringList after = scripted.commands().mid(scripted.commands().indexOf(stored) + 1);
        // Cutting the five characters "STOR " leaves the temporary path. startsWith looks at the
        // first element of the list, so DELE for that path has to be the very next command after
        // the upload.
        QVERIFY2(after.startsWith(QStringLiteral("DELE ") + stored.mid(5)), qPrintable(after.join(u'|')));
        QCOMPARE(ledger().readString(QStringLiteral("Job - f.txt"), QStringLiteral("Error")), JobRunner::CancelledUploadText);
    }
};

QTEST_GUILESS_MAIN(TestJobRun)
#include "tst_jobrun.moc"
