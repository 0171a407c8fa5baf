/*
 * Drives SmtpClient through whole sessions on the loopback address and checks three views of each:
 * the ends it signals, the log lines it shows and what the server at the other end received. A
 * test puts ClientLog and Ends on a fresh client before connecting, issues one command, waits for
 * the end of that request and only then issues the next, because the client refuses a command
 * while one is running. The mail servers behind m_server and m_tls live as long as the test object
 * and keep adding to their records, so tests note the counts first and compare the growth.
 * Scripted servers are made per test to play refusals, silence and malformed replies. Two tests
 * need no server and check composed header text directly.
 */
#include "mail/smtpclient.h"
#include "tests/mail/logsecrets.h"
#include "tests/mail/scriptedsmtpserver.h"
#include "tests/mail/tlsmailservers.h"
#include "tests/support/smtptestserver.h"

#include <QTest>
#include <QTimeZone>

namespace {

// Upper bound in milliseconds for one wait. The waits poll and return as soon as their condition
// holds, so only a failing test spends the ten seconds. It has to stay well above the reply
// timeouts of 300 and 500 ms set below, or the wait would give up before the client does.
constexpr int WaitMs = 10000;

// Everything the client showed, in order.
class ClientLog {
public:
    // Lines shown before this constructor runs are lost, so a test creates the log before it calls
    // Connect().
    explicit ClientLog(SmtpClient &client)
    {
        QObject::connect(&client, &SmtpClient::protocolLine, &client, [this](const QString &line) { lines << line; });
    }
    // Commands sent appear with the prefix "> " and errors with "! ", which is what the tests
    // match on.
    QStringList lines;
};

// How one exchange of the client ended.
struct End {
    // Tells which command ended. The tests look an end up by this value and not by its position in
    // the list.
    SmtpClient::Request request;
    bool ok;
    Failure failure;
};

// Every end of the client's exchanges, in order.
class Ends {
public:
    explicit Ends(SmtpClient &client)
    {
        // The receiver is m_context and not the client, so the connection dies with this object.
        // connectTo() needs that: its Ends is a local one on a client that lives on and signals
        // further ends after the function has returned.
        QObject::connect(&client, &SmtpClient::finished, &m_context, [this, &client](bool ok, const Failure &failure) {
            // The signal carries only the result, so the request is read from the client inside
            // the handler, before a later command can replace it.
            list << End{client.request(), ok, failure};
        });
    }
    // Waits for one more end than the list holds now. An end that came in before the call does not
    // count, so callers look through the list first.
    bool wait()
    {
        const qsizetype before = list.size();
        // qWaitFor() keeps the event loop running, which the client's signals depend on. A plain
        // sleep would stall the session under test.
        return QTest::qWaitFor([&] { return list.size() > before; }, WaitMs);
    }
    QList<End> list;

private:
    QObject m_context;
};

// Waits until an end of the given request is in the list and hands out its result. The scan starts
// at the front, so an end that arrived earlier counts at once, and with two ends of the same
// request the first one decides. Ends of other requests are skipped, and each of them starts a new
// WaitMs period. On a timeout it returns false and leaves ok as it was.
bool WaitForRequest(Ends &done, SmtpClient::Request request, bool *ok = nullptr)
{
    for (;;) {
        for (const End &end : std::as_const(done.list)) {
            if (end.request == request) {
                if (ok)
                    *ok = end.ok;
                return true;
            }
        }
        // Reached only after a full scan without a match, so no end can be overlooked between the
        // scan and the wait.
        if (!done.wait())
            return false;
    }
}

// Connect() ended failed.
bool ConnectFailed(Ends &done)
{
    // Starts as true, so that only an end that really reports failure makes the function return
    // true. A timeout returns false as well and does not pass for a failed connect.
    bool ok = true;
    return WaitForRequest(done, SmtpClient::Request::Connect, &ok) && !ok;
}

// EHLO, then STARTTLS; true when STARTTLS went out and its request ended failed.
bool StartTlsFailsAfterEhlo(SmtpClient &client, Ends &done)
{
    bool ok = true;
    // The order of the terms is the order of the session: StartTls() is not called before the end
    // of EHLO has arrived. The result of EHLO is not looked at. A StartTls() that returns false,
    // because nothing was sent, makes the whole expression false.
    return client.Ehlo() && WaitForRequest(done, SmtpClient::Request::Ehlo) && client.StartTls()
           && WaitForRequest(done, SmtpClient::Request::StartTls, &ok) && !ok;
}

} // namespace

