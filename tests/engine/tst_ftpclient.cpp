/*
 * Drives an FTP upload client through whole sessions and checks the commands it sends, the log
 * lines and results it reports, and the bytes that end up stored. Tests run against a real server
 * or against a scripted one whose replies, silences and data limits are set before the operation
 * that meets them. A typical test points a client at a server, connects, sets the local and remote
 * names, and turns the asynchronous finished() signal into a bool with Run(); then it compares the
 * client's log with what the server recorded. The real server and the local folder are shared by
 * the tests of the class, while clients, logs and scripted servers belong to one test.
 */
#include "engine/ftpclient.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/scriptedftpserver.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Time-out in milliseconds for tests in which it may strike. It is also a yardstick: the slow
// upload must take longer than 2 * 700 = 1400 ms, and the timed-out one less than 3 * 700 + 1000 =
// 3100 ms, so a change here moves those bounds too.
constexpr int ShortTimeoutMs = 700;

// Every protocol line and operation end the client reports.
struct ClientLog {
    // Both lambdas capture this, so the log has to stay where it was built; a copy would not be
    // written to. Lines reported before the log exists are missed, which
    // removeFileCountsAMissingFileAsRemoved uses to leave the login out.
    explicit ClientLog(FtpClient &client)
    {
        QObject::connect(&client, &FtpClient::protocolLine,
                         [this](const QString &line) { lines.append(line); });
        // The bool that finished() carries is dropped: failed operations count here just like
        // successful ones.
        QObject::connect(&client, &FtpClient::finished, [this] { ++ended; });
    }
    // The log marks sent commands with "> ", replies with "< " and the client's own remarks with
    // "! ". Of "> STOR /f", "< 553 No" and "! Upload failed: 553 No" this returns the last alone.
    // Tests compare the number of such lines, so a failure that is reported twice shows up.
    QStringList failureLines() const { return lines.filter(QRegularExpression(QStringLiteral("^! "))); }

    // Tests clear this between operations, so that checks on the size or on the first line speak
    // of one operation and not of the login before it.
    QStringList lines;
    int ended = 0;
};

// Creates or truncates the file and returns its path, so a name used again in the next data row
// holds the new content alone. The QFile closes on return, and that matters: the client refuses to
// upload a file that a writer still has open. A failure ends the whole test program, because
// QVERIFY cannot be used in a function that returns a value.
QString WriteFile(const QTemporaryDir &folder, const QString &name, const QByteArray &content)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write test file %s", qPrintable(path));
    return path;
}

// A file that cannot be opened gives "<missing>" instead of empty bytes. Without that, the upload
// of an empty file would pass even if nothing had arrived at the server.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The port goes in as text because the client takes it that way, which lets a test pass " " or
// "ftp". The default user and password are the ones the slow real servers are started with. The
// address is fixed to IPv4 loopback, so the IPv6 test sets its host by hand.
void PointAt(FtpClient &client, const QString &port, const QString &user = QStringLiteral("tester"),
             const QString &password = QStringLiteral("s3cret-pw"))
{
    client.setHostName(QStringLiteral("127.0.0.1"));
    client.setPort(port);
    client.setUserName(user);
    client.setPassword(password);
}

// Uses the account the server itself reports, so a login with this overload is expected to
// succeed.
void PointAt(FtpClient &client, const FtpTestServer &server)
{
    PointAt(client, server.portText(), server.user(), server.password());
}

// Starts one operation and waits for its end: the result finished() reports, false when the
// operation was refused or did not end within a minute.
bool Run(FtpClient &client, const std::function<bool()> &operation)
{
    // The spy is connected before the operation starts, so that no end can slip by between the
    // start and the wait.
    QSignalSpy ended(&client, &FtpClient::finished);
    // A refused start, a missing end and a reported failure all come back as false. Tests tell
    // them apart by ErrorMessage() and by the count in ClientLog.
    if (!operation())
        return false;
    // wait() looks for a signal that arrives while it runs. The client therefore has to report its
    // end from the event loop and not inside the call, even when there is nothing to send, as for
    // a Quit() without a connection; otherwise this would wait a full minute and return false.
    if (!ended.wait(60000))
        return false;
    return ended.first().first().toBool();
}

// For operations without arguments, whose inputs were set on the client beforehand. RemoveFile()
// takes the name as an argument and goes through the other overload with a lambda.
bool Run(FtpClient &client, bool (FtpClient::*operation)())
{
    return Run(client, [&client, operation] { return (client.*operation)(); });
}

// Logs a passive client in to a scripted server that answers EPSV and PASV as given.
bool ConnectPassive(FtpClient &client, ScriptedFtpServer &server, const QByteArray &epsvReply,
                    const QByteArray &pasvReply)
{
    // The login does not use these two replies; the first Upload() does. A test may thus replace
    // them after this function returns, as the tests of the early STOR do. In the replies {port}
    // stands for the port the server listens on, and {p1},{p2} for its two halves as a 227 writes
    // them: p1 * 256 + p2.
    server.setReply(QStringLiteral("EPSV"), epsvReply);
    server.setReply(QStringLiteral("PASV"), pasvReply);
    client.setTimeout(5000);
    PointAt(client, server.portText());
    client.setPassive(true);
    return Run(client, &FtpClient::Connect);
}

// Logs the client in to a scripted server.
bool ConnectTo(FtpClient &client, const ScriptedFtpServer &server, int timeoutMs = 5000)
{
    // The time-out is set before Connect() because it bounds the login as well. Five seconds are
    // plenty on loopback, so tests that do not expect a time-out should not meet one.
    client.setTimeout(timeoutMs);
    PointAt(client, server.portText());
    return Run(client, &FtpClient::Connect);
}

// After a failed operation the session is still in step: the next command gets its own reply.
bool NextCommandAnswered(FtpClient &client)
{
    // MKD suits as a probe because it needs no data connection. Had a late reply to the failed
    // operation still been due, MKD would take that as its own: a leftover 553 would make it fail.
    // The host file name is overwritten here, so a test that still needs its own name has to set
    // it again.
    client.setHostFileName(QByteArray("/next"));
    return Run(client, &FtpClient::MakeDirectory);
}

// A scripted server that renames, deletes and does not find the probed temporary names.
void ScriptRenames(ScriptedFtpServer &server)
{
    // A 550 to SIZE tells the client that a temporary name is free. The reply does not depend on
    // the name, so a later size check gets the same 550 unless the test changes it. Tests put
    // their own replies after this call, because a later setReply() for a verb replaces the
    // earlier one.
    server.setReply(QStringLiteral("SIZE"), "550 No such file.\r\n");
    server.setReply(QStringLiteral("RNFR"), "350 Ready for destination name.\r\n");
    server.setReply(QStringLiteral("RNTO"), "250 Renaming ok.\r\n");
    server.setReply(QStringLiteral("DELE"), "250 File removed.\r\n");
}

// After the first reply to `verb`, the server answers it with `later`.
void ReplyLater(ScriptedFtpServer &server, const QString &verb, const QByteArray &later)
{
    // The switch happens on replySent, that is after the first reply has gone out with its old
    // text. Later replies to the verb set the same text again, which changes nothing. The lambda
    // holds the server by reference, and the server is also the context object, so the connection
    // ends with it.
    QObject::connect(&server, &ScriptedFtpServer::replySent, &server,
                     [&server, verb, later](const QString &sentVerb) {
                         if (sentVerb == verb)
                             server.setReply(verb, later);
                     });
}

// The commands that touch files, with the temporary name (the first name STOR went to, a
// ".part" beside `remotePath`) shown as "{tmp}".
QStringList FileCommands(const QStringList &commands, const QString &remotePath)
{
    // SIZE is left out on purpose of this list, so the expected commands need not mention the
    // probe for a free name.
    static const QRegularExpression fileVerbs(QStringLiteral("^(STOR|RNFR|RNTO|DELE) "));
    // The path is escaped because its dots would otherwise match any character. For /f.bin, "STOR
    // /f.bin.0badc0de.part" becomes "STOR {tmp}" while "RNTO /f.bin" stays as it is. A name
    // without exactly eight lower-case hex digits is not replaced, so the comparison in the test
    // fails and the form of the name is checked along the way.
    const QRegularExpression tempName(QRegularExpression::escape(remotePath) + QStringLiteral("\\.[0-9a-f]{8}\\.part$"));
    QStringList shown;
    // The loop takes a copy because replace() changes the string in place.
    for (QString command : commands.filter(fileVerbs))
        shown << command.replace(tempName, QStringLiteral("{tmp}"));
    return shown;
}

// Names in a folder that end in ".part".
QStringList PartFilesIn(const QString &folder)
{
    // Looks in the folder itself and not below it, which is enough for the temporary name tests,
    // as they upload to the server's root.
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files);
}

// Port 0 lets the system choose a free port. Once the probe is gone, connecting to that number is
// refused, as long as no other program takes it in the meantime.
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

} // namespace

