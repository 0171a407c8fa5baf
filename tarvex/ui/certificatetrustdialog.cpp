/*
 * Builds and asks the yes/no questions about an unverified server identity, one for TLS
 * certificates and one for SSH host keys. Both question builders hand their own introduction and
 * details to TrustText, which adds the common closing question, and the two Ask functions show the
 * result in a message box. Nothing is stored here: the caller gets only the answer and has to
 * record the accepted fingerprint itself.
 */
#include "ui/certificatetrustdialog.h"

#include "common/lang.h"
#include "common/net/peertrust.h"
#include "common/ui/userdialogs.h"

namespace {

// Who asks, what was offered, and the question itself, which names the thing to trust.
QString TrustText(const QString &intro, const QString &details, const QString &thingEnglish,
                  const QString &thingGerman)
{
    // Only the closing question has its placeholder filled here. The introduction arrives already
    // filled and the details are joined as they are, so a "%1" inside them stays plain text.
    return intro + QStringLiteral("\n\n") + details + QStringLiteral("\n\n")
        + LangText(QStringLiteral("Do you trust this %1 for this server? Answer Yes only when the fingerprint is "
                                  "the one the server's administrator gave you.")
                       .arg(thingEnglish),
                   QStringLiteral("Vertrauen Sie diesem %1 für diesen Server? Antworten Sie nur dann mit Ja, "
                                  "wenn der Fingerabdruck der ist, den Ihnen der Betreiber des Servers genannt hat.")
                       .arg(thingGerman));
}

} // namespace

QString TrustQuestion(const QString &server, const QSslCertificate &certificate)
{
    return TrustText(LangText(QStringLiteral("The server %1 presented a certificate that could not be verified:"),
                              QStringLiteral("Der Server %1 hat ein Zertifikat vorgelegt, das nicht geprüft werden "
                                             "konnte:"))
                         .arg(server),
                     CertificateSummary(certificate), QStringLiteral("certificate"), QStringLiteral("Zertifikat"));
}

bool AskToTrustCertificate(QWidget *parent, const QString &server, const QSslCertificate &certificate)
{
    return UserDialogs::Ask(parent,
                            LangText(QStringLiteral("Unknown certificate"), QStringLiteral("Unbekanntes Zertifikat")),
                            TrustQuestion(server, certificate));
}

QString HostKeyFingerprint(const QString &offeredKey)
{
    // Takes what follows the last blank: "ssh-ed25519 SHA256:abc" gives "SHA256:abc". A text
    // without a blank is returned whole.
    return offeredKey.section(u' ', -1);
}

QString HostKeyTrustQuestion(const QString &server, const QString &offeredKey)
{
    // The type is everything before the last blank, the counterpart of HostKeyFingerprint:
    // "ssh-ed25519 SHA256:abc" shows "ssh-ed25519" as the type. Without a blank the type is left
    // empty.
    const QString details = LangText(QStringLiteral("Key type: "), QStringLiteral("Schlüsseltyp: "))
        + offeredKey.section(u' ', 0, -2) + u'\n'
        + LangText(QStringLiteral("Fingerprint: "), QStringLiteral("Fingerabdruck: ")) + HostKeyFingerprint(offeredKey);
    return TrustText(LangText(QStringLiteral("The SFTP server %1 offered a host key that is not known here:"),
                              QStringLiteral("Der SFTP-Server %1 hat einen Hostschlüssel angeboten, der hier nicht "
                                             "bekannt ist:"))
                         .arg(server),
                     details, QStringLiteral("host key"), QStringLiteral("Hostschlüssel"));
}

bool AskToTrustHostKey(QWidget *parent, const QString &server, const QString &offeredKey)
{
    return UserDialogs::Ask(parent,
                            LangText(QStringLiteral("Unknown host key"), QStringLiteral("Unbekannter Hostschlüssel")),
                            HostKeyTrustQuestion(server, offeredKey));
}
