#include "ftpclient.h"
#include "ftptestserver.h"
#include "scriptedftpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int ShortTimeoutMs = 700;

// Every protocol line and operation end the client reports.
struct ClientLog {
    explicit ClientLog(FtpClient &client)
    {
        QObject::connect(&client, &FtpClient::protocolLine,
                         [this](const QString &line) { lines.append(line); });
        QObject::connect(&client, &FtpClient::finished, [this] { ++ended; });
    }
    QStringList failureLines() const { return lines.filter(QRegularExpression(QStringLiteral("^! "))); }

    QStringList lines;
    int ended = 0;
};

QByteArray RandomBytes(qsizetype size)
{
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(4711).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

QString WriteFile(const QTemporaryDir &folder, const QString &name, const QByteArray &content)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write test file %s", qPrintable(path));
    return path;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void PointAt(FtpClient &client, const QString &port, const QString &user = QStringLiteral("tester"),
             const QString &password = QStringLiteral("s3cret-pw"))
{
    client.setHostName(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setUserName(user);
    client.setPassword(password);
}

void PointAt(FtpClient &client, const FtpTestServer &server)
{
    PointAt(client, server.portText(), server.user(), server.password());
}

// Starts one operation and waits for its end: the result finished() reports, false when the
// operation was refused or did not end within a minute.
bool Run(FtpClient &client, bool (FtpClient::*operation)())
{
    QSignalSpy ended(&client, &FtpClient::finished);
    if (!(client.*operation)())
        return false;
    if (!ended.wait(60000))
        return false;
    return ended.first().first().toBool();
}

// Logs a passive client in to a scripted server that answers EPSV and PASV as given.
bool ConnectPassive(FtpClient &client, ScriptedFtpServer &server, const QByteArray &epsvReply,
                    const QByteArray &pasvReply)
{
    server.setReply(QStringLiteral("EPSV"), epsvReply);
    server.setReply(QStringLiteral("PASV"), pasvReply);
    client.setTimeout(5000);
    PointAt(client, server.portText());
    client.setPassive(true);
    return Run(client, &FtpClient::Connect);
}

quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

} // namespace

class TestFtpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Against the real server.
    void connectLogsInAndSwitchesToBinary();
    void uploadDeliversEveryByte_data();
    void uploadDeliversEveryByte();
    void makeDirectoryReportsOnlyItsReply();
    void refusedLoginKeepsConnectionAndFailsUploads();
    void quitClosesTheSessionAndIsSilentWhenNotConnected();

    // Against a scripted server.
    void connectFailsWhenRefused();
    void portTextIsChecked_data();
    void portTextIsChecked();
    void uploadRefusedBeforeItStarts_data();
    void uploadRefusedBeforeItStarts();
    void lineBreaksNeverReachTheServer_data();
    void lineBreaksNeverReachTheServer();
    void uploadFailsOnServerRefusalOrBrokenData_data();
    void uploadFailsOnServerRefusalOrBrokenData();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void repliesOverSeveralLinesAndBareLineFeeds_data();
    void repliesOverSeveralLinesAndBareLineFeeds();
    void slowServerKeepsTheUploadAlive();
    void strangerOnTheDataPortIsRefused();
    void secondOperationWhileBusyIsRefused();
    void ipv6UsesEprt();
    void boundsEndABrokenReply_data();
    void boundsEndABrokenReply();
    void abortEndsAtOnceWithoutASignal();
    void namesGoAsTheirBytes();
    void passiveUploadDeliversEveryByte();
    void passiveDataGoesToTheControlPeer_data();
    void passiveDataGoesToTheControlPeer();
    void badPassiveReplyFailsTheUpload_data();
    void badPassiveReplyFailsTheUpload();

private:
    std::unique_ptr<FtpTestServer> m_server;
    QTemporaryDir m_files;
};

void TestFtpClient::initTestCase()
{
    m_server = std::make_unique<FtpTestServer>();
    QVERIFY2(m_server->port() != 0, qPrintable(m_server->errorText()));
    QVERIFY(m_files.isValid());
}

