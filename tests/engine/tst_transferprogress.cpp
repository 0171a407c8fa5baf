// The progress of one upload: percent, rate and time left, their texts in both languages, the
// command line's line fitted to the terminal's width, and the rate over the last seconds.
#include "engine/transferprogress.h"

#include <QTest>

namespace {

// Typed qint64 so that products stay 64 bits wide: 4096 * MiB in one German row is 2^32 and would
// overflow an int.
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 NsPerMs = 1'000'000;

TransferProgress progressOf(const QString &file, qint64 sent, qint64 total, qint64 rate)
{
    TransferProgress progress;
    progress.file = file;
    progress.sent = sent;
    progress.total = total;
    progress.bytesPerSecond = rate;
    return progress;
}

} // namespace

class TestTransferProgress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row. texts() leaves LANG at its
    // row's language, and the English texts expected by lineFitsTheWidth() need it set back.
    void cleanup()
    {
        qputenv("LANG", QByteArrayLiteral("en_US.UTF-8"));
    }

    void onlyLargerFilesShowProgress()
    {
        QVERIFY(!TransferProgress::shows(0));
        // The bound is exclusive: a file of exactly 1 MiB shows nothing, one byte more does.
        QVERIFY(!TransferProgress::shows(MiB));
        QVERIFY(TransferProgress::shows(MiB + 1));
    }

    void texts_data()
    {
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("line"); // at 60 characters
        // At a rate of 0 both texts stop after the percentage. The line pads the number to three
        // places, so 0, 25 and 100 end in the same column.
        QTest::newRow("rate not yet known") << QByteArray("en_US.UTF-8") << qint64(0) << 4 * MiB << qint64(0)
                                            << "0 %" << "report.pdf    0 %";
        // 3 MiB are left: 3145728 / 512 = 6144 s, which is 1:42:24. Hours appear only once there
        // are any.
        QTest::newRow("bytes a second") << QByteArray("en_US.UTF-8") << MiB << 4 * MiB << qint64(512)
                                        << "25 % at 512 B/s" << "report.pdf   25 %  512 B/s  1:42:24 left";
        // 2097152 / 870400 is about 2.4 s and shows as 0:03: a started second counts as a whole
        // one.
        QTest::newRow("KiB a second") << QByteArray("en_GB.UTF-8") << 2 * MiB << 4 * MiB << qint64(850 * 1024)
                                      << "50 % at 850 KiB/s" << "report.pdf   50 %  850 KiB/s  0:03 left";
        QTest::newRow("MiB a second") << QByteArray("en_US.UTF-8") << 3 * MiB << 4 * MiB << qint64(1.2 * MiB)
                                      << "75 % at 1.2 MiB/s" << "report.pdf   75 %  1.2 MiB/s  0:01 left";
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << 3 * MiB << 4 * MiB << qint64(1.2 * MiB)
                                << "75 % mit 1,2 MiB/s" << "report.pdf   75 %  1,2 MiB/s  noch 0:01";
        // 4096 MiB at 1 MiB/s take 4096 s, which is 1:08:16. The Austrian locale gives German
        // texts too.
        QTest::newRow("German, an hour and more") << QByteArray("de_AT.UTF-8") << qint64(0) << 4096 * MiB << MiB
                                                  << "0 % mit 1,0 MiB/s" << "report.pdf    0 %  1,0 MiB/s  noch 1:08:16";
        QTest::newRow("done") << QByteArray("en_US.UTF-8") << 4 * MiB << 4 * MiB << MiB
                              << "100 % at 1.0 MiB/s" << "report.pdf  100 %  1.0 MiB/s  0:00 left";
    }
    void texts()
    {
        QFETCH(QByteArray, lang);
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(qint64, rate);
        QFETCH(QString, status);
        QFETCH(QString, line);
        qputenv("LANG", lang);
        const TransferProgress progress = progressOf(QStringLiteral("/data/out/report.pdf"), sent, total, rate);
        QCOMPARE(progressText(progress), status);
        QCOMPARE(progressLine(progress, 60), line);
    }

    // A line never grows past the terminal: a long name loses its beginning, and on a very
    // narrow terminal the figures are cut.
    void lineFitsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("line");
        QTest::newRow("room for all") << 80 << "a-rather-long-file-name-for-a-terminal.tar   50 %  1.0 MiB/s  0:02 left";
        // The figures and the blanks before them take 29 of the 40 characters. That leaves 11 for
        // the name: the ellipsis and its last 10.
        QTest::newRow("name cut at the front") << 40 << "…rminal.tar   50 %  1.0 MiB/s  0:02 left";
        // With no room for the name, the padding before the percentage goes too, and the figures
        // end at character 20.
        QTest::newRow("figures only") << 20 << "50 %  1.0 MiB/s  0:0";
    }
    void lineFitsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, line);
        const TransferProgress progress =
            progressOf(QStringLiteral("/a-rather-long-file-name-for-a-terminal.tar"), 2 * MiB, 4 * MiB, MiB);
        QCOMPARE(progressLine(progress, width), line);
        QVERIFY(progressLine(progress, width).size() <= width);
    }

    void rateOverTheLastSeconds()
    {
        RateMeter meter;
        meter.start(0);
        QCOMPARE(meter.bytesPerSecond(), qint64(0));
        meter.record(100 * 1024, 100 * NsPerMs);
        QCOMPARE(meter.bytesPerSecond(), qint64(0)); // too short a span to tell
        // These samples all lie at 1 MiB per second from the start, so the result is exact
        // whichever of them the window begins with.
        for (int second = 1; second <= 5; ++second)
            meter.record(second * MiB, second * 1000 * NsPerMs);
        QCOMPARE(meter.bytesPerSecond(), MiB);
        // The link slows down: within the window the rate follows.
        for (int step = 1; step <= 6; ++step)
            meter.record(5 * MiB + step * 128 * 1024, (5000 + step * 500) * NsPerMs);
        // The last six samples add 128 KiB per half second, which is 256 KiB/s. Over the whole 8 s
        // the average would be 736 KiB/s, so the samples from before second 5 must have left the
        // window.
        QCOMPARE(meter.bytesPerSecond(), 256 * 1024);
    }
};

QTEST_GUILESS_MAIN(TestTransferProgress)
#include "tst_transferprogress.moc"
