// The connection test's own bounds: a server that never answers is given up at the time limit,
// and a test destroyed while running drops its connection and reports nothing. Over SFTP it
// reports exactly a host key the check refused. (Logging in, refused logins and certificates
// are shown through the connection dialog in tests/ui.)
#include "engine/connectiontest.h"
#include "tests/support/serverjob.h"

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

    // Only a refused host key is handed on for trust; a refused login is an ordinary failure.
    void sftpReportsARefusedHostKey_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("ok");
        QTest::newRow("pinned") << true << true << true;
        QTest::newRow("pinned, wrong password") << true << false << false;
        QTest::newRow("unknown key") << false << true << false;
    }

    void sftpReportsARefusedHostKey()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, rightPassword);
        QFETCH(bool, ok);
        const EmptyKnownHostsHome home; // no key is known
        SftpTestServer server;
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        Job job = SftpJobOn(server, pinned ? server.hostKey().fingerprint : QString());
        if (!rightPassword)
            job.Password = QStringLiteral("wrong");
        ConnectionTest test;
        QSignalSpy finished(&test, &ConnectionTest::finished);
        QVERIFY(test.start(job));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.count(), 1);
        const QList<QVariant> result = finished.first();
        QCOMPARE(result.at(0).toBool(), ok);
        QVERIFY(result.at(2).value<QSslCertificate>().isNull());
        const QString rejectedHostKey = result.at(3).toString();
        if (pinned) {
            QCOMPARE(rejectedHostKey, QString());
            if (!ok)
                QVERIFY2(result.at(1).toString().contains(QStringLiteral("Login failed")),
                         qPrintable(result.at(1).toString()));
            return;
        }
        QCOMPARE(rejectedHostKey, QStringLiteral("ssh-ed25519 ") + server.hostKey().fingerprint);
        QVERIFY(result.at(1).toString().contains(QStringLiteral("failed")));
    }
};

QTEST_MAIN(TestConnectionTest)
#include "tst_connectiontest.moc"