void TestFtpClient::connectLogsInAndSwitchesToBinary()
{
    FtpClient client;
    ClientLog log(client);
    PointAt(client, *m_server);
    QVERIFY(Run(client, &FtpClient::Connect));
    QVERIFY(client.Connected());
    QCOMPARE(client.ErrorMessage(), QString());
    QCOMPARE(log.ended, 1);
    QCOMPARE(log.failureLines(), QStringList());
    const QStringList sent = log.lines.filter(QRegularExpression(QStringLiteral("^> ")));
    QCOMPARE(sent, (QStringList{QStringLiteral("> USER tester"),
                                QStringLiteral("> PASS ") + m_server->password(),
                                QStringLiteral("> TYPE I")}));
    QVERIFY(log.lines.first().startsWith(QStringLiteral("< 220")));
    QVERIFY(log.lines.contains(QStringLiteral("< 230 Login successful.")));
    QVERIFY(Run(client, &FtpClient::Quit));
}

void TestFtpClient::uploadDeliversEveryByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("remotePath");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("/empty.bin");
    QTest::newRow("line ends and zero bytes kept")
        << QByteArray("a\r\nb\nc\rd\0e\r\n", 12) << QStringLiteral("/text.txt");
    QTest::newRow("several blocks") << RandomBytes(5 * 1024 * 1024 + 17)
                                    << QStringLiteral("/big.bin");
    QTest::newRow("into a folder, name with blanks and umlaut")
        << RandomBytes(1000) << QStringLiteral("/sub folder/Grüße [1].bin");
}

void TestFtpClient::uploadDeliversEveryByte()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, remotePath);
    const QString local = WriteFile(m_files, QStringLiteral("upload.bin"), content);
    QDir(m_server->root()).mkpath(QStringLiteral("sub folder"));

    FtpClient client;
    ClientLog log(client);
    PointAt(client, *m_server);
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setLocalFileName(QFile::encodeName(local));
    client.setHostFileName(remotePath.toUtf8());
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QCOMPARE(client.ErrorMessage(), QString());
    QCOMPARE(log.failureLines(), QStringList());
    QVERIFY(log.lines.contains(QStringLiteral("> STOR ") + remotePath));
    QVERIFY(ReadFile(m_server->localPath(remotePath)) == content);
    QVERIFY(client.Connected());
    QVERIFY(Run(client, &FtpClient::Quit));
}

void TestFtpClient::makeDirectoryReportsOnlyItsReply()
{
    FtpClient client;
    ClientLog log(client);
    PointAt(client, *m_server);
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setHostFileName(QByteArray("/made"));
    QVERIFY(Run(client, &FtpClient::MakeDirectory));
    QCOMPARE(client.ErrorMessage(), QString());
    QVERIFY(QFileInfo(m_server->localPath(QStringLiteral("/made"))).isDir());

    log.lines.clear();
    QVERIFY(!Run(client, &FtpClient::MakeDirectory)); // exists already
    QVERIFY(!client.ErrorMessage().isEmpty());
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines[0], QStringLiteral("> MKD /made"));
    QVERIFY(log.lines[1].startsWith(QStringLiteral("< 550")));
    QCOMPARE(log.ended, 3);
    QVERIFY(Run(client, &FtpClient::Quit));
}

void TestFtpClient::refusedLoginKeepsConnectionAndFailsUploads()
{
    FtpClient client;
    ClientLog log(client);
    PointAt(client, m_server->portText(), m_server->user(), QStringLiteral("wrong"));
    QVERIFY(!Run(client, &FtpClient::Connect));
    QVERIFY(client.Connected());
    QVERIFY(client.ErrorMessage().startsWith(QStringLiteral("530")));
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY(log.failureLines().first().startsWith(QStringLiteral("! Login failed: 530")));
    QVERIFY(!log.lines.contains(QStringLiteral("> TYPE I")));

    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("refused.bin"), "data")));
    client.setHostFileName(QByteArray("/refused.bin"));
    log.lines.clear();
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY(log.failureLines().first().contains(QStringLiteral("failed")));
    QVERIFY(!QFile::exists(m_server->localPath(QStringLiteral("/refused.bin"))));

    QVERIFY(Run(client, &FtpClient::Quit));
    QVERIFY(!client.Connected());
}

