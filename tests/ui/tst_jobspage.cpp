// The Jobs tab of the main window: the job editor against a real settings file (complete input,
// saving, overwriting, deleting, loading a row, the source kinds and their pickers), the schedule
// list with its presets, the countdown, and the Logfile button that opens the ledger viewer.
#include "common/inifile.h"
#include "tests/support/unprivileged.h"
#include "tests/ui/mainwindowfixture.h"
#include "ui/connectiondialog.h"
#include "ui/jobspage.h"
#include "ui/ledger/ledgerviewer.h"
#include "ui/statusdisplay.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>

#include <functional>

namespace {

// A password whose scrambled form the settings file cannot keep (a blank at one end, a line
// break or a zero byte).
QString UnstorablePassword()
{
    // Starts at 33 to leave out control characters and the blank, and ends at 0x7FF, well below
    // the surrogate range, so each candidate is one real character followed by "abc".
    for (char16_t c = 33; c < 0x800; ++c) {
        const QString candidate = QString(QChar(c)) + QStringLiteral("abc");
        if (!SettingsFile::CanStorePassword(candidate))
            return candidate;
    }
    return {};
}

} // namespace


// Each private slot is a test that Qt Test calls by itself, and a slot of the same name with _data
// at the end supplies its rows. The tests fill widgets by object name through the fixture's
// helpers, call the page's actions, and then look at three places: the widgets, the dialogs
// recorded in m_requests, and the settings file read afresh. QObject has to stay the first base
// class, since moc requires it.
class TestJobsPage : public QObject, private MainWindowFixture {
    Q_OBJECT

    void fillCompleteJob(const QString &title)
    {
        MainWindow &w = window();
        w.jobsPage().fileChosen(sourceFile());
        edit("titleEdit")->setText(title);
        edit("serverEdit")->setText(QStringLiteral("ftp.example.org"));
        edit("usernameEdit")->setText(QStringLiteral("user"));
        edit("passwordEdit")->setText(QStringLiteral("pw"));
        edit("portEdit")->setText(QStringLiteral("21"));
        edit("folderEdit")->setText(QStringLiteral("/in"));
        // List rows are five minutes apart starting at midnight, so row 120 is 120 * 5 = 600
        // minutes, which is the "10:00" found in the stored job.
        slotList()->item(120)->setCheckState(Qt::Checked); // 10:00
    }

    // Saves a complete file job through the page itself, so the settings file and the job list are
    // both up to date afterwards and no row is selected. A failing QVERIFY in here leaves only
    // this helper; the calling test is marked as failed but runs on.
    void saveJob(const QString &title)
    {
        fillCompleteJob(title);
        QVERIFY(button("insertButton")->isEnabled());
        window().jobsPage().insertJob();
    }

    // Makes the row current, which sets off the page's own loading of that job into the editor.
    // Unsaved input in the editor is replaced by this, so tests type their changes after the call.
    void selectRow(int row)
    {
        jobList()->setCurrentItem(jobList()->topLevelItem(row));
    }

private Q_SLOTS:
    // Qt Test runs init and cleanup around each data row, not just around each test function, so
    // no row sees jobs, marks or recorded dialogs left by the one before.
    void init() { setUpWindowTest(); }
    void cleanup() { tearDownWindowTest(); }