// QTest runs the private slots in the order of their declaration, with initTestCase() first, and a
// test that has a partner ending in _data once per row. All of them run on one object and nothing
// is cleared in between, so files from one test are still on the shared server in the next; the
// tests there use remote names of their own.
class TestFtpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    // Against the real server.
    void connectLogsInAndSwitchesToBinary();
    void uploadDeliversEveryByte_data();
    void uploadDeliversEveryByte();
    void makeDirectoryReportsOnlyItsReply();
    void removeFileCountsAMissingFileAsRemoved_data();
    void removeFileCountsAMissingFileAsRemoved();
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
    void storGoesWithEpsvOnceEpsvWorked();
    void failureBeforeThePipelinedStorIsAnswered_data();
    void failureBeforeThePipelinedStorIsAnswered();

    // Temporary name and size check.
    void tempNameShowsTheFileOnlyUnderItsFinalName();
    void abortedTempNameUploadIsDeletedByQuit();
    void tempNameRenameAndCleanup_data();
    void tempNameRenameAndCleanup();
    void resumeTakesUpOrDeletesTheLeftover_data();
    void resumeTakesUpOrDeletesTheLeftover();
    void tempNameAvoidsNamesThatExist_data();
    void tempNameAvoidsNamesThatExist();
    void timedOutTempNameUploadIsDeletedThenClosed();
    void sizeCheckConfirmsTheUpload_data();
    void sizeCheckConfirmsTheUpload();
    void sizeCheckComesBeforeTheRename_data();
    void sizeCheckComesBeforeTheRename();
    void serverWithoutSizeIsNotedOncePerConnection();

private:
    // Started in initTestCase() and not in a constructor, so that a server that does not come up
    // is reported as a test failure with its error text.
    std::unique_ptr<FtpTestServer> m_server;
    // Holds the local source files and is deleted with the test object. Names are used again by
    // several rows and tests, so a test should write its file before it relies on the content.
    QTemporaryDir m_files;
};

// Port 0 means that the server did not start. When a check fails here, QTest runs none of the test
// functions, so they need not look at the server again.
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
                                QStringLiteral("> PASS *******"), QStringLiteral("> TYPE I")}));
    QVERIFY(log.lines.filter(m_server->password()).isEmpty()); // the server took it; nobody saw it
    QVERIFY(log.lines.first().startsWith(QStringLiteral("< 220")));
    QVERIFY(log.lines.contains(QStringLiteral("< 230 Login successful.")));
    QVERIFY(Run(client, &FtpClient::Quit));
}

void TestFtpClient::uploadDeliversEveryByte_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("remotePath");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("/empty.bin");
    // The length 12 is needed because the text holds a zero byte; without it QByteArray would stop
    // after "d" and the row would lose its point. Converted line ends would change the CR LF, the
    // bare LF and the bare CR, each of which occurs here.
    QTest::newRow("line ends and zero bytes kept")
        << QByteArray("a\r\nb\nc\rd\0e\r\n", 12) << QStringLiteral("/text.txt");
    // The size is 5242897 bytes. The odd 17 at the end makes the last block a partial one for
    // block sizes that are a power of two.
    QTest::newRow("several blocks") << RandomBytes(5 * 1024 * 1024 + 17)
                                    << QStringLiteral("/big.bin");
    // Blanks, brackets and letters outside ASCII must reach the server as part of the name,
    // without quoting or cutting.
    QTest::newRow("into a folder, name with blanks and umlaut")
        << RandomBytes(1000) << QStringLiteral("/sub folder/Grüße [1].bin");
}

void TestFtpClient::uploadDeliversEveryByte()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, remotePath);
    const QString local = WriteFile(m_files, QStringLiteral("upload.bin"), content);
    // The folder is made on the server's disk because the upload is not expected to create it.
    // mkpath() also succeeds when the folder exists, so running it for each row does no harm.
    QDir(m_server->root()).mkpath(QStringLiteral("sub folder"));

    FtpClient client;
    ClientLog log(client);
    PointAt(client, *m_server);
    QVERIFY(Run(client, &FtpClient::Connect));
    // The client takes names as bytes. The local one is encoded the way the file system wants it,
    // the remote one as UTF-8, and the two need not be the same encoding.
    client.setLocalFileName(QFile::encodeName(local));
    client.setHostFileName(remotePath.toUtf8());
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QCOMPARE(client.ErrorMessage(), QString());
    QCOMPARE(log.failureLines(), QStringList());
    QVERIFY(log.lines.contains(QStringLiteral("> STOR ") + remotePath));
    // Compared inside QVERIFY, so a mismatch in a file of several megabytes does not print its
    // content.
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

    // From here the log covers the second MKD alone. It must consist of the command and the 550
    // and nothing more: for a directory the client adds no "! " line, so a caller may treat
    // "exists already" as it likes.
    log.lines.clear();
    QVERIFY(!Run(client, &FtpClient::MakeDirectory)); // exists already
    QVERIFY(!client.ErrorMessage().isEmpty());
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines[0], QStringLiteral("> MKD /made"));
    QVERIFY(log.lines[1].startsWith(QStringLiteral("< 550")));
    // Connect, the MKD that worked and the MKD that was refused. The refused one ended too, so it
    // is counted.
    QCOMPARE(log.ended, 3);
    QVERIFY(Run(client, &FtpClient::Quit));
}

// DELE of a file: done when the server removed it or has no such file (550); another refusal
// fails without a "! " line of the client's own, and the session stays in step.
void TestFtpClient::removeFileCountsAMissingFileAsRemoved_data()
{
    // The replies have no line end here because the same text also serves as the expected error
    // message and the expected log line. The test adds the CR LF when it hands them to the server.
    QTest::addColumn<QByteArray>("deleReply");
    QTest::addColumn<bool>("removed");
    QTest::newRow("removed") << QByteArray("250 File removed.") << true;
    QTest::newRow("no such file") << QByteArray("550 No such file.") << true;
    QTest::newRow("refused") << QByteArray("450 File busy.") << false;
}

void TestFtpClient::removeFileCountsAMissingFileAsRemoved()
{
    QFETCH(QByteArray, deleReply);
    QFETCH(bool, removed);
    ScriptedFtpServer server;
    server.setReply(QStringLiteral("DELE"), deleReply + "\r\n");
    FtpClient client;
    QVERIFY(ConnectTo(client, server));
    // Attached after the login, so the log holds just the DELE and its reply and can be compared
    // as a whole.
    ClientLog log(client);
    QCOMPARE(Run(client, [&client] { return client.RemoveFile("/in/a.txt.0badc0de.part"); }), removed);
    // After the 550 the message must be empty, although the server answered with an error: the
    // file is gone, which is what was asked for. The 450 leaves the file where it was and is
    // passed on word for word.
    QCOMPARE(client.ErrorMessage(), removed ? QString() : QString::fromLatin1(deleReply));
    QCOMPARE(log.lines, (QStringList{QStringLiteral("> DELE /in/a.txt.0badc0de.part"), "< " + QString::fromLatin1(deleReply)}));
    QVERIFY(NextCommandAnswered(client));
    Run(client, &FtpClient::Quit);
}

void TestFtpClient::refusedLoginKeepsConnectionAndFailsUploads()
{
    FtpClient client;
    ClientLog log(client);
    PointAt(client, m_server->portText(), m_server->user(), QStringLiteral("wrong"));
    QVERIFY(!Run(client, &FtpClient::Connect));
    // Connected() speaks of the connection and not of the login. The 530 fails Connect(), yet the
    // socket stays open, so the caller still has to end the session with Quit().
    QVERIFY(client.Connected());
    QVERIFY(client.ErrorMessage().startsWith(QStringLiteral("530")));
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY(log.failureLines().first().startsWith(QStringLiteral("! Login failed: 530")));
    QVERIFY(!log.lines.contains(QStringLiteral("> TYPE I")));

    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("refused.bin"), "data")));
    client.setHostFileName(QByteArray("/refused.bin"));
    // The upload is judged by its own lines. It must report exactly one failure of its own,
    // although the reason lies in the login before it.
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
    // Without a connection Quit() succeeds, sends nothing and logs nothing, but still reports its
    // end once. A caller can thus wait for finished() without first asking whether there was a
    // session.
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
    // The refused connection must leave one line and one end, with no half-open state behind it:
    // the Quit() below then finds nothing to close.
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
    // Says whether the text is accepted as a port, not whether the connection succeeds. A blank
    // text counts as valid, and 65536 is one more than the largest port, 65535.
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
    // A connection proves that the text was accepted, so it may happen in the valid row alone. If
    // a server on port 21 answers but refuses the login, the first log line is its greeting, which
    // holds no "invalid port" and so also agrees with the valid row.
    if (connected) // something serves port 21 on this machine
        QVERIFY(valid);
    else
        QCOMPARE(log.lines.first().contains(QStringLiteral("invalid port")), !valid);
    Run(client, &FtpClient::Quit);
}

