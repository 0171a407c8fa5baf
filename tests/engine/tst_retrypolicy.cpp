// Which failures a run retries, the waits between retries and the retry line.
#include "common/textlog.h"
#include "engine/retrypolicy.h"

#include <QTest>

// The policy is called directly with hand-made values, so the cases need no server, timer or event
// loop. Expected causes are compared as whole texts, so a changed wording in the policy shows up
// here.
class TestRetryPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transientFailures_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("cause"); // empty: no retry
        const QString upload = QStringLiteral("Upload failed");
        const QString connect = QStringLiteral("Connect failed");
        QTest::newRow("control connection lost") << upload << "The server closed the connection" << "Connection lost";
        QTest::newRow("data connection cut")
            << upload << "data connection ended after 1000 of 4096 bytes: Connection reset by peer" << "Connection lost";
        // This 426 yields "No reply in time", while the 426 row further down yields "The server
        // answered 426". The text after the code must therefore be looked at before the code alone
        // decides.
        QTest::newRow("no progress") << upload << "426 Timeout" << "No reply in time";
        QTest::newRow("reply not complete") << "MKD not done" << "Reply failed: not complete within 15 s" << "No reply in time";
        QTest::newRow("421") << connect << "421 Too many connections. Service temporarily unavailable." << "The server answered 421";
        QTest::newRow("425, text with failed") << upload << "425 Failed to establish connection." << "The server answered 425";
        QTest::newRow("426") << upload << "426 Connection closed; transfer aborted." << "The server answered 426";
        QTest::newRow("450") << upload << "450 File busy" << "The server answered 450";
        QTest::newRow("451") << upload << "451 Local error" << "The server answered 451";
        QTest::newRow("nobody listens") << connect << "Connection refused" << "No connection";
        QTest::newRow("no data connection") << upload << "no data connection to 127.0.0.1: Connection refused" << "No data connection";
        QTest::newRow("login refused") << "Login failed" << "530 Login incorrect." << "";
        QTest::newRow("permission") << upload << "553 Could not create file." << "";
        QTest::newRow("550") << upload << "550 No such file or directory." << "";
        // A reply code counts only as a number of its own at the start of the reason. This row has
        // 421 in the middle of the text and the next one begins with 4210, and both give no cause.
        QTest::newRow("a code in the text only") << upload << "unexpected reply 421 later" << "";
        QTest::newRow("four digits") << upload << "4210 odd" << "";
        QTest::newRow("certificate") << connect << "TLS certificate check failed: self-signed (SHA-256 fingerprint AB:CD)" << "";
        // The third outcome for 426: the local file cannot be opened, so the empty cause has to
        // win over the code at the start.
        QTest::newRow("local file") << upload << "426 Unable to open local file /x" << "";
    }
    void transientFailures()
    {
        QFETCH(QString, context);
        QFETCH(QString, reason);
        QFETCH(QString, cause);
        QCOMPARE(RetryPolicy::transientCause(Failure{context, reason}), cause);
    }

    // The wait is 2 to the power of the retry number, cut off at 60 s. Retry 5 waits 32 s, retry 6
    // would come to 64 and gets 60, and retry 10 stays at 60 instead of growing to 1024.
    void waitsDoubleUpToAMinute_data()
    {
        QTest::addColumn<int>("retry");
        QTest::addColumn<int>("seconds");
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("2") << 2 << 4;
        QTest::newRow("3") << 3 << 8;
        QTest::newRow("5") << 5 << 32;
        QTest::newRow("6") << 6 << 60;
        QTest::newRow("10") << 10 << 60;
    }
    void waitsDoubleUpToAMinute()
    {
        QFETCH(int, retry);
        QFETCH(int, seconds);
        QCOMPARE(RetryPolicy::waitSeconds(retry), seconds);
    }

    // The line says what happened and what comes, and is no failure line.
    void retryLineIsNoFailure()
    {
        const QString line = RetryPolicy::retryLine(QStringLiteral("Connection lost"), 1, 3);
        QCOMPARE(line, QStringLiteral("! Connection lost; retry 1 of 3 in 2 s"));
        QVERIFY(!IsFailureLine(line));
        // The server's text contains "failed", but the cause is reduced to "The server answered
        // 425". The retry line built from it must not pass for a failure line, not even at the
        // last retry, 10 of 10.
        const QString cause = RetryPolicy::transientCause(Failure{QStringLiteral("Upload failed"),
                                                                  QStringLiteral("425 Failed to establish connection.")});
        QVERIFY(!IsFailureLine(RetryPolicy::retryLine(cause, 10, 10)));
    }
};

QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "tst_retrypolicy.moc"
