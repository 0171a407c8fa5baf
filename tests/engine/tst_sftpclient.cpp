/*
 * Runs SftpClient against local SSH servers and checks the results, the failure texts, the
 * protocol log and the files that arrive. A test starts a server, points a client at it with
 * PointAt(), changes what its case needs and then starts operations, Connect before folders and
 * uploads. Run() starts one operation and waits for finished(), while a ClientLog collects the
 * protocol lines and counts the ends. Faults such as a stall, a cut connection or a short file are
 * set in SftpTestServer::Options before the server is made.
 */
#include "engine/retrypolicy.h"
#include "engine/sftpclient.h"
#include "engine/tokenbucket.h"
#include "tests/support/serverjob.h"
#include "tests/support/sftptestserver.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Bounds the wait for one operation, so a client that hangs fails the test instead of blocking it.
// It must stay well above StallTimeoutMs, so that the client's own timeout is reported first.
constexpr int OperationTimeoutMs = 60000;
constexpr int StallTimeoutMs = 1500;
// Names no existing file, so the known_hosts of the user running the tests cannot influence a
// result.
const QString NoKnownHosts = QStringLiteral("/nonexistent/known_hosts");

// Every protocol line and operation end the client reports.
struct ClientLog {
    // The connections hold this, so a log must stay where it was made; a copy would receive
    // nothing.
    explicit ClientLog(SftpClient &client)
    {
        QObject::connect(&client, &SftpClient::protocolLine, [this](const QString &line) { lines.append(line); });
        QObject::connect(&client, &SftpClient::finished, [this] { ++ended; });
    }
    // Failure lines begin with "! "; the checks below look for "> " before what the client does
    // and "< " before what comes back.
    QStringList failureLines() const { return lines.filter(QRegularExpression(QStringLiteral("^! "))); }
    // Searches the whole log as one text, so a check that a password is absent covers each line
    // reported so far.
    bool mentions(const QString &text) const { return lines.join(u'\n').contains(text); }

    QStringList lines;
    int ended = 0;
};

// Starts one operation and waits for its end: the result finished() reports, false when the
// operation was refused or did not end within a minute.
bool Run(SftpClient &client, bool (SftpClient::*operation)())
{
    // The spy has to exist before the operation starts. Its wait() counts only signals sent while
    // it waits, so Run() relies on finished() coming from the event loop and not from within the
    // call.
    QSignalSpy ended(&client, &SftpClient::finished);
    if (!(client.*operation)())
        return false;
    if (!ended.wait(OperationTimeoutMs))
        return false;
    return ended.first().first().toBool();
}

// Points the client at the asyncssh server with its password, trusting its pinned host key.
void PointAt(SftpClient &client, const SftpTestServer &server)
{
    // Sets host, port, user, password and pinned key in one go. Tests that need another value set
    // it after this call, since a later setJob() would replace it.
    client.setJob(SftpJobOn(server, server.hostKey().fingerprint));
    client.setKnownHostsFile(NoKnownHosts);
}

bool Upload(SftpClient &client, const QString &localFile, const QString &remoteFile)
{
    // The local name is turned into the file system's encoding, the remote one into UTF-8, so the
    // two must not be mixed up.
    client.setLocalFileName(QFile::encodeName(localFile));
    client.setHostFileName(remoteFile.toUtf8());
    return Run(client, &SftpClient::Upload);
}

bool MakeFolder(SftpClient &client, const QString &remoteFolder)
{
    client.setHostFileName(remoteFolder.toUtf8());
    return Run(client, &SftpClient::MakeDirectory);
}

// The names in a folder that an upload under a temporary name would leave.
QStringList TempFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files);
}

} // namespace

class SftpClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void upload_data();
    void upload();
    void makeFolderOverAFile();
    void connectFails_data();
    void connectFails();
    void reachesTheServerByName();
    void sizeCheckFindsAShortFile_data();
    void sizeCheckFindsAShortFile();
    void hostKey_data();
    void hostKey();
    void login_data();
    void login();
    void stalledServerTimesOut();
    void failureTellsWhetherARetryMayHelp_data();
    void failureTellsWhetherARetryMayHelp();
    void progressReachesTheFileSize();
    void sendsNoMoreThanTheRateLimitGrants();
    void abortAtEachPhase_data();
    void abortAtEachPhase();
    void openSshServer();
    void refusedWhileBusy();

private:
    // One local folder serves all tests, for upload sources, keys and the known_hosts file. Files
    // stay from one test or row to the next, so a test writes its source anew before it uploads.
    QTemporaryDir m_files;
};

void SftpClientTest::initTestCase()
{
    QVERIFY(m_files.isValid());
}

