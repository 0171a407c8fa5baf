#pragma once

#include "settings/settingsfile.h"

#include <QDialog>
#include <QSslCertificate>

class ConnectionTest;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The job's connection settings: the protocol (FTP or SFTP); for FTP passive mode, security and
// pinned certificate fingerprint; for SFTP the pinned host key, the key file and its passphrase;
// upload under a temporary name; for slow or unreliable links the number of connections, the
// retries per run and the rate limit. "Test" connects and logs in with the job as the dialog shows
// it and reports the outcome; a certificate or SSH host key the check refused is shown and may be
// trusted, which puts its fingerprint into its field. Nothing is saved here: job() hands the values
// back, and the job is stored when the user saves it in the editor.
class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int LogLineCap = 200;

    ConnectionDialog(const Job &job, QWidget *parent = nullptr);
    ~ConnectionDialog() override;

    // The job the dialog was given with the dialog's values; a port left at the usual number of
    // the protocol it had follows a change of protocol, so Test reaches the right one.
    Job job() const;
    bool isTesting() const;
    // Closing the dialog ends a test still running.
    void done(int result) override;

private:
    void buildWidgets();
    QGroupBox *buildLinkGroup();
    void showLinkValues();
    void showJob();
    void startTest();
    void showTestResult(bool ok, const QString &message, const QSslCertificate &rejected,
                        const QString &rejectedHostKey);
    void offerTrust(const QSslCertificate &certificate);
    void offerHostKeyTrust(const QString &offeredKey);
    void showTrustedFingerprint();
    void updateButtons();

    // SFTP.
    QComboBox *buildProtocolChoice();
    QGroupBox *buildSftpGroup();
    void showSftpSettings();
    void takeSftpSettings(Job &job) const;
    bool isSftp() const;
    bool sftpFieldsUsable() const;
    void updateSftpFields();
    void chooseKeyFile();

    Job m_job;
    ConnectionTest *m_test;
    QCheckBox *m_passiveBox;
    QComboBox *m_securityCombo;
    QLineEdit *m_fingerprintEdit;
    QCheckBox *m_tempNameBox;
    QSpinBox *m_connectionsSpin;
    QSpinBox *m_retriesSpin;
    QSpinBox *m_rateLimitSpin;
    QPushButton *m_testButton;
    QLabel *m_statusLabel;
    QPlainTextEdit *m_testLog;
    QDialogButtonBox *m_buttons;

    QComboBox *m_protocolCombo;
    QGroupBox *m_sftpGroup;
    QLineEdit *m_hostKeyEdit;
    QLineEdit *m_keyFileEdit;
    QPushButton *m_keyFileButton;
    QLineEdit *m_passphraseEdit;
};
