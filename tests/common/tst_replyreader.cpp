/*
 * Checks how ReplyReader cuts a server's byte stream into numbered replies, and how it gives up on
 * input that exceeds its bounds. SocketPair supplies a real loopback connection: a test writes to
 * the server end, and the reader, given the client end by setDevice(), emits signals that the test
 * collects. Those arrive only while the event loop runs, hence the QTRY_ macros and qWait() calls.
 * The data tables hold the framing rules, one case per row.
 */
#include "common/net/replyreader.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// A connected pair of sockets on 127.0.0.1: the test writes as the server, the reader reads
// the client's end.
class SocketPair {
public:
    // Connects without an event loop, using the blocking waits. The listener accepts first and the
    // client confirms afterwards; both ends are usable once the constructor has passed its checks.
    SocketPair()
    {
        QVERIFY(m_listener.listen(QHostAddress::LocalHost));
        client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        QVERIFY(m_listener.waitForNewConnection(5000));
        server.reset(m_listener.nextPendingConnection());
        server->setParent(nullptr); // owned here, not by the listener
        QVERIFY(client->waitForConnected(5000));
    }

    void send(const QByteArray &bytes)
    {
        // write() only fills Qt's buffer; flush() passes the bytes to the system now instead of
        // when the event loop next runs.
        server->write(bytes);
        server->flush();
    }

    std::unique_ptr<QTcpSocket> client;
    // Members are destroyed in reverse order, so the listener goes first. It would delete this
    // socket as its child, and the pointer would then delete it a second time, had the constructor
    // not cleared the parent.
    std::unique_ptr<QTcpSocket> server;

private:
    QTcpServer m_listener;
};

class TestReplyReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesReplies_data();
    void framesReplies();
    void stopsAtBounds_data();
    void stopsAtBounds();
    void latin1Lines();
    void ownerMayDeleteTheSocketInASlot();
};

void TestReplyReader::framesReplies_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QList<int>>("lineCounts");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<int>("linesSeen");

    QTest::newRow("single line") << QByteArray("220 ready\r\n") << QList<int>{220} << QList<int>{1}
                                 << "ready" << 1;
    QTest::newRow("bare LF") << QByteArray("250 ok\n") << QList<int>{250} << QList<int>{1} << "ok" << 1;
    QTest::newRow("code alone") << QByteArray("250\r\n") << QList<int>{250} << QList<int>{1} << "" << 1;
    // A dash after the code continues the reply, a blank ends it; lastText() is the text of the
    // ending line alone.
    QTest::newRow("several lines") << QByteArray("220-a\r\n220-b\r\n220 c\r\n") << QList<int>{220}
                                   << QList<int>{3} << "c" << 3;
    // A line without a code still belongs to the open reply and is counted in it.
    QTest::newRow("free lines inside") << QByteArray("211-x\r\n text\r\n211 end\r\n") << QList<int>{211}
                                       << QList<int>{3} << "end" << 3;
    // "230 b" has the form of an ending line, but the reply was opened with 220 and only that code
    // can close it.
    QTest::newRow("another code inside") << QByteArray("220-a\r\n230 b\r\n220 c\r\n") << QList<int>{220}
                                         << QList<int>{3} << "c" << 3;
    // A line before any reply is seen by lineReceived but joins no reply: two lines seen, one line
    // in the reply.
    QTest::newRow("stray line first") << QByteArray("hello\r\n250 ok\r\n") << QList<int>{250}
                                      << QList<int>{1} << "ok" << 2;
    QTest::newRow("two replies at once") << QByteArray("331 a\r\n230 b\r\n") << QList<int>{331, 230}
                                         << QList<int>{1, 1} << "b" << 2;
    QTest::newRow("CR inside a line") << QByteArray("250 a\rb\r\n") << QList<int>{250} << QList<int>{1}
                                      << "a b" << 1;
    // The four bytes "250 " and the filling make exactly MaxLineBytes, so the line end is not
    // counted towards the bound.
    QTest::newRow("longest line allowed")
        << QByteArray("250 " + QByteArray(ReplyReader::MaxLineBytes - 4, 'x') + "\r\n") << QList<int>{250}
        << QList<int>{1} << QString(ReplyReader::MaxLineBytes - 4, u'x') << 1;
    // 99 continuation lines and the ending one make exactly 100, the most that still passes.
    QTest::newRow("most lines allowed")
        << QByteArray(QByteArray("220-x\r\n").repeated(ReplyReader::MaxReplyLines - 1) + "220 end\r\n")
        << QList<int>{220} << QList<int>{ReplyReader::MaxReplyLines} << "end" << ReplyReader::MaxReplyLines;
}