void TestFtpClient::quitClosesTheSessionAndIsSilentWhenNotConnected()
{
    FtpClient client;
    ClientLog log(client);
    QVERIFY(Run(client, &FtpClient::Quit));
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(client.ErrorMessage(), QString());
    QCOMPARE(log.ended, 1);

    PointAt(client, *m_server);
    QVERIFY(Run(client, &FtpClient::Connect));
    log.lines.clear();
    QVERIFY(Run(client, &FtpClient::Quit));
    QVERIFY(!client.Connected());
    QCOMPARE(client.ErrorMessage(), QString());
    QCOMPARE(log.lines.first(), QStringLiteral("> QUIT"));
    QVERIFY(log.lines.last().startsWith(QStringLiteral("< 221")));
}

void TestFtpClient::connectFailsWhenRefused()
{
    FtpClient client;
    ClientLog log(client);
    PointAt(client, QString::number(ClosedPort()));
    QVERIFY(!Run(client, &FtpClient::Connect));
    QVERIFY(!client.Connected());
    QVERIFY(!client.ErrorMessage().isEmpty());
    QCOMPARE(log.ended, 1);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(log.lines.first().startsWith(QStringLiteral("! Connect failed: ")));

    log.lines.clear();
    QVERIFY(Run(client, &FtpClient::Quit)); // nothing to close, nothing sent
    QCOMPARE(log.lines, QStringList());
}

void TestFtpClient::portTextIsChecked_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("valid");
    QTest::newRow("blank means 21, which is closed here") << QStringLiteral(" ") << true;
    QTest::newRow("letters") << QStringLiteral("ftp") << false;
    QTest::newRow("zero") << QStringLiteral("0") << false;
    QTest::newRow("too large") << QStringLiteral("65536") << false;
}

void TestFtpClient::portTextIsChecked()
{
    QFETCH(QString, port);
    QFETCH(bool, valid);
    FtpClient client;
    ClientLog log(client);
    client.setTimeout(ShortTimeoutMs);
    PointAt(client, port);
    const bool connected = Run(client, &FtpClient::Connect);
    if (connected) // something serves port 21 on this machine
        QVERIFY(valid);
    else
        QCOMPARE(log.lines.first().contains(QStringLiteral("invalid port")), !valid);
    Run(client, &FtpClient::Quit);
}

void TestFtpClient::uploadRefusedBeforeItStarts_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("not connected") << "not connected" << QString();
    QTest::newRow("local file missing") << "missing" << "426 Unable to open local file %1";
    QTest::newRow("local file held by a writer") << "held" << "426 Unable to open local file %1";
}

void TestFtpClient::uploadRefusedBeforeItStarts()
{
    QFETCH(QString, situation);
    QFETCH(QString, expectedError);
    ScriptedFtpServer server;
    FtpClient client;
    ClientLog log(client);
    PointAt(client, server.portText());
    if (situation != u"not connected")
        QVERIFY(Run(client, &FtpClient::Connect));

    QString local = m_files.filePath(QStringLiteral("absent.bin"));
    QFile writer;
    if (situation == u"held") {
        local = WriteFile(m_files, QStringLiteral("held.bin"), "partial");
        writer.setFileName(local);
        QVERIFY(writer.open(QIODevice::Append));
    }
    client.setLocalFileName(QFile::encodeName(local));
    client.setHostFileName(QByteArray("/f.bin"));
    log.lines.clear();
    log.ended = 0;
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    if (!expectedError.isEmpty())
        QCOMPARE(client.ErrorMessage(), expectedError.arg(local));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(log.lines.first().startsWith(QStringLiteral("! Upload failed: ")));
    QCOMPARE(log.ended, 1);
    QVERIFY(server.commands().filter(QStringLiteral("STOR")).isEmpty());
}

void TestFtpClient::lineBreaksNeverReachTheServer_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("remotePath");
    QTest::newRow("user name") << "connect" << "tester\r\nDELE /x" << "/f";
    QTest::newRow("MKD") << "mkd" << "tester" << "/a\r\nDELE /x";
    QTest::newRow("STOR, bare LF") << "upload" << "tester" << "/f\nDELE /x";
    QTest::newRow("STOR, bare CR") << "upload" << "tester" << "/f\rDELE /x";
}

