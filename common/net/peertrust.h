#pragma once

#include <QSslCertificate>
#include <QString>

class QSslSocket;

// The SHA-256 fingerprint as `openssl x509 -noout -fingerprint -sha256` prints it: upper-case
// hex pairs joined by colons.
QString CertificateFingerprint(const QSslCertificate &certificate);

// A fingerprint as a user stored or typed it (any case, colons, blanks or none) in the form
// CertificateFingerprint gives; empty when the text is not 32 bytes of hex.
QString NormalizedFingerprint(const QString &text);

// Subject, issuer, validity and fingerprint of a certificate, one "Name: value" per line, for
// showing a user a certificate they are asked to trust.
QString CertificateSummary(const QSslCertificate &certificate);

// Which server certificate a TLS client accepts. With a pinned fingerprint exactly that
// certificate is accepted, a self-signed one included, and nothing else; without one, the
// system's trusted certificates and the host name decide.
//
// A client calls prepare() on each socket before it starts TLS, failureOnErrors() when the
// socket reports sslErrors (the handshake then fails; nothing is ignored), and rejection() once
// the socket is encrypted, which it closes when the answer is not empty.
class PeerTrust {
public:
    explicit PeerTrust(const QString &pinnedFingerprint = {});

    bool isPinned() const { return !m_pin.isEmpty(); }
    void prepare(QSslSocket &socket) const;
    // The reason an encrypted socket's peer is not accepted; empty when it is.
    QString rejection(const QSslSocket &socket) const;
    // The reason for a handshake that failed on the system's certificate check.
    static QString failureOnErrors(const QSslSocket &socket);

    // "TLS certificate check failed: <reason> (SHA-256 fingerprint AA:BB:...)"
    static QString FailureText(const QString &reason, const QSslCertificate &certificate);

private:
    QString m_pin;
};
