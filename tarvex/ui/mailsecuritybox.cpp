/*
 * Edits the mail connection's security mode and the pinned certificate fingerprint, both held by
 * MailControls. The constructor fills the widgets before connecting them; later a change of either
 * value runs showControls(), which refreshes both. A chosen mode goes to the controls at once,
 * while typed text passes through takeFingerprint() first.
 */
#include "ui/mailsecuritybox.h"

#include "common/lang.h"
#include "common/net/peertrust.h"
#include "mail/mailsender.h"
#include "ui/certificatetrustdialog.h"
#include "ui/mailcontrols.h"
#include "ui/securityfields.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace {

// Compares the fingerprint read from the field, not its raw text, and leaves a matching field and
// its cursor untouched.
void ShowFingerprint(QLineEdit *edit, const QString &fingerprint)
{
    if (FingerprintIn(*edit) != fingerprint)
        edit->setText(fingerprint);
}

} // namespace

MailSecurityBox::MailSecurityBox(MailControls &controls, MailSender &mail, QWidget *parent)
    : QWidget(parent), m_controls(controls)
{
    setObjectName(QStringLiteral("mailSecurityBox"));
    // Each entry carries its MailSecurity value as item data. Reading and selecting go by that
    // value, so the entries' order has no meaning.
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

    connect(m_securityCombo, &QComboBox::currentIndexChanged, &controls, [this] {
        m_controls.setSecurity(MailSecurity(m_securityCombo->currentData().toInt()));
    });
    connect(&controls, &MailControls::securityChanged, this, &MailSecurityBox::showControls);
    // textEdited() is emitted for the user's input only, not for setText(), so what showControls()
    // writes does not come back here.
    connect(m_fingerprintEdit, &QLineEdit::textEdited, this, &MailSecurityBox::takeFingerprint);
    connect(&controls, &MailControls::fingerprintChanged, this, &MailSecurityBox::showControls);
    // Queued, so the question opens from the event loop and not inside the sender's emit.
    connect(&mail, &MailSender::testMailCertificateRejected, this, &MailSecurityBox::offerTrust,
            Qt::QueuedConnection);
}

void MailSecurityBox::showControls()
{
    m_securityCombo->setCurrentIndex(m_securityCombo->findData(int(m_controls.security())));
    ShowFingerprint(m_fingerprintEdit, m_controls.fingerprint());
    // Without a secured connection the field is disabled, yet its fingerprint stays visible and
    // stored.
    m_fingerprintEdit->setEnabled(m_controls.security() != MailSecurity::None);
}

// The user's edits: only a whole fingerprint or an empty field reaches the controls, which save
// every change, so a fingerprint half typed is never stored.
void MailSecurityBox::takeFingerprint(const QString &text)
{
    // An emptied field removes the pin. A partial entry matches neither branch, so the controls
    // keep their last value.
    if (text.trimmed().isEmpty())
        m_controls.setFingerprint(QString());
    else if (m_fingerprintEdit->hasAcceptableInput())
        m_controls.setFingerprint(FingerprintIn(*m_fingerprintEdit));
}

void MailSecurityBox::offerTrust(const QSslCertificate &certificate)
{
    // Any answer but Yes leaves the stored fingerprint as it was. The field is not written here;
    // it follows through fingerprintChanged().
    if (AskToTrustCertificate(window(), m_controls.text(MailField::SMTPServer), certificate))
        m_controls.setFingerprint(CertificateFingerprint(certificate));
}