void TestFtpClient::uploadRefusedBeforeItStarts_data()
{
    QTest::addColumn<QString>("situation");
    // An empty text means that the client words the error itself and the test asks only for some
    // message. %1 takes the local path.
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
    // The writer is declared outside this block so that it stays open until the test ends. Inside
    // the block it would close before Upload() and the file would be accepted.
    if (situation == u"held") {
        local = WriteFile(m_files, QStringLiteral("held.bin"), "partial");
        writer.setFileName(local);
        QVERIFY(writer.open(QIODevice::Append));
    }
    client.setLocalFileName(QFile::encodeName(local));
    client.setHostFileName(QByteArray("/f.bin"));
    // Both the lines and the count are reset, so the check for one end below covers the upload and
    // not the Connect() before it.
    log.lines.clear();
    log.ended = 0;
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    if (!expectedError.isEmpty())
        QCOMPARE(client.ErrorMessage(), expectedError.arg(local));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(log.lines.first().startsWith(QStringLiteral("! Upload failed: ")));
    QCOMPARE(log.ended, 1);
    // The refusal has to come before anything reaches the server, where a STOR would already have
    // created or emptied the remote file.
    QVERIFY(server.commands().filter(QStringLiteral("STOR")).isEmpty());
}

void TestFtpClient::lineBreaksNeverReachTheServer_data()
{
    // FTP commands end at a line end. Sent as it stands, "/a\r\nDELE /x" would arrive as "MKD /a"
    // followed by a command of its own, "DELE /x". The last two rows use a lone LF and a lone CR,
    // since servers differ in what they take as a line end.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("remotePath");
    QTest::newRow("user name") << "connect" << "tester\r\nDELE /x" << "/f";
    QTest::newRow("MKD") << "mkd" << "tester" << "/a\r\nDELE /x";
    QTest::newRow("DELE") << "dele" << "tester" << "/a\r\nDELE /x";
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
    // The user name is sent during the login, so in that row Connect() itself must fail. In the
    // other rows the login is in order and the operation that sends the path must fail.
    if (operation == u"connect") {
        QVERIFY(!Run(client, &FtpClient::Connect));
    } else {
        QVERIFY(Run(client, &FtpClient::Connect));
        const auto remove = [&client, &remotePath] { return client.RemoveFile(remotePath.toUtf8()); };
        QVERIFY(operation == u"mkd"    ? !Run(client, &FtpClient::MakeDirectory)
                : operation == u"dele" ? !Run(client, remove)
                                       : !Run(client, &FtpClient::Upload));
    }
    QVERIFY(!client.ErrorMessage().isEmpty());
    QVERIFY(client.ErrorMessage().contains(QStringLiteral("line break")));
    QCOMPARE(log.failureLines().size(), 1);
    // Gives bytes that are still on their way time to arrive. Looking at once would find no
    // command even if the client had sent one.
    QTest::qWait(50);
    // This holds for the DELE row as well: the command is not sent in a shortened form either, it
    // is not sent at all.
    for (const QString &command : server.commands())
        QVERIFY2(!command.contains(QStringLiteral("DELE")), qPrintable(command));
    QVERIFY(server.commands().filter(QRegularExpression(QStringLiteral("^(MKD|STOR)"))).isEmpty());
    Run(client, &FtpClient::Quit);
}

void TestFtpClient::uploadFailsOnServerRefusalOrBrokenData_data()
{
    // storReply answers the STOR itself, and finalReply, set under the name STOR-END, is what the
    // server says after the data. dataLimit is the number of bytes after which the server closes
    // the data connection, with -1 for no limit. An empty expectedError leaves the wording to the
    // client.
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
    // The server takes 100000 of 4194304 bytes and still answers 226. The upload must fail all the
    // same, because a data connection that broke outweighs a positive final reply.
    QTest::newRow("data closed halfway, server claims success")
        << QByteArray("150 Ok.\r\n") << qint64(100000) << QByteArray("226 Done.\r\n")
        << QString();
    QTest::newRow("final reply negative") << QByteArray("150 Ok.\r\n") << qint64(-1)
                                          << QByteArray("552 Disk full.\r\n")
                                          << "552 Disk full.";
    // 200 is a positive code but does not say that a transfer is complete. The row keeps the
    // client from accepting the whole 2xx range.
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
    // These failures leave the control connection usable. Each row had its final answer, either to
    // the STOR or after the data, so nothing is left over that the next command could take for its
    // own reply.
    QVERIFY(client.Connected());

    QVERIFY(NextCommandAnswered(client));
}

void TestFtpClient::silentServerTimesOut_data()
{
    // silentAt names the point from which the server stops answering, and each row hits a
    // different wait of the client. The time-out must work in all of them, not just while a reply
    // to a command is due: the STOR row has no data connection either, and STOR-END falls silent
    // after the file has been sent.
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
    // In these rows the silence lies behind the login, so Connect() must succeed first. Otherwise
    // the test could pass on a failure in the wrong place.
    if (operation != u"connect") {
        QVERIFY(ok);
        ok = operation == u"mkd" ? Run(client, &FtpClient::MakeDirectory)
             : operation == u"upload" ? Run(client, &FtpClient::Upload)
                                      : Run(client, &FtpClient::Quit);
    }
    QVERIFY(!ok);
    // The message is the same for each waiting point, so callers can recognise a time-out by its
    // text.
    QCOMPARE(client.ErrorMessage(), QStringLiteral("426 Timeout"));
    // A time-out closes the connection, unlike a refusal. The missing reply could still arrive
    // later and would then be taken as the answer to the next command.
    QVERIFY(!client.Connected());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! ")));
    QVERIFY(log.lines.last().endsWith(QStringLiteral("426 Timeout")));
    // For MKD and QUIT the test asks just for a "! " line that ends in the message; the word
    // "failed" is required of Connect and Upload.
    if (operation == u"connect" || operation == u"upload")
        QVERIFY(log.lines.last().contains(QStringLiteral("failed")));

    // Later operations are refused as not connected, and the upload says so.
    QVERIFY(!Run(client, &FtpClient::Upload));
    QVERIFY(!client.ErrorMessage().isEmpty());
    QVERIFY(log.lines.last().startsWith(QStringLiteral("! Upload failed: ")));
}

void TestFtpClient::repliesOverSeveralLinesAndBareLineFeeds_data()
{
    // A reply over several lines begins with its code and a hyphen and ends at a line with the
    // same code and a blank. In the first row the line " needed, 230 is not the end" holds another
    // code in its middle, and a client that stopped there would answer the password prompt too
    // early.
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
    // A line with the code and nothing behind it is a complete reply, and it also ends one of
    // several lines, as the second "230" does after "230-a".
    QTest::newRow("code alone, mixed ends")
        << QByteArray("220\n") << QByteArray("331\r\n") << QByteArray("230-a\n230\r\n")
        << QStringList{"< 220", "< 331", "< 230-a", "< 230"};
    // The empty passReply doubles as the sign that no PASS is expected: the test compares it with
    // the absence of that command in the log.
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
    // A client that misses the end of a reply waits for more. The short time-out turns that into a
    // quick failure.
    client.setTimeout(ShortTimeoutMs);
    ClientLog log(client);
    PointAt(client, server.portText());
    QVERIFY2(Run(client, &FtpClient::Connect), qPrintable(client.ErrorMessage()));
    // Picks the replies with 22x, 23x and 331, and the continuation line that begins with a blank
    // of its own, hence the two blanks after "<". The commands and the reply to TYPE I, which the
    // rows do not set, are left out.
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
    // 3 MiB are 96 portions of 32 KiB; at 20 ms apiece that makes about 1.9 seconds. Size and pace
    // belong together: the total must stay above the 1400 ms checked below, while the gaps stay
    // far below the time-out of 700 ms.
    server.setDataPace(32 * 1024, 20);
    FtpClient client;
    client.setTimeout(ShortTimeoutMs);
    PointAt(client, server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    const QByteArray content = RandomBytes(3 * 1024 * 1024);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("slow.bin"), content)));
    client.setHostFileName(QByteArray("/slow.bin"));
    // Started after the login, so the measured time is that of the upload.
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QVERIFY(timer.elapsed() > 2 * ShortTimeoutMs); // it really was slower than the time-out
    QVERIFY(server.storedData() == content);
}

