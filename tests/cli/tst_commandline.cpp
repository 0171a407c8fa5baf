// The command line's words, the job list's short forms, and the rotating log files.
#include "cli/commandline.h"
#include "cli/consolemessages.h"
#include "cli/joblisting.h"
#include "common/rotatinglogfile.h"
#include "engine/jobrunner.h"
#include "settings/settingsfile.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Lets a Command travel through the test data table, which stores its values by meta type.
Q_DECLARE_METATYPE(CommandLine::Command)

namespace {

// Splits a log into its lines. Skipping empty parts drops the piece after the final line break, so
// last() is the last written line, but it also means that a blank line in the file would go
// unnoticed.
QStringList LinesOf(const QString &path)
{
    return QString::fromUtf8(ReadBytes(path)).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Each slot with a _data partner runs once per row of that table; the others run once. Files are
// made in a temporary folder per test, so the slots share no files.
class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row per form of the command line, with the values the parser should return. In the
    // UsageError rows only the command counts: parsesWords stops before comparing the other four
    // columns, which are mere fillers there.
    void parsesWords_data()
    {
        using Command = CommandLine::Command;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QString>("jobName");
        QTest::addColumn<bool>("runAll");
        QTest::addColumn<bool>("noMail");

        const QString none;
        QTest::newRow("window") << QStringList{} << Command::Window << false << none << false << false;
        // The debug word is taken in any case, whereas commands are not: "SERVICE" in the last row
        // is an error.
        QTest::newRow("window debug") << QStringList{"DeBuG"} << Command::Window << true << none << false << false;
        QTest::newRow("service") << QStringList{"service"} << Command::Service << false << none << false << false;
        QTest::newRow("debug service") << QStringList{"debug", "service"} << Command::Service << true << none << false << false;
        QTest::newRow("service debug") << QStringList{"service", "debug"} << Command::Service << true << none << false << false;
        QTest::newRow("list") << QStringList{"list"} << Command::List << false << none << false << false;
        QTest::newRow("status") << QStringList{"status"} << Command::Status << false << none << false << false;
        // The table has no column for the JSON choice, so this row shows only that status accepts
        // the option. The next three show that it may come once and only with status.
        QTest::newRow("status json") << QStringList{"status", "--json"} << Command::Status << false << none << false << false;
        QTest::newRow("json twice") << QStringList{"status", "--json", "--json"} << Command::UsageError << false << none
                                    << false << false;
        QTest::newRow("json without status") << QStringList{"--json"} << Command::UsageError << false << none << false << false;
        QTest::newRow("list json") << QStringList{"list", "--json"} << Command::UsageError << false << none << false << false;
        QTest::newRow("run job") << QStringList{"run", "Nightly backup"} << Command::Run << false
                                 << QString("Nightly backup") << false << false;
        // Options may stand on either side of the title. Here both follow it, and in the next row
        // --no-mail comes first and must not be taken for the job.
        QTest::newRow("run job no mail debug") << QStringList{"run", "J", "--no-mail", "debug"} << Command::Run << true
                                               << QString("J") << false << true;
        QTest::newRow("run no mail first") << QStringList{"run", "--no-mail", "J"} << Command::Run << false
                                           << QString("J") << false << true;
        // The same word in two roles: one "debug" sets the flag and the other, after run, is the
        // job's title.
        QTest::newRow("job named debug") << QStringList{"debug", "run", "debug"} << Command::Run << true
                                         << QString("debug") << false << false;
        QTest::newRow("run all") << QStringList{"run", "--all"} << Command::Run << false << none << true << false;
        // Titles are stored without blanks at either end.
        QTest::newRow("run job with blanks") << QStringList{"run", " lead\t"} << Command::Run << false
                                             << QString("lead") << false << false;
        // After "--" a word is a title whatever it looks like, so "-h" names a job here instead of
        // asking for help.
        QTest::newRow("job named like an option") << QStringList{"run", "--", "-h"} << Command::Run << false
                                                  << QString("-h") << false << false;
        // Only the first --no-mail is the option; the one behind the dashes is the title, so
        // noMail is true and jobName is "--no-mail".
        QTest::newRow("no mail, job named no mail") << QStringList{"run", "--no-mail", "--", "--no-mail"} << Command::Run
                                                    << false << QString("--no-mail") << false << true;
        // Checks two rules at once: the blank is trimmed from the title, and the resulting "debug"
        // still does not set the debug flag.
        QTest::newRow("job named debug after dashes") << QStringList{"run", "--", " debug"} << Command::Run << false
                                                      << QString("debug") << false << false;
        // The dashes do not count as a title, so run still lacks one.
        QTest::newRow("dashes without job") << QStringList{"run", "--"} << Command::UsageError << false << none << false << false;
        QTest::newRow("two jobs after dashes") << QStringList{"run", "--", "J", "K"} << Command::UsageError << false << none
                                               << false << false;
        // --all and a title exclude each other, and the dashes do not get round that.
        QTest::newRow("all and a job after dashes") << QStringList{"run", "--all", "--", "J"} << Command::UsageError
                                                    << false << none << false << false;
        QTest::newRow("dashes without run") << QStringList{"--", "J"} << Command::UsageError << false << none << false << false;
        QTest::newRow("help") << QStringList{"--help"} << Command::Help << false << none << false << false;
        QTest::newRow("short help") << QStringList{"-h"} << Command::Help << false << none << false << false;
        // Help wins over an incomplete command: run without a job would otherwise be a usage
        // error, as a later row shows.
        QTest::newRow("help after command") << QStringList{"run", "--help"} << Command::Help << false << none << false << false;
        QTest::newRow("version") << QStringList{"--version"} << Command::Version << false << none << false << false;
        QTest::newRow("unknown word") << QStringList{"frobnicate"} << Command::UsageError << false << none << false << false;
        QTest::newRow("unknown option") << QStringList{"--verbose"} << Command::UsageError << false << none << false << false;
        QTest::newRow("two commands") << QStringList{"list", "service"} << Command::UsageError << false << none << false << false;
        QTest::newRow("list with word") << QStringList{"list", "extra"} << Command::UsageError << false << none << false << false;
        QTest::newRow("run without job") << QStringList{"run"} << Command::UsageError << false << none << false << false;
        QTest::newRow("run only no mail") << QStringList{"run", "--no-mail"} << Command::UsageError << false << none << false << false;
        QTest::newRow("run job and all") << QStringList{"run", "J", "--all"} << Command::UsageError << false << none << false << false;
        QTest::newRow("run two jobs") << QStringList{"run", "J", "K"} << Command::UsageError << false << none << false << false;
        QTest::newRow("no mail without run") << QStringList{"service", "--no-mail"} << Command::UsageError << false << none << false << false;
        QTest::newRow("service in upper case") << QStringList{"SERVICE"} << Command::UsageError << false << none << false << false;
    }

    void parsesWords()
    {
        QFETCH(QStringList, arguments);
        QFETCH(CommandLine::Command, command);
        const CommandLine line = ParseCommandLine(arguments);
        QCOMPARE(line.command, command);
        // Holds in both directions: a usage error must carry a message, and a valid line must
        // leave it empty.
        QCOMPARE(line.error.isEmpty(), command != CommandLine::Command::UsageError);
        if (command == CommandLine::Command::UsageError)
            return;
        // QTEST compares with the column of the given name, so these names must match those in
        // parsesWords_data.
        QTEST(line.debug, "debug");
        QTEST(line.jobName, "jobName");
        QTEST(line.runAll, "runAll");
        QTEST(line.noMail, "noMail");
    }

    // Words the window's toolkit may take; tarvex reads what QApplication leaves of them.
    void toolkitOptionsGoToTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("mayHold");
        QTest::newRow("style") << QStringList{"-style", "fusion"} << true;
        QTest::newRow("platform and debug") << QStringList{"debug", "-platform", "offscreen"} << true;
        QTest::newRow("unknown word") << QStringList{"sevrice"} << false;
        QTest::newRow("unknown option") << QStringList{"--unknown"} << false;
        // Toolkit options count with one dash or two, and with the value as a separate word or
        // after an equals sign.
        QTest::newRow("double dash, value after equals sign") << QStringList{"--style=fusion"} << true;
        // --config is the program's own option, so it gives no reason to ask the toolkit.
        QTest::newRow("config only") << QStringList{"--config", "a.ini"} << false;
        // A command means that no window opens, so even a genuine toolkit option does not count
        // beside it.
        QTest::newRow("with a command") << QStringList{"run", "-style"} << false;
        QTest::newRow("help") << QStringList{"--help"} << false;
        QTest::newRow("nothing") << QStringList{} << false;
    }
    void toolkitOptionsGoToTheWindow()
    {
        QFETCH(QStringList, arguments);
        QTEST(MayHoldToolkitOptions(arguments), "mayHold");
    }