void TestFtpClient::lineBreaksNeverReachTheServer()
{
    QFETCH(QString, operation);
    QFETCH(QString, user);
    QFETCH(QString, remotePath);
    ScriptedFtpServer server;
    FtpClient client;
    ClientLog log(client);
    PointAt(client, server.portText(), user);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("lf.bin"), "x")));
    client.setHostFileName(remotePath.toUtf8());
    if (operation == u"connect") {
        QVERIFY(!Run(client, &FtpClient::Connect));
    } else {
        QVERIFY(Run(client, &FtpClient::Connect));
        QVERIFY(operation == u"mkd" ? !Run(client, &FtpClient::MakeDirectory) : !Run(client, &FtpClient::Upload));
    }
    QVERIFY(!client.ErrorMessage().isEmpty());
    QVERIFY(client.ErrorMessage().contains(QStringLiteral("line break")));
    QCOMPARE(log.failureLines().size(), 1);
    QTest::qWait(50);
    for (const QString &command : server.commands())
        QVERIFY2(!command.contains(QStringLiteral("DELE")), qPrintable(command));
    QVERIFY(server.commands().filter(QRegularExpression(QStringLiteral("^(MKD|STOR)"))).isEmpty());
    Run(client, &FtpClient::Quit);
}

void TestFtpClient::uploadFailsOnServerRefusalOrBrokenData_data()
{
    QTest::addColumn<QByteArray>("storReply");
    QTest::addColumn<qint64>("dataLimit");
    QTest::addColumn<QByteArray>("finalReply");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("STOR refused") << QByteArray("553 Could not create file.\r\n") << qint64(-1)
                                  << QByteArray() << "553 Could not create file.";
    QTest::newRow("data closed halfway, 426")
        << QByteArray("150 Ok.\r\n") << qint64(100000)
        << QByteArray("426 Connection closed; transfer aborted.\r\n")
        << "426 Connection closed; transfer aborted.";
    QTest::newRow("data closed halfway, server claims success")
        << QByteArray("150 Ok.\r\n") << qint64(100000) << QByteArray("226 Done.\r\n")
        << QString();
    QTest::newRow("final reply negative") << QByteArray("150 Ok.\r\n") << qint64(-1)
                                          << QByteArray("552 Disk full.\r\n")
                                          << "552 Disk full.";
    QTest::newRow("final reply neither 226 nor 250")
        << QByteArray("150 Ok.\r\n") << qint64(-1) << QByteArray("200 Whatever.\r\n")
        << QString();
}

void TestFtpClient::uploadFailsOnServerRefusalOrBrokenData()
{
    QFETCH(QByteArray, storReply);
    QFETCH(qint64, dataLimit);
    QFETCH(QByteArray, finalReply);
    QFETCH(QString, expectedError);
    ScriptedFtpServer server;
    server.setReply(QStringLiteral("STOR"), storReply);
    server.setReply(QStringLiteral("STOR-END"), finalReply);
    server.setDataLimit(dataLimit);
    FtpClient client;
    client.setTimeout(5000);
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setLocalFileName(QFile::encodeName(
        WriteFile(m_files, QStringLiteral("broken.bin"), RandomBytes(4 * 1024 * 1024))));
    client.setHostFileName(QByteArray("/broken.bin"));
    log.lines.clear();
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    if (!expectedError.isEmpty())
        QCOMPARE(client.ErrorMessage(), expectedError);
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY(log.failureLines().first().startsWith(QStringLiteral("! Upload failed: ")));
    QVERIFY(client.Connected());

    // The session is still in step: the next command gets its own reply.
    client.setHostFileName(QByteArray("/next"));
    QVERIFY(Run(client, &FtpClient::MakeDirectory));
}

void TestFtpClient::silentServerTimesOut_data()
{
    QTest::addColumn<QString>("silentAt");
    QTest::addColumn<QString>("operation");
    QTest::newRow("greeting") << "greeting" << "connect";
    QTest::newRow("PASS") << "PASS" << "connect";
    QTest::newRow("MKD") << "MKD" << "mkd";
    QTest::newRow("PORT") << "PORT" << "upload";
    QTest::newRow("STOR, no data connection") << "STOR" << "upload";
    QTest::newRow("after the data") << "STOR-END" << "upload";
    QTest::newRow("QUIT") << "QUIT" << "quit";
}

