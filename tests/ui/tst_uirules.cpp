// The main window's rules that need no window: titles, complete input, the source label's
// shortening, the schedule list's scrolling, the countdown, the status texts and the version.
#include "ui/editorrules.h"
#include "ui/helpwindow.h"
#include "ui/programinfo.h"
#include "ui/statusdisplay.h"

#include <QTest>

namespace {

// Selects the language through the LANG variable of the whole process. Anything other than "de"
// gives English, and the setting lasts until cleanup() replaces it.
void UseLanguage(const QString &language)
{
    qputenv("LANG", language == u"de" ? QByteArrayLiteral("de_DE.UTF-8") : QByteArrayLiteral("en_US.UTF-8"));
}

// Returns a job with every required field filled, so that a test can spoil one field and know that
// this field alone decides the result. Protocol keeps the default of Job; missingFields() relies
// on that default requiring both a password and a port.
Job CompleteJob()
{
    Job job;
    job.Title = QStringLiteral("Daily");
    job.Source = QStringLiteral("/data/report.csv");
    job.Server = QStringLiteral("ftp.example.org");
    job.Username = QStringLiteral("user");
    job.Password = QStringLiteral("pw");
    job.Port = QStringLiteral("21");
    job.Folder = QStringLiteral("/in");
    job.Slots = {QStringLiteral("10:00")};
    return job;
}

} // namespace