void TestReplyReader::framesReplies()
{
    QFETCH(QByteArray, sent);
    QFETCH(QList<int>, codes);
    QFETCH(QList<int>, lineCounts);
    QFETCH(QString, lastText);
    QFETCH(int, linesSeen);

    // Declared before the reader so that it is destroyed after it, and the reader's device
    // outlives the reader.
    SocketPair pair;
    ReplyReader reader(ReplyReader::Encoding::Utf8);
    QList<ServerReply> replies;
    connect(&reader, &ReplyReader::replyReceived, this, [&](const ServerReply &reply) { replies << reply; });
    QSignalSpy lines(&reader, &ReplyReader::lineReceived);
    QSignalSpy failures(&reader, &ReplyReader::replyFailed);
    reader.setDevice(pair.client.get());

    // Byte by byte as well as whole: framing must not depend on how the bytes arrive.
    pair.send(sent.left(1));
    // Runs the event loop so that the reader can take the first byte, such as the "2" of 220,
    // before the rest is sent.
    QTest::qWait(20);
    pair.send(sent.mid(1));
    QTRY_COMPARE(replies.size(), codes.size());
    for (qsizetype i = 0; i < codes.size(); ++i) {
        QCOMPARE(replies[i].code, codes[i]);
        QCOMPARE(replies[i].lines.size(), lineCounts[i]);
    }
    QCOMPARE(replies.last().lastText(), lastText);
    QCOMPARE(lines.size(), linesSeen);
    QVERIFY(failures.isEmpty());
    // The ending line must leave nothing behind that would be counted into the next reply.
    QVERIFY(!reader.hasPartialReply());
}

void TestReplyReader::stopsAtBounds_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("reason");

    QTest::newRow("endless continuation lines")
        << QByteArray("220-x\r\n").repeated(ReplyReader::MaxReplyLines + 5) << "more than 100 lines";
    // These lines never open a reply, yet they count towards the same limit; otherwise a server
    // could send them without end.
    QTest::newRow("endless stray lines") << QByteArray("x\r\n").repeated(ReplyReader::MaxReplyLines + 5)
                                         << "more than 100 lines";
    // No line end ever comes, so the reader has to fail on the length of what it holds instead of
    // waiting for the line to finish.
    QTest::newRow("line without end") << QByteArray(1024 * 1024, 'a') << "a line longer than 8192 bytes";
    QTest::newRow("long line with end") << QByteArray("220 " + QByteArray(9000, 'a') + "\r\n")
                                        << "a line longer than 8192 bytes";
    // 70 lines of 1004 bytes each pass 65536 in total, while both the line count and the line
    // length stay within their own bounds. Only the total can stop this one.
    QTest::newRow("reply too large") << QByteArray("220-" + QByteArray(1000, 'a') + "\r\n").repeated(70)
                                     << "more than 65536 bytes";
}

void TestReplyReader::stopsAtBounds()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, reason);

    SocketPair pair;
    ReplyReader reader(ReplyReader::Encoding::Utf8);
    QSignalSpy replies(&reader, &ReplyReader::replyReceived);
    QSignalSpy failures(&reader, &ReplyReader::replyFailed);
    reader.setDevice(pair.client.get());
    pair.send(sent);
    QTRY_COMPARE(failures.size(), 1);
    const QString text = failures.first().first().toString();
    QVERIFY2(text.contains(QLatin1String("failed")) && text.contains(reason), qPrintable(text));
    QVERIFY(replies.isEmpty());

    // Stopped for good: more lines reach nobody.
    pair.send("250 late\r\n");
    // Nothing happening cannot be polled for, so a fixed time is given in which a late reply could
    // show up.
    QTest::qWait(100);
    QVERIFY(replies.isEmpty());
    QCOMPARE(failures.size(), 1);
}

void TestReplyReader::latin1Lines()
{
    SocketPair pair;
    ReplyReader reader(ReplyReader::Encoding::Latin1);
    QList<ServerReply> replies;
    connect(&reader, &ReplyReader::replyReceived, this, [&](const ServerReply &reply) { replies << reply; });
    reader.setDevice(pair.client.get());
    // The literal is split because a hex escape takes in every hex digit that follows: "\xdfe"
    // would be read as one number. The bytes fc and df are ü and ß in Latin-1 and are not valid
    // UTF-8 here.
    pair.send("250 Gr\xfc\xdf" "e\r\n");
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.first().lastText(), QStringLiteral("Grüße"));
}

void TestReplyReader::ownerMayDeleteTheSocketInASlot()
{
    SocketPair pair;
    ReplyReader reader(ReplyReader::Encoding::Utf8);
    int replies = 0;
    connect(&reader, &ReplyReader::replyReceived, this, [&](const ServerReply &) {
        ++replies;
        // Deletes the reader's device while the reader is still emitting from it. The reader must
        // not touch the socket after the signal returns.
        pair.client.reset();
    });
    reader.setDevice(pair.client.get());
    // Sent in one write, so the later replies can already be waiting when the first slot runs;
    // they must not be delivered once the socket is gone.
    pair.send("221 bye\r\n250 more\r\n250 and more\r\n");
    QTRY_COMPARE(replies, 1);
    QTest::qWait(50);
    QCOMPARE(replies, 1);
}

QTEST_GUILESS_MAIN(TestReplyReader)
#include "tst_replyreader.moc"