    // The option may stand before, after or inside a command, with its value as the next word or
    // after an equals sign.
    void configOption_data()
    {
        using Command = CommandLine::Command;
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("configFile");
        // The plain literals in the last column become QString values, because the test library
        // converts char pointers when they are streamed into a row.
        QTest::newRow("window") << QStringList{"--config", "a.ini"} << Command::Window << "a.ini";
        QTest::newRow("with equals sign") << QStringList{"--config=/x/a.ini", "list"} << Command::List << "/x/a.ini";
        QTest::newRow("after the command") << QStringList{"service", "--config", "a.ini"} << Command::Service << "a.ini";
        // The file name must be consumed together with its option. Taken as a title, "a.ini" would
        // make "J" a second job and the line a usage error.
        QTest::newRow("inside run") << QStringList{"run", "--config", "a.ini", "J"} << Command::Run << "a.ini";
        QTest::newRow("before --version") << QStringList{"--config", "a.ini", "--version"} << Command::Version << "a.ini";
        // With the name missing or empty the line is an error, and configFile must stay empty too,
        // since configOption compares it in every row.
        QTest::newRow("name missing") << QStringList{"list", "--config"} << Command::UsageError << "";
        QTest::newRow("empty after equals sign") << QStringList{"--config="} << Command::UsageError << "";
    }
    void configOption()
    {
        QFETCH(QStringList, arguments);
        const CommandLine line = ParseCommandLine(arguments);
        QTEST(line.command, "command");
        QTEST(line.configFile, "configFile");
    }