// Qt Test runs each private slot as a test and calls it once per row of the slot with the same
// name plus "_data". initTestCase() comes first, and if it fails no test runs, so the tests may
// rely on the servers being up.
class TestSmtpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectFailureIsReported_data();
    void connectFailureIsReported();
    void silentServerTimesOut();
    void authenticates_data();
    void authenticates();
    void refusesCommandsWhileBusy();
    void refusesHeaderValuesWithLineBreaks_data();
    void refusesHeaderValuesWithLineBreaks();
    void sendsAddressesInAngleBracketsUnchanged();
    void composesRfc5322Date_data();
    void composesRfc5322Date();
    void leavesOutSenderWhenFromIsBlank_data();
    void leavesOutSenderWhenFromIsBlank();
    void encodesOnlyDisplayNames_data();
    void encodesOnlyDisplayNames();
    void brokenRepliesEndTheSession_data();
    void brokenRepliesEndTheSession();
    void encryptedSessionCarriesTheMail_data();
    void encryptedSessionCarriesTheMail();
    void refusedCertificateEndsTheSession_data();
    void refusedCertificateEndsTheSession();
    void missingStartTlsSendsNothingInTheClear_data();
    void missingStartTlsSendsNothingInTheClear();
    void handshakeWithAPlainServerEnds();

private:
    // Brings a fresh client as far as an accepted greeting, the starting point of most tests.
    bool connectTo(SmtpClient &client, const QString &port);
    // Shared by the tests of this class. Its lists of sessions, mails and login attempts only make
    // sense relative to the counts a test took at its beginning.
    std::unique_ptr<SmtpTestServer> m_server;
    // The servers that speak TLS, together with the certificate they present, whose fingerprint
    // the tests pin or expect in messages.
    TlsMailServers m_tls;
};

void TestSmtpClient::initTestCase()
{
    m_server = std::make_unique<SmtpTestServer>();
    // Port 0 means the server is not listening; its own error text then becomes the failure
    // message.
    QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
    const QString tlsError = m_tls.start();
    QVERIFY2(tlsError.isEmpty(), qPrintable(tlsError));
}

// Uses an Ends of its own, so it also works for callers that have none. A caller that has created
// one already finds the Connect end in it too, which does no harm because WaitForRequest() looks
// for a given request. The sign-on name set here is the one the tests expect after HELO and EHLO.
// Security and pin have to be set before the call, since with implicit TLS the handshake is part
// of connecting.
bool TestSmtpClient::connectTo(SmtpClient &client, const QString &port)
{
    Ends ends(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setSignOn(QStringLiteral("Tarvex"));
    bool ok = false;
    // Connect() returning true only means that the attempt has begun; whether it succeeded is in
    // the end that follows.
    return client.Connect() && WaitForRequest(ends, SmtpClient::Request::Connect, &ok) && ok;
}

// Each row fails at a different stage: at the socket, at the greeting, or at the port text before
// there is anything to connect to. An empty port column means that the test picks the port itself.
void TestSmtpClient::connectFailureIsReported_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("reason"); // empty: the system's words
    // The reason stays empty here because the wording for a refused connection comes from the
    // system and differs between machines.
    QTest::newRow("connection refused") << QByteArray() << true << QString() << QStringLiteral("Connection failed") << QString();
    QTest::newRow("greeting not 220") << QByteArray("554 no service here\r\n") << false << QString()
                                      << QStringLiteral("Connect failed") << QStringLiteral("the server's greeting is not 220");
    QTest::newRow("port not a number") << QByteArray() << false << QStringLiteral("smtp")
                                       << QStringLiteral("Connect failed") << QStringLiteral("invalid port \"smtp\"");
    QTest::newRow("port zero") << QByteArray() << false << QStringLiteral("0")
                               << QStringLiteral("Connect failed") << QStringLiteral("invalid port \"0\"");
}

void TestSmtpClient::connectFailureIsReported()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, closedPort);
    QFETCH(QString, port);
    QFETCH(QString, context);
    QFETCH(QString, reason);
    // Created in each row, also in those that never reach it, because its port is only known once
    // it listens.
    ScriptedSmtpServer scripted(greeting);
    // "connection refused" gets a port nobody listens on and "greeting not 220" gets the scripted
    // server's port. The texts "smtp" and "0" are not empty and go to the client as they are.
    if (port.isEmpty())
        port = closedPort ? ScriptedSmtpServer::ClosedPortText() : scripted.portText();

    SmtpClient client;
    ClientLog log(client);
    Ends ends(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    // The return value is left unchecked; the recorded end decides. Since Ends was connected
    // beforehand, an end signalled from within this call is caught as well.
    client.Connect();
    QVERIFY(ConnectFailed(ends));
    // Gives a second end time to arrive. Without the pause the check for exactly one end could
    // pass simply by being too early.
    QTest::qWait(50);
    QCOMPARE(ends.list.size(), 1);
    QVERIFY(!client.isConnected());
    QVERIFY(!client.isBusy());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! ")));
    QVERIFY(!client.Quit()); // nothing to quit

    // The end says what failed and why, as the "! " line does: nobody needs to read the log.
    const Failure failure = ends.list.first().failure;
    QCOMPARE(failure.context, context);
    // Compared only where the wording is the client's own. The line after it still demands some
    // reason in the other case.
    if (!reason.isEmpty())
        QCOMPARE(failure.reason, reason);
    QVERIFY(!failure.reason.isEmpty());
    // Ties the two ways of reporting together: the failure handed to the program and the last log
    // line must give the same text.
    QCOMPARE(QStringLiteral("! ") + failure.line(), log.lines.last());
}

