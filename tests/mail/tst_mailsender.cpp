/*
 * Drives a MailSender against local SMTP servers and checks what arrives, what the log shows and
 * how the controls react. A typical test builds a MailBench, notes the server's counts, starts a
 * mail, runs the event loop until MailIdle is true again and then reads what the server recorded.
 * Plain and TLS test servers take the normal mails, while a ScriptedSmtpServer supplies silence,
 * delays and an endless reply. The test servers are shared by the tests, so results are read
 * relative to the counts noted before. Settings and enabling rules are tested without a server.
 */
#include "tests/mail/logsecrets.h"
#include "tests/mail/mailbench.h"
#include "tests/mail/scriptedsmtpserver.h"
#include "tests/mail/tlsmailservers.h"
#include "tests/support/unprivileged.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int WaitMs = MailBench::WaitMs;

// Compares the start of the line only, so "RCPT" finds each "RCPT TO:<...>" whatever the address.
// The order of the session is kept.
QStringList CommandsStartingWith(const QStringList &commands, const QString &verb)
{
    QStringList matching;
    for (const QString &command : commands) {
        if (command.startsWith(verb))
            matching << command;
    }
    return matching;
}

// The session ended with a local failure line that the error-mail rule would catch.
bool LastLineSaysFailed(const QStringList &log)
{
    // The test for an empty log comes first because last() requires at least one line.
    return !log.isEmpty() && log.last().startsWith(QStringLiteral("! ")) && log.last().contains(QStringLiteral("failed"));
}

// The resident memory of this process in KiB (VmRSS), 0 when unknown.
qint64 ResidentKiB()
{
    // Where this Linux file cannot be opened the result is 0 both before and after a mail, so the
    // growth computed from it is 0 as well.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line consists of the label, blanks, a number and a unit. Cutting the six characters
        // of "VmRSS:" and trimming leaves the number as the first word.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// The mailboxes of the From, Sender and To headers as Python's email package reads them from
// the message: per header "name|address" for each mailbox, and "name-defects" with the defects.
QJsonObject MailboxesParsedByPython(const QString &message)
{
    QProcess python;
    // TARVEX_MAIL_TEST_DIR has to be a string literal set by the build, since the compiler joins
    // it with the script name.
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TARVEX_MAIL_TEST_DIR "/parsemailboxes.py")});
    if (!python.waitForStarted(WaitMs))
        return {};
    // One byte goes out per character. Closing the write channel then signals the end of input,
    // without which a reader of the whole stream would wait on.
    python.write(message.toLatin1());
    python.closeWriteChannel();
    // A script that hangs is killed. Output that is not a complete JSON object becomes an empty
    // object, which the caller checks for and treats as a failure.
    if (!python.waitForFinished(WaitMs))
        python.kill();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QStringList Mailboxes(const QJsonObject &parsed, const QString &header)
{
    QStringList mailboxes;
    for (const QJsonValue &mailbox : parsed.value(header).toArray())
        mailboxes << mailbox.toArray().at(0).toString() + u'|' + mailbox.toArray().at(1).toString();
    return mailboxes;
}

} // namespace

class TestMailSender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void testMailReachesTheServer();
    void recipientsFollowSendTo();
    void nonAsciiSubjectIsEncoded();
    void errorMailCarriesTheJobLog();
    void errorMailCheckDecides_data();
    void errorMailCheckDecides();
    void authenticationFollowsTheControls_data();
    void authenticationFollowsTheControls();
    void requestWhileSendingIsDropped();
    void failedConnectionEndsTheMail_data();
    void failedConnectionEndsTheMail();
    void silenceAfterTheGreetingEndsTheMail();
    void headerInjectionIsNotSent();
    void splitRecipients_data();
    void splitRecipients();
    void bodyCutsLongLines_data();
    void bodyCutsLongLines();
    void smtpLogKeepsTheLastLines();
    void enablingRulesFollowTheServer();
    void everyChangeIsSaved();
    void loadingPutsSettingsIntoControls();
    void saveFailureIsReported();
    void realDelays();
    void slowServerGetsTheWholeMail();
    void endlessReplyEndsTheMail();
    void openSessionIsClosedWithQuit();
    void mailboxHeadersParseBack_data();
    void mailboxHeadersParseBack();
    void mailGoesOverTls_data();
    void mailGoesOverTls();
    void refusedCertificateEndsTheMail_data();
    void refusedCertificateEndsTheMail();
    void serverWithoutStartTlsGetsNothingInTheClear();
    void securitySettingsAreSavedAndLoaded();
    void eachMailTakesTheSecurityOfItsStart();

private:
    // The bench set up to log in to a TLS test server with this security and pin.
    static void setUpForTls(MailBench &bench, MailSecurity security, const QString &pin)
    {
        // Item 2 is LOGIN, as the rows of authenticationFollowsTheControls show. User and password
        // have to be set as well, because the client skips the login when either is empty.
        bench.controls().setAuthComboBox(2);
        bench.controls().setText(MailField::SMTPUser, QStringLiteral("tester"));
        bench.controls().setText(MailField::SMTPPassword, QStringLiteral("s3cret-pw"));
        bench.controls().setSecurity(security);
        bench.controls().setFingerprint(pin);
    }

    // Waits until the server has seen the end of one more session than before.
    bool waitForSession(qsizetype sessionsBefore)
    {
        // The sender can be idle before the server has recorded the session, so tests that read
        // sessions().last() wait here first. The wait keeps the event loop running, which the
        // sender needs to go on.
        return QTest::qWaitFor([&] { return m_server->sessions().size() > sessionsBefore; }, WaitMs);
    }
    // Started once in initTestCase and kept for all tests. Their lists of mails, sessions and
    // logins keep growing, which is why tests compare with a count noted before the mail.
    std::unique_ptr<SmtpTestServer> m_server;
    TlsMailServers m_tls;
};

void TestMailSender::initTestCase()
{
    m_server = std::make_unique<SmtpTestServer>();
    // Port 0 marks a server that did not start. A failure in initTestCase makes Qt Test skip the
    // test functions, so none of them runs against a server that is not there.
    QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
    const QString tlsError = m_tls.start();
    QVERIFY2(tlsError.isEmpty(), qPrintable(tlsError));
}

