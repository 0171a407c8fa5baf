/*
 * Uploads one file through a real JobRunner and checks that an error mail follows only a failed
 * run. The two rows differ in the FTP password alone. The runner's runFinished signal hands the
 * job log and the verdict to the mail sender, and the mail that arrives is compared with that log.
 * Both servers live for the whole test class, so mails are counted from a number noted beforehand.
 */
#include "engine/jobrunner.h"
#include "ledger/uploadledger.h"
#include "tests/mail/mailbench.h"
#include "tests/support/ftptestserver.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

// The error-mail check at the end of real job runs against the FTP test server, wired as the
// main window wires it.
class TestErrorMailRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void runSendsMailOnlyWhenItFailed_data();
    void runSendsMailOnlyWhenItFailed();

private:
    std::unique_ptr<FtpTestServer> m_ftp;
    std::unique_ptr<SmtpTestServer> m_smtp;
};

void TestErrorMailRun::initTestCase()
{
    UploadLedger::SetLedgerFileName(QStringLiteral("tarvex.log"));
    m_ftp = std::make_unique<FtpTestServer>();
    QVERIFY2(m_ftp->port() != 0, qPrintable(m_ftp->errorText()));
    m_smtp = std::make_unique<SmtpTestServer>();
    QVERIFY2(m_smtp->port() != 0, qPrintable(m_smtp->errorText()));
}

void TestErrorMailRun::runSendsMailOnlyWhenItFailed_data()
{
    QTest::addColumn<QString>("ftpPassword");
    QTest::addColumn<bool>("mailed");
    // The password comes from the running server, which works because Qt Test calls initTestCase
    // before it asks for the rows.
    QTest::newRow("clean run") << m_ftp->password() << false;
    QTest::newRow("login refused") << QStringLiteral("not-the-password") << true;
}

void TestErrorMailRun::runSendsMailOnlyWhenItFailed()
{
    QFETCH(QString, ftpPassword);
    QFETCH(bool, mailed);
    MailBench bench(*m_smtp);
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("report.txt"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("report") == 6);
    }
    Job job;
    job.Title = QStringLiteral("Nightly");
    job.Source = source;
    job.Server = m_ftp->host();
    job.Port = m_ftp->portText();
    job.Username = m_ftp->user();
    job.Password = ftpPassword;
    job.active = true;
    bench.settings.SaveJob(job);

    JobRunner runner;
    QStringList jobLogAtCheck;
    // Connected before the spy below, so the log has been copied by the time the wait on the spy
    // ends. The copy is needed because the runner's own log is empty afterwards.
    connect(&runner, &JobRunner::runFinished, &bench.sender,
            [&](const QString &, const QStringList &jobLog, bool failed) {
                jobLogAtCheck = jobLog;
                bench.sender.ErrorMailCheck(jobLogAtCheck, failed);
            });
    const qsizetype mailsBefore = m_smtp->mails().size();
    QSignalSpy finished(&runner, &JobRunner::runFinished);
    QVERIFY(runner.RunJob(bench.settings.LoadJob(job.Title)));
    QVERIFY(finished.wait(MailBench::WaitMs));
    QVERIFY(!jobLogAtCheck.isEmpty());
    QVERIFY(runner.jobLog().isEmpty());
    QCOMPARE(bench.sender.MailIdle(), !mailed);
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), MailBench::WaitMs);
    // Leaves time for an unwanted mail to show up before the count is taken.
    QTest::qWait(200);

    const QList<ReceivedMail> mails = m_smtp->mails();
    QCOMPARE(mails.size(), mailsBefore + (mailed ? 1 : 0));
    if (!mailed)
        return;
    const ReceivedMail &mail = mails.last();
    QCOMPARE(mail.header(QStringLiteral("Subject")), MailSender::ErrorMailSubject);
    const QStringList body = mail.bodyLines();
    // The body is the two lines from the controls, an empty line, and from index 3 on the job log.
    QCOMPARE(body.mid(0, 3), bench.controls().body() + QStringList{QString()});
    QCOMPARE(body.mid(3), jobLogAtCheck);
    QVERIFY(jobLogAtCheck.join(u'\n').contains(QStringLiteral("failed")));
}

QTEST_GUILESS_MAIN(TestErrorMailRun)
#include "tst_errormailrun.moc"
