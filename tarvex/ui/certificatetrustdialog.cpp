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
