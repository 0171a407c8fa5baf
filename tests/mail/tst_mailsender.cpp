#include "logsecrets.h"
#include "mailbench.h"
#include "scriptedsmtpserver.h"
#include "unprivileged.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr int WaitMs = MailBench::WaitMs;

QStringList CommandsStartingWith(const QStringList &commands, const QString &verb)
{
    QStringList matching;
    for (const QString &command : commands) {
        if (command.startsWith(verb))
            matching << command;
    }
    return matching;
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
    void headerInjectionIsNotSent();
    void splitRecipients_data();
    void splitRecipients();
    void getDataCutsLongLines_data();
    void getDataCutsLongLines();
    void smtpLogKeepsTheLastLines();
    void enablingRulesFollowTheServer();
    void everyChangeIsSaved();
    void loadingPutsSettingsIntoControls();
    void saveFailureIsReported();
    void realDelays();

private:
    // Waits until the server has seen the end of one more session than before.
    bool waitForSession(qsizetype sessionsBefore)
    {
        return QTest::qWaitFor([&] { return m_server->sessions().size() > sessionsBefore; }, WaitMs);
    }
    std::unique_ptr<SmtpTestServer> m_server;
};

void TestMailSender::initTestCase()
{
    m_server = std::make_unique<SmtpTestServer>();
    QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
}

