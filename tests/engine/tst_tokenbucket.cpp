// The rate limit's bucket: what a sender may take at a moment, the average rate over a transfer
// shared by several senders (on a clock the test moves), and the refill signal from its timer.
#include "engine/tokenbucket.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 NsPerMs = 1000000;

// A clock the test moves by hand.
struct HandClock {
    qint64 now = 0;
    TokenBucket::Clock clock()
    {
        return [this] { return now; };
    }
    void advanceMs(qint64 ms) { now += ms * NsPerMs; }
};

} // namespace

class TestTokenBucket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutLimitEveryTakeGetsAll_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::newRow("0") << qint64(0);
        QTest::newRow("negative") << qint64(-1024);
    }
    void withoutLimitEveryTakeGetsAll()
    {
        QFETCH(qint64, rate);
        HandClock hand;
        TokenBucket bucket(rate, hand.clock());
        QVERIFY(!bucket.isLimited());
        QCOMPARE(bucket.take(qint64(1) << 40), qint64(1) << 40);
        QCOMPARE(bucket.take(0), qint64(0));
        QCOMPARE(bucket.msUntilRefill(), -1);
    }

    void takeGetsWhatHasFlowedIn_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("wanted");
        QTest::addColumn<qint64>("granted");
        QTest::newRow("starts empty") << qint64(10000) << qint64(0) << qint64(100) << qint64(0);
        QTest::newRow("a tenth of a second's worth") << qint64(10000) << qint64(100) << qint64(5000) << qint64(1000);
        QTest::newRow("less than has flowed in") << qint64(10000) << qint64(100) << qint64(600) << qint64(600);
        QTest::newRow("a long pause: a fifth of a second's worth")
            << qint64(10000) << qint64(60000) << qint64(1000000) << qint64(2000);
        QTest::newRow("a rate below the fills per second: one byte")
            << qint64(3) << qint64(60000) << qint64(100) << qint64(1);
    }
    void takeGetsWhatHasFlowedIn()
    {
        QFETCH(qint64, rate);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, wanted);
        QFETCH(qint64, granted);
        HandClock hand;
        TokenBucket bucket(rate, hand.clock());
        hand.advanceMs(elapsedMs);
        QCOMPARE(bucket.take(wanted), granted);
        QCOMPARE(bucket.msUntilRefill() >= 0, granted < wanted);
        // What was taken is gone.
        if (granted < wanted)
            QCOMPARE(bucket.take(wanted), qint64(0));
    }

    // Senders that take a block, send it and, when short, sleep until the refill: the bytes of
    // all of them together keep to the rate, within a tenth, whatever the block size.
    void sendersTogetherKeepToTheRate_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<qint64>("block");
        QTest::addColumn<int>("senders");
        QTest::newRow("1 KiB/s, one sender") << qint64(1024) << qint64(65536) << 1;
        QTest::newRow("1 MiB/s, one sender, small blocks") << qint64(1 << 20) << qint64(4096) << 1;
        QTest::newRow("1 MiB/s, one sender, large blocks") << qint64(1 << 20) << qint64(1 << 20) << 1;
        QTest::newRow("1 MiB/s, four senders") << qint64(1 << 20) << qint64(262144) << 4;
        QTest::newRow("100 MiB/s, eight senders") << (qint64(100) << 20) << qint64(262144) << 8;
    }
    void sendersTogetherKeepToTheRate()
    {
        QFETCH(qint64, rate);
        QFETCH(qint64, block);
        QFETCH(int, senders);
        HandClock hand;
        TokenBucket bucket(rate, hand.clock());
        const qint64 total = rate * 4; // four seconds' worth
        std::vector<qint64> sent(size_t(senders), 0);
        qint64 all = 0;
        int sleeps = 0;
        while (all < total) {
            bool anyShort = false;
            for (qint64 &mine : sent) {
                const qint64 granted = bucket.take(std::min(block, total - all));
                mine += granted;
                all += granted;
                anyShort = anyShort || granted == 0;
            }
            if (anyShort && all < total) {
                const int wait = bucket.msUntilRefill();
                QVERIFY(wait >= TokenBucket::MinimumWaitMs - 1);
                hand.advanceMs(wait + 1);
                ++sleeps;
            }
            // Never ahead of the rate by more than the bucket holds.
            QVERIFY(double(all) <= double(rate) * double(hand.now) / 1e9 + double(bucket.capacity()));
        }
        const double seconds = double(hand.now) / 1e9;
        QVERIFY2(seconds >= 3.6 && seconds <= 4.4, qPrintable(QString::number(seconds)));
        // No sender starves.
        QVERIFY(*std::min_element(sent.begin(), sent.end()) > 0);
        // At most one wake-up per MinimumWaitMs: nothing polls faster.
        QVERIFY(sleeps <= int(seconds * 1000 / TokenBucket::MinimumWaitMs) + 1);
    }

    // On the real clock the timer wakes a sender once per shortfall, and the bucket then holds
    // enough for a block.
    void refillFollowsEveryShortfall()
    {
        TokenBucket bucket(qint64(1) << 20); // 1 MiB/s
        QSignalSpy refilled(&bucket, &TokenBucket::refilled);
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(bucket.take(qint64(1) << 20) < (qint64(1) << 20), true);
            QVERIFY(bucket.msUntilRefill() >= 0);
            QVERIFY(refilled.wait(10000));
            QCOMPARE(refilled.size(), round + 1);
            QVERIFY(bucket.take(bucket.capacity() / 2) == bucket.capacity() / 2);
        }
        QCOMPARE(bucket.msUntilRefill(), -1);
    }
};

QTEST_GUILESS_MAIN(TestTokenBucket)
#include "tst_tokenbucket.moc"
