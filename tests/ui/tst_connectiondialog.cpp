// The connection dialog and the mail security choice on the offscreen platform: the job's four
// connection values in and out, the fingerprint field's rule, the Test button against a real
// pyftpdlib server and an asyncssh SFTP server, and the trust flows for certificates and host keys.
#include "common/ui/userdialogs.h"
#include "mail/mailsender.h"
#include "tests/support/ftptestserver.h"
#include "tests/support/serverjob.h"
#include "tests/support/testcertificate.h"
#include "ui/connectiondialog.h"
#include "ui/helpwindow.h"
#include "ui/mailcontrols.h"
#include "ui/mailsecuritybox.h"

#include <QCheckBox>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// 32 bytes as upper-case hex pairs with colons between them, 64 + 31 = 95 characters. This is the
// form in which the tests expect a fingerprint back from the dialog, even when it was typed in
// lower case.
const QString SomeFingerprint = QStringLiteral(
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");

// Searches the whole tree below the parent by object name and type. A missing widget aborts the
// test program, so callers use the result without a null check; renaming a widget in the dialog
// breaks the tests here.
template <typename T> T *Child(const QWidget &parent, const char *name)
{
    T *child = parent.findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// The prefix SHA256: and 43 base64 characters, which is the length of a 32-byte hash without its
// closing "=".
const QString SomeHostKey = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s");

// Finds the button by its exact caption, as it is looked up without an object name. A dialog
// without such a button aborts the test program.
QPushButton *OkButton(const QDialog &dialog)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == u"OK")
            return button;
    }
    qFatal("no OK button");
}

// Waits until the dialog's test has ended and its result is shown.
bool WaitForTestResult(const ConnectionDialog &dialog)
{
    // Both conditions are needed: the test must have ended and the button must be usable again for
    // a second click. The wait runs the event loop, which the dialog's network work needs, and
    // gives up with false after 20 seconds.
    QPushButton *test = Child<QPushButton>(dialog, "testButton");
    return QTest::qWaitFor([&] { return !dialog.isTesting() && test->isEnabled(); }, 20000);
}

// Answers the next message box that opens with Yes or No and keeps its text.
void AnswerNextBox(bool yes, QString *text)
{
    // Call this before the action that opens the box: a modal box may keep that action from
    // returning, and the timer then fires inside the box's own event loop. The string behind text
    // has to live until the box has been answered.
    QTimer::singleShot(50, qApp, [yes, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // No modal window yet, or one that is not a message box, means looking again 50 ms later.
        // The polling ends only when a box has been answered.
        if (!box) {
            AnswerNextBox(yes, text);
            return;
        }
        *text = box->text();
        // The text is copied before the click, because the click closes the box. The box must
        // offer both Yes and No as standard buttons.
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
}

// Takes the first certificate of the file. An unreadable file or one without a certificate gives a
// null certificate, which the caller has to check.
QSslCertificate CertificateIn(const TestCertificate &certificate)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificate.certificatePath);
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

} // namespace