void TestFtpClient::silentServerTimesOut()
{
    QFETCH(QString, silentAt);
    QFETCH(QString, operation);
    ScriptedFtpServer server;
    server.setSilentAt(silentAt);
    FtpClient client;
    client.setTimeout(ShortTimeoutMs);
    ClientLog log(client);
    PointAt(client, server.portText());
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("t.bin"), RandomBytes(300000))));
    client.setHostFileName(QByteArray("/t.bin"));

    bool ok = Run(client, &FtpClient::Connect);
    if (operation != u"connect") {
        QVERIFY(ok);
        ok = operation == u"mkd" ? Run(client, &FtpClient::MakeDirectory)
             : operation == u"upload" ? Run(client, &FtpClient::Upload)
                                      : Run(client, &FtpClient::Quit);
    }
    QVERIFY(!ok);
    QCOMPARE(client.ErrorMessage(), QStringLiteral("426 Timeout"));
    QVERIFY(!client.Connected());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! ")));
    QVERIFY(log.lines.last().endsWith(QStringLiteral("426 Timeout")));
    if (operation == u"connect" || operation == u"upload")
        QVERIFY(log.lines.last().contains(QStringLiteral("failed")));

    // Later operations are refused as not connected, and the upload says so.
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! Upload failed: ")));
}

void TestFtpClient::repliesOverSeveralLinesAndBareLineFeeds_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("userReply");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::newRow("several lines")
        << QByteArray("220-Welcome\r\n220-to the\r\n220 server\r\n")
        << QByteArray("331-Password\r\n needed, 230 is not the end\r\n331 now\r\n")
        << QByteArray("230-Logged\r\n230 in\r\n")
        << QStringList{"< 220-Welcome", "< 220-to the", "< 220 server",
                       "< 331-Password", "<  needed, 230 is not the end", "< 331 now",
                       "< 230-Logged", "< 230 in"};
    QTest::newRow("bare line feeds")
        << QByteArray("220 Hi\n") << QByteArray("331-Pass\n331 word\n") << QByteArray("230 In\n")
        << QStringList{"< 220 Hi", "< 331-Pass", "< 331 word", "< 230 In"};
    QTest::newRow("code alone, mixed ends")
        << QByteArray("220\n") << QByteArray("331\r\n") << QByteArray("230-a\n230\r\n")
        << QStringList{"< 220", "< 331", "< 230-a", "< 230"};
    QTest::newRow("230 to USER needs no PASS")
        << QByteArray("220 Hi\r\n") << QByteArray("230 No password needed.\r\n") << QByteArray()
        << QStringList{"< 220 Hi", "< 230 No password needed."};
}

void TestFtpClient::repliesOverSeveralLinesAndBareLineFeeds()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, userReply);
    QFETCH(QByteArray, passReply);
    QFETCH(QStringList, expectedLines);
    ScriptedFtpServer server;
    server.setGreeting(greeting);
    server.setReply(QStringLiteral("USER"), userReply);
    server.setReply(QStringLiteral("PASS"), passReply);
    FtpClient client;
    client.setTimeout(ShortTimeoutMs);
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY2(Run(client, &FtpClient::Connect), qPrintable(client.ErrorMessage()));
    QCOMPARE(log.lines.filter(QRegularExpression(QStringLiteral("^< 2[23]|^< 331|^<  "))),
             expectedLines);
    QCOMPARE(log.lines.filter(QStringLiteral("> PASS")).isEmpty(), passReply.isEmpty());
    QVERIFY(log.lines.contains(QStringLiteral("> TYPE I")));
}

