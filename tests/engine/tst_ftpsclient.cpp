/*
 * Drives the FTP client against TLS servers and a scripted server, checking that uploads arrive
 * intact over encrypted connections, that an unacceptable certificate ends the session before the
 * login, and that the password is held back while TLS is not up. LoggedClient pairs a client with
 * its protocol lines, where "> " marks a sent command and "! " a failure, and the checks read the
 * session's course from them. The client works asynchronously, so operations go through run(),
 * which spins the event loop until the finished signal. initTestCase has to come first: it makes
 * the certificate and the two servers that the tests reach through pointAt and serverFor.
 */
#include "common/net/peertrust.h"
#include "engine/ftpclient.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/scriptedftpserver.h"
#include "tests/support/testcertificate.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString User = QStringLiteral("tester");
const QString Password = QStringLiteral("s3cret-pw");

// An FTP client with everything it reports: protocol lines, and whether the last operation
// succeeded.
struct LoggedClient {
    // The log is connected before any operation starts, so lines covers the session from its
    // beginning. The lambda keeps this object's address, so a LoggedClient has to stay where it
    // was constructed.
    LoggedClient()
    {
        QObject::connect(&client, &FtpClient::protocolLine, [this](const QString &line) { lines << line; });
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setUserName(User);
        client.setPassword(Password);
        // Ten seconds against the sixty that run() waits: a client that gives up on a stalled
        // server does so while run() is still listening, and its failure line reaches the log.
        client.setTimeout(10000);
    }
    // Runs one operation to its end; false when it failed or did not end within a minute.
    bool run(bool (FtpClient::*operation)())
    {
        QSignalSpy ended(&client, &FtpClient::finished);
        // The chain stops at the first false: an operation that refuses to start is not waited
        // for. After the wait, the first argument of the first finished signal is the operation's
        // verdict.
        return (client.*operation)() && ended.wait(60000) && ended.first().first().toBool();
    }
    // Keeps the order of sending and drops replies and failure lines: "> TYPE I" comes back as
    // "TYPE I".
    QStringList commandsSent() const
    {
        QStringList commands;
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("> ")))
                commands << line.mid(2);
        }
        return commands;
    }

    FtpClient client;
    QStringList lines;
};

