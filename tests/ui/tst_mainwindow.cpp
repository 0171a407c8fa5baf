// The main window as a whole on the offscreen platform: its start state, place and captions in
// both languages, the commands Help, Info and Exit and the close box, the note on an older
// global schedule, and the two log tabs.
#include "common/ui/aboutbox.h"
#include "engine/jobrunner.h"
#include "engine/scheduler.h"
#include "mail/mailsender.h"
#include "tests/support/unprivileged.h"
#include "tests/ui/mainwindowfixture.h"
#include "ui/helpwindow.h"
#include "ui/programinfo.h"

#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>


// Drives one main window at a time through the fixture's lookup helpers and compares widgets,
// timers, stored settings and dialogs with fixed expectations. Whatever the window takes in while
// it is built, such as the settings file, the language or a read-only folder, is prepared before
// the first call of window(); later calls reach the same window. Dialogs do not wait for a user:
// m_answer supplies the reply to a question, m_requests keeps what was asked or shown, and
// m_terminated records that the program would have ended.
class TestMainWindow : public QObject, private MainWindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row too, so the rows of a test do not share
    // a set-up.
    void init() { setUpWindowTest(); }
    void cleanup() { tearDownWindowTest(); }

    void startState()
    {
        MainWindow &w = window();
        QVERIFY(!button("insertButton")->isEnabled());
        QVERIFY(!button("deleteButton")->isEnabled());
        QVERIFY(!button("logfileButton")->isEnabled());
        QVERIFY(radio("fileRadio")->isChecked());
        QVERIFY(box("enabledBox")->isChecked());
        // The window is not shown yet, so isVisible would be false for every widget; isVisibleTo
        // only looks at the way up to the source group.
        QVERIFY(!box("subfoldersBox")->isVisibleTo(group("sourceGroup")));
        QCOMPARE(edit("portEdit")->text(), QStringLiteral("21"));
        QCOMPARE(label("sourceLabel")->text(), QStringLiteral("<blank>"));
        QCOMPARE(edit("passwordEdit")->echoMode(), QLineEdit::Password);
        // A day in steps of 5 minutes has 24 * 60 / 5 = 288 slots. The index times 5 gives the
        // minute of the day: the last one, 287, is minute 1435, or 23:55.
        QCOMPARE(slotList()->count(), 288);
        QCOMPARE(slotList()->item(0)->text(), QStringLiteral("00:00"));
        QCOMPARE(slotList()->item(287)->text(), QStringLiteral("23:55"));
        QCOMPARE(jobList()->columnCount(), 3);
        QCOMPARE(jobList()->topLevelItemCount(), 0);
        QVERIFY(child<QTimer>(QStringLiteral("statusTimer"))->isActive());
        QCOMPARE(child<QTimer>(QStringLiteral("statusTimer"))->interval(), 500);
        // Without a settings file the scheduler switch is on, so its timer runs.
        QVERIFY(box("schedulerSwitchBox")->isChecked());
        QVERIFY(w.service().scheduler().tickTimer().isActive());
        QVERIFY(action("schedulerAction")->isChecked());
        QVERIFY(!w.service().mail().stepGapTimer().isActive());
        QVERIFY(!action("restoreAction")->isEnabled());
        QCOMPARE(child<QProgressBar>(QStringLiteral("countdownBar"))->minimum(), 1);
        QCOMPARE(child<QProgressBar>(QStringLiteral("countdownBar"))->maximum(), 300);
        // The title is built from the running version, so a new version number needs no change
        // here.
        QCOMPARE(w.windowTitle(), WindowTitleFor(ProgramVersion()));
        QCOMPARE(child<QTabWidget>(QStringLiteral("tabs"))->currentIndex(), 0);
        // Building the window with its default values must not create a settings file. This has to
        // be checked before anything is saved.
        QVERIFY(!QFile::exists(settingsPath()));

        // The item positions below are only meaningful once the list has been laid out at its real
        // size, hence the wait for the exposed window.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The schedule list shows its slots in two columns.
        const QRect first = slotList()->visualItemRect(slotList()->item(0));
        const QRect second = slotList()->visualItemRect(slotList()->item(1));
        QCOMPARE(second.top(), first.top());
        QVERIFY(second.left() > first.left());
        // Items 0 and 1 share the first row, so item 2 has to open the second one. With three
        // columns it would still be level with the first.
        QVERIFY(slotList()->visualItemRect(slotList()->item(2)).top() > first.top());
    }

    void mainWindowIsCentredWhenShown()
    {
        MainWindow &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The frame's centre is compared with that of the area left free by panels, not with that
        // of the whole screen.
        const QPoint offset = w.frameGeometry().center() - w.screen()->availableGeometry().center();
        // The tolerance is the sum of both distances: an offset of (1, -2) gives 3 and passes, (3,
        // 2) gives 5 and fails with the offset in the message.
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    void captions_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("de") << "de";
    }
    void captions()
    {
        QFETCH(QString, language);
        // The language has to be set before window() is called for the first time, as the window
        // is then built with its captions in that language.
        UseLanguage(language);
        MainWindow &w = window();
        const bool de = language == u"de";
        // QCOMPARE returns from the lambda only, so after a wrong caption the remaining ones are
        // still compared. The failure is reported at the line inside the lambda; the actual and
        // expected texts tell which caption it was. The conversion from UTF-8 is needed for the
        // umlauts in the German texts.
        const auto expect = [de](const QString &actual, const char *english, const char *german) {
            QCOMPARE(actual, QString::fromUtf8(de ? german : english));
        };
        // Only the end of the title is compared, since the part before it is not a matter of
        // language.
        QVERIFY(w.windowTitle().endsWith(de ? QStringLiteral(" - Auslieferungstool")
                                            : QStringLiteral(" - distribution tool")));
        expect(child<QMenu>(QStringLiteral("fileMenu"))->title(), "F&ile", "Date&i");
        expect(action("exitAction")->text(), "&Exit", "B&eenden");
        expect(child<QMenu>(QStringLiteral("helpMenu"))->title(), "&Help", "&Hilfe");
        expect(action("helpAction")->text(), "Tarvex-&Help", "Tarvex-&Hilfe");
        expect(action("aboutAction")->text(), "Inf&o...", "Inf&o...");
        expect(child<QTabWidget>(QStringLiteral("tabs"))->tabText(0), "Jobs", "Aufgaben");
        expect(child<QTabWidget>(QStringLiteral("tabs"))->tabText(1), "FTP-Log", "FTP-Log");
        expect(child<QTabWidget>(QStringLiteral("tabs"))->tabText(2), "Error-mail", "Fehler-Mail");
        expect(child<QTabWidget>(QStringLiteral("tabs"))->tabText(3), "SMTP-Log", "SMTP-Log");
        expect(group("sourceGroup")->title(), "Source", "Quelle");
        expect(label("titleLabel")->text(), "&Job-Title:", "&Job-Titel:");
        expect(radio("fileRadio")->text(), "File", "Datei");
        expect(radio("folderRadio")->text(), "Folder", "Ordner");
        expect(label("sourceLabel")->text(), "<blank>", "<leer>");
        expect(box("subfoldersBox")->text(), "Including subfolders", "Unterordner einbeziehen");
        expect(box("deleteSourceBox")->text(), "Delete Source", "Quelle löschen");
        expect(box("enabledBox")->text(), "Enabled", "Aktiviert");
        expect(button("selectButton")->text(), "Select", "Wählen");
        expect(group("destinationGroup")->title(), "Destination", "Ziel");
        expect(label("serverLabel")->text(), "&Server:", "&Server:");
        expect(label("portLabel")->text(), "Po&rt:", "Po&rt:");
        expect(label("usernameLabel")->text(), "&Username:", "Ben&utzername:");
        expect(label("passwordLabel")->text(), "&Password:", "&Passwort:");
        expect(label("folderLabel")->text(), "F&older:", "&Ordner:");
        expect(group("scheduleGroup")->title(), "Scheduler", "Scheduler");
        expect(group("actionsGroup")->title(), "Actions", "Aktionen");
        expect(button("insertButton")->text(), "Insert", "Einfügen");
        expect(button("deleteButton")->text(), "Delete", "Löschen");
        expect(button("logfileButton")->text(), "Logfile", "Protokoll");
        expect(jobList()->headerItem()->text(0), "Job", "Job");
        expect(jobList()->headerItem()->text(1), "Source", "Quelle");
        expect(jobList()->headerItem()->text(2), "Destination", "Ziel");
        expect(group("timerGroup")->title(), "Timer (global)", "Timer (global)");
        expect(box("schedulerSwitchBox")->text(), "Enabled", "Aktiviert");
        expect(label("intervalLabel")->text(), "(interval = 5 minutes)", "(Intervall = 5 Minuten)");
        expect(presetActions().at(0)->text(), "no selection", "keine Auswahl");
        expect(presetActions().at(6)->text(), "every 60 minutes", "alle 60 Minuten");
        expect(action("restoreAction")->text(), "&Options", "&Optionen");
        expect(action("schedulerAction")->text(), "En&abled", "&Aktiviert");
        expect(action("trayHelpAction")->text(), "&Help", "&Hilfe");
        expect(action("trayAboutAction")->text(), "&Info", "&Info");
        expect(action("trayExitAction")->text(), "&Exit", "B&eenden");
        expect(group("smtpGroup")->title(), "SMTP", "SMTP");
        expect(label("smtpServerLabel")->text(), "SMTP-Server:", "SMTP-Server:");
        expect(label("smtpPortLabel")->text(), "Port:", "Port:");
        expect(group("authGroup")->title(), "Authentification (normally not required!)",
               "Authentifizierung (normalerweise nicht benötigt!)");
        expect(label("smtpUserLabel")->text(), "Username:", "Benutzername:");
        expect(label("smtpPasswordLabel")->text(), "Password:", "Passwort:");
        expect(label("authTypeLabel")->text(), "Auth-type:", "Authentifizierungstyp:");
        expect(group("mailGroup")->title(), "e-Mail", "e-Mail");
        expect(label("sendToLabel")->text(), "SendTo (separate multiple values with ; ):", "Empfänger (Trennung mit ;):");
        expect(label("replyToLabel")->text(), "ReplyTo:", "Antwortadresse:");
        expect(box("mailEnabledBox")->text(), "e-Mail Enabled", "e-Mail Aktiviert");
        expect(label("subjectLabel")->text(), "Subject:", "Betreff:");
        expect(label("bodyLabel")->text(), "Additional text:", "Zusätzlicher Text:");
        expect(button("testMailButton")->text(), "Testmail", "Testmail");
        expect(w.aboutBox()->windowTitle(), "Info", "Info");
        expect(w.aboutBox()->findChild<QPushButton *>(QStringLiteral("okButton"))->text(), "&OK", "&OK");
    }

    // Both values change together, so two rows are enough to see each switch position and each
    // answer once.
    void exitCommand_data()
    {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("answer");
        QTest::newRow("on, yes") << true << true;
        QTest::newRow("off, no") << false << false;
    }
    void exitCommand()
    {
        QFETCH(bool, switchOn);
        QFETCH(bool, answer);
        MainWindow &w = window();
        box("schedulerSwitchBox")->setChecked(switchOn);
        // The question is answered inside askToExit, so the reply has to be set before the call.
        m_answer = answer;
        QCOMPARE(w.askToExit(), answer);
        QCOMPARE(questions(), QStringList{QStringLiteral("Do you really want to terminate the program?")});
        // Termination is only recorded here and the test process goes on, which is why the saved
        // switch can still be read afterwards.
        QCOMPARE(m_terminated, answer);
        // The switch is saved whatever the answer.
        QCOMPARE(SettingsFile(settingsPath()).LoadSchedulerSwitch(), switchOn);
    }

    // A settings folder the user cannot write (a root-owned install folder): the refused save
    // of the switch is shown, then the usual question ends the program on Yes.
    void exitWithUnwritableSettings_data()
    {
        // The menu command and the close box have to behave alike, so both rows share all the
        // checks.
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Exit") << false;
        QTest::newRow("close box") << true;
    }
    void exitWithUnwritableSettings()
    {
        QFETCH(bool, closeBox);
        // The file starts with the switch off and the window gets it on. The two must differ, or
        // the last check could not tell a refused save from a successful one.
        SettingsFile(settingsPath()).SaveSchedulerSwitch(false);
        MainWindow &w = window();
        // The folder is still writable at this point, yet the file is expected to say off at the
        // end: ticking the box alone does not store the switch, the exit does.
        box("schedulerSwitchBox")->setChecked(true);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        {
            // The guard covers just the exit, so the only write that meets the read-only folder is
            // the one made on the way out.
            ReadOnlyFolder readOnly(m_dir->path());
            if (closeBox)
                QVERIFY(w.close());
            else
                action("exitAction")->trigger();
        }
        // The order matters: the error comes first and does not stop the exit, then the question
        // follows. A third request would mean that the failed save was reported twice.
        QCOMPARE(m_requests.size(), 2);
        QCOMPARE(m_requests[0].kind, UserDialogs::Kind::Error);
        QCOMPARE(m_requests[0].text, QStringLiteral("In %1 kann nicht geschrieben werden").arg(settingsPath()));
        QCOMPARE(m_requests[1].text, QStringLiteral("Do you really want to terminate the program?"));
        QVERIFY(m_terminated);
        QVERIFY(!SettingsFile(settingsPath()).LoadSchedulerSwitch());
    }

    // A read-only settings file whose job has lost its source: the job is listed as missing,
    // the switch and the mail settings are loaded, and the refused "active=0" is shown once.
    void readOnlySettingsWithAMissingSourceLoadWhole()
    {
        Job job;
        job.Title = QStringLiteral("Gone");
        // This file is never created, which makes the source a missing one as soon as the job is
        // loaded.
        job.Source = m_dir->filePath(QStringLiteral("gone.csv"));
        job.Server = QStringLiteral("ftp.example.org");
        job.Folder = QStringLiteral("/in");
        // The job must be stored as active, otherwise loading would have no reason to write
        // active=0 and no error would appear.
        job.active = true;
        job.Slots = {QStringLiteral("10:00")};
        SettingsFile settings(settingsPath());
        settings.SaveJob(job);
        settings.SaveSchedulerSwitch(false);
        MailSetup mail;
        // The host serves as a marker: if it shows up in the window, the refused write did not cut
        // the loading short.
        mail.Host = QStringLiteral("mail.example.org");
        settings.SaveMailSetup(mail);
        // The bytes are taken after the last save and before the window exists, so any later
        // difference comes from the window.
        const QByteArray before = FileBytes(settingsPath());
        {
            ReadOnlyFolder readOnly(m_dir->path());
            // The first call builds the window and loads the settings, so it has to happen while
            // the folder is read-only.
            window();
        }
        QCOMPARE(jobList()->topLevelItemCount(), 1);
        QCOMPARE(jobList()->topLevelItem(0)->text(0), QStringLiteral("Gone"));
        QCOMPARE(jobList()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 5); // file job, source missing
        QVERIFY(!box("schedulerSwitchBox")->isChecked());
        // The switch was stored as off, so a running timer would mean that the window had fallen
        // back to the default, which is on.
        QVERIFY(!window().service().scheduler().tickTimer().isActive());
        QCOMPARE(edit("smtpServerEdit")->text(), QStringLiteral("mail.example.org"));
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests[0].kind, UserDialogs::Kind::Error);
        QCOMPARE(m_requests[0].text, QStringLiteral("In %1 kann nicht geschrieben werden").arg(settingsPath()));
        // Comparing the whole file also catches a partial write or a rewrite that changes only the
        // layout.
        QCOMPARE(FileBytes(settingsPath()), before);
    }

    void closeBoxAsksAndNoKeepsRunning()
    {
        MainWindow &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        m_answer = false;
        // With No as the answer the window refuses the close event, so close() returns false and
        // the window stays on screen with its scheduler running.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QVERIFY(!m_terminated);
        QVERIFY(w.service().scheduler().tickTimer().isActive());
        QCOMPARE(questions().size(), 1);
        m_answer = true;
        // The earlier No leaves nothing behind: the next attempt asks again and, on Yes, goes
        // through.
        QVERIFY(w.close());
        QVERIFY(m_terminated);
    }

    // The heading is the title of the help topic in each language and has to be found in the text
    // on display.
    void help_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("heading");
        QTest::newRow("en") << "en" << "Tarvex Help";
        QTest::newRow("de") << "de" << "Tarvex-Hilfe";
    }
    void help()
    {
        QFETCH(QString, language);
        QFETCH(QString, heading);
        UseLanguage(language);
        MainWindow &w = window();
        QCOMPARE(w.helpFile(), HelpFilePath());
        // The default help file is named after the running executable, here the test itself. No
        // help is expected under that name, so the real file is set next.
        QVERIFY(w.helpFile().endsWith(QStringLiteral("/tst_mainwindow.hlp")));
        // TARVEX_SOURCE_DIR has to be set in the environment; without it the path would start at
        // the root folder and the help would not be found.
        w.setHelpFile(qEnvironmentVariable("TARVEX_SOURCE_DIR") + QStringLiteral("/tarvex/ui/help/tarvex.hlp"));
        w.showHelp();
        QVERIFY(w.helpWindow()->isVisible());
        QTextBrowser *browser = w.helpWindow()->browser;
        QVERIFY(browser->toPlainText().contains(heading));
        // The English and the German term are both expected in either language, because one
        // document holds both topics and the language only decides where it is scrolled to.
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Delete Source")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Quelle löschen")));
        // The German topic stands after the English one, so the browser is scrolled down to it.
        if (de(language))
            QVERIFY(browser->verticalScrollBar()->value() > 200);
        else
            QVERIFY(browser->verticalScrollBar()->value() < 50);

        // The second showHelp uses the same browser, so the pointer taken above stays in use. A
        // file that cannot be opened is reported in the help window itself, by its path and in the
        // chosen language.
        w.setHelpFile(m_dir->filePath(QStringLiteral("missing.hlp")));
        w.showHelp();
        QVERIFY(browser->toPlainText().contains(w.helpFile()));
        QVERIFY(browser->toPlainText().contains(de(language) ? QStringLiteral("kann nicht geöffnet werden")
                                                             : QStringLiteral("cannot be opened")));

        // The same path now exists but has no anchor for the wanted topic. In that case the text
        // has to name the topic instead of the file.
        WriteFile(w.helpFile(), "<html><body><a name=\"elsewhere\"></a>Nothing here</body></html>");
        w.showHelp();
        QVERIFY(browser->toPlainText().contains(HelpTopic()));
    }

    void infoShowsTheFullVersion()
    {
        MainWindow &w = window();
        QString shown;
        // showAbout returns only when the box is closed, so the look at the box and the click on
        // OK are queued beforehand and run in the box's own event loop. Without the click the test
        // would hang in showAbout.
        QTimer::singleShot(0, w.aboutBox(), [&] {
            shown = w.aboutBox()->findChild<QLabel *>(QStringLiteral("productLabel"))->text();
            QVERIFY(w.aboutBox()->isVisible());
            w.aboutBox()->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        });
        w.showAbout();
        // The text was copied while the box was open; it would still be empty if the queued step
        // had not run.
        QCOMPARE(shown, QStringLiteral("Tarvex ") + ProgramVersion());
        QVERIFY(!w.aboutBox()->isVisible());
        QVERIFY(w.aboutBox()->windowFlags() & Qt::WindowStaysOnTopHint);
    }

    void olderGlobalScheduleIsRetiredWithANote()
    {
        // Hours, Minutes and LastRun belong to the older global schedule, while active=0 is the
        // switch that is still in use. The switch has to survive when the old schedule is retired.
        WriteFile(settingsPath(), "[SchedulerSettings]\nactive=0\nHours=3\nMinutes=5\nLastRun=x\n");
        // The note appears while the window is being built, so it is already recorded when the
        // next line looks.
        MainWindow &w = window();
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Information);
        QCOMPARE(m_requests.first().title, QStringLiteral("Important Note"));
        QVERIFY(m_requests.first().text.startsWith(QStringLiteral("In this new Version")));
        QVERIFY(!box("schedulerSwitchBox")->isChecked());
        QVERIFY(!w.service().scheduler().tickTimer().isActive());
        // Loading once more must not repeat the note, so the first load has to leave the file in a
        // state that no longer calls for it.
        w.reloadFromSettings();
        QCOMPARE(m_requests.size(), 1);
    }

    void logsAreShown()
    {
        MainWindow &w = window();
        // The lines are added to the service's log, not to the widget; the memo has to follow
        // without being told.
        w.service().runner().ftpLog().appendCapped(QStringLiteral("> USER tester"));
        w.service().runner().ftpLog().appendCapped(QStringLiteral("< 331 Password required"));
        QCOMPARE(child<QPlainTextEdit>(QStringLiteral("ftpLogMemo"))->toPlainText(), QStringLiteral("> USER tester\n< 331 Password required"));
        QVERIFY(child<QPlainTextEdit>(QStringLiteral("ftpLogMemo"))->isReadOnly());
        QVERIFY(child<QPlainTextEdit>(QStringLiteral("jobLogMemo"))->isHidden());
        w.service().mail().smtpLog().appendCapped(QStringLiteral("< 220 ready"));
        QCOMPARE(child<QPlainTextEdit>(QStringLiteral("smtpLogMemo"))->toPlainText(), QStringLiteral("< 220 ready"));

        // The oldest line goes first once the log is full.
        TextLog &log = w.service().runner().ftpLog();
        // The two lines from above have to go, in the memo as well, so that the count below starts
        // at zero.
        log.clear();
        // Five lines more than fit are added. With a cap of 100 these would be 0 to 104, of which
        // 0 to 4 are dropped and 5 to 104 remain.
        for (int line = 0; line < log.cap() + 5; ++line)
            log.appendCapped(QString::number(line));
        // The memo is compared with the log's own text, so it has to drop the same lines as the
        // log and not just add new ones.
        QCOMPARE(child<QPlainTextEdit>(QStringLiteral("ftpLogMemo"))->toPlainText(), log.text());
    }

private:
    // Every language other than "de" counts as English. In captions() a local constant of the same
    // name hides this function.
    static bool de(const QString &language) { return language == u"de"; }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included here as
// well, or its meta-object code would be missing at link time.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
