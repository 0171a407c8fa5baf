/*
 * Checks how CommandChannel sends command lines, tracks the replies it is owed and reports
 * time-outs and lost connections, using a scripted server in the same process. Each test builds
 * its own ScriptedPeer and channel and calls OpenGreeted first, so the greeting is out of the way
 * before a command is sent. Both ends share one event loop, so data moves between them while a
 * wait or a QTRY macro runs that loop.
 */
#include "common/net/commandchannel.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

constexpr int WaitMs = 10000;

// One caller on 127.0.0.1, answered by the test: it greets, records what it receives and, when
// told, sends a line again and again (a bounded number of times) without ever ending the reply.
class ScriptedPeer : public QObject {
public:
    // Listens on a port the system picks, which port() reports, so no fixed port has to be free.
    // The rest happens in slots once an event loop runs.
    ScriptedPeer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_caller = m_server.nextPendingConnection();
            // TCP may deliver a command in pieces, so the bytes are collected here and the tests
            // poll received until it matches.
            connect(m_caller, &QTcpSocket::readyRead, this, [this] { received += m_caller->readAll(); });
            send(greeting);
        });
        connect(&m_repeat, &QTimer::timeout, this, [this] {
            // The count is tested before it is lowered: with 90 repeats, ticks 1 to 90 send and
            // tick 91 stops the timer. A caller that has gone stops it too.
            if (m_repeatsLeft-- <= 0 || !m_caller || m_caller->state() != QAbstractSocket::ConnectedState)
                m_repeat.stop();
            else
                send(m_repeated);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    bool hasCaller() const { return m_caller; }
    void send(const QByteArray &bytes)
    {
        // Empty input sends nothing, which lets a data row without first bytes stand for a silent
        // server.
        if (m_caller && !bytes.isEmpty())
            m_caller->write(bytes);
    }
    void repeat(const QByteArray &bytes, int intervalMs, int times)
    {
        m_repeated = bytes;
        m_repeatsLeft = times;
        m_repeat.start(intervalMs);
    }

    QByteArray greeting = "220 ready\r\n";
    QByteArray received;

private:
    QTcpServer m_server;
    // The socket is a child of m_server and is deleted with it; the pointer then reads as null.
    QPointer<QTcpSocket> m_caller;
    QTimer m_repeat;
    QByteArray m_repeated;
    int m_repeatsLeft = 0;
};

// Every protocol line a listener saw.
struct Lines {
    explicit Lines(CommandChannel &channel)
    {
        // The slot holds the address of this object, so a copy of a Lines would collect nothing.
        QObject::connect(&channel, &CommandChannel::protocolLine, &channel, [this](const QString &line) { all << line; });
    }
    QStringList all;
};

bool OpenGreeted(CommandChannel &channel, ScriptedPeer &peer)
{
    // The spy must exist before open(), as it records only what is emitted after its creation. The
    // result is false if no greeting comes within WaitMs or the channel still counts itself as
    // waiting after it.
    QSignalSpy replies(&channel, &CommandChannel::replyReceived);
    channel.open(QStringLiteral("127.0.0.1"), peer.port(), false);
    return replies.wait(WaitMs) && !channel.isWaiting();
}

} // namespace

class TestCommandChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secretsNeverReachASignal_data();
    void secretsNeverReachASignal();
    void refusesCommandsWithLineBreaks_data();
    void refusesCommandsWithLineBreaks();
    void stalledReplyEndsAtTheTimeout_data();
    void stalledReplyEndsAtTheTimeout();
    void waitLastsUntilTheFinalReply();
    void lostConnectionIsReportedOnce();
};

