// The main window on the offscreen platform: the job editor against a real settings file, the
// status line and countdown with a set clock, the tray, the captions of both languages, and the
// commands Help, Info and Exit. Questions are answered through the message helper.
#include "barpopupmenu.h"
#include "helpwindow.h"
#include "aboutbox.h"
#include "inifile.h"
#include "jobrunner.h"
#include "ledgerviewer.h"
#include "mailsender.h"
#include "programinfo.h"
#include "scheduler.h"
#include "sendrix.h"
#include "settingsfile.h"
#include "unprivileged.h"
#include "userdialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {

// Any value other than "de" selects English. The tests call it before their first window() call,
// so the window is built under the chosen language, and init() and cleanup() put LANG back to
// C.UTF-8.
void UseLanguage(const QString &language)
{
    qputenv("LANG", language == u"de" ? QByteArrayLiteral("de_DE.UTF-8") : QByteArrayLiteral("en_US.UTF-8"));
}

// A file that cannot be opened yields an empty array, so a missing file and an empty one compare
// as equal.
QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held, since WriteOnly truncates. The bytes are flushed when the QFile
// goes out of scope, so they are on disk on return. A failed QVERIFY leaves only this helper: the
// failure is recorded, but the calling test carries on.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Adds up the comparison results, so only fully checked items count.
int MarkedSlots(const TSendrix &window)
{
    int marked = 0;
    for (int index = 0; index < window.CheckListBox1->count(); ++index)
        marked += window.CheckListBox1->item(index)->checkState() == Qt::Checked;
    return marked;
}

// A password whose scrambled form the settings file cannot keep (a blank at one end, a line
// break or a zero byte).
QString UnstorablePassword()
{
    // The password is searched for rather than written down, so the test does not depend on how
    // the scrambling works. Candidates run from "!abc" (code 33) up to code 0x7FF, and the first
    // one that CanStorePassword() rejects wins. An empty result means none was found, which the
    // calling test checks before using it.
    for (char16_t c = 33; c < 0x800; ++c) {
        const QString candidate = QString(QChar(c)) + QStringLiteral("abc");
        if (!SettingsFile::CanStorePassword(candidate))
            return candidate;
    }
    return {};
}

// Lets data rows name a field by text, because the window does not exist yet when the _data
// functions run. An unknown name gives a null pointer, which the callers use unchecked, so a new
// row needs an entry here as well.
QLineEdit *EditNamed(TSendrix &window, const QString &name)
{
    const QHash<QString, QLineEdit *> edits = {{"Edit1", window.Edit1}, {"Edit2", window.Edit2},
                                              {"Edit3", window.Edit3}, {"Edit4", window.Edit4},
                                              {"Edit5", window.Edit5}, {"Edit6", window.Edit6}};
    return edits.value(name);
}

// Works like EditNamed(), again with null for an unknown name. The boxes listed belong to the job
// editor; the scheduler switch CheckBox3 is not among them, as changing it is not an edit of a
// job.
QCheckBox *CheckBoxNamed(TSendrix &window, const QString &name)
{
    const QHash<QString, QCheckBox *> boxes = {{"CheckBox1", window.CheckBox1}, {"CheckBox2", window.CheckBox2},
                                              {"CheckBox5", window.CheckBox5}};
    return boxes.value(name);
}

} // namespace

// Qt Test calls init() and cleanup() around every data row, so each row gets its own folder,
// settings file and window. Nothing carries over between tests, and they can run alone or in any
// order. Clock, program exit and message boxes are replaced by members of this class, which lets a
// test steer them and read back what the window did.
class TestSendrix : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Stays empty until window() is first called. It is declared after the folder, so it is also
    // destroyed before it.
    std::unique_ptr<TSendrix> m_window;
    // Every message the window raised, in order: errors and notes as well as questions. Tests that
    // provoke several messages clear it in between to count afresh.
    QList<UserDialogs::Request> m_requests;
    // The reply to each message. It is read at the moment of the request, so a test may change it
    // between two commands.
    bool m_answer = true;
    // Set by the window's Terminate hook, which stands in for ending the process, so a test can go
    // on after a confirmed exit.
    bool m_terminated = false;
    // The time the window sees. Its clock reads this member on each query, so assigning a new
    // value moves time without waiting.
    QDateTime m_now;

    QString settingsPath() const { return m_dir->filePath(QStringLiteral("tarvex.ini")); }
    QString sourceFile() const { return m_dir->filePath(QStringLiteral("report.csv")); }

    // Builds the window on first use, so a test can write a settings file, choose the language or
    // set m_now beforehand. What the constructor reads is fixed by that first call; later changes
    // to the file show up only after a reload such as MyCreate(). The clock and the Terminate hook
    // are installed once the constructor has returned.
    TSendrix &window()
    {
        if (!m_window) {
            m_window = std::make_unique<TSendrix>(settingsPath());
            m_window->SetClock([this] { return m_now; });
            m_window->Terminate = [this] { m_terminated = true; };
        }
        return *m_window;
    }

    // Collects the texts of all requests, whatever their kind. Comparing the result with a
    // one-element list therefore also proves that no second message appeared.
    QStringList questions() const
    {
        QStringList texts;
        for (const UserDialogs::Request &request : m_requests)
            texts.append(request.text);
        return texts;
    }

    // Fills every input that the Insert button requires, so the title alone decides whether it is
    // enabled. The source is set by calling the picker's handler directly, without opening a
    // dialog. Nothing is saved yet.
    void fillCompleteJob(const QString &title)
    {
        TSendrix &w = window();
        w.OpenDialog1CanClose(sourceFile());
        w.Edit5->setText(title);
        w.Edit1->setText(QStringLiteral("ftp.example.org"));
        w.Edit2->setText(QStringLiteral("user"));
        w.Edit3->setText(QStringLiteral("pw"));
        w.Edit4->setText(QStringLiteral("21"));
        w.Edit6->setText(QStringLiteral("/in"));
        // The slots start at midnight and are five minutes apart, so the index is the minute of
        // the day divided by five: 10 * 60 / 5 = 120.
        w.CheckListBox1->item(120)->setCheckState(Qt::Checked); // 10:00
    }

    // Saves through the button's handler. If a job of that title exists, the overwrite question
    // comes up and m_answer decides. A failed QVERIFY leaves only this helper, so the test would
    // continue without a saved job.
    void saveJob(const QString &title)
    {
        fillCompleteJob(title);
        QVERIFY(window().BitBtn1->isEnabled());
        window().BitBtn1Click();
    }

    // Changes the current item of the list itself, so the window's own handlers load the job into
    // the editor. An index without a row gives a null item, which clears the current item.
    void selectRow(int row)
    {
        window().ListView1->setCurrentItem(window().ListView1->topLevelItem(row));
    }