// The sizes cover an empty file, which must still be created, and files past the send window. 9 *
// 1024 * 1024 + 7 leaves a last piece of a few bytes, so an upload that drops its tail is noticed.
// The temporary name and the size check are tried apart and together.
void SftpClientTest::upload_data()
{
    QTest::addColumn<bool>("tempName");
    QTest::addColumn<bool>("sizeCheck");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("plain") << false << false << qsizetype(100'000) << false;
    QTest::newRow("empty file") << false << true << qsizetype(0) << false;
    QTest::newRow("beyond the send window, size check") << false << true << qsizetype(9 * 1024 * 1024 + 7) << false;
    QTest::newRow("temporary name") << true << true << qsizetype(300'000) << false;
    QTest::newRow("temporary name over an existing target") << true << false << qsizetype(5 * 1024 * 1024) << true;
    QTest::newRow("over an existing target") << false << true << qsizetype(1000) << true;
}

void SftpClientTest::upload()
{
    QFETCH(bool, tempName);
    QFETCH(bool, sizeCheck);
    QFETCH(qsizetype, size);
    QFETCH(bool, targetExists);

    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    client.setTempName(tempName);
    client.setSizeCheck(sizeCheck);
    QVERIFY(Run(client, &SftpClient::Connect));
    QVERIFY(MakeFolder(client, QStringLiteral("/in")));
    QVERIFY(MakeFolder(client, QStringLiteral("/in/sub")));
    QVERIFY2(MakeFolder(client, QStringLiteral("/in/sub")), "an existing folder takes files");
    // Written straight into the server's folder, past the client, so the upload meets a file it
    // did not make. It must replace the content whether it writes directly or renames a temporary
    // file over it.
    if (targetExists)
        QVERIFY(WriteBytes(server.localPath(QStringLiteral("/in/sub/data.bin")), "old content, longer than some"));

    const QByteArray content = RandomBytes(size);
    const QString local = m_files.filePath(QStringLiteral("data.bin"));
    QVERIFY(WriteBytes(local, content));
    QVERIFY2(Upload(client, local, QStringLiteral("/in/sub/data.bin")), qPrintable(log.lines.join(u'\n')));
    QCOMPARE(ReadBytes(server.localPath(QStringLiteral("/in/sub/data.bin"))), content);
    QVERIFY(TempFilesIn(server.localPath(QStringLiteral("/in/sub"))).isEmpty());
    QCOMPARE(client.sentFile()->size, size);
    // The log shows a write to a .part name exactly when the temporary name is on. Together with
    // the empty list above, this tells that the name was really used and is gone again after the
    // rename.
    QCOMPARE(log.mentions(QStringLiteral(".part (write)")), tempName);
    QVERIFY(log.failureLines().isEmpty());

    QVERIFY(Run(client, &SftpClient::Quit));
    QVERIFY(!client.Connected());
    // Checked after Quit, so the log of the whole session is covered, login included.
    QVERIFY(!log.mentions(server.password()));
}

void SftpClientTest::makeFolderOverAFile()
{
    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    // A file takes the name the folder should get. An existing folder counts as success in
    // upload(), but this must fail, since no files could go into it, and the session must survive
    // the failure.
    QVERIFY(WriteBytes(server.localPath(QStringLiteral("/taken")), "a file"));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    QVERIFY(Run(client, &SftpClient::Connect));
    QVERIFY(!MakeFolder(client, QStringLiteral("/taken")));
    QVERIFY(client.ErrorMessage().contains(QStringLiteral("is no folder")));
    QVERIFY2(MakeFolder(client, QStringLiteral("/next")), "the session goes on");
}

void SftpClientTest::connectFails_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port"); // "closed": a port nobody listens on
    QTest::addColumn<QString>("reason");

    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << QStringLiteral("closed")
                             << QStringLiteral("Connection refused");
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1") << QStringLiteral("70000")
                                       << QStringLiteral("invalid port \"70000\"");
    QTest::newRow("port not a number") << QStringLiteral("127.0.0.1") << QStringLiteral("ssh")
                                       << QStringLiteral("invalid port \"ssh\"");
    // The host is a single blank, which must be treated as no name at all and not be looked up.
    QTest::newRow("no host") << QStringLiteral(" ") << QString() << QStringLiteral("no host name");
}

void SftpClientTest::connectFails()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, reason);

    if (port == QStringLiteral("closed")) {
        // The system picks a free port, and the probe closes it at the end of this block. When the
        // client connects afterwards, nobody listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = QString::number(probe.serverPort());
    }
    SftpClient client;
    ClientLog log(client);
    client.setHostName(host);
    client.setPort(port);
    client.setUserName(QStringLiteral("tester"));
    client.setPassword(QStringLiteral("s3cret-pw"));
    QVERIFY(!Run(client, &SftpClient::Connect));
    QCOMPARE(client.ErrorMessage(), reason);
    QCOMPARE(log.failureLines(), QStringList{QStringLiteral("! Connect failed: ") + reason});
    // A failed connect still ends exactly once through finished(), even when the port or host is
    // rejected before there is any connection.
    QCOMPARE(log.ended, 1);
}