void TestCommandChannel::secretsNeverReachASignal_data()
{
    // Carried as int and cast back in the test, so the enum needs no metatype registration.
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("secret");
    QTest::newRow("FTP password") << int(ReplyReader::Encoding::Utf8) << QByteArray("PASS p\xc3\xa4ss-W0rd")
                                  << QStringLiteral("PASS *******") << QStringLiteral("päss-W0rd");
    QTest::newRow("SMTP AUTH PLAIN") << int(ReplyReader::Encoding::Latin1) << QByteArray("AUTH PLAIN AHVzZXIAczNjcmV0")
                                     << QStringLiteral("AUTH PLAIN ********") << QStringLiteral("AHVzZXIAczNjcmV0");
    // Here the whole line is the secret, so nothing but the mask may be shown.
    QTest::newRow("SMTP AUTH LOGIN line") << int(ReplyReader::Encoding::Latin1) << QByteArray("czNjcmV0")
                                          << QStringLiteral("********") << QStringLiteral("czNjcmV0");
}

// The clear text goes to the server only; every listener, also one connected after the channel
// had shown other lines, sees the masked form.
void TestCommandChannel::secretsNeverReachASignal()
{
    QFETCH(int, encoding);
    QFETCH(QByteArray, command);
    QFETCH(QString, shown);
    QFETCH(QString, secret);
    ScriptedPeer peer;
    CommandChannel channel{ReplyReader::Encoding(encoding)};
    Lines first(channel);
    QVERIFY(OpenGreeted(channel, peer));
    QVERIFY(channel.send("USER tarvex"));
    Lines later(channel);
    QSignalSpy replies(&channel, &CommandChannel::replyReceived);
    QVERIFY(channel.sendSecret(command, shown));
    // USER is still unanswered when the secret goes out, so two replies are owed, and both arrive
    // in one piece that the channel has to split.
    peer.send("331 go on\r\n230 logged in\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, WaitMs);

    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("USER tarvex\r\n" + command + "\r\n"), WaitMs);
    QCOMPARE(later.all, (QStringList{QStringLiteral("> ") + shown, QStringLiteral("< 331 go on"),
                                     QStringLiteral("< 230 logged in")}));
    // The first listener also holds the greeting and the USER line; from index 2 on, both must
    // agree.
    QCOMPARE(first.all.mid(2), later.all);
    for (const Lines *lines : {&first, &later}) {
        for (const QString &line : lines->all)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

void TestCommandChannel::refusesCommandsWithLineBreaks_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("secret");
    QTest::newRow("CR LF") << QByteArray("MKD a\r\nDELE b") << false;
    QTest::newRow("LF alone") << QByteArray("RCPT TO:<a@x.org>\nDATA") << false;
    QTest::newRow("CR alone in a secret") << QByteArray("PASS a\rQUIT") << true;
}

void TestCommandChannel::refusesCommandsWithLineBreaks()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, secret);
    ScriptedPeer peer;
    CommandChannel channel(ReplyReader::Encoding::Utf8);
    Lines lines(channel);
    QVERIFY(OpenGreeted(channel, peer));
    QVERIFY(!(secret ? channel.sendSecret(command, QStringLiteral("PASS *******")) : channel.send(command)));
    QCOMPARE(lines.all.last(), QStringLiteral("! Command not sent: it contains a line break"));
    QVERIFY(!channel.isWaiting());
    // A refusal must leave the channel usable. The peer then holds exactly NOOP, so not even the
    // part before the line break, such as "MKD a", was sent.
    QVERIFY(channel.send("NOOP"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.received, QByteArray("NOOP\r\n"), WaitMs);
}

void TestCommandChannel::stalledReplyEndsAtTheTimeout_data()
{
    QTest::addColumn<QByteArray>("firstBytes");
    QTest::addColumn<QByteArray>("repeated");
    QTest::newRow("silence") << QByteArray() << QByteArray();
    // A hyphen after the code announces further lines and a blank marks the last one, so 250-
    // lines keep the reply open.
    QTest::newRow("first line, then silence") << QByteArray("250-first line\r\n") << QByteArray();
    QTest::newRow("half a line, then silence") << QByteArray("250 no end") << QByteArray();
    QTest::newRow("a line now and then, never the last") << QByteArray("250-working\r\n") << QByteArray("250-still\r\n");
}

