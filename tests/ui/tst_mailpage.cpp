// The Error-mail tab of the main window: it shows the stored mail settings and saves every edit.
#include "tests/ui/mainwindowfixture.h"
#include "ui/mailpage.h"

#include <QComboBox>
#include <QPlainTextEdit>


// Checks the mail settings in both directions: values in a settings file have to appear in the
// widgets, and a change in a widget has to be in the file at once, with no save command in
// between. The file is written before the first widget is looked up, because the window is
// expected to show its values without a reload. Saves are read back through a new SettingsFile on
// the same path, so that the checks see what was stored and not what the window holds.
class TestMailPage : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpWindowTest(); }
    void cleanup() { tearDownWindowTest(); }

    void mailTabShowsAndSavesTheSettings()
    {
        // The keys body-1 and body-2 are the lines of one text, so the body edit has to show them
        // joined by a line break.
        WriteFile(settingsPath(), "[SMTPSettings]\nHost=mail.example.org\nPort=2525\nauthtype=1\n"
                                  "[MailSettings]\nsendto=a@example.org\nbody-1=first\nbody-2=second\nenabled=1\n");
        QCOMPARE(edit("smtpServerEdit")->text(), QStringLiteral("mail.example.org"));
        QCOMPARE(edit("smtpPortEdit")->text(), QStringLiteral("2525"));
        QCOMPARE(child<QComboBox>(QStringLiteral("authTypeCombo"))->currentIndex(), 1);
        QCOMPARE(edit("sendToEdit")->text(), QStringLiteral("a@example.org"));
        // The file has no subject key, so this is the default subject.
        QCOMPARE(edit("subjectEdit")->text(), QStringLiteral("Tarvex (error-mail)"));
        QCOMPARE(child<QPlainTextEdit>(QStringLiteral("bodyEdit"))->toPlainText(), QStringLiteral("first\nsecond"));
        QCOMPARE(box("mailEnabledBox")->checkState(), Qt::Checked);
        QVERIFY(group("mailGroup")->isEnabled());
        QVERIFY(button("testMailButton")->isEnabled());

        edit("replyToEdit")->setText(QStringLiteral("tarvex@example.org"));
        QCOMPARE(SettingsFile(settingsPath()).LoadMailSetup().replyto, QStringLiteral("tarvex@example.org"));
        edit("smtpServerEdit")->clear();
        // Without a host the box takes its third state, neither on nor off, and the mail group is
        // locked.
        QCOMPARE(box("mailEnabledBox")->checkState(), Qt::PartiallyChecked);
        QVERIFY(!group("mailGroup")->isEnabled());
        QVERIFY(SettingsFile(settingsPath()).LoadMailSetup().Host.isEmpty());
        edit("smtpServerEdit")->setText(QStringLiteral("mail.example.org"));
        // A new host unlocks the box but does not bring back the earlier enabled=1; mail stays off
        // until the box is ticked again.
        QCOMPARE(box("mailEnabledBox")->checkState(), Qt::Unchecked);
        box("mailEnabledBox")->setChecked(true);
        QVERIFY(SettingsFile(settingsPath()).LoadMailSetup().enabled);
    }

    // The tab holds the mail's security choice; it shows and saves the stored keys.
    void mailTabShowsAndSavesTheSecurity()
    {
        WriteFile(settingsPath(), "[SMTPSettings]\nHost=mail.example.org\nPort=587\nSecurity=starttls\n");
        auto *security = child<QComboBox>(QStringLiteral("mailSecurityCombo"));
        // The entries carry the MailSecurity value as item data, so the check does not depend on
        // their order in the list.
        QCOMPARE(security->currentData().toInt(), int(MailSecurity::StartTls));
        security->setCurrentIndex(security->findData(int(MailSecurity::Tls)));
        QCOMPARE(SettingsFile(settingsPath()).LoadMailSetup().Security, MailSecurity::Tls);
    }
};

QTEST_MAIN(TestMailPage)
#include "tst_mailpage.moc"