// Every block that leaves restarts the time-out, also the last socket buffer's worth that
// drains after the final write.
void TestFtpClient::slowServerKeepsTheUploadAlive()
{
    ScriptedFtpServer server;
    server.setDataPace(32 * 1024, 20);
    FtpClient client;
    client.setTimeout(ShortTimeoutMs);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    const QByteArray content = RandomBytes(3 * 1024 * 1024);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("slow.bin"), content)));
    client.setHostFileName(QByteArray("/slow.bin"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QVERIFY(timer.elapsed() > 2 * ShortTimeoutMs); // it really was slower than the time-out
    QVERIFY(server.storedData() == content);
}

void TestFtpClient::strangerOnTheDataPortIsRefused()
{
    ScriptedFtpServer server;
    server.setStrangerFirst(true);
    FtpClient client;
    client.setTimeout(5000);
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    const QByteArray content = RandomBytes(700000);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("stranger.bin"), content)));
    client.setHostFileName(QByteArray("/stranger.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QVERIFY(server.storedData() == content);
    QTRY_VERIFY(server.strangerRefused());
    QCOMPARE(log.failureLines(),
             QStringList{QStringLiteral(
                 "! Data connection from 127.0.0.2 refused: not the server's connection")});
}

void TestFtpClient::secondOperationWhileBusyIsRefused()
{
    ScriptedFtpServer server;
    server.setReply(QStringLiteral("MKD"), QByteArray()); // keeps the first operation waiting
    FtpClient client;
    client.setTimeout(ShortTimeoutMs);
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setHostFileName("/slow");
    QSignalSpy ended(&client, &FtpClient::finished);
    QVERIFY(client.MakeDirectory());
    QVERIFY(!client.Upload());
    QVERIFY(client.ErrorMessage().contains(QStringLiteral("busy")));
    QVERIFY(log.lines.last().contains(QStringLiteral("busy")));
    QVERIFY(ended.wait());
    QCOMPARE(ended.first().first().toBool(), false);
    QCOMPARE(client.ErrorMessage(), QStringLiteral("426 Timeout"));
    QCOMPARE(log.ended, 2); // Connect and MKD; the refused call never started
    QVERIFY(server.commands().filter(QStringLiteral("STOR")).isEmpty());
}

void TestFtpClient::ipv6UsesEprt()
{
    ScriptedFtpServer server(QHostAddress::LocalHostIPv6);
    if (!server.isListening())
        QSKIP("no IPv6 loopback here");
    FtpClient client;
    client.setTimeout(5000);
    ClientLog log(client);
    client.setHostName(QStringLiteral("::1"));
    client.setPort(server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    const QByteArray content = RandomBytes(3000);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("v6.bin"), content)));
    client.setHostFileName(QByteArray("/v6.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QVERIFY(server.storedData() == content);
    QCOMPARE(log.lines.filter(QRegularExpression(QStringLiteral("^> EPRT \\|2\\|::1\\|\\d+\\|$"))).size(), 1);
}

void TestFtpClient::boundsEndABrokenReply_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("repeated");
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("endless continuation lines") << QByteArray("220-Welcome\r\n") << QByteArray("220-more\r\n") << 2;
    QTest::newRow("slow endless continuation lines") << QByteArray("220-Welcome\r\n") << QByteArray("220-\r\n") << 300;
    QTest::newRow("1 MB line without end") << QByteArray(1024 * 1024, 'x') << QByteArray() << 0;
    QTest::newRow("reply that never completes") << QByteArray("220-Welcome\r\n220-and\r\n") << QByteArray() << 0;
}

// Whatever the server sends, the operation ends within the time-out plus a second, says
// "failed" and closes the connection.
void TestFtpClient::boundsEndABrokenReply()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, repeated);
    QFETCH(int, intervalMs);
    constexpr int TimeoutMs = 2000;
    ScriptedFtpServer server;
    server.setGreeting(greeting);
    server.setGreetingRepeat(repeated, intervalMs);
    FtpClient client;
    client.setTimeout(TimeoutMs);
    ClientLog log(client);
    PointAt(client, server.portText());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!Run(client, &FtpClient::Connect));
    QVERIFY2(timer.elapsed() < TimeoutMs + 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!client.Connected());
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY2(log.failureLines().first().contains(QStringLiteral("failed")), qPrintable(log.failureLines().first()));
    QVERIFY(log.lines.size() <= 102);
    QVERIFY(log.lines.join(QString()).size() < 128 * 1024);
}

void TestFtpClient::abortEndsAtOnceWithoutASignal()
{
    ScriptedFtpServer server;
    server.setReply(QStringLiteral("STOR"), QByteArray()); // the STOR reply is held back
    FtpClient client;
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("held.bin"), "held")));
    client.setHostFileName(QByteArray("/held.bin"));
    QVERIFY(client.Upload());
    QTRY_VERIFY(server.commands().contains(QStringLiteral("STOR /held.bin")));
    const int ended = log.ended;
    client.abort();
    QVERIFY(!client.isBusy());
    QTest::qWait(100);
    QCOMPARE(log.ended, ended);
    QVERIFY(client.Connected());
    QVERIFY(Run(client, &FtpClient::Quit)); // the session can still be ended politely
    QVERIFY(!client.Connected());
}