// One timer per wait, started with the command: what arrives meanwhile does not start it again.
// A server that keeps a reply going is cut off like a silent one, well before the bound, which
// is many time-outs long.
void TestCommandChannel::stalledReplyEndsAtTheTimeout()
{
    QFETCH(QByteArray, firstBytes);
    QFETCH(QByteArray, repeated);
    constexpr int TimeoutMs = 600;
    ScriptedPeer peer;
    CommandChannel channel(ReplyReader::Encoding::Utf8);
    channel.setReplyTimeout(TimeoutMs);
    QVERIFY(OpenGreeted(channel, peer));
    QSignalSpy timedOut(&channel, &CommandChannel::replyTimedOut);
    QSignalSpy replies(&channel, &CommandChannel::replyReceived);
    QSignalSpy failed(&channel, &CommandChannel::failed);
    QVERIFY(channel.send("NOOP"));
    // The peer answers after the command has arrived, so its bytes belong to the reply to NOOP.
    QTRY_VERIFY_WITH_TIMEOUT(!peer.received.isEmpty(), WaitMs);
    peer.send(firstBytes);
    // One line every 200 ms, 90 times, lasts 18 s, while the wait below gives up after 6 s. A
    // timer restarted by each line would not fire in that time, and the test would fail.
    if (!repeated.isEmpty())
        peer.repeat(repeated, TimeoutMs / 3, 90);

    QVERIFY(timedOut.wait(10 * TimeoutMs));
    QCOMPARE(timedOut.size(), 1);
    QVERIFY(replies.isEmpty());
    QVERIFY(failed.isEmpty());
    QVERIFY(!channel.isWaiting());
    channel.close();
}

// A preliminary reply does not end the wait; the final one does, and nothing times out after it.
void TestCommandChannel::waitLastsUntilTheFinalReply()
{
    ScriptedPeer peer;
    CommandChannel channel(ReplyReader::Encoding::Utf8);
    channel.setReplyTimeout(WaitMs);
    QVERIFY(OpenGreeted(channel, peer));
    QSignalSpy replies(&channel, &CommandChannel::replyReceived);
    QVERIFY(channel.send("STOR a.bin"));
    QCOMPARE(channel.owedReplies(), 1);
    peer.send("150 opening\r\n");
    // wait() returns on the next emission: the 150 is passed on as a reply although the command is
    // still owed its final one.
    QVERIFY(replies.wait(WaitMs));
    QVERIFY(channel.isWaiting());
    QCOMPARE(channel.owedReplies(), 1);
    peer.send("226 done\r\n");
    QVERIFY(replies.wait(WaitMs));
    QVERIFY(!channel.isWaiting());
    QCOMPARE(channel.owedReplies(), 0);
}

void TestCommandChannel::lostConnectionIsReportedOnce()
{
    // Held by pointer so that the server can be destroyed while the channel lives on and is still
    // owed the reply to NOOP.
    auto peer = std::make_unique<ScriptedPeer>();
    CommandChannel channel(ReplyReader::Encoding::Utf8);
    QSignalSpy lostSpy(&channel, &CommandChannel::lost);
    QSignalSpy failed(&channel, &CommandChannel::failed);
    QVERIFY(OpenGreeted(channel, *peer));
    QVERIFY(channel.send("NOOP"));
    peer.reset();
    QVERIFY(lostSpy.wait(WaitMs));
    // Gives a second lost() or a late failed() time to show up before the counts are checked.
    QTest::qWait(100);
    QCOMPARE(lostSpy.size(), 1);
    QVERIFY(failed.isEmpty());
    QVERIFY(!channel.isOpen());
    QVERIFY(!channel.isWaiting());
}

// Sockets and timers need just the core event loop, so no GUI application is created.
QTEST_GUILESS_MAIN(TestCommandChannel)
#include "tst_commandchannel.moc"