// No command has been sent yet when the wait begins, so this shows that the reply timeout covers
// the greeting too.
void TestSmtpClient::silentServerTimesOut()
{
    // The braces matter: with round brackets the line would declare a function instead of creating
    // a server.
    ScriptedSmtpServer silent{QByteArray()};
    SmtpClient client;
    client.setReplyTimeout(300);
    Ends ends(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(silent.portText());
    // The call itself succeeds, since the server accepts the connection. The failure follows about
    // 300 ms later as an end of the same request.
    QVERIFY(client.Connect());
    QVERIFY(ConnectFailed(ends));
    QVERIFY(!client.isBusy());
}

// Three mechanisms with two passwords each make six rows. The password in the accepted rows is
// spelled out and has to match the one SmtpTestServer accepts, or those rows fail.
void TestSmtpClient::authenticates_data()
{
    QTest::addColumn<SmtpClient::AuthType>("type");
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    const std::pair<SmtpClient::AuthType, QString> mechanisms[] = {
        {SmtpClient::AuthType::Plain, QStringLiteral("PLAIN")},
        {SmtpClient::AuthType::Login, QStringLiteral("LOGIN")},
        {SmtpClient::AuthType::CramMD5, QStringLiteral("CRAM-MD5")},
    };
    for (const auto &[type, mechanism] : mechanisms) {
        QTest::addRow("%s right password", qPrintable(mechanism)) << type << mechanism << QStringLiteral("s3cret-pw") << true;
        QTest::addRow("%s wrong password", qPrintable(mechanism)) << type << mechanism << QStringLiteral("Wr0ng-guess") << false;
    }
}

// Logs in once per row and compares the client's result with what the server recorded, then
// searches the log for the credentials. A rejected login must leave the session usable, since
// Quit() has to work after it.
void TestSmtpClient::authenticates()
{
    QFETCH(SmtpClient::AuthType, type);
    QFETCH(QString, mechanism);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    // The server is shared, so attempts from earlier rows are already in its list.
    const qsizetype attemptsBefore = m_server->auths().size();
    const qsizetype sessionsBefore = m_server->sessions().size();

    SmtpClient client;
    ClientLog log(client);
    Ends done(client);
    QVERIFY(connectTo(client, m_server->portText()));
    QVERIFY(client.Ehlo());
    bool ok = false;
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Ehlo, &ok));
    QVERIFY(ok);
    client.setUsername(m_server->user());
    client.setPassword(password);
    client.setAuthType(type);
    QVERIFY(client.Auth());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Auth, &ok));
    QCOMPARE(ok, accepted);
    // The session ends before the next test counts the server's sessions.
    QVERIFY(client.Quit());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Quit));
    // Polled because the server records the session on its own side, not necessarily by the time
    // the client has seen the end of QUIT.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->sessions().size(), sessionsBefore + 1, WaitMs);

    const QList<AuthAttempt> attempts = m_server->auths();
    // Exactly one new attempt: the client must not try again after a rejection, and last() below
    // is certain to be the attempt of this row.
    QCOMPARE(attempts.size(), attemptsBefore + 1);
    QCOMPARE(attempts.last().mechanism, mechanism);
    QCOMPARE(attempts.last().user, m_server->user());
    QCOMPARE(attempts.last().success, accepted);

    // PLAIN sends the credentials in the AUTH command itself, so the log shows a mask in their
    // place. The other two mechanisms send them in later answers, and their AUTH line ends after
    // the name.
    QVERIFY(log.lines.contains(QStringLiteral("> AUTH ") + mechanism + (type == SmtpClient::AuthType::Plain ? QStringLiteral(" ********") : QString())));
    // Checked for wrong passwords too, as a mistyped one is often close to the real one. The user
    // name is held back as well.
    QVERIFY(!RevealsSecret(log.lines, password));
    QVERIFY(!RevealsSecret(log.lines, m_server->user()));
}

// The server greets and then says nothing, so EHLO stays open and the client stays busy for the
// rest of the test.
void TestSmtpClient::refusesCommandsWhileBusy()
{
    ScriptedSmtpServer mute(QByteArray("220 hello, then silence\r\n"));
    SmtpClient client;
    ClientLog log(client);
    QVERIFY(connectTo(client, mute.portText()));
    QVERIFY(client.Ehlo());
    QVERIFY(client.isBusy());
    // A refused command returns false at once, is neither queued nor sent, and leaves a "! " line
    // in the log.
    QVERIFY(!client.Auth());
    QVERIFY(!client.Mail());
    QVERIFY(!client.Quit());
    QVERIFY(!client.Connect());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! ")));
    // First waits until EHLO has arrived. Before that, the two checks below would pass on an empty
    // buffer and prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(mute.received().contains("EHLO Tarvex\r\n"), WaitMs);
    QVERIFY(!mute.received().contains("AUTH"));
    QVERIFY(!mute.received().contains("MAIL"));
}