void TestMailSender::testMailReachesTheServer()
{
    MailBench bench(*m_server);
    QStringList body = bench.controls().Body();
    body << QString(1500, u'x') << QStringLiteral("Umlaute: äöü, Euro: €");
    bench.controls().setBody(body);
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();

    bench.sender.BitBtn8Click();
    QVERIFY(!bench.sender.MailIdle());
    QVERIFY(bench.controls().BitBtn8Enabled()); // the click itself leaves the button enabled
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    const QList<ReceivedMail> mails = m_server->mails();
    QCOMPARE(mails.size(), mailsBefore + 1);
    const ReceivedMail &mail = mails.last();
    QCOMPARE(mail.mailFrom, QStringLiteral("tarvex@example.org"));
    QCOMPARE(mail.recipients, (QStringList{QStringLiteral("ops@example.org"), QStringLiteral("dev@example.org")}));
    const QStringList headers = mail.headerLines();
    QCOMPARE(headers.size(), 7);
    QCOMPARE(headers.mid(0, 6), (QStringList{
        QStringLiteral("From: tarvex@example.org"), QStringLiteral("To: ops@example.org; dev@example.org"),
        QStringLiteral("Subject: Weekly test"), QStringLiteral("Sender: tarvex@example.org"),
        QStringLiteral("Mime-Version: 1.0"), QStringLiteral("Content-Type: text/plain; charset=\"iso-8859-1\"")}));
    static const QRegularExpression date(QStringLiteral(
        "^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"));
    QVERIFY2(date.match(headers.at(6)).hasMatch(), qPrintable(headers.at(6)));
    QCOMPARE(mail.bodyLines(), (QStringList{
        QStringLiteral("Upload report"), QStringLiteral(".dotted line"), QString(1022, u'x'),
        QStringLiteral("Umlaute: äöü, Euro: ?"), QString(), MailSender::TestMailLine}));
    QVERIFY(bench.smtpLog().contains(QStringLiteral("> ..dotted line")));
    QCOMPARE(m_server->sessions().last(),
             (QStringList{QStringLiteral("HELO Tarvex"), QStringLiteral("MAIL FROM:<tarvex@example.org>"),
                          QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    QVERIFY(bench.controls().BitBtn8Enabled());
}

void TestMailSender::recipientsFollowSendTo()
{
    MailBench bench(*m_server);
    bench.controls().setText(MailField::SendTo, QStringLiteral(" ops@example.org ;<dev@example.org>;"));
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();
    bench.sender.BitBtn8Click();
    QVERIFY(waitForSession(sessionsBefore));

    QCOMPARE(CommandsStartingWith(m_server->sessions().last(), QStringLiteral("RCPT")),
             (QStringList{QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("RCPT TO:<>")}));
    const ReceivedMail mail = m_server->mails().value(mailsBefore);
    // aiosmtpd records the empty path of "RCPT TO:<>" as "<>".
    QCOMPARE(mail.recipients, (QStringList{QStringLiteral("ops@example.org"), QStringLiteral("dev@example.org"), QStringLiteral("<>")}));
    QCOMPARE(mail.header(QStringLiteral("To")), QStringLiteral(" ops@example.org ;<dev@example.org>;"));
}

void TestMailSender::nonAsciiSubjectIsEncoded()
{
    MailBench bench(*m_server);
    bench.controls().setText(MailField::Subject, QStringLiteral("Prüfung €"));
    const qsizetype mailsBefore = m_server->mails().size();
    bench.sender.BitBtn8Click();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->mails().size(), mailsBefore + 1, WaitMs);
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
    bench.sender.ErrorMailCheck(jobLog);
    QVERIFY(!bench.sender.MailIdle());
    QVERIFY(!bench.controls().BitBtn8Enabled());
    QCOMPARE(bench.controls().MsgMemo(), bench.controls().Body() + QStringList{QString()} + jobLog);
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().BitBtn8Enabled());

    QTRY_COMPARE_WITH_TIMEOUT(m_server->mails().size(), mailsBefore + 1, WaitMs);
    const ReceivedMail mail = m_server->mails().last();
    QCOMPARE(mail.header(QStringLiteral("Subject")), MailSender::ErrorMailSubject);
    QCOMPARE(mail.bodyLines(), (QStringList{QStringLiteral("Upload report"), QStringLiteral(".dotted line"), QString()} + jobLog));
}

void TestMailSender::errorMailCheckDecides_data()
{
    QTest::addColumn<Qt::CheckState>("box");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("sends");
    const QString failed = QStringLiteral("! Upload failed: 553 Could not create file.");
    QTest::newRow("checked, failed") << Qt::Checked << failed << true;
    QTest::newRow("checked, ERROR in a reply") << Qt::Checked << QStringLiteral("< 451 Local ERROR in processing") << true;
    QTest::newRow("checked, word in the job name") << Qt::Checked << QStringLiteral("#### B E G I N - Failed-Uploads - 01.02.2025 03:00:00 ####") << true;
    QTest::newRow("checked, clean run") << Qt::Checked << QStringLiteral("< 226 Transfer complete.") << false;
    QTest::newRow("unchecked, failed") << Qt::Unchecked << failed << false;
    QTest::newRow("grayed, failed") << Qt::PartiallyChecked << failed << false;
}

void TestMailSender::errorMailCheckDecides()
{
    QFETCH(Qt::CheckState, box);
    QFETCH(QString, logLine);
    QFETCH(bool, sends);
    MailBench bench(*m_server);
    if (box == Qt::PartiallyChecked)
        bench.controls().setText(MailField::SMTPServer, QString()); // grays the box
    else
        bench.controls().setCheckBox4(box);
    QCOMPARE(bench.controls().CheckBox4(), box);
    const bool buttonBefore = bench.controls().BitBtn8Enabled();

    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("< 230 Login successful."), logLine});
    QCOMPARE(!bench.sender.MailIdle(), sends);
    QCOMPARE(bench.controls().BitBtn8Enabled(), sends ? false : buttonBefore);
    QCOMPARE(bench.controls().MsgMemo().isEmpty(), !sends);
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
    QTest::newRow("PLAIN") << 1 << user << password << ehlo << QStringLiteral("PLAIN") << true;
    QTest::newRow("LOGIN") << 2 << user << password << ehlo << QStringLiteral("LOGIN") << true;
    QTest::newRow("CRAM-MD5") << 3 << user << password << ehlo << QStringLiteral("CRAM-MD5") << true;
    QTest::newRow("LOGIN, wrong password") << 2 << user << QStringLiteral("not-the-pw") << ehlo << QStringLiteral("LOGIN") << false;
    QTest::newRow("CRAM-MD5, wrong password") << 3 << user << QStringLiteral("not-the-pw") << ehlo << QStringLiteral("CRAM-MD5") << false;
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

    bench.sender.BitBtn8Click();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    const QStringList commands = m_server->sessions().last();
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
    bench.sender.BitBtn8Click();
    bench.controls().setText(MailField::Subject, QStringLiteral("Second test"));
    bench.sender.BitBtn8Click();
    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("! Upload failed")});
    QVERIFY(bench.controls().BitBtn8Enabled());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().BitBtn8Enabled());
    QVERIFY(waitForSession(sessionsBefore));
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
    MailBench bench(QStringLiteral("127.0.0.1"), listening ? scripted.portText() : ScriptedSmtpServer::ClosedPortText());
    QSignalSpy idle(&bench.sender, &MailSender::mailIdleChanged);

    bench.sender.ErrorMailCheck(QStringList{QStringLiteral("! Upload failed")});
    QVERIFY(!bench.controls().BitBtn8Enabled());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(bench.controls().BitBtn8Enabled());
    QCOMPARE(idle.size(), 2);
    QVERIFY2(bench.smtpLog().contains(logLine), qPrintable(bench.smtpLog().join(u'\n')));
    QVERIFY(!bench.sender.Timer3().isActive());

    // The next mail is not lost.
    bench.sender.BitBtn8Click();
    QVERIFY(!bench.sender.MailIdle());
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
}

