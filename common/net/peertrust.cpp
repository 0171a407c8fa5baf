/*
 * Decides whether a TLS peer is accepted, and words the refusal when it is not. The pin is
 * normalised once on construction, and prepare() uses it to choose who checks the certificate: Qt
 * during the handshake, or rejection() afterwards by comparing fingerprints. With a pin set,
 * rejection() is the only check, so it must run before the connection is used.
 */
#include "common/net/peertrust.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

QString CertificateFingerprint(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return {};
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QString NormalizedFingerprint(const QString &text)
{
    QString hex = text;
    // Blanks and colons are dropped wherever they stand, and exactly 64 hex digits must remain.
    // "ab cd ..." and "abcd..." both become "AB:CD:...", while a 40-digit SHA-1 fingerprint gives
    // an empty string.
    hex.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    static const QRegularExpression sha256Hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!sha256Hex.match(hex).hasMatch())
        return {};
    return QString::fromLatin1(QByteArray::fromHex(hex.toLatin1()).toHex(':').toUpper());
}

QString CertificateSummary(const QSslCertificate &certificate)
{
    const auto names = [](const QStringList &parts) { return parts.join(QStringLiteral(", ")); };
    QStringList lines;
    lines << QStringLiteral("Subject: %1").arg(names(certificate.subjectInfo(QSslCertificate::CommonName)
                                                     + certificate.subjectInfo(QSslCertificate::Organization)))
          << QStringLiteral("Issuer: %1").arg(names(certificate.issuerInfo(QSslCertificate::CommonName)
                                                    + certificate.issuerInfo(QSslCertificate::Organization)))
          << QStringLiteral("Valid from: %1").arg(certificate.effectiveDate().toUTC().toString(Qt::ISODate))
          << QStringLiteral("Valid until: %1").arg(certificate.expiryDate().toUTC().toString(Qt::ISODate))
          << QStringLiteral("SHA-256: %1").arg(CertificateFingerprint(certificate));
    return lines.join(u'\n');
}

// A text that is not a SHA-256 fingerprint leaves the pin empty, and the object then behaves as
// unpinned.
PeerTrust::PeerTrust(const QString &pinnedFingerprint)
    : m_pin(NormalizedFingerprint(pinnedFingerprint))
{
}

void PeerTrust::prepare(QSslSocket &socket) const
{
    // A pinned certificate is checked by its fingerprint once the handshake is done; the
    // system's check would refuse a self-signed one before that.
    socket.setPeerVerifyMode(isPinned() ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
}

QString PeerTrust::rejection(const QSslSocket &socket) const
{
    const QSslCertificate certificate = socket.peerCertificate();
    if (certificate.isNull())
        return FailureText(QStringLiteral("the server sent no certificate"), certificate);
    // Plain string comparison is enough, since both sides are in the same upper-case,
    // colon-separated form. Without a pin, a certificate that gets this far has already passed
    // Qt's check in the handshake.
    if (isPinned() && CertificateFingerprint(certificate) != m_pin)
        return FailureText(QStringLiteral("the certificate is not the one whose fingerprint is stored"),
                           certificate);
    return {};
}

QString PeerTrust::failureOnErrors(const QSslSocket &socket)
{
    const QList<QSslError> errors = socket.sslHandshakeErrors();
    // Only the first error is told, even when the handshake found several.
    const QString reason = errors.isEmpty() ? socket.errorString() : errors.first().errorString();
    return FailureText(reason, socket.peerCertificate());
}

QString PeerTrust::FailureText(const QString &reason, const QSslCertificate &certificate)
{
    const QString fingerprint = CertificateFingerprint(certificate);
    // Both values go into one arg() call, so a "%2" inside the reason would stay as text and not
    // be replaced by the fingerprint.
    return QStringLiteral("TLS certificate check failed: %1 (SHA-256 fingerprint %2)")
        .arg(reason, fingerprint.isEmpty() ? QStringLiteral("unknown") : fingerprint);
}