// File names are the file system's bytes: they reach MKD and STOR unchanged, the log shows
// them decoded.
void TestFtpClient::namesGoAsTheirBytes()
{
    ScriptedFtpServer server;
    FtpClient client;
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    const QByteArray latin1Name("Bericht_\xe4.txt");
    const QByteArray local = QFile::encodeName(m_files.path()) + '/' + latin1Name;
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
    ::close(fd);
    client.setHostFileName("/in/" + latin1Name);
    QVERIFY(Run(client, &FtpClient::MakeDirectory));
    client.setLocalFileName(local);
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QCOMPARE(server.storedData(), QByteArray("latin"));
    QVERIFY(server.rawCommands().contains("MKD /in/" + latin1Name));
    QVERIFY(server.rawCommands().contains("STOR /in/" + latin1Name));
    QVERIFY(log.lines.contains(QStringLiteral("> STOR /in/Bericht_\uFFFD.txt")));
    ::unlink(local.constData());
}

void TestFtpClient::passiveUploadDeliversEveryByte()
{
    const QByteArray content = RandomBytes(3 * 1024 * 1024 + 5);
    const QString local = WriteFile(m_files, QStringLiteral("passive.bin"), content);
    FtpClient client;
    ClientLog log(client);
    PointAt(client, *m_server);
    client.setPassive(true);
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setLocalFileName(QFile::encodeName(local));
    client.setHostFileName(QByteArray("/passive.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QCOMPARE(log.failureLines(), QStringList());
    QVERIFY(log.lines.contains(QStringLiteral("> EPSV")));
    QVERIFY(log.lines.filter(QRegularExpression(QStringLiteral("^> (PORT|EPRT|PASV)"))).isEmpty());
    QVERIFY(ReadFile(m_server->localPath(QStringLiteral("/passive.bin"))) == content);
    QVERIFY(Run(client, &FtpClient::Quit));
}

// The scripted server listens on 127.0.0.1 only: data arriving there shows that the client
// connected to the control peer, whatever the 227 named (other loopback addresses here, so a
// client that did follow the reply would still talk to nobody outside this machine).
void TestFtpClient::passiveDataGoesToTheControlPeer_data()
{
    QTest::addColumn<QByteArray>("epsvReply");
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<QStringList>("dataCommands");
    const QByteArray epsv = "229 Entering Extended Passive Mode (|||{port}|)\r\n";
    const QByteArray pasv = "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n";
    QTest::newRow("EPSV") << epsv << pasv << QStringList{"EPSV"};
    QTest::newRow("EPSV with another delimiter")
        << QByteArray("229 Entering Extended Passive Mode (!!!{port}!)\r\n") << pasv
        << QStringList{"EPSV"};
    QTest::newRow("EPSV refused: PASV")
        << QByteArray("500 EPSV not understood.\r\n") << pasv << QStringList{"EPSV", "PASV"};
    QTest::newRow("227 names another address")
        << QByteArray("502 Command not implemented.\r\n")
        << QByteArray("227 Entering Passive Mode (127,0,0,2,{p1},{p2})\r\n")
        << QStringList{"EPSV", "PASV"};
    QTest::newRow("227 without parentheses")
        << QByteArray("502 Command not implemented.\r\n")
        << QByteArray("227 Entering Passive Mode 127,0,0,3,{p1},{p2}\r\n")
        << QStringList{"EPSV", "PASV"};
}

void TestFtpClient::passiveDataGoesToTheControlPeer()
{
    QFETCH(QByteArray, epsvReply);
    QFETCH(QByteArray, pasvReply);
    QFETCH(QStringList, dataCommands);
    ScriptedFtpServer server;
    FtpClient client;
    ClientLog log(client);
    QVERIFY(ConnectPassive(client, server, epsvReply, pasvReply));
    const QByteArray content = RandomBytes(200000);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("peer.bin"), content)));
    client.setHostFileName(QByteArray("/peer.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QCOMPARE(log.failureLines(), QStringList());
    QCOMPARE(server.passiveConnections(), 1);
    QVERIFY(server.storedData() == content);
    QCOMPARE(server.commands().filter(QRegularExpression(QStringLiteral("^(EPSV|PASV|PORT|EPRT)"))),
             dataCommands);
    QVERIFY(Run(client, &FtpClient::Quit));
}

void TestFtpClient::badPassiveReplyFailsTheUpload_data()
{
    QTest::addColumn<QByteArray>("epsvReply");
    QTest::addColumn<QByteArray>("pasvReply");
    QTest::addColumn<QString>("expectedError");
    const QByteArray refused = "500 EPSV not understood.\r\n";
    const QByteArray pasv = "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n";
    QTest::newRow("EPSV port too big")
        << QByteArray("229 Entering Extended Passive Mode (|||70000|)\r\n") << pasv << QString();
    QTest::newRow("EPSV port zero") << QByteArray("229 Entering Extended Passive Mode (|||0|)\r\n")
                                    << pasv << QString();
    QTest::newRow("EPSV port not a number")
        << QByteArray("229 Entering Extended Passive Mode (|||12a|)\r\n") << pasv << QString();
    QTest::newRow("EPSV names an address")
        << QByteArray("229 Entering Extended Passive Mode (|1|127.0.0.2|{port}|)\r\n") << pasv
        << QString();
    QTest::newRow("EPSV without a port") << QByteArray("229 Entering Extended Passive Mode\r\n")
                                         << pasv << QString();
    QTest::newRow("EPSV answered with another positive code") << QByteArray("200 Fine.\r\n")
                                                               << pasv << QString();
    QTest::newRow("EPSV 4xx is not retried")
        << QByteArray("425 Cannot open passive connection.\r\n") << pasv
        << "425 Cannot open passive connection.";
    QTest::newRow("PASV refused") << refused << QByteArray("502 Not implemented.\r\n")
                                  << "502 Not implemented.";
    QTest::newRow("227 with five numbers")
        << refused << QByteArray("227 Entering Passive Mode (127,0,0,1,{p1})\r\n") << QString();
    QTest::newRow("227 with seven numbers")
        << refused << QByteArray("227 Entering Passive Mode (127,0,0,1,{p1},{p2},7)\r\n")
        << QString();
    QTest::newRow("227 number above 255")
        << refused << QByteArray("227 Entering Passive Mode (127,0,0,1,300,{p2})\r\n") << QString();
    QTest::newRow("227 port zero") << refused
                                   << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0)\r\n")
                                   << QString();
    QTest::newRow("227 without numbers") << refused << QByteArray("227 Entering Passive Mode\r\n")
                                         << QString();
    QTest::newRow("227 over several lines")
        << refused << QByteArray("227-Entering Passive Mode\r\n227 (127,0,0,1,{p1},{p2})\r\n")
        << QString();
    const quint16 closed = ClosedPort();
    QTest::newRow("nobody listens on the named port")
        << QByteArray("229 Entering Extended Passive Mode (|||" + QByteArray::number(closed) + "|)\r\n")
        << pasv << QString();
}

void TestFtpClient::badPassiveReplyFailsTheUpload()
{
    QFETCH(QByteArray, epsvReply);
    QFETCH(QByteArray, pasvReply);
    QFETCH(QString, expectedError);
    ScriptedFtpServer server;
    FtpClient client;
    ClientLog log(client);
    QVERIFY(ConnectPassive(client, server, epsvReply, pasvReply));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("bad.bin"), RandomBytes(1000))));
    client.setHostFileName(QByteArray("/bad.bin"));
    log.lines.clear();
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    if (!expectedError.isEmpty())
        QCOMPARE(client.ErrorMessage(), expectedError);
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY2(log.failureLines().first().startsWith(QStringLiteral("! Upload failed: ")),
             qPrintable(log.failureLines().first()));
    QCOMPARE(server.passiveConnections(), 0);
    QVERIFY(server.commands().filter(QRegularExpression(QStringLiteral("^STOR"))).isEmpty());
    QVERIFY(client.Connected());

    // The session is still in step: the next command gets its own reply.
    client.setHostFileName(QByteArray("/next"));
    QVERIFY(Run(client, &FtpClient::MakeDirectory));
}

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