// Each row spoils one of the four values. The breaks differ on purpose of coverage: CR LF, a bare
// LF and a bare CR must all be caught, because a server may take any of them for the end of a
// line.
void TestSmtpClient::refusesHeaderValuesWithLineBreaks_data()
{
    QTest::addColumn<QString>("mailFrom");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("recipient");
    const QString from = QStringLiteral("tarvex@example.org");
    const QString to = QStringLiteral("ops@example.org");
    const QString subject = QStringLiteral("Report");
    QTest::newRow("sender") << from + QStringLiteral("\r\nRCPT TO:<spy@example.net>") << to << subject << to;
    QTest::newRow("to header") << from << to + QStringLiteral("\nBcc: spy@example.net") << subject << to;
    QTest::newRow("subject") << from << to << subject + QStringLiteral("\r\nBcc: spy@example.net") << to;
    QTest::newRow("recipient") << from << to << subject << to + QStringLiteral("\rDATA");
}

// A line break in an address or header would let its rest travel as a further SMTP command or
// header line, so Mail() must refuse the whole mail before it sends its first command.
void TestSmtpClient::refusesHeaderValuesWithLineBreaks()
{
    QFETCH(QString, mailFrom);
    QFETCH(QString, to);
    QFETCH(QString, subject);
    QFETCH(QString, recipient);
    const qsizetype mailsBefore = m_server->mails().size();
    const qsizetype sessionsBefore = m_server->sessions().size();

    SmtpClient client;
    ClientLog log(client);
    Ends done(client);
    QVERIFY(connectTo(client, m_server->portText()));
    QVERIFY(client.Helo());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Helo));
    client.setMailFrom(mailFrom);
    // The same text serves as envelope sender and From header, so the "sender" row spoils both at
    // once.
    client.setHdrFrom(mailFrom);
    client.setHdrTo(to);
    client.setHdrSubject(subject);
    // rcptName() gives access to the client's own list, which is why it can be assigned to.
    client.rcptName() = QStringList{recipient};
    // The refusal comes as the return value, so there is no end of a Mail request to wait for.
    QVERIFY(!client.Mail());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! Mail not sent: ")));
    QVERIFY(log.lines.last().endsWith(QStringLiteral("contains a line break")));
    // The refusal costs only the mail, not the session: QUIT still goes out in the normal way.
    QVERIFY(client.Quit());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Quit));

    QTRY_COMPARE_WITH_TIMEOUT(m_server->sessions().size(), sessionsBefore + 1, WaitMs);
    // The full list of commands is compared. A client that noticed the bad recipient only after
    // sending MAIL FROM would show up here.
    QCOMPARE(m_server->sessions().last(), (QStringList{QStringLiteral("HELO Tarvex"), QStringLiteral("QUIT")}));
    QCOMPARE(m_server->mails().size(), mailsBefore);
}

// One address already has its brackets and another has none; on the wire each must have exactly
// one pair.
void TestSmtpClient::sendsAddressesInAngleBracketsUnchanged()
{
    const qsizetype sessionsBefore = m_server->sessions().size();
    SmtpClient client;
    Ends done(client);
    // Set before connecting, so the test also shows that the body survives the start of a session.
    client.setBody(QStringList{QStringLiteral("one line")});
    QVERIFY(connectTo(client, m_server->portText()));
    QVERIFY(client.Helo());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Helo));
    client.setMailFrom(QStringLiteral("<tarvex@example.org>"));
    client.rcptName() = QStringList{QStringLiteral("<ops@example.org>"), QStringLiteral("dev@example.org")};
    QVERIFY(client.Mail());
    bool ok = false;
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Mail, &ok));
    QVERIFY(ok);
    // The end of QUIT is not awaited here; polling the server's session count below does the same
    // job.
    QVERIFY(client.Quit());

    QTRY_COMPARE_WITH_TIMEOUT(m_server->sessions().size(), sessionsBefore + 1, WaitMs);
    // The list holds commands only. The text sent after DATA is kept with the mail and checked
    // separately.
    QCOMPARE(m_server->sessions().last(),
             (QStringList{QStringLiteral("HELO Tarvex"), QStringLiteral("MAIL FROM:<tarvex@example.org>"),
                          QStringLiteral("RCPT TO:<ops@example.org>"), QStringLiteral("RCPT TO:<dev@example.org>"),
                          QStringLiteral("DATA"), QStringLiteral("QUIT")}));
    QCOMPARE(m_server->mails().last().bodyLines(), QStringList{QStringLiteral("one line")});
}

// Day, hour, minute and second below ten must be padded, and the clock time must stay as given,
// with the offset only added behind it.
void TestSmtpClient::composesRfc5322Date_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");
    const QDate date(2025, 3, 4);
    const QTime time(9, 5, 1);
    QTest::newRow("east of UTC") << QDateTime(date, time, QTimeZone(3600)) << QStringLiteral("Tue, 04 Mar 2025 09:05:01 +0100");
    // The offset is minus 12600 seconds. The sign belongs to hours and minutes together, giving
    // -0330; rounding the hours down separately would give -0430.
    QTest::newRow("west of UTC") << QDateTime(date, time, QTimeZone(-(3 * 3600 + 1800))) << QStringLiteral("Tue, 04 Mar 2025 09:05:01 -0330");
    QTest::newRow("UTC") << QDateTime(QDate(2024, 12, 29), QTime(23, 59, 59), QTimeZone::utc()) << QStringLiteral("Sun, 29 Dec 2024 23:59:59 +0000");
}

