// The service's notifications to systemd, received on a datagram socket of the test's own.
#include "cli/servicenotifier.h"
#include "tests/support/notifylistener.h"

#include <QFile>
#include <QTest>

#include <memory>

#include <unistd.h>

// Runs a ServiceNotifier inside the test process and reads back the datagrams it sends. init()
// opens a new listener and clears the environment, and a test then sets the variables it needs
// before it constructs the notifier. The calls made on the notifier end up as messages in the
// listener, which are compared with the expected protocol text. The watchdog tests check the pulse
// interval worked out from the environment and the pulses themselves, which need a running event
// loop.
class TestServiceNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_listener = std::make_unique<NotifyListener>();
        QVERIFY(m_listener->listening());
        // The environment belongs to the whole process, so values set by an earlier test or data
        // row would otherwise carry over.
        for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            qunsetenv(name);
    }

    void sendsNothingWithoutNotifySocket()
    {
        // A watchdog time alone must not switch the notifier on.
        qputenv("WATCHDOG_USEC", "2000");
        ServiceNotifier notifier;
        notifier.setStatusSource([] { return QStringLiteral("Next slot 10:05"); });
        QVERIFY(!notifier.enabled());
        notifier.ready();
        notifier.reloading();
        notifier.statusChanged();
        notifier.stopping();
        QVERIFY(m_listener->messages().isEmpty());
    }

    void reportsReadyReloadingStatusAndStopping()
    {
        qputenv("NOTIFY_SOCKET", QFile::encodeName(m_listener->path()));
        ServiceNotifier notifier;
        QString status = QStringLiteral("Next slot 10:05");
        // The source holds a reference, so the assignment to status below is what the next
        // statusChanged() reads.
        notifier.setStatusSource([&status] { return status; });
        QVERIFY(notifier.enabled());
        QCOMPARE(notifier.watchdogInterval().count(), 0);
        notifier.ready();
        notifier.statusChanged(); // the same text is not sent again
        status = QStringLiteral("Running job \"Prices\"\nsecond line");
        notifier.statusChanged();
        notifier.reloading();
        notifier.stopping();
        // The newline inside the status arrives as a space, because in this protocol a newline
        // ends an assignment.
        const QList<QByteArray> expected{"READY=1\nSTATUS=Next slot 10:05\n",
                                         "STATUS=Running job \"Prices\" second line\n", "RELOADING=1\n",
                                         "STOPPING=1\n"};
        QCOMPARE(m_listener->messages(), expected);
    }

    void watchdogInterval_data()
    {
        QTest::addColumn<QByteArray>("usec");
        QTest::addColumn<QByteArray>("pid");
        QTest::addColumn<int>("halfMs");
        const QByteArray own = QByteArray::number(qint64(::getpid()));
        QTest::newRow("no watchdog") << QByteArray() << QByteArray() << 0;
        // 30000000 µs are 30000 ms, and half of that is 15000 ms.
        QTest::newRow("for any process") << QByteArray("30000000") << QByteArray() << 15000;
        QTest::newRow("for this process") << QByteArray("400000") << own << 200;
        QTest::newRow("for another process") << QByteArray("400000") << QByteArray("1") << 0;
        QTest::newRow("not a number") << QByteArray("soon") << QByteArray() << 0;
        // Half of 1 µs would round down to 0, which stands for no watchdog, so 1 ms is expected.
        QTest::newRow("below a millisecond") << QByteArray("1") << QByteArray() << 1;
    }
    void watchdogInterval()
    {
        QFETCH(QByteArray, usec);
        QFETCH(QByteArray, pid);
        qputenv("NOTIFY_SOCKET", QFile::encodeName(m_listener->path()));
        // An empty column leaves the variable unset instead of setting it to an empty value.
        if (!usec.isEmpty())
            qputenv("WATCHDOG_USEC", usec);
        if (!pid.isEmpty())
            qputenv("WATCHDOG_PID", pid);
        ServiceNotifier notifier;
        QTEST(int(notifier.watchdogInterval().count()), "halfMs");
    }

    // The pulse comes from the event loop, with the status whenever it has changed.
    void watchdogPulsesFromTheEventLoop()
    {
        qputenv("NOTIFY_SOCKET", QFile::encodeName(m_listener->path()));
        qputenv("WATCHDOG_USEC", "200000");
        ServiceNotifier notifier;
        int slot = 0;
        notifier.setStatusSource([&slot] { return QStringLiteral("Next slot %1").arg(slot); });
        // The waiting macro runs the event loop; without it no pulse would be sent.
        QTRY_VERIFY_WITH_TIMEOUT(m_listener->count("WATCHDOG=1") >= 3, 30000);
        QCOMPARE(m_listener->count("STATUS=Next slot 0"), 1);
        slot = 1;
        QTRY_VERIFY_WITH_TIMEOUT(m_listener->count("STATUS=Next slot 1") == 1, 30000);
        // The status travels behind a pulse in the same datagram, never in one of its own here.
        for (const QByteArray &message : m_listener->messages())
            QVERIFY2(message.startsWith("WATCHDOG=1\n"), message.constData());
    }

private:
    std::unique_ptr<NotifyListener> m_listener;
};

QTEST_GUILESS_MAIN(TestServiceNotifier)
#include "tst_servicenotifier.moc"