void TestMailSender::testMailReachesTheServer()
{
    MailBench bench(*m_server);
    QStringList body = bench.controls().body();
    // Both lines arrive changed: the one of 1500 characters is cut to 1022, and the euro sign,
    // which ISO-8859-1 does not have, becomes a question mark.
    body << QString(1500, u'x') << QStringLiteral("Umlaute: äöü, Euro: €");
    bench.controls().setBody(body);
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();

    bench.sender.sendTestMail();
    // sendTestMail returns while the mail is still under way; the rest happens in the event loop
    // that the wait below runs.
    QVERIFY(!bench.sender.MailIdle());
    QVERIFY(bench.controls().testMailEnabled()); // the click itself leaves the button enabled
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    const QList<ReceivedMail> mails = m_server->mails();
    QCOMPARE(mails.size(), mailsBefore + 1);
    const ReceivedMail &mail = mails.last();
    QCOMPARE(mail.mailFrom, QStringLiteral("tarvex@example.org"));
    QCOMPARE(mail.recipients, (QStringList{QStringLiteral("ops@example.org"), QStringLiteral("dev@example.org")}));
    const QStringList headers = mail.headerLines();
    // Six headers have known texts and a set order. The seventh is the date, which changes with
    // each run and is therefore checked by pattern.
    QCOMPARE(headers.size(), 7);
    QCOMPARE(headers.mid(0, 6), (QStringList{
        QStringLiteral("From: tarvex@example.org"), QStringLiteral("To: ops@example.org; dev@example.org"),
        QStringLiteral("Subject: Weekly test"), QStringLiteral("Sender: tarvex@example.org"),
        QStringLiteral("Mime-Version: 1.0"), QStringLiteral("Content-Type: text/plain; charset=\"iso-8859-1\"")}));
    // Day and month names must be the English ones and the zone a numeric offset such as +0100,
    // whatever the locale of the machine.
    static const QRegularExpression date(QStringLiteral(
        "^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"));
    QVERIFY2(date.match(headers.at(6)).hasMatch(), qPrintable(headers.at(6)));
    // A test mail adds an empty line and TestMailLine after the body from the controls.
    QCOMPARE(mail.bodyLines(), (QStringList{
        QStringLiteral("Upload report"), QStringLiteral(".dotted line"), QString(1022, u'x'),
        QStringLiteral("Umlaute: äöü, Euro: ?"), QString(), MailSender::TestMailLine}));
    // A line with a single dot ends an SMTP message, so the client doubles a leading dot on the
    // wire. The server takes the extra dot off again, which is why the body above has only one.
    QVERIFY(bench.smtpLog().contains(QStringLiteral("> ..dotted line")));
    // The bench selects no authentication, so the session opens with HELO and contains no AUTH.
    // Each recipient gets its own RCPT command, in the order of the To text.
    QCOMPARE(m_server->sessions().last(),
             (QStringList{QStringLiteral("HELO Tarvex"), QStringLiteral("MAIL FROM:<tarvex@example.org>"),
                          QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    QVERIFY(bench.controls().testMailEnabled());
}

void TestMailSender::recipientsFollowSendTo()
{
    MailBench bench(*m_server);
    // The two semicolons make three parts. Blanks around an address are trimmed, brackets already
    // there are not doubled, and the empty part after the last semicolon still becomes a
    // recipient.
    bench.controls().setText(MailField::SendTo, QStringLiteral(" ops@example.org ;<dev@example.org>;"));
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();
    bench.sender.sendTestMail();
    QVERIFY(waitForSession(sessionsBefore));

    QCOMPARE(CommandsStartingWith(m_server->sessions().last(), QStringLiteral("RCPT")),
             (QStringList{QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("RCPT TO:<>")}));
    const ReceivedMail mail = m_server->mails().value(mailsBefore);
    // aiosmtpd records the empty path of "RCPT TO:<>" as "<>".
    QCOMPARE(mail.recipients, (QStringList{QStringLiteral("ops@example.org"), QStringLiteral("dev@example.org"), QStringLiteral("<>")}));
    // Only the envelope is tidied: the To header repeats the text of the control with its blanks
    // and its last semicolon.
    QCOMPARE(mail.header(QStringLiteral("To")), QStringLiteral(" ops@example.org ;<dev@example.org>;"));
}

void TestMailSender::nonAsciiSubjectIsEncoded()
{
    MailBench bench(*m_server);
    bench.controls().setText(MailField::Subject, QStringLiteral("Prüfung €"));
    const qsizetype mailsBefore = m_server->mails().size();
    bench.sender.sendTestMail();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->mails().size(), mailsBefore + 1, WaitMs);
    // The expected subject is the Base64 form of the Latin-1 bytes, with ? in place of the euro
    // sign. The literal is split after \xfc because the hex escape would otherwise take in the f
    // of "fung".
    QCOMPARE(m_server->mails().last().header(QStringLiteral("Subject")),
             QStringLiteral("=?iso-8859-1?B?%1?=").arg(QString::fromLatin1(QByteArray("Pr\xfc" "fung ?").toBase64())));
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
}

void TestMailSender::errorMailCarriesTheJobLog()
{
    MailBench bench(*m_server);
    const QStringList jobLog{QStringLiteral("#### B E G I N - Backup - 01.02.2025 03:00:00 ####"),
                             QStringLiteral("! Connect failed: Connection refused"),
                             QStringLiteral("#### E N D     - Backup - 01.02.2025 03:00:01 ####")};
    const qsizetype mailsBefore = m_server->mails().size();
    // The verdict true is what starts the mail. Unlike a test mail, an error mail turns the test
    // button off until the sender is idle again.
    bench.sender.ErrorMailCheck(jobLog, true);
    QVERIFY(!bench.sender.MailIdle());
    QVERIFY(!bench.controls().testMailEnabled());
    // The whole body is already in the client when ErrorMailCheck returns: the lines of the
    // controls, an empty line, then the job log.
    QCOMPARE(bench.sender.smtpClient().body(), bench.controls().body() + QStringList{QString()} + jobLog);
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().testMailEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(m_server->mails().size(), mailsBefore + 1, WaitMs);
    const ReceivedMail mail = m_server->mails().last();
    QCOMPARE(mail.header(QStringLiteral("Subject")), MailSender::ErrorMailSubject);
    QCOMPARE(mail.bodyLines(), (QStringList{QStringLiteral("Upload report"), QStringLiteral(".dotted line"), QString()} + jobLog));
}

void TestMailSender::errorMailCheckDecides_data()
{
    QTest::addColumn<Qt::CheckState>("box");
    QTest::addColumn<bool>("runFailed"); // the run's own verdict; the log's words do not decide
    QTest::addColumn<bool>("sends");
    // A mail needs both a failed run and a fully checked box; of the four rows only this one has
    // both.
    QTest::newRow("checked, failed") << Qt::Checked << true << true;
    QTest::newRow("checked, good run") << Qt::Checked << false << false;
    QTest::newRow("unchecked, failed") << Qt::Unchecked << true << false;
    QTest::newRow("grayed, failed") << Qt::PartiallyChecked << true << false;
}

void TestMailSender::errorMailCheckDecides()
{
    QFETCH(Qt::CheckState, box);
    QFETCH(bool, runFailed);
    QFETCH(bool, sends);
    MailBench bench(*m_server);
    // The grayed state is reached through the enabling rules and not set directly, so the row
    // tests the box as it turns gray in use.
    if (box == Qt::PartiallyChecked)
        bench.controls().setText(MailField::SMTPServer, QString()); // grays the box
    else
        bench.controls().setMailEnabled(box);
    QCOMPARE(bench.controls().mailEnabled(), box);
    // In the grayed row the button is off already. Where nothing is sent, the test therefore
    // expects the earlier state and not simply an enabled button.
    const bool buttonBefore = bench.controls().testMailEnabled();

    // The line contains the word "Error", which must not matter: with the box checked and
    // runFailed false, no mail may start.
    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("< 226 Error-free transfer.")}, runFailed);
    QCOMPARE(!bench.sender.MailIdle(), sends);
    QCOMPARE(bench.controls().testMailEnabled(), sends ? false : buttonBefore);
    // When the check declines, it leaves the client untouched, so the body is still empty.
    QCOMPARE(bench.sender.smtpClient().body().isEmpty(), !sends);
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
}