void TestSmtpClient::composesRfc5322Date()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);
    // Day and month names are expected in English, so a format that follows the system's language
    // would fail on a machine set to another one.
    QCOMPARE(SmtpClient::Rfc5322Date(time), expected);
}

void TestSmtpClient::leavesOutSenderWhenFromIsBlank_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("sender");
    QTest::newRow("address") << QStringLiteral("tarvex@example.org") << true;
    QTest::newRow("empty") << QString() << false;
    // Two blanks must count as no address, so a plain test for an empty string is not enough.
    QTest::newRow("blank") << QStringLiteral("  ") << false;
}

void TestSmtpClient::leavesOutSenderWhenFromIsBlank()
{
    QFETCH(QString, from);
    QFETCH(bool, sender);
    SmtpClient client;
    client.setHdrFrom(from);
    const QStringList headers = client.HeaderLines();
    QCOMPARE(headers.contains(QStringLiteral("Sender: ") + from), sender);
    // The count catches a Sender line in some other shape, which the comparison above would miss.
    // Adding a header to HeaderLines() changes both numbers.
    QCOMPARE(headers.size(), sender ? 7 : 6);
}

// Addresses must stay readable for servers, so only words of a display name with characters
// outside ASCII are encoded. Subject has no addresses and follows a rule of its own, as the last
// row shows.
void TestSmtpClient::encodesOnlyDisplayNames_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("wire");
    // The odd spacing and the semicolons are deliberate: a header of pure ASCII must pass through
    // byte for byte.
    QTest::newRow("ASCII as typed") << QStringLiteral("To:  ops@example.org ;Ops <dev@example.org>;")
                                    << QByteArray("To:  ops@example.org ;Ops <dev@example.org>;");
    // Neighbouring words that need encoding share one encoded word, with the blank between them
    // written as an underscore. Encoded separately they would be joined without a blank when
    // displayed.
    QTest::newRow("name encoded, address kept") << QStringLiteral("From: Jürgen Müller <jm@example.org>")
                                                << QByteArray("From: =?iso-8859-1?Q?J=FCrgen_M=FCller?= <jm@example.org>");
    // The quotes disappear, so the comma within them becomes =2C; left plain it would split the
    // name into two mailboxes. The separators between the mailboxes stay as typed.
    QTest::newRow("each of several mailboxes")
        << QStringLiteral("To: Jürgen <jm@example.org>; ops@example.org, \"Weiß, Anna\" <anna@example.org>")
        << QByteArray("To: =?iso-8859-1?Q?J=FCrgen?= <jm@example.org>; ops@example.org, =?iso-8859-1?Q?Wei=DF=2C?= Anna <anna@example.org>");
    // The plain words in the middle break the run, so the name holds two encoded words with
    // readable text between them.
    QTest::newRow("plain words stay plain") << QStringLiteral("From: Jürgen Müller von und zu Groß <jm@example.org>")
        << QByteArray("From: =?iso-8859-1?Q?J=FCrgen_M=FCller?= von und zu =?iso-8859-1?Q?Gro=DF?= <jm@example.org>");
    QTest::newRow("sender like from") << QStringLiteral("Sender: Zoë <z@example.org>")
                                      << QByteArray("Sender: =?iso-8859-1?Q?Zo=EB?= <z@example.org>");
    // Fifty characters of three bytes each, "=E4", must be split. An encoded word may have 75
    // characters: the frame takes 17 and 19 characters take 57, together 74, while a twentieth
    // would make 77. That leaves 19, 19 and 12.
    QTest::newRow("long name split into words") << QStringLiteral("From: %1 <jm@example.org>").arg(QString(50, QChar(0xe4)))
        << QByteArray("From: =?iso-8859-1?Q?") + QByteArray(19, 'x').replace("x", "=E4") + "?= =?iso-8859-1?Q?"
               + QByteArray(19, 'x').replace("x", "=E4") + "?= =?iso-8859-1?Q?" + QByteArray(12, 'x').replace("x", "=E4")
               + "?= <jm@example.org>";
    // The value is encoded as a whole in Base64, angle brackets included, since they mean nothing
    // in a subject. The literal is split after \xfc because the f that follows would otherwise be
    // read as a further hex digit.
    QTest::newRow("subject keeps its encoded word") << QStringLiteral("Subject: Prüfung <x>")
                                                    << QByteArray("Subject: =?iso-8859-1?B?") + QByteArray("Pr\xfc" "fung <x>").toBase64() + "?=";
}

void TestSmtpClient::encodesOnlyDisplayNames()
{
    QFETCH(QString, header);
    QFETCH(QByteArray, wire);
    QCOMPARE(SmtpClient::HeaderOnWire(header), wire);
}

