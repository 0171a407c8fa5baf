#include "mailsecuritybox.h"

#include "certificatetrustdialog.h"
#include "fingerprintedit.h"
#include "lang.h"
#include "mailsender.h"
#include "peertrust.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace {

struct SecurityChoice {
    MailSecurity security;
    const char *english;
    const char *german;
};

constexpr SecurityChoice SecurityChoices[] = {
    {MailSecurity::None, "None", "Keine"},
    {MailSecurity::StartTls, "STARTTLS (usually port 587)", "STARTTLS (meist Port 587)"},
    {MailSecurity::Tls, "TLS from the first byte (usually port 465)", "TLS ab dem ersten Byte (meist Port 465)"},
};

QString Text(const char *english, const char *german)
{
    return LangText(QString::fromUtf8(english), QString::fromUtf8(german));
}

void ShowFingerprint(QLineEdit *edit, const QString &fingerprint)
{
    if (FingerprintIn(*edit) != fingerprint)
        edit->setText(fingerprint);
}

} // namespace

MailSecurityBox::MailSecurityBox(MailSender &mail, QWidget *parent) : QWidget(parent), m_mail(mail)
{
    setObjectName(QStringLiteral("mailSecurityBox"));
    m_securityCombo = new QComboBox(this);
    m_securityCombo->setObjectName(QStringLiteral("mailSecurityCombo"));
    for (const SecurityChoice &choice : SecurityChoices)
        m_securityCombo->addItem(Text(choice.english, choice.german), int(choice.security));
    m_fingerprintEdit = NewFingerprintEdit(this);
    m_fingerprintEdit->setObjectName(QStringLiteral("mailFingerprintEdit"));

    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(Text("Security:", "Sicherheit:"), m_securityCombo);
    form->addRow(Text("Fingerprint:", "Fingerabdruck:"), m_fingerprintEdit);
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