// "localhost" may name ::1 first; the server listens on 127.0.0.1 only.
void SftpClientTest::reachesTheServerByName()
{
    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    // Set after PointAt(), which puts in the server's own address. If the name gives ::1 first,
    // the client has to go on to the next address. The pinned key does not depend on the host
    // name.
    client.setHostName(QStringLiteral("localhost"));
    QVERIFY2(Run(client, &SftpClient::Connect), qPrintable(log.lines.join(u'\n')));
}

void SftpClientTest::sizeCheckFindsAShortFile_data()
{
    QTest::addColumn<bool>("tempName");
    QTest::newRow("direct") << false;
    QTest::newRow("temporary name") << true;
}

void SftpClientTest::sizeCheckFindsAShortFile()
{
    QFETCH(bool, tempName);
    SftpTestServer::Options options;
    // The server drops a byte and still reports success: of 70000 bytes it keeps 69999. Only
    // comparing the sizes afterwards can reveal that.
    options.storeShort = true;
    SftpTestServer server(options);
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    client.setTempName(tempName);
    const QString local = m_files.filePath(QStringLiteral("short.bin"));
    QVERIFY(WriteBytes(local, RandomBytes(70'000)));
    QVERIFY(Run(client, &SftpClient::Connect));

    QVERIFY2(Upload(client, local, QStringLiteral("/short.bin")), "without the check the server's word counts");
    client.setSizeCheck(true);
    // Removes what the first upload left, so that the check for the target further down speaks of
    // the second upload alone.
    QFile::remove(server.localPath(QStringLiteral("/short.bin")));
    QVERIFY(!Upload(client, local, QStringLiteral("/short.bin")));
    QCOMPARE(client.ErrorMessage(), QStringLiteral("the server holds 69999 bytes, 70000 were sent"));
    QVERIFY(log.failureLines().last().startsWith(QStringLiteral("! Upload failed: ")));
    QVERIFY(TempFilesIn(server.localPath(QStringLiteral("/"))).isEmpty());
    // Written directly, the short file is already at its target when the check fails, and it stays
    // there. Under a temporary name it is checked before the rename, so the target never appears
    // and the .part file is removed.
    QCOMPARE(QFile::exists(server.localPath(QStringLiteral("/short.bin"))), !tempName);
    QVERIFY2(MakeFolder(client, QStringLiteral("/after")), "the session goes on");
}

// The trust texts are small commands that hostKey() takes apart. Those that start with "known" put
// a line for the server into known_hosts, and those that end with "pin other" pin a foreign key.
// "known pin other" does both and shows that a pin alone decides once it is set.
void SftpClientTest::hostKey_data()
{
    QTest::addColumn<QString>("trust"); // how the test trusts the server's key
    QTest::addColumn<bool>("accepted");

    QTest::newRow("pinned") << QStringLiteral("pin") << true;
    QTest::newRow("pinned with padding and blanks") << QStringLiteral("pin padded") << true;
    QTest::newRow("wrong pin") << QStringLiteral("pin other") << false;
    QTest::newRow("pin not a fingerprint") << QStringLiteral("pin garbage") << false;
    QTest::newRow("known host") << QStringLiteral("known") << true;
    QTest::newRow("known host, hashed") << QStringLiteral("known hashed") << true;
    QTest::newRow("known host among unreadable lines") << QStringLiteral("known noisy") << true;
    QTest::newRow("unknown host") << QStringLiteral("unknown") << false;
    QTest::newRow("known at another port only") << QStringLiteral("known other port") << false;
    QTest::newRow("changed key") << QStringLiteral("known other key") << false;
    QTest::newRow("revoked key") << QStringLiteral("known revoked") << false;
    QTest::newRow("known, but a wrong pin decides") << QStringLiteral("known pin other") << false;
}

void SftpClientTest::hostKey()
{
    QFETCH(QString, trust);
    QFETCH(bool, accepted);

    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    const SshTestKey other = MakeSshTestKey(m_files.path(), QStringLiteral("other_host_key"));
    QVERIFY(!other.privatePath.isEmpty());
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    // PointAt() pins the server's real key. The pin is cleared so that the known_hosts file
    // decides in the rows that set none.
    client.setHostKey(QString());

    const QString fingerprint = server.hostKey().fingerprint;
    if (trust == QStringLiteral("pin"))
        client.setHostKey(fingerprint);
    else if (trust == QStringLiteral("pin padded"))
        client.setHostKey(QStringLiteral("  ") + fingerprint + QStringLiteral("= "));
    else if (trust.endsWith(QStringLiteral("pin other")))
        client.setHostKey(other.fingerprint);
    else if (trust == QStringLiteral("pin garbage"))
        client.setHostKey(QStringLiteral("SHA256:not-a-hash"));

    const QString knownHosts = m_files.filePath(QStringLiteral("known_hosts"));
    const QString hostName = QStringLiteral("[127.0.0.1]:") + server.portText();
    QString entries;
    // The noisy row puts unreadable lines before the good one, so the reader has to skip them and
    // go on. The revoked row keeps the good entry below the @revoked line, so the revocation must
    // win over a match.
    if (trust.startsWith(QStringLiteral("known"))) {
        entries = server.knownHostsLine() + u'\n';
        if (trust == QStringLiteral("known noisy"))
            entries = QStringLiteral("# comment\n@cert-authority * ssh-ed25519 AAAA\ngarbage\n[127.0.0.1]:1 ssh-rsa !!\n")
                      + entries;
        else if (trust == QStringLiteral("known other port"))
            entries = QStringLiteral("127.0.0.1 ") + server.hostKey().publicLine + u'\n';
        else if (trust == QStringLiteral("known other key"))
            entries = hostName + u' ' + other.publicLine + u'\n';
        else if (trust == QStringLiteral("known revoked"))
            entries = QStringLiteral("@revoked * ") + server.hostKey().publicLine + u'\n' + entries;
    }
    // For the rows without an entry this writes an empty file, so "unknown" means a readable file
    // that does not list the host.
    QVERIFY(WriteBytes(knownHosts, entries.toUtf8()));
    if (trust == QStringLiteral("known hashed")) {
        QProcess hash;
        // With -H, ssh-keygen replaces the host names in the file by hashes, in place. The client
        // then has to hash its own host name to find the line; the check below makes sure the
        // address is no longer readable.
        hash.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), knownHosts});
        QVERIFY(hash.waitForFinished(30000) && hash.exitCode() == 0);
        QVERIFY(!ReadBytes(knownHosts).contains("127.0.0.1"));
    }
    client.setKnownHostsFile(knownHosts);

    QCOMPARE(Run(client, &SftpClient::Connect), accepted);
    // The offered key is available after a refusal too, not only after a successful connect.
    QVERIFY(client.offeredHostKey().endsWith(fingerprint));
    if (accepted) {
        QVERIFY(client.Connected());
        return;
    }
    const QStringList failures = log.failureLines();
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.first().startsWith(QStringLiteral("! Connect failed: host key check failed: ")), qPrintable(failures.first()));
    QVERIFY(failures.first().contains(fingerprint));
    // The key is checked before the login starts. If the order were turned round, the user name or
    // password would already have gone to a server that is then refused.
    QVERIFY2(!log.mentions(QStringLiteral("> AUTH")) && !log.mentions(QStringLiteral("> USER")),
             "nothing of the user goes to an unchecked server");
    QVERIFY(!client.Connected());
    // A refusal must not add the new key to known_hosts or change the file in any other way. The
    // hashed row is exempt because ssh-keygen has rewritten it.
    QVERIFY(ReadBytes(knownHosts) == entries.toUtf8() || trust == QStringLiteral("known hashed"));
}