// Qt Test runs the private slots in turn; where a slot has a partner ending in _data, it runs once
// for each row of that table, with init() before and cleanup() after each run. Most tests follow
// one pattern: build a ConnectionDialog from a Job, work its widgets by object name, and compare
// what job() returns.
class TestConnectionDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Several tests compare English texts, and germanTexts() changes the variable, so it is
        // set anew before each run.
        qputenv("LANG", QByteArrayLiteral("en_US.UTF-8"));
    }

    void cleanup()
    {
        // Leaves no responder behind that could answer questions in the next run.
        UserDialogs::SetResponder({});
    }

    void jobValuesRoundTrip_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<FtpSecurity>("security");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("tempName");
        // The three rows cover each FtpSecurity value once, and both a pinned and an empty
        // fingerprint.
        QTest::newRow("all off") << false << FtpSecurity::None << QString() << false;
        QTest::newRow("explicit, pinned") << true << FtpSecurity::Explicit << SomeFingerprint << false;
        QTest::newRow("implicit, temporary name") << true << FtpSecurity::Implicit << QString() << true;
    }

    void jobValuesRoundTrip()
    {
        QFETCH(bool, passive);
        QFETCH(FtpSecurity, security);
        QFETCH(QString, fingerprint);
        QFETCH(bool, tempName);
        Job given;
        // Title, password and slots are not among the values changed here; they show that job()
        // hands on the rest of the given job unaltered.
        given.Title = QStringLiteral("Reports");
        given.Server = QStringLiteral("ftp.example.org");
        given.Password = QStringLiteral("pw");
        given.Slots = {QStringLiteral("10:05")};
        given.Passive = passive;
        given.Security = security;
        given.Fingerprint = fingerprint;
        given.TempName = tempName;

        ConnectionDialog dialog(given);
        // Read before any widget is touched, so this compares the way into the widgets and back,
        // without an edit.
        const Job unchanged = dialog.job();
        QCOMPARE(unchanged.Passive, passive);
        QCOMPARE(unchanged.Security, security);
        QCOMPARE(unchanged.Fingerprint, fingerprint);
        QCOMPARE(unchanged.TempName, tempName);
        QCOMPARE(unchanged.Title, given.Title);
        QCOMPARE(unchanged.Password, given.Password);
        QCOMPARE(unchanged.Slots, given.Slots);

        // Every value changed by the user comes back.
        Child<QCheckBox>(dialog, "passiveBox")->setChecked(!passive);
        Child<QCheckBox>(dialog, "tempNameBox")->setChecked(!tempName);
        auto *combo = Child<QComboBox>(dialog, "securityCombo");
        // Moves on to the next choice and from the last back to the first, so each row ends on a
        // value other than the given one.
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
        auto *fingerprintEdit = Child<QLineEdit>(dialog, "fingerprintEdit");
        // An empty field gets the fingerprint in lower case, a filled one is cleared. The first
        // and third rows therefore also check that job() returns upper case.
        fingerprintEdit->setText(fingerprint.isEmpty() ? SomeFingerprint.toLower() : QString());
        const Job changed = dialog.job();
        QCOMPARE(changed.Passive, !passive);
        QCOMPARE(changed.TempName, !tempName);
        // Expects the same step as in the combo box: None becomes Explicit, Explicit becomes
        // Implicit, and Implicit goes back to None. This holds only while the box lists its three
        // entries in the order of the enum values.
        QCOMPARE(changed.Security, FtpSecurity((int(security) + 1) % 3));
        // In the third row the security ends at None, and the fingerprint is still expected in the
        // job: switching encryption off does not discard it.
        QCOMPARE(changed.Fingerprint, fingerprint.isEmpty() ? SomeFingerprint : QString());
        QCOMPARE(changed.Server, given.Server);
    }

    // The link settings come back as given and as changed; the fields keep to each key's range.
    void linkValuesRoundTrip_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("rateLimit");
        QTest::newRow("what absent keys mean") << 1 << 0 << 0;
        QTest::newRow("some of each") << 4 << 3 << 1024;
        // Connections and retries start at their highest values here, so the step of one further
        // in the test has to be cut back to the bound.
        QTest::newRow("upper bounds") << LinkLimits::MaxConnections << LinkLimits::MaxRetries << 1;
    }
    void linkValuesRoundTrip()
    {
        QFETCH(int, connections);
        QFETCH(int, retries);
        QFETCH(int, rateLimit);
        Job given;
        given.Title = QStringLiteral("Reports");
        given.Connections = connections;
        given.Retries = retries;
        given.RateLimit = rateLimit;
        ConnectionDialog dialog(given);
        // job() is asked anew for each comparison, so it has to be callable repeatedly and reflect
        // the widgets as they stand.
        QCOMPARE(dialog.job().Connections, connections);
        QCOMPARE(dialog.job().Retries, retries);
        QCOMPARE(dialog.job().RateLimit, rateLimit);

        auto *connectionsSpin = Child<QSpinBox>(dialog, "connectionsSpin");
        auto *retriesSpin = Child<QSpinBox>(dialog, "retriesSpin");
        auto *rateLimitSpin = Child<QSpinBox>(dialog, "rateLimitSpin");
        connectionsSpin->setValue(connections + 1);
        retriesSpin->setValue(retries + 1);
        rateLimitSpin->setValue(rateLimit + 512);
        // A spin box limits setValue() to its range. From 4 connections the step gives 5, or the
        // maximum if that is lower; from the maximum it stays there. The rate limit has no such
        // bound in these rows: 1024 becomes 1536.
        QCOMPARE(dialog.job().Connections, std::min(connections + 1, LinkLimits::MaxConnections));
        QCOMPARE(dialog.job().Retries, std::min(retries + 1, LinkLimits::MaxRetries));
        QCOMPARE(dialog.job().RateLimit, rateLimit + 512);
        // All three values lie below their range and are raised to its lower end: at least
        // LinkLimits::MinConnections connections, and 0 for retries and rate limit.
        connectionsSpin->setValue(0);
        retriesSpin->setValue(-1);
        rateLimitSpin->setValue(-1);
        QCOMPARE(dialog.job().Connections, LinkLimits::MinConnections);
        QCOMPARE(dialog.job().Retries, 0);
        QCOMPARE(dialog.job().RateLimit, 0);
        // At 0 the rate limit field shows words instead of a number, since 0 means that the speed
        // is not limited.
        QCOMPARE(rateLimitSpin->text(), QStringLiteral("No limit"));
        QCOMPARE(dialog.job().Title, given.Title);
    }

    void fingerprintFieldRefusesWhatIsNoFingerprint()
    {
        Job job;
        job.Security = FtpSecurity::Explicit;
        ConnectionDialog dialog(job);
        auto *edit = Child<QLineEdit>(dialog, "fingerprintEdit");
        QPushButton *ok = nullptr;
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == u"OK")
                ok = button;
        }
        QVERIFY(ok);

        // Typed key by key, because a line edit checks typed input against its validator, while
        // setText() would put the text in regardless. A refused character is left out and the
        // typing goes on: x, y, z, ! and g are dropped.
        QTest::keyClicks(edit, QStringLiteral("ab:cd:xyz!g"));
        QCOMPARE(edit->text(), QStringLiteral("ab:cd:")); // letters beyond f and signs are refused
        QVERIFY(!ok->isEnabled()); // half a fingerprint is not saved
        // The Test button is blocked along with OK, so an incomplete fingerprint is not used for a
        // connection either.
        QVERIFY(!Child<QPushButton>(dialog, "testButton")->isEnabled());

        edit->clear();
        // The full fingerprint already has 95 characters, so the two zeros after it find no room.
        QTest::keyClicks(edit, SomeFingerprint + QStringLiteral("00"));
        QCOMPARE(edit->text(), SomeFingerprint); // no more than 32 bytes
        QVERIFY(ok->isEnabled());

        edit->clear();
        QVERIFY(ok->isEnabled()); // empty: the system's trust
        QCOMPARE(dialog.job().Fingerprint, QString());
    }

    // The protocol and the SFTP values in and out; the FTP settings are kept but cannot be
    // changed for SFTP, the SFTP ones not for FTP; the passphrase goes with a key file; a port
    // left at the usual number follows a switch of the protocol (Test uses it too).
    void sftpValuesRoundTrip_data()
    {
        QTest::addColumn<JobProtocol>("protocol");
        QTest::addColumn<QString>("hostKey");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("switchedPort");
        // The last two columns are the port before and after the switch of the protocol: 21 turns
        // into 22 and 22 into 21, while 2222 and an empty port stay as they are.
        QTest::newRow("ftp") << JobProtocol::Ftp << QString() << QString() << QString() << "21" << "22";
        QTest::newRow("sftp, known_hosts, password")
            << JobProtocol::Sftp << QString() << QString() << QString() << "22" << "21";
        QTest::newRow("sftp, pinned, key with passphrase")
            << JobProtocol::Sftp << SomeHostKey << QStringLiteral("/home/anna/.ssh/id_ed25519") << QStringLiteral("geheim")
            << "2222" << "2222";
        // Here the key data belongs to the protocol not in use. It has to survive both opening the
        // dialog and switching to SFTP.
        QTest::newRow("ftp keeps the SFTP values")
            << JobProtocol::Ftp << SomeHostKey << QStringLiteral("/home/anna/.ssh/id_rsa") << QString() << "" << "";
    }
    void sftpValuesRoundTrip()
    {
        QFETCH(JobProtocol, protocol);
        QFETCH(QString, hostKey);
        QFETCH(QString, keyFile);
        QFETCH(QString, passphrase);
        QFETCH(QString, port);
        QFETCH(QString, switchedPort);
        Job given;
        given.Port = port;
        given.Title = QStringLiteral("Drop box");
        // The FTP values are set in each row, also in the SFTP ones, to show that they are carried
        // through while their widgets are disabled.
        given.Passive = true;
        given.Security = FtpSecurity::Explicit;
        given.Fingerprint = SomeFingerprint;
        given.Protocol = protocol;
        given.HostKey = hostKey;
        given.KeyFile = keyFile;
        given.KeyPassphrase = passphrase;
        ConnectionDialog dialog(given);
        const Job unchanged = dialog.job();
        QCOMPARE(unchanged.Protocol, protocol);
        QCOMPARE(unchanged.HostKey, hostKey);
        QCOMPARE(unchanged.KeyFile, keyFile);
        QCOMPARE(unchanged.KeyPassphrase, passphrase);
        QVERIFY(unchanged.Passive);
        QCOMPARE(unchanged.Security, FtpSecurity::Explicit);
        QCOMPARE(unchanged.Fingerprint, SomeFingerprint);
        QCOMPARE(unchanged.Port, port);

        const bool sftp = protocol == JobProtocol::Sftp;
        // The widget's name is the failure message, so a failing run tells which of the three is
        // in the wrong state.
        for (const char *ftpOnly : {"passiveBox", "securityCombo", "fingerprintEdit"})
            QVERIFY2(Child<QWidget>(dialog, ftpOnly)->isEnabled() == !sftp, ftpOnly);
        QCOMPARE(Child<QWidget>(dialog, "sftpGroup")->isEnabled(), sftp);
        // The passphrase needs both conditions: SFTP chosen and a key file named. Of the four rows
        // only the pinned one meets them at the start.
        QCOMPARE(Child<QWidget>(dialog, "passphraseEdit")->isEnabled(), sftp && !keyFile.isEmpty());
        QVERIFY(Child<QWidget>(dialog, "tempNameBox")->isEnabled());
        QVERIFY(Child<QPushButton>(dialog, "testButton")->isEnabled()); // the test speaks both

        // Switching the protocol over changes nothing else but a usual port.
        auto *combo = Child<QComboBox>(dialog, "protocolCombo");
        // The entry is looked up by its stored protocol value, so the order of the entries does
        // not matter here.
        combo->setCurrentIndex(combo->findData(int(sftp ? JobProtocol::Ftp : JobProtocol::Sftp)));
        const Job switched = dialog.job();
        QCOMPARE(switched.Protocol, sftp ? JobProtocol::Ftp : JobProtocol::Sftp);
        QCOMPARE(switched.HostKey, hostKey);
        QCOMPARE(switched.KeyFile, keyFile);
        QCOMPARE(switched.Security, FtpSecurity::Explicit);
        QCOMPARE(switched.Port, switchedPort);
        QCOMPARE(Child<QWidget>(dialog, "sftpGroup")->isEnabled(), !sftp);

        // A passphrase is dropped with its key file.
        Child<QLineEdit>(dialog, "keyFileEdit")->clear();
        QVERIFY(!Child<QWidget>(dialog, "passphraseEdit")->isEnabled());
        QCOMPARE(dialog.job().KeyPassphrase, QString());
    }

    void hostKeyFieldRefusesWhatIsNoFingerprint_data()
    {
        // Typed is what the keys send, shown what the field accepts of it, and stored what job()
        // returns. Shown and stored differ where the text is incomplete or carries padding.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("okEnabled");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty: known_hosts") << "" << "" << true << "";
        QTest::newRow("whole") << SomeHostKey << SomeHostKey << true << SomeHostKey;
        // The closing "=" may be typed and stays visible, but the job gets the form without it, so
        // one key has one spelling in the settings.
        QTest::newRow("with padding") << SomeHostKey + u'=' << SomeHostKey + u'=' << true << SomeHostKey;
        // 20 characters are the prefix and 13 of the 43 hash characters. Such a part blocks OK,
        // and job() returns an empty host key instead of the fragment.
        QTest::newRow("half") << SomeHostKey.left(20) << SomeHostKey.left(20) << false << "";
        QTest::newRow("other characters refused") << "SHA256:ab-c!d" << "SHA256:abcd" << false << "";
        QTest::newRow("not beyond the hash") << SomeHostKey + QStringLiteral("AAAA") << SomeHostKey << true << SomeHostKey;
        // The text has to begin with SHA256:, so M is refused and so is each character after it.
        // The field stays empty, which is a valid state, and OK remains enabled.
        QTest::newRow("no other prefix") << "MD5:ab" << "" << true << "";
    }
    void hostKeyFieldRefusesWhatIsNoFingerprint()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, okEnabled);
        QFETCH(QString, stored);
        Job job;
        job.Protocol = JobProtocol::Sftp;
        ConnectionDialog dialog(job);
        auto *edit = Child<QLineEdit>(dialog, "hostKeyEdit");
        // Key events are sent one at a time, so the field judges each character against what it
        // has accepted so far.
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), shown);
        QCOMPARE(OkButton(dialog)->isEnabled(), okEnabled);
        QCOMPARE(dialog.job().HostKey, stored);
    }

    void keyFilePickerFillsTheField()
    {
        QTemporaryDir dir;
        // The file is really created, so that the picker can accept it as an existing one. The
        // older key named in the job does not exist; only its folder matters, as the place where
        // the picker opens.
        const QString key = dir.filePath(QStringLiteral("id_ed25519"));
        QFile file(key);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Job job;
        job.Protocol = JobProtocol::Sftp;
        job.KeyFile = dir.filePath(QStringLiteral("older_key"));
        ConnectionDialog dialog(job);
        dialog.show();
        Child<QPushButton>(dialog, "keyFileButton")->click();
        auto *picker = Child<QFileDialog>(dialog, "keyFilePicker");
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, which would make equal folders differ as text.
        QCOMPARE(QDir(picker->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        picker->selectFile(key);
        // QFileDialog::accept() is protected, so it is called by name through the meta-object
        // system. The call fails the test if no such slot is found.
        QVERIFY(QMetaObject::invokeMethod(picker, "accept"));
        QCOMPARE(Child<QLineEdit>(dialog, "keyFileEdit")->text(), key);
        QCOMPARE(dialog.job().KeyFile, key);
        QVERIFY(Child<QWidget>(dialog, "passphraseEdit")->isEnabled());
    }

    void testLogsInAndReportsAWrongPassword_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<bool>("rightPassword");
        QTest::newRow("active, right password") << false << true;
        QTest::newRow("passive, right password") << true << true;
        QTest::newRow("passive, wrong password") << true << false;
    }

    void testLogsInAndReportsAWrongPassword()
    {
        QFETCH(bool, passive);
        QFETCH(bool, rightPassword);
        FtpTestServer server;
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        Job job = ActiveJobOn(server, QStringLiteral("Test job"), QString());
        if (!rightPassword)
            job.Password = QStringLiteral("wrong");
        ConnectionDialog dialog(job);
        // The mode is set in the widget and not in the job, so the test run has to use what the
        // dialog shows at the moment of the click.
        Child<QCheckBox>(dialog, "passiveBox")->setChecked(passive);
        dialog.show();

        auto *testButton = Child<QPushButton>(dialog, "testButton");
        testButton->click();
        // Checked directly after the click, before the event loop runs again: the button has to be
        // locked at once, or a second click could start another test.
        QVERIFY(!testButton->isEnabled());
        QVERIFY(dialog.isTesting());
        QVERIFY(WaitForTestResult(dialog));

        const QString status = Child<QLabel>(dialog, "statusLabel")->text();
        const QString log = Child<QPlainTextEdit>(dialog, "testLog")->toPlainText();
        QVERIFY2(status.startsWith(rightPassword ? u"Test passed" : u"Test failed"), qPrintable(status));
        // Expected in both outcomes: after a refused login the session is also ended with QUIT and
        // not just dropped.
        QVERIFY2(log.contains(QStringLiteral("> QUIT")), qPrintable(log));
        // In the failing row this looks for the word "wrong", so neither the commands nor the
        // server's replies in the log may contain it.
        QVERIFY2(!log.contains(job.Password), qPrintable(log)); // the password is shown masked only
        if (!rightPassword)
            QVERIFY2(status.contains(QStringLiteral("Login failed")), qPrintable(status));
    }

    void closingTheDialogEndsATestUnderWay()
    {
        QTcpServer silent; // takes the connection and never greets
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Job job;
        job.Server = QStringLiteral("127.0.0.1");
        job.Port = QString::number(silent.serverPort());
        ConnectionDialog dialog(job);
        dialog.show();
        Child<QPushButton>(dialog, "testButton")->click();
        QVERIFY(dialog.isTesting());
        // Waits until the connection has really arrived, so that closing the dialog interrupts a
        // test that is waiting for the greeting and not one still connecting.
        QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 2000));
        dialog.reject();
        // No event loop runs between the two lines, so reject() itself has to end the test before
        // it returns.
        QVERIFY(!dialog.isTesting());
        QTcpSocket *caller = silent.nextPendingConnection();
        // Seen from the server's side: the socket leaves the connected state only when the
        // dialog's end has been closed, not merely forgotten.
        QVERIFY(QTest::qWaitFor([&] { return caller->state() != QAbstractSocket::ConnectedState; }, 2000));
    }

    void testFailsWhenNobodyListens()
    {
        Job job;
        job.Server = QStringLiteral("127.0.0.1");
        job.Port = QStringLiteral("1"); // nothing listens on port 1
        job.Username = QStringLiteral("u");
        job.Password = QStringLiteral("p");
        ConnectionDialog dialog(job);
        // The dialog is not shown in this test; a click() on an enabled button works all the same.
        Child<QPushButton>(dialog, "testButton")->click();
        QVERIFY(WaitForTestResult(dialog));
        const QString status = Child<QLabel>(dialog, "statusLabel")->text();
        QVERIFY2(status.contains(QStringLiteral("Connect failed")), qPrintable(status));
    }

    // A server whose certificate nobody trusts: Test fails on it and shows it; Yes pins it, and
    // the next Test logs in. No leaves the field empty.
    void untrustedCertificateIsOfferedForTrust_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("trust");
        QTest::newRow("explicit, trusted") << QStringLiteral("explicit") << true;
        QTest::newRow("implicit, trusted") << QStringLiteral("implicit") << true;
        QTest::newRow("explicit, not trusted") << QStringLiteral("explicit") << false;
    }

    void untrustedCertificateIsOfferedForTrust()
    {
        QFETCH(QString, mode);
        QFETCH(bool, trust);
        // Holds the certificate files the server uses. Being declared first, it is destroyed last,
        // after the server and the dialog.
        QTemporaryDir folder;
        const TestCertificate certificate =
            MakeTestCertificate(folder.path(), QStringLiteral("server"), QStringLiteral("127.0.0.1"));
        QVERIFY(certificate.isValid());
        FtpTestServer server(QStringLiteral("tester"), QStringLiteral("s3cret-pw"),
                             FtpsServerArguments(certificate, mode));
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        Job job = ActiveJobOn(server, QStringLiteral("TLS job"), QString());
        ConnectionDialog dialog(job);
        auto *combo = Child<QComboBox>(dialog, "securityCombo");
        // The dialog has to speak the same mode as the server: entry 1 is explicit and entry 2
        // implicit encryption.
        combo->setCurrentIndex(mode == u"explicit" ? 1 : 2);
        Child<QCheckBox>(dialog, "passiveBox")->setChecked(true);
        dialog.show();

        QString question;
        // Armed before the click, since the box can open at any time once the test is running.
        AnswerNextBox(trust, &question);
        Child<QPushButton>(dialog, "testButton")->click();
        QVERIFY(WaitForTestResult(dialog));
        // The box may open only after the test has been reported as ended, so its text gets a wait
        // of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!question.isEmpty(), 5000);
        QVERIFY2(question.contains(certificate.fingerprint), qPrintable(question));
        QVERIFY(question.contains(QStringLiteral("127.0.0.1")));
        QVERIFY(question.contains(QStringLiteral("Do you trust this certificate")));
        const QString log = Child<QPlainTextEdit>(dialog, "testLog")->toPlainText();
        // The log has to name the failure and show the fingerprint too, so that it can be read
        // there apart from the question.
        QVERIFY2(log.contains(QStringLiteral("failed")) && log.contains(certificate.fingerprint), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("> USER"))); // nothing of the account went out

        auto *fingerprintEdit = Child<QLineEdit>(dialog, "fingerprintEdit");
        if (!trust) {
            QCOMPARE(fingerprintEdit->text(), QString());
            return;
        }
        // Yes writes the fingerprint into the field, and job() returns it from there. It is kept
        // only if the caller takes over the job.
        QCOMPARE(fingerprintEdit->text(), certificate.fingerprint);
        QCOMPARE(dialog.job().Fingerprint, certificate.fingerprint);

        // No answer is armed for this second run: with the certificate pinned, no question is
        // expected.
        Child<QPushButton>(dialog, "testButton")->click();
        QVERIFY(WaitForTestResult(dialog));
        const QString status = Child<QLabel>(dialog, "statusLabel")->text();
        QVERIFY2(status.startsWith(u"Test passed"), qPrintable(status));
    }

    // SFTP: a pinned host key logs in. An unknown one (nothing pinned, an empty known_hosts) fails
    // the test before the account goes out and is shown with its type and fingerprint; Yes pins
    // it, and the next Test logs in. No leaves the field empty. known_hosts is never written.
    void sftpHostKeyIsOfferedForTrust_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("trust");
        // In the pinned row no question comes up, so its trust value is not used.
        QTest::newRow("pinned") << true << false;
        QTest::newRow("unknown, trusted") << false << true;
        QTest::newRow("unknown, not trusted") << false << false;
    }

    void sftpHostKeyIsOfferedForTrust()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, trust);
        // Created first and destroyed last, so the empty known_hosts is in place for as long as
        // the server and the dialog exist.
        const EmptyKnownHostsHome home;
        SftpTestServer server;
        QVERIFY2(server.port() != 0, qPrintable(server.errorText()));
        // Without a pinned fingerprint the job's host key is empty, which leaves known_hosts as
        // the only source of trust.
        const Job job = SftpJobOn(server, pinned ? server.hostKey().fingerprint : QString());
        ConnectionDialog dialog(job);
        dialog.show();
        auto *testButton = Child<QPushButton>(dialog, "testButton");
        auto *status = Child<QLabel>(dialog, "statusLabel");
        QVERIFY(testButton->isEnabled());

        QString question;
        // With a pinned key no box opens, and the polling for one would go on into the tests after
        // this.
        if (!pinned)
            AnswerNextBox(trust, &question);
        testButton->click();
        QVERIFY(WaitForTestResult(dialog));
        if (pinned) {
            QVERIFY2(status->text().startsWith(u"Test passed"), qPrintable(status->text()));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!question.isEmpty(), 5000);
        QVERIFY2(question.contains(QStringLiteral("ssh-ed25519")) && question.contains(server.hostKey().fingerprint)
                     && question.contains(QStringLiteral("127.0.0.1")),
                 qPrintable(question));
        const QString log = Child<QPlainTextEdit>(dialog, "testLog")->toPlainText();
        // The failure has to come from the host key check, before a line with the user name
        // appears in the log.
        QVERIFY2(log.contains(QStringLiteral("failed")) && !log.contains(QStringLiteral("> USER")), qPrintable(log));

        auto *hostKeyEdit = Child<QLineEdit>(dialog, "hostKeyEdit");
        // Yes puts the server's fingerprint into the field, No leaves it empty; the job has to
        // agree with the field in both cases.
        QCOMPARE(hostKeyEdit->text(), trust ? server.hostKey().fingerprint : QString());
        QCOMPARE(dialog.job().HostKey, hostKeyEdit->text());
        // Yes stores the key in the job alone. Size 0 shows that nothing was added to known_hosts.
        QCOMPARE(QFileInfo(home.knownHostsPath()).size(), 0);
        if (!trust)
            return;
        testButton->click();
        QVERIFY(WaitForTestResult(dialog));
        QVERIFY2(status->text().startsWith(u"Test passed"), qPrintable(status->text()));
    }

    // The mail security widgets show the mail controls and hand the user's choice to them.
    void mailSecurityMirrorsTheControls()
    {
        QTemporaryDir folder;
        MailSender mail;
        // The settings file does not exist, so the controls start with their defaults: no
        // encryption, which also keeps the fingerprint field disabled.
        MailControls controls(SettingsFile(folder.filePath(QStringLiteral("tarvex.ini"))));
        MailSecurityBox box(controls, mail);
        auto *combo = Child<QComboBox>(box, "mailSecurityCombo");
        auto *edit = Child<QLineEdit>(box, "mailFingerprintEdit");
        QCOMPARE(combo->currentData().toInt(), int(MailSecurity::None));
        QVERIFY(!edit->isEnabled());

        // From the controls to the widgets: a value set in code has to appear in the box without
        // any further call.
        controls.setSecurity(MailSecurity::StartTls);
        QCOMPARE(combo->currentData().toInt(), int(MailSecurity::StartTls));
        QVERIFY(edit->isEnabled());
        controls.setFingerprint(SomeFingerprint);
        QCOMPARE(edit->text(), SomeFingerprint);

        // The opposite way, from the widget to the controls. The entry is found by its stored
        // value, not by its position.
        combo->setCurrentIndex(combo->findData(int(MailSecurity::Tls)));
        QCOMPARE(controls.security(), MailSecurity::Tls);

        // Select all and Backspace clear the field the way a user does. A line edit reports typed
        // changes with textEdited(), which setText() and clear() do not send.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QStringLiteral("ab:cd"));
        QCOMPARE(controls.fingerprint(), QString()); // cleared, and half a fingerprint is not taken
        // Goes on after the five characters "ab:cd" already in the field, so the text is complete
        // with the last key. Only then do the controls take it, in upper case.
        QTest::keyClicks(edit, SomeFingerprint.mid(5).toLower());
        QCOMPARE(controls.fingerprint(), SomeFingerprint);
        // The mail setup is what leaves the controls for sending, so the fingerprint has to arrive
        // there too.
        QCOMPARE(controls.toMailSetup().Fingerprint, SomeFingerprint);
    }

    void testMailOnARefusedCertificateOffersTrust_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }

    void testMailOnARefusedCertificateOffersTrust()
    {
        QFETCH(bool, trust);
        QTemporaryDir folder;
        const TestCertificate made = MakeTestCertificate(folder.path(), QStringLiteral("mail"));
        const QSslCertificate certificate = CertificateIn(made);
        QVERIFY(!certificate.isNull());
        MailSender mail;
        MailControls controls(SettingsFile(folder.filePath(QStringLiteral("tarvex.ini"))));
        // The server name is needed because the question has to tell the user whose certificate is
        // being judged.
        controls.setText(MailField::SMTPServer, QStringLiteral("mail.example.org"));
        controls.setSecurity(MailSecurity::Tls);
        MailSecurityBox box(controls, mail);
        box.show();

        QString question;
        AnswerNextBox(trust, &question);
        // The signal is sent by hand in place of a real test mail. The answer is armed beforehand,
        // because a directly connected slot may open the box before this line returns.
        Q_EMIT mail.testMailCertificateRejected(certificate);
        QTRY_VERIFY_WITH_TIMEOUT(!question.isEmpty(), 5000);
        QVERIFY(question.contains(QStringLiteral("mail.example.org")));
        QVERIFY(question.contains(made.fingerprint));
        // Both places are compared: the controls, which hold the value, and the field that mirrors
        // it. After No both stay empty.
        QCOMPARE(controls.fingerprint(), trust ? made.fingerprint : QString());
        QCOMPARE(Child<QLineEdit>(box, "mailFingerprintEdit")->text(), trust ? made.fingerprint : QString());
    }

    // Each connection setting has its topic in both languages, and no link of the file points
    // to a topic that is not there.
    void helpHasATopicForEverySetting()
    {
        // The path is built from the environment variable TARVEX_SOURCE_DIR. If that is not set,
        // the file is not found and the test fails at the next line.
        QFile file(qEnvironmentVariable("TARVEX_SOURCE_DIR") + QStringLiteral("/tarvex/ui/help/tarvex.hlp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        for (const char *topic : {"passive", "security", "trust", "tempname", "sizecheck", "mailsecurity", "sftp", "hostkey",
                                  "connections", "retries", "ratelimit"}) {
            // Topic names carry a language prefix, so "passive" has to exist as e_passive and
            // d_passive. The 11 topics make 22 anchors.
            for (const char *language : {"e_", "d_"}) {
                const QString anchor = QString::fromLatin1(language) + QString::fromLatin1(topic);
                QVERIFY2(HasAnchor(html, anchor), qPrintable(anchor));
            }
        }
        // Matches only links within the file, those beginning with "#", and captures the name
        // after it. Links to other places are not checked.
        const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
        for (const QRegularExpressionMatch &match : link.globalMatch(html))
            QVERIFY2(HasAnchor(html, match.captured(1)), qPrintable(match.captured(1)));
    }

    void germanTexts()
    {
        // Set before the dialog is built, since its texts are expected in German from the start.
        qputenv("LANG", QByteArrayLiteral("de_DE.UTF-8"));
        ConnectionDialog dialog(Job{});
        QCOMPARE(Child<QPushButton>(dialog, "testButton")->text(), QStringLiteral("&Testen"));
        QVERIFY(Child<QCheckBox>(dialog, "passiveBox")->text().contains(QStringLiteral("Passiver Modus")));
        // The text is read by position, so SFTP has to stay the second entry of the list.
        QCOMPARE(Child<QComboBox>(dialog, "protocolCombo")->itemText(1), QStringLiteral("SFTP (Dateiübertragung über SSH)"));
        QCOMPARE(Child<QLineEdit>(dialog, "keyFileEdit")->placeholderText(), QStringLiteral("leer: mit dem Passwort anmelden"));
        QCOMPARE(Child<QGroupBox>(dialog, "linkGroup")->title(), QStringLiteral("Langsame oder unzuverlässige Verbindungen"));
        // A default job has no rate limit, so the field shows its words for 0 in German.
        QCOMPARE(Child<QSpinBox>(dialog, "rateLimitSpin")->text(), QStringLiteral("Keine Grenze"));
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestConnectionDialog)
#include "tst_connectiondialog.moc"
