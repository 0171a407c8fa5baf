// The program itself, started as a child process without any display: --help, list, run
// against a real FTP server (and the error mail to a real SMTP server), and the service with
// its signals. Each test gets a copy of the program in a folder of its own with the settings
// file beside it, and HOME and XDG_STATE_HOME in a temporary folder.
#include "common/inifile.h"
#include "common/textlog.h"
#include "ledger/uploadledger.h"
#include "settings/settingsfile.h"
#include "tests/mail/logsecrets.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/notifylistener.h"
#include "tests/support/scriptedftpserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/smtptestserver.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <csignal>
#include <unistd.h>

namespace {

// The limit for a child process to run from start to end. It only bounds a hang; tests that care
// about speed measure the time themselves.
constexpr int ProcessTimeoutMs = 60000;
// The limit for one awaited event while a child is running, such as a file arriving on the server.
constexpr int RunTimeoutMs = 30000;
// The user and group number of the unprivileged account nobody, which a test started as root gives
// its child.
constexpr uid_t NobodyId = 65534;

// A copy of the program with its own settings file and state folder.
class Installation {
public:
    // Lays out the folders "app" and "home" and copies the program into "app". A failed copy is
    // only noted here; the test has to ask ready() before it goes on.
    Installation()
    {
        // QTemporaryDir gives access to its owner alone. Group and others get read and search
        // rights here, because one test runs the program as another user who must still reach it
        // and its settings.
        QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                                                 | QFile::ExeGroup);
        QDir(m_root.path()).mkpath(QStringLiteral("app"));
        QDir(m_root.path()).mkpath(QStringLiteral("home"));
        m_program = appFolder() + QStringLiteral("/tarvex");
        // TARVEX_BINARY_DIR has to name the build folder that holds bin/tarvex; otherwise the copy
        // fails and ready() returns false.
        m_copied = QFile::copy(qEnvironmentVariable("TARVEX_BINARY_DIR") + QStringLiteral("/bin/tarvex"), m_program);
    }

    bool ready() const { return m_root.isValid() && m_copied; }
    QString appFolder() const { return m_root.filePath(QStringLiteral("app")); }
    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString program() const { return m_program; }
    // Each call makes a new object for the same path, so tests exchange data with the program
    // through the file on disk and not through a shared object.
    SettingsFile settings() const { return SettingsFile(appFolder() + QStringLiteral("/tarvex.ini")); }
    // This path has to match the XDG_STATE_HOME that prepare() sets, since the program puts its
    // logs in "tarvex" below that folder.
    QString logFile(const QString &name) const { return home() + QStringLiteral("/state/tarvex/") + name; }

    // No display at all: cron and systemd give none.
    void prepare(QProcess &process) const
    {
        // The child inherits the test's environment except for what would change its behaviour.
        // Besides the display variables, the systemd ones go too, or a test run under systemd
        // would let the child report to the real service manager.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home() + QStringLiteral("/state"));
        // This replaces the whole environment of the process, so a test that wants variables of
        // its own must add them after prepare().
        process.setProcessEnvironment(environment);
        process.setProgram(m_program);
    }

    // Runs a command to its end; false when it did not end in time.
    bool run(QProcess &process, const QStringList &arguments) const
    {
        prepare(process);
        process.setArguments(arguments);
        process.start();
        // This blocks without running the test's event loop. A server that answers from that loop
        // would stay silent, so tests with ScriptedFtpServer start the process themselves and wait
        // in the loop.
        return process.waitForFinished(ProcessTimeoutMs);
    }

private:
    // Owns everything on disk: the folder goes with this object, together with the program's copy,
    // the settings, the logs and the source files.
    QTemporaryDir m_root;
    QString m_program;
    bool m_copied = false;
};

// Reading consumes the output: a second call returns only what has arrived since. Tests that need
// the text more than once keep it in a variable.
QString Out(QProcess &process)
{
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Gives the job a default SlotTexts, which "list" shows as "every 5 minutes". The service tests
// rely on it to have a run due soon after the start.
Job EveryslotJob(const FtpTestServer &server, const QString &title, const QString &source)
{
    Job job = ActiveJobOn(server, title, source, QStringLiteral("/in"));
    job.Slots = SlotTexts();
    return job;
}

} // namespace

// Tests the program from outside. A test writes jobs into the settings file, starts the program
// with arguments and then looks at what a user or administrator could see: exit code, output, log
// files, the files on the FTP server and the mails received. init() and cleanup() give each test
// and each data row a fresh Installation and server, so no ledger, log or run record carries over.
// Tests that need a server with faults or a slow one create their own and point the job at it.
class TestTarvexCommand : public QObject {
    Q_OBJECT
private:
    // Valid only between init() and cleanup(), as is server(); outside of them the pointer behind
    // it is null.
    Installation &installation() { return *m_installation; }
    FtpTestServer &server() { return *m_server; }

    // A local file in the test's folder, as a job's source.
    QString sourceFile(const QString &name, const QByteArray &content)
    {
        // The file lies in the installation's root, beside "app" and "home". When writing fails
        // the path returned is empty, so the job has no source and the test fails later on.
        const QString path = m_installation->path(name);
        return WriteBytes(path, content) ? path : QString();
    }

    std::unique_ptr<Installation> m_installation;
    std::unique_ptr<FtpTestServer> m_server;

private Q_SLOTS:
    // Every test gets a fresh copy of the program and an FTP server with the target folder /in.
    void init()
    {
        m_installation = std::make_unique<Installation>();
        QVERIFY(m_installation->ready());
        m_server = std::make_unique<FtpTestServer>();
        // Port 0 means that the server did not start; errorText() then says why.
        QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
        QVERIFY(QDir().mkpath(m_server->localPath(QStringLiteral("/in"))));
    }

    void cleanup()
    {
        // QTest calls cleanup() after a failed test too, so the server and the temporary folder do
        // not outlive the test that used them.
        m_server.reset();
        m_installation.reset();
    }

