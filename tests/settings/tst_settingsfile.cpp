/*
 * Checks how jobs, their schedules, the scheduler switch and the mail settings are stored in an
 * INI file and read back, along with the choice of that file's path and the arithmetic of the
 * five-minute schedule slots. Most tests write through SettingsFile, or put raw text into the file
 * first, and then compare both what SettingsFile loads and what IniFile finds in the file. init()
 * gives each test and each data row a path of its own in one temporary folder, so no state passes
 * from one to the next through the settings file. Tests on refused access lock the file or folder
 * within an inner block and look at the result after the block has lifted the lock.
 */
#include "common/inifile.h"
#include "common/messageerror.h"
#include "common/paths.h"
#include "common/scramble.h"
#include "settings/settingsfile.h"
#include "settings/settingslocation.h"
#include "tests/support/testfiles.h"
#include "tests/support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

class TestSettingsFile : public QObject {
    Q_OBJECT

private:
    // Holds the settings files, source files and folders of the whole run and is deleted together
    // with the test object.
    QTemporaryDir m_dir;
    // Set by init() to a file that does not exist yet. A test that needs content has to write it
    // first.
    QString m_path;
    // Also used in the names of folders that tests create, to keep data rows apart.
    int m_counter = 0;

    // A failing QVERIFY in a helper marks the test as failed but leaves only the helper; the
    // calling test runs on.
    void writeFile(const QByteArray &content) { QVERIFY(WriteBytes(m_path, content)); }
    QByteArray fileContent() const { return ReadBytes(m_path); }
    // Creates an empty file and returns its path, or an empty string when it cannot be created.
    // The same name gives the same path, which lets a test bring back a source it has removed.
    QString makeSourceFile(const QString &name)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        return file.fileName();
    }
    // The source file is really created, because a job whose source is missing is switched off
    // when the jobs are listed. Job.active and the two slots are set so that the flag and the
    // schedule section have something to show.
    Job sampleJob(const QString &title)
    {
        Job job;
        job.Title = title;
        job.Source = makeSourceFile(title + QStringLiteral(".txt"));
        job.Server = QStringLiteral("ftp.example.org");
        job.Username = QStringLiteral("anna");
        job.Password = QStringLiteral("s3cret");
        job.Folder = QStringLiteral("/in");
        job.active = true;
        job.Slots = {QStringLiteral("00:00"), QStringLiteral("12:05")};
        return job;
    }
    // A job "Kept", a mail host, the switch off and the keys of an older global schedule.
    void writeJobMailAndOlderSchedule(SettingsFile &settings)
    {
        // The job and the mail host are saved first; the older section is then appended as raw
        // text, since it uses keys that the save calls in these tests do not write.
        settings.SaveJob(sampleJob(QStringLiteral("Kept")));
        MailSetup mail;
        mail.Host = QStringLiteral("mail.example.org");
        settings.SaveMailSetup(mail);
        // active=0 differs from the default, so a test can tell a switch that was read from one
        // that was made up.
        writeFile(fileContent() + "[SchedulerSettings]\nHours=10\nMinutes=30\nactive=0\n");
    }
    static QStringList titles(const QList<JobListEntry> &jobs)
    {
        QStringList result;
        for (const JobListEntry &job : jobs)
            result << job.Title;
        return result;
    }