void TestMailSender::authenticationFollowsTheControls_data()
{
    QTest::addColumn<int>("authItem");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("mechanism"); // empty: no authentication
    QTest::addColumn<bool>("success");
    const QString user = QStringLiteral("tester");
    const QString password = QStringLiteral("s3cret-pw");
    const QString ehlo = QStringLiteral("EHLO Tarvex");
    const QString helo = QStringLiteral("HELO Tarvex");
    // The item numbers are 0 for none, 1 for PLAIN, 2 for LOGIN and 3 for CRAM-MD5.
    QTest::newRow("PLAIN") << 1 << user << password << ehlo << QStringLiteral("PLAIN") << true;
    QTest::newRow("LOGIN") << 2 << user << password << ehlo << QStringLiteral("LOGIN") << true;
    QTest::newRow("CRAM-MD5") << 3 << user << password << ehlo << QStringLiteral("CRAM-MD5") << true;
    // A refused login does not stop the mail: the server records one failed attempt, and the mail
    // still arrives, marked as not authenticated.
    QTest::newRow("LOGIN, wrong password") << 2 << user << QStringLiteral("not-the-pw") << ehlo << QStringLiteral("LOGIN") << false;
    QTest::newRow("CRAM-MD5, wrong password") << 3 << user << QStringLiteral("not-the-pw") << ehlo << QStringLiteral("CRAM-MD5") << false;
    // Type, user and password are all needed for a login. With any one of them absent the client
    // greets with HELO and sends no AUTH at all.
    QTest::newRow("type none") << 0 << user << password << helo << QString() << false;
    QTest::newRow("password empty") << 2 << user << QString() << helo << QString() << false;
    QTest::newRow("user empty") << 2 << QString() << password << helo << QString() << false;
}

void TestMailSender::authenticationFollowsTheControls()
{
    QFETCH(int, authItem);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, greeting);
    QFETCH(QString, mechanism);
    QFETCH(bool, success);
    MailBench bench(*m_server);
    bench.controls().setAuthComboBox(authItem);
    bench.controls().setText(MailField::SMTPUser, user);
    bench.controls().setText(MailField::SMTPPassword, password);
    const qsizetype authsBefore = m_server->auths().size();
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();

    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    const QStringList commands = m_server->sessions().last();
    // AUTH is an extension that a server announces in its answer to EHLO, so the greeting shows
    // whether the client meant to log in.
    QCOMPARE(commands.first(), greeting);
    const QList<AuthAttempt> auths = m_server->auths();
    if (mechanism.isEmpty()) {
        QCOMPARE(auths.size(), authsBefore);
        QVERIFY(CommandsStartingWith(commands, QStringLiteral("AUTH")).isEmpty());
    } else {
        QCOMPARE(auths.size(), authsBefore + 1);
        QCOMPARE(auths.last().mechanism, mechanism);
        QCOMPARE(auths.last().success, success);
    }
    QCOMPARE(m_server->mails().size(), mailsBefore + 1); // the server takes mail without login too
    QCOMPARE(m_server->mails().last().authenticated, success);
    // An empty secret is contained in every line, so RevealsSecret would report it for any log.
    // Rows with an empty value therefore skip the check, and the user name is looked for only
    // where a login was tried.
    if (!password.isEmpty())
        QVERIFY(!RevealsSecret(bench.smtpLog(), password));
    if (!user.isEmpty() && !mechanism.isEmpty())
        QVERIFY(!RevealsSecret(bench.smtpLog(), user));
}

void TestMailSender::requestWhileSendingIsDropped()
{
    MailBench bench(*m_server);
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();
    bench.sender.sendTestMail();
    // Changed while the first mail is under way. The mail that arrives must still carry "Weekly
    // test", and no second one with this subject may follow.
    bench.controls().setText(MailField::Subject, QStringLiteral("Second test"));
    bench.sender.sendTestMail();
    // The box is checked and the run failed, so this would send if the sender were idle. A started
    // error mail would also turn the test button off, which the next line rules out.
    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("! Upload failed")}, true);
    QVERIFY(bench.controls().testMailEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().testMailEnabled());
    QVERIFY(waitForSession(sessionsBefore));
    // A request that was queued and not dropped would open its session only after the first mail,
    // so the count waits a little longer.
    QTest::qWait(200);

    QCOMPARE(m_server->sessions().size(), sessionsBefore + 1);
    QCOMPARE(m_server->mails().size(), mailsBefore + 1);
    QCOMPARE(m_server->mails().last().header(QStringLiteral("Subject")), QStringLiteral("Weekly test"));
    // The dropped requests leave the running mail's body alone.
    QCOMPARE(m_server->mails().last().bodyLines().last(), QStringLiteral("Das ist ein Testmail!"));
}

void TestMailSender::failedConnectionEndsTheMail_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("logLine");
    // The three rows fail at successive points: nobody listens on the port, the connection opens
    // but stays silent, and a greeting arrives with another code than 220. Writing the empty
    // greeting sends nothing.
    QTest::newRow("connection refused") << QByteArray() << false << QStringLiteral("! Connection failed: Connection refused");
    QTest::newRow("no greeting") << QByteArray() << true << QStringLiteral("! No greeting from the server in time; mail not sent");
    QTest::newRow("greeting not 220") << QByteArray("421 busy, try later\r\n") << true << QStringLiteral("! Connect failed: the server's greeting is not 220");
}