// Each row pairs what the client has with what the server accepts, and names the method that must
// succeed. With a wrong passphrase the key cannot be used, and the client has to go on to the
// password instead of giving up.
void SftpClientTest::login_data()
{
    QTest::addColumn<QString>("keyType");        // empty: no key file
    QTest::addColumn<QString>("keyPassphrase");  // the key's own
    QTest::addColumn<QString>("givenPassphrase");
    QTest::addColumn<bool>("keyAuthorized");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<bool>("keyboardInteractive");
    QTest::addColumn<QString>("loggedInBy"); // empty: refused

    const QString none;
    const QString secret = QStringLiteral("key phrase");
    QTest::newRow("password") << none << none << none << false << true << false << QStringLiteral("password");
    QTest::newRow("wrong password") << none << none << none << false << false << false << none;
    QTest::newRow("keyboard-interactive") << none << none << none << false << true << true
                                          << QStringLiteral("keyboard-interactive");
    QTest::newRow("keyboard-interactive, wrong password") << none << none << none << false << false << true << none;
    QTest::newRow("ed25519 key") << QStringLiteral("ed25519") << none << none << true << false << false
                                 << QStringLiteral("publickey");
    QTest::newRow("ed25519 key with passphrase") << QStringLiteral("ed25519") << secret << secret << true << false
                                                 << false << QStringLiteral("publickey");
    QTest::newRow("ecdsa key with passphrase") << QStringLiteral("ecdsa") << secret << secret << true << false << false
                                               << QStringLiteral("publickey");
    QTest::newRow("rsa key") << QStringLiteral("rsa") << none << none << true << false << false
                             << QStringLiteral("publickey");
    QTest::newRow("wrong passphrase, then the password") << QStringLiteral("ed25519") << secret
                                                         << QStringLiteral("guess") << true << true << false
                                                         << QStringLiteral("password");
    QTest::newRow("key not authorized, wrong password") << QStringLiteral("ed25519") << none << none << false << false
                                                        << false << none;
}