private Q_SLOTS:
    void init()
    {
        // The window is deliberately not created here, because several tests must prepare the
        // language or the settings file first. The settings file is not created either, so the
        // default case is a first start.
        qputenv("LANG", "C.UTF-8");
        m_dir = std::make_unique<QTemporaryDir>();
        WriteFile(sourceFile(), "a;b\n");
        m_requests.clear();
        m_answer = true;
        m_terminated = false;
        // Two minutes past the 10:00 slot, with 180 seconds left until 10:05. A test that needs
        // another moment sets m_now itself.
        m_now = QDateTime(QDate(2024, 5, 6), QTime(10, 2, 0));
        // Records the request and answers at once, so no message box opens and blocks the run.
        // Capturing this rather than the values is what makes later changes of m_answer take
        // effect.
        UserDialogs::SetResponder([this](const UserDialogs::Request &request) {
            m_requests.append(request);
            return m_answer;
        });
    }

    void cleanup()
    {
        // The window goes first, while its folder and the responder still exist. Removing the
        // folder deletes all files of the test. The responder is cleared because it holds a
        // pointer to this object and would otherwise outlive it.
        m_window.reset();
        m_dir.reset();
        UserDialogs::SetResponder({});
        qputenv("LANG", "C.UTF-8");
    }

    void startState()
    {
        TSendrix &w = window();
        QVERIFY(!w.BitBtn1->isEnabled());
        QVERIFY(!w.BitBtn4->isEnabled());
        QVERIFY(!w.BitBtn7->isEnabled());
        QVERIFY(w.RadioButton1->isChecked());
        QVERIFY(w.CheckBox2->isChecked());
        // isVisibleTo() tells whether the box would show if its group were shown. Plain
        // isVisible() is false for every child here, as the window has not been opened yet.
        QVERIFY(!w.CheckBox1->isVisibleTo(w.GroupBox2));
        QCOMPARE(w.Edit4->text(), QStringLiteral("21"));
        QCOMPARE(w.Label9->text(), QStringLiteral("<blank>"));
        QCOMPARE(w.Edit3->echoMode(), QLineEdit::Password);
        // A day of 24 * 60 minutes in steps of five gives 288 slots. The last one, index 287, lies
        // at 287 * 5 = 1435 minutes, which is 23:55.
        QCOMPARE(w.CheckListBox1->count(), 288);
        QCOMPARE(w.CheckListBox1->item(0)->text(), QStringLiteral("00:00"));
        QCOMPARE(w.CheckListBox1->item(287)->text(), QStringLiteral("23:55"));
        QCOMPARE(w.ListView1->columnCount(), 3);
        QCOMPARE(w.ListView1->topLevelItemCount(), 0);
        QVERIFY(w.Timer2->isActive());
        QCOMPARE(w.Timer2->interval(), 500);
        // Without a settings file the scheduler switch is on, so its timer runs.
        QVERIFY(w.CheckBox3->isChecked());
        QVERIFY(w.JobScheduler().tickTimer().isActive());
        QVERIFY(w.Aktiv1->isChecked());
        QVERIFY(!w.Mail().stepGapTimer().isActive());
        QVERIFY(!w.Options1->isEnabled());
        QCOMPARE(w.ProgressBar1->minimum(), 1);
        // The bar shows the seconds left to the next slot, and a five-minute interval has 300 of
        // them.
        QCOMPARE(w.ProgressBar1->maximum(), 300);
        QCOMPARE(w.windowTitle(), WindowTitleFor(ProgramVersion()));
        QCOMPARE(w.PageControl1->currentIndex(), 0);
        // Building the window must not write settings: a first start leaves the folder without a
        // file until something is saved or switched.
        QVERIFY(!QFile::exists(settingsPath()));

        // Item rectangles are only meaningful after layout, so the window has to be on screen
        // before they are compared. Item 1 must lie to the right of item 0 at the same height, and
        // item 2 must open the next row.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The schedule list shows its slots in two columns.
        const QRect first = w.CheckListBox1->visualItemRect(w.CheckListBox1->item(0));
        const QRect second = w.CheckListBox1->visualItemRect(w.CheckListBox1->item(1));
        QCOMPARE(second.top(), first.top());
        QVERIFY(second.left() > first.left());
        QVERIFY(w.CheckListBox1->visualItemRect(w.CheckListBox1->item(2)).top() > first.top());
    }

    void insertButtonByTitle_data()
    {
        // The refused titles would clash with the layout of the settings file. Each job is a
        // section named after its title, with its schedule in "<title> - Timer" beside it, so
        // "Weekly - timer" could be the schedule of a job "Weekly". SchedulerSettings and
        // MailSettings are sections of the program itself; the lower-case rows show that letter
        // case does not matter. A closing bracket would end the section header early.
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
        QTEST(window().BitBtn1->isEnabled(), "enabled");
    }

    void insertButtonByMissingField_data()
    {
        // Edit5 is left out because the empty title is already a row of insertButtonByTitle(). The
        // last row's value is "folder", which is what the test compares with; the longer text is
        // only its tag.
        QTest::addColumn<QString>("field");
        for (const char *field : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit6"})
            QTest::newRow(field) << field;
        QTest::newRow("slots") << "slots";
        QTest::newRow("folder source not chosen") << "folder";
    }
    void insertButtonByMissingField()
    {
        QFETCH(QString, field);
        fillCompleteJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        // Proves that the button was on before the change, so that the one missing input must be
        // the cause when it is off afterwards.
        QVERIFY(w.BitBtn1->isEnabled());
        // Slot 120 is the only marked one, so clearing it leaves an empty schedule. Switching to a
        // folder source leaves the job without a source, because the chosen file does not count
        // for the other kind.
        if (field == u"slots")
            w.CheckListBox1->item(120)->setCheckState(Qt::Unchecked);
        else if (field == u"folder")
            w.RadioButton2->setChecked(true);
        else
            EditNamed(w, field)->clear();
        QVERIFY(!w.BitBtn1->isEnabled());
    }

    void saveNewJob()
    {
        saveJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        // A new title is saved without a question; only an existing one asks.
        QVERIFY(m_requests.isEmpty());
        QCOMPARE(w.ListView1->topLevelItemCount(), 1);
        QTreeWidgetItem *row = w.ListView1->topLevelItem(0);
        QCOMPARE(row->text(0), QStringLiteral("Daily"));
        QCOMPARE(row->text(1), sourceFile());
        // The column joins server and folder with a slash. The folder "/in" already starts with
        // one, hence the double slash.
        QCOMPARE(row->text(2), QStringLiteral("ftp.example.org//in"));
        QCOMPARE(row->data(0, Qt::UserRole).toInt(), 1); // file job, active
        // Saving reloads the list and leaves no row selected. Delete and Logfile act on the
        // selected job, so both stay off although the job is now listed.
        QVERIFY(w.ListView1->selectedItems().isEmpty());
        QVERIFY(!w.BitBtn4->isEnabled());
        QVERIFY(!w.BitBtn7->isEnabled());
        QCOMPARE(w.Edit5->text(), QStringLiteral("Daily")); // the editor keeps the saved job

        // A fresh SettingsFile reads from disk, so the following checks cover what was really
        // written and not what the window holds in memory.
        const Job stored = SettingsFile(settingsPath()).LoadJob(QStringLiteral("Daily"));
        QCOMPARE(stored.Source, sourceFile());
        QCOMPARE(stored.Server, QStringLiteral("ftp.example.org"));
        QCOMPARE(stored.Username, QStringLiteral("user"));
        QCOMPARE(stored.Password, QStringLiteral("pw"));
        QCOMPARE(stored.Port, QStringLiteral("21"));
        QCOMPARE(stored.Folder, QStringLiteral("/in"));
        QVERIFY(stored.active);
        QVERIFY(!stored.KillSource);
        QCOMPARE(stored.Slots, QStringList{QStringLiteral("10:00")});
    }

    void overwriteQuestion_data()
    {
        // The question quotes the title as typed, "daily", and not the stored spelling "Daily".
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
        // Taken after the first save. Comparing the whole file later shows that a refused
        // overwrite writes nothing at all, which checking single keys would not prove.
        const QByteArray before = FileBytes(settingsPath());

        TSendrix &w = window();
        w.Edit5->setText(QStringLiteral("daily")); // the same job section, letter case aside
        w.Edit1->setText(QStringLiteral("other.example.org"));
        m_answer = answer;
        w.BitBtn1Click();
        QCOMPARE(questions(), QStringList{question});
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Question);
        // Holds for both answers: a title that differs only in letter case never adds a second
        // job.
        QCOMPARE(w.ListView1->topLevelItemCount(), 1);
        if (answer) {
            // Loading under the first spelling finds the new server, so the save went into the
            // existing section.
            QCOMPARE(SettingsFile(settingsPath()).LoadJob(QStringLiteral("Daily")).Server,
                     QStringLiteral("other.example.org"));
        } else {
            QCOMPARE(FileBytes(settingsPath()), before);
            QCOMPARE(w.ListView1->topLevelItem(0)->text(2), QStringLiteral("ftp.example.org//in"));
        }
    }

    void deleteJob_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::newRow("en yes") << "en" << true << "Do you really want to remove \"Daily\"?";
        QTest::newRow("en no") << "en" << false << "Do you really want to remove \"Daily\"?";
        QTest::newRow("de yes") << "de" << true << "Wollen Sie \"Daily\" wirklich löschen?";
    }
    // Covers both answers. Yes removes the job's section and its row and empties the fields, while
    // No must leave both the file and the editor alone, which is why that branch returns early.
    void deleteJob()
    {
        QFETCH(QString, language);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        UseLanguage(language);
        saveJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        w.CheckBox1->setChecked(true);
        selectRow(0);
        QVERIFY(w.BitBtn4->isEnabled());
        m_answer = answer;
        w.BitBtn4Click();
        QCOMPARE(questions(), QStringList{question});
        // Opened after the click, so it sees the file as the command left it.
        IniFile ini(settingsPath());
        if (!answer) {
            QVERIFY(ini.sectionExists(QStringLiteral("Daily")));
            QCOMPARE(w.Edit1->text(), QStringLiteral("ftp.example.org"));
            return;
        }
        QVERIFY(!ini.sectionExists(QStringLiteral("Daily")));
        QVERIFY(ini.sectionExists(QStringLiteral("Daily - Timer"))); // the schedule stays
        QCOMPARE(w.ListView1->topLevelItemCount(), 0);
        // Edit4 is missing from this loop because the port goes back to its default 21 instead of
        // becoming empty.
        for (QLineEdit *edit : {w.Edit1, w.Edit2, w.Edit3, w.Edit5, w.Edit6})
            QVERIFY(edit->text().isEmpty());
        QCOMPARE(w.Edit4->text(), QStringLiteral("21"));
        QVERIFY(!w.CheckBox1->isChecked());
        QVERIFY(!w.BitBtn4->isEnabled());
        // Source and marks stay, so retyping title and destination is enough to save again.
        QCOMPARE(w.LFile, sourceFile());
        QCOMPARE(MarkedSlots(w), 1);
        w.Edit5->setText(QStringLiteral("Daily again"));
        w.Edit1->setText(QStringLiteral("ftp.example.org"));
        w.Edit2->setText(QStringLiteral("user"));
        w.Edit3->setText(QStringLiteral("pw"));
        w.Edit6->setText(QStringLiteral("/in"));
        QVERIFY(w.BitBtn1->isEnabled());
    }

    void selectingLoadsTheJob()
    {
        TSendrix &w = window();
        saveJob(QStringLiteral("Daily"));
        // The typed server and the additional 00:00 mark are unsaved changes. Selecting the row
        // must discard both, so the marks are replaced by the stored ones and not added to them:
        // one slot remains, at 10:00.
        w.Edit1->setText(QStringLiteral("typed.example.org"));
        w.CheckListBox1->item(0)->setCheckState(Qt::Checked);
        selectRow(0);
        QCOMPARE(w.Edit1->text(), QStringLiteral("ftp.example.org"));
        QCOMPARE(w.Edit3->text(), QStringLiteral("pw"));
        QCOMPARE(MarkedSlots(w), 1);
        QCOMPARE(w.CheckListBox1->item(120)->checkState(), Qt::Checked);
        QVERIFY(w.RadioButton1->isChecked());
        QVERIFY(w.BitBtn4->isEnabled());
        QVERIFY(w.BitBtn7->isEnabled());
        // A job just loaded equals what is stored, so there is nothing to insert, while Delete and
        // Logfile become available. Filling the fields must not count as editing, and the loading
        // state must be over once the selection has been handled.
        QVERIFY(!w.BitBtn1->isEnabled());
        QVERIFY(!w.EditorLoading());
    }

    // The editor has no field for the data connection yet: a job saved from it keeps the
    // stored Passive key, also when it is saved under another title.
    void savingKeepsThePassiveKey_data()
    {
        // Both values are tried, so the key must really be carried over: a save that always wrote
        // one fixed value would fail one of the rows.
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
        // The key is put into the file behind the window's back, after the job was saved and
        // before its row is selected. Selecting the row then loads the job together with the key.
        IniFile(settingsPath()).writeBytes(QStringLiteral("Daily"), QStringLiteral("Passive"), value);
        TSendrix &w = window();
        selectRow(0);
        w.Edit5->setText(savedTitle);
        w.Edit1->setText(QStringLiteral("other.example.org"));
        // With the same title this raises the overwrite question, which m_answer confirms by
        // default. With the title "Copy" a second section is written, and it has to receive the
        // key too.
        w.BitBtn1Click();
        const IniFile settings(settingsPath());
        QCOMPARE(settings.readString(savedTitle, QStringLiteral("Server")), QStringLiteral("other.example.org"));
        QCOMPARE(settings.readBytes(savedTitle, QStringLiteral("Passive")), value);
    }

    void editingDisablesDeleteAndLogfile_data()
    {
        // Covers each input of the job editor, with "slot" standing for a mark in the schedule
        // list.
        QTest::addColumn<QString>("change");
        for (const char *change : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "CheckBox1",
                                   "CheckBox2", "CheckBox5", "slot"})
            QTest::newRow(change) << change;
    }
    void editingDisablesDeleteAndLogfile()
    {
        QFETCH(QString, change);
        saveJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        selectRow(0);
        QVERIFY(w.BitBtn4->isEnabled());
        QVERIFY(w.BitBtn7->isEnabled());
        // Each branch makes a real change whatever the field held: slot 3 is 00:15, which the job
        // does not use, toggle() flips the box from either state, and insert() adds a character.
        if (change == u"slot")
            w.CheckListBox1->item(3)->setCheckState(Qt::Checked);
        else if (change.startsWith(u"CheckBox"))
            CheckBoxNamed(w, change)->toggle();
        else
            EditNamed(w, change)->insert(QStringLiteral("x"));
        // Both commands refer to the stored job. Once the editor differs from it, they are off
        // until a row is loaded again.
        QVERIFY(!w.BitBtn4->isEnabled());
        QVERIFY(!w.BitBtn7->isEnabled());
    }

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
        TSendrix &w = window();
        w.CheckBox5->setChecked(killSource);
        w.BitBtn1Click();
        // The file disappears only after the job was saved, since the editor needs a source for
        // saving. MyCreate() then reads the list again and notices the loss.
        QVERIFY(QFile::remove(sourceFile()));
        w.MyCreate();
        // The item data carries the state of a job: 5 here for a file job whose source is missing,
        // 1 for an active file job and 0 for an active folder job, as other tests show.
        QCOMPARE(w.ListView1->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 5);
        selectRow(0);
        QVERIFY(w.BitBtn4->isEnabled());
        // The log stays within reach for a job that deletes its source, whereas a job that keeps
        // its source loses the button when the file is gone. Delete works in both cases.
        QCOMPARE(w.BitBtn7->isEnabled(), killSource);
        QVERIFY(!w.CheckBox2->isChecked()); // switched off by the list load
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
        TSendrix &w = window();
        // The file is already chosen by fillCompleteJob(); the folder row replaces it with a
        // folder source before saving.
        if (folder) {
            w.RadioButton2->setChecked(true);
            w.FolderPickerDone(m_dir->path());
        }
        w.BitBtn1Click();
        // The click below is a real mouse event and the picker is found by its visibility, so the
        // window has to be shown.
        w.show();
        selectRow(0);
        QCOMPARE(w.RadioButton2->isChecked(), folder);
        QVERIFY(w.BitBtn4->isEnabled() && w.BitBtn7->isEnabled() && !w.BitBtn1->isEnabled());
        QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
        QFileDialog *picker = nullptr;
        // The window can own more than one picker, so the loop keeps the one that is visible. The
        // file mode then shows that it belongs to the chosen kind of source.
        for (QFileDialog *dialog : w.findChildren<QFileDialog *>())
            picker = dialog->isVisible() ? dialog : picker;
        QVERIFY(picker);
        QCOMPARE(picker->fileMode(), folder ? QFileDialog::Directory : QFileDialog::ExistingFile);
        // Cancelling leaves the path alone but is handled like an edit: Delete and Logfile go off,
        // and the input is judged again, which turns Insert on.
        picker->reject();
        QVERIFY(!w.BitBtn4->isEnabled());
        QVERIFY(!w.BitBtn7->isEnabled());
        QVERIFY(w.BitBtn1->isEnabled()); // the loaded job is complete
        QCOMPARE(folder ? w.LFolder : w.LFile, folder ? m_dir->path() + u'/' : sourceFile());
    }

    void mainWindowIsCentredWhenShown()
    {
        TSendrix &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Measured with the window frame, whose size is only known once the window is exposed. The
        // tolerance of four pixels, added over both axes, absorbs rounding when sizes are odd.
        const QPoint offset = w.frameGeometry().center() - w.screen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    }

    void switchingSourceKindsKeepsBothPaths()
    {
        TSendrix &w = window();
        const QString folder = m_dir->path();
        // File and folder are kept in separate members, LFile and LFolder, and the radio buttons
        // only choose which one the label shows. The tooltip is compared because it holds the full
        // path, while the label text may be shortened.
        w.OpenDialog1CanClose(sourceFile());
        QCOMPARE(w.Label9->toolTip(), sourceFile());
        w.RadioButton2->setChecked(true);
        QVERIFY(w.CheckBox1->isVisibleTo(w.GroupBox2));
        QCOMPARE(w.Label9->text(), QStringLiteral("<blank>"));
        QVERIFY(w.Label9->toolTip().isEmpty());
        w.FolderPickerDone(folder);
        // The window appends a slash to the chosen folder, so stored folder sources differ from
        // the picker's result by that character.
        QCOMPARE(w.LFolder, folder + u'/');
        QCOMPARE(w.Label9->toolTip(), folder + u'/');
        w.RadioButton1->setChecked(true);
        QVERIFY(!w.CheckBox1->isVisibleTo(w.GroupBox2));
        QCOMPARE(w.Label9->toolTip(), sourceFile());
        w.RadioButton2->setChecked(true);
        QCOMPARE(w.Label9->toolTip(), folder + u'/');
    }

    void longSourcePathIsShortened()
    {
        TSendrix &w = window();
        // The shortening depends on the width of the group, which is final only after layout.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString path = QStringLiteral("/home/somebody/deliveries/customers/north/2024/may/"
                                            "weekly-price-list-final.csv");
        w.OpenDialog1CanClose(path);
        QVERIFY(w.Label9->text().startsWith(QStringLiteral("...")));
        // The label drops the front of the path and keeps its end, so the file name stays
        // readable. mid(3) removes the three dots before the comparison.
        QVERIFY(path.endsWith(w.Label9->text().mid(3)));
        QVERIFY(w.Label9->text().size() < path.size());
        QCOMPARE(w.Label9->toolTip(), path);
        // What is left of the path fits the group, "..." aside.
        const int available = w.GroupBox2->width() - 8 - w.Label9->x();
        // The room runs from the left edge of the label to eight pixels before the right edge of
        // the group. The dots are not part of the measured width.
        QVERIFY(w.Label9->fontMetrics().horizontalAdvance(w.Label9->text().mid(3)) <= available);
    }

    void reloadKeepsTheEditor()
    {
        saveJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        selectRow(0);
        w.Edit1->setText(QStringLiteral("typed.example.org"));
        w.CheckBox5->setChecked(true);
        // Reading the list again must not touch the editor, even with a job loaded before: unsaved
        // input survives. A click into the list behaves differently, as
        // clickIntoEmptyListReloadsTheRow() shows.
        w.MyCreate();
        QCOMPARE(w.Edit1->text(), QStringLiteral("typed.example.org"));
        QVERIFY(w.CheckBox5->isChecked());
        QCOMPARE(w.Edit5->text(), QStringLiteral("Daily"));
        QCOMPARE(w.LFile, sourceFile());
    }

    void clickIntoEmptyListReloadsTheRow()
    {
        saveJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        selectRow(0);
        w.Edit1->setText(QStringLiteral("typed.example.org"));
        // Five pixels above the lower edge of the list there is no row, as it holds a single job
        // at the top. The click still reloads the selected job, so the typed server is replaced by
        // the stored one.
        QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, {},
                          QPoint(10, w.ListView1->viewport()->height() - 5));
        QCOMPARE(w.Edit1->text(), QStringLiteral("ftp.example.org"));
    }

    void settingsWriteErrorIsShown()
    {
        saveJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        w.Edit5->setText(QStringLiteral("Second"));
        {
            // The block limits the read-only state: it ends with the guard at the closing brace,
            // and the second save further down relies on that.
            ReadOnlyFolder readOnly(m_dir->path());
            w.BitBtn1Click();
            QCOMPARE(m_requests.size(), 1);
            QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
            // The expected wording is German although this test runs with LANG at C.UTF-8, so this
            // text does not follow the interface language.
            QVERIFY(m_requests.first().text.contains(QStringLiteral("kann nicht geschrieben werden")));

            // The Exit command shows the error of saving the switch and asks nothing.
            m_requests.clear();
            // Exit saves the scheduler switch before it asks. When that fails, the command stops
            // there: one error, no question, a result of false and no termination.
            QVERIFY(!w.Exit2Click());
            QCOMPARE(m_requests.size(), 1);
            QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
            QVERIFY(!m_terminated);
        }
        // The window stays usable: the same save works once the file can be written.
        QVERIFY(w.BitBtn1->isEnabled());
        m_requests.clear();
        w.BitBtn1Click();
        QVERIFY(m_requests.isEmpty());
        // "Daily" from the beginning and "Second" from the repeated save. The failed attempt left
        // neither a row nor a lost input behind.
        QCOMPARE(w.ListView1->topLevelItemCount(), 2);
    }

    void unstorablePasswordIsRefused()
    {
        const QString password = UnstorablePassword();
        QVERIFY(!password.isEmpty());
        fillCompleteJob(QStringLiteral("Daily"));
        TSendrix &w = window();
        w.Edit3->setText(password);
        // The button only judges whether the input is complete. Whether the password can be stored
        // is decided on saving, so the refusal comes as an error message.
        QVERIFY(w.BitBtn1->isEnabled());
        w.BitBtn1Click();
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Error);
        QVERIFY(m_requests.first().text.contains(QStringLiteral("password")));
        // The check comes before anything is written: neither a section without a password nor a
        // row in the list is left over.
        QVERIFY(!IniFile(settingsPath()).sectionExists(QStringLiteral("Daily")));
        QCOMPARE(w.ListView1->topLevelItemCount(), 0);
    }

    void presets_data()
    {
        // entry is the position in MarkPresets and step the distance between marks in slots. The
        // count follows from both: 45 minutes are 9 slots, and 288 / 9 = 32 marks. Step 0 means
        // that nothing is marked.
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
        TSendrix &w = window();
        // A mark set beforehand shows that a preset replaces the marks. With every 10 minutes the
        // slots 0, 2, 4 and so on remain, so a leftover slot 1 would make 145 instead of 144.
        w.CheckListBox1->item(1)->setCheckState(Qt::Checked);
        QCOMPARE(w.MarkPresets.size(), 7);
        // The row tags double as the expected English captions, so renaming a row breaks this
        // check.
        QCOMPARE(w.MarkPresets.at(entry)->text(), QTest::currentDataTag());
        w.MarkPresets.at(entry)->trigger();
        QCOMPARE(MarkedSlots(w), marked);
        if (step > 0)
            QCOMPARE(w.CheckListBox1->item(step)->checkState(), Qt::Checked);
        // A preset does not judge the Insert button again.
        QVERIFY(!w.BitBtn1->isEnabled());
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
        // From 14:07:20 to the next slot at 14:10 it is 2 minutes and 40 seconds, which gives the
        // 160 of label and bar. English shows the time with am or pm, German in 24 hours.
        m_now.setTime(QTime(14, 7, 20));
        window().Timer2Timer();
        QTEST(window().Label17->text(), "label");
        QCOMPARE(window().ProgressBar1->value(), 160);
    }

    void statusLine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("onPanel");
        QTest::addColumn<QString>("onTip");
        QTest::addColumn<QString>("offPanel");
        QTest::addColumn<QString>("offTip");
        QTest::addColumn<QString>("runTip");
        QTest::newRow("en") << "en" << "Scheduler enabled..." << "Tarvex (Enabled)" << "Scheduler disabled"
                            << "Tarvex (Disabled)" << "Tarvex (uploading...)";
        QTest::newRow("de") << "de" << "Scheduler aktiviert..." << "Tarvex (Aktiviert)" << "Scheduler inaktiv"
                            << "Tarvex (Inaktiv)" << "Tarvex (Upload läuft...)";
    }
    void statusLine()
    {
        QFETCH(QString, language);
        UseLanguage(language);
        TSendrix &w = window();
        // The display is driven by calling Timer2Timer() directly, so each step is exactly one
        // tick and the test does not depend on real time.
        w.CheckBox3->setChecked(true);
        w.AniFrame = 2;
        w.Timer2Timer();
        QTEST(w.StatusPanel1->text(), "onPanel");
        QTEST(w.Image1->toolTip(), "onTip");
        QTEST(w.TrayIcon->toolTip(), "onTip");
        QVERIFY(w.StatusPanel2->isHidden());
        QCOMPARE(w.AniFrame, 3);
        // Equal cache keys mean that the label shows this very pixmap from AniIcons, not merely
        // one that looks alike.
        QCOMPARE(w.Image1->pixmap().cacheKey(), w.AniIcons.at(8).cacheKey());

        // The switch stops the scheduler's timer and clears the tray entry at once. Panel text,
        // tooltip and picture follow only with the next display tick.
        w.CheckBox3->setChecked(false);
        QVERIFY(!w.JobScheduler().tickTimer().isActive());
        QVERIFY(!w.Aktiv1->isChecked());
        w.Timer2Timer();
        QTEST(w.StatusPanel1->text(), "offPanel");
        QTEST(w.Image1->toolTip(), "offTip");
        QCOMPARE(w.AniFrame, 3); // the stop sign does not animate
        QCOMPARE(w.Image1->pixmap().cacheKey(), w.AniIcons.at(5).cacheKey());

        // During a run the countdown stands still and the run owns the panels.
        const QString countdown = w.Label17->text();
        // Setting the flag by hand makes the window believe that a run is going on, without any
        // transfer.
        w.JobScheduler().RunInProgress = true;
        w.SetStatusLine(QStringLiteral("/data/report.csv"), QStringLiteral("ftp.example.org"), StatusLayout::Transfer);
        // At 10:02 the countdown stood at 180 seconds. One minute later it would be 120, so an
        // unchanged label proves that the tick left it alone. The clock is not set back, which is
        // why the label must differ once the run is over.
        m_now = m_now.addSecs(60);
        w.Timer2Timer();
        QTEST(w.Image1->toolTip(), "runTip");
        QTEST(w.TrayIcon->toolTip(), "runTip");
        QCOMPARE(w.Label17->text(), countdown);
        QCOMPARE(w.StatusPanel1->text(), QStringLiteral("/data/report.csv"));
        QCOMPARE(w.StatusPanel2->text(), QStringLiteral("ftp.example.org"));
        QVERIFY(!w.StatusPanel2->isHidden());
        QCOMPARE(w.Image1->pixmap().cacheKey(), w.AniIcons.at(3).cacheKey());

        // The first idle tick takes the panels back.
        w.JobScheduler().RunInProgress = false;
        w.Timer2Timer();
        QTEST(w.StatusPanel1->text(), "offPanel");
        QVERIFY(w.StatusPanel2->text().isEmpty());
        QVERIFY(w.StatusPanel2->isHidden());
        QVERIFY(w.Label17->text() != countdown);
    }

    void trayMinimizeAndRestore()
    {
        TSendrix &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Minimizing hides the window and leaves the tray icon as the way back. The Options entry
        // is enabled only in that state, since it restores the window.
        w.AppMinimize();
        QVERIFY(w.TrayIconShown);
        QVERIFY(w.isHidden());
        QVERIFY(w.Options1->isEnabled());
        w.Options1Click();
        QVERIFY(!w.TrayIconShown);
        QVERIFY(w.isVisible());
        QVERIFY(!w.Options1->isEnabled());

        // Repeats the round trip with a left click on the icon, which must end in the same state
        // as the menu entry.
        w.AppMinimize();
        w.TrayIconLeftClick();
        QVERIFY(w.isVisible());
        QVERIFY(!w.TrayIconShown);
    }

    void trayMenu()
    {
        TSendrix &w = window();
        QCOMPARE(w.PopupMenu1->barCaption(), QStringLiteral("Tarvex"));
        QStringList entries;
        for (QAction *action : w.PopupMenu1->actions())
            entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        // Compares order, separators and mnemonics in one go; a dash stands for a separator, and
        // the first one comes before any entry.
        QCOMPARE(entries, (QStringList{"-", "&Options", "-", "En&abled", "-", "&Help", "&Info", "-", "&Exit"}));
        QVERIFY(!w.Options1->icon().isNull());
        QVERIFY(!w.Exit1->icon().isNull());

        // The tray entry flips the scheduler switch and shows it as a check mark.
        QVERIFY(w.CheckBox3->isChecked());
        // trigger() acts like a user's choice. Check box, check mark and timer must agree after
        // each flip, in both directions.
        w.Aktiv1->trigger();
        QVERIFY(!w.CheckBox3->isChecked());
        QVERIFY(!w.Aktiv1->isChecked());
        QVERIFY(!w.JobScheduler().tickTimer().isActive());
        w.Aktiv1->trigger();
        QVERIFY(w.CheckBox3->isChecked());
        QVERIFY(w.Aktiv1->isChecked());
        QVERIFY(w.JobScheduler().tickTimer().isActive());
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
        UseLanguage(language);
        TSendrix &w = window();
        const bool de = language == u"de";
        // A failed QCOMPARE only leaves the lambda, so the remaining captions are still checked
        // and one run reports every wrong text. fromUtf8() is needed for the umlauts in the German
        // literals.
        const auto expect = [de](const QString &actual, const char *english, const char *german) {
            QCOMPARE(actual, QString::fromUtf8(de ? german : english));
        };
        // Only the end is compared, because the title also contains the program version.
        QVERIFY(w.windowTitle().endsWith(de ? QStringLiteral(" - Auslieferungstool")
                                            : QStringLiteral(" - distribution tool")));
        expect(w.File1->title(), "F&ile", "Date&i");
        expect(w.Exit2->text(), "&Exit", "B&eenden");
        expect(w.Help2->title(), "&Help", "&Hilfe");
        expect(w.Help3->text(), "Tarvex-&Help", "Tarvex-&Hilfe");
        expect(w.Info2->text(), "Inf&o...", "Inf&o...");
        expect(w.PageControl1->tabText(0), "Jobs", "Aufgaben");
        expect(w.PageControl1->tabText(1), "FTP-Log", "FTP-Log");
        expect(w.PageControl1->tabText(2), "Error-mail", "Fehler-Mail");
        expect(w.PageControl1->tabText(3), "SMTP-Log", "SMTP-Log");
        expect(w.GroupBox2->title(), "Source", "Quelle");
        expect(w.Label2->text(), "&Job-Title:", "&Job-Titel:");
        expect(w.RadioButton1->text(), "File", "Datei");
        expect(w.RadioButton2->text(), "Folder", "Ordner");
        expect(w.Label9->text(), "<blank>", "<leer>");
        expect(w.CheckBox1->text(), "Including subfolders", "Unterordner einbeziehen");
        expect(w.CheckBox5->text(), "Delete Source", "Quelle löschen");
        expect(w.CheckBox2->text(), "Enabled", "Aktiviert");
        expect(w.BitBtn3->text(), "Select", "Wählen");
        expect(w.GroupBox1->title(), "Destination", "Ziel");
        expect(w.Label1->text(), "&Server:", "&Server:");
        expect(w.Label7->text(), "Po&rt:", "Po&rt:");
        expect(w.Label5->text(), "&Username:", "Ben&utzername:");
        expect(w.Label6->text(), "&Password:", "&Passwort:");
        expect(w.Label8->text(), "F&older:", "&Ordner:");
        expect(w.GroupBox4->title(), "Scheduler", "Scheduler");
        expect(w.GroupBox3->title(), "Actions", "Aktionen");
        expect(w.BitBtn1->text(), "Insert", "Einfügen");
        expect(w.BitBtn4->text(), "Delete", "Löschen");
        expect(w.BitBtn7->text(), "Logfile", "Protokoll");
        expect(w.ListView1->headerItem()->text(0), "Job", "Job");
        expect(w.ListView1->headerItem()->text(1), "Source", "Quelle");
        expect(w.ListView1->headerItem()->text(2), "Destination", "Ziel");
        expect(w.GroupBox8->title(), "Timer (global)", "Timer (global)");
        expect(w.CheckBox3->text(), "Enabled", "Aktiviert");
        expect(w.Label18->text(), "(interval = 5 minutes)", "(Intervall = 5 Minuten)");
        expect(w.MarkPresets.at(0)->text(), "no selection", "keine Auswahl");
        expect(w.MarkPresets.at(6)->text(), "every 60 minutes", "alle 60 Minuten");
        expect(w.Options1->text(), "&Options", "&Optionen");
        expect(w.Aktiv1->text(), "En&abled", "&Aktiviert");
        expect(w.Help1->text(), "&Help", "&Hilfe");
        expect(w.Info1->text(), "&Info", "&Info");
        expect(w.Exit1->text(), "&Exit", "B&eenden");
        expect(w.SMTPGroup->title(), "SMTP", "SMTP");
        expect(w.SMTPServerLabel->text(), "SMTP-Server:", "SMTP-Server:");
        expect(w.SMTPPortLabel->text(), "Port:", "Port:");
        expect(w.AuthGroup->title(), "Authentification (normally not required!)",
               "Authentifizierung (normalerweise nicht benötigt!)");
        expect(w.SMTPUserLabel->text(), "Username:", "Benutzername:");
        expect(w.SMTPPasswordLabel->text(), "Password:", "Passwort:");
        expect(w.AuthComboBoxLabel->text(), "Auth-type:", "Authentifizierungstyp:");
        expect(w.MailGroup->title(), "e-Mail", "e-Mail");
        expect(w.SendToLabel->text(), "SendTo (separate multiple values with ; ):", "Empfänger (Trennung mit ;):");
        expect(w.ReplyToLabel->text(), "ReplyTo:", "Antwortadresse:");
        expect(w.MailEnabledBox->text(), "e-Mail Enabled", "e-Mail Aktiviert");
        expect(w.SubjectLabel->text(), "Subject:", "Betreff:");
        expect(w.BodyLabel->text(), "Additional text:", "Zusätzlicher Text:");
        expect(w.TestMailButton->text(), "Testmail", "Testmail");
        expect(w.Infos->windowTitle(), "Info", "Info");
        // The button is looked up by its object name, so renaming it in the dialog makes this
        // lookup return null.
        expect(w.Infos->findChild<QPushButton *>(QStringLiteral("okButton"))->text(), "&OK", "&OK");
    }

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
        TSendrix &w = window();
        w.CheckBox3->setChecked(switchOn);
        m_answer = answer;
        // The command returns the answer, and the Terminate hook runs only after Yes. The switch
        // is set beforehand to the value that is expected in the file afterwards.
        QCOMPARE(w.Exit2Click(), answer);
        QCOMPARE(questions(), QStringList{QStringLiteral("Do you really want to terminate the program?")});
        QCOMPARE(m_terminated, answer);
        // The switch is saved whatever the answer.
        QCOMPARE(SettingsFile(settingsPath()).LoadSchedulerSwitch(), switchOn);
    }

    void closeBoxAsksAndNoKeepsRunning()
    {
        TSendrix &w = window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        m_answer = false;
        // close() returns false when the window refuses the close event. After No it must remain
        // open with the scheduler still ticking; the second attempt, answered with Yes, reaches
        // the Terminate hook.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QVERIFY(!m_terminated);
        QVERIFY(w.JobScheduler().tickTimer().isActive());
        QCOMPARE(questions().size(), 1);
        m_answer = true;
        QVERIFY(w.close());
        QVERIFY(m_terminated);
    }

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
        TSendrix &w = window();
        QCOMPARE(w.HelpFile, HelpFilePath());
        // The default path is named after the running program, which here is the test itself. No
        // such help file is needed, as the next step points the window to the one in the source
        // tree. That requires the environment variable TARVEX_SOURCE_DIR.
        QVERIFY(w.HelpFile.endsWith(QStringLiteral("/tst_sendrix.hlp")));
        w.HelpFile = qEnvironmentVariable("TARVEX_SOURCE_DIR") + QStringLiteral("/tarvex/ui/help/tarvex.hlp");
        w.Help3Click();
        QVERIFY(w.Help->isVisible());
        QTextBrowser *browser = w.Help->Browser;
        QVERIFY(browser->toPlainText().contains(heading));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Delete Source")));
        // One help file holds both languages, so both texts are found whatever the language. The
        // language only decides which topic the browser jumps to.
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Quelle löschen")));
        // The German topic stands after the English one, so the browser is scrolled down to it.
        if (de(language))
            QVERIFY(browser->verticalScrollBar()->value() > 200);
        else
            QVERIFY(browser->verticalScrollBar()->value() < 50);

        // A missing file leads to a message in the help window itself, in the chosen language and
        // with the path. The browser pointer taken above stays in use, as the same help window
        // shows every attempt.
        w.HelpFile = m_dir->filePath(QStringLiteral("missing.hlp"));
        w.Help3Click();
        QVERIFY(browser->toPlainText().contains(w.HelpFile));
        QVERIFY(browser->toPlainText().contains(de(language) ? QStringLiteral("kann nicht geöffnet werden")
                                                             : QStringLiteral("cannot be opened")));

        // Now the file exists but lacks the anchor of the topic. The window must name the topic it
        // looked for instead of quietly showing the start of the page.
        WriteFile(w.HelpFile, "<html><body><a name=\"elsewhere\"></a>Nothing here</body></html>");
        w.Help3Click();
        QVERIFY(browser->toPlainText().contains(HelpTopic()));
    }

    void infoShowsTheFullVersion()
    {
        TSendrix &w = window();
        QString shown;
        // The dialog is modal, so Info2Click() returns only when it is closed. The timer is
        // therefore queued first and fires inside the dialog's own event loop, where it reads the
        // label and presses OK. Without it the test would hang.
        QTimer::singleShot(0, w.Infos, [&] {
            shown = w.Infos->findChild<QLabel *>(QStringLiteral("productLabel"))->text();
            QVERIFY(w.Infos->isVisible());
            w.Infos->findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        });
        w.Info2Click();
        QCOMPARE(shown, QStringLiteral("Tarvex ") + ProgramVersion());
        QVERIFY(!w.Infos->isVisible());
        QVERIFY(w.Infos->windowFlags() & Qt::WindowStaysOnTopHint);
    }

    void logfileButtonOpensTheLedgerViewer()
    {
        const QString folder = m_dir->filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        TSendrix &w = window();
        fillCompleteJob(QStringLiteral("Folder job"));
        // Turns the prepared file job into a folder job with subfolders, so that all values handed
        // to the viewer differ from the defaults.
        w.RadioButton2->setChecked(true);
        w.FolderPickerDone(folder);
        w.CheckBox1->setChecked(true);
        w.BitBtn1Click();
        selectRow(0);
        QVERIFY(w.BitBtn7->isEnabled());
        w.BitBtn7Click();
        // The viewer receives source, subfolder setting and title of the selected job. It is not
        // modal, so the main window stays usable beside it.
        QCOMPARE(w.Log->LogSource, folder + u'/');
        QVERIFY(w.Log->LogSubfolders);
        QCOMPARE(w.Log->LogJobName, QStringLiteral("Folder job"));
        QVERIFY(w.Log->isVisible());
        QVERIFY(!w.Log->isModal());
        QCOMPARE(w.ListView1->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 0); // folder, active
    }

    void olderGlobalScheduleIsRetiredWithANote()
    {
        // Must be written before the first window() call, because the constructor reads the
        // settings and raises the note.
        WriteFile(settingsPath(), "[SchedulerSettings]\nactive=0\nHours=3\nMinutes=5\nLastRun=x\n");
        TSendrix &w = window();
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests.first().kind, UserDialogs::Kind::Information);
        QCOMPARE(m_requests.first().title, QStringLiteral("Important Note"));
        QVERIFY(m_requests.first().text.startsWith(QStringLiteral("In this new Version")));
        // The stored active=0 still counts: only the old schedule is dropped, while the scheduler
        // switch keeps its value.
        QVERIFY(!w.CheckBox3->isChecked());
        QVERIFY(!w.JobScheduler().tickTimer().isActive());
        // Loading again raises no second note, so the count stays at one.
        w.MyCreate();
        QCOMPARE(m_requests.size(), 1);
    }

    void mailTabShowsAndSavesTheSettings()
    {
        // The file has no subject, which makes the window show its default. The numbered body keys
        // hold one line each and are joined with line breaks.
        WriteFile(settingsPath(), "[SMTPSettings]\nHost=mail.example.org\nPort=2525\nauthtype=1\n"
                                  "[MailSettings]\nsendto=a@example.org\nbody-1=first\nbody-2=second\nenabled=1\n");
        TSendrix &w = window();
        QCOMPARE(w.SMTPServer->text(), QStringLiteral("mail.example.org"));
        QCOMPARE(w.SMTPPort->text(), QStringLiteral("2525"));
        QCOMPARE(w.AuthComboBox->currentIndex(), 1);
        QCOMPARE(w.SendTo->text(), QStringLiteral("a@example.org"));
        QCOMPARE(w.Subject->text(), QStringLiteral("Tarvex (error-mail)"));
        QCOMPARE(w.Body->toPlainText(), QStringLiteral("first\nsecond"));
        QCOMPARE(w.MailEnabledBox->checkState(), Qt::Checked);
        QVERIFY(w.MailGroup->isEnabled());
        QVERIFY(w.TestMailButton->isEnabled());

        // Changes on this tab are saved as they are made, without a button. Each check opens the
        // file anew to see the stored value.
        w.ReplyTo->setText(QStringLiteral("tarvex@example.org"));
        QCOMPARE(SettingsFile(settingsPath()).LoadMailSetup().replyto, QStringLiteral("tarvex@example.org"));
        // Without a server no mail can be sent: the box shows the third state and the mail group
        // is locked.
        w.SMTPServer->clear();
        QCOMPARE(w.MailEnabledBox->checkState(), Qt::PartiallyChecked);
        QVERIFY(!w.MailGroup->isEnabled());
        QVERIFY(SettingsFile(settingsPath()).LoadMailSetup().Host.isEmpty());
        w.SMTPServer->setText(QStringLiteral("mail.example.org"));
        // Entering a server again unlocks the box but does not restore the earlier check mark.
        // Mail stays off until it is switched on explicitly.
        QCOMPARE(w.MailEnabledBox->checkState(), Qt::Unchecked);
        w.MailEnabledBox->setChecked(true);
        QVERIFY(SettingsFile(settingsPath()).LoadMailSetup().enabled);
    }

    void logsAreShown()
    {
        TSendrix &w = window();
        // Writing to the log objects alone must update the views, without a run or a connection.
        w.Runner().ftpLog().appendCapped(QStringLiteral("> USER tester"));
        w.Runner().ftpLog().appendCapped(QStringLiteral("< 331 Password required"));
        QCOMPARE(w.FTPLog->toPlainText(), QStringLiteral("> USER tester\n< 331 Password required"));
        QVERIFY(w.FTPLog->isReadOnly());
        QVERIFY(w.JobLog->isHidden());
        w.Mail().SMTPLog().appendCapped(QStringLiteral("< 220 ready"));
        QCOMPARE(w.SMTPLog->toPlainText(), QStringLiteral("< 220 ready"));

        // The oldest line goes first once the log is full.
        TextLog &log = w.Runner().ftpLog();
        // Starts from an empty log and appends five lines more than it holds. The view is compared
        // with the log's own text, so dropping old lines must reach the view as well.
        log.clear();
        for (int line = 0; line < log.cap() + 5; ++line)
            log.appendCapped(QString::number(line));
        QCOMPARE(w.FTPLog->toPlainText(), log.text());
    }

private:
    static bool de(const QString &language) { return language == u"de"; }
};

// Creates the application object and runs the tests. The moc output is included below because the
// class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestSendrix)
#include "tst_sendrix.moc"