void TestFtpClient::strangerOnTheDataPortIsRefused()
{
    ScriptedFtpServer server;
    // In active mode the client listens for the data connection, and here somebody else reaches
    // its port before the server does. The client must turn that connection away, go on listening
    // and take the server's.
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
    // The stranger may notice that it was turned away only after the upload has ended, so the
    // check is repeated for a while.
    QTRY_VERIFY(server.strangerRefused());
    // The upload succeeds and yet there is a "! " line: such lines are also used for events worth
    // noting that do not fail the operation.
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
    // A spy of its own instead of Run(), because the test has to call Upload() while the MKD is
    // still waiting.
    QSignalSpy ended(&client, &FtpClient::finished);
    QVERIFY(client.MakeDirectory());
    QVERIFY(!client.Upload());
    // The refused call writes its own error message although the first operation is still running.
    // When that one ends, its "426 Timeout" takes the place of this text, which is checked below.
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
    // A machine without an IPv6 loopback cannot run this test, and that is no failure of the
    // client.
    if (!server.isListening())
        QSKIP("no IPv6 loopback here");
    FtpClient client;
    client.setTimeout(5000);
    ClientLog log(client);
    // PointAt() would set the IPv4 address. User name and password stay as the client has them,
    // since the login is not the subject here.
    client.setHostName(QStringLiteral("::1"));
    client.setPort(server.portText());
    QVERIFY(Run(client, &FtpClient::Connect));
    const QByteArray content = RandomBytes(3000);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("v6.bin"), content)));
    client.setHostFileName(QByteArray("/v6.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QVERIFY(server.storedData() == content);
    // PORT has room for the four numbers of an IPv4 address alone, so IPv6 needs EPRT. The 2 is
    // the number for IPv6 in that command, followed by the address and the port between bars.
    QCOMPARE(log.lines.filter(QRegularExpression(QStringLiteral("^> EPRT \\|2\\|::1\\|\\d+\\|$"))).size(), 1);
}

void TestFtpClient::boundsEndABrokenReply_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("repeated");
    QTest::addColumn<int>("intervalMs");
    // The line is sent again and again, 2 ms apart, so data keep coming and a plain wait for
    // silence would not end. The client has to limit how much it accepts as one reply.
    QTest::newRow("endless continuation lines") << QByteArray("220-Welcome\r\n") << QByteArray("220-more\r\n") << 2;
    // Here the lines come 300 ms apart, well within the time-out of 2000 ms. If each line started
    // the time-out anew, it would never strike; in three seconds about ten lines arrive, so a
    // limit on their number does not help either. The reply as a whole has to be timed.
    QTest::newRow("slow endless continuation lines") << QByteArray("220-Welcome\r\n") << QByteArray("220-\r\n") << 300;
    // Without a line end there is no line to count, so the length of an unfinished line must be
    // limited too.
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
    // The limit is 2000 + 1000 = 3000 ms, with the extra second as leeway for a busy machine.
    QVERIFY2(timer.elapsed() < TimeoutMs + 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!client.Connected());
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY2(log.failureLines().first().contains(QStringLiteral("failed")), qPrintable(log.failureLines().first()));
    // The log is bounded as well: at most 102 lines and less than 128 * 1024 = 131072 characters,
    // although one row sends lines without end and another sends 1 MiB in one piece.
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
    // Started directly and not through Run(), which would wait for an end that is not to come.
    QVERIFY(client.Upload());
    // Waits until the server has the STOR, so that abort() strikes while its reply is still due
    // and not before the command has left.
    QTRY_VERIFY(server.commands().contains(QStringLiteral("STOR /held.bin")));
    // The count before the abort. It must be the same after the event loop has run for 100 ms, so
    // a finished() that is merely delayed would be noticed too.
    const int ended = log.ended;
    client.abort();
    QVERIFY(!client.isBusy());
    QTest::qWait(100);
    QCOMPARE(log.ended, ended);
    // abort() ends the operation and not the session, even though the server still owes a reply to
    // the STOR.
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
    // The single byte E4 is not valid UTF-8, so the name does not survive a trip through a decoded
    // string. A client that converts names on the way would send other bytes or fail to find the
    // file.
    const QByteArray latin1Name("Bericht_\xe4.txt");
    const QByteArray local = QFile::encodeName(m_files.path()) + '/' + latin1Name;
    // The file is made with system calls, which take the bytes as they are; QFile would start from
    // a QString. It is closed again before the upload, since a file held by a writer is refused.
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "latin", 5), ssize_t(5));
    ::close(fd);
    client.setHostFileName("/in/" + latin1Name);
    QVERIFY(Run(client, &FtpClient::MakeDirectory));
    client.setLocalFileName(local);
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
    QCOMPARE(server.storedData(), QByteArray("latin"));
    // The raw commands are compared because decoded text no longer shows which byte was sent.
    QVERIFY(server.rawCommands().contains("MKD /in/" + latin1Name));
    QVERIFY(server.rawCommands().contains("STOR /in/" + latin1Name));
    // The log is text for people: the byte that cannot be decoded appears as the replacement
    // character U+FFFD, while the command on the wire keeps it.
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
    // Once EPSV works, no other way to a data connection may be tried, neither the older PASV nor
    // the active commands.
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
    // The bars in the 229 enclose a port and leave protocol and address empty. The character used
    // as a bar is the server's choice, which the row with "!" covers.
    const QByteArray epsv = "229 Entering Extended Passive Mode (|||{port}|)\r\n";
    const QByteArray pasv = "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n";
    QTest::newRow("EPSV") << epsv << pasv << QStringList{"EPSV"};
    QTest::newRow("EPSV with another delimiter")
        << QByteArray("229 Entering Extended Passive Mode (!!!{port}!)\r\n") << pasv
        << QStringList{"EPSV"};
    // A 5xx to EPSV leads to PASV, for 500 as well as for 502 in the rows below.
    QTest::newRow("EPSV refused: PASV")
        << QByteArray("500 EPSV not understood.\r\n") << pasv << QStringList{"EPSV", "PASV"};
    QTest::newRow("227 names another address")
        << QByteArray("502 Command not implemented.\r\n")
        << QByteArray("227 Entering Passive Mode (127,0,0,2,{p1},{p2})\r\n")
        << QStringList{"EPSV", "PASV"};
    // The parentheses around the numbers are custom and not a rule, so the numbers must be found
    // without them.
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
    // The scripted server saw exactly one data connection, so the client did not try another
    // address first and come back.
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
    // Empty where the server's reply was positive in form but useless, or where the connection
    // failed: there the client finds its own words. Where the server refused, its text must be
    // passed on.
    QTest::addColumn<QString>("expectedError");
    const QByteArray refused = "500 EPSV not understood.\r\n";
    const QByteArray pasv = "227 Entering Passive Mode (127,0,0,1,{p1},{p2})\r\n";
    // 70000 is above 65535. Cut to 16 bits it would become 4464, a port that nobody named, so the
    // number has to be checked before it is used.
    QTest::newRow("EPSV port too big")
        << QByteArray("229 Entering Extended Passive Mode (|||70000|)\r\n") << pasv << QString();
    QTest::newRow("EPSV port zero") << QByteArray("229 Entering Extended Passive Mode (|||0|)\r\n")
                                    << pasv << QString();
    // A parser that stops at the first letter would read 12 and connect there. The whole field
    // must be a number.
    QTest::newRow("EPSV port not a number")
        << QByteArray("229 Entering Extended Passive Mode (|||12a|)\r\n") << pasv << QString();
    QTest::newRow("EPSV names an address")
        << QByteArray("229 Entering Extended Passive Mode (|1|127.0.0.2|{port}|)\r\n") << pasv
        << QString();
    QTest::newRow("EPSV without a port") << QByteArray("229 Entering Extended Passive Mode\r\n")
                                         << pasv << QString();
    QTest::newRow("EPSV answered with another positive code") << QByteArray("200 Fine.\r\n")
                                                               << pasv << QString();
    // A 4xx says that the server knows EPSV but cannot serve it now. Unlike a 5xx, it does not
    // lead to PASV, and the upload fails with that text.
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
    // The numbers of a 227 are single bytes, so 300 cannot be one of them. Used in p1 * 256 + p2
    // it would give a port above 65535.
    QTest::newRow("227 number above 255")
        << refused << QByteArray("227 Entering Passive Mode (127,0,0,1,300,{p2})\r\n") << QString();
    QTest::newRow("227 port zero") << refused
                                   << QByteArray("227 Entering Passive Mode (127,0,0,1,0,0)\r\n")
                                   << QString();
    QTest::newRow("227 without numbers") << refused << QByteArray("227 Entering Passive Mode\r\n")
                                         << QString();
    // The numbers stand in the last line of a reply over several lines, and the client does not
    // look for them there.
    QTest::newRow("227 over several lines")
        << refused << QByteArray("227-Entering Passive Mode\r\n227 (127,0,0,1,{p1},{p2})\r\n")
        << QString();
    // Found when the rows are built, some time before this row runs, so the port has to stay
    // unused until then.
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
    // A bad reply must not lead to a connection at all, and no STOR may have been sent. On the
    // first upload of a connection the STOR therefore waits until the data connection stands,
    // which the row with the closed port shows.
    QCOMPARE(server.passiveConnections(), 0);
    QVERIFY(server.commands().filter(QRegularExpression(QStringLiteral("^STOR"))).isEmpty());
    QVERIFY(client.Connected());

    QVERIFY(NextCommandAnswered(client));
}

