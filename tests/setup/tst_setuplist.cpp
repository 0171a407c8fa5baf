/*
 * Checks how a setup list is read from its text, how the list and the readme get out of a payload,
 * and which folders setup works with. List() writes a small list file and hands it to SetupList,
 * whose getters are then compared with the expected values. Path and Title are stored scrambled
 * with the setup key, while values such as Info stand in plain text. The extraction tests load a
 * hand-made payload into a TExtraResManager and pass on its entries. One test feeds the builder's
 * own text back to SetupList, so that writer and reader have to agree.
 */
#include "common/messageerror.h"
#include "common/scramble.h"
#include "setup/extraresmanager.h"
#include "setup/setuplist.h"
#include "tests/setup/payloadfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The folders end in a slash because a placeholder is replaced by the folder as it stands:
// %windows%Tarvex becomes /win/Tarvex.
const SetupFolders Folders{QStringLiteral("/win/"), QStringLiteral("/sys/"),
                           QStringLiteral("/programs/"), QStringLiteral("/temp/")};

// The text is turned into UTF-8 before it is scrambled, which is what lets names such as jürg come
// back unchanged.
QByteArray Scrambled(const QString &text)
{
    return ScrambleText(text.toUtf8(), Scramble, SetupScrambleKey());
}

} // namespace

class TestSetupList : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the list files, so that several lists made within one test don't overwrite each
    // other.
    int m_lists = 0;

    // A setup list with the given lines in "Global" and "Files".
    SetupList List(const QByteArray &global, const QByteArray &files = QByteArray())
    {
        const QString path = m_dir.filePath(QStringLiteral("list%1.lst").arg(++m_lists));
        // The line break before [Files] ends the last line of the first section, so callers may
        // leave it off, as the Path rows do.
        WriteFile(path, "[Global]\r\n" + global + "\r\n[Files]\r\n" + files);
        return SetupList(path);
    }