void SftpClientTest::login()
{
    QFETCH(QString, keyType);
    QFETCH(QString, keyPassphrase);
    QFETCH(QString, givenPassphrase);
    QFETCH(bool, keyAuthorized);
    QFETCH(bool, rightPassword);
    QFETCH(bool, keyboardInteractive);
    QFETCH(QString, loggedInBy);

    SshTestKey key;
    // Without a key type the key's fields stay empty, so setKeyFile() below receives an empty name
    // and no public key login may be tried.
    if (!keyType.isEmpty()) {
        key = MakeSshTestKey(m_files.path(), QStringLiteral("user_key_") + keyType, keyType, keyPassphrase);
        QVERIFY(!key.privatePath.isEmpty());
    }
    SftpTestServer::Options options;
    if (keyAuthorized)
        options.authorizedKeys << key.publicLine;
    options.keyboardInteractive = keyboardInteractive;
    SftpTestServer server(options);
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));

    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    const QString password = rightPassword ? server.password() : QStringLiteral("not-the-password");
    client.setPassword(password);
    client.setKeyFile(QFile::encodeName(key.privatePath));
    client.setKeyPassphrase(givenPassphrase);

    const bool ok = Run(client, &SftpClient::Connect);
    QCOMPARE(ok, !loggedInBy.isEmpty());
    if (ok) {
        const QStringList attempts = log.lines.filter(QRegularExpression(QStringLiteral("^> AUTH ")));
        // Methods are tried one after another, so the last AUTH line names the one that worked. "<
        // SFTP ready" as the last line of all shows that the file transfer part was opened too.
        QVERIFY2(!attempts.isEmpty() && attempts.last().startsWith(QStringLiteral("> AUTH ") + loggedInBy)
                     && log.lines.last() == QStringLiteral("< SFTP ready"),
                 qPrintable(log.lines.join(u'\n')));
        // A key that is set is offered before the password, so the first attempt is publickey
        // exactly in the rows with a key, including the one that ends with the password.
        QCOMPARE(attempts.first().startsWith(QStringLiteral("> AUTH publickey ")), !keyType.isEmpty());
        QVERIFY(MakeFolder(client, QStringLiteral("/logged-in")));
    } else {
        QCOMPARE(log.failureLines(), QStringList{QStringLiteral("! Login failed: the server refused the login")});
        QCOMPARE(client.ErrorMessage(), QStringLiteral("the server refused the login"));
        QVERIFY2(client.Connected(), "the session stays after a refused login, as with FTP");
        QVERIFY(Run(client, &SftpClient::Quit));
    }
    // Holds for the right and the wrong password alike, whether the login worked or not, and below
    // for the passphrase.
    QVERIFY(!log.mentions(password));
    if (!givenPassphrase.isEmpty())
        QVERIFY(!log.mentions(givenPassphrase));
}

void SftpClientTest::stalledServerTimesOut()
{
    SftpTestServer::Options options;
    // The server stops answering after 1 MiB of a 16 MiB file, so the upload is still under way
    // when the client's 1500 ms run out.
    options.stallAfter = 1024 * 1024;
    SftpTestServer server(options);
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    client.setTimeout(StallTimeoutMs);
    client.setTempName(true);
    const QString local = m_files.filePath(QStringLiteral("stalled.bin"));
    QVERIFY(WriteBytes(local, RandomBytes(16 * 1024 * 1024)));
    QVERIFY(Run(client, &SftpClient::Connect));
    QVERIFY(!Upload(client, local, QStringLiteral("/stalled.bin")));
    QCOMPARE(client.ErrorMessage(), QStringLiteral("426 Timeout"));
    QCOMPARE(log.failureLines().last(), QStringLiteral("! Upload failed: 426 Timeout"));
    // A timeout ends the session, unlike a failed size check, so the next operation has to be a
    // new Connect.
    QVERIFY(!client.Connected());
    // One end for the connect and one for the upload: the timeout must not be reported twice.
    QCOMPARE(log.ended, 2);

    // The next job runs: a new session carries a file the stall does not touch.
    const QString small = m_files.filePath(QStringLiteral("small.bin"));
    QVERIFY(WriteBytes(small, "next job"));
    QVERIFY(Run(client, &SftpClient::Connect));
    QVERIFY(Upload(client, small, QStringLiteral("/small.bin")));
    QCOMPARE(ReadBytes(server.localPath(QStringLiteral("/small.bin"))), QByteArray("next job"));
}

// The causes are the texts RetryPolicy::transientCause() returns. The rows produce the failures
// with a real client, so a failure text changed in the client without the policy following is
// noticed here.
void SftpClientTest::failureTellsWhetherARetryMayHelp_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause"); // what a retry line would say; empty: no retry helps
    QTest::newRow("nobody listens") << "closed port" << "No connection";
    QTest::newRow("connection cut mid-file") << "drop" << "Connection lost";
    QTest::newRow("server stalls mid-file") << "stall" << "No reply in time";
    QTest::newRow("login refused") << "wrong password" << "";
    QTest::newRow("host key refused") << "wrong pin" << "";
    QTest::newRow("no such folder") << "missing folder" << "";
}

