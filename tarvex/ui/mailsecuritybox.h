#pragma once

#include <QSslCertificate>
#include <QWidget>

class MailControls;
class MailSender;
class QComboBox;
class QLineEdit;

// The Error-mail tab's security choice: how the SMTP connection is protected (none, STARTTLS,
// TLS from the first byte) and the pinned fingerprint of the server's certificate. Both
// widgets mirror the mail controls both ways, so the controls' rules and saving apply. A
// Testmail that ends on a refused certificate shows the certificate and, when the user trusts
// it, pins its fingerprint.
class MailSecurityBox : public QWidget {
    Q_OBJECT
public:
    MailSecurityBox(MailControls &controls, MailSender &mail, QWidget *parent = nullptr);

    // Asks whether to trust the certificate the mail server presented; Yes pins it.
    void offerTrust(const QSslCertificate &certificate);

private:
    void showControls();
    void takeFingerprint(const QString &text);

    MailControls &m_controls;
    QComboBox *m_securityCombo;
    QLineEdit *m_fingerprintEdit;
};