// Each row breaks one bound on the size or duration of a reply and stays within the others, so a
// row fails if its own bound is missing.
void TestSmtpClient::brokenRepliesEndTheSession_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("endlessAfterHelo");
    QByteArray manyLines;
    // 101 continuation lines and the closing one make 102, just past the limit, with only a little
    // over 1 KiB of text in total.
    for (int n = 0; n < 101; ++n)
        manyLines += "220-line " + QByteArray::number(n) + "\r\n";
    QByteArray largeReply;
    // Each line has 4006 bytes, well below the limit for a line, and 21 lines are below the limit
    // for lines. The total of over 80000 bytes is what exceeds 64 KiB.
    for (int n = 0; n < 20; ++n)
        largeReply += "220-" + QByteArray(4000, 'y') + "\r\n";
    // The only row whose greeting is good; the endless line comes as the answer to HELO.
    QTest::newRow("line without end") << QByteArray("220 hello\r\n") << true;
    QTest::newRow("line over 8 KiB") << QByteArray("220 ") + QByteArray(9000, 'z') + "\r\n" << false;
    QTest::newRow("more than 100 lines") << manyLines + "220 end\r\n" << false;
    QTest::newRow("more than 64 KiB") << largeReply + "220 end\r\n" << false;
    // The hyphen after 220 announces more lines, so the reply stays incomplete and only the reply
    // timeout can end it.
    QTest::newRow("reply that never ends") << QByteArray("220-first line, then silence\r\n") << false;
}

// A reply beyond a bound ends the session with a "failed" line and closes the connection.
void TestSmtpClient::brokenRepliesEndTheSession()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, endlessAfterHelo);
    ScriptedSmtpServer broken(greeting);
    // 64 MiB is far more than the client may take in, so the client has to stop by itself and
    // cannot simply read to the end.
    if (endlessAfterHelo)
        broken.answerWithEndlessLine(qint64(64) * 1024 * 1024);
    SmtpClient client;
    ClientLog log(client);
    client.setReplyTimeout(500);
    Ends done(client);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(broken.portText());
    client.setSignOn(QStringLiteral("Tarvex"));
    QVERIFY(client.Connect());
    if (endlessAfterHelo) {
        // Helo() would be refused while Connect() is still running, so the test waits until the
        // session is up.
        QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), WaitMs);
        QVERIFY(client.Helo());
        bool ok = true;
        QVERIFY(WaitForRequest(done, SmtpClient::Request::Helo, &ok));
        QVERIFY(!ok);
    } else {
        QVERIFY(ConnectFailed(done));
    }
    QVERIFY(!client.isConnected());
    QVERIFY(!client.isBusy());
    const QString last = log.lines.last();
    QVERIFY2(last.startsWith(QStringLiteral("! ")) && last.contains(QStringLiteral("failed")), qPrintable(last));
    // isConnected() is the client's own statement. This asks the server's end of the connection
    // whether it was really closed.
    QTRY_VERIFY_WITH_TIMEOUT(broken.callerClosed(), WaitMs);
}

void TestSmtpClient::encryptedSessionCarriesTheMail_data()
{
    TlsMailServers::AddSecurityRows();
}

// A pinned self-signed certificate is accepted; AUTH, which the server allows only over TLS,
// and the mail follow.
void TestSmtpClient::encryptedSessionCarriesTheMail()
{
    // The two columns belong together: the security setting of the client and the server that
    // speaks the same way, either TLS from the first byte or STARTTLS.
    QFETCH(MailSecurity, security);
    QFETCH(SmtpTestTls, tls);
    SmtpTestServer &server = m_tls.server(tls);
    const qsizetype mailsBefore = server.mails().size();
    const qsizetype sessionsBefore = server.sessions().size();

    SmtpClient client;
    ClientLog log(client);
    Ends done(client);
    client.setSecurity(security);
    // The pin is handed over in lower case to show that letter case does not matter when it is
    // compared.
    client.setPinnedFingerprint(m_tls.certificate.fingerprint.toLower());
    QVERIFY(connectTo(client, server.portText()));
    QVERIFY(client.Ehlo());
    bool ok = false;
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Ehlo, &ok));
    QVERIFY(ok);
    // With implicit TLS the connection is already encrypted at this point, so only the other case
    // needs the extra step.
    if (security == MailSecurity::StartTls) {
        QVERIFY(client.StartTls());
        QVERIFY(WaitForRequest(done, SmtpClient::Request::StartTls, &ok));
        QVERIFY(ok);
    }
    client.setUsername(server.user());
    client.setPassword(server.password());
    client.setAuthType(SmtpClient::AuthType::Login);
    QVERIFY(client.Auth());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Auth, &ok));
    QVERIFY(ok);
    client.setMailFrom(QStringLiteral("tarvex@example.org"));
    client.rcptName() = QStringList{QStringLiteral("ops@example.org")};
    client.setBody(QStringList{QStringLiteral("over TLS")});
    QVERIFY(client.Mail());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Mail, &ok));
    QVERIFY(ok);
    QVERIFY(client.Quit());
    QVERIFY(WaitForRequest(done, SmtpClient::Request::Quit));
    // A certificate is kept here only when it was refused. With a matching pin it must not be
    // reported, although it is self-signed.
    QVERIFY(client.rejectedCertificate().isNull());

    QTRY_COMPARE_WITH_TIMEOUT(server.mails().size(), mailsBefore + 1, WaitMs);
    const ReceivedMail mail = server.mails().last();
    QVERIFY(mail.encrypted);
    QVERIFY(mail.authenticated);
    QCOMPARE(mail.bodyLines(), QStringList{QStringLiteral("over TLS")});
    QTRY_COMPARE_WITH_TIMEOUT(server.sessions().size(), sessionsBefore + 1, WaitMs);
    const QStringList commands = server.sessions().last();
    // The test asks for EHLO only once. The second one after STARTTLS is sent by the client as
    // part of StartTls(), because what a server announced before encryption no longer holds.
    const QStringList greeting = security == MailSecurity::StartTls
        ? QStringList{QStringLiteral("EHLO Tarvex"), QStringLiteral("STARTTLS"), QStringLiteral("EHLO Tarvex")}
        : QStringList{QStringLiteral("EHLO Tarvex")};
    // Only the beginning is compared: four commands with STARTTLS, two with implicit TLS. It shows
    // that AUTH comes directly after the last EHLO and not before encryption.
    QCOMPARE(commands.mid(0, greeting.size() + 1), greeting + QStringList{QStringLiteral("AUTH LOGIN")});
    QVERIFY(!RevealsSecret(log.lines, server.password()));
}

