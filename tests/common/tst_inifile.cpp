/*
 * Checks how IniFile reads, changes and protects files, using real files in a temporary directory.
 * The rule tests are tables: a row gives the raw bytes of a file, one operation and the expected
 * result, and written files are compared byte for byte, so a changed layout fails just as a wrong
 * value does. Other tests cover changes made behind an object's back, permissions, refused writes
 * and a writer process killed at a random moment. init() picks a new path before each row, so a
 * test starts without a file unless it writes one.
 */
#include "common/inifile.h"
#include "common/messageerror.h"
#include "tests/support/testfiles.h"
#include "tests/support/unprivileged.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestIniFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Set by init() before each test row; the helpers and the IniFile objects in the tests all
    // work on this path.
    QString m_path;

    // Writes past IniFile, so the test controls the exact bytes. A failed QVERIFY returns from
    // this helper but not from the test that called it. Helpers stay outside the slots section,
    // where Qt Test would run them as tests.
    void writeFile(const QByteArray &content) { QVERIFY(WriteBytes(m_path, content)); }
    QByteArray fileContent() const { return ReadBytes(m_path); }
    static mode_t modeOf(const QString &path)
    {
        // Zeroed first, so a failed stat yields mode 0, which matches none of the expected modes.
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 0777;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // Qt Test calls init() before each data row as well as before each plain test. The random
        // name keeps files left by earlier rows in the shared folder out of the way.
        m_path = m_dir.filePath(QStringLiteral("t%1.ini").arg(QRandomGenerator::global()->generate()));
    }

    void readsByTheRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // The default "<default>" marks a key that was not found, which keeps it apart from a key
        // found with an empty value.
        QTest::newRow("names without case") << QByteArray("[Daily]\nSource=a\n") << "DAILY" << "source" << "a";
        QTest::newRow("blanks around names and values") << QByteArray("[ Job ]\n  Key  =  v w  \n") << "Job" << "Key" << "v w";
        QTest::newRow("first equals sign splits") << QByteArray("[s]\nk=a=b\n") << "s" << "k" << "a=b";
        QTest::newRow("CR LF line ends") << QByteArray("[s]\r\nk=v\r\n") << "s" << "k" << "v";
        QTest::newRow("last line without line end") << QByteArray("[s]\nk=v") << "s" << "k" << "v";
        // The literal is split before the e because a hex escape takes in all hex digits that
        // follow: \x9fe would be read as one number.
        QTest::newRow("UTF-8 value") << QByteArray("[s]\nk=Gr\xc3\xbc\xc3\x9f" "e\n") << "s" << "k" << QStringLiteral("Grüße");
        // The bytes FC and 80 do not form valid UTF-8 here, so the line must be read as
        // Windows-1252, where they are ü and €.
        QTest::newRow("Windows-1252 value") << QByteArray("[s]\nk=M\xfcnze \x80\n") << "s" << "k" << QStringLiteral("Münze €");
        QTest::newRow("UTF-8 section name without case") << QByteArray("[\xc3\x9c" "bung]\nk=v\n") << QStringLiteral("übung") << "k" << "v";
        QTest::newRow("first of two equal keys") << QByteArray("[s]\nk=1\nK=2\n") << "s" << "k" << "1";
        // The second header differs in case alone, so it names the same section, and its k=2 stays
        // hidden behind the first.
        QTest::newRow("first of two equal sections") << QByteArray("[s]\nk=1\n[S]\nk=2\n") << "s" << "k" << "1";
        QTest::newRow("keys before any section belong to none") << QByteArray("k=v\n[s]\n") << "s" << "k" << "<default>";
        QTest::newRow("comment is no key") << QByteArray("[s]\n;k=v\n") << "s" << ";k" << "<default>";
        // 3000 characters are stored, 2047 come back: the limit applies to the value without its
        // key.
        QTest::newRow("value cut at 2047 characters")
            << QByteArray("[s]\nk=" + QByteArray(3000, 'x') + "\n") << "s" << "k" << QString(2047, u'x');
        QTest::newRow("empty value") << QByteArray("[s]\nk=\n") << "s" << "k" << "";
        QTest::newRow("lookup trims blanks as writes do") << QByteArray("[a b]\nk=v\n") << " a b " << " k " << "v";
        // The name is "x - a!b]c": a bracket inside it does not end the header, the last one on
        // the line does.
        QTest::newRow("header runs to the last bracket") << QByteArray("[x - a!b]c]\nk=v\n") << "x - a!b]c" << "k" << "v";
        // Without skipping the three bytes, the first line would not begin with a bracket and the
        // section would be missed.
        QTest::newRow("byte-order mark skipped") << QByteArray("\xEF\xBB\xBF[s]\nk=v\n") << "s" << "k" << "v";
    }
    void readsByTheRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeFile(content);
        QCOMPARE(IniFile(m_path).readString(section, key, QStringLiteral("<default>")), expected);
    }

    void readsIntegers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        // The default is 7, so a row expecting 7 means that the text was not accepted as a number.
        // Acceptance is all or nothing: "12ab" gives 7, not 12, and 99999999999 gives 7 because it
        // exceeds the range of int.
        QTest::newRow("decimal") << QByteArray("12") << 12;
        QTest::newRow("negative") << QByteArray("-3") << -3;
        QTest::newRow("0x hexadecimal") << QByteArray("0x1F") << 31;
        QTest::newRow("$ hexadecimal") << QByteArray("$ff") << 255;
        QTest::newRow("0x1 as boolean") << QByteArray("0x1") << 1;
        QTest::newRow("word") << QByteArray("yes") << 7;
        QTest::newRow("empty") << QByteArray("") << 7;
        QTest::newRow("bare 0x") << QByteArray("0x") << 7;
        QTest::newRow("trailing letters") << QByteArray("12ab") << 7;
        QTest::newRow("too large") << QByteArray("99999999999") << 7;
    }
    void readsIntegers()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        writeFile("[s]\nk=" + value + "\n");
        const IniFile ini(m_path);
        QCOMPARE(ini.readInteger(QStringLiteral("s"), QStringLiteral("k"), 7), expected);
        // The default true agrees with the integer default 7, which is not zero either, so one
        // expected column serves both calls.
        QCOMPARE(ini.readBool(QStringLiteral("s"), QStringLiteral("k"), true), expected != 0);
    }

    void writesByTheRules_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("replace in place") << QByteArray("[a]\nk=1\nm=2\n") << "write" << "a" << "k" << "3" << QByteArray("[a]\nk=3\nm=2\n");
        // The lookup ignores case, but the line keeps its own key: writing "key" changes "Key=1"
        // to "Key=2".
        QTest::newRow("replace keeps the stored spelling") << QByteArray("[Job]\nKey=1\n") << "write" << "JOB" << "key" << "2" << QByteArray("[Job]\nKey=2\n");
        QTest::newRow("new key at the end of its section") << QByteArray("[a]\nk=1\n[b]\nx=1\n") << "write" << "a" << "n" << "2" << QByteArray("[a]\nk=1\nn=2\n[b]\nx=1\n");
        // The new line goes straight after k=1, so the blank line still separates the two
        // sections.
        QTest::newRow("new key after the last entry, before blank lines") << QByteArray("[a]\nk=1\n\n[b]\nx=1\n") << "write" << "a" << "m" << "2" << QByteArray("[a]\nk=1\nm=2\n\n[b]\nx=1\n");
        QTest::newRow("new key into a section without keys") << QByteArray("[a]\n[b]\nx=1\n") << "write" << "a" << "k" << "1" << QByteArray("[a]\nk=1\n[b]\nx=1\n");
        // The last line has no line end; it must gain one before n=2 is added, or the two entries
        // would run together.
        QTest::newRow("new key in the last section") << QByteArray("[a]\nk=1") << "write" << "a" << "n" << "2" << QByteArray("[a]\nk=1\nn=2\n");
        QTest::newRow("new section at the end of the file") << QByteArray("[a]\nk=1\n") << "write" << "b" << "x" << "1" << QByteArray("[a]\nk=1\n[b]\nx=1\n");
        QTest::newRow("first write creates the file") << QByteArray() << "write" << "a" << "k" << "v" << QByteArray("[a]\nk=v\n");
        // CR and LF are replaced one by one, so the pair becomes two blanks. A break left in the
        // value would start a new line and could pass for an entry or a header.
        QTest::newRow("line breaks become blanks") << QByteArray("[a]\nk=1\n") << "write" << "a" << "k" << "x\r\ny" << QByteArray("[a]\nk=x  y\n");
        QTest::newRow("line breaks in names become blanks") << QByteArray("") << "write" << "a\nb" << "k\rj" << "v" << QByteArray("[a b]\nk j=v\n");
        QTest::newRow("UTF-8 written") << QByteArray("") << "write" << "a" << "k" << QStringLiteral("Grüße") << QByteArray("[a]\nk=Gr\xc3\xbc\xc3\x9f" "e\n");
        // The rewrite normalises the whole file: the untouched line m=2 loses its CR as well.
        QTest::newRow("CR LF file rewritten with LF") << QByteArray("[a]\r\nk=1\r\nm=2\r\n") << "write" << "a" << "k" << "3" << QByteArray("[a]\nk=3\nm=2\n");
        QTest::newRow("comments stay") << QByteArray("; top\n[a]\n; note\nk=1\n") << "write" << "a" << "k" << "2" << QByteArray("; top\n[a]\n; note\nk=2\n");
        QTest::newRow("erase section") << QByteArray("[a]\nk=1\n[b]\nx=1\n") << "erase" << "A" << "" << "" << QByteArray("[b]\nx=1\n");
        QTest::newRow("erase missing section changes nothing") << QByteArray("[a]\nk=1\n") << "erase" << "z" << "" << "" << QByteArray("[a]\nk=1\n");
        QTest::newRow("delete key") << QByteArray("[a]\nk=1\nm=2\n") << "delete" << "a" << "K" << "" << QByteArray("[a]\nm=2\n");
        QTest::newRow("delete missing key changes nothing") << QByteArray("[a]\nk=1\n") << "delete" << "a" << "z" << "" << QByteArray("[a]\nk=1\n");
        // The name is trimmed before the search; otherwise a second section would be added beside
        // [a].
        QTest::newRow("blanks around the section name find it") << QByteArray("[a]\nk=1\n") << "write" << " a " << "k" << "2" << QByteArray("[a]\nk=2\n");
        QTest::newRow("name with brackets found again") << QByteArray("[a]b]\nk=1\n") << "write" << "a]b" << "k" << "2" << QByteArray("[a]b]\nk=2\n");
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF[a]\nk=1\n") << "write" << "a" << "k" << "2" << QByteArray("\xEF\xBB\xBF[a]\nk=2\n");
    }
    void writesByTheRules()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, operation);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        // An empty "before" leaves the file absent, so those rows also test that the first write
        // creates it.
        if (!before.isEmpty())
            writeFile(before);
        IniFile ini(m_path);
        if (operation == u"write")
            ini.writeString(section, key, value);
        else if (operation == u"erase")
            ini.eraseSection(section);
        else
            ini.deleteKey(section, key);
        // Comparing all bytes also proves that comments, order and the other entries were left as
        // expected.
        QCOMPARE(fileContent(), after);
    }

    void listsSectionsAndKeysInFileOrder()
    {
        // [B] repeats [b] in another case, so it adds no name to the list and its x=1 does not
        // show up among the keys.
        writeFile("[b]\nz=1\ny=2\n[a]\n[B]\nx=1\n[c]\nk=v\n");
        const IniFile ini(m_path);
        QCOMPARE(ini.sectionNames(), (QStringList{"b", "a", "c"}));
        QCOMPARE(ini.keyNames(QStringLiteral("B")), (QStringList{"z", "y"}));
        QCOMPARE(ini.sectionLines(QStringLiteral("b")), (QStringList{"z=1", "y=2"}));
        QVERIFY(ini.sectionExists(QStringLiteral("C")));
        // [a] is listed by sectionNames() above and still does not exist here: existence asks for
        // at least one key.
        QVERIFY2(!ini.sectionExists(QStringLiteral("a")), "a section without keys does not exist");
        QVERIFY(!ini.sectionExists(QStringLiteral("missing")));
    }

    void missingFileReadsAsEmpty()
    {
        const IniFile ini(m_path);
        QVERIFY(ini.sectionNames().isEmpty());
        QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(ini.readInteger(QStringLiteral("s"), QStringLiteral("k"), 25), 25);
        // Reading must not create the file as a side effect.
        QVERIFY(!QFile::exists(m_path));
    }

    void scrambledBytesComeBackUnchanged()
    {
        QByteArray bytes;
        // Takes the byte values 1 to 255 without line ends and blanks, 249 in all. A line end
        // would split the entry, and blanks at the edge of a value are trimmed. Equals signs,
        // brackets and bytes that are not valid UTF-8 stay in.
        for (int c = 1; c < 256; ++c) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t' && c != '\v' && c != '\f')
                bytes += char(c);
        }
        IniFile ini(m_path);
        ini.writeString(QStringLiteral("s"), QStringLiteral("title"), QStringLiteral("Grüße"));
        ini.writeBytes(QStringLiteral("s"), QStringLiteral("pw"), bytes);
        // A second object has to take both values from the disk. The raw bytes in pw must not
        // change how the UTF-8 title in the same file is decoded.
        const IniFile reader(m_path);
        QCOMPARE(reader.readBytes(QStringLiteral("s"), QStringLiteral("pw")), bytes);
        QCOMPARE(reader.readString(QStringLiteral("s"), QStringLiteral("title")), QStringLiteral("Grüße"));
    }

    void seesWritesOfOthers()
    {
        IniFile ini(m_path);
        ini.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("one"));
        QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("one"));
        writeFile("[s]\nk=two\n"); // same size, other content, written in place
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The size is the same as before, so the time has to tell the files apart. Moving it 5 s
        // ahead makes the difference certain even where file times are coarse or both writes fall
        // into one tick.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("two"));
        // Now the change comes through another IniFile object; the first one must notice that too
        // instead of answering from what it read earlier.
        IniFile(m_path).writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("three"));
        QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("three"));
    }

    void newFileModeAndKeptPermissions()
    {
        // The mode applies when the file is created. After that the file's own permissions count:
        // changed to 0640 by hand, they must survive both kinds of write below and not fall back
        // to 0600.
        IniFile secret(m_path, 0600);
        secret.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
        QCOMPARE(modeOf(m_path), mode_t(0600));
        QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0640) == 0);
        secret.writeString(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("v")); // append
        secret.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("w")); // rewrite
        QCOMPARE(modeOf(m_path), mode_t(0640));
    }

    void refusedWriteNamesTheFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("new key") << "write";
        QTest::newRow("appended section") << "append";
        QTest::newRow("erase section") << "erase";
    }
    void refusedWriteNamesTheFile()
    {
        QFETCH(QString, operation);
        IniFile ini(m_path);
        // With two sections present, a new key in s has to go into the middle of the file, while
        // the new section u goes to its end.
        ini.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
        ini.writeString(QStringLiteral("t"), QStringLiteral("k"), QStringLiteral("v"));
        const QByteArray before = fileContent();
        // Stays empty if nothing is thrown, so a write that silently succeeds or fails is caught
        // by the comparison below.
        QString message;
        // Mode 0444 bars writing into the file itself, and the read-only folder bars putting a new
        // file in its place, so both ways of changing it are closed.
        QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0444) == 0);
        {
            ReadOnlyFolder readOnly(m_dir.path());
            try {
                if (operation == u"write")
                    ini.writeString(QStringLiteral("s"), QStringLiteral("k2"), QStringLiteral("x"));
                else if (operation == u"append")
                    ini.writeString(QStringLiteral("u"), QStringLiteral("k"), QStringLiteral("x"));
                else
                    ini.eraseSection(QStringLiteral("s"));
            } catch (const MessageError &error) {
                message = error.message();
            }
        }
        QCOMPARE(message, QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_path));
        QCOMPARE(fileContent(), before);
        // The object must not keep the refused change in memory: after a failed erase of s, its
        // key still reads as v.
        QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("v"));
    }

    // The settings file compares section names without case and takes the first of two; the
    // ledger compares them exactly and takes the last.
    void sectionRules_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("ledgerRules");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("names");
        const QByteArray twoCases("[Case]\nk=1\n[case]\nk=2\n");
        const QByteArray twice("[s]\nk=1\n[t]\nk=t\n[s]\nk=2\n");
        // Names that differ in case count as one section here, listed in the spelling of the
        // first.
        QTest::newRow("settings: case ignored, first wins") << twoCases << false << "CASE" << "1" << QStringList{"Case"};
        QTest::newRow("ledger: exact name") << twoCases << true << "case" << "2" << QStringList{"Case", "case"};
        QTest::newRow("ledger: other case is another name") << twoCases << true << "CASE" << "<default>" << QStringList{"Case", "case"};
        QTest::newRow("settings: first of two") << twice << false << "s" << "1" << QStringList{"s", "t"};
        // The list follows the position of the section that counts: the last [s] stands after [t],
        // so t comes first.
        QTest::newRow("ledger: last of two") << twice << true << "s" << "2" << QStringList{"t", "s"};
    }
    void sectionRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ledgerRules);
        QFETCH(QString, section);
        QFETCH(QString, expected);
        QFETCH(QStringList, names);
        writeFile(content);
        // Default rules are those of the settings file; the ledger sets exact comparison and last
        // section wins.
        const IniRules rules = ledgerRules ? IniRules{Qt::CaseSensitive, true} : IniRules{};
        const IniFile ini(m_path, 0666, rules);
        QCOMPARE(ini.readString(section, QStringLiteral("k"), QStringLiteral("<default>")), expected);
        QCOMPARE(ini.sectionNames(), names);
    }

    void replaceSectionAppendsWhereTheLastWins_data()
    {
        QTest::addColumn<bool>("lastWins");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("first wins: replaced in place") << false << QByteArray("[s]\nb=2\na=1\n[t]\nk=v\n");
        // The old [s] stays in the file, but reads no longer reach it because the appended one is
        // the last.
        QTest::newRow("last wins: appended whole")
            << true << QByteArray("[s]\nk=old\n[t]\nk=v\n[s]\nb=2\na=1\n");
    }
    void replaceSectionAppendsWhereTheLastWins()
    {
        QFETCH(bool, lastWins);
        QFETCH(QByteArray, after);
        writeFile("[s]\nk=old\n[t]\nk=v\n");
        IniFile ini(m_path, 0666, IniRules{Qt::CaseSensitive, lastWins});
        // b stands before a on purpose of order: entries must be written and returned as given,
        // not sorted.
        const IniFile::Entries entries{{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}};
        ini.replaceSection("s", entries);
        QCOMPARE(fileContent(), after);
        QCOMPARE(ini.sectionEntries(QByteArray("s")), entries);
        // With lastWins, a call that did not compare first would append another copy of [s] each
        // time, and the file would grow.
        ini.replaceSection("s", entries); // unchanged: nothing written
        QCOMPARE(fileContent(), after);
        // No entries means the section goes away. Where the last wins, both copies of [s] must go,
        // or the old k=old would come back into view.
        ini.replaceSection("s", {});
        QCOMPARE(fileContent(), QByteArray("[t]\nk=v\n"));
    }

    // A file that exists but cannot be read reads as empty, and every change to it is refused
    // with the write error: nothing unread is ever written over.
    void unreadableFileIsNeverWrittenOver_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("write key") << "write";
        QTest::newRow("new section") << "append";
        QTest::newRow("replace section") << "replace";
        QTest::newRow("erase section") << "erase";
        QTest::newRow("delete key") << "delete";
    }
    void unreadableFileIsNeverWrittenOver()
    {
        QFETCH(QString, operation);
        writeFile("[s]\nk=v\nm=w\n");
        IniFile ini(m_path);
        // Reads the file while that is still possible, so the checks below also show that earlier
        // content is not served once the file has become unreadable.
        QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("v"));
        QString message;
        {
            UnreadableFile unreadable(m_path);
            // isUnreadable() tells this state apart from a missing file, since both read as empty.
            QVERIFY(ini.isUnreadable());
            QVERIFY(ini.sectionNames().isEmpty());
            QCOMPARE(ini.readString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
            try {
                if (operation == u"write")
                    ini.writeString(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("x"));
                else if (operation == u"append")
                    ini.writeString(QStringLiteral("u"), QStringLiteral("k"), QStringLiteral("x"));
                else if (operation == u"replace")
                    ini.replaceSection("s", {{QStringLiteral("k"), QStringLiteral("x")}});
                else if (operation == u"erase")
                    ini.eraseSection(QStringLiteral("s"));
                else
                    ini.deleteKey(QStringLiteral("s"), QStringLiteral("k"));
            } catch (const MessageError &error) {
                message = error.message();
            }
        }
        QCOMPARE(message, QStringLiteral("In %1 kann nicht geschrieben werden").arg(m_path));
        QCOMPARE(fileContent(), QByteArray("[s]\nk=v\nm=w\n"));
        // The state is not remembered: once the file can be read again, the same object reports it
        // as readable.
        QVERIFY(!ini.isUnreadable());
    }

    // A writer killed at any moment leaves the old or the new file, never a part of one.
    void killedWriterNeverLeavesAHalfWrittenFile()
    {
        // The child program is expected in the same folder as this test program.
        const QString child = QCoreApplication::applicationDirPath() + QStringLiteral("/ini_writer_child");
        // All rounds use one path, so a later round starts from the file that the previous kill
        // left behind.
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(child, {m_path});
            // The child prints "ready" just before its first write, so the delay below is counted
            // from there and not from the process start.
            QVERIFY(writer.waitForReadyRead(10000));
            // Waits 20 to 169 ms, so that the kill falls at a different point of the writing in
            // each round. The lower limit gives the child time for a first write, as round 0
            // starts without a file.
            QTest::qWait(20 + QRandomGenerator::global()->bounded(150));
            writer.kill();
            QVERIFY(writer.waitForFinished(10000));
            // Looks at the raw bytes before IniFile does, since a last line without its line end
            // would still be read as an entry.
            const QByteArray content = fileContent();
            QVERIFY(content.endsWith('\n'));
            const IniFile ini(m_path);
            const QStringList sections = ini.sectionNames();
            QVERIFY(!sections.isEmpty());
            for (const QString &section : sections) {
                const QString value = ini.readString(section, QStringLiteral("k"));
                QVERIFY2(IsWholeValue(value), qPrintable(section + u'=' + value.left(40)));
            }
        }
    }

private:
    // Tries each number length from 1 to 6 digits and rebuilds the value the child would have
    // written. For 123 that is 400 / 3 = 133 repeats, 399 characters; the same value cut to 300
    // characters matches no length, as the rebuilt ones have 396 to 400.
    static bool IsWholeValue(const QString &value)
    {
        for (int length = 1; length <= 6; ++length) {
            if (value == value.left(length).repeated(400 / length))
                return true;
        }
        return false;
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