// The first upload of a connection asks EPSV alone; the next sends its STOR before the EPSV is
// answered and its data as soon as the connection is there.
void TestFtpClient::storGoesWithEpsvOnceEpsvWorked()
{
    ScriptedFtpServer server;
    FtpClient client;
    QVERIFY(ConnectPassive(client, server, "229 Entering Extended Passive Mode (|||{port}|)\r\n", QByteArray()));
    const QByteArray first = RandomBytes(5000);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("first.bin"), first)));
    client.setHostFileName(QByteArray("/first.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));

    // From here the server keeps back its answer to EPSV until releaseHeld(). That makes the order
    // visible: whatever arrives meanwhile was sent without knowing the answer.
    server.holdReplies(QStringLiteral("EPSV"));
    const QByteArray second = RandomBytes(300000);
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("second.bin"), second)));
    client.setHostFileName(QByteArray("/second.bin"));
    QSignalSpy ended(&client, &FtpClient::finished);
    QVERIFY(client.Upload());
    // The second STOR is at the server while the answer to EPSV is still held, as the count of one
    // confirms. A client that waited for the port first would stay at one STOR, and the check
    // would run out of time.
    QTRY_COMPARE(server.commands().filter(QRegularExpression(QStringLiteral("^STOR "))).size(), 2);
    QCOMPARE(server.heldCount(), 1);
    server.releaseHeld();
    QVERIFY(ended.wait(10000));
    QVERIFY2(ended.first().first().toBool(), qPrintable(client.ErrorMessage()));
    QVERIFY(server.storedData() == second);
    // The list alone would look the same without the early STOR; the check on the held reply
    // proves the timing, and this one that nothing was sent twice or left out.
    QCOMPARE(server.commands().filter(QRegularExpression(QStringLiteral("^(EPSV|PASV|STOR)"))),
             QStringList({"EPSV", "STOR /first.bin", "EPSV", "STOR /second.bin"}));
    QVERIFY(NextCommandAnswered(client));
}

// A server that took a STOR with its EPSV may answer it only when its wait for the data
// connection ends: an upload that fails before that ends the session, which the next Connect()
// begins anew. A STOR refused outright was answered: the session goes on.
void TestFtpClient::failureBeforeThePipelinedStorIsAnswered_data()
{
    QTest::addColumn<QByteArray>("epsvReply");
    // Empty means that the server stays silent at the STOR, as one does that is still waiting for
    // a data connection.
    QTest::addColumn<QByteArray>("storReply");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("sessionEnded");
    const QByteArray epsv = "229 Entering Extended Passive Mode (|||{port}|)\r\n";
    // On the first upload a 500 would lead to PASV. Here the STOR is already on its way, and a
    // PASV would queue up behind it, so the upload fails with the refusal itself.
    QTest::newRow("EPSV refused: no PASV behind the STOR")
        << QByteArray("500 EPSV not understood.\r\n") << QByteArray() << "500 EPSV not understood." << true;
    QTest::newRow("EPSV names no port") << QByteArray("229 Entering Extended Passive Mode\r\n") << QByteArray()
                                        << QString() << true;
    QTest::newRow("nobody listens on the named port")
        << QByteArray("229 Entering Extended Passive Mode (|||" + QByteArray::number(ClosedPort()) + "|)\r\n")
        << QByteArray() << QString() << true;
    // The STOR got its answer, so no reply is outstanding and the session can go on.
    QTest::newRow("STOR refused") << epsv << QByteArray("553 Could not create file.\r\n")
                                  << "553 Could not create file." << false;
}

void TestFtpClient::failureBeforeThePipelinedStorIsAnswered()
{
    QFETCH(QByteArray, epsvReply);
    QFETCH(QByteArray, storReply);
    QFETCH(QString, expectedError);
    QFETCH(bool, sessionEnded);
    ScriptedFtpServer server;
    FtpClient client;
    ClientLog log(client);
    // A first, successful upload is needed: the client sends the STOR together with the EPSV only
    // after EPSV has worked on this connection.
    QVERIFY(ConnectPassive(client, server, "229 Entering Extended Passive Mode (|||{port}|)\r\n", QByteArray()));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("one.bin"), RandomBytes(1000))));
    client.setHostFileName(QByteArray("/one.bin"));
    QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));

    server.setReply(QStringLiteral("EPSV"), epsvReply);
    if (!storReply.isEmpty())
        server.setReply(QStringLiteral("STOR"), storReply);
    else
        server.setSilentAt(QStringLiteral("STOR"));
    client.setHostFileName(QByteArray("/two.bin"));
    log.lines.clear();
    QVERIFY(!Run(client, &FtpClient::Upload));
    if (!expectedError.isEmpty())
        QCOMPARE(client.ErrorMessage(), expectedError);
    QCOMPARE(log.failureLines().size(), 1);
    QVERIFY2(log.failureLines().first().startsWith(QStringLiteral("! Upload failed: ")), qPrintable(log.failureLines().first()));
    QVERIFY(server.commands().filter(QRegularExpression(QStringLiteral("^PASV"))).isEmpty());
    // endedOutOfStep() tells the caller that the session was given up because of an unanswered
    // command. It and Connected() must be opposites in these rows.
    QCOMPARE(client.endedOutOfStep(), sessionEnded);
    QCOMPARE(client.Connected(), !sessionEnded);
    // The same client connects again with its settings unchanged. If anything from the old session
    // were left, the MKD that follows would get the wrong reply.
    if (sessionEnded) {
        server.setReply(QStringLiteral("EPSV"), "229 Entering Extended Passive Mode (|||{port}|)\r\n");
        QVERIFY(Run(client, &FtpClient::Connect));
    }
    QVERIFY(NextCommandAnswered(client));
}

// The real server, reading slowly: the folder is watched while the file goes, and the final
// name only ever shows the old file or the complete new one. The second upload renames over
// the first.
void TestFtpClient::tempNameShowsTheFileOnlyUnderItsFinalName()
{
    // The read limit stretches the transfer so that the watcher has a chance to see it. The first
    // file, with 1572864 bytes, is larger than the limit of 1048576.
    FtpTestServer slow(QStringLiteral("tester"), QStringLiteral("s3cret-pw"),
                       {QStringLiteral("--read-limit"), QStringLiteral("1048576")});
    QVERIFY2(slow.port() != 0, qPrintable(slow.errorText()));
    const QString finalPath = slow.localPath(QStringLiteral("/live.bin"));
    FtpClient client;
    ClientLog log(client);
    PointAt(client, slow);
    client.setPassive(true);
    client.setTempName(true);
    QVERIFY(Run(client, &FtpClient::Connect));
    // The second content is much shorter than the first. If it were written into the old file
    // instead of replacing it, the rest of the first would show behind it.
    for (const QByteArray &content : {RandomBytes(1536 * 1024), QByteArray("second, shorter")}) {
        client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("live.bin"), content)));
        client.setHostFileName(QByteArray("/live.bin"));
        // In the first round this is "<missing>", so the absence of the file counts as the old
        // state and is allowed while the upload runs.
        const QByteArray before = ReadFile(finalPath);
        bool partSeen = false;
        bool halfSeen = false;
        QTimer watcher;
        // The timer fires inside the event loop in which Run() waits, every 5 ms. The flags only
        // go from false to true, so a single bad moment is enough to fail the test. The timer goes
        // at the end of the round, before the variables its lambda refers to.
        connect(&watcher, &QTimer::timeout, this, [&] {
            partSeen = partSeen || !PartFilesIn(slow.root()).isEmpty();
            const QByteArray now = ReadFile(finalPath);
            halfSeen = halfSeen || (now != before && now != content);
        });
        watcher.start(5);
        QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
        watcher.stop();
        QVERIFY(ReadFile(finalPath) == content);
        QVERIFY2(!halfSeen, "the final name showed a file neither old nor complete");
        // The short file may come and go between two ticks, so the temporary file has to be seen
        // for the large one alone.
        if (content.size() > 1024 * 1024)
            QVERIFY2(partSeen, "the upload went to a .part file");
        QCOMPARE(PartFilesIn(slow.root()), QStringList());
    }
    QCOMPARE(log.failureLines(), QStringList());
    const QStringList expected{"STOR {tmp}", "RNFR {tmp}", "RNTO /live.bin"};
    // The "> " is removed because FileCommands() looks for the verb at the start of the line.
    QStringList sent;
    for (const QString &line : log.lines.filter(QRegularExpression(QStringLiteral("^> "))))
        sent << line.mid(2);
    // Both rounds send the same three commands. This server renames over an existing file, so the
    // second round needs no DELE.
    QCOMPARE(FileCommands(sent, QStringLiteral("/live.bin")), expected + expected);
    QVERIFY(Run(client, &FtpClient::Quit));
}

