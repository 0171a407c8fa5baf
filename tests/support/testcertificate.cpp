/*
 * Has the openssl tool write a self-signed certificate and key, then runs it again to read the
 * certificate's fingerprint. The fingerprint is set last and stays empty when either run fails, so
 * isValid() covers both steps, while the two paths are filled in even on failure.
 */
#include "tests/support/testcertificate.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>

#include <optional>

namespace {

// Returns the standard output, or nullopt when openssl cannot be started, crashes, exits with an
// error or takes longer than 60 seconds. An empty output still counts as success.
std::optional<QByteArray> RunOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    return openssl.readAllStandardOutput();
}

} // namespace

TestCertificate MakeTestCertificate(const QString &folder, const QString &name, const QString &commonName)
{
    TestCertificate made;
    made.certificatePath = QDir(folder).filePath(name + QStringLiteral(".crt"));
    made.keyPath = QDir(folder).filePath(name + QStringLiteral(".key"));
    const QString altName = QHostAddress().setAddress(commonName) ? QStringLiteral("IP:") + commonName
                                                                  : QStringLiteral("DNS:") + commonName;
    // With -nodes the key is stored without a passphrase, so a server can load it unattended.
    const QStringList request = {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=") + commonName + QStringLiteral("/O=Tarvex tests"),
                                 QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + altName,
                                 QStringLiteral("-keyout"), made.keyPath, QStringLiteral("-out"),
                                 made.certificatePath};
    if (!RunOpenssl(request))
        return made;
    const QByteArray printed = RunOpenssl({QStringLiteral("x509"), QStringLiteral("-noout"),
                                           QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                           QStringLiteral("-in"), made.certificatePath}).value_or(QByteArray());
    // "sha256 Fingerprint=AB:CD:..." (older versions print "SHA256 Fingerprint=")
    const qsizetype equals = printed.indexOf('=');
    // In "sha256 Fingerprint=AB:CD" the sign is at 18, so the value starts at 19; trimmed() drops
    // the line end.
    if (equals >= 0)
        made.fingerprint = QString::fromLatin1(printed.mid(equals + 1).trimmed());
    return made;
}