// The fixed seed gives the same bytes for the same size each time, so a failed comparison can be
// repeated. The values run from 0 to 255 and include line-end bytes, which a transfer in text mode
// could alter.
QByteArray RandomContent(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(815);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing upload
// cannot pass for an empty one.
QByteArray ContentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFtpsClient : public QObject {
    Q_OBJECT

private:
    // Holds the certificate files and the local upload file. Members are destroyed in reverse
    // order, so the folder goes after the servers that were started with its files.
    QTemporaryDir m_folder;
    TestCertificate m_certificate;
    std::unique_ptr<FtpTestServer> m_explicit; // both demand TLS session reuse on data connections
    std::unique_ptr<FtpTestServer> m_implicit;

    // Dereferences the servers without a check, so it may be called only once initTestCase has
    // succeeded. A mode other than Implicit gets the explicit server.
    FtpTestServer &serverFor(FtpSecurity security)
    {
        return security == FtpSecurity::Implicit ? *m_implicit : *m_explicit;
    }
    void pointAt(LoggedClient &logged, FtpSecurity security, const QString &pin)
    {
        logged.client.setPort(serverFor(security).portText());
        logged.client.setSecurity(security);
        logged.client.setPinnedFingerprint(pin);
    }
    // Runs the little Python FTPS client that, like many, does not resume the control
    // connection's TLS session on its data connection; its one output line says how it went.
    QString uploadWithoutSessionReuse(const FtpTestServer &server)
    {
        // Certificate checks are switched off here so that the certificate cannot be the reason
        // for a refusal. all_errors covers OSError and with it Python's SSL errors, so a broken
        // handshake also prints "refused:"; another kind of exception leaves the standard output
        // without either word.
        static const char script[] = R"(
import ftplib, io, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
ftp = ftplib.FTP_TLS(context=context, timeout=10)
try:
    ftp.connect("127.0.0.1", int(sys.argv[1]))
    ftp.login(sys.argv[2], sys.argv[3])
    ftp.prot_p()
    ftp.storbinary("STOR /without-reuse.bin", io.BytesIO(b"x" * 1000))
    print("stored")
except ftplib.all_errors as error:
    print("refused:", error)
)";
        QProcess python;
        // With -c, Python puts "-c" itself into sys.argv[0], so the port arrives as argv[1], the
        // user as argv[2] and the password as argv[3].
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(script), server.portText(), User, Password});
        // An interpreter that cannot be started ends up here too, not just one that takes over 30
        // seconds. The second wait lets the killed child end before the QProcess is destroyed.
        if (!python.waitForFinished(30000)) {
            python.kill();
            python.waitForFinished();
            return QStringLiteral("no end");
        }
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The certificate is issued for the loopback address. The servers need its files as
        // arguments, so it is made before them, and systemTrustChecksTheHostName depends on that
        // very name being in it.
        m_certificate = MakeTestCertificate(m_folder.path(), QStringLiteral("server"), QStringLiteral("127.0.0.1"));
        QVERIFY2(m_certificate.isValid(), "openssl could not make the test certificate");
        m_explicit = std::make_unique<FtpTestServer>(User, Password,
                                                     FtpsServerArguments(m_certificate, QStringLiteral("explicit")));
        QVERIFY2(m_explicit->port() != 0, qPrintable(m_explicit->errorText()));
        m_implicit = std::make_unique<FtpTestServer>(User, Password,
                                                     FtpsServerArguments(m_certificate, QStringLiteral("implicit")));
        QVERIFY2(m_implicit->port() != 0, qPrintable(m_implicit->errorText()));
    }

    // Two uploads in one session: each data connection resumes the control connection's
    // session, or the server refuses it.
    void uploadsGoEncrypted_data()
    {
        // The mode picks the server and decides whether AUTH TLS is expected; passive decides
        // which side opens the data connection. The rows cover the four combinations.
        QTest::addColumn<FtpSecurity>("security");
        QTest::addColumn<bool>("passive");
        QTest::newRow("explicit, passive") << FtpSecurity::Explicit << true;
        QTest::newRow("explicit, active") << FtpSecurity::Explicit << false;
        QTest::newRow("implicit, passive") << FtpSecurity::Implicit << true;
        QTest::newRow("implicit, active") << FtpSecurity::Implicit << false;
    }
    void uploadsGoEncrypted()
    {
        QFETCH(FtpSecurity, security);
        QFETCH(bool, passive);
        LoggedClient logged;
        pointAt(logged, security, m_certificate.fingerprint.toLower()); // any spelling of the pin
        logged.client.setPassive(passive);
        QVERIFY2(logged.run(&FtpClient::Connect), qPrintable(logged.lines.join(u'\n')));
        // The smaller file fits the system's socket buffers at once: its connection ends while
        // the server may still be sending (a session ticket); the larger one passes the write
        // queue's bound.
        for (const qsizetype size : {700000, 3 * 1024 * 1024 + 5}) {
            // The larger size is 3145733 bytes. Its 5 extra bytes leave a partial last block, so a
            // client that dropped the tail of its queue would fail the comparison.
            const QByteArray content = RandomContent(size);
            const QString local = m_folder.filePath(QStringLiteral("upload.bin"));
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
            // Closing writes out QFile's buffer. The client opens the file by name and could
            // otherwise find fewer bytes than content holds.
            file.close();
            const QString name = QStringLiteral("/upload-%1.bin").arg(size);
            // The passive and the active row share a server and its file names, so a file left by
            // the earlier row could hide an upload that did not arrive.
            QFile::remove(serverFor(security).localPath(name));
            logged.client.setLocalFileName(QFile::encodeName(local));
            logged.client.setHostFileName(name.toUtf8());
            QVERIFY2(logged.run(&FtpClient::Upload), qPrintable(logged.lines.join(u'\n')));
            QVERIFY(ContentOf(serverFor(security).localPath(name)) == content);
        }
        QVERIFY(logged.run(&FtpClient::Quit));

        // The login in its required order. PBSZ has to precede PROT, and both follow the password
        // here; the explicit mode puts AUTH TLS in front. The comparison covers just this
        // beginning of the session, not the transfer commands after it.
        QStringList expected{QStringLiteral("USER tester"), QStringLiteral("PASS *******"),
                             QStringLiteral("PBSZ 0"), QStringLiteral("PROT P"), QStringLiteral("TYPE I")};
        if (security == FtpSecurity::Explicit)
            expected.prepend(QStringLiteral("AUTH TLS"));
        QCOMPARE(logged.commandsSent().mid(0, expected.size()), expected);
        // The filter matches substrings, so this covers server replies and failure lines as well
        // as the masked PASS command.
        QVERIFY(logged.lines.filter(Password).isEmpty());
        QVERIFY(logged.client.rejectedCertificate().isNull());
    }

    // The lenient server is the control: the same script stores its file there, so the refusal by
    // m_explicit comes from the demand for session reuse and not from the script, the login or the
    // certificate.
    void serverDemandingReuseRefusesAClientWithoutIt()
    {
        FtpTestServer lenient(User, Password, FtpsServerArguments(m_certificate, QStringLiteral("explicit"), false));
        QVERIFY2(lenient.port() != 0, qPrintable(lenient.errorText()));
        QCOMPARE(uploadWithoutSessionReuse(lenient), QStringLiteral("stored"));
        const QString answer = uploadWithoutSessionReuse(*m_explicit);
        QVERIFY2(answer.startsWith(QStringLiteral("refused")), qPrintable(answer));
    }

    void certificateIsChecked_data()
    {
        QTest::addColumn<FtpSecurity>("security");
        QTest::addColumn<QString>("pin");
        const QString otherPin = MakeTestCertificate(m_folder.path(), QStringLiteral("other")).fingerprint;
        // An empty pin would quietly turn the two "another certificate pinned" rows into the rows
        // without a pin.
        QVERIFY(!otherPin.isEmpty());
        QTest::newRow("explicit, another certificate pinned") << FtpSecurity::Explicit << otherPin;
        QTest::newRow("explicit, self-signed without a pin") << FtpSecurity::Explicit << QString();
        QTest::newRow("implicit, another certificate pinned") << FtpSecurity::Implicit << otherPin;
        QTest::newRow("implicit, self-signed without a pin") << FtpSecurity::Implicit << QString();
    }
    void certificateIsChecked()
    {
        QFETCH(FtpSecurity, security);
        QFETCH(QString, pin);
        LoggedClient logged;
        pointAt(logged, security, pin);
        QVERIFY(!logged.run(&FtpClient::Connect));

        QVERIFY(!logged.client.Connected());
        const QStringList failures = logged.lines.filter(QStringLiteral("! "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith(QStringLiteral("! Connect failed: TLS certificate check failed: ")),
                 qPrintable(failures.first()));
        // The log line and rejectedCertificate() have to name the certificate the server
        // presented, not the pin it was compared with.
        QVERIFY(failures.first().endsWith(QStringLiteral("(SHA-256 fingerprint %1)").arg(m_certificate.fingerprint)));
        QCOMPARE(CertificateFingerprint(logged.client.rejectedCertificate()), m_certificate.fingerprint);
        // Explicit mode asks for TLS in the clear, so AUTH TLS is the one command before the
        // check. Implicit mode begins with the handshake, and a rejected certificate leaves no
        // command at all. USER in either list would mean the login began too early.
        QCOMPARE(logged.commandsSent(), security == FtpSecurity::Explicit ? QStringList{QStringLiteral("AUTH TLS")}
                                                                          : QStringList());
    }

    // Without a pin the system's trusted certificates decide, and the host name must match.
    void systemTrustChecksTheHostName_data()
    {
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the certificate's address") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("another name of the host") << QStringLiteral("localhost") << false;
    }
    void systemTrustChecksTheHostName()
    {
        QFETCH(QString, hostName);
        QFETCH(bool, accepted);
        const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = systemDefault;
        // Making the self-signed certificate its own trusted authority settles the question of
        // trust, which leaves the host name as the difference between the rows.
        trusting.setCaCertificates(QSslCertificate::fromPath(m_certificate.certificatePath));
        QSslConfiguration::setDefaultConfiguration(trusting);
        LoggedClient logged;
        pointAt(logged, FtpSecurity::Explicit, QString());
        logged.client.setHostName(hostName);
        const bool connected = logged.run(&FtpClient::Connect);
        // The default configuration belongs to the whole process. It is put back before the first
        // check, because a failing QCOMPARE returns at once and would leave the changed trust to
        // later tests.
        QSslConfiguration::setDefaultConfiguration(systemDefault);

        QCOMPARE(connected, accepted);
        QCOMPARE(logged.client.rejectedCertificate().isNull(), accepted);
        if (!accepted)
            QVERIFY(!logged.commandsSent().contains(QStringLiteral("USER tester")));
    }

    // The password never goes out unless TLS is up: not after a refused AUTH TLS, nor after
    // a 234 followed by lines in the clear that would be taken as coming through TLS.
    void authTlsRefusalKeepsThePassword_data()
    {
        QTest::addColumn<QByteArray>("authReply");
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused") << QByteArray("500 AUTH not understood\r\n")
                                 << QStringLiteral("! Connect failed: AUTH TLS refused: 500 AUTH not understood");
        QTest::newRow("lines in the clear after 234")
            << QByteArray("234 Proceed\r\n230 Logged in\r\n")
            << QStringLiteral("! Connect failed: the server sent more than its 234 reply before TLS");
    }
    void authTlsRefusalKeepsThePassword()
    {
        QFETCH(QByteArray, authReply);
        QFETCH(QString, failure);
        ScriptedFtpServer server;
        QVERIFY(server.isListening());
        server.setReply(QStringLiteral("AUTH"), authReply);
        // USER and PASS would both be answered favourably, so a client that carried on after the
        // AUTH step would log in. The failure can therefore come only from the client's own
        // refusal to continue.
        server.setReply(QStringLiteral("USER"), "331 Password required\r\n");
        server.setReply(QStringLiteral("PASS"), "230 Logged in\r\n");
        LoggedClient logged;
        logged.client.setPort(server.portText());
        logged.client.setSecurity(FtpSecurity::Explicit);
        QVERIFY(!logged.run(&FtpClient::Connect));
        QCOMPARE(logged.lines.filter(QStringLiteral("! ")), QStringList{failure});
        QVERIFY(!logged.client.Connected());
        QTRY_COMPARE(server.commands(), QStringList{QStringLiteral("AUTH TLS")});
    }
};

QTEST_GUILESS_MAIN(TestFtpsClient)
#include "tst_ftpsclient.moc"