private Q_SLOTS:
    void targetFolderResolvesPlaceholders_data()
    {
        QTest::addColumn<QByteArray>("global");
        QTest::addColumn<QString>("target");
        QTest::newRow("no Path: the temporary folder") << QByteArray() << QStringLiteral("/temp/");
        // An empty Path stays empty; the temporary folder steps in only when the key is missing.
        QTest::newRow("empty Path") << QByteArray("Path=\r\n") << QString();
        QTest::newRow("plain folder") << "Path=" + Scrambled(QStringLiteral("/srv/Tarvex")) << QStringLiteral("/srv/Tarvex");
        QTest::newRow("%windows% in lower case") << "Path=" + Scrambled(QStringLiteral("%windows%Tarvex")) << QStringLiteral("/win/Tarvex");
        QTest::newRow("%SYSTEM%") << "Path=" + Scrambled(QStringLiteral("%SYSTEM%tools")) << QStringLiteral("/sys/tools");
        QTest::newRow("%PROGRAMS% and a folder") << "Path=" + Scrambled(QStringLiteral("%Programs%Tarvex")) << QStringLiteral("/programs/Tarvex");
        // The folder brings its own slash, so /programs/ and /Tarvex join to /programs//Tarvex and
        // nothing tidies the result.
        QTest::newRow("separator after a placeholder doubles") << "Path=" + Scrambled(QStringLiteral("%PROGRAMS%/Tarvex")) << QStringLiteral("/programs//Tarvex");
        QTest::newRow("%TEMP% alone") << "Path=" + Scrambled(QStringLiteral("%TEMP%")) << QStringLiteral("/temp/");
        QTest::newRow("%SYSTEM% in the middle stays") << "Path=" + Scrambled(QStringLiteral("/a/%SYSTEM%b")) << QStringLiteral("/a/%SYSTEM%b");
        // One placeholder at the start is replaced, and the rest of the text is not searched
        // again.
        QTest::newRow("only the first placeholder") << "Path=" + Scrambled(QStringLiteral("%TEMP%%WINDOWS%")) << QStringLiteral("/temp/%WINDOWS%");
        QTest::newRow("non-ASCII folder") << "Path=" + Scrambled(QStringLiteral("/home/jürg/Tarvex")) << QStringLiteral("/home/jürg/Tarvex");
    }
    void targetFolderResolvesPlaceholders()
    {
        QFETCH(QByteArray, global);
        QFETCH(QString, target);
        QCOMPARE(List(global).TargetFolder(Folders), target);
    }

    void titleIsUnscrambled()
    {
        QCOMPARE(List(QByteArray()).Title(), QString());
        QCOMPARE(List("Title=" + Scrambled(QStringLiteral("Tärvex 1.0"))).Title(), QStringLiteral("Tärvex 1.0"));
    }

    // The value has to match True exactly, capital letter included. Any other spelling, like a
    // missing key, reads as false without an error.
    void booleansCountOnlyAsTrue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("set");
        QTest::newRow("True") << QByteArray("True") << true;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("1") << QByteArray("1") << false;
        QTest::newRow("False") << QByteArray("False") << false;
    }
    void booleansCountOnlyAsTrue()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, set);
        const SetupList list = List("Compressed=" + value + "\r\nLocked=" + value + "\r\n");
        QCOMPARE(list.Compressed(), set);
        QCOMPARE(list.Locked(), set);
        QVERIFY(!List(QByteArray()).Compressed());
        QVERIFY(!List(QByteArray()).Locked());
    }

    void plainValuesAndDefaults()
    {
        // Keys are found whatever their case, and blanks around key and value are dropped. That
        // leniency doesn't extend to the boolean values.
        const SetupList list = List("info = Installs Tarvex \r\nAUTOSTART=tarvex\r\n");
        QCOMPARE(list.Info(), QStringLiteral("Installs Tarvex"));
        QCOMPARE(list.AutoStart(), QStringLiteral("tarvex"));
        QCOMPARE(List(QByteArray()).Info(), QString());
        QCOMPARE(List(QByteArray()).AutoStart(), QString());
        // A list file that doesn't exist raises no error and behaves like an empty list, so the
        // target falls back to the temporary folder.
        const SetupList missing(m_dir.filePath(QStringLiteral("absent.lst")));
        QCOMPARE(missing.TargetFolder(Folders), QStringLiteral("/temp/"));
        QCOMPARE(missing.Title(), QString());
    }

    void readmeRequestsCountFilesEndingInReadmeForce()
    {
        // What counts is the end of the value, in any case, and not the key. README.FORCE and the
        // line Other=readme.force make 2, while readme.force.txt and the bare word force don't
        // match.
        const SetupList list = List(QByteArray(), "File0000=/build/tarvex\r\n"
                                                  "File0001=/build/docs/README.FORCE\r\n"
                                                  "Other=readme.force\r\n"
                                                  "File0002=readme.force.txt\r\n"
                                                  "File0003=force\r\n");
        QCOMPARE(list.ReadmeRequests(), 2);
        QCOMPARE(List(QByteArray()).ReadmeRequests(), 0);
    }

    void extractionWritesTheListEntry()
    {
        QTemporaryDir temp;
        const QString listPath = temp.filePath(QStringLiteral("Setup.~lst"));
        const QByteArray list = "[Global]\r\nInfo=hello\r\n";
        TExtraResManager manager;
        manager.LoadFromFile(WriteFile(m_dir.filePath(QStringLiteral("setup")), ProgramImage() + HandMadePayload({{0, "Setup.~lst", list}, {1, "tarvex", "x"}})), true);
        // The old file makes sure that extraction replaces what is there and doesn't append to it.
        WriteFile(listPath, "old");
        SetupList::Extract(manager.Resources(), listPath);
        QCOMPARE(ReadAll(listPath), list);
        // Neither of the two bits may be set, so other users can't read or change the extracted
        // list.
        QCOMPARE(QFileInfo(listPath).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
        // With the first copy removed, a file found at the end could only come from the second
        // extraction.
        QVERIFY(QFile::remove(listPath));

        // The entry name differs in one capital letter. Extract then returns false and creates
        // nothing. This also rewrites the file the manager holds open, so entries of the first
        // load must not be read any more.
        manager.LoadFromFile(WriteFile(m_dir.filePath(QStringLiteral("setup")), ProgramImage() + HandMadePayload({{0, "setup.~lst", list}})), true);
        QVERIFY(!SetupList::Extract(manager.Resources(), listPath));
        QVERIFY(!QFileInfo::exists(listPath));
    }

    void workFolderIsPrivateAndGoesWithEverythingInIt()
    {
        QTemporaryDir temp;
        QString path;
        {
            const SetupWorkFolder first(temp.path());
            // A slash at the end of the base folder makes no difference, and two folders under one
            // base get different names.
            const SetupWorkFolder second(temp.path() + u'/');
            path = first.Path();
            QVERIFY(path.startsWith(temp.path() + u'/') && path.endsWith(u'/'));
            QVERIFY(path != second.Path());
            // The mask keeps the user, group and other bits and drops Qt's separate owner bits,
            // which would otherwise upset the comparison. What remains is mode 0700.
            QCOMPARE(QFileInfo(path).permissions() & 0x0777,
                     QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
            // The files are left in place on purpose, since the destructor has to remove the
            // folder together with its content.
            WriteFile(SetupList::PathIn(path), "[Global]\r\n");
            WriteFile(path + QStringLiteral("readme.txt"), "read me");
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QDir(temp.path()).isEmpty());
        // The parent folder is missing here, and the constructor throws instead of creating it.
        QVERIFY_THROWS_EXCEPTION(MessageError, SetupWorkFolder(temp.filePath(QStringLiteral("missing/below"))));
    }

    void readmeComesOnlyFromTheExactEntryName()
    {
        QTemporaryDir temp;
        const QString folder = temp.path() + u'/';
        TExtraResManager manager;
        manager.LoadFromFile(WriteFile(m_dir.filePath(QStringLiteral("setup")), ProgramImage() + HandMadePayload({{0, "Setup.~lst", ""}, {1, "README.force", "loud"}})), true);
        // The entry is looked up with its exact case, unlike the count in ReadmeRequests(). A list
        // can therefore ask for a readme that isn't found, and the empty path tells the caller so.
        QCOMPARE(WriteReadme(manager.Resources(), folder), QString());
        manager.LoadFromFile(WriteFile(m_dir.filePath(QStringLiteral("setup")), ProgramImage() + HandMadePayload({{0, "Setup.~lst", ""}, {1, "readme.force", "read me"}})), true);
        // The file is written under a fixed name and not under that of the entry.
        QCOMPARE(WriteReadme(manager.Resources(), folder), folder + QStringLiteral("readme.txt"));
        QCOMPARE(ReadAll(folder + QStringLiteral("readme.txt")), QByteArray("read me"));
    }

    void foldersFollowTheUserAndTheTemporaryFolder()
    {
        const SetupFolders folders = SetupFolders::Resolve();
        QCOMPARE(folders.windows, QStringLiteral("/"));
        QCOMPARE(folders.system, QStringLiteral("/usr/bin/"));
        QCOMPARE(folders.temp, QDir::tempPath() + u'/');
        // The expected folder depends on who runs the test: root gets /opt/, other users a folder
        // below their home.
        QCOMPARE(folders.programs, ::geteuid() == 0 ? QStringLiteral("/opt/") : QDir::homePath() + QStringLiteral("/.local/opt/"));
        // The file name is appended as it is, so the folder passed in has to end in a slash.
        QCOMPARE(SetupList::PathIn(QStringLiteral("/temp/setup-abc/")), QStringLiteral("/temp/setup-abc/Setup.~lst"));
    }

    void builderListReadsBack()
    {
        SetupListSettings settings;
        // The placeholder goes into the list unresolved and is replaced only on reading, here by
        // the folders of this test.
        settings.path = QStringLiteral("%PROGRAMS%Tarvex");
        settings.title = QStringLiteral("Tarvex");
        settings.info = QStringLiteral("Installs Tarvex");
        settings.autoStart = QStringLiteral("tarvex");
        settings.locked = true;
        settings.builderVersion = QStringLiteral("1.2.3.4");
        settings.files = QStringList{QStringLiteral("/b/tarvex"), QStringLiteral("/b/readme.force")};
        const QByteArray text = SetupListText(settings, SetupScrambleKey());
        QVERIFY(text.startsWith("[Global]\r\n"));
        // The sections are parted by an empty line, and the files are numbered from 0 with four
        // digits.
        QVERIFY(text.contains("\r\nBuilderVersion=1.2.3.4\r\n\r\n[Files]\r\nFile0000=/b/tarvex\r\nFile0001=/b/readme.force\r\n"));
        const QString path = WriteFile(m_dir.filePath(QStringLiteral("built.lst")), text);
        const SetupList list(path);
        QCOMPARE(list.TargetFolder(Folders), QStringLiteral("/programs/Tarvex"));
        QCOMPARE(list.Title(), settings.title);
        QCOMPARE(list.Info(), settings.info);
        QCOMPARE(list.AutoStart(), settings.autoStart);
        QVERIFY(list.Locked());
        QVERIFY(!list.Compressed());
        QCOMPARE(list.ReadmeRequests(), 1);
    }

    void builderRefusesLineBreaks()
    {
        SetupListSettings settings;
        // The list has one value per line, so the second half of this text would be read as a line
        // of its own.
        settings.info = QStringLiteral("two\nlines");
        QVERIFY_THROWS_EXCEPTION(MessageError, SetupListText(settings, SetupScrambleKey()));
    }
};

QTEST_GUILESS_MAIN(TestSetupList)
#include "tst_setuplist.moc"