void TestMailSender::failedConnectionEndsTheMail()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, listening);
    QFETCH(QString, logLine);
    ScriptedSmtpServer scripted(greeting);
    // The scripted server listens in every row. The refused row ignores it and uses a port that
    // was just closed.
    MailBench bench(QStringLiteral("127.0.0.1"), listening ? scripted.portText() : ScriptedSmtpServer::ClosedPortText());
    QSignalSpy idle(&bench.sender, &MailSender::mailIdleChanged);

    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("! Upload failed")}, true);
    QVERIFY(!bench.controls().testMailEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().testMailEnabled());
    // Exactly two changes: busy when the mail starts and idle when it has failed. A third would
    // mean that the end was announced twice.
    QCOMPARE(idle.size(), 2);
    QVERIFY2(bench.smtpLog().contains(logLine), qPrintable(bench.smtpLog().join(u'\n')));
    // A gap timer still running would carry out a step of the dead session later, possibly in the
    // middle of the next mail.
    QVERIFY(!bench.sender.stepGapTimer().isActive());

    // The next mail is not lost.
    bench.sender.sendTestMail();
    QVERIFY(!bench.sender.MailIdle());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
}

void TestMailSender::headerInjectionIsNotSent()
{
    MailBench bench(*m_server);
    // Sent as it stands, the line break would end the address and turn the rest into a header of
    // its own, a Bcc to another recipient.
    bench.controls().setText(MailField::ReplyTo, QStringLiteral("tarvex@example.org\r\nBcc: spy@example.net"));
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();
    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    QVERIFY(bench.smtpLog().contains(QStringLiteral("! Mail not sent: the envelope sender contains a line break")));
    // The address is checked before MAIL FROM is sent, so the server sees only the greeting and an
    // orderly QUIT.
    QCOMPARE(m_server->sessions().last(), (QStringList{QStringLiteral("HELO Tarvex"), QStringLiteral("QUIT")}));
    QCOMPARE(m_server->mails().size(), mailsBefore);
}

void TestMailSender::splitRecipients_data()
{
    QTest::addColumn<QString>("sendTo");
    QTest::addColumn<QStringList>("recipients");
    QTest::newRow("one") << QStringLiteral("ops@example.org") << QStringList{QStringLiteral("ops@example.org")};
    QTest::newRow("blanks and tabs trimmed") << QStringLiteral(" a@x.org ;\tb@x.org\t")
                                              << QStringList{QStringLiteral("a@x.org"), QStringLiteral("b@x.org")};
    QTest::newRow("trailing separator") << QStringLiteral("a@x.org;") << QStringList{QStringLiteral("a@x.org"), QString()};
    QTest::newRow("empty between") << QStringLiteral("a@x.org;;b@x.org")
                                    << QStringList{QStringLiteral("a@x.org"), QString(), QStringLiteral("b@x.org")};
    // Control characters at the ends are trimmed like blanks. The literal is split because the hex
    // escape would otherwise take in the a of the address.
    QTest::newRow("control characters trimmed") << QStringLiteral("\x01" "a@x.org\x1f")
                                                 << QStringList{QStringLiteral("a@x.org")};
    // Empty text yields one empty recipient and not an empty list.
    QTest::newRow("empty text") << QString() << QStringList{QString()};
}

void TestMailSender::splitRecipients()
{
    QFETCH(QString, sendTo);
    QFETCH(QStringList, recipients);
    MailBench bench;
    bench.controls().setText(MailField::SendTo, sendTo);
    // rcptName gives access to the client's own list. The address put there must be gone
    // afterwards, which shows that SplitRecipients replaces the list and does not add to it.
    bench.sender.smtpClient().rcptName() = QStringList{QStringLiteral("left@over.org")};
    bench.sender.SplitRecipients(sendTo);
    QCOMPARE(bench.sender.smtpClient().rcptName(), recipients);
}

void TestMailSender::bodyCutsLongLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("handedOver");
    // The limit is 1022 characters: a line of 1022 passes whole, and one of 1023 loses its last
    // character. The rest is dropped and not moved to a further line, as the count of two lines in
    // the test shows.
    QTest::newRow("short") << 10 << 10;
    QTest::newRow("1022") << 1022 << 1022;
    QTest::newRow("1023") << 1023 << 1022;
    QTest::newRow("1500") << 1500 << 1022;
}

void TestMailSender::bodyCutsLongLines()
{
    QFETCH(int, length);
    QFETCH(int, handedOver);
    SmtpClient client;
    client.setBody(QStringList{QStringLiteral("first"), QString(length, u'y')});
    QCOMPARE(client.body(), (QStringList{QStringLiteral("first"), QString(handedOver, u'y')}));
}

void TestMailSender::smtpLogKeepsTheLastLines()
{
    MailBench bench;
    // The log keeps the cap plus one line. Of 250 lines, 50 to 250 remain, which is 201, so the
    // cap stands at 200.
    for (int n = 1; n <= 250; ++n)
        bench.sender.SmtpClientDisplay(QStringLiteral("< line %1").arg(n));
    QCOMPARE(bench.smtpLog().size(), MailSender::SmtpLogCap + 1);
    QCOMPARE(bench.smtpLog().first(), QStringLiteral("< line 50"));
    QCOMPARE(bench.smtpLog().last(), QStringLiteral("< line 250"));
}

void TestMailSender::enablingRulesFollowTheServer()
{
    MailBench bench;
    MailControls &c = bench.controls();
    // The bench fills in recipients. Without them the button has to stay off even once server and
    // port are set, which is tested further down.
    c.setText(MailField::SendTo, QString());
    // A failed check inside the lambda leaves only the lambda. The test is marked as failed but
    // goes on with the lines after the call.
    auto checkOff = [&] {
        QCOMPARE(c.mailFieldColour(), FieldColour::ButtonFace);
        QVERIFY(!c.mailGroupEnabled());
        QVERIFY(c.mailEnabledAllowGrayed());
        QCOMPARE(c.mailEnabled(), Qt::PartiallyChecked);
        QVERIFY(!c.testMailEnabled());
    };
    checkOff(); // no server

    c.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
    checkOff(); // port still empty
    // The group opens only when both server and port have text; the recipients matter for the test
    // button alone.
    c.setText(MailField::SMTPPort, QStringLiteral("25"));
    QCOMPARE(c.mailFieldColour(), FieldColour::Window);
    QVERIFY(c.mailGroupEnabled());
    QVERIFY(!c.mailEnabledAllowGrayed());
    QCOMPARE(c.mailEnabled(), Qt::Unchecked); // a grayed box becomes unchecked
    QVERIFY(!c.testMailEnabled());           // no recipients yet
    c.setText(MailField::SendTo, QStringLiteral("ops@example.org"));
    QVERIFY(c.testMailEnabled());

    c.setMailEnabled(Qt::Checked);
    c.setText(MailField::SMTPUser, QStringLiteral("someone"));
    QCOMPARE(c.mailEnabled(), Qt::Checked); // stays checked while a server is set
    // Clearing the server grays even a checked box, and the check mark is not remembered for when
    // a server is entered again.
    c.setText(MailField::SMTPServer, QString());
    checkOff();
    c.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
    QCOMPARE(c.mailEnabled(), Qt::Unchecked); // error mail stays off until checked again
    // The button depends on server, port and recipients, not on the box, so a test mail is
    // possible while error mail is off.
    QVERIFY(c.testMailEnabled());
}

