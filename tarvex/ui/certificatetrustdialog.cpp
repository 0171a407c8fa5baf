#include "ui/certificatetrustdialog.h"

#include "common/lang.h"
#include "common/net/peertrust.h"
#include "common/ui/userdialogs.h"

QString TrustQuestion(const QString &server, const QSslCertificate &certificate)
{
    return LangText(QStringLiteral("The server %1 presented a certificate that could not be verified:"),
                    QStringLiteral("Der Server %1 hat ein Zertifikat vorgelegt, das nicht geprüft werden konnte:"))
               .arg(server)
        + QStringLiteral("\n\n") + CertificateSummary(certificate) + QStringLiteral("\n\n")
        + LangText(QStringLiteral("Do you trust this certificate for this server? Answer Yes only when the "
                                  "fingerprint is the one the server's administrator gave you."),
                   QStringLiteral("Vertrauen Sie diesem Zertifikat für diesen Server? Antworten Sie nur dann "
                                  "mit Ja, wenn der Fingerabdruck der ist, den Ihnen der Betreiber des "
                                  "Servers genannt hat."));
}

bool AskToTrustCertificate(QWidget *parent, const QString &server, const QSslCertificate &certificate)
{
    return UserDialogs::Ask(parent,
                            LangText(QStringLiteral("Unknown certificate"), QStringLiteral("Unbekanntes Zertifikat")),
                            TrustQuestion(server, certificate));
}

QString HostKeyFingerprint(const QString &offeredKey)
{
    return offeredKey.section(u' ', -1);
}

QString HostKeyTrustQuestion(const QString &server, const QString &offeredKey)
{
    const QString type = offeredKey.section(u' ', 0, -2);
    return LangText(QStringLiteral("The SFTP server %1 offered a host key that is not known here:"),
                    QStringLiteral("Der SFTP-Server %1 hat einen Hostschlüssel angeboten, der hier nicht bekannt ist:"))
               .arg(server)
        + QStringLiteral("\n\n") + LangText(QStringLiteral("Key type: "), QStringLiteral("Schlüsseltyp: ")) + type
        + QStringLiteral("\n") + LangText(QStringLiteral("Fingerprint: "), QStringLiteral("Fingerabdruck: "))
        + HostKeyFingerprint(offeredKey) + QStringLiteral("\n\n")
        + LangText(QStringLiteral("Do you trust this host key for this server? Answer Yes only when the "
                                  "fingerprint is the one the server's administrator gave you."),
                   QStringLiteral("Vertrauen Sie diesem Hostschlüssel für diesen Server? Antworten Sie nur dann "
                                  "mit Ja, wenn der Fingerabdruck der ist, den Ihnen der Betreiber des "
                                  "Servers genannt hat."));
}

bool AskToTrustHostKey(QWidget *parent, const QString &server, const QString &offeredKey)
{
    return UserDialogs::Ask(parent,
                            LangText(QStringLiteral("Unknown host key"), QStringLiteral("Unbekannter Hostschlüssel")),
                            HostKeyTrustQuestion(server, offeredKey));
}
