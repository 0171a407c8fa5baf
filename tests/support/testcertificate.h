#pragma once

#include <QString>

// A self-signed server certificate and its key, made with the openssl tool for one test.
struct TestCertificate {
    QString certificatePath;
    QString keyPath;
    QString fingerprint; // SHA-256 as `openssl x509 -fingerprint -sha256` prints it
    bool isValid() const { return !fingerprint.isEmpty(); }
};

// Makes the pair in folder (files "<name>.crt" and "<name>.key") for the host name commonName,
// also named in the certificate's subjectAltName (DNS and, for an address, IP); invalid when
// openssl fails.
TestCertificate MakeTestCertificate(const QString &folder, const QString &name,
                                    const QString &commonName = QStringLiteral("localhost"));