// The rows are written out here because each needs a pin and a reason besides the two security
// columns. The columns added by the helper come first, so the values must follow in that order.
void TestSmtpClient::refusedCertificateEndsTheSession_data()
{
    TlsMailServers::AddSecurityColumns();
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("reason");
    const QString otherPin = TlsMailServers::OtherFingerprint;
    const QString notPinned = QStringLiteral("not the one whose fingerprint is stored");
    const QString selfSigned = QStringLiteral("self-signed");
    // With a pin set, the mismatch is the reason given, although the certificate is self-signed as
    // well. The self-signing is named only where no pin is set.
    QTest::newRow("STARTTLS, another certificate pinned") << MailSecurity::StartTls << SmtpTestTls::StartTls << otherPin << notPinned;
    QTest::newRow("STARTTLS, no pin, self-signed") << MailSecurity::StartTls << SmtpTestTls::StartTls << QString() << selfSigned;
    QTest::newRow("TLS, another certificate pinned") << MailSecurity::Tls << SmtpTestTls::Implicit << otherPin << notPinned;
    QTest::newRow("TLS, no pin, self-signed") << MailSecurity::Tls << SmtpTestTls::Implicit << QString() << selfSigned;
}

// The session ends on the check with a "failed" line that names the certificate's fingerprint,
// so the user can pin it; nothing follows the handshake.
void TestSmtpClient::refusedCertificateEndsTheSession()
{
    QFETCH(MailSecurity, security);
    QFETCH(SmtpTestTls, tls);
    QFETCH(QString, pin);
    QFETCH(QString, reason);
    SmtpTestServer &server = m_tls.server(tls);
    const qsizetype sessionsBefore = server.sessions().size();

    SmtpClient client;
    ClientLog log(client);
    Ends done(client);
    client.setSecurity(security);
    client.setPinnedFingerprint(pin);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.portText());
    client.setSignOn(QStringLiteral("Tarvex"));
    QVERIFY(client.Connect());
    // The refusal arrives at different places. With STARTTLS the plain connection succeeds first
    // and StartTls() fails; with implicit TLS the handshake belongs to connecting, so Connect()
    // itself fails.
    if (security == MailSecurity::StartTls) {
        QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), WaitMs);
        QVERIFY(StartTlsFailsAfterEhlo(client, done));
    } else {
        QVERIFY(ConnectFailed(done));
    }
    QVERIFY(!client.isConnected());
    const QString last = log.lines.last();
    QVERIFY2(last.startsWith(QStringLiteral("! TLS certificate check failed: ")), qPrintable(last));
    QVERIFY2(last.contains(reason, Qt::CaseInsensitive), qPrintable(last));
    QVERIFY2(last.endsWith(QStringLiteral("(SHA-256 fingerprint %1)").arg(m_tls.certificate.fingerprint)), qPrintable(last));
    // The certificate remains available after the session has ended, so the program can still
    // offer it for pinning.
    QCOMPARE(CertificateFingerprint(client.rejectedCertificate()), m_tls.certificate.fingerprint);

    // The server sees no session at all when it takes the refusal as a failed handshake.
    QStringList expected;
    if (security == MailSecurity::StartTls) {
        QTRY_COMPARE_WITH_TIMEOUT(server.sessions().size(), sessionsBefore + 1, WaitMs);
        // A second EHLO or an AUTH in this list would mean that the client went on after refusing
        // the certificate.
        expected = QStringList{QStringLiteral("EHLO Tarvex"), QStringLiteral("STARTTLS")};
    } else {
        // There is nothing to poll for, because the server may record no session. The pause gives
        // it time to record one if it does.
        QTest::qWait(300);
    }
    const QList<QStringList> sessions = server.sessions();
    // With implicit TLS this passes for no new session and for a session without commands, but not
    // for one in which a command arrived.
    for (qsizetype i = sessionsBefore; i < sessions.size(); ++i)
        QCOMPARE(sessions.at(i), expected);
}