// A failure's reason tells a lost or missing link and a silent server, which a retry may
// overcome, from the server's refusals, which no retry changes.
void SftpClientTest::failureTellsWhetherARetryMayHelp()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    SftpTestServer::Options options;
    // Both faults strike after 256 KiB of a file of 2 MiB, so the connection breaks or falls
    // silent while data is still to come.
    if (fault == u"drop")
        options.dropAfter = 256 * 1024;
    if (fault == u"stall")
        options.stallAfter = 256 * 1024;
    SftpTestServer server(options);
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    client.setTimeout(StallTimeoutMs);
    QTcpServer probe; // a port nobody listens on once it is closed
    if (fault == u"closed port") {
        // Listening reserves a free port, and closing the probe leaves it unused. The port is set
        // after PointAt(), so it replaces that of the running server, which this row does not
        // reach.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        client.setPort(QString::number(probe.serverPort()));
        probe.close();
    }
    if (fault == u"wrong password")
        client.setPassword(QStringLiteral("not-the-password"));
    if (fault == u"wrong pin")
        client.setHostKey(MakeSshTestKey(m_files.path(), QStringLiteral("pinned_other")).fingerprint);
    const QString local = m_files.filePath(QStringLiteral("failing.bin"));
    QVERIFY(WriteBytes(local, RandomBytes(2 * 1024 * 1024)));

    // One spy covers both operations, and they are started by hand because Run() returns only the
    // success, not the failure. A row ends once or twice, depending on whether the connect already
    // fails, so the checks look at the last end.
    QSignalSpy ended(&client, &SftpClient::finished);
    QVERIFY(client.Connect());
    QVERIFY(ended.wait(OperationTimeoutMs));
    if (ended.last().first().toBool()) {
        client.setLocalFileName(QFile::encodeName(local));
        client.setHostFileName(fault == u"missing folder" ? "/missing/failing.bin" : "/failing.bin");
        QVERIFY(client.Upload());
        QVERIFY(ended.wait(OperationTimeoutMs));
    }
    QVERIFY2(!ended.last().first().toBool(), qPrintable(log.lines.join(u'\n')));
    // The second argument of finished() carries the failure with its context and reason, which is
    // what the policy takes.
    const auto failure = ended.last().at(1).value<Failure>();
    QVERIFY2(RetryPolicy::transientCause(failure) == cause, qPrintable(failure.line()));
}

// The bytes the server took are reported as they come, up to the whole file.
void SftpClientTest::progressReachesTheFileSize()
{
    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    PointAt(client, server);
    QList<qint64> reports;
    connect(&client, &UploadTransport::progress, this, [&reports](qint64 sent) { reports << sent; });
    const qsizetype size = 9 * 1024 * 1024 + 11;
    const QString local = m_files.filePath(QStringLiteral("reported.bin"));
    QVERIFY(WriteBytes(local, RandomBytes(size)));
    QVERIFY(Run(client, &SftpClient::Connect));
    QVERIFY(Upload(client, local, QStringLiteral("/reported.bin")));
    // The reports are running totals, not amounts since the last one: they never fall, start above
    // zero and end at the file's size. More than one is needed to show that they come during the
    // sending and not just at the end.
    QVERIFY(reports.size() > 1);
    QVERIFY(std::is_sorted(reports.cbegin(), reports.cend()));
    QVERIFY(reports.first() > 0);
    QCOMPARE(reports.last(), qint64(size));
    QCOMPARE(ReadBytes(server.localPath(QStringLiteral("/reported.bin"))).size(), size);
}

