#pragma once

#include <QSslCertificate>
#include <QString>

class QWidget;

// Shows the certificate a server presented and failed the check with (subject, issuer,
// validity and SHA-256 fingerprint) and asks whether to trust it for this server from now on;
// true for Yes. The question goes through the program's message helper (Yes/No in the user's
// language).
bool AskToTrustCertificate(QWidget *parent, const QString &server, const QSslCertificate &certificate);

// The question's text, for the box and for tests.
QString TrustQuestion(const QString &server, const QSslCertificate &certificate);

// The same question for an SSH host key the check refused, offered as "<type> SHA256:...": shows
// the key's type and fingerprint and asks whether to accept this key for this server; true for Yes.
bool AskToTrustHostKey(QWidget *parent, const QString &server, const QString &offeredKey);
QString HostKeyTrustQuestion(const QString &server, const QString &offeredKey);
// The "SHA256:..." part of an offered key.
QString HostKeyFingerprint(const QString &offeredKey);