private Q_SLOTS:
    // Qt Test calls this before each test and, where there are data rows, before each row.
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("tarvex%1.ini").arg(++m_counter));
    }

    // The base name reaches up to the first dot and includes it. A name without a dot gets one, so
    // that "ini" can be appended in either case.
    void baseNameRule_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("base");
        QTest::newRow("no dot") << "tarvex" << "tarvex.";
        QTest::newRow("one dot") << "tarvex.exe" << "tarvex.";
        QTest::newRow("cut after the first dot") << "tarvex.new.exe" << "tarvex.";
        QTest::newRow("other name") << "my.tool.exe" << "my.";
    }
    void baseNameRule()
    {
        QFETCH(QString, executable);
        QFETCH(QString, base);
        QCOMPARE(BaseName(executable), base);
    }

    void settingsFileLiesBesideTheExecutable()
    {
        // The file name comes from the name of the test program itself. Renaming the test target
        // breaks this expectation, and so does running it from a folder that the user cannot write
        // to.
        const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/tst_settingsfile.ini");
        QCOMPARE(SettingsFile::SettingsFilePath(), expected);
        QCOMPARE(SettingsFile().path(), expected);
    }

    // Where the settings live, with a real program folder that is writable or not.
    void settingsLocation_data()
    {
        // The order of precedence is the --config option, then the program's folder if it is the
        // user's, then the configuration folder. Each row decides at one of these steps.
        QTest::addColumn<bool>("folderReadOnly");
        QTest::addColumn<QString>("configOption");
        QTest::addColumn<QString>("configHome");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("expected"); // <app>, <cwd> stand for the folders
        const QString tarvex = QStringLiteral("tarvex");
        // The configuration folder is set here too but must lose against a writable program
        // folder.
        QTest::newRow("writable folder") << false << "" << "/cfg" << tarvex << "<app>/tarvex.ini";
        QTest::newRow("writable folder, program with dots") << false << "" << "/cfg" << "tarvex.new.bin" << "<app>/tarvex.ini";
        QTest::newRow("read-only folder") << true << "" << "/cfg" << tarvex << "/cfg/tarvex/tarvex.ini";
        // Without a configuration folder the path falls back to .config in the home folder.
        QTest::newRow("read-only folder, XDG_CONFIG_HOME missing") << true << "" << "" << tarvex << "/home/u/.config/tarvex/tarvex.ini";
        // A relative value is ignored and treated like a missing one, so the result does not
        // depend on the folder the program was started in.
        QTest::newRow("read-only folder, XDG_CONFIG_HOME relative") << true << "" << "cfg" << tarvex << "/home/u/.config/tarvex/tarvex.ini";
        QTest::newRow("--config over a writable folder") << false << "/etc/x/jobs.ini" << "/cfg" << tarvex << "/etc/x/jobs.ini";
        QTest::newRow("--config over a read-only folder") << true << "/etc/x/jobs.ini" << "" << tarvex << "/etc/x/jobs.ini";
        // Unlike the environment variable, a relative path given as an option is honoured and
        // completed with the current folder.
        QTest::newRow("--config relative") << true << "sub/jobs.ini" << "/cfg" << tarvex << "<cwd>/sub/jobs.ini";
    }
    void settingsLocation()
    {
        QFETCH(bool, folderReadOnly);
        QFETCH(QString, expected);
        // Each row has its own folder, because some rows take away the permission to write to it.
        const QString app = m_dir.filePath(QStringLiteral("app%1").arg(m_counter));
        QVERIFY(QDir().mkpath(app));
        SettingsPlace place;
        QFETCH(QString, configOption);
        QFETCH(QString, configHome);
        place.configOption = configOption;
        place.configHome = configHome;
        place.homeFolder = QStringLiteral("/home/u");
        QFETCH(QString, program);
        place.executablePath = app + u'/' + program;
        {
            // The guard exists only in the read-only rows, hence the pointer. It goes out of scope
            // at the end of this block, after the question about the folder has been answered and
            // stored in place.
            std::unique_ptr<ReadOnlyFolder> readOnly;
            if (folderReadOnly)
                readOnly = std::make_unique<ReadOnlyFolder>(app);
            place.executableFolderIsUsers = IsUsersFolder(app);
        }
        // The placeholders are needed because the data rows are built without knowing the folders,
        // which exist only once the row runs.
        expected.replace(QStringLiteral("<app>"), app).replace(QStringLiteral("<cwd>"), QDir::currentPath());
        QCOMPARE(SettingsPathFor(place), expected);
    }

    // A missing folder must be answered with no as well; otherwise a path would be chosen in which
    // the settings cannot be created.
    void systemFoldersAreNotTheUsers()
    {
        QVERIFY(IsUsersFolder(m_dir.path()));
        QVERIFY(!IsUsersFolder(QStringLiteral("/usr/bin")));
        QVERIFY(!IsUsersFolder(m_dir.filePath(QStringLiteral("missing"))));
    }

    // Reading must work before there is a file and must not create one.
    void defaultsWithoutAFile()
    {
        SettingsFile settings(m_path);
        QVERIFY(settings.ListJobs().isEmpty());
        QVERIFY(settings.LoadSchedulerSwitch());
        const MailSetup mail = settings.LoadMailSetup();
        // Compared with a newly made MailSetup, and then with literal values below, so that a
        // change of the defaults in the type is noticed too.
        QCOMPARE(mail, MailSetup());
        QCOMPARE(mail.Port, QStringLiteral("25"));
        QCOMPARE(mail.authtype, 2);
        QCOMPARE(mail.subject, QStringLiteral("Tarvex (error-mail)"));
        // False means that there was nothing to retire.
        QVERIFY(!settings.RetireGlobalSchedule());
        QVERIFY(!QFile::exists(m_path));
        // An unknown title gives a job with default values, not an error. A caller who needs to
        // know whether the job exists has to ask HasJob().
        const Job job = settings.LoadJob(QStringLiteral("none"));
        QCOMPARE(job.Port, QStringLiteral("21"));
        QVERIFY(job.Slots.isEmpty());
    }

    // The file holds passwords that are only scrambled, so its permissions have to keep other
    // users out from the first write on.
    void firstWriteCreatesAnOwnerOnlyFile()
    {
        SettingsFile(m_path).SaveSchedulerSwitch(false);
        // The word struct is needed because stat is also the name of the function called in the
        // next line.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &info), 0);
        // The mask removes the bits for the file type. A file created with ordinary rights would
        // usually show 0644 here.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        // Reads through a new object, so the value must come from the file and not from something
        // the first object remembers.
        QVERIFY(!SettingsFile(m_path).LoadSchedulerSwitch());
    }

    // Saves one job and checks it from both sides: the fields loaded again, and the exact keys and
    // bytes in the file.
    void jobRoundTripWithScrambledPassword()
    {
        SettingsFile settings(m_path);
        Job job = sampleJob(QStringLiteral("Website"));
        job.Password = QStringLiteral("pässwörd");
        job.KillSource = true;
        settings.SaveJob(job);
        // The password contains umlauts, so finding neither it nor the sample password shows that
        // the text went through the scrambling.
        QVERIFY(!fileContent().contains("pässwörd"));
        QVERIFY(!fileContent().contains("s3cret"));
        const Job loaded = settings.LoadJob(QStringLiteral("Website"));
        QCOMPARE(loaded.Password, job.Password);
        QCOMPARE(loaded.Source, job.Source);
        QCOMPARE(loaded.Server, job.Server);
        QCOMPARE(loaded.Folder, job.Folder);
        QCOMPARE(loaded.Slots, job.Slots);
        QVERIFY(loaded.KillSource && loaded.active && !loaded.Subfolders);
        // Goes past SettingsFile to the raw bytes. Loading alone would also succeed if both
        // directions shared the same mistake.
        const QByteArray stored = IniFile(m_path).readBytes(QStringLiteral("Website"), QStringLiteral("Password"));
        QCOMPARE(stored, ScrambleText(job.Password.toUtf8(), Scramble, TarvexScrambleKey()));
        // Fixes the names and their order. For a plain FTP job, no SFTP keys and no keys for
        // connections, retries or rate limit may appear.
        QCOMPARE(IniFile(m_path).keyNames(QStringLiteral("Website")),
                 (QStringList{"Source", "Server", "Username", "Password", "Port", "Folder", "Subfolders", "active", "KillSource", "Passive",
                              "Security", "Fingerprint", "TempName"}));
        // The slots are kept in a section of their own, named after the title, and numbered from
        // 1.
        QCOMPARE(IniFile(m_path).sectionLines(QStringLiteral("Website - Timer")),
                 (QStringList{"Time-1=00:00", "Time-2=12:05"}));
    }

    // A password is stored as its scrambled UTF-8 bytes; one that begins with a character of
    // U+0080 to U+00FF, whose scrambled UTF-8 lead byte the file cannot hold, as its scrambled
    // Windows-1252 bytes. Both come back exactly, and so do values written either way before.
    void passwordsComeBackExactly_data()
    {
        QTest::addColumn<QString>("password");
        // The bytes expected before scrambling; they show which of the two encodings the row must
        // end up in.
        QTest::addColumn<QByteArray>("scrambledFrom");
        QTest::newRow("ä first") << QStringLiteral("äpfel-7") << QByteArray("\xE4pfel-7");
        QTest::newRow("ö first") << QStringLiteral("öl") << QByteArray("\xF6l");
        // The literal is split after \xFC because b is a hex digit and would be taken into the
        // escape. The row for ß splits before its e for the same reason.
        QTest::newRow("ü first") << QStringLiteral("über") << QByteArray("\xFC" "ber");
        QTest::newRow("ß first") << QStringLiteral("ßtraße") << QByteArray("\xDFtra\xDF" "e");
        QTest::newRow("é first") << QStringLiteral("été") << QByteArray("\xE9t\xE9");
        QTest::newRow("plain ASCII") << QStringLiteral("s3cret") << QByteArray("s3cret");
        // Only the first character decides. With umlauts further inside, the password keeps its
        // UTF-8 form.
        QTest::newRow("umlaut inside") << QStringLiteral("pässwörd") << QStringLiteral("pässwörd").toUtf8();
        // The euro sign lies outside U+0080 to U+00FF, so UTF-8 is used even though Windows-1252
        // has a byte for it.
        QTest::newRow("euro first") << QStringLiteral("€uro") << QStringLiteral("€uro").toUtf8();
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void passwordsComeBackExactly()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, scrambledFrom);
        const QByteArray scrambled = ScrambleText(scrambledFrom, Scramble, TarvexScrambleKey());
        SettingsFile settings(m_path);
        Job job = sampleJob(QStringLiteral("Job"));
        job.Password = password;
        QVERIFY(SettingsFile::CanStorePassword(password));
        settings.SaveJob(job);
        // The mail password follows the same rule as that of a job and is stored under its own
        // section and key.
        MailSetup mail;
        mail.PW = password;
        settings.SaveMailSetup(mail);
        QCOMPARE(IniFile(m_path).readBytes(QStringLiteral("Job"), QStringLiteral("Password")), scrambled);
        QCOMPARE(IniFile(m_path).readBytes(QStringLiteral("SMTPSettings"), QStringLiteral("PW")), scrambled);
        QCOMPARE(settings.LoadJob(QStringLiteral("Job")).Password, password);
        QCOMPARE(settings.LoadMailSetup().PW, password);

        // The UTF-8 forms are the bytes earlier versions stored; a settings file from Windows
        // holds the Windows-1252 form of the same password.
        if (scrambledFrom == password.toUtf8()) {
            IniFile(m_path).writeBytes(QStringLiteral("Job"), QStringLiteral("Password"),
                                       ScrambleText(IniFile::encodeWindows1252(password), Scramble, TarvexScrambleKey()));
            QCOMPARE(settings.LoadJob(QStringLiteral("Job")).Password, password);
        }
    }

    // Absent and 0 both mean active mode, which keeps the meaning of files from before the key
    // existed.
    void passiveKeyIsReadAndWritten_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("passive");
        QTest::newRow("absent: active") << QByteArray() << false;
        QTest::newRow("0: active") << QByteArray("Passive=0\n") << false;
        QTest::newRow("1: passive") << QByteArray("Passive=1\n") << true;
    }
    void passiveKeyIsReadAndWritten()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, passive);
        // The row's line stands in the middle, and the port after it shows that the neighbouring
        // keys survive loading and saving.
        writeFile("[Job]\nServer=ftp.example.org\n" + line + "Port=2121\n");
        SettingsFile settings(m_path);
        const Job loaded = settings.LoadJob(QStringLiteral("Job"));
        QCOMPARE(loaded.Passive, passive);
        settings.SaveJob(loaded);
        // After saving, the key is always written out, also when it was absent before.
        QCOMPARE(IniFile(m_path).readBytes(QStringLiteral("Job"), QStringLiteral("Passive")),
                 QByteArray(passive ? "1" : "0"));
        QCOMPARE(IniFile(m_path).readString(QStringLiteral("Job"), QStringLiteral("Port")), QStringLiteral("2121"));
        QCOMPARE(settings.LoadJob(QStringLiteral("Job")).Passive, passive);
    }

    // A job's and the mail's connection keys: absent means the plain connection older files
    // mean; a value the program does not know never means a plain one.
    void securityKeysAreReadAndWritten_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("lines");
        // Kept as a number because the rows use two different types, FtpSecurity for jobs and
        // MailSecurity for mail.
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("storedSecurity");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<bool>("tempName");
        const QByteArray pin = "AB:CD:EF";
        QTest::newRow("job: absent") << QByteArray("Job") << QByteArray() << int(FtpSecurity::None)
                                     << QByteArray("none") << QString() << false;
        QTest::newRow("job: explicit, pinned, temp name")
            << QByteArray("Job") << QByteArray("Security=explicit\nFingerprint=" + pin + "\nTempName=1\n")
            << int(FtpSecurity::Explicit) << QByteArray("explicit") << QString::fromLatin1(pin) << true;
        // The value is read in any letter case and saved in lower case.
        QTest::newRow("job: implicit, any case") << QByteArray("Job") << QByteArray("Security=Implicit\n")
                                                 << int(FtpSecurity::Implicit) << QByteArray("implicit")
                                                 << QString() << false;
        // An unknown value is taken as explicit TLS, and saving writes that value in place of the
        // unknown one. A typing error must not lead to an unencrypted login.
        QTest::newRow("job: unknown value") << QByteArray("Job") << QByteArray("Security=tls\n")
                                            << int(FtpSecurity::Explicit) << QByteArray("explicit")
                                            << QString() << false;
        QTest::newRow("mail: absent") << QByteArray("SMTPSettings") << QByteArray() << int(MailSecurity::None)
                                      << QByteArray("none") << QString() << false;
        QTest::newRow("mail: starttls") << QByteArray("SMTPSettings") << QByteArray("Security=starttls\n")
                                        << int(MailSecurity::StartTls) << QByteArray("starttls") << QString()
                                        << false;
        QTest::newRow("mail: tls, pinned")
            << QByteArray("SMTPSettings") << QByteArray("Security=TLS\nFingerprint=" + pin + "\n")
            << int(MailSecurity::Tls) << QByteArray("tls") << QString::fromLatin1(pin) << false;
        // The same rule for mail: an unknown value becomes STARTTLS and not a plain connection.
        QTest::newRow("mail: unknown value") << QByteArray("SMTPSettings") << QByteArray("Security=ssl\n")
                                             << int(MailSecurity::StartTls) << QByteArray("starttls")
                                             << QString() << false;
    }
    void securityKeysAreReadAndWritten()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, lines);
        QFETCH(int, security);
        QFETCH(QByteArray, storedSecurity);
        QFETCH(QString, fingerprint);
        QFETCH(bool, tempName);
        // Both a Server and a Host line are written, so one text serves for jobs and for mail.
        writeFile("[" + section + "]\nServer=ftp.example.org\nHost=mail.example.org\n" + lines);
        SettingsFile settings(m_path);
        const QString name = QString::fromLatin1(section);
        // The section name decides which half runs. The two checks after the branches look at the
        // raw keys and hold for both.
        if (section == "Job") {
            const Job loaded = settings.LoadJob(name);
            QCOMPARE(int(loaded.Security), security);
            QCOMPARE(loaded.Fingerprint, fingerprint);
            QCOMPARE(loaded.TempName, tempName);
            settings.SaveJob(loaded);
            QCOMPARE(settings.LoadJob(name).Security, loaded.Security);
            // Checked only for jobs, since the mail settings have no such key.
            QCOMPARE(IniFile(m_path).readBytes(name, QStringLiteral("TempName")), QByteArray(tempName ? "1" : "0"));
        } else {
            const MailSetup loaded = settings.LoadMailSetup();
            QCOMPARE(int(loaded.Security), security);
            QCOMPARE(loaded.Fingerprint, fingerprint);
            settings.SaveMailSetup(loaded);
            QCOMPARE(settings.LoadMailSetup(), loaded);
        }
        // Read after saving, so this is the normalised form and not the text of the row.
        QCOMPARE(IniFile(m_path).readBytes(name, QStringLiteral("Security")), storedSecurity);
        QCOMPARE(IniFile(m_path).readString(name, QStringLiteral("Fingerprint")), fingerprint);
    }

    // A title becomes a section name. It is refused when it is blank or would collide with a
    // section the program uses itself, in any letter case, including names that end like a
    // schedule section.
    void storableTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("storable");
        QTest::newRow("plain") << "Daily reports" << true;
        QTest::newRow("umlauts") << "Tägliche Berichte" << true;
        QTest::newRow("one character") << "x" << true;
        QTest::newRow("blank only") << " " << false;
        QTest::newRow("reserved, upper case") << "MAILSETTINGS" << false;
        QTest::newRow("timer suffix alone") << " - Timer" << false;
        QTest::newRow("timer suffix, upper case") << "Weekly - TIMER" << false;
        // Only the ending counts; the same words within a title are allowed.
        QTest::newRow("timer inside") << "Weekly - Timer job" << true;
        // This row and the next two begin with or contain characters that have a meaning in INI
        // files, and they must still come back unchanged.
        QTest::newRow("opening bracket") << "[a" << true;
        QTest::newRow("equals sign") << "a=b" << true;
        QTest::newRow("semicolon") << ";a" << true;
    }
    // A title the rule lets through is stored, listed and found again under any letter case; one
    // it refuses names no job.
    void storableTitles()
    {
        QFETCH(QString, title);
        QFETCH(bool, storable);
        QCOMPARE(SettingsFile::CanStoreTitle(title), storable);
        SettingsFile settings(m_path);
        // Checked for refused titles too: asking for them must give a plain no.
        QVERIFY(!settings.HasJob(title));
        if (!storable)
            return;
        settings.SaveJob(sampleJob(title));
        QCOMPARE(titles(settings.ReadJobList()), QStringList{title});
        QVERIFY(settings.HasJob(title));
        QVERIFY(settings.HasJob(title.toUpper()));
        // The section with the schedule does exist at this point, since the sample job has slots.
        // It must not pass for a job.
        QVERIFY(!settings.HasJob(SettingsFile::ScheduleSectionOf(title)));
        QCOMPARE(settings.LoadJob(title).Slots, sampleJob(title).Slots);
    }

    // The sections in these rows are really in the file, apart from "Other". A no for them
    // therefore comes from the rule on names and not from their absence.
    void reservedSectionsAreNoJobsToHave_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("job");
        QTest::newRow("job") << "Job" << true;
        QTest::newRow("schedule") << "Job - Timer" << false;
        QTest::newRow("scheduler switch") << "SchedulerSettings" << false;
        QTest::newRow("mail server") << "SMTPSettings" << false;
        QTest::newRow("mail") << "MailSettings" << false;
        QTest::newRow("absent") << "Other" << false;
    }
    void reservedSectionsAreNoJobsToHave()
    {
        QFETCH(QString, title);
        QFETCH(bool, job);
        writeFile("[SchedulerSettings]\nactive=0\n[SMTPSettings]\nHost=h\n[MailSettings]\nsendto=a\n"
                  "[Job - Timer]\nTime-1=00:00\n[Job]\nSource=/nowhere\n");
        QCOMPARE(SettingsFile(m_path).HasJob(title), job);
    }

    // This concerns jobs without a Protocol key. An SFTP job without a port keeps it blank, as a
    // row of the SFTP test shows.
    void defaultPortOfAJobWithoutOne()
    {
        writeFile("[Job]\nServer=host\n");
        QCOMPARE(SettingsFile(m_path).LoadJob(QStringLiteral("Job")).Port, QStringLiteral("21"));
        QCOMPARE(Job().Port, QStringLiteral("21"));
    }

    // The index counts five-minute steps from midnight: 10:05 is 10 times 12 plus 1, which makes
    // 121, and 23:55 is 23 times 12 plus 11, which makes 287.
    void slotFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::newRow("first") << "00:00" << 0;
        QTest::newRow("second") << "00:05" << 1;
        QTest::newRow("hour") << "01:00" << 12;
        QTest::newRow("morning") << "10:05" << 121;
        QTest::newRow("noon") << "12:00" << 144;
        QTest::newRow("last") << "23:55" << 287;
        // A time between two slots is refused and not rounded. Rounding is left to
        // ScheduleSlot::at().
        QTest::newRow("not on a slot") << "10:03" << -1;
        QTest::newRow("past the day") << "24:00" << -1;
        QTest::newRow("past the hour") << "10:60" << -1;
        // Both parts need two digits, so a slot has only one spelling and texts can be compared
        // directly.
        QTest::newRow("one hour digit") << "1:05" << -1;
        QTest::newRow("one minute digit") << "10:5" << -1;
        QTest::newRow("leading blank") << " 10:05" << -1;
        QTest::newRow("trailing blank") << "10:05 " << -1;
        QTest::newRow("seconds") << "10:05:00" << -1;
        QTest::newRow("dot") << "10.05" << -1;
        QTest::newRow("sign") << "-1:00" << -1;
        QTest::newRow("letters") << "ab:cd" << -1;
        // These characters are digits in Unicode too, but only 0 to 9 are accepted.
        QTest::newRow("other digits") << QStringLiteral("١٠:05") << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void slotFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        const ScheduleSlot slot = ScheduleSlot::fromText(text);
        QCOMPARE(slot.index(), index);
        QCOMPARE(slot.isValid(), index >= 0);
        // An invalid slot has an empty text, not the text it was made from.
        QCOMPARE(slot.text(), index >= 0 ? text : QString());
        // indexOf() also answers -1 for a text it does not find, so one expected number serves for
        // valid and invalid rows.
        QCOMPARE(SlotTexts().indexOf(text), index);
        if (index >= 0) {
            QCOMPARE(ScheduleSlot(index), slot);
            QCOMPARE(slot.start().toString(QStringLiteral("hh:mm")), text);
        }
    }

    // The day is a ring: the slot before 00:00 is 23:55 and the slot after 23:55 is 00:00.
    void slotFromIndex_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << 0 << "00:00" << "23:55" << "00:05";
        QTest::newRow("within an hour") << 121 << "10:05" << "10:00" << "10:10";
        QTest::newRow("end of an hour") << 131 << "10:55" << "10:50" << "11:00";
        QTest::newRow("last") << 287 << "23:55" << "23:50" << "00:00";
        // An invalid slot has no neighbours. Simply adding one to -1 would give 0 and turn it into
        // midnight.
        QTest::newRow("below") << -1 << "" << "" << "";
        QTest::newRow("above") << 288 << "" << "" << "";
    }
    void slotFromIndex()
    {
        QFETCH(int, index);
        const ScheduleSlot slot(index);
        // QTEST compares with the column of the given name in the current row.
        QTEST(slot.text(), "text");
        QTEST(slot.previous().text(), "previous");
        QTEST(slot.next().text(), "next");
        QCOMPARE(slot.start().isValid(), slot.isValid());
    }

    // A time belongs to the slot that has begun last. The seconds run to the start of the
    // following one, so they lie between 1 and 300.
    void slotOfATime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("secondsToNext");
        // Exactly at the start the answer is the full 300 and not 0, or a timer set with it would
        // fire again at once.
        QTest::newRow("midnight") << QTime(0, 0) << "00:00" << 300;
        QTest::newRow("after midnight") << QTime(0, 4) << "00:00" << 60;
        QTest::newRow("rounded down") << QTime(10, 3, 59) << "10:00" << 61;
        QTest::newRow("on the slot") << QTime(10, 5) << "10:05" << 300;
        // From 14:07:20 to 14:10:00 there are 2 minutes and 40 seconds, which makes 160.
        QTest::newRow("within a slot") << QTime(14, 7, 20) << "14:05" << 160;
        QTest::newRow("last slot starts") << QTime(23, 55) << "23:55" << 300;
        // The last millisecond of the day still gives 1, since fractions of a second are not
        // counted, and the next start is midnight.
        QTest::newRow("last") << QTime(23, 59, 59, 999) << "23:55" << 1;
        // The 300 only fills the column; the test does not ask for the seconds when the time is
        // invalid.
        QTest::newRow("invalid") << QTime() << "" << 300;
    }
    void slotOfATime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, slot);
        QCOMPARE(ScheduleSlot::at(time).text(), slot);
        if (time.isValid())
            QTEST(ScheduleSlot::secondsToNextStart(time), "secondsToNext");
    }

    // Position in the list and slot index must be the same number, because a text's place in the
    // list is used as its index in the tests above.
    void slotTextsAreEverySlotInOrder()
    {
        QCOMPARE(SlotTexts().size(), ScheduleSlot::Count);
        for (int index = 0; index < ScheduleSlot::Count; ++index)
            QCOMPARE(ScheduleSlot::fromText(SlotTexts().at(index)).index(), index);
    }

    // A job's SFTP keys: absent means FTP as before, and an FTP job's section gains none of them
    // when it is saved; a key once in the file stays there; a blank port means the SFTP port; the
    // FTP keys of an SFTP job stay as they are.
    void sftpKeysAreReadAndWritten_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("hostKey");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("passphrase");
        // Lists the keys expected in the file after saving, in file order. Other keys of the job
        // are not part of it.
        QTest::addColumn<QStringList>("writtenKeys"); // of Protocol, HostKey, KeyFile, KeyPassphrase
        const QByteArray pin = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
        const QByteArray key = "/home/anna/.ssh/id_ed25519";
        const QString passphrase = QStringLiteral("Schlüssel wort");
        const QByteArray scrambled = ScrambleText(passphrase.toUtf8(), Scramble, TarvexScrambleKey());
        QTest::newRow("absent: FTP, nothing added") << QByteArray("Port=21\n") << int(JobProtocol::Ftp) << "21" << ""
                                                    << "" << "" << QStringList();
        // The missing port stays blank and is not filled with 21, which is right only for FTP.
        QTest::newRow("sftp without a port: blank") << QByteArray("Protocol=sftp\n") << int(JobProtocol::Sftp) << ""
                                                    << "" << "" << "" << QStringList{"Protocol"};
        QTest::newRow("sftp, pinned, key with passphrase")
            << QByteArray("Protocol=SFTP\nPort=2222\nHostKey=" + pin + "\nKeyFile=" + key + "\nKeyPassphrase=" + scrambled
                          + "\n")
            << int(JobProtocol::Sftp) << "2222" << QString::fromLatin1(pin) << QString::fromLatin1(key) << passphrase
            << QStringList{"Protocol", "HostKey", "KeyFile", "KeyPassphrase"};
        // The FTP keys mean nothing to this job but must survive, so that switching back finds
        // them again. The loop over the lines below checks this.
        QTest::newRow("sftp keeps the FTP keys") << QByteArray("Protocol=sftp\nPassive=1\nSecurity=explicit\nFingerprint=AB:CD\n")
                                                 << int(JobProtocol::Sftp) << "" << "" << "" << "" << QStringList{"Protocol"};
        // As with the security keys, an unknown value falls to the encrypted side and not to plain
        // FTP.
        QTest::newRow("unknown protocol: sftp") << QByteArray("Protocol=ssh\nPort=22\n") << int(JobProtocol::Sftp) << "22"
                                                << "" << "" << "" << QStringList{"Protocol"};
        // The empty KeyFile line is intended: a key that is in the file stays there even when it
        // has no value.
        QTest::newRow("back to ftp keeps the keys")
            << QByteArray("Protocol=ftp\nHostKey=" + pin + "\nKeyFile=\n") << int(JobProtocol::Ftp) << "21"
            << QString::fromLatin1(pin) << "" << "" << QStringList{"Protocol", "HostKey", "KeyFile"};
    }
    void sftpKeysAreReadAndWritten()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, protocol);
        QFETCH(QString, port);
        QFETCH(QString, hostKey);
        QFETCH(QString, keyFile);
        QFETCH(QString, passphrase);
        QFETCH(QStringList, writtenKeys);
        writeFile("[Job]\nServer=sftp.example.org\n" + lines);
        SettingsFile settings(m_path);
        const Job loaded = settings.LoadJob(QStringLiteral("Job"));
        QCOMPARE(int(loaded.Protocol), protocol);
        QCOMPARE(loaded.Port, port);
        QCOMPARE(loaded.HostKey, hostKey);
        QCOMPARE(loaded.KeyFile, keyFile);
        QCOMPARE(loaded.KeyPassphrase, passphrase);

        settings.SaveJob(loaded);
        const QStringList sftpKeys{"Protocol", "HostKey", "KeyFile", "KeyPassphrase"};
        QStringList written = IniFile(m_path).keyNames(QStringLiteral("Job"));
        // Removing the other names leaves the order of the file intact, so the comparison covers
        // the order as well.
        written.removeIf([&sftpKeys](const QString &name) { return !sftpKeys.contains(name); });
        QCOMPARE(written, writtenKeys);
        const QStringList stored = IniFile(m_path).sectionLines(QStringLiteral("Job"));
        for (const QByteArray &line : lines.split('\n')) {
            // Splitting leaves an empty piece after the last line break. Protocol is left out
            // because saving rewrites its spelling, for example SFTP as sftp, and the scrambled
            // passphrase is compared as bytes further down. The remaining lines must be found
            // unchanged.
            if (!line.isEmpty() && !line.startsWith("Protocol=") && !line.startsWith("KeyPassphrase="))
                QVERIFY2(stored.contains(QString::fromUtf8(line)), line.constData());
        }
        if (!passphrase.isEmpty()) {
            // The passphrase gets the same protection as a password: its plain text must not
            // appear anywhere in the file.
            QVERIFY(!fileContent().contains(passphrase.toUtf8()));
            QCOMPARE(IniFile(m_path).readBytes(QStringLiteral("Job"), QStringLiteral("KeyPassphrase")),
                     ScrambleText(passphrase.toUtf8(), Scramble, TarvexScrambleKey()));
        }
        const QByteArray saved = fileContent();
        const Job again = settings.LoadJob(QStringLiteral("Job"));
        QCOMPARE(again.Protocol, loaded.Protocol);
        QCOMPARE(again.KeyPassphrase, passphrase);
        settings.SaveJob(again);
        // Saving what was just loaded must not change a byte. Otherwise each save could add keys
        // or rewrite values a little further.
        QCOMPARE(fileContent(), saved);
    }

    // The link keys: absent means one connection, no retry and no limit; a value out of range
    // reads as its nearest bound, one that is no number as the key's absence.
    void linkKeysAreReadAndWritten_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("rateLimit");
        QTest::addColumn<QByteArray>("stored"); // the link keys after saving, in file order
        QTest::newRow("absent") << QByteArray() << 1 << 0 << 0 << QByteArray();
        const QByteArray inRange = "Connections=4\nRetries=3\nRateLimit=1024\n";
        // The same text is used as input and as expectation, so saving must leave values in range
        // exactly as they were.
        QTest::newRow("in range") << inRange << 4 << 3 << 1024 << inRange;
        QTest::newRow("upper bounds") << QByteArray("Connections=8\nRetries=10\n") << 8 << 10 << 0
                                      << QByteArray("Connections=8\nRetries=10\n");
        // 64 connections become 8 and 11 retries become 10, and the corrected values are what is
        // saved.
        QTest::newRow("above the bounds") << QByteArray("Connections=64\nRetries=11\n") << 8 << 10 << 0
                                          << QByteArray("Connections=8\nRetries=10\n");
        // The nearest bound is here the same value as the default, so the keys are removed and not
        // written as 1, 0 and 0.
        QTest::newRow("below the bounds: removed") << QByteArray("Connections=0\nRetries=-2\nRateLimit=-5\n")
                                                   << 1 << 0 << 0 << QByteArray();
        // "1 MiB" begins with a number but is not one, so it counts as absent and is not read as
        // 1.
        QTest::newRow("no numbers: removed") << QByteArray("Connections=many\nRetries=x\nRateLimit=1 MiB\n")
                                             << 1 << 0 << 0 << QByteArray();
        // A valid value that equals the default disappears on saving. Files without these settings
        // and files with their defaults thus end up the same.
        QTest::newRow("what absence means: removed") << QByteArray("Connections=1\nRetries=0\nRateLimit=0\n")
                                                     << 1 << 0 << 0 << QByteArray();
        QTest::newRow("blanks around") << QByteArray("Connections = 2 \nRateLimit= 64\n") << 2 << 0 << 64
                                       << QByteArray("Connections=2\nRateLimit=64\n");
    }
    void linkKeysAreReadAndWritten()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, connections);
        QFETCH(int, retries);
        QFETCH(int, rateLimit);
        QFETCH(QByteArray, stored);
        writeFile("[Job]\nServer=ftp.example.org\n" + lines);
        SettingsFile settings(m_path);
        const Job loaded = settings.LoadJob(QStringLiteral("Job"));
        QCOMPARE(loaded.Connections, connections);
        QCOMPARE(loaded.Retries, retries);
        QCOMPARE(loaded.RateLimit, rateLimit);
        settings.SaveJob(loaded);
        QByteArray written;
        // Collects only the three link keys in the order in which they stand in the file and
        // rebuilds their lines, to be compared as one text.
        for (const auto &[key, value] : IniFile(m_path).sectionEntries(QStringLiteral("Job"))) {
            if (QStringList{"Connections", "Retries", "RateLimit"}.contains(key))
                written += key.toUtf8() + '=' + value.toUtf8() + '\n';
        }
        QCOMPARE(written, stored);
        // Loads once more, because a removed key must give the same value as the one that was
        // loaded before it was removed.
        const Job reloaded = settings.LoadJob(QStringLiteral("Job"));
        QCOMPARE(reloaded.Connections, connections);
        QCOMPARE(reloaded.Retries, retries);
        QCOMPARE(reloaded.RateLimit, rateLimit);
    }

    // The second save overwrites the job found under the other spelling. The title stays as first
    // written, while the content comes from the later save.
    void titlesDifferingInCaseNameOneJob()
    {
        SettingsFile settings(m_path);
        settings.SaveJob(sampleJob(QStringLiteral("Daily")));
        Job other = sampleJob(QStringLiteral("daily"));
        other.Server = QStringLiteral("other.example.org");
        settings.SaveJob(other);
        const QList<JobListEntry> jobs = settings.ListJobs();
        QCOMPARE(titles(jobs), QStringList{"Daily"});
        QCOMPARE(settings.LoadJob(QStringLiteral("DAILY")).Server, QStringLiteral("other.example.org"));
    }

    // After two saves the order is First, First - Timer, Second, Second - Timer. Saving First
    // again changes its own section in place, but its schedule is removed and written anew, which
    // puts it at the end.
    void savingKeepsTheJobsPlaceAndMovesItsScheduleToTheEnd()
    {
        SettingsFile settings(m_path);
        settings.SaveJob(sampleJob(QStringLiteral("First")));
        settings.SaveJob(sampleJob(QStringLiteral("Second")));
        Job first = sampleJob(QStringLiteral("First"));
        first.Folder = QStringLiteral("/changed");
        settings.SaveJob(first);
        QCOMPARE(titles(settings.ListJobs()), (QStringList{"First", "Second"}));
        QCOMPARE(IniFile(m_path).sectionNames(),
                 (QStringList{"First", "Second", "Second - Timer", "First - Timer"}));
        // The destination is server, slash and folder put together. The folder begins with a slash
        // of its own, hence the two in a row.
        QCOMPARE(settings.ListJobs().first().Destination, QStringLiteral("ftp.example.org//changed"));
    }

    // DeleteJob() removes only the job's own section. The schedule that remains must not be listed
    // as a job.
    void deletingLeavesTheScheduleUntilTheTitleIsSavedAgain()
    {
        SettingsFile settings(m_path);
        settings.SaveJob(sampleJob(QStringLiteral("Gone")));
        settings.DeleteJob(QStringLiteral("Gone"));
        QVERIFY(settings.ListJobs().isEmpty());
        QCOMPARE(IniFile(m_path).sectionNames(), QStringList{"Gone - Timer"});
        Job again = sampleJob(QStringLiteral("Gone"));
        // One slot instead of the two left behind: if saving merged the old schedule instead of
        // replacing it, Time-2 would still be there.
        again.Slots = {QStringLiteral("23:55")};
        settings.SaveJob(again);
        QCOMPARE(IniFile(m_path).sectionLines(QStringLiteral("Gone - Timer")), QStringList{"Time-1=23:55"});
    }

    void missingSourceSwitchesTheJobOffForGood_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file job") << false;
        QTest::newRow("folder job") << true;
    }
    // Listing the jobs is not a pure read. A job found without its source is marked as inactive in
    // the file, so it does not start up again unnoticed when the source returns.
    void missingSourceSwitchesTheJobOffForGood()
    {
        QFETCH(bool, folder);
        SettingsFile settings(m_path);
        Job job = sampleJob(QStringLiteral("Backup"));
        const QString folderPath = m_dir.filePath(QStringLiteral("data%1").arg(m_counter));
        if (folder) {
            QVERIFY(QDir().mkpath(folderPath));
            // The separator at the end is what marks a source as a folder.
            job.Source = WithTrailingSeparator(folderPath);
        }
        settings.SaveJob(job);
        QCOMPARE(settings.ListJobs().first().State, JobState::Active);
        QCOMPARE(settings.ListJobs().first().IsFolder, folder);
        QVERIFY(folder ? QDir(folderPath).removeRecursively() : QFile::remove(job.Source));
        QCOMPARE(settings.ListJobs().first().State, JobState::SourceMissing);
        // Read directly from the file, to show that the listing before has written the change and
        // did not only report it.
        QCOMPARE(IniFile(m_path).readString(QStringLiteral("Backup"), QStringLiteral("active")), QStringLiteral("0"));
        QVERIFY(folder ? QDir().mkpath(folderPath) : !makeSourceFile(QStringLiteral("Backup.txt")).isEmpty());
        // The source is back but the job stays off; only the user can switch it on again.
        QCOMPARE(settings.ListJobs().first().State, JobState::Inactive);
    }

    // An empty source has no separator at its end and therefore counts as a file, one that is
    // missing even though active=1 is set.
    void jobWithoutSourceIsAMissingFileJob()
    {
        writeFile("[Bare]\nServer=host\nactive=1\n");
        const QList<JobListEntry> jobs = SettingsFile(m_path).ListJobs();
        QCOMPARE(jobs.size(), 1);
        QVERIFY(!jobs.first().IsFolder);
        QCOMPARE(jobs.first().State, JobState::SourceMissing);
        QCOMPARE(jobs.first().Destination, QStringLiteral("host/"));
    }

    // The second schedule section has its suffix in lower case, so the rule must ignore letter
    // case here too.
    void reservedSectionsAreNoJobs()
    {
        writeFile("[SchedulerSettings]\nactive=0\n[SMTPSettings]\nHost=h\n[MailSettings]\nsendto=a\n"
                  "[Job - Timer]\nTime-1=00:00\n[Job - timer]\nx=1\n[Job]\nSource=/nowhere\n");
        QCOMPARE(titles(SettingsFile(m_path).ListJobs()), QStringList{"Job"});
        QVERIFY(!SettingsFile(m_path).LoadSchedulerSwitch());
    }

    // Values are read as integers, and any number but 0 means on. Hexadecimal notation with 0x or
    // $ is understood.
    void booleansReadAsIntegers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("active");
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("0x1") << QByteArray("0x1") << true;
        QTest::newRow("$1") << QByteArray("$1") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("2") << QByteArray("2") << true;
    }
    void booleansReadAsIntegers()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, active);
        writeFile("[Job]\nactive=" + value + "\n[SchedulerSettings]\nactive=" + value + "\n");
        QCOMPARE(SettingsFile(m_path).LoadJob(QStringLiteral("Job")).active, active);
        // "yes" is no number, so the default applies. For a job that is off, for the scheduler
        // switch it is on, which is why this row expects different results.
        QCOMPARE(SettingsFile(m_path).LoadSchedulerSwitch(), value == "yes" ? true : active);
    }

    // Only Time keys with a valid slot count: LastRun is passed over although its value looks like
    // a slot, 99:99 is dropped and the second 12:00 is merged with the first. The rest is sorted
    // by time.
    void handWrittenScheduleInAnyOrderIsKept()
    {
        writeFile("[Job]\nSource=x\n[Job - Timer]\nTime-1=12:00\nLastRun=00:05\nTime-2=08:30\n"
                  "Time-3=99:99\nTime-4=12:00\nTime-5=00:00\n");
        SettingsFile settings(m_path);
        Job job = settings.LoadJob(QStringLiteral("Job"));
        QCOMPARE(job.Slots, (QStringList{"00:00", "08:30", "12:00"}));
        settings.SaveJob(job);
        // Saving numbers the slots anew from 1, and the foreign key LastRun is gone.
        QCOMPARE(IniFile(m_path).sectionLines(QStringLiteral("Job - Timer")),
                 (QStringList{"Time-1=00:00", "Time-2=08:30", "Time-3=12:00"}));
    }

    void mailSetupRoundTrip()
    {
        SettingsFile settings(m_path);
        MailSetup mail;
        mail.Host = QStringLiteral("smtp.example.org");
        mail.Port = QStringLiteral("587");
        mail.User = QStringLiteral("ops");
        mail.PW = QStringLiteral("mail-secret");
        mail.authtype = 3;
        mail.sendto = QStringLiteral("a@example.org; b@example.org");
        mail.replyto = QStringLiteral("tarvex@example.org");
        mail.subject = QStringLiteral("Upload");
        // The empty line in the middle has to survive; a loader that skips empty values would
        // shorten the text.
        mail.Body = {QStringLiteral("first"), QString(), QStringLiteral("third")};
        mail.enabled = true;
        settings.SaveMailSetup(mail);
        QCOMPARE(settings.LoadMailSetup(), mail);
        QVERIFY(!fileContent().contains("mail-secret"));
    }

    // The text of the mail is stored with one key per line and is cut off after 1000 lines without
    // an error.
    void bodyKeepsAThousandLinesAndDropsStaleKeys()
    {
        SettingsFile settings(m_path);
        MailSetup mail;
        for (int i = 1; i <= 1200; ++i)
            mail.Body << QStringLiteral("line %1").arg(i);
        settings.SaveMailSetup(mail);
        const MailSetup loaded = settings.LoadMailSetup();
        QCOMPARE(loaded.Body.size(), 1000);
        QCOMPARE(loaded.Body.last(), QStringLiteral("line 1000"));

        mail.Body = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")};
        settings.SaveMailSetup(mail);
        // Going from five lines to three has to delete body-4 and body-5. Since loading takes in
        // any key it does not know as a line of text, leftovers would reappear in the mail.
        mail.Body = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
        settings.SaveMailSetup(mail);
        const IniFile ini(m_path);
        QVERIFY(!ini.keyExists(QStringLiteral("MailSettings"), QStringLiteral("body-4")));
        QVERIFY(!ini.keyExists(QStringLiteral("MailSettings"), QStringLiteral("body-5")));
        QCOMPARE(settings.LoadMailSetup().Body, mail.Body);
    }

    // Neither the name nor the number of a key matters for the text, only its place in the file.
    // Known settings are recognised in any letter case, so ENABLED does not become a line of text.
    void bodyIsEveryOtherMailKeyInFileOrder()
    {
        writeFile("[MailSettings]\nbody-2=second\nsendto=x\nbody-1=first\nnote=third\nENABLED=1\n");
        const MailSetup mail = SettingsFile(m_path).LoadMailSetup();
        QCOMPARE(mail.Body, (QStringList{"second", "first", "third"}));
        QVERIFY(mail.enabled);
    }

    // Only the switch is kept from the old section. The return value tells whether something was
    // retired, so a message based on it appears just once.
    void olderGlobalScheduleIsRetiredOnce()
    {
        writeFile("[SchedulerSettings]\nHours=10\nMinutes=30\nLastRun=01.01.2004\nactive=1\n");
        SettingsFile settings(m_path);
        QVERIFY(settings.RetireGlobalSchedule());
        QCOMPARE(IniFile(m_path).keyNames(QStringLiteral("SchedulerSettings")), QStringList{"active"});
        QVERIFY(!settings.RetireGlobalSchedule());
    }

    void passwordTheFileCannotHoldIsRefused()
    {
        // Find a password whose scrambled form would start with a blank (which the file drops)
        // or hold a line feed.
        QString unstorable;
        // The password is searched for because which one is unsuitable depends on the scrambling
        // key. The search begins behind the blank and ends before characters that need three bytes
        // in UTF-8.
        for (char16_t c = 33; c < 0x800 && unstorable.isEmpty(); ++c) {
            const QString candidate = QString(QChar(c)) + QStringLiteral("abc");
            const QByteArray scrambled = ScrambleText(candidate.toUtf8(), Scramble, TarvexScrambleKey());
            if (scrambled.startsWith(' ') || scrambled.contains('\n'))
                unstorable = candidate;
        }
        // Guards the test itself: without a hit, the checks below would run with an empty
        // password.
        QVERIFY(!unstorable.isEmpty());
        QVERIFY(!SettingsFile::CanStorePassword(unstorable));
        QVERIFY(SettingsFile::CanStorePassword(QStringLiteral("s3cret")));
        SettingsFile settings(m_path);
        Job job = sampleJob(QStringLiteral("Refused"));
        job.Password = unstorable;
        QVERIFY_THROWS_EXCEPTION(MessageError, settings.SaveJob(job));
        // No file may exist after the refusal, so the check has to come before the first write.
        // Otherwise half a job could remain.
        QVERIFY(!QFile::exists(m_path));
        job.Password = QStringLiteral("s3cret");
        // The password is good now, so the refusal can only come from the passphrase, which is
        // stored by the same rule.
        job.KeyPassphrase = unstorable;
        QVERIFY_THROWS_EXCEPTION(MessageError, settings.SaveJob(job));
        QVERIFY(!QFile::exists(m_path));
        MailSetup mail;
        mail.PW = unstorable;
        QVERIFY_THROWS_EXCEPTION(MessageError, settings.SaveMailSetup(mail));
    }

    void refusedWriteNamesTheSettingsFile()
    {
        SettingsFile settings(m_path);
        settings.SaveJob(sampleJob(QStringLiteral("Kept")));
        // The file and its folder are both locked. With a writable folder, a read-only file could
        // still be replaced by a new one of the same name.
        QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0444) == 0);
        QString message;
        {
            ReadOnlyFolder readOnly(m_dir.path());
            try {
                // The helper cannot create its source file in the locked folder and leaves Source
                // empty. That does not matter here, since only the refused write is tested.
                settings.SaveJob(sampleJob(QStringLiteral("New")));
            } catch (const MessageError &error) {
                message = error.message();
            }
        }
        QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0600) == 0);
        // The message is German and contains the full path, so the user knows which file is meant.
        QCOMPARE(message, QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_path));
        // The refused save must leave the earlier content readable and complete.
        QCOMPARE(titles(settings.ListJobs()), QStringList{"Kept"});
    }

    // A settings file its user cannot read (root's, 0600) is neither shown nor written over:
    // a start reads defaults without an error, Exit's write is refused naming the file.
    void unreadableFileIsNeverWrittenOver()
    {
        SettingsFile settings(m_path);
        writeJobMailAndOlderSchedule(settings);
        const QByteArray before = fileContent();
        QString message;
        {
            // Takes away the right to read until the end of the block; the content can be compared
            // only after that.
            UnreadableFile unreadable(m_path);
            QVERIFY(!settings.RetireGlobalSchedule());
            QVERIFY(settings.ListJobs().isEmpty());
            // The file says active=0, so true shows that this is the default and that nothing from
            // the file got through.
            QVERIFY(settings.LoadSchedulerSwitch());
            QCOMPARE(settings.LoadMailSetup(), MailSetup());
            try {
                // This is the dangerous case: having read only defaults, a write that went through
                // would replace the user's jobs with an almost empty file.
                settings.SaveSchedulerSwitch(true);
            } catch (const MessageError &error) {
                message = error.message();
            }
            QVERIFY_THROWS_EXCEPTION(MessageError, settings.SaveJob(sampleJob(QStringLiteral("New"))));
            QVERIFY_THROWS_EXCEPTION(MessageError, settings.DeleteJob(QStringLiteral("Kept")));
        }
        QCOMPARE(message, QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_path));
        // Byte for byte as before, so none of the three refused writes has left a trace.
        QCOMPARE(fileContent(), before);
        QCOMPARE(titles(settings.ListJobs()), QStringList{"Kept"});
    }

    // Start-up on a read-only file with an older global schedule: the deletes it refuses are
    // passed over without a message, and jobs, switch and mail settings are all loaded.
    void readOnlyFileStartsWithoutError()
    {
        SettingsFile settings(m_path);
        writeJobMailAndOlderSchedule(settings);
        const QByteArray before = fileContent();
        QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0444) == 0);
        {
            ReadOnlyFolder readOnly(m_dir.path());
            // The older keys are there, but removing them fails, so the answer is false and no
            // exception reaches the caller.
            QVERIFY(!settings.RetireGlobalSchedule());
            // The source of this job exists, so listing it has no reason to write to the locked
            // file.
            QCOMPARE(titles(settings.ListJobs()), QStringList{"Kept"});
            // Off is not the default, so the value really comes from the file. The mail host below
            // shows the same.
            QVERIFY(!settings.LoadSchedulerSwitch());
            QCOMPARE(settings.LoadMailSetup().Host, QStringLiteral("mail.example.org"));
        }
        // The right to write is given back before the final comparison, so the file is left in its
        // usual state.
        QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0600) == 0);
        QCOMPARE(fileContent(), before);
    }
};

// No user interface is needed, but the application object is: the test of the default path asks it
// for the program's folder.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