void TestMailSender::everyChangeIsSaved()
{
    MailBench bench;
    MailControls &c = bench.controls();
    // Loads the setup again at each call, so the comparisons see what was saved and not what the
    // controls hold.
    const auto stored = [&] { return bench.settings.LoadMailSetup(); };
    c.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
    c.setText(MailField::SMTPPort, QStringLiteral("587"));
    // Compares the whole setup, so a change to one field must not disturb the others; the same
    // comparison closes the test.
    QCOMPARE(stored(), c.toMailSetup());
    c.setText(MailField::SMTPUser, QStringLiteral("someone"));
    QCOMPARE(stored().User, QStringLiteral("someone"));
    c.setText(MailField::SMTPPassword, QStringLiteral("pa55"));
    QCOMPARE(stored().PW, QStringLiteral("pa55"));
    c.setAuthComboBox(3);
    QCOMPARE(stored().authtype, 3);
    c.setText(MailField::SendTo, QStringLiteral("a@x.org;b@x.org"));
    QCOMPARE(stored().sendto, QStringLiteral("a@x.org;b@x.org"));
    c.setText(MailField::ReplyTo, QStringLiteral("me@x.org"));
    QCOMPARE(stored().replyto, QStringLiteral("me@x.org"));
    c.setText(MailField::Subject, QStringLiteral("Nightly"));
    QCOMPARE(stored().subject, QStringLiteral("Nightly"));
    c.setBody(QStringList{QStringLiteral("only line")});
    QCOMPARE(stored().Body, QStringList{QStringLiteral("only line")});
    c.setMailEnabled(Qt::Checked);
    QVERIFY(stored().enabled);
    c.setMailEnabled(Qt::Unchecked);
    QVERIFY(!stored().enabled);
    QCOMPARE(stored(), c.toMailSetup());
}

void TestMailSender::loadingPutsSettingsIntoControls()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvex.ini"));
    {
        // There is no settings file yet, so the values checked below are the defaults. Loading
        // must not create the file, although a change to a control normally saves at once.
        MailControls fresh{SettingsFile(path)};
        fresh.LoadMailSetup();
        QVERIFY2(!QFile::exists(path), "loading writes nothing");
        const MailControls &c = fresh;
        QCOMPARE(c.text(MailField::SMTPPort), QStringLiteral("25"));
        QCOMPARE(c.AuthComboBox(), 2);
        QCOMPARE(c.text(MailField::Subject), QStringLiteral("Tarvex (error-mail)"));
        QCOMPARE(c.mailEnabled(), Qt::PartiallyChecked); // no server: grayed
        QVERIFY(!c.mailGroupEnabled());
    }
    // Port and subject keep the defaults of MailSetup. The group is expected to be enabled after
    // loading, which needs a port, so the default has to survive the way through the file.
    MailSetup setup;
    setup.Host = QStringLiteral("mail.example.org");
    setup.User = QStringLiteral("someone");
    setup.PW = QStringLiteral("pa55");
    setup.authtype = 1;
    setup.sendto = QStringLiteral("ops@example.org");
    setup.replyto = QStringLiteral("me@example.org");
    setup.Body = QStringList{QStringLiteral("one"), QStringLiteral("two")};
    setup.enabled = true;
    SettingsFile(path).SaveMailSetup(setup);
    // The raw bytes are kept to compare the file before and after loading. Filling the controls
    // must not save, or even a harmless rewrite would show up here.
    const QByteArray before = [&] { QFile f(path); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }();

    MailControls controls{SettingsFile(path)};
    controls.LoadMailSetup();
    QCOMPARE(controls.toMailSetup(), setup);
    QVERIFY(controls.mailGroupEnabled());
    QVERIFY(controls.testMailEnabled());
    QVERIFY(!controls.settingsLoading());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);

    // While this flag is set, changes reach the control but not the file, so the stored subject
    // stays the old one.
    controls.setSettingsLoading(true);
    controls.setText(MailField::Subject, QStringLiteral("not stored"));
    QCOMPARE(SettingsFile(path).LoadMailSetup().subject, setup.subject);
}

void TestMailSender::saveFailureIsReported()
{
    MailBench bench;
    QSignalSpy failed(&bench.controls(), &MailControls::saveFailed);
    bench.controls().setText(MailField::Subject, QStringLiteral("first"));
    QCOMPARE(failed.size(), 0);
    {
        // The folder is read-only for this block alone, so just the change to "second" meets the
        // failure.
        const ReadOnlyFolder readOnly(bench.dir.path());
        bench.controls().setText(MailField::Subject, QStringLiteral("second"));
    }
    // One failed save gives one signal, which carries the message with the path. The file still
    // holds the last text that could be saved.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("In %1 kann nicht geschrieben werden").arg(bench.settings.path()));
    QCOMPARE(bench.settings.LoadMailSetup().subject, QStringLiteral("first"));
}