    void answersWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutPart");
        QTest::addColumn<QString>("stderrPart");
        // An empty column leaves that stream unchecked, because contains() finds an empty text in
        // any text. Exit code 2 marks a command line that cannot be carried out.
        QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("run --all") << QString();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("Tarvex " TARVEX_VERSION_TEXT "\n")
                                 << QString();
        // The misspelt word must come back in quotes, so that the user sees which argument was not
        // understood.
        QTest::newRow("unknown word") << QStringList{"sevrice"} << 2 << QString() << QStringLiteral("\"sevrice\"");
        QTest::newRow("run without job") << QStringList{"run"} << 2 << QString() << QStringLiteral("Usage:");
        QTest::newRow("unknown job") << QStringList{"run", "Nope"} << 2 << QString()
                                     << QStringLiteral("There is no job \"Nope\"");
        QTest::newRow("empty list") << QStringList{"list"} << 0 << QString() << QString();
        // No job, none unknown: nothing to alert on.
        QTest::newRow("empty status") << QStringList{"status", "--json"} << 0 << QStringLiteral("\"jobs\": [") << QString();
        // "--all" belongs to "run"; "status" must reject it instead of ignoring it.
        QTest::newRow("status with a word") << QStringList{"status", "--all"} << 2 << QString() << QStringLiteral("\"--all\"");
    }

    void answersWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        Installation &installation = this->installation();
        QProcess process;
        QVERIFY(installation.run(process, arguments));
        const QString out = Out(process);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // A crash also yields some exit code, so the way the process ended is checked before the
        // number.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QTEST(process.exitCode(), "exitCode");
        QFETCH(QString, stdoutPart);
        QFETCH(QString, stderrPart);
        QVERIFY2(out.contains(stdoutPart), qPrintable(out));
        QVERIFY2(err.contains(stderrPart), qPrintable(err));
    }

    void disabledJobIsNotRun()
    {
        // The source exists and the server is running, so the inactive flag is the only thing that
        // can keep this job from being run.
        Job job = EveryslotJob(server(), QStringLiteral("Paused"), sourceFile(QStringLiteral("p.txt"), "p"));
        job.active = false;
        installation().settings().SaveJob(job);
        QProcess process;
        QVERIFY(installation().run(process, {QStringLiteral("run"), QStringLiteral("Paused")}));
        // Exit code 2 and not 1: no run took place that could have failed.
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QStringLiteral("\"Paused\" is not enabled")));
        QVERIFY(Out(process).isEmpty());
    }

    void listShowsTheJobs()
    {
        Installation &installation = this->installation();
        FtpTestServer &server = this->server();
        const QString source = sourceFile(QStringLiteral("prices.csv"), "1;2\n");
        installation.settings().SaveJob(EveryslotJob(server, QStringLiteral("Prices"), source));
        QProcess process;
        QVERIFY(installation.run(process, {QStringLiteral("list")}));
        QCOMPARE(process.exitCode(), 0);
        // The fields are separated by tabs. The double slash comes from joining the host and a
        // slash with the target "/in", which begins with a slash itself.
        QCOMPARE(Out(process), QStringLiteral("Prices\tfile\tactive\tFTP\t127.0.0.1//in\tevery 5 minutes\n"));
    }

    // The settings file in use is named; --config takes another one in every mode.
    void configOptionChoosesTheSettingsFile()
    {
        Installation &installation = this->installation();
        const QString other = installation.path(QStringLiteral("other.ini"));
        Job job = EveryslotJob(server(), QStringLiteral("Elsewhere"), sourceFile(QStringLiteral("e.txt"), "e"));
        // Only the other file is written. The job can therefore appear in the list only if
        // --config was followed.
        SettingsFile(other).SaveJob(job);
        QProcess version;
        QVERIFY(installation.run(version, {QStringLiteral("--version")}));
        // Without --config the file beside the program is named, although it does not exist at
        // this point.
        QVERIFY(Out(version).contains(QStringLiteral("Settings file: ") + installation.appFolder() + QStringLiteral("/tarvex.ini\n")));
        QProcess list;
        QVERIFY(installation.run(list, {QStringLiteral("--config"), other, QStringLiteral("list")}));
        QCOMPARE(list.exitCode(), 0);
        QVERIFY(Out(list).startsWith(QStringLiteral("Elsewhere\t")));
        // The note goes to standard error, so that scripts reading the list from standard output
        // get nothing but jobs.
        QCOMPARE(QString::fromUtf8(list.readAllStandardError()), QStringLiteral("Settings file: ") + other + u'\n');
        // Neither command may create the default file as a side effect.
        QVERIFY(!QFile::exists(installation.appFolder() + QStringLiteral("/tarvex.ini")));
    }

    void runUploadsAndPrintsTheLog()
    {
        Installation &installation = this->installation();
        FtpTestServer &server = this->server();
        const QString source = sourceFile(QStringLiteral("prices.csv"), "1;2\n");
        installation.settings().SaveJob(EveryslotJob(server, QStringLiteral("Prices"), source));

        QProcess process;
        // The title is found in any letter case, as the settings file compares titles.
        QVERIFY(installation.run(process, {QStringLiteral("run"), QStringLiteral("PRICES")}));
        const QString out = Out(process);
        // Standard error is added to the message, as a run that never began explains itself there
        // and not in the log.
        QVERIFY2(process.exitCode() == 0, qPrintable(out + QString::fromUtf8(process.readAllStandardError())));
        QVERIFY(out.startsWith(QStringLiteral("#### B E G I N - Prices - ")));
        // The login line is printed, but with stars in place of the password.
        QVERIFY(out.contains(QStringLiteral("> PASS *******\n")));
        QVERIFY(out.contains(QStringLiteral("#### E N D     - Prices - ")));
        QCOMPARE(ReadBytes(server.localPath(QStringLiteral("/in/prices.csv"))), QByteArray("1;2\n"));

        // The same lines outlive the process in the FTP log file, without the password.
        const QStringList fileLines = QString::fromUtf8(ReadBytes(installation.logFile(QStringLiteral("ftp.log"))))
                                          .split(u'\n', Qt::SkipEmptyParts);
        // Makes sure that the log has content; the search for the password below would pass on an
        // empty file.
        QVERIFY(fileLines.size() >= 4);
        // A line in the file carries 20 characters in front of the text that standard output
        // shows; they are skipped for the comparison.
        QVERIFY(fileLines.first().mid(20).startsWith(QStringLiteral("#### B E G I N - Prices")));
        QVERIFY(!RevealsSecret(fileLines, server.password()));
    }

    void failedRunExitsOneAndMails_data()
    {
        QTest::addColumn<bool>("noMail");
        QTest::newRow("mail") << false;
        QTest::newRow("--no-mail") << true;
    }

    // A refused login fails the run: exit 1, and the error mail goes out unless --no-mail.
    void failedRunExitsOneAndMails()
    {
        QFETCH(bool, noMail);
        Installation &installation = this->installation();
        FtpTestServer &server = this->server();
        SmtpTestServer smtp;
        QVERIFY2(smtp.port() != 0, qPrintable(smtp.errorText()));
        const QString source = sourceFile(QStringLiteral("prices.csv"), "1;2\n");
        Job job = EveryslotJob(server, QStringLiteral("Prices"), source);
        // This password serves twice: the server refuses it, which makes the run fail, and the end
        // of the test looks for it in the FTP log, where it must not appear.
        job.Password = QStringLiteral("wrong-pw");
        SettingsFile settings = installation.settings();
        settings.SaveJob(job);
        settings.SaveMailSetup(MailTo(smtp));

        QStringList arguments{QStringLiteral("run"), QStringLiteral("Prices")};
        if (noMail)
            arguments << QStringLiteral("--no-mail");
        QProcess process;
        QVERIFY(installation.run(process, arguments));
        const QString out = Out(process);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(out.contains(QStringLiteral("failed")), qPrintable(out));
        // The login was refused, so nothing may have reached the target folder.
        QVERIFY(!QFile::exists(server.localPath(QStringLiteral("/in/prices.csv"))));

        // Read before the wait below, to serve as its failure message: if no mail arrives, the
        // SMTP log shows how far the program got.
        const QString smtpLogText = QString::fromUtf8(ReadBytes(installation.logFile(QStringLiteral("smtp.log"))));
        // The program ended only after the mail's last step; the server may report it a little later.
        QList<ReceivedMail> mails;
        // The assignment inside the condition fetches the list anew on each try, so mails holds
        // the last answer when the wait ends. With --no-mail the list keeps its initial empty
        // state.
        if (!noMail)
            QTRY_VERIFY2_WITH_TIMEOUT(!(mails = smtp.mails()).isEmpty(), qPrintable(smtpLogText), 5000);
        QCOMPARE(mails.size(), noMail ? 0 : 1);
        if (!noMail) {
            QCOMPARE(mails.first().header(QStringLiteral("Subject")), QStringLiteral("Tarvex Error-Mail"));
            QVERIFY(mails.first().data.contains(QStringLiteral("#### B E G I N - Prices")));
            const QStringList smtpLog = QString::fromUtf8(ReadBytes(installation.logFile(QStringLiteral("smtp.log"))))
                                            .split(u'\n', Qt::SkipEmptyParts);
            // More than five lines mean that a conversation took place, which gives the search for
            // the password something to look through.
            QVERIFY(smtpLog.size() > 5);
            QVERIFY(!RevealsSecret(smtpLog, smtp.password()));
        }
        QVERIFY(!RevealsSecret({QString::fromUtf8(ReadBytes(installation.logFile(QStringLiteral("ftp.log"))))},
                               job.Password));
    }

    void runVerdictGivesTheExitCodeAndTheMail_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QByteArray>("firstReply");
        QTest::addColumn<int>("exitCode");
        // vsftpd's answer to MKD for a folder that exists: every file arrives, the run is good.
        QTest::newRow("existing folder on vsftpd") << 2 << "MKD" << QByteArray("550 Create directory operation failed.\r\n") << 0;
        // The first upload fails and its line scrolls out of the 300-line job log.
        QTest::newRow("failure beyond the log's cap") << 70 << "STOR" << QByteArray("553 Could not create file.\r\n") << 1;
    }
    // The exit code and the error mail follow the run's own verdict, not the words in its log.
    void runVerdictGivesTheExitCodeAndTheMail()
    {
        QFETCH(int, files);
        QFETCH(QString, verb);
        QFETCH(QByteArray, firstReply);
        QFETCH(int, exitCode);
        Installation &installation = this->installation();
        SmtpTestServer smtp;
        QVERIFY2(smtp.port() != 0, qPrintable(smtp.errorText()));
        ScriptedFtpServer scripted;
        scripted.setFirstReply(verb, firstReply);
        const QString folder = installation.path(QStringLiteral("reports/"));
        // All files lie in the subfolder, so they are found only because Subfolders is set below,
        // and the run has to create the folder on the server.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("sub")));
        for (int i = 0; i < files; ++i)
            QVERIFY(WriteBytes(folder + QStringLiteral("sub/r%1.txt").arg(i), QByteArray::number(i)));
        Job job = EveryslotJob(server(), QStringLiteral("Reports"), folder);
        // The login data stem from the fixture's server; changing the port sends the run to the
        // scripted one.
        job.Port = scripted.portText();
        job.Subfolders = true;
        SettingsFile settings = installation.settings();
        settings.SaveJob(job);
        settings.SaveMailSetup(MailTo(smtp));

        QProcess process;
        // Installation::run() is not used here: it would block the event loop from which the
        // scripted server answers.
        installation.prepare(process);
        process.setArguments({QStringLiteral("run"), QStringLiteral("Reports")});
        // The spy is set up before the start, so that even a very quick end of the process is
        // recorded.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        QVERIFY(finished.wait(ProcessTimeoutMs)); // serves the scripted server meanwhile
        const QString out = Out(process);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == exitCode, qPrintable(out));
        // Standard output shows the reply in both rows. Unlike the log that is mailed, it still
        // has the line that scrolled out.
        QVERIFY(out.contains(QString::fromUtf8(firstReply.trimmed())));
        // Each file was offered exactly once: the refused first upload neither stopped the others
        // nor was tried again.
        QCOMPARE(scripted.commands().filter(QRegularExpression(QStringLiteral("^STOR "))).size(), files);

        const QByteArray smtpLog = ReadBytes(installation.logFile(QStringLiteral("smtp.log")));
        // The good run must not even open a mail connection. The reply's words "operation failed"
        // stand in its log, so a decision based on the text would go wrong here.
        if (exitCode == 0) {
            QVERIFY2(smtpLog.isEmpty(), smtpLog.constData()); // no mail was begun
            QVERIFY(smtp.mails().isEmpty());
            return;
        }
        QList<ReceivedMail> mails;
        QTRY_VERIFY2_WITH_TIMEOUT(!(mails = smtp.mails()).isEmpty(), smtpLog.constData(), 5000);
        QCOMPARE(mails.first().header(QStringLiteral("Subject")), QStringLiteral("Tarvex Error-Mail"));
        // The mail carries the capped log, which no longer holds the failure.
        QVERIFY(mails.first().data.contains(QStringLiteral("E N D     - Reports")));
        QVERIFY(!mails.first().data.contains(QStringLiteral("553")));
    }

    void retriesDecideTheExitCodeAndTheMail_data()
    {
        QTest::addColumn<QStringList>("faults"); // what the FTP server does wrong, and how often
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("retryLines");
        QTest::addColumn<bool>("saved");
        // One fault and one retry: the second attempt succeeds, so there is one retry line and the
        // file arrives.
        QTest::newRow("421 once, one retry: saved") << QStringList{"--answer-421", "STOR"} << 1 << 1 << true;
        QTest::newRow("connection dropped once, one retry: saved") << QStringList{"--drop-control", "STOR"} << 1 << 1 << true;
        QTest::newRow("421 once, no retry: failed") << QStringList{"--answer-421", "STOR"} << 0 << 0 << false;
        // With two retries there are three attempts. The first two end in a retry line and the
        // third in the failure.
        QTest::newRow("421 every time, retries run out: failed")
            << QStringList{"--answer-421", "STOR", "--fault-times", "0"} << 2 << 2 << false;
    }
    // A run a retry saved exits 0 and mails nothing; a failure no retry overcame is written once,
    // exits 1 and is mailed once.
    void retriesDecideTheExitCodeAndTheMail()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, retries);
        QFETCH(int, retryLines);
        QFETCH(bool, saved);
        Installation &installation = this->installation();
        // Replaces the fixture's server for this test, because the faults are handed to the server
        // when it is constructed.
        FtpTestServer failing(QStringLiteral("tester"), QStringLiteral("s3cret-pw"), faults);
        QVERIFY2(failing.port() != 0, qPrintable(failing.errorText()));
        // A new server has its own root folder, so the target has to be created again.
        QVERIFY(QDir().mkpath(failing.localPath(QStringLiteral("/in"))));
        SmtpTestServer smtp;
        QVERIFY2(smtp.port() != 0, qPrintable(smtp.errorText()));
        Job job = EveryslotJob(failing, QStringLiteral("Prices"), sourceFile(QStringLiteral("prices.csv"), "1;2\n"));
        job.Retries = retries;
        SettingsFile settings = installation.settings();
        settings.SaveJob(job);
        settings.SaveMailSetup(MailTo(smtp));

        QProcess process;
        QVERIFY(installation.run(process, {QStringLiteral("run"), QStringLiteral("Prices")}));
        const QString out = Out(process);
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == (saved ? 0 : 1), qPrintable(out));
        // Retry lines also begin with "! " but do not count as failures: a saved run expects none
        // here although it wrote a retry line.
        QCOMPARE(std::count_if(lines.cbegin(), lines.cend(), IsFailureLine), saved ? 0 : 1);
        // Matches lines that end like "; retry 1 of 2 in 5 s". The anchors at both ends make it
        // the whole line.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^! .*; retry \\d+ of \\d+ in \\d+ s$"))).size(),
                 retryLines);
        // A file that did not arrive reads as empty bytes, so one comparison covers both outcomes.
        QCOMPARE(ReadBytes(failing.localPath(QStringLiteral("/in/prices.csv"))), saved ? QByteArray("1;2\n") : QByteArray());

        // The program ends after the mail's last step; the server may report it a little later.
        const QByteArray smtpLog = ReadBytes(installation.logFile(QStringLiteral("smtp.log")));
        // The exit code and the mail have to agree: what a retry has put right leaves no trace in
        // the SMTP log.
        if (saved) {
            QVERIFY2(smtpLog.isEmpty(), smtpLog.constData()); // no mail was begun
            QVERIFY(smtp.mails().isEmpty());
            return;
        }
        QList<ReceivedMail> mails;
        QTRY_VERIFY2_WITH_TIMEOUT(!(mails = smtp.mails()).isEmpty(), smtpLog.constData(), 5000);
        // One mail for the run, not one for each attempt, even where the retries ran out.
        QCOMPARE(mails.size(), 1);
        QVERIFY(mails.first().data.contains(QStringLiteral("#### B E G I N - Prices")));
    }

    // The service mails the log of a run that failed.
    void serviceMailsAFailedRun()
    {
        Installation &installation = this->installation();
        SmtpTestServer smtp;
        QVERIFY2(smtp.port() != 0, qPrintable(smtp.errorText()));
        Job job = EveryslotJob(server(), QStringLiteral("Prices"), sourceFile(QStringLiteral("prices.csv"), "1;2\n"));
        // The refused login makes the first run that falls due fail, which is what the service has
        // to report.
        job.Password = QStringLiteral("wrong-pw");
        SettingsFile settings = installation.settings();
        settings.SaveJob(job);
        settings.SaveMailSetup(MailTo(smtp));

        QProcess service;
        // The service does not end by itself, so the test starts it directly and stops it later,
        // instead of waiting for its end in Installation::run().
        installation.prepare(service);
        service.setArguments({QStringLiteral("service")});
        service.start();
        QVERIFY(service.waitForStarted());
        QList<ReceivedMail> mails;
        QTRY_VERIFY_WITH_TIMEOUT(!(mails = smtp.mails()).isEmpty(), RunTimeoutMs);
        QCOMPARE(mails.first().header(QStringLiteral("Subject")), QStringLiteral("Tarvex Error-Mail"));
        QVERIFY(mails.first().data.contains(QStringLiteral("#### B E G I N - Prices")));
        QVERIFY(mails.first().data.contains(QStringLiteral("! Login failed")));
        // terminate() sends SIGTERM, and the service must end in the normal way after it.
        service.terminate();
        QVERIFY(service.waitForFinished(5000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    }

    void runAllRunsActiveJobsInFileOrder()
    {
        Installation &installation = this->installation();
        FtpTestServer &server = this->server();
        SettingsFile settings = installation.settings();
        // The order b, off, a is not alphabetical, so a run that sorted the titles would fail the
        // check on the order.
        for (const QString &name : {QStringLiteral("b"), QStringLiteral("off"), QStringLiteral("a")}) {
            Job job = EveryslotJob(server, QStringLiteral("Job ") + name, sourceFile(name + QStringLiteral(".txt"), name.toUtf8()));
            job.active = name != u"off";
            settings.SaveJob(job);
        }
        QProcess process;
        QVERIFY(installation.run(process, {QStringLiteral("run"), QStringLiteral("--all"), QStringLiteral("--no-mail")}));
        QCOMPARE(process.exitCode(), 0);
        const QString out = Out(process);
        // Checked on its own because indexOf() returns -1 for a missing text, and -1 would pass
        // the comparison that follows.
        QVERIFY(out.indexOf(QStringLiteral("B E G I N - Job b")) >= 0);
        QVERIFY(out.indexOf(QStringLiteral("B E G I N - Job b")) < out.indexOf(QStringLiteral("B E G I N - Job a")));
        // The title must not even appear: with --all an inactive job is passed over without a
        // message, unlike one that is named on the command line.
        QVERIFY(!out.contains(QStringLiteral("Job off")));
        QVERIFY(QFile::exists(server.localPath(QStringLiteral("/in/a.txt"))));
        QVERIFY(!QFile::exists(server.localPath(QStringLiteral("/in/off.txt"))));
    }

    // status tells from the runs' records which job's last run went well: before any run, after
    // one that succeeds and one whose login is refused, for a job never run and an inactive one.
    void statusReportsTheLastRuns()
    {
        Installation &installation = this->installation();
        FtpTestServer &server = this->server();
        SettingsFile settings = installation.settings();
        // The content has four characters, which return below as "1 files, 4 bytes".
        settings.SaveJob(EveryslotJob(server, QStringLiteral("Good"), sourceFile(QStringLiteral("g.txt"), "good")));
        Job refused = EveryslotJob(server, QStringLiteral("Refused"), sourceFile(QStringLiteral("r.txt"), "r"));
        refused.Password = QStringLiteral("wrong-pw");
        settings.SaveJob(refused);
        settings.SaveJob(EveryslotJob(server, QStringLiteral("Waiting"), sourceFile(QStringLiteral("w.txt"), "w")));
        Job off = EveryslotJob(server, QStringLiteral("Off"), sourceFile(QStringLiteral("o.txt"), "o"));
        off.active = false;
        settings.SaveJob(off);

        QProcess before;
        QVERIFY(installation.run(before, {QStringLiteral("status")}));
        // 3 stands for an unknown state: no job has failed, but the active ones have no run to
        // judge by.
        QCOMPARE(before.exitCode(), 3);
        // The lines follow the order in which the jobs were saved, and the inactive job is listed
        // as well.
        QCOMPARE(Out(before), QStringLiteral("Good\tactive\tnever run\nRefused\tactive\tnever run\n"
                                             "Waiting\tactive\tnever run\nOff\tinactive\tnever run\n"));
        // Two separate processes run one after the other, so the second must keep the entry which
        // the first one wrote.
        for (const QString &job : {QStringLiteral("Good"), QStringLiteral("Refused")}) {
            QProcess run;
            QVERIFY(installation.run(run, {QStringLiteral("run"), job, QStringLiteral("--no-mail")}));
            QCOMPARE(run.exitCode(), job == u"Good" ? 0 : 1);
        }

        QProcess status;
        QVERIFY(installation.run(status, {QStringLiteral("status")}));
        // The failure of "Refused" outranks the unknown state of "Waiting", so the code is 1 and
        // not 3.
        QCOMPARE(status.exitCode(), 1);
        const QStringList lines = Out(status).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        // The time between the two pieces changes from run to run, so only the beginning and the
        // end are compared.
        QVERIFY2(lines[0].startsWith(QStringLiteral("Good\tactive\tok\t")) && lines[0].endsWith(QStringLiteral("\t1 files, 4 bytes")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Refused\tactive\tfailed\t")) && lines[1].contains(QStringLiteral("\t! "))
                     && lines[1].contains(QStringLiteral("failed")),
                 qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("Waiting\tactive\tnever run"));
        QCOMPARE(lines[3], QStringLiteral("Off\tinactive\tnever run"));

        QProcess json;
        QVERIFY(installation.run(json, {QStringLiteral("status"), QStringLiteral("--json")}));
        QCOMPARE(json.exitCode(), 1);
        const QJsonArray entries = QJsonDocument::fromJson(json.readAllStandardOutput()).object().value(QStringLiteral("jobs")).toArray();
        QCOMPARE(entries.size(), 4);
        const QJsonObject good = entries.at(0).toObject();
        QCOMPARE(good.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        QCOMPARE(good.value(QStringLiteral("files")).toInteger(), 1);
        QCOMPARE(good.value(QStringLiteral("bytes")).toInteger(), 4);
        const QDateTime start = QDateTime::fromString(good.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
        QVERIFY(start.isValid());
        // Equal times are allowed, since a short run can begin and end within the same
        // millisecond.
        QVERIFY(start <= QDateTime::fromString(good.value(QStringLiteral("end")).toString(), Qt::ISODateWithMs));
        const QJsonObject failed = entries.at(1).toObject();
        QCOMPARE(failed.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        QVERIFY(failed.value(QStringLiteral("failure")).toString().startsWith(QStringLiteral("! ")));
        // The record is a file that outlives the run, so the failure line in it must not contain
        // the password.
        QVERIFY(!failed.value(QStringLiteral("failure")).toString().contains(refused.Password));
        QCOMPARE(entries.at(2).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("never"));
        // For a job never run the entry still states whether it is active, which tells a paused
        // job from one still waiting for its first slot.
        QCOMPARE(entries.at(3).toObject().value(QStringLiteral("active")).toBool(), false);
    }

    // Started with no display, the service runs a job due now, picks up a job added to the
    // file on SIGHUP and ends within 2 s of SIGTERM.
    void serviceRunsReloadsAndEnds()
    {
        Installation &installation = this->installation();
        FtpTestServer &server = this->server();
        const QString first = sourceFile(QStringLiteral("first.txt"), "1");
        const QString second = sourceFile(QStringLiteral("second.txt"), "2");
        SettingsFile settings = installation.settings();
        settings.SaveJob(EveryslotJob(server, QStringLiteral("First"), first));

        QProcess service;
        installation.prepare(service);
        service.setArguments({QStringLiteral("service")});
        service.start();
        QVERIFY(service.waitForStarted());
        // The file on the server proves that the service took up the job by itself; no "run"
        // command was given.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.localPath(QStringLiteral("/in/first.txt"))), RunTimeoutMs);

        // Written while the service is running, which has already read the file once; SIGHUP below
        // asks it to read the file again.
        settings.SaveJob(EveryslotJob(server, QStringLiteral("Second"), second));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(installation.logFile(QStringLiteral("ftp.log"))), RunTimeoutMs);
        // The file can be on the server before the run has ended. Waiting for the end line makes
        // sure that the signal meets a service whose first run is over.
        QTRY_VERIFY_WITH_TIMEOUT(ReadBytes(installation.logFile(QStringLiteral("ftp.log"))).contains("E N D     - First"),
                                 RunTimeoutMs);
        QCOMPARE(::kill(pid_t(service.processId()), SIGHUP), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(server.localPath(QStringLiteral("/in/second.txt"))), RunTimeoutMs);

        QElapsedTimer clock;
        // The clock covers only the time from the signal to the end. The wait allows 5 s, more
        // than the 2 s demanded, so that an end that comes a little late is reported with its
        // measured time.
        clock.start();
        service.terminate();
        QVERIFY(service.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        const QString err = QString::fromUtf8(service.readAllStandardError());
        // The service writes its own messages to standard error, with a level such as INFO in
        // each; this one belongs to reading the settings.
        QVERIFY2(err.contains(QStringLiteral(" INFO Reading ")), qPrintable(err));
        QVERIFY(!RevealsSecret({QString::fromUtf8(ReadBytes(installation.logFile(QStringLiteral("ftp.log"))))},
                               server.password()));
    }

    // A failed run's error mail held up by a server that never greets: SIGTERM ends the
    // service at once, and a line says that the mail was not sent.
    void serviceEndedDuringAnErrorMailSaysSo()
    {
        // Listening for a moment yields a port number, and closing again leaves nobody there: the
        // job's connection is refused and its run fails.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        Job job = EveryslotJob(server(), QStringLiteral("Refused"), sourceFile(QStringLiteral("r.txt"), "r"));
        job.Port = QString::number(closed.serverPort());
        closed.close();
        // The system accepts the connection for a listening socket, but nobody ever writes a
        // greeting, so the mail hangs at its first step.
        QTcpServer silentMail;
        QVERIFY(silentMail.listen(QHostAddress::LocalHost));
        MailSetup mail;
        mail.Host = QStringLiteral("127.0.0.1");
        mail.Port = QString::number(silentMail.serverPort());
        mail.authtype = 0;
        mail.sendto = QStringLiteral("ops@example.org");
        mail.enabled = true;
        SettingsFile settings = installation().settings();
        settings.SaveJob(job);
        settings.SaveMailSetup(mail);

        QProcess service;
        installation().prepare(service);
        service.setArguments({QStringLiteral("service")});
        service.start();
        QVERIFY(service.waitForStarted());
        // The connection shows that the run has failed and that the mail is under way, which is
        // the moment the signal has to hit.
        QTRY_VERIFY_WITH_TIMEOUT(silentMail.hasPendingConnections(), RunTimeoutMs);
        service.terminate();
        QVERIFY(service.waitForFinished(ProcessTimeoutMs));
        // Ending on SIGTERM is a regular end, even with a mail given up.
        QCOMPARE(service.exitCode(), 0);
        const QString notSent = QStringLiteral("The error mail was not sent");
        const QString err = QString::fromUtf8(service.readAllStandardError());
        QVERIFY2(err.contains(notSent), qPrintable(err));
        // The line also goes to the FTP log, where it stands beside the run whose failure was not
        // mailed.
        QVERIFY(ReadBytes(installation().logFile(QStringLiteral("ftp.log"))).contains(notSent.toUtf8()));
    }

    // Under systemd's eye: ready with the next slot, the watchdog's pulse, reloading around
    // SIGHUP and stopping on SIGTERM.
    void serviceNotifiesSystemd()
    {
        Installation &installation = this->installation();
        NotifyListener listener;
        QVERIFY(listener.listening());
        QProcess service;
        installation.prepare(service);
        // The variables are added after prepare(), which removes NOTIFY_SOCKET and WATCHDOG_USEC
        // and would undo them.
        QProcessEnvironment environment = service.processEnvironment();
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), listener.path());
        // 400000 µs are 400 ms; the notifier pulses at half of that, every 200 ms.
        environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
        service.setProcessEnvironment(environment);
        service.setArguments({QStringLiteral("service")});
        service.start();
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(listener.count("READY=1") == 1, RunTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(listener.count("WATCHDOG=1") >= 2, RunTimeoutMs);
        // Readiness has to be the very first message, and it carries the next slot in the same
        // datagram, so systemd never shows a ready service without a status.
        QVERIFY(listener.messages().constFirst().startsWith("READY=1\nSTATUS=Next slot "));

        QCOMPARE(::kill(pid_t(service.processId()), SIGHUP), 0);
        // The count covers the whole session: one READY from the start and a second one once the
        // reload is done.
        QTRY_VERIFY_WITH_TIMEOUT(listener.count("READY=1") == 2, RunTimeoutMs);
        const QList<QByteArray> &messages = listener.messages();
        const auto reloading = std::find(messages.cbegin(), messages.cend(), QByteArray("RELOADING=1\n"));
        QVERIFY(reloading != messages.cend());
        // The search begins at the RELOADING message, so the READY from the start cannot satisfy
        // it; only one sent after the reload counts.
        QVERIFY(std::find_if(reloading, messages.cend(), [](const QByteArray &m) { return m.startsWith("READY=1\n"); })
                != messages.cend());

        service.terminate();
        QVERIFY(service.waitForFinished(ProcessTimeoutMs));
        QCOMPARE(service.exitCode(), 0);
        QCOMPARE(listener.count("STOPPING=1"), 1);
        // Nothing may follow the farewell, not even a watchdog pulse that was already due.
        QCOMPARE(listener.messages().constLast(), QByteArray("STOPPING=1\n"));
    }

    void signalEndsARunUnderWay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        // For the service SIGTERM is the ordinary way to end, hence 0. A single run that is
        // interrupted has not done its work, hence 1.
        QTest::newRow("service, SIGTERM") << QStringList{"service"} << int(SIGTERM) << 0;
        QTest::newRow("run, SIGINT") << QStringList{"run", "Stuck", "--no-mail"} << int(SIGINT) << 1;
    }

    // A server that never greets holds the run in its connect; the signal still ends the
    // program within 2 s.
    void signalEndsARunUnderWay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signalNumber);
        QTcpServer silent;
        // The socket listens but the test never answers on it. The connection is therefore made,
        // and the run waits for a greeting that does not come.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Job job = EveryslotJob(server(), QStringLiteral("Stuck"), sourceFile(QStringLiteral("s.txt"), "s"));
        job.Port = QString::number(silent.serverPort());
        installation().settings().SaveJob(job);

        QProcess process;
        installation().prepare(process);
        process.setArguments(arguments);
        process.start();
        QVERIFY(process.waitForStarted());
        // The start line in the log shows that the run has begun. A signal sent earlier could meet
        // a program still starting up and would test something else.
        QTRY_VERIFY_WITH_TIMEOUT(ReadBytes(installation().logFile(QStringLiteral("ftp.log"))).contains("B E G I N - Stuck"),
                                 RunTimeoutMs);
        QElapsedTimer clock;
        clock.start();
        // The result 0 means that the signal was delivered to an existing process.
        QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
        QVERIFY(process.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QTEST(process.exitCode(), "exitCode");

        // The cut-off run is on record as cancelled, which tells nothing about the job's health.
        QProcess status;
        // A new process reads the record, so the run that was cut off must have written it before
        // it ended.
        QVERIFY(installation().run(status, {QStringLiteral("status")}));
        QCOMPARE(status.exitCode(), 3);
        const QString statusLine = Out(status);
        QVERIFY2(statusLine.startsWith(QStringLiteral("Stuck\tactive\tcancelled\t")), qPrintable(statusLine));
    }

    void killedRunLeavesWhatWasNotConfirmed_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("sentAgain");
        QTest::newRow("while the data flows") << QStringLiteral("data flowing") << true;
        QTest::newRow("while waiting for the 226") << QStringLiteral("226 awaited") << true;
        QTest::newRow("after the 226, before the confirmation") << QStringLiteral("226 unread") << true;
        // The only row in which the file must not travel again: the ledger already counts the
        // upload as done.
        QTest::newRow("after the confirmation") << QStringLiteral("confirmed") << false;
    }

    // A run killed outright (SIGKILL: nothing of the program runs any more) at any moment
    // before the ledger has confirmed an upload leaves the entry marked as not confirmed, and
    // the next run sends the file again. Once the entry is confirmed, the next run leaves the
    // file alone.
    void killedRunLeavesWhatWasNotConfirmed()
    {
        QFETCH(QString, moment);
        QFETCH(bool, sentAgain);
        Installation &installation = this->installation();
        const QByteArray content = QByteArray("0123456789abcdef\n").repeated(128 * 1024); // 2 MiB
        const QString source = sourceFile(QStringLiteral("stock.csv"), content);
        ScriptedFtpServer scripted;
        QVERIFY(scripted.isListening());
        // Both spies are connected before the program starts, so they hold every signal from the
        // first connection on.
        QSignalSpy dataEnded(&scripted, &ScriptedFtpServer::dataReceived);
        QSignalSpy repliesSent(&scripted, &ScriptedFtpServer::replySent);
        QProcess killed;
        // Tells whether the chosen moment has come. Each branch sets up the server for its moment
        // and supplies the matching condition, which the wait below asks again and again.
        std::function<bool()> killNow;
        if (moment == u"data flowing") {
            // 4096 bytes every 50 ms: the 2228224 bytes of content make 544 pieces and would take
            // about 27 s, while the kill comes with the first bytes stored.
            scripted.setDataPace(4096, 50); // about 80 KiB/s: far from done when killed
            killNow = [&scripted] { return !scripted.storedData().isEmpty(); };
        } else if (moment == u"226 awaited") {
            // The server takes all the data but keeps back its final reply, so the program waits
            // for it.
            scripted.setSilentAt(QStringLiteral("STOR-END"));
            killNow = [&dataEnded] { return dataEnded.size() == 1; };
        } else if (moment == u"226 unread") {
            // Stopped as its data ends, the program cannot read the 226 the server then sends.
            connect(&scripted, &ScriptedFtpServer::dataReceived, this,
                    [&killed] { ::kill(pid_t(killed.processId()), SIGSTOP); });
            // The signal spy shows that the 226 has left the server, while the stopped program has
            // not read it. SIGKILL also ends a stopped process, so it needs no SIGCONT first.
            killNow = [&repliesSent] {
                return std::any_of(repliesSent.cbegin(), repliesSent.cend(),
                                   [](const QList<QVariant> &sent) { return sent.first().toString() == u"STOR-END"; });
            };
        } else {
            scripted.setSilentAt(QStringLiteral("QUIT")); // the entry is confirmed before the QUIT
            killNow = [&scripted] { return scripted.commands().contains(QStringLiteral("QUIT")); };
        }
        Job job = EveryslotJob(server(), QStringLiteral("Stock"), source);
        job.Port = scripted.portText();
        installation.settings().SaveJob(job);

        installation.prepare(killed);
        killed.setArguments({QStringLiteral("run"), QStringLiteral("Stock"), QStringLiteral("--no-mail")});
        killed.start();
        QVERIFY(killed.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(killNow(), RunTimeoutMs);
        // Makes sure that the kill hits a living program and that the run had not ended by itself.
        QCOMPARE(killed.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(5000));
        // QProcess reports an end by a signal as a crash, which confirms that the program had no
        // chance to tidy up.
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        // Proves that the right moment was hit: only while the data flow may the server hold less
        // than the whole file.
        QCOMPARE(scripted.storedData().size() == content.size(), moment != u"data flowing");

        // The ledger lies in the folder of the source file, which here is the installation's root.
        const QString ledgerPath = installation.path(QStringLiteral("tarvex.log"));
        const QString section = QStringLiteral("Stock - stock.csv");
        // A section is named after the job's title and the file name, joined by " - ".
        const QString errorAfterKill
            = IniFile(ledgerPath, 0666, UploadLedger::LedgerRules()).readString(section, QStringLiteral("Error"));
        // The mark was written before the upload was confirmed, so it is found even though the
        // killed program could not write anything more.
        QCOMPARE(errorAfterKill, sentAgain ? UploadLedger::UnconfirmedUploadText() : QString());

        // Saving under the same title puts the fixture's server in place of the scripted one. Its
        // target folder is empty, so a file found there later can only come from the next run.
        installation.settings().SaveJob(EveryslotJob(server(), QStringLiteral("Stock"), source));
        QProcess next;
        QVERIFY(installation.run(next, {QStringLiteral("run"), QStringLiteral("Stock"), QStringLiteral("--no-mail")}));
        const QString out = Out(next);
        QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, qPrintable(out));
        const QString received = server().localPath(QStringLiteral("/in/stock.csv"));
        // An upload that was confirmed must not be repeated, so in that row the target folder
        // stays empty.
        QCOMPARE(QFile::exists(received), sentAgain);
        if (sentAgain)
            QVERIFY(ReadBytes(received) == content);
        const IniFile ledger(ledgerPath, 0666, UploadLedger::LedgerRules());
        // Whichever way the first run ended, the ledger is in the same state after the next one:
        // no error, and the file's details on record.
        QVERIFY(!ledger.keyExists(section, QStringLiteral("Error")));
        QVERIFY(!ledger.readString(section, QStringLiteral("FileInfo")).isEmpty());
    }

    void killedParallelRunConfirmsOnlyWhatTheServerHolds_data()
    {
        QTest::addColumn<int>("filesOnServer"); // the kill comes once the server holds this many
        QTest::newRow("early") << 1;
        // 14 of 40 files are about a third, and the 27 in the next row about two thirds.
        QTest::newRow("a third of the way") << 14;
        QTest::newRow("two thirds of the way") << 27;
    }

    // A run with 8 connections killed outright at some moment: every ledger entry that counts
    // its file as sent names a file the server holds whole, byte for byte. The next run then
    // delivers the rest.
    void killedParallelRunConfirmsOnlyWhatTheServerHolds()
    {
        QFETCH(int, filesOnServer);
        Installation &installation = this->installation();
        // Each file takes a second or two at the server's pace, so the kill finds several of
        // them under way.
        FtpTestServer slow(QStringLiteral("tester"), QStringLiteral("s3cret-pw"),
                           {QStringLiteral("--read-limit"), QStringLiteral("32768")});
        QVERIFY2(slow.port() != 0, qPrintable(slow.errorText()));
        QVERIFY(QDir().mkpath(slow.localPath(QStringLiteral("/in"))));
        const QString source = installation.path(QStringLiteral("many"));
        QStringList files;
        for (int number = 0; number < 40; ++number) {
            // Spreads the files over five folders of eight: number 7 becomes "d2/f7.bin". Each
            // folder has a ledger of its own, which several connections may be updating.
            files << QStringLiteral("d%1/f%2.bin").arg(number % 5).arg(number);
            QVERIFY(QDir().mkpath(source + QStringLiteral("/d%1").arg(number % 5)));
            // The content repeats the file's number, so mixed-up files differ, and the lengths
            // vary. For number 15: 15 * 2111 = 31665, the remainder by 30000 is 1665, so "15" is
            // repeated 51665 times and the file has 103330 bytes.
            QVERIFY(WriteBytes(source + u'/' + files.last(), QByteArray::number(number).repeated(50000 + number * 2111 % 30000)));
        }
        Job job = EveryslotJob(slow, QStringLiteral("Many"), source + u'/');
        job.Subfolders = true;
        // Up to eight uploads can be open when the kill comes, each in a different state.
        job.Connections = 8;
        job.Passive = true;
        installation.settings().SaveJob(job);
        // Counts what is in the target folder and below it by name only, so files still being
        // received count as well.
        const auto onServer = [&slow] {
            QDirIterator it(slow.localPath(QStringLiteral("/in")), QDir::Files, QDirIterator::Subdirectories);
            int count = 0;
            for (; it.hasNext(); it.next())
                ++count;
            return count;
        };

        QProcess killed;
        installation.prepare(killed);
        killed.setArguments({QStringLiteral("run"), QStringLiteral("Many"), QStringLiteral("--no-mail")});
        killed.start();
        QVERIFY(killed.waitForStarted());
        // The kill is tied to the server's progress and not to a time, so each row hits its stage
        // on slow and fast machines alike.
        QTRY_VERIFY_WITH_TIMEOUT(onServer() >= filesOnServer, RunTimeoutMs);
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(5000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

        int confirmed = 0;
        for (const QString &file : files) {
            const QString folder = source + u'/' + file.section(u'/', 0, 0);
            // For "d2/f7.bin" this is the ledger in the source folder "d2", and the section below
            // is "Many - f7.bin".
            const IniFile ledger(folder + QStringLiteral("/tarvex.log"), 0666, UploadLedger::LedgerRules());
            const QString section = QStringLiteral("Many - ") + file.section(u'/', 1);
            // An entry counts as sent only with FileInfo and without Error. Others may be
            // incomplete on the server and are left to the next run.
            if (!ledger.keyExists(section, QStringLiteral("FileInfo")) || ledger.keyExists(section, QStringLiteral("Error")))
                continue;
            ++confirmed;
            // The whole content is compared, since a confirmed file that is cut short would never
            // be sent again.
            QVERIFY2(ReadBytes(slow.localPath(QStringLiteral("/in/") + file)) == ReadBytes(source + u'/' + file),
                     qPrintable(file));
        }
        // If all 40 files were confirmed, the kill would have come too late and the test would
        // have shown nothing.
        QVERIFY2(confirmed < files.size(), "the kill came before the run's end");

        QProcess next;
        QVERIFY(installation.run(next, {QStringLiteral("run"), QStringLiteral("Many"), QStringLiteral("--no-mail")}));
        // On failure only the lines beginning with "! " are shown, as the full log of 40 uploads
        // would bury them.
        QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0,
                 qPrintable(Out(next).split(u'\n').filter(QRegularExpression(QStringLiteral("^! "))).join(u'\n')));
        // Now all files have to be whole, including those confirmed before the kill, which the
        // second run was free to skip.
        for (const QString &file : files)
            QVERIFY2(ReadBytes(slow.localPath(QStringLiteral("/in/") + file)) == ReadBytes(source + u'/' + file),
                     qPrintable(file));
    }

    // A run killed outright while its data flow under a temporary name leaves the ".part" file
    // and the ledger's note of it: the next run sends only the rest (REST at what the server
    // holds), renames, and leaves no temporary file and no note.
    void killedRunIsResumed()
    {
        Installation &installation = this->installation();
        QByteArray content(1024 * 1024, Qt::Uninitialized);
        // For i = 300 this is 2100 + 1 = 2101, of which the low byte is 53. With i * 7 alone the
        // bytes would repeat every 256; the second term shifts the pattern, so a rest joined on at
        // a wrong offset shows up in the comparison.
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 7 + i / 251) & 0xFF);
        const QString source = sourceFile(QStringLiteral("film.bin"), content);
        // The limit slows the upload down, so that the kill can come after the first 200 KiB and
        // before the end.
        FtpTestServer slow(QStringLiteral("tester"), QStringLiteral("s3cret-pw"), {"--read-limit", "262144"});
        QVERIFY2(slow.port() != 0, qPrintable(slow.errorText()));
        const QString target = slow.localPath(QStringLiteral("/in"));
        QVERIFY(QDir().mkpath(target));
        Job job = EveryslotJob(slow, QStringLiteral("Film"), source);
        job.TempName = true;
        installation.settings().SaveJob(job);
        // Lists the folder anew at each call, so the wait below sees the file grow and the last
        // check sees that it is gone.
        const auto partFiles = [&target] {
            return QDir(target).entryInfoList({QStringLiteral("*.part")}, QDir::Files);
        };

        QProcess killed;
        installation.prepare(killed);
        killed.setArguments({QStringLiteral("run"), QStringLiteral("Film"), QStringLiteral("--no-mail")});
        killed.start();
        QVERIFY(killed.waitForStarted());
        // The number of files is tested first, since first() must not be called on an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(partFiles().size() == 1 && partFiles().first().size() >= 200 * 1024, RunTimeoutMs);
        QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
        QVERIFY(killed.waitForFinished(5000));
        const QString ledgerPath = installation.path(QStringLiteral("tarvex.log"));
        const QString section = QStringLiteral("Film - film.bin");
        // The ledger's note must name the very file on the server, as the next run has nothing
        // else to find it by.
        QCOMPARE(IniFile(ledgerPath, 0666, UploadLedger::LedgerRules()).readString(section, QStringLiteral("PartFile")),
                 partFiles().first().fileName());

        QProcess next;
        QVERIFY(installation.run(next, {QStringLiteral("run"), QStringLiteral("Film"), QStringLiteral("--no-mail")}));
        const QString out = Out(next);
        QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, qPrintable(out));
        // The offset has to be at least 204800, because the server already held that much before
        // the kill. A run that sent everything again would print no such line.
        const QRegularExpressionMatch rest = QRegularExpression(QStringLiteral("> REST ([0-9]+)")).match(out);
        QVERIFY2(rest.hasMatch() && rest.captured(1).toLongLong() >= 200 * 1024, qPrintable(out));
        // The complete comparison shows that the old piece and the rest fit together without a gap
        // or an overlap.
        QVERIFY(ReadBytes(slow.localPath(QStringLiteral("/in/film.bin"))) == content);
        QVERIFY(partFiles().isEmpty());
        const IniFile ledger(ledgerPath, 0666, UploadLedger::LedgerRules());
        QVERIFY(!ledger.keyExists(section, QStringLiteral("Error")));
        QVERIFY(!ledger.keyExists(section, QStringLiteral("PartFile")));
    }

    // What the window would show in an error box is one line on standard error.
    void unwritableSettingsGiveALineOnStandardError()
    {
        Installation &installation = this->installation();
        Job job;
        // The missing source forces the program to change the settings at its start, which is how
        // the test provokes a write.
        job.Title = QStringLiteral("Vanished");
        job.Source = installation.path(QStringLiteral("vanished.csv")); // missing: the start marks it inactive
        job.active = true;
        // The job is saved first; the rights are taken away only afterwards.
        installation.settings().SaveJob(job);
        QDir().mkpath(installation.home() + QStringLiteral("/state"));
        // The service may run as another user, so the home and state folders are opened to
        // everyone; otherwise it could not write its logs.
        for (const QString &open : {installation.home(), installation.home() + QStringLiteral("/state")})
            QFile::setPermissions(open, QFileDevice::Permissions(0x7777));
        // The hexadecimal digits of Qt's permissions stand for owner, current user, group and
        // others: here the first two may read and write, the rest only read.
        QFile::setPermissions(installation.settings().path(), QFileDevice::Permissions(0x6644));
        // Read and search rights only, so that no file can be created in the folder, not even a
        // temporary one beside the settings.
        QFile::setPermissions(installation.appFolder(), QFileDevice::Permissions(0x5555));

        QProcess service;
        installation.prepare(service);
        // The program's folder is read-only, so only --config keeps the file beside it in use.
        service.setArguments({QStringLiteral("--config"), installation.settings().path(), QStringLiteral("service")});
        if (::geteuid() == 0) { // root writes anywhere: the service runs as nobody
            // The function runs in the child between fork and exec, so the test itself keeps its
            // root rights.
            service.setChildProcessModifier([] {
                // The group has to be changed first, because after setuid() the right to do so is
                // gone. _exit() leaves at once, without running the exit handlers copied from the
                // test process.
                if (::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                    ::_exit(99);
            });
        }
        service.start();
        QVERIFY(service.waitForStarted());
        QString err;
        // Each read returns only what is new and the message may come in pieces, so the text is
        // collected in err and the whole of it is searched.
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(service.readAllStandardError()))
                                     .contains(QStringLiteral("kann nicht geschrieben werden")),
                                 RunTimeoutMs);
        const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
        // Other messages may stand on standard error too, so the line is picked out by its text.
        const auto errorLine = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.contains(QStringLiteral("kann nicht geschrieben werden"));
        });
        QVERIFY(errorLine != lines.cend());
        // The anchors require the whole message to be on this one line: date, time, the level
        // ERROR and the text with the file's name.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ERROR In .*tarvex\\.ini kann nicht geschrieben werden$"))
                     .match(*errorLine)
                     .hasMatch(),
                 qPrintable(*errorLine));
        QVERIFY(service.state() == QProcess::Running); // no box waits: the service goes on
        service.terminate();
        QVERIFY(service.waitForFinished(5000));
        // Gives the owner the right to write again, without which the temporary folder could not
        // be emptied and removed.
        QFile::setPermissions(installation.appFolder(), QFileDevice::Permissions(0x7755));
    }
};

QTEST_GUILESS_MAIN(TestTarvexCommand)
#include "tst_tarvexcommand.moc"
