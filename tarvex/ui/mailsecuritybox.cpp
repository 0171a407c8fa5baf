#include "ui/mailsecuritybox.h"

#include "common/lang.h"
#include "common/net/peertrust.h"
#include "mail/mailsender.h"
#include "ui/certificatetrustdialog.h"
#include "ui/securityfields.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace {

void ShowFingerprint(QLineEdit *edit, const QString &fingerprint)
{
    if (FingerprintIn(*edit) != fingerprint)
        edit->setText(fingerprint);
}

} // namespace

MailSecurityBox::MailSecurityBox(MailSender &mail, QWidget *parent) : QWidget(parent), m_mail(mail)
{
    setObjectName(QStringLiteral("mailSecurityBox"));
    m_securityCombo = NewSecurityCombo(
        this, {{int(MailSecurity::None), "None", "Keine"},
               {int(MailSecurity::StartTls), "STARTTLS (usually port 587)", "STARTTLS (meist Port 587)"},
               {int(MailSecurity::Tls), "TLS from the first byte (usually port 465)",
                "TLS ab dem ersten Byte (meist Port 465)"}});
    m_securityCombo->setObjectName(QStringLiteral("mailSecurityCombo"));
    m_fingerprintEdit = NewFingerprintEdit(this);
    m_fingerprintEdit->setObjectName(QStringLiteral("mailFingerprintEdit"));

    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(LangText(QStringLiteral("Security:"), QStringLiteral("Sicherheit:")), m_securityCombo);
    form->addRow(LangText(QStringLiteral("Fingerprint:"), QStringLiteral("Fingerabdruck:")), m_fingerprintEdit);
    showControls();

    MailControls &controls = m_mail.controls();
    connect(m_securityCombo, &QComboBox::currentIndexChanged, &controls, [this, &controls] {
        controls.setSecurity(MailSecurity(m_securityCombo->currentData().toInt()));
    });
    connect(&controls, &MailControls::securityChanged, this, &MailSecurityBox::showControls);
    connect(m_fingerprintEdit, &QLineEdit::textEdited, this, &MailSecurityBox::takeFingerprint);
    connect(&controls, &MailControls::fingerprintChanged, this, &MailSecurityBox::showControls);
    connect(&m_mail, &MailSender::testMailCertificateRejected, this, &MailSecurityBox::offerTrust,
            Qt::QueuedConnection);
}

void MailSecurityBox::showControls()
{
    const MailControls &controls = m_mail.controls();
    m_securityCombo->setCurrentIndex(m_securityCombo->findData(int(controls.security())));
    ShowFingerprint(m_fingerprintEdit, controls.fingerprint());
    m_fingerprintEdit->setEnabled(controls.security() != MailSecurity::None);
}

// The user's edits: only a whole fingerprint or an empty field reaches the controls, which save
// every change, so a fingerprint half typed is never stored.
void MailSecurityBox::takeFingerprint(const QString &text)
{
    if (text.trimmed().isEmpty())
        m_mail.controls().setFingerprint(QString());
    else if (m_fingerprintEdit->hasAcceptableInput())
        m_mail.controls().setFingerprint(FingerprintIn(*m_fingerprintEdit));
}

void MailSecurityBox::offerTrust(const QSslCertificate &certificate)
{
    if (AskToTrustCertificate(window(), m_mail.controls().text(MailField::SMTPServer), certificate))
        m_mail.controls().setFingerprint(CertificateFingerprint(certificate));
}