void TestMailSender::realDelays()
{
    MailBench bench(*m_server);
    // Replaces the short delays of the bench with the defaults of MailTimings, the only place in
    // these tests that uses them.
    bench.sender.setTimings(MailTimings());
    bench.controls().setAuthComboBox(2);
    bench.controls().setText(MailField::SMTPUser, m_server->user());
    bench.controls().setText(MailField::SMTPPassword, m_server->password());
    const qsizetype sessionsBefore = m_server->sessions().size();
    QElapsedTimer clock;
    clock.start();
    bench.sender.sendTestMail();
    QVERIFY(QTest::qWaitFor([&] { return bench.smtpLog().contains(QStringLiteral("> AUTH LOGIN")); }, WaitMs));
    // Only lower bounds are checked on the clock, since a busy machine may take longer but must
    // not be faster. The wait for the idle sender sets the upper limit at 20 seconds.
    QVERIFY(clock.elapsed() >= 2000); // step 2 comes two seconds after the greeting
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), 20000);
    QVERIFY(clock.elapsed() >= 9000);
    QVERIFY(waitForSession(sessionsBefore));
    // With a login the session starts with EHLO. The server does not record the lines that answer
    // AUTH LOGIN as commands, so MAIL follows directly.
    QCOMPARE(m_server->sessions().last(),
             (QStringList{QStringLiteral("EHLO Tarvex"), QStringLiteral("AUTH LOGIN"), QStringLiteral("MAIL FROM:<tarvex@example.org>"),
                          QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    QVERIFY(m_server->mails().last().authenticated);
}

void TestMailSender::silenceAfterTheGreetingEndsTheMail()
{
    ScriptedSmtpServer mute(QByteArray("220 hello, then silence\r\n"));
    MailBench bench(QStringLiteral("127.0.0.1"), mute.portText());
    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("! Upload failed")}, true);
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().testMailEnabled());
    // HELO goes out after the greeting, but MAIL must not follow while HELO is unanswered. The
    // wait ends in a "failed" line, and the client closes the connection itself.
    QVERIFY(mute.received().startsWith("HELO Tarvex\r\n"));
    QVERIFY(!mute.received().contains("MAIL"));
    QVERIFY2(LastLineSaysFailed(bench.smtpLog()), qPrintable(bench.smtpLog().last()));
    QTRY_VERIFY_WITH_TIMEOUT(mute.callerClosed(), WaitMs);
}

// Each command is answered after 1 s, more than twice the longest gap of the sequence: each step
// waits for the reply of the one before, and the mail arrives whole.
void TestMailSender::slowServerGetsTheWholeMail()
{
    ScriptedSmtpServer slow(QByteArray("220 slow server\r\n"));
    slow.answerCommandsAfter(1000);
    MailBench bench(QStringLiteral("127.0.0.1"), slow.portText());
    // Same gaps as in the bench, with the last value raised from 3000 to 10000.
    bench.sender.setTimings(MailTimings{100, 100, 400, 1500, 10000});
    bench.controls().setText(MailField::SendTo, QStringLiteral("ops@example.org"));
    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), 40000);

    // Compares every byte the client sent, so a command that is lost, repeated or out of order
    // shows up. The message is the server's own copy with its line ends, followed by the lone dot.
    QCOMPARE(slow.received(), QByteArray("HELO Tarvex\r\nMAIL FROM:<tarvex@example.org>\r\nRCPT TO:<ops@example.org>\r\n"
                                         "DATA\r\n") + slow.message() + ".\r\nQUIT\r\n");
    // The scripted server stores lines as they come and does not remove the doubled dot, unlike
    // the SMTP test server.
    QVERIFY(slow.message().endsWith("\r\nUpload report\r\n..dotted line\r\n\r\nDas ist ein Testmail!\r\n"));
    QVERIFY(slow.message().startsWith("From: tarvex@example.org\r\n"));
    // Lines starting with "! " are the client's own notices, so none may appear in a mail that
    // went well.
    for (const QString &line : bench.smtpLog())
        QVERIFY2(!line.startsWith(QStringLiteral("! ")), qPrintable(line));
    QVERIFY(bench.controls().testMailEnabled());
}

// A server that answers HELO with one line without end: the session ends at the line bound,
// and what the client holds stays small whatever the server sends.
void TestMailSender::endlessReplyEndsTheMail()
{
    // 256 MiB is far more than the client may read, and eight times the growth in memory that the
    // end of the test permits.
    constexpr qint64 offered = qint64(256) * 1024 * 1024;
    ScriptedSmtpServer endless(QByteArray("220 hello\r\n"));
    endless.answerWithEndlessLine(offered);
    MailBench bench(QStringLiteral("127.0.0.1"), endless.portText());
    // Measured before the mail starts, so that only growth during the endless reply counts and not
    // what the test process already holds.
    const qint64 residentBefore = ResidentKiB();

    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().testMailEnabled());
    QVERIFY(bench.smtpLog().contains(QStringLiteral("> HELO Tarvex")));
    QVERIFY2(LastLineSaysFailed(bench.smtpLog()), qPrintable(bench.smtpLog().last()));
    QTRY_VERIFY_WITH_TIMEOUT(endless.callerClosed(), WaitMs);
    // If the server had sent all it had to offer, the end could not be put down to the client.
    QVERIFY2(endless.endlessBytesSent() < offered, "the client closed the connection");
    const qint64 grownKiB = ResidentKiB() - residentBefore;
    QVERIFY2(grownKiB < 32 * 1024, qPrintable(QStringLiteral("memory grew by %1 KiB").arg(grownKiB)));
}

void TestMailSender::openSessionIsClosedWithQuit()
{
    MailBench bench(*m_server);
    // The test connects the sender's own client directly, which leaves a session open that the
    // sender did not start.
    SmtpClient &client = bench.sender.smtpClient();
    QSignalSpy connected(&client, &SmtpClient::finished);
    client.setHost(m_server->host());
    client.setPort(m_server->portText());
    QVERIFY(client.Connect());
    QVERIFY(connected.wait(WaitMs));
    QVERIFY(connected.first().first().toBool());
    // Noted after the connection is up. A session is recorded when it ends, so the open one is not
    // counted yet and two more must follow: the old one, then that of the mail.
    const qsizetype sessionsBefore = m_server->sessions().size();
    const qsizetype mailsBefore = m_server->mails().size();

    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->sessions().size(), sessionsBefore + 2, WaitMs);
    // The first connection sent no command but QUIT, so the sender closed it properly before it
    // opened a new one.
    QCOMPARE(m_server->sessions().at(sessionsBefore), QStringList{QStringLiteral("QUIT")});
    QCOMPARE(m_server->sessions().at(sessionsBefore + 1).first(), QStringLiteral("HELO Tarvex"));
    QCOMPARE(m_server->mails().size(), mailsBefore + 1);
    const QStringList log = bench.smtpLog();
    QVERIFY(log.indexOf(QStringLiteral("> QUIT")) < log.indexOf(QStringLiteral("> HELO Tarvex")));
}