// A cancelled upload (abort) leaves its temporary file; the QUIT that follows deletes it first.
void TestFtpClient::abortedTempNameUploadIsDeletedByQuit()
{
    FtpTestServer slow(QStringLiteral("tester"), QStringLiteral("s3cret-pw"),
                       {QStringLiteral("--read-limit"), QStringLiteral("262144")});
    QVERIFY2(slow.port() != 0, qPrintable(slow.errorText()));
    FtpClient client;
    ClientLog log(client);
    PointAt(client, slow);
    client.setTempName(true);
    QVERIFY(Run(client, &FtpClient::Connect));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("cut.bin"), RandomBytes(4 * 1024 * 1024))));
    client.setHostFileName(QByteArray("/cut.bin"));
    QVERIFY(client.Upload());
    // Waits until the temporary file exists and holds bytes. An abort before that would leave
    // nothing to delete and the test would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!PartFilesIn(slow.root()).isEmpty()
                                 && QFileInfo(slow.root() + u'/' + PartFilesIn(slow.root()).first()).size() > 0,
                             10000);
    client.abort();
    client.setTimeout(30000);
    // The QUIT's 221 ends the session at once, whether or not the reply the aborted STOR owed comes.
    QVERIFY(Run(client, &FtpClient::Quit));
    QVERIFY(!client.Connected());
    QCOMPARE(PartFilesIn(slow.root()), QStringList());
    QVERIFY(!QFile::exists(slow.localPath(QStringLiteral("/cut.bin"))));
    const QStringList sent = log.lines.filter(QRegularExpression(QStringLiteral("^> (DELE|QUIT)")));
    // Exactly two commands, DELE first. After a QUIT the server would no longer take the DELE and
    // the partial file would stay.
    QCOMPARE(sent.size(), 2);
    QVERIFY2(sent.first().contains(QRegularExpression(QStringLiteral("^> DELE /cut\\.bin\\.[0-9a-f]{8}\\.part$"))),
             qPrintable(sent.first()));
    QCOMPARE(sent.last(), QStringLiteral("> QUIT"));
}

void TestFtpClient::tempNameRenameAndCleanup_data()
{
    QTest::addColumn<QStringList>("replies"); // verb=reply
    // What RNTO is answered from the second time on. Rows whose first rename succeeds or fails for
    // good do not get that far.
    QTest::addColumn<QByteArray>("secondRnto");
    QTest::addColumn<qint64>("dataLimit");
    QTest::addColumn<QString>("expectedError"); // empty: the upload succeeds
    QTest::addColumn<QStringList>("expectedCommands");
    const QByteArray renamed = "250 Renaming ok.\r\n";
    QTest::newRow("renamed at once") << QStringList() << renamed << qint64(-1) << QString()
                                     << QStringList{"STOR {tmp}", "RNFR {tmp}", "RNTO /f.bin"};
    // Some servers do not rename over an existing file. The client then deletes the target and
    // goes through RNFR and RNTO again, because a refused RNTO also ends the RNFR before it.
    QTest::newRow("target exists: deleted, renamed again")
        << QStringList{"RNTO=553 File exists."} << renamed << qint64(-1) << QString()
        << QStringList{"STOR {tmp}", "RNFR {tmp}", "RNTO /f.bin", "DELE /f.bin", "RNFR {tmp}", "RNTO /f.bin"};
    // The error is that of the second attempt. The temporary file is deleted as well, so nothing
    // with a ".part" name stays behind.
    QTest::newRow("second rename refused too")
        << QStringList{"RNTO=550 Rename refused."} << QByteArray("553 Still refused.\r\n") << qint64(-1)
        << "553 Still refused."
        << QStringList{"STOR {tmp}", "RNFR {tmp}", "RNTO /f.bin", "DELE /f.bin", "RNFR {tmp}", "RNTO /f.bin", "DELE {tmp}"};
    // The reported error is the refused rename and not the refused DELE, since the rename is what
    // the upload failed on. There is no second attempt while the target is still there.
    QTest::newRow("target cannot be deleted")
        << QStringList{"RNTO=550 Rename refused.", "DELE=550 Permission denied."} << renamed << qint64(-1)
        << "550 Rename refused."
        << QStringList{"STOR {tmp}", "RNFR {tmp}", "RNTO /f.bin", "DELE /f.bin", "DELE {tmp}"};
    // A 451 is a passing trouble and does not point to an existing target. The old file must not
    // be deleted for it.
    QTest::newRow("rename refused for another reason")
        << QStringList{"RNTO=451 Try later."} << renamed << qint64(-1) << "451 Try later."
        << QStringList{"STOR {tmp}", "RNFR {tmp}", "RNTO /f.bin", "DELE {tmp}"};
    QTest::newRow("RNFR refused") << QStringList{"RNFR=550 No such file."} << renamed << qint64(-1)
                                  << "550 No such file." << QStringList{"STOR {tmp}", "RNFR {tmp}", "DELE {tmp}"};
    QTest::newRow("data cut halfway")
        << QStringList{"STOR-END=426 Connection closed; transfer aborted."} << renamed << qint64(100000)
        << "426 Connection closed; transfer aborted." << QStringList{"STOR {tmp}", "DELE {tmp}"};
    // The clean-up is an attempt: when it is refused, the upload still reports the error it failed
    // with, in one line.
    QTest::newRow("cut halfway, temporary file cannot be deleted")
        << QStringList{"STOR-END=426 Aborted.", "DELE=550 Permission denied."} << renamed << qint64(100000)
        << "426 Aborted." << QStringList{"STOR {tmp}", "DELE {tmp}"};
    // A refused STOR created no file, so the client sends no DELE.
    QTest::newRow("STOR refused: nothing to delete")
        << QStringList{"STOR=553 Could not create file."} << renamed << qint64(-1)
        << "553 Could not create file." << QStringList{"STOR {tmp}"};
}

void TestFtpClient::tempNameRenameAndCleanup()
{
    QFETCH(QStringList, replies);
    QFETCH(QByteArray, secondRnto);
    QFETCH(qint64, dataLimit);
    QFETCH(QString, expectedError);
    QFETCH(QStringList, expectedCommands);
    ScriptedFtpServer server;
    ScriptRenames(server);
    // Splits at the first "=" and keeps the rest whole, so a reply may contain that character.
    // "RNTO=553 File exists." becomes the verb RNTO and its reply. This has to come after
    // ScriptRenames(), whose replies it overrides.
    for (const QString &reply : replies)
        server.setReply(reply.section(u'=', 0, 0), reply.section(u'=', 1).toUtf8() + "\r\n");
    ReplyLater(server, QStringLiteral("RNTO"), secondRnto);
    server.setDataLimit(dataLimit);
    FtpClient client;
    client.setTempName(true);
    ClientLog log(client);
    QVERIFY(ConnectTo(client, server));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("f.bin"), RandomBytes(1024 * 1024))));
    client.setHostFileName(QByteArray("/f.bin"));
    log.lines.clear();
    QCOMPARE(Run(client, &FtpClient::Upload), expectedError.isEmpty());
    QCOMPARE(client.ErrorMessage(), expectedError);
    QCOMPARE(FileCommands(server.commands(), QStringLiteral("/f.bin")), expectedCommands);
    QCOMPARE(log.failureLines().size(), expectedError.isEmpty() ? 0 : 1);
    if (!expectedError.isEmpty())
        QVERIFY(log.failureLines().first().startsWith(QStringLiteral("! Upload failed: ")));
    // sentFile() holds a value exactly when the upload succeeded; a failed one must not look as if
    // a file had been sent.
    QCOMPARE(client.sentFile().has_value(), expectedError.isEmpty());
    QVERIFY(client.Connected());

    QVERIFY(NextCommandAnswered(client));
}

// The commands of a resumable upload, with an earlier attempt's temporary file shown as
// "{left}" and a new one as "{tmp}".
QStringList ResumeCommands(const QStringList &commands)
{
    // Without a blank behind the verb, because FEAT has no argument. SIZE is included here: where
    // it stands in the order shows whether it asks for the leftover or for a new name.
    static const QRegularExpression verbs(QStringLiteral("^(FEAT|SIZE|REST|STOR|RNFR|RNTO|DELE)"));
    static const QRegularExpression tempName(QStringLiteral("/f\\.bin\\.[0-9a-f]{8}\\.part$"));
    QStringList shown;
    // The leftover's fixed name is replaced first. It also fits the pattern for temporary names,
    // so in the other order it would appear as {tmp} and the two could no longer be told apart.
    for (QString command : commands.filter(verbs))
        shown << command.replace(QStringLiteral("/f.bin.0badc0de.part"), QStringLiteral("{left}"))
                     .replace(tempName, QStringLiteral("{tmp}"));
    return shown;
}