    // The message must quote the offending word, so that the user sees which one was refused.
    void usageErrorNamesTheWord()
    {
        QVERIFY(ParseCommandLine({QStringLiteral("frobnicate")}).error.contains(QStringLiteral("\"frobnicate\"")));
        QVERIFY(UsageText().contains(QStringLiteral("run --all")));
        // The version macro expands to a string literal, which the compiler joins to "Tarvex "
        // before QStringLiteral sees it.
        QCOMPARE(VersionText(), QStringLiteral("Tarvex " TARVEX_VERSION_TEXT));
    }

    void slotsInShortForm_data()
    {
        QTest::addColumn<QStringList>("slots");
        QTest::addColumn<QString>("shortForm");
        QStringList quarterHours;
        QStringList every45;
        // The slots lie five minutes apart, so every third gives quarter hours and every ninth
        // gives 45 minutes. Both steps divide the 1440 minutes of a day evenly, into 96 and 32
        // parts.
        for (int i = 0; i < SlotTexts().size(); ++i) {
            if (i % 3 == 0)
                quarterHours << SlotTexts()[i];
            if (i % 9 == 0)
                every45 << SlotTexts()[i];
        }
        QTest::newRow("none") << QStringList{} << QStringLiteral("no times");
        QTest::newRow("every 5") << SlotTexts() << QStringLiteral("every 5 minutes");
        QTest::newRow("every 15") << quarterHours << QStringLiteral("every 15 minutes");
        QTest::newRow("every 45") << every45 << QStringLiteral("every 45 minutes");
        // Two times are no step running through the whole day, so they are listed as they are.
        QTest::newRow("two times") << QStringList{"06:00", "12:00"} << QStringLiteral("06:00 12:00");
        // With a single quarter hour left out the short form would be untrue, so the remaining
        // times must all be written out.
        QTest::newRow("15 but one") << quarterHours.mid(1) << quarterHours.mid(1).join(u' ');
    }