void TestMailSender::mailboxHeadersParseBack_data()
{
    QTest::addColumn<QString>("replyTo");
    QTest::addColumn<QString>("sendTo");
    QTest::addColumn<QStringList>("from"); // "name|address", as Python reads the header back
    QTest::addColumn<QStringList>("to");
    QTest::addColumn<QStringList>("recipients");
    const QString ops = QStringLiteral("ops@example.org");
    // In the expected lists, u'|' + ops stands for a mailbox without a name.
    QTest::newRow("umlauts in the name") << QStringLiteral("Jürgen Müller <jm@example.org>") << ops
                                         << QStringList{QStringLiteral("Jürgen Müller|jm@example.org")}
                                         << QStringList{u'|' + ops} << QStringList{ops};
    // A comma inside quotes belongs to the name and one outside separates mailboxes, so the To
    // text gives three recipients. The quotes are gone when the name is read back.
    QTest::newRow("quoted name with a comma, several recipients")
        << QStringLiteral("\"Müller, Jürgen\" <jm@example.org>")
        << QStringLiteral("Jürgen Müller <jm@example.org>, ops@example.org, \"Weiß, Anna\" <anna@example.org>")
        << QStringList{QStringLiteral("Müller, Jürgen|jm@example.org")}
        << QStringList{QStringLiteral("Jürgen Müller|jm@example.org"), u'|' + ops, QStringLiteral("Weiß, Anna|anna@example.org")}
        << QStringList{QStringLiteral("jm@example.org"), ops, QStringLiteral("anna@example.org")};
    // An encoded word in a header may have 75 characters at most, so this name needs several. Read
    // back, they must join to the same name, with no blank lost or added.
    const QString longName = QStringLiteral("Jürgen Müller-Lüdenscheidt von und zu Großbrüchenbach am Überlinger See");
    QTest::newRow("long name in several words") << longName + QStringLiteral(" <jm@example.org>") << ops
                                                << QStringList{longName + QStringLiteral("|jm@example.org")}
                                                << QStringList{u'|' + ops} << QStringList{ops};
    // The signs _, = and ? have a meaning of their own inside an encoded word, so they must be
    // encoded to come back as typed.
    QTest::newRow("signs that need encoding") << QStringLiteral("Ärger_=?Büro? <jm@example.org>") << ops
                                              << QStringList{QStringLiteral("Ärger_=?Büro?|jm@example.org")}
                                              << QStringList{u'|' + ops} << QStringList{ops};
    QTest::newRow("ASCII name") << QStringLiteral("Tarvex Robot <tarvex@example.org>") << ops
                                << QStringList{QStringLiteral("Tarvex Robot|tarvex@example.org")}
                                << QStringList{u'|' + ops} << QStringList{ops};
}

void TestMailSender::mailboxHeadersParseBack()
{
    QFETCH(QString, replyTo);
    QFETCH(QString, sendTo);
    QFETCH(QStringList, from);
    QFETCH(QStringList, to);
    QFETCH(QStringList, recipients);
    MailBench bench(*m_server);
    bench.controls().setText(MailField::ReplyTo, replyTo);
    bench.controls().setText(MailField::SendTo, sendTo);
    const qsizetype mailsBefore = m_server->mails().size();
    bench.sender.sendTestMail();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->mails().size(), mailsBefore + 1, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);

    const ReceivedMail mail = m_server->mails().last();
    // section(u'|', 1) takes what follows the first |, so the envelope must hold the bare address
    // without the name.
    QCOMPARE(mail.mailFrom, from.first().section(u'|', 1));
    QCOMPARE(mail.recipients, recipients);
    // 998 characters is the longest line a mail may have, not counting CR LF. The conversion to
    // Latin-1 and back would turn any character outside that set into another one and so fail the
    // comparison.
    for (const QString &header : mail.headerLines())
        QVERIFY2(header.size() <= 998 && QString::fromLatin1(header.toLatin1()) == header, qPrintable(header));
    const QJsonObject parsed = MailboxesParsedByPython(mail.data);
    // An empty object means that the script did not start, hung or gave no usable output, so the
    // test fails here and not with a misleading difference in the lists.
    QVERIFY2(!parsed.isEmpty(), "python3 read the message");
    QCOMPARE(Mailboxes(parsed, QStringLiteral("From")), from);
    QCOMPARE(Mailboxes(parsed, QStringLiteral("Sender")), from);
    QCOMPARE(Mailboxes(parsed, QStringLiteral("To")), to);
    // Python's parser is lenient and can return a mailbox from a malformed header, noting the flaw
    // as a defect. Matching names alone would not show that.
    for (const QString &header : {QStringLiteral("From"), QStringLiteral("Sender"), QStringLiteral("To")})
        QCOMPARE(parsed.value(header + QStringLiteral("-defects")).toArray().size(), 0);
}

void TestMailSender::mailGoesOverTls_data()
{
    TlsMailServers::AddSecurityRows();
}