// What an earlier attempt left is taken up with REST when the server offers REST STREAM, the
// source is unchanged and the leftover holds no more than the file; anything else deletes it
// and sends the file whole. A transfer cut off keeps its temporary file only where it can be
// taken up.
void TestFtpClient::resumeTakesUpOrDeletesTheLeftover_data()
{
    QTest::addColumn<QByteArray>("features");
    QTest::addColumn<bool>("leftover");
    QTest::addColumn<bool>("resume");
    // "VERB=reply"; "SIZE" is the first SIZE's reply, "SIZE2" the later ones' (else 550).
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<qint64>("dataLimit");
    QTest::addColumn<QStringList>("expectedCommands");
    QTest::addColumn<qint64>("storedFrom"); // where the stored data begin in the file; -1: failed
    QTest::addColumn<bool>("leftAfter");
    // The client looks for the line " REST STREAM" in the answer to FEAT; the list below differs
    // in that line alone.
    const QByteArray rest = "211-Features:\r\n REST STREAM\r\n SIZE\r\n211 End\r\n";
    const QByteArray noRest = "211-Features:\r\n SIZE\r\n211 End\r\n";
    // The commands of an upload from the start: a probe that the new name is free, the data, then
    // the rename.
    const QStringList whole{"SIZE {tmp}", "STOR {tmp}", "RNFR {tmp}", "RNTO /f.bin"};
    // The leftover holds 300000 of 1048576 bytes, so REST names 300000 and the stored data begin
    // there. The second SIZE must then report 1048576, the size of the whole file, before the
    // leftover gets its final name.
    QTest::newRow("taken up from its size")
        << rest << true << true << QStringList{"SIZE=213 300000", "SIZE2=213 1048576"} << qint64(-1)
        << QStringList{"FEAT", "SIZE {left}", "REST 300000", "STOR {left}", "SIZE {left}", "RNFR {left}", "RNTO /f.bin"}
        << qint64(300000) << false;
    // The DELE is sent although SIZE found no file; its result does not matter to the upload.
    QTest::newRow("leftover gone") << rest << true << true << QStringList{"SIZE=550 No such file."} << qint64(-1)
                                   << QStringList{"FEAT", "SIZE {left}", "DELE {left}"} + whole << qint64(0) << false;
    // 2000000 bytes are more than the 1048576 of the source, so the leftover cannot be the
    // beginning of this file.
    QTest::newRow("leftover larger than the file")
        << rest << true << true << QStringList{"SIZE=213 2000000"} << qint64(-1)
        << QStringList{"FEAT", "SIZE {left}", "DELE {left}"} + whole << qint64(0) << false;
    // The source is known to have changed, so the leftover's size is of no interest: DELE follows
    // FEAT directly. The first SIZE of this row is the probe for the new name.
    QTest::newRow("source changed") << rest << true << false << QStringList{"SIZE=550 No such file."} << qint64(-1)
                                    << QStringList{"FEAT", "DELE {left}"} + whole << qint64(0) << false;
    QTest::newRow("no REST STREAM") << noRest << true << true << QStringList{"SIZE=550 No such file."} << qint64(-1)
                                    << QStringList{"FEAT", "DELE {left}"} + whole << qint64(0) << false;
    QTest::newRow("FEAT unknown") << QByteArray("502 Command not implemented.\r\n") << true << true
                                  << QStringList{"SIZE=550 No such file."} << qint64(-1)
                                  << QStringList{"FEAT", "DELE {left}"} + whole << qint64(0) << false;
    // After a refused REST the upload ends as failed instead of starting over in the same run. The
    // leftover is deleted, so the next attempt begins from the start.
    QTest::newRow("REST refused") << rest << true << true << QStringList{"SIZE=213 300000", "REST=502 No."} << qint64(-1)
                                  << QStringList{"FEAT", "SIZE {left}", "REST 300000", "DELE {left}"} << qint64(-1)
                                  << false;
    // The server can continue a file, so the partial one stays and is reported by leftTempFile().
    // No DELE may appear here, in contrast to the next row.
    QTest::newRow("cut off: kept") << rest << false << false
                                   << QStringList{"SIZE=550 No such file.", "STOR-END=426 Aborted."} << qint64(100000)
                                   << QStringList{"FEAT", "SIZE {tmp}", "STOR {tmp}"} << qint64(-1) << true;
    QTest::newRow("cut off, no REST STREAM: deleted")
        << noRest << false << false << QStringList{"SIZE=550 No such file.", "STOR-END=426 Aborted."} << qint64(100000)
        << QStringList{"FEAT", "SIZE {tmp}", "STOR {tmp}", "DELE {tmp}"} << qint64(-1) << false;
}

void TestFtpClient::resumeTakesUpOrDeletesTheLeftover()
{
    QFETCH(QByteArray, features);
    QFETCH(bool, leftover);
    QFETCH(bool, resume);
    QFETCH(QStringList, replies);
    QFETCH(qint64, dataLimit);
    QFETCH(QStringList, expectedCommands);
    QFETCH(qint64, storedFrom);
    QFETCH(bool, leftAfter);
    // 1048576 bytes, the number that the first row's SIZE2 reports. A change of the size has to be
    // made in both places.
    const QByteArray content = RandomBytes(1024 * 1024);
    ScriptedFtpServer server;
    ScriptRenames(server);
    server.setReply(QStringLiteral("FEAT"), features);
    server.setReply(QStringLiteral("REST"), "350 Restarting.\r\n");
    for (const QString &reply : replies) {
        // SIZE is set for one reply only, and SIZE2 replaces the 550 of ScriptRenames() that the
        // later ones would get. The order of the two in the list therefore does not matter.
        const QString verb = reply.section(u'=', 0, 0);
        const QByteArray raw = reply.section(u'=', 1).toUtf8() + "\r\n";
        if (verb == u"SIZE")
            server.setFirstReply(verb, raw);
        else
            server.setReply(verb == u"SIZE2" ? QStringLiteral("SIZE") : verb, raw);
    }
    server.setDataLimit(dataLimit);
    FtpClient client;
    client.setTempName(true);
    QVERIFY(ConnectTo(client, server));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("f.bin"), content)));
    client.setHostFileName(QByteArray("/f.bin"));
    // The leftover's name is passed in both cases; the last argument says whether it may be
    // continued. With an empty name there is no earlier attempt, yet a cut-off upload may still
    // leave its file for the next one.
    client.setResume(true, leftover ? QByteArray("/f.bin.0badc0de.part") : QByteArray(), resume);
    QCOMPARE(Run(client, &FtpClient::Upload), storedFrom >= 0);
    QCOMPARE(ResumeCommands(server.commands()), expectedCommands);
    // The server stores what arrives over the data connection, so for the continued upload this is
    // the part behind the first 300000 bytes.
    if (storedFrom >= 0)
        QVERIFY(server.storedData() == content.mid(storedFrom));
    QCOMPARE(!client.leftTempFile().isEmpty(), leftAfter);
    QVERIFY(NextCommandAnswered(client));
}

void TestFtpClient::tempNameAvoidsNamesThatExist_data()
{
    // A 213 means that a file of that name exists, a 550 that the name is free. A different answer
    // says nothing about the name.
    QTest::addColumn<QByteArray>("firstSize");
    QTest::addColumn<QByteArray>("laterSize");
    QTest::addColumn<int>("probes");
    QTest::addColumn<bool>("uploaded");
    QTest::newRow("first name free") << QByteArray("550 No such file.\r\n") << QByteArray("550 No such file.\r\n") << 1 << true;
    QTest::newRow("first name taken") << QByteArray("213 17\r\n") << QByteArray("550 No such file.\r\n") << 2 << true;
    // After three taken names the client gives up instead of asking on without end.
    QTest::newRow("every name taken") << QByteArray("213 17\r\n") << QByteArray("213 17\r\n") << 3 << false;
    // The server cannot tell, so the first name is used. The 213 set for later probes would show a
    // second question, which must not come.
    QTest::newRow("SIZE unknown: the random name is taken as it is")
        << QByteArray("502 Command not implemented.\r\n") << QByteArray("213 17\r\n") << 1 << true;
}

void TestFtpClient::tempNameAvoidsNamesThatExist()
{
    QFETCH(QByteArray, firstSize);
    QFETCH(QByteArray, laterSize);
    QFETCH(int, probes);
    QFETCH(bool, uploaded);
    ScriptedFtpServer server;
    ScriptRenames(server);
    server.setReply(QStringLiteral("SIZE"), firstSize);
    ReplyLater(server, QStringLiteral("SIZE"), laterSize);
    FtpClient client;
    client.setTempName(true);
    ClientLog log(client);
    QVERIFY(ConnectTo(client, server));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("p.bin"), "probe")));
    client.setHostFileName(QByteArray("/p.bin"));
    QCOMPARE(Run(client, &FtpClient::Upload), uploaded);

    const QStringList probed = server.commands().filter(QRegularExpression(QStringLiteral("^SIZE ")));
    QCOMPARE(probed.size(), probes);
    // As a set the names are still as many as the probes, so each new attempt chose a new name.
    QCOMPARE(QSet<QString>(probed.begin(), probed.end()).size(), probes);
    for (const QString &probe : probed)
        QVERIFY2(probe.contains(QRegularExpression(QStringLiteral("^SIZE /p\\.bin\\.[0-9a-f]{8}\\.part$"))), qPrintable(probe));
    const QStringList stored = server.commands().filter(QRegularExpression(QStringLiteral("^STOR ")));
    if (uploaded) {
        // mid(5) cuts off "SIZE ", which leaves the name asked for last. The upload must go to
        // that one and to no other.
        QCOMPARE(stored, QStringList{QStringLiteral("STOR ") + probed.last().mid(5)});
        QCOMPARE(server.storedData(), QByteArray("probe"));
    } else {
        QCOMPARE(stored, QStringList());
        QVERIFY(client.ErrorMessage().contains(QStringLiteral("no free temporary name")));
        // The failure comes before a data connection is prepared. There is no DELE either: the
        // names that were found belong to somebody else's files.
        QVERIFY(server.commands().filter(QRegularExpression(QStringLiteral("^(EPSV|PASV|PORT|EPRT|DELE)"))).isEmpty());
    }
}