// Checks the window's rules as plain function calls, without building a window. Most tests come in
// pairs: the _data function fills a table, and the function of the same name runs once per row and
// compares the result with the expected column. Tests of translated texts call UseLanguage()
// before the function under test, and the job tests start from CompleteJob().
class TestUiRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every function and every row, even when a check has failed and returned early, so
    // no language leaks into the next test. It sets a fixed value and does not bring back the one
    // the process started with.
    void cleanup() { qputenv("LANG", "C.UTF-8"); }

    void titles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("plain") << "Daily reports" << true;
        QTest::newRow("umlauts") << "Tägliche Berichte" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("SchedulerSettings") << "SchedulerSettings" << false;
        QTest::newRow("mailsettings") << "mailsettings" << false;
        QTest::newRow("smtpsettings") << "SMTPsettings" << false;
        // The suffix is refused at the end of a title but accepted in the middle, as the next row
        // shows.
        QTest::newRow("timer suffix") << "Weekly - timer" << false;
        QTest::newRow("timer inside") << "Weekly - timer job" << true;
        QTest::newRow("bracket") << "a]b" << false;
        // The two brackets are treated differently: a closing one is refused anywhere in the
        // title, while an opening one is accepted even in front.
        QTest::newRow("opening bracket") << "[a" << true;
        QTest::newRow("line feed") << "a\nb" << false;
        QTest::newRow("carriage return") << "a\rb" << false;
        QTest::newRow("leading blank") << " a" << false;
        QTest::newRow("trailing blank") << "a " << false;
        QTest::newRow("trailing tab") << "a\t" << false;
        QTest::newRow("inner blank") << "a b" << true;
    }
    // The verdict is checked twice, on the title alone and through IsInputComplete(). All other
    // fields are filled, so both must agree for every row.
    void titles()
    {
        QFETCH(QString, title);
        QFETCH(bool, acceptable);
        QCOMPARE(SettingsFile::CanStoreTitle(title), acceptable);
        Job job = CompleteJob();
        job.Title = title;
        QCOMPARE(IsInputComplete(job), acceptable);
    }

    void missingFields_data()
    {
        QTest::addColumn<QString>("field");
        for (const char *field : {"Source", "Server", "Username", "Password", "Port", "Folder", "Slots"})
            QTest::newRow(field) << field;
    }
    void missingFields()
    {
        QFETCH(QString, field);
        // Proves that the untouched job is complete. Otherwise the final check could pass for a
        // reason unrelated to the cleared field.
        QVERIFY(IsInputComplete(CompleteJob()));
        Job job = CompleteJob();
        // Slots is a list and not a string, so it has no pointer here and null stands for it. A
        // new text field needs its own branch, because an unknown name also ends as null and would
        // clear Slots instead.
        QString *text = field == u"Source"     ? &job.Source
                        : field == u"Server"   ? &job.Server
                        : field == u"Username" ? &job.Username
                        : field == u"Password" ? &job.Password
                        : field == u"Port"     ? &job.Port
                        : field == u"Folder"   ? &job.Folder
                                               : nullptr;
        if (text)
            text->clear();
        else
            job.Slots.clear();
        QVERIFY(!IsInputComplete(job));
    }

    // An SFTP job may log in with its key file alone and leave the port blank; FTP may not.
    void sftpFieldsThatMayStayEmpty_data()
    {
        QTest::addColumn<JobProtocol>("protocol");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("cleared");
        QTest::addColumn<bool>("complete");
        const QString key = QStringLiteral("/home/anna/.ssh/id_ed25519");
        QTest::newRow("sftp, key file, no password") << JobProtocol::Sftp << key << "Password" << true;
        QTest::newRow("sftp, no key file, no password") << JobProtocol::Sftp << "" << "Password" << false;
        // The password is still set in this row, so the missing key file does not matter and the
        // blank port alone is tested.
        QTest::newRow("sftp, blank port") << JobProtocol::Sftp << "" << "Port" << true;
        QTest::newRow("ftp, key file, no password") << JobProtocol::Ftp << key << "Password" << false;
        QTest::newRow("ftp, blank port") << JobProtocol::Ftp << "" << "Port" << false;
    }
    void sftpFieldsThatMayStayEmpty()
    {
        QFETCH(JobProtocol, protocol);
        QFETCH(QString, keyFile);
        QFETCH(QString, cleared);
        QFETCH(bool, complete);
        Job job = CompleteJob();
        job.Protocol = protocol;
        // Exactly one field is cleared next: the port if the row says "Port", otherwise the
        // password.
        job.KeyFile = keyFile;
        (cleared == u"Port" ? job.Port : job.Password).clear();
        QCOMPARE(IsInputComplete(job), complete);
    }

    void shortenedCaption_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("available");
        QTest::addColumn<QString>("shown");
        // Every character is 1 wide here, so the room is a character count.
        QTest::newRow("fits") << "/a/b.txt" << 8 << "/a/b.txt";
        // The end of the path is kept and dots replace its beginning, so the file name stays
        // readable: /data/b.txt has 11 characters for a room of 10 and keeps ta/b.txt. The row
        // above has 8 characters for a room of 8, which still counts as fitting.
        QTest::newRow("one too long") << "/data/b.txt" << 10 << "...ta/b.txt";
        QTest::newRow("long") << "/home/user/exports/daily/report.csv" << 20 << "...s/daily/report.csv";
        QTest::newRow("empty") << "" << 10 << "";
    }
    void shortenedCaption()
    {
        QFETCH(QString, path);
        QFETCH(int, available);
        QFETCH(QString, shown);
        // The width function is passed in, so the test can count characters and needs no font.
        QCOMPARE(ShortenedCaption(path, [](const QString &text) { return int(text.size()); }, available), shown);
    }

    // The marked numbers are indexes of five-minute slots counted from midnight, so 120 is 120 * 5
    // = 600 minutes, or 10:00. The expected value is the index to scroll to, and -1 means that
    // nothing is marked.
    void slotScrolling_data()
    {
        QTest::addColumn<QList<int>>("marked");
        QTest::addColumn<QTime>("now");
        QTest::addColumn<int>("top");
        QTest::newRow("nothing") << QList<int>{} << QTime(10, 0) << -1;
        QTest::newRow("first only") << QList<int>{120} << QTime(8, 0) << 120;
        // 02:00, 09:00, 09:30 and 14:00 at 10:20: 09:00 is the last whose hour and minute are
        // each not after 10 and 20; 09:30 has minute 30.
        QTest::newRow("hour and minute apart") << QList<int>{24, 108, 114, 168} << QTime(10, 20) << 108;
        // Slots 150 and 160 are 12:30 and 13:20, both after 01:00. With no earlier slot to choose,
        // the first marked one is taken.
        QTest::newRow("all later") << QList<int>{150, 160} << QTime(1, 0) << 150;
    }
    void slotScrolling()
    {
        QFETCH(QList<int>, marked);
        QFETCH(QTime, now);
        QFETCH(int, top);
        QCOMPARE(SlotScrollIndex(marked, now), top);
    }

    // The countdown runs to the next full five minutes: at 14:07:20 the target is 14:10, which is
    // 2 minutes 40 seconds or 160 seconds away.
    void countdown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QTime>("now");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("14:07:20 en") << "en" << QTime(14, 7, 20) << 160 << "still 160 seconds\nto 02:10 pm";
        QTest::newRow("14:07:20 de") << "de" << QTime(14, 7, 20) << 160 << "noch 160 Sekunden\nbis 14:10 h";
        // Exactly on a slot the count starts over with the full 300 seconds to the next one, so it
        // does not show 0.
        QTest::newRow("14:05:00 en") << "en" << QTime(14, 5, 0) << 300 << "still 300 seconds\nto 02:10 pm";
        QTest::newRow("14:09:59 de") << "de" << QTime(14, 9, 59) << 1 << "noch 1 Sekunden\nbis 14:10 h";
        // The target passes midnight and must come out as 00:00, not 24:00. The English label
        // writes midnight as 00:00 am but noon as 12:00 pm, and 13:00 becomes 01:00 pm.
        QTest::newRow("23:57:00 en") << "en" << QTime(23, 57, 0) << 180 << "still 180 seconds\nto 00:00 am";
        QTest::newRow("23:57:00 de") << "de" << QTime(23, 57, 0) << 180 << "noch 180 Sekunden\nbis 00:00 h";
        QTest::newRow("11:55:30 en") << "en" << QTime(11, 55, 30) << 270 << "still 270 seconds\nto 12:00 pm";
        QTest::newRow("11:55:30 de") << "de" << QTime(11, 55, 30) << 270 << "noch 270 Sekunden\nbis 12:00 h";
        QTest::newRow("12:57:00 en") << "en" << QTime(12, 57, 0) << 180 << "still 180 seconds\nto 01:00 pm";
        QTest::newRow("12:57:00 de") << "de" << QTime(12, 57, 0) << 180 << "noch 180 Sekunden\nbis 13:00 h";
        QTest::newRow("09:58:00 en") << "en" << QTime(9, 58, 0) << 120 << "still 120 seconds\nto 10:00 am";
        QTest::newRow("09:58:00 de") << "de" << QTime(9, 58, 0) << 120 << "noch 120 Sekunden\nbis 10:00 h";
    }
    void countdown()
    {
        QFETCH(QString, language);
        QFETCH(QTime, now);
        QFETCH(int, seconds);
        QFETCH(QString, label);
        UseLanguage(language);
        const Countdown countdown = CountdownAt(now);
        QCOMPARE(countdown.Seconds, seconds);
        QCOMPARE(countdown.LabelText, label);
    }

    // One picture list serves all modes: 0 to 4 for the upload, 5 for the stop sign and 6 to 13
    // for the clock. The frame counts within a mode, so clock frame 7 is picture 6 + 7 = 13.
    void animation_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("image");
        QTest::addColumn<int>("next");
        QTest::newRow("upload start") << int(StatusMode::Uploading) << 0 << 0 << 1;
        // The next frame may be one past the last picture. It is brought back to 0 by the
        // following call, as the next row shows, and not by this one.
        QTest::newRow("upload last") << int(StatusMode::Uploading) << 4 << 4 << 5;
        QTest::newRow("upload wraps") << int(StatusMode::Uploading) << 5 << 0 << 1;
        // All modes share one frame counter, so the upload can receive a frame that only the clock
        // has. It then starts again at picture 0.
        QTest::newRow("upload after clock") << int(StatusMode::Uploading) << 7 << 0 << 1;
        QTest::newRow("clock start") << int(StatusMode::Enabled) << 0 << 6 << 1;
        QTest::newRow("clock last") << int(StatusMode::Enabled) << 7 << 13 << 8;
        QTest::newRow("clock wraps") << int(StatusMode::Enabled) << 8 << 6 << 1;
        QTest::newRow("stop keeps frame") << int(StatusMode::Disabled) << 3 << 5 << 3;
        // The stop sign passes a low frame through unchanged, but 8 lies past the last clock frame
        // and becomes 0.
        QTest::newRow("stop resets high frame") << int(StatusMode::Disabled) << 8 << 5 << 0;
    }
    void animation()
    {
        QFETCH(int, mode);
        QFETCH(int, frame);
        QFETCH(int, image);
        QFETCH(int, next);
        // The table carries the mode as an int, which is cast back here.
        const AnimationStep step = AnimateStatus(StatusMode(mode), frame);
        QCOMPARE(step.Image, image);
        QCOMPARE(step.NextFrame, next);
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("uploading");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("disabled");
        QTest::addColumn<QString>("panelOn");
        QTest::addColumn<QString>("panelOff");
        QTest::newRow("en") << "en" << "Tarvex (uploading...)" << "Tarvex (Enabled)" << "Tarvex (Disabled)"
                            << "Scheduler enabled..." << "Scheduler disabled";
        QTest::newRow("de") << "de" << "Tarvex (Upload läuft...)" << "Tarvex (Aktiviert)" << "Tarvex (Inaktiv)"
                            << "Scheduler aktiviert..." << "Scheduler inaktiv";
    }
    // Tip and panel texts are separate functions, and the panel knows just on and off. The upload
    // state therefore has a tip but no panel text here.
    void statusTexts()
    {
        QFETCH(QString, language);
        UseLanguage(language);
        QTEST(StatusTipText(StatusMode::Uploading), "uploading");
        QTEST(StatusTipText(StatusMode::Enabled), "enabled");
        QTEST(StatusTipText(StatusMode::Disabled), "disabled");
        QTEST(SchedulerStatusText(true), "panelOn");
        QTEST(SchedulerStatusText(false), "panelOff");
    }

    void versionTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("title");
        QTest::newRow("3.1 en") << "en" << "3.1.0.0" << "Tarvex 3.1 - distribution tool";
        QTest::newRow("3.1 de") << "de" << "3.1.0.0" << "Tarvex 3.1 - Auslieferungstool";
        QTest::newRow("10.12 en") << "en" << "10.12.0.3" << "Tarvex 10.12 - distribution tool";
    }
    void versionTexts()
    {
        QFETCH(QString, language);
        QFETCH(QString, version);
        UseLanguage(language);
        QTEST(WindowTitleFor(version), "title");
        // Unlike the title, the product line keeps all four numbers and does not depend on the
        // language.
        QCOMPARE(ProductLineFor(version), QStringLiteral("Tarvex ") + version);
    }

    // Guards the form that the version rows above assume. It counts the parts between the dots and
    // does not check that they are digits.
    void builtVersionHasFourNumbers()
    {
        QCOMPARE(ProgramVersion().split(u'.').size(), 4);
    }

    void helpTopicAndAnchors()
    {
        UseLanguage(QStringLiteral("en"));
        QCOMPARE(HelpTopic(), QStringLiteral("hlp_index_e"));
        // The language changes within one test, so HelpTopic() must read it on each call and not
        // keep the first answer.
        UseLanguage(QStringLiteral("de"));
        QCOMPARE(HelpTopic(), QStringLiteral("hlp_index"));
        // Holds both kinds of anchor, a name attribute and an id on another element.
        const QString html = QStringLiteral("<p><a name=\"hlp_index_e\"></a>x</p><h1 id=\"other\">y</h1>");
        QVERIFY(HasAnchor(html, QStringLiteral("hlp_index_e")));
        QVERIFY(HasAnchor(html, QStringLiteral("other")));
        // The German topic is the beginning of the English one, so this check fails if anchors are
        // matched by prefix instead of by the whole name.
        QVERIFY(!HasAnchor(html, QStringLiteral("hlp_index")));
    }
};

QTEST_MAIN(TestUiRules)
#include "tst_uirules.moc"