// With a pinned self-signed certificate the mail goes over TLS, logged in (the server allows
// AUTH only over TLS), with the same texts as a plain one.
void TestMailSender::mailGoesOverTls()
{
    QFETCH(MailSecurity, security);
    QFETCH(SmtpTestTls, tls);
    SmtpTestServer &server = m_tls.server(tls);
    MailBench bench(server);
    // The pin is the fingerprint of the certificate that both TLS servers present, so the
    // self-signed certificate is accepted.
    setUpForTls(bench, security, m_tls.certificate.fingerprint);
    QSignalSpy rejected(&bench.sender, &MailSender::testMailCertificateRejected);
    const qsizetype mailsBefore = server.mails().size();
    const qsizetype sessionsBefore = server.sessions().size();

    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions().size(), sessionsBefore + 1, WaitMs);

    QCOMPARE(server.mails().size(), mailsBefore + 1);
    const ReceivedMail mail = server.mails().last();
    QVERIFY(mail.encrypted);
    QVERIFY(mail.authenticated);
    QCOMPARE(mail.header(QStringLiteral("Subject")), QStringLiteral("Weekly test"));
    QCOMPARE(mail.bodyLines(), (QStringList{QStringLiteral("Upload report"), QStringLiteral(".dotted line"), QString(),
                                            MailSender::TestMailLine}));
    // After STARTTLS the client has to greet again, because what the server announced before
    // encryption no longer counts. With TLS from the first byte one EHLO is enough.
    const QStringList hello = security == MailSecurity::StartTls
        ? QStringList{QStringLiteral("EHLO Tarvex"), QStringLiteral("STARTTLS"), QStringLiteral("EHLO Tarvex")}
        : QStringList{QStringLiteral("EHLO Tarvex")};
    QCOMPARE(server.sessions().last(),
             (hello + QStringList{QStringLiteral("AUTH LOGIN"), QStringLiteral("MAIL FROM:<tarvex@example.org>"),
                                  QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                                  QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    // A certificate that matches the pin must not be reported for a decision.
    QCOMPARE(rejected.size(), 0);
    QVERIFY(!RevealsSecret(bench.smtpLog(), QStringLiteral("s3cret-pw")));
}

void TestMailSender::refusedCertificateEndsTheMail_data()
{
    TlsMailServers::AddSecurityColumns();
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("testMail");
    const QString otherPin = TlsMailServers::OtherFingerprint;
    // The rows mix both kinds of TLS, both kinds of mail, and an empty or a different pin. The
    // outcome for the mail is the same; only the signal depends on testMail.
    QTest::newRow("Testmail, STARTTLS, no pin") << MailSecurity::StartTls << SmtpTestTls::StartTls << QString() << true;
    QTest::newRow("Testmail, TLS, another pin") << MailSecurity::Tls << SmtpTestTls::Implicit << otherPin << true;
    QTest::newRow("error mail, STARTTLS, another pin") << MailSecurity::StartTls << SmtpTestTls::StartTls << otherPin << false;
    QTest::newRow("error mail, TLS, no pin") << MailSecurity::Tls << SmtpTestTls::Implicit << QString() << false;
}

// No mail and no login; the log ends on the "failed" line with the fingerprint, and only a
// Testmail hands the certificate on to be trusted.
void TestMailSender::refusedCertificateEndsTheMail()
{
    QFETCH(MailSecurity, security);
    QFETCH(SmtpTestTls, tls);
    QFETCH(QString, pin);
    QFETCH(bool, testMail);
    SmtpTestServer &server = m_tls.server(tls);
    MailBench bench(server);
    setUpForTls(bench, security, pin);
    QSignalSpy rejected(&bench.sender, &MailSender::testMailCertificateRejected);
    const qsizetype mailsBefore = server.mails().size();
    const qsizetype authsBefore = server.auths().size();

    if (testMail)
        bench.sender.sendTestMail();
    else
        bench.sender.ErrorMailCheck(QStringList{QStringLiteral("! Upload failed")}, true);
    // The refusal comes later, during the handshake, so the mail counts as started when the call
    // returns.
    QVERIFY(!bench.sender.MailIdle());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().testMailEnabled());

    const QStringList log = bench.smtpLog();
    QVERIFY2(LastLineSaysFailed(log), qPrintable(log.join(u'\n')));
    // The fingerprint in the line is that of the server's certificate, not the pin that was set.
    QVERIFY2(log.last().contains(m_tls.certificate.fingerprint), qPrintable(log.last()));
    QCOMPARE(rejected.size(), testMail ? 1 : 0);
    // The signal must carry the certificate itself; its fingerprint is computed again here and
    // compared with the server's.
    if (testMail)
        QCOMPARE(CertificateFingerprint(rejected.first().first().value<QSslCertificate>()), m_tls.certificate.fingerprint);
    // Gives the server time to record a mail or login that should not have come, before the counts
    // are compared.
    QTest::qWait(200);
    QCOMPARE(server.mails().size(), mailsBefore);
    QCOMPARE(server.auths().size(), authsBefore);
}

// STARTTLS set, the server does not offer it: the mail is not sent, and neither the login nor
// the envelope crosses in the clear.
void TestMailSender::serverWithoutStartTlsGetsNothingInTheClear()
{
    MailBench bench(*m_server);
    // The pin can stay empty, since the session ends before any certificate is presented.
    setUpForTls(bench, MailSecurity::StartTls, QString());
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype authsBefore = m_server->auths().size();
    const qsizetype sessionsBefore = m_server->sessions().size();

    bench.sender.sendTestMail();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    // EHLO is the only command: the client finds no STARTTLS in the answer and closes at once,
    // without a QUIT.
    QCOMPARE(m_server->sessions().last(), QStringList{QStringLiteral("EHLO Tarvex")});
    QCOMPARE(m_server->mails().size(), mailsBefore);
    QCOMPARE(m_server->auths().size(), authsBefore);
    const QStringList log = bench.smtpLog();
    QVERIFY2(LastLineSaysFailed(log), qPrintable(log.join(u'\n')));
    QCOMPARE(log.last(), QStringLiteral("! STARTTLS failed: the server does not offer it; session closed, nothing sent in the clear"));
}

void TestMailSender::securitySettingsAreSavedAndLoaded()
{
    MailBench bench;
    MailControls &c = bench.controls();
    QSignalSpy securityChanged(&c, &MailControls::securityChanged);
    QSignalSpy fingerprintChanged(&c, &MailControls::fingerprintChanged);
    c.setSecurity(MailSecurity::StartTls);
    // Setting the same value again must not emit securityChanged, so the count below stays at one.
    c.setSecurity(MailSecurity::StartTls);
    c.setFingerprint(m_tls.certificate.fingerprint);
    QCOMPARE(securityChanged.size(), 1);
    QCOMPARE(fingerprintChanged.size(), 1);
    QCOMPARE(bench.settings.LoadMailSetup().Security, MailSecurity::StartTls);
    QCOMPARE(bench.settings.LoadMailSetup().Fingerprint, m_tls.certificate.fingerprint);
    c.setSecurity(MailSecurity::Tls);
    QCOMPARE(bench.settings.LoadMailSetup().Security, MailSecurity::Tls);

    // A second set of controls on the same settings starts out fresh, so what it shows after
    // loading can only come from the stored values.
    MailControls loaded(bench.settings);
    loaded.LoadMailSetup();
    QCOMPARE(loaded.security(), MailSecurity::Tls);
    QCOMPARE(loaded.fingerprint(), m_tls.certificate.fingerprint);
    QCOMPARE(loaded.toMailSetup(), c.toMailSetup());
}

// One sender, one client: a mail after one over TLS may be plain and the next encrypted again.
void TestMailSender::eachMailTakesTheSecurityOfItsStart()
{
    MailBench bench(*m_server);
    // Login and pin stay set for all three mails, and only security and port change in the loop.
    // The pin must not get in the way of the plain mail.
    setUpForTls(bench, MailSecurity::None, m_tls.certificate.fingerprint);
    // Plain comes between the two kinds of TLS, so both changes are covered: from encrypted to
    // plain and back again.
    const std::pair<MailSecurity, SmtpTestServer *> mails[] = {
        {MailSecurity::Tls, m_tls.implicitTls.get()},
        {MailSecurity::None, m_server.get()},
        {MailSecurity::StartTls, m_tls.startTls.get()},
    };
    for (const auto &[security, server] : mails) {
        const qsizetype mailsBefore = server->mails().size();
        bench.controls().setSecurity(security);
        bench.controls().setText(MailField::SMTPPort, server->portText());
        bench.sender.sendTestMail();
        QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(server->mails().size(), mailsBefore + 1, WaitMs);
        // The server's view decides: the mail is encrypted in the first and third pass and plain
        // in the second. Encryption left over from the mail before would fail here.
        QCOMPARE(server->mails().last().encrypted, security != MailSecurity::None);
        QVERIFY(server->mails().last().authenticated);
    }
}

// Runs on a QCoreApplication, so timers and sockets have their event loop but no display is
// needed.
QTEST_GUILESS_MAIN(TestMailSender)
#include "tst_mailsender.moc"