// The first two rows end before STARTTLS is sent and the third after the server has refused it.
// The second shows that a refused EHLO counts as an offer missing, not as a reason to go on.
void TestSmtpClient::missingStartTlsSendsNothingInTheClear_data()
{
    QTest::addColumn<QByteArray>("ehloReply");
    QTest::addColumn<QByteArray>("startTlsReply"); // empty: STARTTLS must not be sent
    QTest::addColumn<QString>("reason");
    QTest::newRow("not offered") << QByteArray("250-tarvex-test\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n")
                                 << QByteArray() << QStringLiteral("the server does not offer it");
    QTest::newRow("EHLO refused") << QByteArray("502 not here\r\n") << QByteArray()
                                  << QStringLiteral("the server does not offer it");
    QTest::newRow("refused") << QByteArray("250-tarvex-test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
                             << QByteArray("454 TLS not available\r\n") << QStringLiteral("the server refused it with 454");
}

// The session ends before any AUTH or MAIL, and the log says why.
void TestSmtpClient::missingStartTlsSendsNothingInTheClear()
{
    QFETCH(QByteArray, ehloReply);
    QFETCH(QByteArray, startTlsReply);
    QFETCH(QString, reason);
    ScriptedSmtpServer scripted(QByteArray("220 plain only\r\n"));
    scripted.answerCommandsAfter(0);
    scripted.answerVerb("EHLO", ehloReply);
    scripted.answerVerb("STARTTLS", startTlsReply);

    SmtpClient client;
    ClientLog log(client);
    Ends done(client);
    client.setSecurity(MailSecurity::StartTls);
    QVERIFY(connectTo(client, scripted.portText()));
    if (startTlsReply.isEmpty()) {
        QVERIFY(client.Ehlo());
        // The result is not asked for, since in one of these rows EHLO itself is refused.
        QVERIFY(WaitForRequest(done, SmtpClient::Request::Ehlo));
        // Returns false at once because nothing is sent, yet it also closes the session, as the
        // checks below require.
        QVERIFY(!client.StartTls());
    } else {
        QVERIFY(StartTlsFailsAfterEhlo(client, done));
    }
    QVERIFY(!client.isConnected());
    QCOMPARE(log.lines.last(),
             QStringLiteral("! STARTTLS failed: %1; session closed, nothing sent in the clear").arg(reason));
    // Imitates a caller that ignores the failure: even then Auth() and Mail() must refuse on their
    // own.
    client.setAuthType(SmtpClient::AuthType::Login);
    QVERIFY(!client.Auth());
    QVERIFY(!client.Mail());
    QTRY_VERIFY_WITH_TIMEOUT(scripted.callerClosed(), WaitMs);
    // Compares the complete bytes received, which is possible because the connection is closed by
    // now. Not even a QUIT may follow.
    QCOMPARE(scripted.received(), "EHLO Tarvex\r\n" + QByteArray(startTlsReply.isEmpty() ? "" : "STARTTLS\r\n"));
}

// A server that says 220 to STARTTLS but speaks no TLS: the handshake fails or times out, and
// the session ends with a "failed" line either way.
void TestSmtpClient::handshakeWithAPlainServerEnds()
{
    // EHLO offers STARTTLS and the command is accepted, so the client really enters the handshake;
    // the server has nothing to say after that.
    ScriptedSmtpServer plain(QByteArray("220 plain only\r\n"));
    plain.answerCommandsAfter(0);
    plain.answerVerb("EHLO", "250-tarvex-test\r\n250 STARTTLS\r\n");
    plain.answerVerb("STARTTLS", "220 go ahead\r\n");

    SmtpClient client;
    ClientLog log(client);
    client.setReplyTimeout(500);
    Ends done(client);
    client.setSecurity(MailSecurity::StartTls);
    QVERIFY(connectTo(client, plain.portText()));
    QVERIFY(StartTlsFailsAfterEhlo(client, done));
    QVERIFY(!client.isConnected());
    // No certificate was ever presented, so there is none to offer for pinning. This separates the
    // case from a refused certificate.
    QVERIFY(client.rejectedCertificate().isNull());
    QVERIFY2(log.lines.last().startsWith(QStringLiteral("! ")) && log.lines.last().contains(QStringLiteral("failed")),
             qPrintable(log.lines.last()));
    QTRY_VERIFY_WITH_TIMEOUT(plain.callerClosed(), WaitMs);
}

// Creates an application object without a user interface, which is enough for the event loop that
// sockets and timers need. The .moc file has to be included because the class with Q_OBJECT is
// defined in this source file.
QTEST_GUILESS_MAIN(TestSmtpClient)
#include "tst_smtpclient.moc"