// The server takes the data but never confirms it: the time-out strikes, the temporary file is
// deleted (bounded by one more time-out), and the session is closed.
void TestFtpClient::timedOutTempNameUploadIsDeletedThenClosed()
{
    ScriptedFtpServer server;
    ScriptRenames(server);
    server.setSilentAt(QStringLiteral("STOR-END"));
    FtpClient client;
    client.setTempName(true);
    ClientLog log(client);
    QVERIFY(ConnectTo(client, server, ShortTimeoutMs));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("late.bin"), RandomBytes(5000))));
    client.setHostFileName(QByteArray("/late.bin"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!Run(client, &FtpClient::Upload));
    // One time-out for the missing confirmation and up to one for the DELE make 1400 ms; the limit
    // of 3100 ms leaves room for a slow machine but not for a wait without bound.
    QVERIFY(timer.elapsed() < 3 * ShortTimeoutMs + 1000);
    QCOMPARE(client.ErrorMessage(), QStringLiteral("426 Timeout"));
    QVERIFY(!client.Connected());
    // Although the time-out will close the session, the connection is still used for the DELE
    // first; afterwards there would be no way to remove the file.
    QCOMPARE(FileCommands(server.commands(), QStringLiteral("/late.bin")), (QStringList{"STOR {tmp}", "DELE {tmp}"}));
    QCOMPARE(log.failureLines(), QStringList{QStringLiteral("! Upload failed: 426 Timeout")});
}

void TestFtpClient::sizeCheckConfirmsTheUpload_data()
{
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<QString>("expectedError"); // empty: the upload succeeds
    // Whether the client notes that the size could not be checked. In these rows a notice goes
    // with success and an error comes without one.
    QTest::addColumn<bool>("noticed");
    QTest::newRow("same size") << QByteArray("213 3000\r\n") << QString() << false;
    QTest::newRow("fewer bytes on the server")
        << QByteArray("213 2999\r\n") << "the server holds 2999 bytes, 3000 were sent" << false;
    QTest::newRow("more bytes on the server")
        << QByteArray("213 123456789\r\n") << "the server holds 123456789 bytes, 3000 were sent" << false;
    // A server that does not know SIZE cannot contradict the 226. The upload counts as successful
    // and the missing check is noted.
    QTest::newRow("SIZE unknown (500)") << QByteArray("500 Unknown command.\r\n") << QString() << true;
    QTest::newRow("SIZE unknown (502)") << QByteArray("502 Command not implemented.\r\n") << QString() << true;
    QTest::newRow("SIZE unknown (504)") << QByteArray("504 Not implemented.\r\n") << QString() << true;
    // A user who may store but not list (a drop box): the size is unknown, not wrong.
    QTest::newRow("SIZE refused (550)") << QByteArray("550 Not enough privileges.\r\n") << QString() << true;
    // A 4xx means that the server could have answered but did not this time. That is not taken as
    // confirmation, and the upload fails.
    QTest::newRow("SIZE refused for now (450)") << QByteArray("450 Try again later.\r\n")
                                                << "size check answered 450 Try again later." << false;
    // The text holds the right number, but the reply must consist of the number alone. Searching
    // for digits would confirm a size that the server only estimates.
    QTest::newRow("not a number") << QByteArray("213 about 3000\r\n")
                                  << "size check answered 213 about 3000" << false;
    // The value does not fit into 64 bits. It must be reported as an unusable answer and not
    // wrapped into some other number.
    QTest::newRow("number too long for any file")
        << QByteArray("213 3000000000000000000000\r\n") << "size check answered 213 3000000000000000000000" << false;
}

void TestFtpClient::sizeCheckConfirmsTheUpload()
{
    QFETCH(QByteArray, sizeReply);
    QFETCH(QString, expectedError);
    QFETCH(bool, noticed);
    ScriptedFtpServer server;
    server.setReply(QStringLiteral("SIZE"), sizeReply);
    FtpClient client;
    client.setSizeCheck(true);
    ClientLog log(client);
    QVERIFY(ConnectTo(client, server));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("sized.bin"), RandomBytes(3000))));
    client.setHostFileName(QByteArray("/sized.bin"));
    QCOMPARE(Run(client, &FtpClient::Upload), expectedError.isEmpty());
    QCOMPARE(client.ErrorMessage(), expectedError);
    QCOMPARE(client.sentFile().has_value(), expectedError.isEmpty());
    const QStringList commands = server.commands();
    // Without a temporary name SIZE asks for the final name, after the STOR. When the sizes differ
    // there is no DELE: the file stays on the server under its name.
    QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^(STOR|SIZE|DELE|RNFR)"))),
             (QStringList{"STOR /sized.bin", "SIZE /sized.bin"}));
    QStringList expectedFailures;
    if (noticed)
        expectedFailures << QStringLiteral("! The server does not answer SIZE; the upload's 226 alone confirms it");
    if (!expectedError.isEmpty())
        expectedFailures << QStringLiteral("! Upload failed: ") + expectedError;
    QCOMPARE(log.failureLines(), expectedFailures);
    QVERIFY(client.Connected());
}

void TestFtpClient::sizeCheckComesBeforeTheRename_data()
{
    QTest::addColumn<QByteArray>("sizeReply");
    QTest::addColumn<QStringList>("expectedCommands");
    // The first SIZE is the probe for a free name, the second the check after the data. RNFR comes
    // after that check, so a file of the wrong size does not get the final name.
    QTest::newRow("size right: renamed")
        << QByteArray("213 3000\r\n") << QStringList{"SIZE {tmp}", "STOR {tmp}", "SIZE {tmp}", "RNFR {tmp}", "RNTO /both.bin"};
    QTest::newRow("size wrong: deleted")
        << QByteArray("213 1\r\n") << QStringList{"SIZE {tmp}", "STOR {tmp}", "SIZE {tmp}", "DELE {tmp}"};
}

void TestFtpClient::sizeCheckComesBeforeTheRename()
{
    QFETCH(QByteArray, sizeReply);
    QFETCH(QStringList, expectedCommands);
    ScriptedFtpServer server;
    ScriptRenames(server);
    ReplyLater(server, QStringLiteral("SIZE"), sizeReply); // the probe finds nothing, the check this
    FtpClient client;
    client.setTempName(true);
    client.setSizeCheck(true);
    QVERIFY(ConnectTo(client, server));
    client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("both.bin"), RandomBytes(3000))));
    client.setHostFileName(QByteArray("/both.bin"));
    // The expected success is read from the expected commands: the upload succeeded exactly if it
    // got as far as the rename.
    QCOMPARE(Run(client, &FtpClient::Upload), expectedCommands.contains(QStringLiteral("RNTO /both.bin")));
    // FileCommands() leaves out SIZE, and SIZE is what this test is about, so the names are
    // replaced here.
    QStringList commands = server.commands().filter(QRegularExpression(QStringLiteral("^(STOR|SIZE|DELE|RNFR|RNTO) ")));
    for (QString &command : commands)
        command.replace(QRegularExpression(QStringLiteral("/both\\.bin\\.[0-9a-f]{8}\\.part$")), QStringLiteral("{tmp}"));
    QCOMPARE(commands, expectedCommands);
}

// One connection is one run: the notice comes once, and SIZE is not asked again after a refusal.
void TestFtpClient::serverWithoutSizeIsNotedOncePerConnection()
{
    ScriptedFtpServer server;
    FtpClient client;
    client.setTimeout(5000);
    client.setSizeCheck(true);
    ClientLog log(client);
    PointAt(client, server.portText());
    const QString notice = QStringLiteral("! The server does not answer SIZE; the upload's 226 alone confirms it");
    // The same client and server serve both rounds. What the client learned about SIZE must hold
    // for three uploads and be forgotten at the next Connect(), since the next server could be
    // another.
    for (int connection = 1; connection <= 2; ++connection) {
        QVERIFY(Run(client, &FtpClient::Connect));
        for (const char *name : {"/one.bin", "/two.bin", "/three.bin"}) {
            client.setLocalFileName(QFile::encodeName(WriteFile(m_files, QStringLiteral("n.bin"), "n")));
            client.setHostFileName(QByteArray(name));
            QVERIFY2(Run(client, &FtpClient::Upload), qPrintable(client.ErrorMessage()));
        }
        QVERIFY(Run(client, &FtpClient::Quit));
        QCOMPARE(log.lines.filter(notice).size(), connection);
        // The server's list of commands runs on over both connections, so it holds one SIZE after
        // the first round and two after the second, not three and six.
        QCOMPARE(server.commands().filter(QRegularExpression(QStringLiteral("^SIZE "))).size(), connection);
    }
    // The uploads themselves report nothing, so the two notices are the whole list.
    QCOMPARE(log.failureLines(), (QStringList{notice, notice}));
}

// Gives the tests an event loop, which sockets, timers and spies need, without a display. The moc
// file below has to be included because the class with Q_OBJECT is declared in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
