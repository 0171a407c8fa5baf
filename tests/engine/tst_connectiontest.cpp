// The connection test's own bounds: a server that never answers is given up at the time limit,
// and a test destroyed while running drops its connection and reports nothing. (Logging in,
// refused logins and certificates are shown through the connection dialog in tests/ui.)
#include "engine/connectiontest.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Accepts connections and never says a word.
struct SilentServer {
    QTcpServer server;
    QList<QTcpSocket *> callers;

    SilentServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *caller = server.nextPendingConnection())
                callers << caller;
        });
    }

    Job job() const
    {
        Job job;
        job.Server = QStringLiteral("127.0.0.1");
        job.Port = QString::number(server.serverPort());
        job.Username = QStringLiteral("u");
        job.Password = QStringLiteral("p");
        return job;
    }
};

} // namespace

class TestConnectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serverWithoutGreetingIsGivenUpAtTheTimeLimit()
    {
        SilentServer silent;
        QVERIFY(silent.server.isListening());
        ConnectionTest test;
        test.setTimeLimit(500);
        QSignalSpy finished(&test, &ConnectionTest::finished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(test.start(silent.job()));
        QVERIFY(!test.start(silent.job())); // one test at a time
        QVERIFY(finished.wait(5000));
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY(finished.first().at(1).toString().contains(QStringLiteral("failed")));
        QVERIFY(!test.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!silent.callers.isEmpty()
                                     && silent.callers.first()->state() != QAbstractSocket::ConnectedState,
                                 2000); // the connection was dropped
    }

    void cancellingOrDestroyingARunningTestDropsTheConnection_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancel") << false;
        QTest::newRow("destroy") << true;
    }

    void cancellingOrDestroyingARunningTestDropsTheConnection()
    {
        QFETCH(bool, destroy);
        SilentServer silent;
        auto test = std::make_unique<ConnectionTest>();
        QSignalSpy finished(test.get(), &ConnectionTest::finished);
        QVERIFY(test->start(silent.job()));
        QTRY_VERIFY_WITH_TIMEOUT(!silent.callers.isEmpty(), 2000);
        if (destroy) {
            test.reset();
        } else {
            test->cancel();
            QVERIFY(!test->isRunning());
        }
        QTRY_VERIFY_WITH_TIMEOUT(silent.callers.first()->state() != QAbstractSocket::ConnectedState, 2000);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        if (test) // and it can be started again
            QVERIFY(test->start(silent.job()));
    }
};

QTEST_MAIN(TestConnectionTest)
#include "tst_connectiontest.moc"