void TestMailSender::headerInjectionIsNotSent()
{
    MailBench bench(*m_server);
    bench.controls().setText(MailField::ReplyTo, QStringLiteral("tarvex@example.org\r\nBcc: spy@example.net"));
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();
    bench.sender.BitBtn8Click();
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), WaitMs);
    QVERIFY(waitForSession(sessionsBefore));

    QVERIFY(bench.smtpLog().contains(QStringLiteral("! Mail not sent: the envelope sender contains a line break")));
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
    QTest::newRow("control characters trimmed") << QStringLiteral("\x01" "a@x.org\x1f")
                                                 << QStringList{QStringLiteral("a@x.org")};
    QTest::newRow("empty text") << QString() << QStringList{QString()};
}

void TestMailSender::splitRecipients()
{
    QFETCH(QString, sendTo);
    QFETCH(QStringList, recipients);
    MailBench bench;
    bench.controls().setText(MailField::SendTo, sendTo);
    bench.sender.smtpClient().RcptName() = QStringList{QStringLiteral("left@over.org")};
    bench.sender.SplitRecipients();
    QCOMPARE(bench.sender.smtpClient().RcptName(), recipients);
}

void TestMailSender::getDataCutsLongLines_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("handedOver");
    QTest::newRow("short") << 10 << 10;
    QTest::newRow("1022") << 1022 << 1022;
    QTest::newRow("1023") << 1023 << 1022;
    QTest::newRow("1500") << 1500 << 1022;
}

void TestMailSender::getDataCutsLongLines()
{
    QFETCH(int, length);
    QFETCH(int, handedOver);
    MailBench bench;
    bench.controls().setMsgMemo(QStringList{QStringLiteral("first"), QString(length, u'y')});
    QString line;
    bool more = false;
    bench.sender.SmtpClientGetData(1, line, SmtpClient::MaxLineLength, more);
    QVERIFY(more);
    QCOMPARE(line, QStringLiteral("first"));
    bench.sender.SmtpClientGetData(2, line, SmtpClient::MaxLineLength, more);
    QVERIFY(more);
    QCOMPARE(line, QString(handedOver, u'y'));
    bench.sender.SmtpClientGetData(3, line, SmtpClient::MaxLineLength, more);
    QVERIFY(!more);
}

void TestMailSender::smtpLogKeepsTheLastLines()
{
    MailBench bench;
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
    c.setText(MailField::SendTo, QString());
    auto checkOff = [&] {
        QCOMPARE(c.MailFieldColour(), FieldColour::ButtonFace);
        QVERIFY(!c.GroupBox7Enabled());
        QVERIFY(c.CheckBox4AllowGrayed());
        QCOMPARE(c.CheckBox4(), Qt::PartiallyChecked);
        QVERIFY(!c.BitBtn8Enabled());
    };
    checkOff(); // no server

    c.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
    checkOff(); // port still empty
    c.setText(MailField::SMTPPort, QStringLiteral("25"));
    QCOMPARE(c.MailFieldColour(), FieldColour::Window);
    QVERIFY(c.GroupBox7Enabled());
    QVERIFY(!c.CheckBox4AllowGrayed());
    QCOMPARE(c.CheckBox4(), Qt::Unchecked); // a grayed box becomes unchecked
    QVERIFY(!c.BitBtn8Enabled());           // no recipients yet
    c.setText(MailField::SendTo, QStringLiteral("ops@example.org"));
    QVERIFY(c.BitBtn8Enabled());

    c.setCheckBox4(Qt::Checked);
    c.setText(MailField::SMTPUser, QStringLiteral("someone"));
    QCOMPARE(c.CheckBox4(), Qt::Checked); // stays checked while a server is set
    c.setText(MailField::SMTPServer, QString());
    checkOff();
    c.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
    QCOMPARE(c.CheckBox4(), Qt::Unchecked); // error mail stays off until checked again
    QVERIFY(c.BitBtn8Enabled());
}