    // A five-digit port and the Connection button fit their row, in German as in English.
    void portAndConnectionButtonFit_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("de") << "de";
    }
    // The language has to be set before the window is shown and measured, because the width the
    // button needs comes from its translated text.
    void portAndConnectionButtonFit()
    {
        QFETCH(QString, language);
        UseLanguage(language);
        MainWindow &w = window();
        w.show();
        // The layout gives the widgets their final sizes only when the window is really shown;
        // measured earlier, the widths and positions below would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLineEdit *port = edit("portEdit");
        port->setText(QStringLiteral("65535"));
        // The style is asked for the inner rectangle of the edit with the same frame width the
        // edit is drawn with, so the room for text is right for whichever style the test runs
        // under. It is then compared with the drawn width of "65535", the longest valid port
        // number.
        QStyleOptionFrame frame;
        frame.initFrom(port);
        frame.lineWidth = port->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, port);
        const int textRoom = port->style()->subElementRect(QStyle::SE_LineEditContents, &frame, port).width()
                             - 2 * 2; // the edit's own margin at each side
        QVERIFY2(textRoom >= port->fontMetrics().horizontalAdvance(port->text()), qPrintable(QString::number(textRoom)));
        QPushButton *connection = button("connectionButton");
        QVERIFY(connection->width() >= connection->sizeHint().width());
        // The geometries of port edit and button are relative to their parent, and so is the
        // contents rectangle to the group, so the three can be compared directly as long as both
        // widgets sit in the group itself.
        const QRect inside = group("destinationGroup")->contentsRect();
        QVERIFY(inside.contains(port->geometry()));
        QVERIFY(inside.contains(connection->geometry()));
        QVERIFY(!port->geometry().intersects(connection->geometry()));
    }

    // A title becomes a section name in the settings file, which is what rules out most of these.
    // The schedule of a job lies in a section named after the title with " - Timer" added, so
    // "Weekly - timer" would meet the schedule of a job "Weekly"; a bracket would end the section
    // header early. The lower-case "mailsettings" shows that reserved names are refused whatever
    // their letter case.
    void insertButtonByTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << "Daily" << true;
        QTest::newRow("SchedulerSettings") << "SchedulerSettings" << false;
        QTest::newRow("mailsettings") << "mailsettings" << false;
        QTest::newRow("Weekly - timer") << "Weekly - timer" << false;
        QTest::newRow("bracket") << "Daily]" << false;
        QTest::newRow("leading blank") << " Daily" << false;
        QTest::newRow("trailing blank") << "Daily " << false;
        QTest::newRow("empty") << "" << false;
    }
    void insertButtonByTitle()
    {
        QFETCH(QString, title);
        fillCompleteJob(title);
        // QTEST fetches the expected value from the column named in its second argument and
        // compares, so no local variable is needed for it.
        QTEST(button("insertButton")->isEnabled(), "enabled");
    }

    // Rows come in two kinds: object names of line edits, which the test simply clears, and the
    // words "slots" and "folder", which it handles by themselves because no line edit stands
    // behind them.
    void insertButtonByMissingField_data()
    {
        QTest::addColumn<QString>("field");
        for (const char *field : {"serverEdit", "usernameEdit", "passwordEdit", "portEdit", "folderEdit"})
            QTest::newRow(field) << field;
        QTest::newRow("slots") << "slots";
        QTest::newRow("folder source not chosen") << "folder";
    }
    void insertButtonByMissingField()
    {
        QFETCH(QString, field);
        fillCompleteJob(QStringLiteral("Daily"));
        // Makes sure the button was enabled before the change; otherwise the final check would
        // also pass for a job that was never complete.
        QVERIFY(button("insertButton")->isEnabled());
        if (field == u"slots")
            slotList()->item(120)->setCheckState(Qt::Unchecked);
        else if (field == u"folder")
            radio("folderRadio")->setChecked(true);
        else
            child<QLineEdit>(field)->clear();
        QVERIFY(!button("insertButton")->isEnabled());
    }

    void saveNewJob()
    {
        saveJob(QStringLiteral("Daily"));
        // A new title raises no question and no error, so nothing may have been recorded.
        QVERIFY(m_requests.isEmpty());
        QCOMPARE(jobList()->topLevelItemCount(), 1);
        QTreeWidgetItem *row = jobList()->topLevelItem(0);
        QCOMPARE(row->text(0), QStringLiteral("Daily"));
        QCOMPARE(row->text(1), sourceFile());
        // The destination column joins server and folder with a slash of its own. The folder "/in"
        // brings another one, hence the two slashes.
        QCOMPARE(row->text(2), QStringLiteral("ftp.example.org//in"));
        QCOMPARE(row->data(0, Qt::UserRole).toInt(), 1); // file job, active
        // Saving leaves the new row unselected, and Delete and Logfile need a selected row, so
        // both stay disabled although the editor still shows the job.
        QVERIFY(jobList()->selectedItems().isEmpty());
        QVERIFY(!button("deleteButton")->isEnabled());
        QVERIFY(!button("logfileButton")->isEnabled());
        QCOMPARE(edit("titleEdit")->text(), QStringLiteral("Daily")); // the editor keeps the saved job

        // A new SettingsFile reads the job back from disk, so this proves what was written and not
        // what the window still holds in memory.
        const Job stored = SettingsFile(settingsPath()).LoadJob(QStringLiteral("Daily"));
        QCOMPARE(stored.Source, sourceFile());
        QCOMPARE(stored.Server, QStringLiteral("ftp.example.org"));
        QCOMPARE(stored.Username, QStringLiteral("user"));
        QCOMPARE(stored.Password, QStringLiteral("pw"));
        QCOMPARE(stored.Port, QStringLiteral("21"));
        QCOMPARE(stored.Folder, QStringLiteral("/in"));
        QVERIFY(stored.active);
        QVERIFY(!stored.KillSource);
        QVERIFY(stored.Passive); // a job begun in the editor uses passive mode
        QCOMPARE(stored.Slots, QStringList{QStringLiteral("10:00")});
    }

    // The Connection dialog edits the job's connection keys; they are stored with Insert.
    void connectionSettingsAreSavedWithTheJob()
    {
        fillCompleteJob(QStringLiteral("Secure"));
        button("connectionButton")->click();
        // The click returns while the dialog is still open, so the test can look it up as a child
        // of the window and work its widgets by object name.
        auto *dialog = window().findChild<ConnectionDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("passiveBox"))->isChecked());
        dialog->findChild<QCheckBox *>(QStringLiteral("passiveBox"))->setChecked(false);
        auto *security = dialog->findChild<QComboBox *>(QStringLiteral("securityCombo"));
        // The entry is found by the enum value stored with it, so the order and the translated
        // texts of the combo box do not matter here.
        security->setCurrentIndex(security->findData(int(FtpSecurity::Explicit)));
        dialog->findChild<QCheckBox *>(QStringLiteral("tempNameBox"))->setChecked(true);
        dialog->findChild<QSpinBox *>(QStringLiteral("connectionsSpin"))->setValue(4);
        dialog->findChild<QSpinBox *>(QStringLiteral("retriesSpin"))->setValue(3);
        dialog->findChild<QSpinBox *>(QStringLiteral("rateLimitSpin"))->setValue(512);
        dialog->accept();
        QVERIFY(button("insertButton")->isEnabled());
        window().jobsPage().insertJob();

        const Job stored = SettingsFile(settingsPath()).LoadJob(QStringLiteral("Secure"));
        QVERIFY(!stored.Passive);
        QCOMPARE(stored.Security, FtpSecurity::Explicit);
        QVERIFY(stored.TempName);
        QCOMPARE(stored.Connections, 4);
        QCOMPARE(stored.Retries, 3);
        QCOMPARE(stored.RateLimit, 512);
        // Accepting the dialog must change only the connection keys; the server typed on the page
        // before has to survive the round trip.
        QCOMPARE(stored.Server, QStringLiteral("ftp.example.org"));
    }

    // The SFTP values are stored with Insert; a key file stands in for the password, and a port
    // left at one protocol's usual number follows the protocol.
    void sftpSettingsAreSavedWithTheJob_data()
    {
        // The three columns follow one port through the test: as typed for FTP, after the change
        // to SFTP, and after the change back. The usual 21 turns into 22 and then 21 again, while
        // 2222 belongs to neither protocol and stays throughout.
        QTest::addColumn<QString>("typedPort");
        QTest::addColumn<QString>("sftpPort");
        QTest::addColumn<QString>("ftpPortAgain");
        QTest::newRow("usual port follows") << "21" << "22" << "21";
        QTest::newRow("own port stays") << "2222" << "2222" << "2222";
    }
    void sftpSettingsAreSavedWithTheJob()
    {
        QFETCH(QString, typedPort);
        QFETCH(QString, sftpPort);
        QFETCH(QString, ftpPortAgain);
        fillCompleteJob(QStringLiteral("Drop box"));
        edit("portEdit")->setText(typedPort);
        const QString hostKey = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s");
        // One pass through the Connection dialog: open it, choose the protocol, let the caller
        // fill in more, accept. It is used twice in this test, and the second pass must not find
        // the first dialog again.
        const auto editConnection = [this](JobProtocol protocol, const std::function<void(ConnectionDialog &)> &more) {
            button("connectionButton")->click();
            auto *dialog = window().findChild<ConnectionDialog *>();
            QVERIFY(dialog && dialog->isVisible());
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("protocolCombo"));
            combo->setCurrentIndex(combo->findData(int(protocol)));
            more(*dialog);
            dialog->accept();
            // An accepted dialog may be destroyed only when the event loop runs, so this waits
            // until it is gone. Without the wait, the next findChild could return the old, closed
            // dialog.
            QTRY_VERIFY(!window().findChild<ConnectionDialog *>());
        };
        editConnection(JobProtocol::Sftp, [&hostKey](ConnectionDialog &dialog) {
            dialog.findChild<QLineEdit *>(QStringLiteral("hostKeyEdit"))->setText(hostKey);
            dialog.findChild<QLineEdit *>(QStringLiteral("keyFileEdit"))->setText(QStringLiteral("/home/user/.ssh/id_ed25519"));
            dialog.findChild<QLineEdit *>(QStringLiteral("passphraseEdit"))->setText(QStringLiteral("geheim-42"));
        });
        QCOMPARE(edit("portEdit")->text(), sftpPort);
        // The password is cleared only after the key file has been entered, so the Insert button
        // can stay enabled solely because of the key.
        edit("passwordEdit")->clear();
        QVERIFY(button("insertButton")->isEnabled());
        window().jobsPage().insertJob();

        const Job stored = SettingsFile(settingsPath()).LoadJob(QStringLiteral("Drop box"));
        QCOMPARE(stored.Protocol, JobProtocol::Sftp);
        QCOMPARE(stored.Port, sftpPort);
        QCOMPARE(stored.HostKey, hostKey);
        QCOMPARE(stored.KeyFile, QStringLiteral("/home/user/.ssh/id_ed25519"));
        QCOMPARE(stored.KeyPassphrase, QStringLiteral("geheim-42"));
        QVERIFY(stored.Password.isEmpty());
        // The passphrase comes back intact through LoadJob above, yet its plain text may not
        // appear anywhere in the raw bytes of the file.
        QVERIFY(!FileBytes(settingsPath()).contains("geheim-42"));

        // Nothing but the protocol is changed this time, so the port and the state of the Insert
        // button follow from the switch alone.
        editConnection(JobProtocol::Ftp, [](ConnectionDialog &) {});
        QCOMPARE(edit("portEdit")->text(), ftpPortAgain);
        QVERIFY(!button("insertButton")->isEnabled()); // FTP needs the password
    }

    // The question names the title as it is typed now, "daily", and not the stored "Daily".
    void overwriteQuestion_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::newRow("en yes") << "en" << true << "Do you want to overwrite \"daily\"?";
        QTest::newRow("en no") << "en" << false << "Do you want to overwrite \"daily\"?";
        QTest::newRow("de no") << "de" << false << "Wollen Sie \"daily\" überschreiben?";
    }
    void overwriteQuestion()
    {
        QFETCH(QString, language);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        UseLanguage(language);
        saveJob(QStringLiteral("Daily"));
        // The bytes are taken after the first save, so that a refused overwrite can be checked
        // against the whole file and not only against the key that was edited.
        const QByteArray before = FileBytes(settingsPath());

        MainWindow &w = window();
        edit("titleEdit")->setText(QStringLiteral("daily")); // the same job section, letter case aside
        edit("serverEdit")->setText(QStringLiteral("other.example.org"));
        // The answer has to be set before insertJob, because the fixture gives it while that call
        // is still running.
        m_answer = answer;
        w.jobsPage().insertJob();
        QCOMPARE(questions(), QStringList{question});
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Question);
        // Both answers leave one row: letter case alone makes no second job.
        QCOMPARE(jobList()->topLevelItemCount(), 1);
        if (answer) {
            QCOMPARE(SettingsFile(settingsPath()).LoadJob(QStringLiteral("Daily")).Server,
                     QStringLiteral("other.example.org"));
        } else {
            QCOMPARE(FileBytes(settingsPath()), before);
            QCOMPARE(jobList()->topLevelItem(0)->text(2), QStringLiteral("ftp.example.org//in"));
        }
    }

    // One row answers No, where the job and the editor have to stay as they are; the others answer
    // Yes and go on to check what is removed and what the editor keeps.
    void deleteJob_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::newRow("en yes") << "en" << true << "Do you really want to remove \"Daily\"?";
        QTest::newRow("en no") << "en" << false << "Do you really want to remove \"Daily\"?";
        QTest::newRow("de yes") << "de" << true << "Wollen Sie \"Daily\" wirklich löschen?";
    }
    void deleteJob()
    {
        QFETCH(QString, language);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        UseLanguage(language);
        saveJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        box("subfoldersBox")->setChecked(true);
        selectRow(0);
        QVERIFY(button("deleteButton")->isEnabled());
        m_answer = answer;
        w.jobsPage().deleteJob();
        QCOMPARE(questions(), QStringList{question});
        IniFile ini(settingsPath());
        if (!answer) {
            QVERIFY(ini.sectionExists(QStringLiteral("Daily")));
            QCOMPARE(edit("serverEdit")->text(), QStringLiteral("ftp.example.org"));
            return;
        }
        QVERIFY(!ini.sectionExists(QStringLiteral("Daily")));
        QVERIFY(ini.sectionExists(QStringLiteral("Daily - Timer"))); // the schedule stays
        QCOMPARE(jobList()->topLevelItemCount(), 0);
        // The list in braces is evaluated before the loop variable exists, so edit(...) there is
        // still the fixture's helper; inside the body the same name means the current line edit.
        for (QLineEdit *edit : {edit("serverEdit"), edit("usernameEdit"), edit("passwordEdit"), edit("titleEdit"), edit("folderEdit")})
            QVERIFY(edit->text().isEmpty());
        // The port goes back to the usual FTP number instead of becoming empty, which is why it is
        // left out of the loop above.
        QCOMPARE(edit("portEdit")->text(), QStringLiteral("21"));
        QVERIFY(!box("subfoldersBox")->isChecked());
        QVERIFY(!button("deleteButton")->isEnabled());
        // Source and marks stay, so retyping title and destination is enough to save again.
        QCOMPARE(w.jobsPage().chosenFile(), sourceFile());
        QCOMPARE(markedSlots(), 1);
        edit("titleEdit")->setText(QStringLiteral("Daily again"));
        edit("serverEdit")->setText(QStringLiteral("ftp.example.org"));
        edit("usernameEdit")->setText(QStringLiteral("user"));
        edit("passwordEdit")->setText(QStringLiteral("pw"));
        edit("folderEdit")->setText(QStringLiteral("/in"));
        QVERIFY(button("insertButton")->isEnabled());
    }

    void selectingLoadsTheJob()
    {
        MainWindow &w = window();
        saveJob(QStringLiteral("Daily"));
        // Two unsaved changes are made before the row is selected, a typed server and a mark at
        // 00:00. Loading has to drop both: the stored server returns, and one mark is left, not
        // two.
        edit("serverEdit")->setText(QStringLiteral("typed.example.org"));
        slotList()->item(0)->setCheckState(Qt::Checked);
        selectRow(0);
        QCOMPARE(edit("serverEdit")->text(), QStringLiteral("ftp.example.org"));
        QCOMPARE(edit("passwordEdit")->text(), QStringLiteral("pw"));
        QCOMPARE(markedSlots(), 1);
        QCOMPARE(slotList()->item(120)->checkState(), Qt::Checked);
        QVERIFY(radio("fileRadio")->isChecked());
        QVERIFY(button("deleteButton")->isEnabled());
        QVERIFY(button("logfileButton")->isEnabled());
        // A job just loaded has nothing new to save, so Insert is disabled while Delete and
        // Logfile are enabled; an edit turns this round.
        QVERIFY(!button("insertButton")->isEnabled());
        QVERIFY(!w.jobsPage().editorLoading());
    }

    // A job saved from the editor keeps the stored Passive key, also when it is saved under
    // another title.
    void savingKeepsThePassiveKey_data()
    {
        // The values are wrapped in QByteArray because a plain string literal in a data row is
        // stored as a QString, which would not match the column type.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("savedTitle");
        QTest::newRow("passive, same title") << QByteArray("1") << "Daily";
        QTest::newRow("passive, new title") << QByteArray("1") << "Copy";
        QTest::newRow("active, same title") << QByteArray("0") << "Daily";
    }
    void savingKeepsThePassiveKey()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, savedTitle);
        saveJob(QStringLiteral("Daily"));
        // The key is written straight into the file after the save and before the row is selected,
        // so that loading the row meets the changed value. With "0" this differs from the passive
        // mode a new job gets, and a save that fell back to that default would show.
        IniFile(settingsPath()).writeBytes(QStringLiteral("Daily"), QStringLiteral("Passive"), value);
        MainWindow &w = window();
        selectRow(0);
        edit("titleEdit")->setText(savedTitle);
        edit("serverEdit")->setText(QStringLiteral("other.example.org"));
        // With the title "Daily" this goes through the overwrite question, which has to be
        // answered with Yes for the new server to arrive. With "Copy" the section is new, so the
        // value can only come from the job held by the editor.
        w.jobsPage().insertJob();
        const IniFile settings(settingsPath());
        QCOMPARE(settings.readString(savedTitle, QStringLiteral("Server")), QStringLiteral("other.example.org"));
        QCOMPARE(settings.readBytes(savedTitle, QStringLiteral("Passive")), value);
    }

    // What the editor loads it gives back, the fields without a widget on the page included.
    void editorKeepsTheLoadedJob()
    {
        // Fields are given values a fresh job would not have, such as port 2121, implicit security
        // and a switched-off state, because a field lost on the way would otherwise come back
        // unnoticed as its default.
        Job job;
        job.Title = QStringLiteral("Nightly");
        // The slash at the end marks the source as a folder, and the editor picks the folder kind
        // from it, as checked after loading.
        job.Source = m_dir->path() + u'/';
        job.Server = QStringLiteral("ftp.example.org");
        job.Username = QStringLiteral("user");
        job.Password = QStringLiteral("pw");
        job.Port = QStringLiteral("2121");
        job.Folder = QStringLiteral("/in");
        job.Subfolders = true;
        job.active = false;
        job.KillSource = true;
        job.Passive = true;
        job.Security = FtpSecurity::Implicit;
        job.Fingerprint = QStringLiteral("AB:CD");
        job.TempName = true;
        // These are the second and the last row of the schedule list, 1 * 5 and 287 * 5 minutes
        // after midnight, so the conversion is tried close to both ends.
        job.Slots = {QStringLiteral("00:05"), QStringLiteral("23:55")};
        JobsPage &page = window().jobsPage();
        // Calls the page directly, without the settings file in between, so a difference below
        // comes from the editor alone.
        page.loadJobIntoEditor(job);
        QVERIFY(radio("folderRadio")->isChecked());
        QVERIFY(!page.editorLoading());

        const Job edited = page.jobFromEditor();
        QCOMPARE(edited.Title, job.Title);
        QCOMPARE(edited.Source, job.Source);
        QCOMPARE(edited.Server, job.Server);
        QCOMPARE(edited.Username, job.Username);
        QCOMPARE(edited.Password, job.Password);
        QCOMPARE(edited.Port, job.Port);
        QCOMPARE(edited.Folder, job.Folder);
        QCOMPARE(edited.Subfolders, job.Subfolders);
        QCOMPARE(edited.active, job.active);
        QCOMPARE(edited.KillSource, job.KillSource);
        QCOMPARE(edited.Passive, job.Passive);
        QCOMPARE(edited.Security, job.Security);
        QCOMPARE(edited.Fingerprint, job.Fingerprint);
        QCOMPARE(edited.TempName, job.TempName);
        QCOMPARE(edited.Slots, job.Slots);
    }

    // Each row names one widget to change, apart from "slot", which stands for a mark in the
    // schedule list. The ending of the name decides how the test changes it.
    void editingDisablesDeleteAndLogfile_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change : {"serverEdit", "usernameEdit", "passwordEdit", "portEdit", "titleEdit", "folderEdit",
                                   "subfoldersBox", "enabledBox", "deleteSourceBox", "slot"})
            QTest::newRow(change) << change;
    }
    void editingDisablesDeleteAndLogfile()
    {
        QFETCH(QString, change);
        saveJob(QStringLiteral("Daily"));
        selectRow(0);
        QVERIFY(button("deleteButton")->isEnabled());
        QVERIFY(button("logfileButton")->isEnabled());
        if (change == u"slot")
            slotList()->item(3)->setCheckState(Qt::Checked);
        else if (change.endsWith(u"Box"))
            child<QCheckBox>(change)->toggle();
        else
            child<QLineEdit>(change)->insert(QStringLiteral("x"));
        QVERIFY(!button("deleteButton")->isEnabled());
        QVERIFY(!button("logfileButton")->isEnabled());
    }

    // A job that deletes its source after the transfer can rightly have a missing file, and its
    // log is still of interest. So the Logfile button stays enabled for it, but not for a job that
    // keeps its source.
    void missingSource_data()
    {
        QTest::addColumn<bool>("killSource");
        QTest::newRow("keeps its source") << false;
        QTest::newRow("deletes its source") << true;
    }
    void missingSource()
    {
        QFETCH(bool, killSource);
        fillCompleteJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        box("deleteSourceBox")->setChecked(killSource);
        w.jobsPage().insertJob();
        // The file is removed after the save, and the reload then makes the list look at the
        // source again. The row's value changes from 1, an active file job, to 5.
        QVERIFY(QFile::remove(sourceFile()));
        w.reloadFromSettings();
        QCOMPARE(jobList()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 5);
        selectRow(0);
        QVERIFY(button("deleteButton")->isEnabled());
        QCOMPARE(button("logfileButton")->isEnabled(), killSource);
        QVERIFY(!box("enabledBox")->isChecked()); // switched off by the list load
    }

    void cancelledSelectChecksTheInput_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file picker") << false;
        QTest::newRow("folder picker") << true;
    }
    void cancelledSelectChecksTheInput()
    {
        QFETCH(bool, folder);
        fillCompleteJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        // The switch to the folder kind comes first and the folder second, as a user would do it;
        // the saved job then has a folder source, and selecting its row has to bring that kind
        // back.
        if (folder) {
            radio("folderRadio")->setChecked(true);
            w.jobsPage().folderChosen(m_dir->path());
        }
        w.jobsPage().insertJob();
        w.show();
        selectRow(0);
        QCOMPARE(radio("folderRadio")->isChecked(), folder);
        QVERIFY(button("deleteButton")->isEnabled() && button("logfileButton")->isEnabled() && !button("insertButton")->isEnabled());
        QTest::mouseClick(button("selectButton"), Qt::LeftButton);
        QFileDialog *picker = nullptr;
        // The window may own more than one file dialog, so the visible one is picked out, and its
        // file mode then shows whether the button opened the right kind.
        for (QFileDialog *dialog : w.findChildren<QFileDialog *>())
            picker = dialog->isVisible() ? dialog : picker;
        QVERIFY(picker);
        QCOMPARE(picker->fileMode(), folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
        // Cancelling leaves the source as it was but still runs the check of the input, so the
        // buttons change over just as after an edit.
        picker->reject();
        QVERIFY(!button("deleteButton")->isEnabled());
        QVERIFY(!button("logfileButton")->isEnabled());
        QVERIFY(button("insertButton")->isEnabled()); // the loaded job is complete
        QCOMPARE(folder ? w.jobsPage().chosenFolder() : w.jobsPage().chosenFile(), folder ? m_dir->path() + u'/' : sourceFile());
    }

    void switchingSourceKindsKeepsBothPaths()
    {
        MainWindow &w = window();
        const QString folder = m_dir->path();
        w.jobsPage().fileChosen(sourceFile());
        QCOMPARE(label("sourceLabel")->toolTip(), sourceFile());
        radio("folderRadio")->setChecked(true);
        // The window is not shown in this test, so isVisible would be false for every widget.
        // isVisibleTo asks whether the box would be visible if the group were.
        QVERIFY(box("subfoldersBox")->isVisibleTo(group("sourceGroup")));
        QCOMPARE(label("sourceLabel")->text(), QStringLiteral("<blank>"));
        QVERIFY(label("sourceLabel")->toolTip().isEmpty());
        w.jobsPage().folderChosen(folder);
        // folderChosen adds the closing slash itself, and the tooltip shows the path in that form.
        QCOMPARE(w.jobsPage().chosenFolder(), folder + u'/');
        QCOMPARE(label("sourceLabel")->toolTip(), folder + u'/');
        radio("fileRadio")->setChecked(true);
        QVERIFY(!box("subfoldersBox")->isVisibleTo(group("sourceGroup")));
        QCOMPARE(label("sourceLabel")->toolTip(), sourceFile());
        // Going back to the folder kind a second time brings up the folder without a new choice:
        // each kind remembers its own path.
        radio("folderRadio")->setChecked(true);
        QCOMPARE(label("sourceLabel")->toolTip(), folder + u'/');
    }

    void longSourcePathIsShortened()
    {
        MainWindow &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString path = QStringLiteral("/home/somebody/deliveries/customers/north/2024/may/"
                                            "weekly-price-list-final.csv");
        w.jobsPage().fileChosen(path);
        // The path is cut at the front, so the file name stays readable. Past the three dots, the
        // label must hold an unbroken end of the real path, and the tooltip keeps the full one.
        QVERIFY(label("sourceLabel")->text().startsWith(QStringLiteral("...")));
        QVERIFY(path.endsWith(label("sourceLabel")->text().mid(3)));
        QVERIFY(label("sourceLabel")->text().size() < path.size());
        QCOMPARE(label("sourceLabel")->toolTip(), path);
        // What is left of the path fits the group, "..." aside.
        const int available = group("sourceGroup")->width() - 8 - label("sourceLabel")->x();
        QVERIFY(label("sourceLabel")->fontMetrics().horizontalAdvance(label("sourceLabel")->text().mid(3)) <= available);
    }

    void reloadKeepsTheEditor()
    {
        saveJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        selectRow(0);
        // These changes are unsaved, so reloading the list must not load the row into the editor
        // again as selecting it would.
        edit("serverEdit")->setText(QStringLiteral("typed.example.org"));
        box("deleteSourceBox")->setChecked(true);
        w.reloadFromSettings();
        QCOMPARE(edit("serverEdit")->text(), QStringLiteral("typed.example.org"));
        QVERIFY(box("deleteSourceBox")->isChecked());
        QCOMPARE(edit("titleEdit")->text(), QStringLiteral("Daily"));
        QCOMPARE(w.jobsPage().chosenFile(), sourceFile());
    }

    void clickIntoEmptyListReloadsTheRow()
    {
        saveJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        selectRow(0);
        edit("serverEdit")->setText(QStringLiteral("typed.example.org"));
        // The point lies 5 pixels above the lower edge of the list, far below its single row. The
        // click hits no item, yet the current row is loaded again and the typed server is lost.
        QTest::mouseClick(jobList()->viewport(), Qt::LeftButton, {},
                          QPoint(10, jobList()->viewport()->height() - 5));
        QCOMPARE(edit("serverEdit")->text(), QStringLiteral("ftp.example.org"));
    }

    void settingsWriteErrorIsShown()
    {
        saveJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        edit("titleEdit")->setText(QStringLiteral("Second"));
        {
            // The folder is read-only just as long as this object lives. The inner block ends that
            // before the last part, where the same save has to succeed.
            ReadOnlyFolder readOnly(m_dir->path());
            w.jobsPage().insertJob();
            QCOMPARE(m_requests.size(), 1);
            QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
            QVERIFY(m_requests.first().text.contains(QStringLiteral("kann nicht geschrieben werden")));

            // The Exit command shows the error of saving the switch, then asks; No keeps it running.
            m_requests.clear();
            m_answer = false;
            // With the answer No, askToExit returns false and the program is not ended. The order
            // of the two requests matters: the failed save is reported before the question is put.
            QVERIFY(!w.askToExit());
            QCOMPARE(m_requests.size(), 2);
            QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
            QCOMPARE(m_requests.last().kind, UserDialogs::Kind::Question);
            QVERIFY(!m_terminated);
            m_answer = true;
        }
        // The window stays usable: the same save works once the file can be written.
        QVERIFY(button("insertButton")->isEnabled());
        // The error and the question from above are cleared, so that an empty list afterwards
        // proves the second attempt raised no dialog.
        m_requests.clear();
        w.jobsPage().insertJob();
        QVERIFY(m_requests.isEmpty());
        QCOMPARE(jobList()->topLevelItemCount(), 2);
    }

    void unstorablePasswordIsRefused()
    {
        const QString password = UnstorablePassword();
        // Guards against the search having found nothing; an empty password would disable Insert
        // for quite another reason.
        QVERIFY(!password.isEmpty());
        fillCompleteJob(QStringLiteral("Daily"));
        MainWindow &w = window();
        edit("passwordEdit")->setText(password);
        // The button judges only whether the input is complete. Whether the password can be stored
        // is found out on saving, and then nothing of the job may reach the file or the list.
        QVERIFY(button("insertButton")->isEnabled());
        w.jobsPage().insertJob();
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
        QVERIFY(m_requests.first().text.contains(QStringLiteral("password")));
        QVERIFY(!IniFile(settingsPath()).sectionExists(QStringLiteral("Daily")));
        QCOMPARE(jobList()->topLevelItemCount(), 0);
    }

    // The numbers follow from the five-minute rows: a day has 1440 minutes, so every 45 minutes
    // gives 1440 / 45 = 32 marks, and the second one is at row 45 / 5 = 9. The row names double as
    // the expected menu texts.
    void presets_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("marked");
        QTest::addColumn<int>("step");
        QTest::newRow("no selection") << 0 << 0 << 0;
        QTest::newRow("every 5 minutes") << 1 << 288 << 1;
        QTest::newRow("every 10 minutes") << 2 << 144 << 2;
        QTest::newRow("every 15 minutes") << 3 << 96 << 3;
        QTest::newRow("every 30 minutes") << 4 << 48 << 6;
        QTest::newRow("every 45 minutes") << 5 << 32 << 9;
        QTest::newRow("every 60 minutes") << 6 << 24 << 12;
    }
    void presets()
    {
        QFETCH(int, entry);
        QFETCH(int, marked);
        QFETCH(int, step);
        // Marks 00:05 beforehand to show that a preset replaces earlier marks. If it only added
        // its own, every 10 minutes would end with 145 marks instead of 144, and the entry for no
        // selection with 1 instead of 0.
        slotList()->item(1)->setCheckState(Qt::Checked);
        QCOMPARE(presetActions().size(), 7);
        QCOMPARE(presetActions().at(entry)->text(), QTest::currentDataTag());
        presetActions().at(entry)->trigger();
        QCOMPARE(markedSlots(), marked);
        if (step > 0)
            QCOMPARE(slotList()->item(step)->checkState(), Qt::Checked);
        // A preset does not judge the Insert button again.
        QVERIFY(!button("insertButton")->isEnabled());
    }

    void countdownInTheWindow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
        QTest::newRow("en") << "en" << "still 160 seconds\nto 02:10 pm";
        QTest::newRow("de") << "de" << "noch 160 Sekunden\nbis 14:10 h";
    }
    void countdownInTheWindow()
    {
        QFETCH(QString, language);
        UseLanguage(language);
        // The fixture's clock is set to 14:07:20. The next five-minute step is 14:10:00, which is
        // 2 minutes and 40 seconds away, so label and bar both show 160.
        m_now.setTime(QTime(14, 7, 20));
        window().updateStatus();
        // The expected text is taken from its column by QTEST; a local variable named label would
        // hide the helper of the same name.
        QTEST(label("countdownLabel")->text(), "label");
        QCOMPARE(child<QProgressBar>(QStringLiteral("countdownBar"))->value(), 160);
    }

    void logfileButtonOpensTheLedgerViewer()
    {
        const QString folder = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        MainWindow &w = window();
        fillCompleteJob(QStringLiteral("Folder job"));
        radio("folderRadio")->setChecked(true);
        w.jobsPage().folderChosen(folder);
        box("subfoldersBox")->setChecked(true);
        w.jobsPage().insertJob();
        selectRow(0);
        QVERIFY(button("logfileButton")->isEnabled());
        // The viewer takes source, subfolder setting and job name from the selected job, so the
        // row has to be selected first. It opens beside the main window without blocking it.
        w.jobsPage().openLedgerViewer();
        QCOMPARE(w.ledgerViewer()->LogSource, folder + u'/');
        QVERIFY(w.ledgerViewer()->LogSubfolders);
        QCOMPARE(w.ledgerViewer()->LogJobName, QStringLiteral("Folder job"));
        QVERIFY(w.ledgerViewer()->isVisible());
        QVERIFY(!w.ledgerViewer()->isModal());
        QCOMPARE(jobList()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0); // folder, active
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output has to be included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestJobsPage)
#include "tst_jobspage.moc"
