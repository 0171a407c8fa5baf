// The connection dialog and the mail security choice on the offscreen platform: the job's four
// connection values in and out, the fingerprint field's rule, the Test button against a real
// pyftpdlib server, and the certificate trust flow.
#include "connectiondialog.h"
#include "ftptestserver.h"
#include "helpwindow.h"
#include "serverjob.h"
#include "userdialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString SomeFingerprint = QStringLiteral(
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");

template <typename T> T *Child(const QWidget &parent, const char *name)
{
    T *child = parent.findChild<T *>(QString::fromLatin1(name));
    if (!child)
        qFatal("no child %s", name);
    return child;
}

// Waits until the dialog's test has ended and its result is shown.
bool WaitForTestResult(const ConnectionDialog &dialog)
{
    QPushButton *test = Child<QPushButton>(dialog, "testButton");
    return QTest::qWaitFor([&] { return !dialog.isTesting() && test->isEnabled(); }, 20000);
}

} // namespace

class TestConnectionDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        qputenv("LANG", QByteArrayLiteral("en_US.UTF-8"));
    }

    void cleanup()
    {
        UserDialogs::SetResponder({});
    }

    void jobValuesRoundTrip_data()
    {
        QTest::addColumn<bool>("passive");
        QTest::addColumn<FtpSecurity>("security");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("tempName");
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
        given.Title = QStringLiteral("Reports");
        given.Server = QStringLiteral("ftp.example.org");
        given.Password = QStringLiteral("pw");
        given.Slots = {QStringLiteral("10:05")};
        given.Passive = passive;
        given.Security = security;
        given.Fingerprint = fingerprint;
        given.TempName = tempName;

        ConnectionDialog dialog(given);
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
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
        auto *fingerprintEdit = Child<QLineEdit>(dialog, "fingerprintEdit");
        fingerprintEdit->setText(fingerprint.isEmpty() ? SomeFingerprint.toLower() : QString());
        const Job changed = dialog.job();
        QCOMPARE(changed.Passive, !passive);
        QCOMPARE(changed.TempName, !tempName);
        QCOMPARE(changed.Security, FtpSecurity((int(security) + 1) % 3));
        QCOMPARE(changed.Fingerprint, fingerprint.isEmpty() ? SomeFingerprint : QString());
        QCOMPARE(changed.Server, given.Server);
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

        QTest::keyClicks(edit, QStringLiteral("ab:cd:xyz!g"));
        QCOMPARE(edit->text(), QStringLiteral("ab:cd:")); // letters beyond f and signs are refused
        QVERIFY(!ok->isEnabled()); // half a fingerprint is not saved
        QVERIFY(!Child<QPushButton>(dialog, "testButton")->isEnabled());

        edit->clear();
        QTest::keyClicks(edit, SomeFingerprint + QStringLiteral("00"));
        QCOMPARE(edit->text(), SomeFingerprint); // no more than 32 bytes
        QVERIFY(ok->isEnabled());

        edit->clear();
        QVERIFY(ok->isEnabled()); // empty: the system's trust
        QCOMPARE(dialog.job().Fingerprint, QString());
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
        Child<QCheckBox>(dialog, "passiveBox")->setChecked(passive);
        dialog.show();

        auto *testButton = Child<QPushButton>(dialog, "testButton");
        testButton->click();
        QVERIFY(!testButton->isEnabled());
        QVERIFY(dialog.isTesting());
        QVERIFY(WaitForTestResult(dialog));

        const QString status = Child<QLabel>(dialog, "statusLabel")->text();
        const QString log = Child<QPlainTextEdit>(dialog, "testLog")->toPlainText();
        QVERIFY2(status.startsWith(rightPassword ? u"Test passed" : u"Test failed"), qPrintable(status));
        QVERIFY2(log.contains(QStringLiteral("> QUIT")), qPrintable(log));
        QVERIFY2(!log.contains(job.Password), qPrintable(log)); // the password is shown masked only
        if (!rightPassword)
            QVERIFY2(status.contains(QStringLiteral("Login failed")), qPrintable(status));
    }

    void testFailsWhenNobodyListens()
    {
        Job job;
        job.Server = QStringLiteral("127.0.0.1");
        job.Port = QStringLiteral("1"); // nothing listens on port 1
        job.Username = QStringLiteral("u");
        job.Password = QStringLiteral("p");
        ConnectionDialog dialog(job);
        Child<QPushButton>(dialog, "testButton")->click();
        QVERIFY(WaitForTestResult(dialog));
        const QString status = Child<QLabel>(dialog, "statusLabel")->text();
        QVERIFY2(status.contains(QStringLiteral("Connect failed")), qPrintable(status));
    }

    // Each connection setting has its topic in both languages, and no link of the file points
    // to a topic that is not there.
    void helpHasATopicForEverySetting()
    {
        QFile file(qEnvironmentVariable("TARVEX_SOURCE_DIR") + QStringLiteral("/tarvex/ui/help/tarvex.hlp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        for (const char *topic : {"passive", "security", "trust", "tempname", "sizecheck", "mailsecurity"}) {
            for (const char *language : {"e_", "d_"}) {
                const QString anchor = QString::fromLatin1(language) + QString::fromLatin1(topic);
                QVERIFY2(HasAnchor(html, anchor), qPrintable(anchor));
            }
        }
        const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
        for (const QRegularExpressionMatch &match : link.globalMatch(html))
            QVERIFY2(HasAnchor(html, match.captured(1)), qPrintable(match.captured(1)));
    }

    void germanTexts()
    {
        qputenv("LANG", QByteArrayLiteral("de_DE.UTF-8"));
        ConnectionDialog dialog(Job{});
        QCOMPARE(Child<QPushButton>(dialog, "testButton")->text(), QStringLiteral("&Testen"));
        QVERIFY(Child<QCheckBox>(dialog, "passiveBox")->text().contains(QStringLiteral("Passiver Modus")));
    }
};

QTEST_MAIN(TestConnectionDialog)
#include "tst_connectiondialog.moc"