// The client sends what the bucket grants and nothing more: the bucket's clock stands still
// unless the test moves it, so no tokens flow in by themselves.
void SftpClientTest::sendsNoMoreThanTheRateLimitGrants()
{
    constexpr qint64 Rate = 100 * 1024;
    constexpr qint64 StepNs = 100'000'000; // a tenth of a second: a tenth of the rate
    constexpr int QuietMs = 300;
    qint64 now = 0;
    // The bucket's clock reads now by reference. The client gets a plain pointer to the bucket, so
    // the bucket is declared first and outlives the client.
    TokenBucket bucket(Rate, [&now] { return now; });
    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    PointAt(client, server);
    client.setRateLimit(&bucket);
    qint64 sent = 0;
    connect(&client, &UploadTransport::progress, this, [&sent](qint64 bytes) { sent = bytes; });
    // A tenth of the rate is 10240 bytes, so the file has 3 * 10240 + 5 = 30725. The loop grants
    // 10240, 20480 and 30720 bytes; the last five need a fourth step, which follows the loop.
    const QByteArray content = RandomBytes(3 * Rate / 10 + 5);
    const QString local = m_files.filePath(QStringLiteral("paced.bin"));
    QVERIFY(WriteBytes(local, content));
    QVERIFY(Run(client, &SftpClient::Connect));

    // Started by hand, since Run() would block until the end while the clock has to be moved
    // during the upload.
    QSignalSpy ended(&client, &SftpClient::finished);
    client.setLocalFileName(QFile::encodeName(local));
    client.setHostFileName("/paced.bin");
    QVERIFY(client.Upload());
    QTest::qWait(QuietMs);
    QCOMPARE(sent, 0); // the bucket starts empty
    for (qint64 granted = Rate / 10; granted < content.size(); granted += Rate / 10) {
        now += StepNs;
        // Moving the clock makes the tokens available; the signal, sent by hand, tells the client
        // to look for them without waiting for a real timer.
        Q_EMIT bucket.refilled();
        QTRY_COMPARE(sent, granted);
        // The total has just reached the grant. The quiet time gives the client the chance to send
        // more, and the second comparison shows that it does not.
        QTest::qWait(QuietMs);
        QCOMPARE(sent, granted);
    }
    now += StepNs;
    Q_EMIT bucket.refilled();
    // The end may come before a wait could start.
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), OperationTimeoutMs);
    QVERIFY2(ended.first().first().toBool(), qPrintable(ended.first().last().value<Failure>().line()));
    QCOMPARE(sent, qint64(content.size()));
    QCOMPARE(ReadBytes(server.localPath(QStringLiteral("/paced.bin"))), content);
}

void SftpClientTest::abortAtEachPhase_data()
{
    QTest::addColumn<QString>("line"); // the protocol line after which the test aborts
    QTest::addColumn<bool>("stall");   // the server stops answering writes, so the upload is still sending
    QTest::newRow("connecting") << QStringLiteral("> CONNECT") << false;
    QTest::newRow("key exchange done") << QStringLiteral("< host key") << false;
    QTest::newRow("authenticating") << QStringLiteral("> AUTH password") << false;
    QTest::newRow("making a folder") << QStringLiteral("> MKDIR") << false;
    QTest::newRow("opening the file") << QStringLiteral("> OPEN") << false;
    QTest::newRow("sending") << QStringLiteral("> WRITE") << true;
    QTest::newRow("closing the file") << QStringLiteral("> CLOSE") << false;
    QTest::newRow("quitting") << QStringLiteral("> QUIT") << false;
}

// The job's cancel comes from the event loop at any moment: the client stops at once, reports
// nothing more, and takes the next connect.
void SftpClientTest::abortAtEachPhase()
{
    QFETCH(QString, line);
    QFETCH(bool, stall);
    SftpTestServer::Options options;
    // The stall after 512 KiB of an 8 MiB file keeps the upload waiting, so the abort meets a
    // client that is still sending and not one that has just finished.
    if (stall)
        options.stallAfter = 512 * 1024;
    SftpTestServer server(options);
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    const QString local = m_files.filePath(QStringLiteral("aborted.bin"));
    QVERIFY(WriteBytes(local, RandomBytes(8 * 1024 * 1024)));
    client.setLocalFileName(QFile::encodeName(local));

    bool aborted = false;
    QObject::connect(&client, &SftpClient::protocolLine, &client, [&](const QString &shown) {
        // Only the first matching line triggers the abort; later lines that begin the same way are
        // passed over.
        if (!aborted && shown.startsWith(line)) {
            aborted = true;
            // The line is reported from inside the client's own code. The zero timer puts the
            // abort off until that code has returned to the event loop, which is where a real
            // cancel comes from.
            QTimer::singleShot(0, &client, [&client] { client.abort(); });
        }
    });
    // Runs the session until the abort came; each step that ends before it must succeed.
    const auto step = [&](bool (SftpClient::*operation)(), const char *folder) {
        // Once the abort has come, the remaining steps are skipped and count as passed, so all
        // rows can run through the same four calls.
        if (aborted)
            return true;
        client.setHostFileName(folder);
        QSignalSpy ended(&client, &SftpClient::finished);
        if (!(client.*operation)())
            return false;
        // Waits for the client to be idle and not for finished(), because an aborted operation
        // sends no such signal and the wait would run into its limit. Without an abort, the step
        // must have ended exactly once and with success.
        return QTest::qWaitFor([&] { return !client.isBusy(); }, OperationTimeoutMs)
               && (aborted || (ended.size() == 1 && ended.first().first().toBool()));
    };
    QVERIFY(step(&SftpClient::Connect, ""));
    QVERIFY(step(&SftpClient::MakeDirectory, "/folder"));
    QVERIFY(step(&SftpClient::Upload, "/folder/aborted.bin"));
    QVERIFY(step(&SftpClient::Quit, ""));
    // Fails the row if its line never appeared; otherwise the test would pass without having
    // aborted anything.
    QVERIFY(aborted);
    const int endedAtAbort = log.ended;
    // Gives a late finished() from the aborted operation time to arrive; the count must not
    // change.
    QTest::qWait(100);
    QCOMPARE(log.ended, endedAtAbort);
    QVERIFY(!client.isBusy());

    PointAt(client, server);
    // The client is ready again if the connect works. A connect turned down with a reason that
    // starts with "already" passes too, since it depends on the phase whether a session was left.
    QVERIFY2(Run(client, &SftpClient::Connect) || log.lines.last().startsWith(QStringLiteral("! Connect failed: already")),
             qPrintable(log.lines.join(u'\n')));
}

