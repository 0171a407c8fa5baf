/*
 * Runs real TLS handshakes on the loopback interface to check that PeerTrust accepts a pinned
 * certificate and rejects others with a readable reason. initTestCase() makes two certificates in
 * a temporary directory, one for the server to present and one whose fingerprint serves as a wrong
 * pin. handshake() then connects a client prepared by a PeerTrust and collects the outcome for the
 * test to compare. The fingerprint helpers are checked without a connection.
 */
#include "common/net/peertrust.h"
#include "tests/support/testcertificate.h"

#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One TLS handshake of a client that trusts as PeerTrust says with a local server presenting
// the certificate; the client's rejection text, empty when it accepted the server.
struct HandshakeResult {
    // Stays false when the setup failed or no verdict came in time, so an empty rejection counts
    // as acceptance only together with this flag.
    bool finished = false;
    bool encrypted = false;
    QString rejection;
};

} // namespace

class TestPeerTrust : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Presented by the server in every handshake; the other one only lends its fingerprint as a
    // pin that does not match.
    TestCertificate m_certificate;
    TestCertificate m_otherCertificate;

    // Client and server share this thread, so nothing here may block: the handshake advances only
    // while qWaitFor() below runs the event loop. A failed setup returns a default result, which
    // the caller notices by finished being false.
    HandshakeResult handshake(const PeerTrust &trust, const QString &hostName)
    {
        QSslServer server;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QFile certificateFile(m_certificate.certificatePath);
        QFile keyFile(m_certificate.keyPath);
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return {};
        configuration.setLocalCertificate(QSslCertificate(&certificateFile, QSsl::Pem));
        configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        server.setSslConfiguration(configuration);
        server.setHandshakeTimeout(5000);
        if (!server.listen(QHostAddress::LocalHost))
            return {};

        QSslSocket client;
        // Has to come before connecting, because the socket takes its verification settings into
        // the handshake.
        trust.prepare(client);
        HandshakeResult result;
        // An encrypted connection is not yet an accepted one: the trust is asked again here, and
        // its text stays empty when it agrees. Both fields are set in one go, so the wait below
        // cannot see one without the other.
        connect(&client, &QSslSocket::encrypted, &client, [&] {
            result.encrypted = true;
            result.rejection = trust.rejection(client);
        });
        connect(&client, &QSslSocket::errorOccurred, &client, [&](QAbstractSocket::SocketError error) {
            // Other socket errors are not a verdict on the certificate. They leave the result
            // untouched, and the wait then runs out with finished false.
            if (error == QAbstractSocket::SslHandshakeFailedError)
                result.rejection = PeerTrust::failureOnErrors(client);
        });
        // Connects to the numeric address but passes hostName as the name to check the certificate
        // against.
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), hostName);
        result.finished = QTest::qWaitFor([&] { return result.encrypted || !result.rejection.isEmpty(); }, 10000);
        // Drops the connection at once, while the local variables that the lambdas refer to still
        // exist.
        client.abort();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_certificate = MakeTestCertificate(m_dir.path(), QStringLiteral("server"));
        m_otherCertificate = MakeTestCertificate(m_dir.path(), QStringLiteral("other"));
        QVERIFY(m_certificate.isValid());
        QVERIFY(m_otherCertificate.isValid());
    }

    void fingerprintIsWhatOpensslPrints()
    {
        // fromPath() returns a list, so the size is checked before first() is used.
        const auto certificates = QSslCertificate::fromPath(m_certificate.certificatePath);
        QCOMPARE(certificates.size(), 1);
        QCOMPARE(CertificateFingerprint(certificates.first()), m_certificate.fingerprint);
        const QString summary = CertificateSummary(certificates.first());
        QVERIFY(summary.contains(QStringLiteral("Subject: localhost, Tarvex tests")));
        QVERIFY(summary.contains(m_certificate.fingerprint));
    }

    void storedFingerprintsAreNormalized_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        const QString canonical = QStringLiteral("0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:"
                                                 "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9");
        QString lower = canonical.toLower();
        // 64 hex digits, without the 31 colons of the printed form.
        QString bare = canonical;
        bare.remove(u':');
        QTest::newRow("as printed") << canonical << canonical;
        QTest::newRow("lower case") << lower << canonical;
        QTest::newRow("no colons, blanks around") << QStringLiteral("  ") + bare + QStringLiteral(" ") << canonical;
        // Cutting three characters removes a colon and two digits, which leaves 31 of the 32
        // bytes. An unusable fingerprint normalizes to an empty string.
        QTest::newRow("one byte short") << canonical.left(canonical.size() - 3) << QString();
        QTest::newRow("not hex") << QString(canonical).replace(u'A', u'G') << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void storedFingerprintsAreNormalized()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        QCOMPARE(NormalizedFingerprint(typed), normalized);
    }

    void serverCertificateIsCheckedAsTrustSays_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("failureContains");
        // Data functions run after initTestCase(), so the certificates already exist here. The pin
        // is given in lower case to show that its spelling does not matter.
        QTest::newRow("pinned, self-signed") << m_certificate.fingerprint.toLower() << true << QString();
        QTest::newRow("another certificate pinned")
            << m_otherCertificate.fingerprint << false << QStringLiteral("not the one whose fingerprint");
        QTest::newRow("no pin, not trusted by the system") << QString() << false << QStringLiteral("self-signed");
    }
    void serverCertificateIsCheckedAsTrustSays()
    {
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        QFETCH(QString, failureContains);
        const HandshakeResult result = handshake(PeerTrust(pin), QStringLiteral("localhost"));
        QVERIFY(result.finished);
        QCOMPARE(result.rejection.isEmpty(), accepted);
        if (!accepted) {
            QVERIFY2(result.rejection.startsWith(QStringLiteral("TLS certificate check failed: ")),
                     qPrintable(result.rejection));
            QVERIFY2(result.rejection.contains(failureContains, Qt::CaseInsensitive), qPrintable(result.rejection));
            // The text ends with the fingerprint of the certificate the server presented, not with
            // the pinned one, so the user can compare the two.
            QVERIFY2(result.rejection.endsWith(QStringLiteral("(SHA-256 fingerprint %1)").arg(m_certificate.fingerprint)),
                     qPrintable(result.rejection));
        }
    }
};

QTEST_GUILESS_MAIN(TestPeerTrust)
#include "tst_peertrust.moc"
