#pragma once

#include "settings/settingsfile.h"
#include "tests/support/smtptestserver.h"
#include "tests/support/testcertificate.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The SMTP test servers that speak TLS, one with STARTTLS and one with TLS from the first byte,
// sharing one self-signed certificate for 127.0.0.1.
struct TlsMailServers {
    // A well-formed fingerprint that no test certificate has.
    static inline const QString OtherFingerprint = QStringLiteral(
        "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9");

    // Empty when both servers run, otherwise why not.
    QString start()
    {
        certificate = MakeTestCertificate(dir.path(), QStringLiteral("smtp"), QStringLiteral("127.0.0.1"));
        if (!certificate.isValid())
            return QStringLiteral("no test certificate");
        startTls = std::make_unique<SmtpTestServer>(SmtpTestTls::StartTls, certificate);
        implicitTls = std::make_unique<SmtpTestServer>(SmtpTestTls::Implicit, certificate);
        return startTls->port() == 0 ? startTls->errorText() : implicitTls->errorText();
    }

    SmtpTestServer &server(SmtpTestTls tls) { return tls == SmtpTestTls::StartTls ? *startTls : *implicitTls; }

    // The columns "security" and "tls" of a _data table; rows add the two values.
    static void AddSecurityColumns()
    {
        QTest::addColumn<MailSecurity>("security");
        QTest::addColumn<SmtpTestTls>("tls");
    }
    // One row per way of TLS: "STARTTLS" and "TLS from the first byte".
    static void AddSecurityRows()
    {
        AddSecurityColumns();
        QTest::newRow("STARTTLS") << MailSecurity::StartTls << SmtpTestTls::StartTls;
        QTest::newRow("TLS from the first byte") << MailSecurity::Tls << SmtpTestTls::Implicit;
    }

    QTemporaryDir dir;
    TestCertificate certificate;
    std::unique_ptr<SmtpTestServer> startTls;
    std::unique_ptr<SmtpTestServer> implicitTls;
};