void TestMailSender::everyChangeIsSaved()
{
    MailBench bench;
    MailControls &c = bench.controls();
    const auto stored = [&] { return bench.settings.LoadMailSetup(); };
    c.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
    c.setText(MailField::SMTPPort, QStringLiteral("587"));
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
    c.setCheckBox4(Qt::Checked);
    QVERIFY(stored().enabled);
    c.setCheckBox4(Qt::Unchecked);
    QVERIFY(!stored().enabled);
    QCOMPARE(stored(), c.toMailSetup());
}

void TestMailSender::loadingPutsSettingsIntoControls()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tarvex.ini"));
    {
        MailSender fresh{SettingsFile(path)};
        fresh.LoadMailSetup();
        QVERIFY2(!QFile::exists(path), "loading writes nothing");
        const MailControls &c = fresh.controls();
        QCOMPARE(c.text(MailField::SMTPPort), QStringLiteral("25"));
        QCOMPARE(c.AuthComboBox(), 2);
        QCOMPARE(c.text(MailField::Subject), QStringLiteral("Tarvex (error-mail)"));
        QCOMPARE(c.CheckBox4(), Qt::PartiallyChecked); // no server: grayed
        QVERIFY(!c.GroupBox7Enabled());
    }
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
    const QByteArray before = [&] { QFile f(path); return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(); }();

    MailSender sender{SettingsFile(path)};
    sender.LoadMailSetup();
    QCOMPARE(sender.controls().toMailSetup(), setup);
    QVERIFY(sender.controls().GroupBox7Enabled());
    QVERIFY(sender.controls().BitBtn8Enabled());
    QVERIFY(!sender.SettingsLoading());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);

    sender.setSettingsLoading(true);
    sender.controls().setText(MailField::Subject, QStringLiteral("not stored"));
    QCOMPARE(SettingsFile(path).LoadMailSetup().subject, setup.subject);
}

void TestMailSender::saveFailureIsReported()
{
    MailBench bench;
    QSignalSpy failed(&bench.sender, &MailSender::saveFailed);
    bench.controls().setText(MailField::Subject, QStringLiteral("first"));
    QCOMPARE(failed.size(), 0);
    {
        const ReadOnlyFolder readOnly(bench.dir.path());
        bench.controls().setText(MailField::Subject, QStringLiteral("second"));
    }
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("In %1 kann nicht geschrieben werden").arg(bench.settings.path()));
    QCOMPARE(bench.settings.LoadMailSetup().subject, QStringLiteral("first"));
}

void TestMailSender::realDelays()
{
    MailBench bench(*m_server);
    bench.sender.setTimings(MailTimings());
    bench.controls().setAuthComboBox(2);
    bench.controls().setText(MailField::SMTPUser, m_server->user());
    bench.controls().setText(MailField::SMTPPassword, m_server->password());
    const qsizetype sessionsBefore = m_server->sessions().size();
    QElapsedTimer clock;
    clock.start();
    bench.sender.BitBtn8Click();
    QVERIFY(QTest::qWaitFor([&] { return bench.smtpLog().contains(QStringLiteral("> AUTH LOGIN")); }, WaitMs));
    QVERIFY(clock.elapsed() >= 2000); // step 2 comes two seconds after the greeting
    QTRY_VERIFY_WITH_TIMEOUT(bench.sender.MailIdle(), 20000);
    QVERIFY(clock.elapsed() >= 9000);
    QVERIFY(waitForSession(sessionsBefore));
    QCOMPARE(m_server->sessions().last(),
             (QStringList{QStringLiteral("EHLO Tarvex"), QStringLiteral("AUTH LOGIN"), QStringLiteral("MAIL FROM:<tarvex@example.org>"),
                          QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    QVERIFY(m_server->mails().last().authenticated);
}

QTEST_GUILESS_MAIN(TestMailSender)
#include "tst_mailsender.moc"