void SftpClientTest::refusedWhileBusy()
{
    SftpTestServer server;
    QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
    SftpClient client;
    ClientLog log(client);
    PointAt(client, server);
    QSignalSpy ended(&client, &SftpClient::finished);
    QVERIFY(client.Connect());
    // The refusal is immediate: the call returns false and logs a line, but sends no finished().
    // The single end counted below belongs to the connect, which goes on undisturbed.
    QVERIFY(!client.MakeDirectory());
    QCOMPARE(log.failureLines(), QStringList{QStringLiteral("! The SFTP client is busy with another operation")});
    QVERIFY(ended.wait(OperationTimeoutMs));
    QCOMPARE(ended.size(), 1);
}

// OpenSSH's own server: key login for the user running the tests, a pinned host key, and an
// upload under a temporary name over an existing file (its SFTP rename refuses an existing
// target, so the target is removed first).
void SftpClientTest::openSshServer()
{
    const SshTestKey key = MakeSshTestKey(m_files.path(), QStringLiteral("sshd_user_key"));
    QVERIFY(!key.privatePath.isEmpty());
    SshdTestServer server(key.publicLine);
    // Port 0 means the server did not start. A machine that cannot run sshd skips the test instead
    // of failing it.
    if (server.port() == 0)
        QSKIP(qPrintable(QStringLiteral("OpenSSH's sshd cannot run here: ") + server.errorText()));

    // This sshd works on the real file system, so the remote paths are absolute paths in a
    // temporary folder of their own, and the test reads the target directly.
    QTemporaryDir remote;
    QVERIFY(remote.isValid());
    const QString target = remote.filePath(QStringLiteral("sub/data.bin"));
    SftpClient client;
    ClientLog log(client);
    client.setHostName(QStringLiteral("127.0.0.1"));
    client.setPort(server.portText());
    client.setUserName(server.user());
    client.setKeyFile(QFile::encodeName(key.privatePath));
    client.setHostKey(server.hostKey().fingerprint);
    client.setKnownHostsFile(NoKnownHosts);
    client.setTempName(true);
    client.setSizeCheck(true);
    QVERIFY2(Run(client, &SftpClient::Connect), qPrintable(log.lines.join(u'\n')));
    QVERIFY(log.lines.filter(QStringLiteral("OpenSSH")).size() == 1);
    QVERIFY(MakeFolder(client, remote.filePath(QStringLiteral("sub"))));
    // The target has to exist before the upload, or the rename would simply work and the REMOVE
    // line checked below would never come.
    QVERIFY(WriteBytes(target, "old"));
    const QByteArray content = RandomBytes(3 * 1024 * 1024 + 1);
    const QString local = m_files.filePath(QStringLiteral("openssh.bin"));
    QVERIFY(WriteBytes(local, content));
    QVERIFY2(Upload(client, local, target), qPrintable(log.lines.join(u'\n')));
    QCOMPARE(ReadBytes(target), content);
    QVERIFY(TempFilesIn(remote.filePath(QStringLiteral("sub"))).isEmpty());
    QVERIFY(log.mentions(QStringLiteral("> REMOVE ") + target));
    QVERIFY(Run(client, &SftpClient::Quit));

    // Without a pin the user's known_hosts decides; the server is not in it.
    SftpClient stranger;
    ClientLog strangerLog(stranger);
    stranger.setHostName(QStringLiteral("127.0.0.1"));
    stranger.setPort(server.portText());
    stranger.setUserName(server.user());
    stranger.setKeyFile(QFile::encodeName(key.privatePath));
    // Unlike the client above, this one gets no pin, and the file named here does not exist. A
    // missing known_hosts must count as an unknown host, not as leave to accept the key, and the
    // failure line has to show the offered fingerprint.
    stranger.setKnownHostsFile(NoKnownHosts);
    QVERIFY(!Run(stranger, &SftpClient::Connect));
    QVERIFY(strangerLog.failureLines().first().contains(server.hostKey().fingerprint));
}

QTEST_GUILESS_MAIN(SftpClientTest)
#include "tst_sftpclient.moc"
