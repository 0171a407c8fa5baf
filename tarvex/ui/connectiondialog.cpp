/*
 * Edits a job's protocol, security and link settings and tries them out against the server. The
 * constructor builds the widgets and fills them from m_job, which the dialog then leaves
 * unchanged; job() overlays the current field values on a copy of it, both for the caller and for
 * a test. Field changes that affect what is usable run through updateButtons, which sets the
 * enabled state of the fields and buttons. A test reports through signals, and a rejected
 * certificate or host key can be accepted into its field, after which the user tests again.
 */
#include "ui/connectiondialog.h"

#include "common/lang.h"
#include "common/net/peertrust.h"
#include "engine/connectiontest.h"
#include "ui/certificatetrustdialog.h"
#include "ui/hostkeyfield.h"
#include "ui/securityfields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <initializer_list>
#include <limits>

namespace {

// The literals hold umlauts as UTF-8 bytes, so both are decoded as UTF-8 before the language is
// chosen.
QString Text(const char *english, const char *german)
{
    return LangText(QString::fromUtf8(english), QString::fromUtf8(german));
}

} // namespace

ConnectionDialog::ConnectionDialog(const Job &job, QWidget *parent)
    : QDialog(parent), m_job(job), m_test(new ConnectionTest(this))
{
    setObjectName(QStringLiteral("connectionDialog"));
    const QString title = Text("Connection", "Verbindung");
    setWindowTitle(job.Title.isEmpty() ? title : title + QStringLiteral(" - ") + job.Title);
    // The widgets must all exist before showJob: filling the fields already emits change signals,
    // and these run updateButtons, which reads fields from every group as well as the OK button
    // and m_test.
    buildWidgets();
    showJob();
    connect(m_test, &ConnectionTest::protocolLine, m_testLog, &QPlainTextEdit::appendPlainText);
    // Queued: the result may open a modal question, which should not run inside the client's
    // own signal.
    connect(m_test, &ConnectionTest::finished, this, &ConnectionDialog::showTestResult, Qt::QueuedConnection);
    // Needed even after showJob, since a field whose value did not change while being filled emits
    // no signal.
    updateButtons();
}

ConnectionDialog::~ConnectionDialog() = default;

