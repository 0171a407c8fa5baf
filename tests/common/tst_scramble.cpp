/*
 * Checks ScrambleText() byte by byte against its arithmetic: scrambling adds a key byte and
 * subtracts a position counter, modulo 256, and Unscramble undoes this. The first tests isolate
 * the counter and the reuse of the key, the later ones cover wrap-around, other modes and round
 * trips. They share no state and may run in any order.
 */
#include "common/scramble.h"

#include <QTest>

class TestScramble : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void positionCounterRestartsAfterTwoThirds_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("counters");
        QTest::newRow("1 byte") << 1 << QList<int>{1};
        QTest::newRow("2 bytes") << 2 << QList<int>{1, 1};
        QTest::newRow("3 bytes") << 3 << QList<int>{1, 2, 1};
        QTest::newRow("4 bytes") << 4 << QList<int>{1, 2, 3, 1};
        QTest::newRow("5 bytes") << 5 << QList<int>{1, 2, 3, 1, 2};
        // The counter restarts after (2 * 10 + 1) / 3 = 7 bytes, rounded down.
        QTest::newRow("10 bytes") << 10 << QList<int>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3};
    }
    void positionCounterRestartsAfterTwoThirds()
    {
        QFETCH(int, length);
        QFETCH(QList<int>, counters);
        // With a key of one byte 0, scrambling subtracts just the position counter.
        const QByteArray text(length, char(100));
        // The length is given explicitly because a zero byte would otherwise end the key before it
        // starts.
        const QByteArray scrambled = ScrambleText(text, Scramble, QByteArrayView("\0", 1));
        for (int i = 0; i < length; ++i)
            QCOMPARE(100 - int(static_cast<unsigned char>(scrambled[i])), counters[i]);
    }

    void keyIsReusedFromItsFirstByte_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("tarvex key, 10 bytes") << TarvexScrambleKey().toByteArray();
        QTest::newRow("setup key, 9 bytes") << SetupScrambleKey().toByteArray();
    }
    void keyIsReusedFromItsFirstByte()
    {
        QFETCH(QByteArray, key);
        const qsizetype n = 30;
        const QByteArray text(n, 'a');
        const QByteArray scrambled = ScrambleText(text, Scramble, key);
        // For 30 bytes this is 61 / 3 = 20, so the counter runs from 1 to 20 and starts again at
        // index 20, independently of the key's length.
        const qsizetype r = (2 * n + 1) / 3;
        for (qsizetype i = 0; i < n; ++i) {
            // The casts keep bytes above 127 from turning negative where char is signed, and the
            // mask does the wrap-around.
            const int expected = ('a' + static_cast<unsigned char>(key[i % key.size()]) - int(i % r + 1)) & 0xff;
            QCOMPARE(int(static_cast<unsigned char>(scrambled[i])), expected);
        }
        // Position 11 (10 for the shorter key) uses the key's first byte again.
        QCOMPARE(scrambled[key.size()] + (key.size() % r + 1), scrambled[0] + 1);
    }

    void wrapsAroundModulo256()
    {
        const QByteArray key("\xff\x01", 2);
        const QByteArray text("\xfe\x00\x80\xff", 4);
        const QByteArray scrambled = ScrambleText(text, Scramble, key);
        // By byte: fe+ff-1 is 1fc, kept as fc; 00+01-2 is -1, kept as ff; 80+ff-3 is 17c, kept as
        // 7c; ff+01-1 is ff, the counter having restarted after three bytes.
        QCOMPARE(scrambled, QByteArray("\xfc\xff\x7c\xff", 4));
        QCOMPARE(ScrambleText(scrambled, Unscramble, key), text);
    }

    void emptyTextAndOtherModes()
    {
        QCOMPARE(ScrambleText(QByteArray(), Scramble, TarvexScrambleKey()), QByteArray());
        QCOMPARE(ScrambleText(QByteArray(), Unscramble, TarvexScrambleKey()), QByteArray());
        // A mode that is neither Scramble nor Unscramble returns the text unchanged.
        QCOMPARE(ScrambleText("secret", 2, TarvexScrambleKey()), QByteArray("secret"));
        QCOMPARE(ScrambleText("secret", -1, TarvexScrambleKey()), QByteArray("secret"));
    }

    void roundTripForEveryLength()
    {
        for (int length = 0; length <= 400; ++length) {
            QByteArray text(length, Qt::Uninitialized);
            // 37 is odd, so 256 consecutive positions yield every byte value once; the length
            // shifts the pattern between rounds.
            for (int i = 0; i < length; ++i)
                text[i] = char((i * 37 + length * 11) & 0xff); // bytes above 127 included
            for (QByteArrayView key : {TarvexScrambleKey(), SetupScrambleKey()}) {
                const QByteArray scrambled = ScrambleText(text, Scramble, key);
                QCOMPARE(scrambled.size(), text.size());
                QCOMPARE(ScrambleText(scrambled, Unscramble, key), text);
            }
        }
    }

    void keysAreThePrograms()
    {
        QCOMPARE(TarvexScrambleKey().size(), 10);
        QCOMPARE(SetupScrambleKey().size(), 9);
    }
};

QTEST_GUILESS_MAIN(TestScramble)
#include "tst_scramble.moc"