    void slotsInShortForm()
    {
        QFETCH(QStringList, slots);
        QTEST(SlotsInShortForm(slots), "shortForm");
    }

    // Listing must only read. The job "Gone" is the telling case: it is stored as active but its
    // source does not exist, and the list has to say so without recording it in the settings, as
    // the delivery service's own load does.
    void listsJobsWithoutWriting()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("data.csv"));
        QVERIFY(WriteBytes(source, "x"));
        // The folder has to exist so that "Gone" is the only job with a missing source.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
        SettingsFile settings(dir.filePath(QStringLiteral("tarvex.ini")));
        // Fills in what the three jobs have in common, so that each call shows just what sets its
        // line apart.
        const auto save = [&settings](const QString &title, const QString &src, bool active, const QStringList &slots,
                                      JobProtocol protocol = JobProtocol::Ftp) {
            Job job;
            job.Protocol = protocol;
            job.Title = title;
            job.Source = src;
            job.Server = QStringLiteral("ftp.example.org");
            job.Folder = QStringLiteral("/in");
            job.active = active;
            job.Slots = slots;
            settings.SaveJob(job);
        };
        save(QStringLiteral("Prices"), source, true, {"06:00", "12:00"});
        // The slash at the end of the source marks a folder, which the list shows in its second
        // field.
        save(QStringLiteral("Outbox"), dir.filePath(QStringLiteral("out/")), false, SlotTexts(), JobProtocol::Sftp);
        save(QStringLiteral("Gone"), dir.filePath(QStringLiteral("missing.csv")), true, {});
        // Taken after the last save, so any difference at the end comes from the listing.
        const QByteArray before = ReadBytes(settings.path());

        // The fields are separated by tabs. The double slash in "ftp.example.org//in" is the
        // separator followed by the slash of the folder "/in".
        QCOMPARE(JobListLines(settings),
                 QStringList({"Prices\tfile\tactive\tFTP\tftp.example.org//in\t06:00 12:00",
                              "Outbox\tfolder\tinactive\tSFTP\tftp.example.org//in\tevery 5 minutes",
                              "Gone\tfile\tsource missing\tFTP\tftp.example.org//in\tno times"}));
        QCOMPARE(ReadBytes(settings.path()), before);
    }

    void logFileStampsOneLinePerEntry()
    {
        QTemporaryDir dir;
        RotatingLogFile file(dir.filePath(QStringLiteral("ftp.log")));
        // A fixed clock makes the stamps predictable, so whole lines can be compared.
        file.setClock([] { return QDateTime(QDate(2026, 12, 16), QTime(14, 30, 5)); });
        file.append(QStringLiteral("< 220 ready"));
        // A server's reply could otherwise start a line of its own that looks like a separate
        // entry. The carriage return and the line feed each become a blank, hence the two blanks
        // in the expected text.
        file.append(QStringLiteral("< 550 a\r\nforged line"));
        QCOMPARE(LinesOf(file.path()), QStringList({"2026-12-16 14:30:05 < 220 ready",
                                                    "2026-12-16 14:30:05 < 550 a  forged line"}));
        // Masks out all but the read rights of group and others and expects nothing to remain:
        // only the owner may read the log.
        QCOMPARE(QFile::permissions(file.path()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        QVERIFY(!file.failed());
    }

    void logFileRotatesAtTheLimit()
    {
        QTemporaryDir dir;
        constexpr qint64 limit = 1000;
        // The count includes the current file, so two older ones remain beside it.
        constexpr int kept = 3;
        RotatingLogFile file(dir.filePath(QStringLiteral("ftp.log")), limit, kept);
        const QString entry = QStringLiteral("line %1 ") + QString(80, u'x');
        for (int i = 0; i < 60; ++i)
            file.append(entry.arg(i, 2, 10, QChar(u'0')));

        const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"ftp.log", "ftp.log.1", "ftp.log.2"}));
        for (const QString &name : files)
            QVERIFY2(QFileInfo(dir.filePath(name)).size() <= limit, qPrintable(name));
        // The newest line is last in the current file, and no line was split across files.
        QVERIFY(LinesOf(file.path()).last().contains(QStringLiteral("line 59 ")));
        // The number starts at position 25: 19 characters of stamp, one blank and the five of
        // "line ".
        const auto numberOf = [](const QString &line) { return line.mid(25, 2).toInt(); };
        // The last line of the previous file and the first of the current one must be neighbours,
        // so rotation neither loses nor repeats an entry.
        QCOMPARE(numberOf(LinesOf(file.olderPath(1)).last()) + 1, numberOf(LinesOf(file.path()).first()));
        // A line cut short by a rotation would lack the full run of 80 letters at its end.
        for (const QString &name : files) {
            for (const QString &line : LinesOf(dir.filePath(name)))
                QVERIFY2(line.endsWith(QString(80, u'x')), qPrintable(line));
        }
    }

    // The two cases fail differently: an existing target could be written to, and a missing one
    // could be created through the link.
    void logFileDoesNotFollowALinkInItsPlace_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }

    void logFileDoesNotFollowALinkInItsPlace()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        if (targetExists)
            WriteBytes(target, "kept\n");
        const QString path = dir.filePath(QStringLiteral("ftp.log"));
        QVERIFY(QFile::link(target, path));

        RotatingLogFile file(path);
        file.append(QStringLiteral("< 220 ready"));

        // The refusal must be noticeable through failed(), and the link itself must still be
        // there, neither replaced nor removed.
        QVERIFY(file.failed());
        QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        // exists() looks at the target, so in the dangling case this proves that the append did
        // not create it.
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(ReadBytes(target), QByteArray("kept\n"));
        // QDir::System is needed to list a dangling link. Expected are the link and, if it
        // existed, its target, so no rotated or temporary file may be left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(), targetExists ? 2 : 1);
    }

    void logFolderFollowsXdgStateHome()
    {
        QTemporaryDir dir;
        qputenv("XDG_STATE_HOME", dir.path().toUtf8());
        QCOMPARE(LogFolder(), dir.path() + QStringLiteral("/tarvex/"));
        // The temporary folder starts out empty, so LogFolder must have created this one.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("tarvex"))).isDir());
        // A relative path is not accepted; the folder then falls back to .local/state under HOME,
        // just as it does below when the variable is not set at all.
        qputenv("XDG_STATE_HOME", "relative/path");
        qputenv("HOME", dir.path().toUtf8());
        QCOMPARE(LogFolderPath(), dir.path() + QStringLiteral("/.local/state/tarvex/"));
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(LogFolderPath(), dir.path() + QStringLiteral("/.local/state/tarvex/"));
    }

    // The log files get the runner's lines as the clients show them: the password masked (the
    // command channel masks it before any line leaves the client).
    void ftpLogFileHoldsNoPassword()
    {
        QTemporaryDir dir;
        LogFiles files(dir.path() + u'/');
        JobRunner runner;
        TextLog smtpLog(200);
        // Connects both logs to their files before the first line is written, so the lines below
        // pass through on their way.
        files.follow(runner.ftpLog(), smtpLog);
        runner.logProtocolLine(QStringLiteral("> USER tester"));
        runner.logProtocolLine(QStringLiteral("> PASS *******"));
        // An empty entry must leave no trace: written with a stamp it would be a third line and
        // break the count below.
        runner.ftpLog().append(QString());
        smtpLog.append(QStringLiteral("< 250 OK"));
        const QStringList lines = LinesOf(files.ftpFile().path());
        QCOMPARE(lines.size(), 2);
        // The blank in front of the text is the one after the stamp, so the entry must follow it
        // directly and unchanged.
        QVERIFY(lines[1].endsWith(QStringLiteral(" > PASS *******")));
        QVERIFY(LinesOf(files.smtpFile().path()).first().endsWith(QStringLiteral(" < 250 OK")));
    }
};

// Runs without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