void ConnectionDialog::buildWidgets()
{
    m_passiveBox = new QCheckBox(Text("&Passive mode (Tarvex opens the data connection)",
                                      "&Passiver Modus (Tarvex öffnet die Datenverbindung)"), this);
    m_passiveBox->setObjectName(QStringLiteral("passiveBox"));

    // Each entry carries its FtpSecurity value as item data. showJob and job() go by that data and
    // not by the position, so entries can be reordered without changing what a job means.
    m_securityCombo = NewSecurityCombo(
        this, {{int(FtpSecurity::None), "None (plain FTP)", "Keine (unverschlüsseltes FTP)"},
               {int(FtpSecurity::Explicit), "Explicit TLS (AUTH TLS on the normal port)",
                "Explizites TLS (AUTH TLS am normalen Port)"},
               {int(FtpSecurity::Implicit), "Implicit TLS (TLS from the first byte, port 990)",
                "Implizites TLS (TLS ab dem ersten Byte, Port 990)"}});
    m_securityCombo->setObjectName(QStringLiteral("securityCombo"));

    m_fingerprintEdit = NewFingerprintEdit(this);
    m_fingerprintEdit->setObjectName(QStringLiteral("fingerprintEdit"));

    m_tempNameBox = new QCheckBox(Text("Upload under a &temporary name, then rename",
                                       "Unter einem &vorläufigen Namen hochladen, dann umbenennen"), this);
    m_tempNameBox->setObjectName(QStringLiteral("tempNameBox"));

    m_testButton = new QPushButton(Text("&Test", "&Testen"), this);
    m_testButton->setObjectName(QStringLiteral("testButton"));
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_testLog = new QPlainTextEdit(this);
    m_testLog->setObjectName(QStringLiteral("testLog"));
    m_testLog->setReadOnly(true);
    // Once the cap is reached, the oldest lines are dropped from the top as new ones arrive, so a
    // long protocol keeps its end.
    m_testLog->setMaximumBlockCount(LogLineCap);
    m_testLog->setLineWrapMode(QPlainTextEdit::NoWrap);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Cancel)->setText(Text("Cancel", "Abbrechen"));

    auto *form = new QFormLayout;
    form->addRow(Text("P&rotocol:", "P&rotokoll:"), buildProtocolChoice());
    form->addRow(m_passiveBox);
    form->addRow(Text("&Security:", "&Sicherheit:"), m_securityCombo);
    form->addRow(Text("Certificate &fingerprint (SHA-256):", "&Fingerabdruck des Zertifikats (SHA-256):"),
                 m_fingerprintEdit);
    form->addRow(m_tempNameBox);

    auto *testRow = new QHBoxLayout;
    testRow->addWidget(m_testButton);
    testRow->addWidget(m_statusLabel, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buildSftpGroup());
    layout->addWidget(buildLinkGroup());
    layout->addLayout(testRow);
    layout->addWidget(m_testLog, 1);
    layout->addWidget(m_buttons);
    resize(560, 480);

    // Connected only now, when every widget that updateButtons touches has been created.
    connect(m_testButton, &QPushButton::clicked, this, &ConnectionDialog::startTest);
    connect(m_fingerprintEdit, &QLineEdit::textChanged, this, &ConnectionDialog::updateButtons);
    connect(m_securityCombo, &QComboBox::currentIndexChanged, this, &ConnectionDialog::updateButtons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The settings for slow, shared or unreliable links, in a group of their own.
QGroupBox *ConnectionDialog::buildLinkGroup()
{
    auto *group = new QGroupBox(Text("Slow or unreliable links", "Langsame oder unzuverlässige Verbindungen"), this);
    group->setObjectName(QStringLiteral("linkGroup"));

    m_connectionsSpin = new QSpinBox(group);
    m_connectionsSpin->setObjectName(QStringLiteral("connectionsSpin"));
    m_connectionsSpin->setRange(LinkLimits::MinConnections, LinkLimits::MaxConnections);

    m_retriesSpin = new QSpinBox(group);
    m_retriesSpin->setObjectName(QStringLiteral("retriesSpin"));
    m_retriesSpin->setRange(0, LinkLimits::MaxRetries);
    // Shown in place of the number at the spin box's minimum, here 0, which stands for no retry.
    // The rate limit below uses the same device for 0 as no limit.
    m_retriesSpin->setSpecialValueText(Text("None", "Keine"));

    m_rateLimitSpin = new QSpinBox(group);
    m_rateLimitSpin->setObjectName(QStringLiteral("rateLimitSpin"));
    m_rateLimitSpin->setRange(0, std::numeric_limits<int>::max());
    // Applies to the arrows only, which go 0, 64, 128 and so on; any whole number in the range can
    // still be typed.
    m_rateLimitSpin->setSingleStep(64);
    m_rateLimitSpin->setSuffix(QStringLiteral(" KiB/s"));
    m_rateLimitSpin->setSpecialValueText(Text("No limit", "Keine Grenze"));

    auto *form = new QFormLayout(group);
    form->addRow(Text("Parallel &connections:", "Parallele &Verbindungen:"), m_connectionsSpin);
    form->addRow(Text("&Retries per run after a lost connection:",
                      "&Wiederholungen pro Lauf nach einem Verbindungsabbruch:"),
                 m_retriesSpin);
    form->addRow(Text("Rate &limit for the whole job:", "&Bandbreite für den ganzen Job:"), m_rateLimitSpin);
    return group;
}

void ConnectionDialog::showLinkValues()
{
    // A spin box clamps to its range: a job with 20 connections is shown with 8, and job() then
    // returns 8. The same holds for the retries, which end at 10.
    m_connectionsSpin->setValue(m_job.Connections);
    m_retriesSpin->setValue(m_job.Retries);
    m_rateLimitSpin->setValue(m_job.RateLimit);
}

void ConnectionDialog::showJob()
{
    m_passiveBox->setChecked(m_job.Passive);
    // Looks the entry up by its stored enum value, the reverse of the cast in job().
    m_securityCombo->setCurrentIndex(m_securityCombo->findData(int(m_job.Security)));
    m_fingerprintEdit->setText(m_job.Fingerprint);
    m_tempNameBox->setChecked(m_job.TempName);
    showSftpSettings();
    showLinkValues();
}

Job ConnectionDialog::job() const
{
    // Starting from the original job carries over what the dialog has no field for, such as the
    // title, server, folder, password and slots.
    Job job = m_job;
    job.Passive = m_passiveBox->isChecked();
    job.Security = FtpSecurity(m_securityCombo->currentData().toInt());
    job.Fingerprint = FingerprintIn(*m_fingerprintEdit);
    job.TempName = m_tempNameBox->isChecked();
    takeSftpSettings(job);
    // Has to follow takeSftpSettings, which sets job.Protocol. The comparison is with the original
    // job, so changing from FTP to SFTP turns port 21 into 22 and leaves 2121 alone, while
    // switching the choice back before OK gives the original port again.
    job.Port = PortFollowingProtocol(m_job.Port, m_job.Protocol, job.Protocol);
    job.Connections = m_connectionsSpin->value();
    job.Retries = m_retriesSpin->value();
    job.RateLimit = m_rateLimitSpin->value();
    return job;
}

bool ConnectionDialog::isTesting() const
{
    return m_test->isRunning();
}

// Accepting and rejecting both end here, so a running test is cancelled however the dialog is
// closed. A result that was already queued can still arrive later; showTestResult then finds the
// dialog hidden and asks nothing.
void ConnectionDialog::done(int result)
{
    m_test->cancel();
    updateButtons();
    QDialog::done(result);
}

void ConnectionDialog::startTest()
{
    m_testLog->clear();
    m_statusLabel->setText(Text("Connecting...", "Verbinde..."));
    // Tests the values now in the fields, saved or not. The log and status are reset beforehand so
    // that they belong to this test, and updateButtons comes afterwards because it must see the
    // test running to disable the Test button.
    m_test->start(job());
    updateButtons();
}

void ConnectionDialog::showTestResult(bool ok, const QString &message, const QSslCertificate &rejected,
                                      const QString &rejectedHostKey)
{
    // Comes first so that the Test button is brought up to date on every path, including the early
    // returns below.
    updateButtons();
    if (ok) {
        m_statusLabel->setText(Text("Test passed: connected and logged in.",
                                    "Test bestanden: verbunden und angemeldet."));
        return;
    }
    m_statusLabel->setText(Text("Test failed: ", "Test fehlgeschlagen: ") + message);
    if (!isVisible()) // not after the dialog was closed
        return;
    // At most one question is asked, and the certificate goes before the host key. With a null
    // certificate and an empty host key the failure had another cause, and the message alone is
    // shown.
    if (!rejected.isNull())
        offerTrust(rejected);
    else if (!rejectedHostKey.isEmpty())
        offerHostKeyTrust(rejectedHostKey);
}

void ConnectionDialog::offerTrust(const QSslCertificate &certificate)
{
    // A No leaves the field and the failure message as they were.
    if (!AskToTrustCertificate(this, m_job.Server, certificate))
        return;
    // The answer only fills the field. It reaches the caller through job(), and the job itself
    // still has to be saved, which is what the new status text tells the user.
    m_fingerprintEdit->setText(CertificateFingerprint(certificate));
    showTrustedFingerprint();
}

void ConnectionDialog::offerHostKeyTrust(const QString &offeredKey)
{
    if (!AskToTrustHostKey(this, m_job.Server, offeredKey))
        return;
    // Only the "SHA256:..." part is kept: "ssh-ed25519 SHA256:abc" puts "SHA256:abc" into the
    // field. The key type was there for the question alone.
    m_hostKeyEdit->setText(HostKeyFingerprint(offeredKey));
    showTrustedFingerprint();
}

void ConnectionDialog::showTrustedFingerprint()
{
    m_statusLabel->setText(Text("The fingerprint is in the field now. Press Test again, then OK, and save the job.",
                                "Der Fingerabdruck steht jetzt im Feld. Testen Sie erneut, klicken Sie auf OK "
                                "und speichern Sie den Job."));
}

// Brings every dependent enabled state in line with the fields and the test. It only reads values
// and sets enabled states, so it can be called at any time once the widgets exist and does not
// trigger itself through the change signals.
void ConnectionDialog::updateButtons()
{
    const bool fingerprintUsable = m_fingerprintEdit->hasAcceptableInput() && sftpFieldsUsable();
    // Order matters: this looks at the FTP security alone, and updateSftpFields afterwards
    // disables the field again when the protocol is SFTP.
    m_fingerprintEdit->setEnabled(job().Security != FtpSecurity::None);
    updateSftpFields();
    // Test also waits for a running test to end, while OK stays available during one, because
    // done() cancels it.
    m_testButton->setEnabled(fingerprintUsable && !m_test->isRunning());
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(fingerprintUsable);
}

QComboBox *ConnectionDialog::buildProtocolChoice()
{
    m_protocolCombo = new QComboBox(this);
    m_protocolCombo->setObjectName(QStringLiteral("protocolCombo"));
    m_protocolCombo->addItem(QStringLiteral("FTP"), int(JobProtocol::Ftp));
    m_protocolCombo->addItem(Text("SFTP (SSH file transfer)", "SFTP (Dateiübertragung über SSH)"), int(JobProtocol::Sftp));
    // Connected after the entries are added: the first addItem changes the current index from -1
    // to 0, and updateButtons would then reach widgets that are not built yet.
    connect(m_protocolCombo, &QComboBox::currentIndexChanged, this, &ConnectionDialog::updateButtons);
    return m_protocolCombo;
}

QGroupBox *ConnectionDialog::buildSftpGroup()
{
    // The fields below are children of this group, so enabling or disabling the group in
    // updateSftpFields covers them together.
    m_sftpGroup = new QGroupBox(QStringLiteral("SFTP"), this);
    m_sftpGroup->setObjectName(QStringLiteral("sftpGroup"));
    m_hostKeyEdit = NewHostKeyEdit(m_sftpGroup);
    m_hostKeyEdit->setObjectName(QStringLiteral("hostKeyEdit"));
    m_keyFileEdit = new QLineEdit(m_sftpGroup);
    m_keyFileEdit->setObjectName(QStringLiteral("keyFileEdit"));
    m_keyFileEdit->setPlaceholderText(Text("empty: log in with the password", "leer: mit dem Passwort anmelden"));
    m_keyFileButton = new QPushButton(QStringLiteral("..."), m_sftpGroup);
    m_keyFileButton->setObjectName(QStringLiteral("keyFileButton"));
    m_keyFileButton->setToolTip(Text("Choose the private key", "Privaten Schlüssel wählen"));
    m_passphraseEdit = new QLineEdit(m_sftpGroup);
    m_passphraseEdit->setObjectName(QStringLiteral("passphraseEdit"));
    m_passphraseEdit->setEchoMode(QLineEdit::Password);
    m_passphraseEdit->setPlaceholderText(Text("empty: the key has none", "leer: der Schlüssel hat keine"));

    auto *keyFileRow = new QHBoxLayout;
    keyFileRow->addWidget(m_keyFileEdit, 1);
    keyFileRow->addWidget(m_keyFileButton);
    auto *form = new QFormLayout(m_sftpGroup);
    form->addRow(Text("&Host key (SHA256):", "&Hostschlüssel (SHA256):"), m_hostKeyEdit);
    // A row holding a layout gets no buddy of its own: without one the label would show its "&".
    auto *keyFileLabel = new QLabel(Text("&Key file:", "Schl&üsseldatei:"), m_sftpGroup);
    keyFileLabel->setBuddy(m_keyFileEdit);
    form->addRow(keyFileLabel, keyFileRow);
    form->addRow(Text("Pass&phrase:", "Pass&phrase:"), m_passphraseEdit);

    connect(m_hostKeyEdit, &QLineEdit::textChanged, this, &ConnectionDialog::updateButtons);
    // An edit here matters to updateButtons because the passphrase field is enabled only while a
    // key file is named.
    connect(m_keyFileEdit, &QLineEdit::textChanged, this, &ConnectionDialog::updateButtons);
    connect(m_keyFileButton, &QPushButton::clicked, this, &ConnectionDialog::chooseKeyFile);
    return m_sftpGroup;
}

void ConnectionDialog::showSftpSettings()
{
    m_protocolCombo->setCurrentIndex(m_protocolCombo->findData(int(m_job.Protocol)));
    m_hostKeyEdit->setText(m_job.HostKey);
    m_keyFileEdit->setText(m_job.KeyFile);
    m_passphraseEdit->setText(m_job.KeyPassphrase);
}

void ConnectionDialog::takeSftpSettings(Job &job) const
{
    job.Protocol = JobProtocol(m_protocolCombo->currentData().toInt());
    job.HostKey = HostKeyIn(*m_hostKeyEdit);
    // Blanks around the path are dropped, so a field holding only blanks counts as no key file.
    job.KeyFile = m_keyFileEdit->text().trimmed();
    // Without a key file a typed passphrase is discarded, not carried along unseen in the disabled
    // field. With one it is taken untrimmed, since blanks can be part of it.
    job.KeyPassphrase = job.KeyFile.isEmpty() ? QString() : m_passphraseEdit->text();
}

bool ConnectionDialog::isSftp() const
{
    return JobProtocol(m_protocolCombo->currentData().toInt()) == JobProtocol::Sftp;
}

bool ConnectionDialog::sftpFieldsUsable() const
{
    // The host key's format counts for SFTP only; a half-typed one does not hold up an FTP job.
    return !isSftp() || m_hostKeyEdit->hasAcceptableInput();
}

// The FTP settings are kept for an SFTP job but mean nothing to it, and the other way round.
void ConnectionDialog::updateSftpFields()
{
    const bool sftp = isSftp();
    for (QWidget *ftpOnly : std::initializer_list<QWidget *>{m_passiveBox, m_securityCombo})
        ftpOnly->setEnabled(!sftp);
    // Only ever disables. For FTP the state that updateButtons has just set from the chosen
    // security must stand.
    if (sftp)
        m_fingerprintEdit->setEnabled(false);
    m_sftpGroup->setEnabled(sftp);
    // Inside a disabled group this has no visible effect, as a child cannot be enabled while its
    // parent is disabled; it takes effect when SFTP is chosen.
    m_passphraseEdit->setEnabled(!m_keyFileEdit->text().trimmed().isEmpty());
}

void ConnectionDialog::chooseKeyFile()
{
    const QFileInfo current(m_keyFileEdit->text().trimmed());
    const QString sshFolder = QDir::homePath() + QStringLiteral("/.ssh");
    // Starts in the folder of the path already entered if that folder exists, even when the file
    // itself does not: "/data/keys/id" opens "/data/keys". Otherwise it is ~/.ssh, and the home
    // folder if that is missing too.
    const QString start = !current.filePath().isEmpty() && current.dir().exists() ? current.absolutePath()
                          : QFileInfo(sshFolder).isDir()                            ? sshFolder
                                                                                   : QDir::homePath();
    auto *picker = new QFileDialog(this, Text("Private key", "Privater Schlüssel"), start);
    picker->setObjectName(QStringLiteral("keyFilePicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are listed so that keys in folders such as .ssh can be reached from
    // elsewhere.
    picker->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Emitted only when a file is confirmed, so cancelling leaves the field alone. Setting the
    // text runs updateButtons, which then opens the passphrase field.
    connect(picker, &QFileDialog::fileSelected, m_keyFileEdit, &QLineEdit::setText);
    // Returns at once; the picker outlives this call and is deleted when it closes.
    picker->open();
}
