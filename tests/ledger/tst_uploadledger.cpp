/*
 * Takes the upload ledger through the order an upload uses: CheckUpload decides whether a file is
 * skipped and, if it is to go, records it as unconfirmed; LogUploadResult replaces that mark with
 * the outcome; another CheckUpload shows what the next run would do. The tests read the ledger
 * back through CheckFile or directly through IniFile, so that both the answers and the stored keys
 * are compared. They share one temporary folder and one process-wide ledger name. The ledger in
 * that folder is deleted before each test, while other files stay unless a test removes them.
 */
#include "common/inifile.h"
#include "common/messageerror.h"
#include "ledger/uploadledger.h"
#include "tests/support/testfiles.h"
#include "tests/support/unprivileged.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace UploadLedger;

// Writes the flags as 0 or 1. The text comes from QTest::toString, which allocates it with new[],
// so the receiver has to free it with delete[].
char *toString(const LedgerEntry &entry)
{
    return QTest::toString(QStringLiteral("{%1 | %2 | %3 | stop %4 | always %5}")
                               .arg(entry.fileInfo, entry.lastUpdate, entry.error)
                               .arg(entry.stop)
                               .arg(entry.always));
}

namespace {

// Each of these constants names just the one member it changes. The others keep their defaults,
// which leave the rest of an entry alone: SetStop on an entry with Always set yields both flags.
const EntryChange SetStop{.stop = FlagChange::Set};
const EntryChange ClearStop{.stop = FlagChange::Clear};
const EntryChange SetAlways{.always = FlagChange::Set};
const EntryChange ClearAlways{.always = FlagChange::Clear};
const EntryChange Remove{.remove = true};

} // namespace

class TestUploadLedger : public QObject {
    Q_OBJECT

private:
    // Deleted with its contents when the test object goes. Files made by one test are still there
    // in the next, so makeFile() has to replace an existing file of the same name.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Has to match the name set in initTestCase(), or the tests would look at a file the ledger
    // code does not write.
    QString ledgerPath() const { return m_dir.filePath(QStringLiteral("tarvex.log")); }
    // The QFile closes on return, before a caller asks for the file's info; one still open for
    // writing would look busy. A failed write ends the whole run through qFatal, since QVERIFY
    // returns without a value and cannot stand in this function.
    QString makeFile(const QString &name, const QByteArray &content = "data") const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the test file");
        return file.fileName();
    }
    // An IniFile may be kept across ledger calls: decisionTable() creates one first and still
    // reads through it what CheckUpload and LogUploadResult write later.
    IniFile ledger() const { return IniFile(ledgerPath(), 0666, LedgerRules()); }
    // The ledger functions take paths as bytes, because a Linux file name need not be valid UTF-8
    // and a QString could not give such a name back unchanged.
    static QByteArray bytes(const QString &path) { return QFile::encodeName(path); }

private Q_SLOTS:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the tests, so they need not check the folder
        // themselves.
        QVERIFY(m_dir.isValid());
        SetLedgerFileName(QStringLiteral("tarvex.log"));
    }
    void init()
    {
        // Qt Test calls init() before each test function and each data row, so none inherits
        // entries from the one before. With no ledger there, remove() just returns false.
        QFile::remove(ledgerPath());
    }

    void ledgerNameFollowsTheBaseNameRule()
    {
        // With no name given, the ledger is called after the test program. The name holds for the
        // whole process, so it has to be set back below, or later tests would write a ledger that
        // ledgerPath() does not point to.
        SetLedgerFileName(QString());
        QCOMPARE(LedgerFileName(), QStringLiteral("tst_uploadledger.log"));
        SetLedgerFileName(QStringLiteral("tarvex.log"));
        QCOMPARE(LedgerPathFor("/data/web/index.html"), QByteArray("/data/web/tarvex.log"));
    }

    void entryNames_data()
    {
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("entryName");
        QTest::newRow("plain") << QByteArray("index.html") << QByteArray("index.html");
        // The first [ and the first ] each become an exclamation mark and later ones stay:
        // a[b]c[d].txt gives a!b!c[d].txt.
        QTest::newRow("first brackets only") << QByteArray("a[b]c[d].txt") << QByteArray("a!b!c[d].txt");
        QTest::newRow("leading") << QByteArray("[x].txt") << QByteArray("!x!.txt");
        // The two replacements do not depend on each other: a ] that comes before the [ is
        // replaced as well.
        QTest::newRow("closing first") << QByteArray("x]y[z") << QByteArray("x!y!z");
        QTest::newRow("Latin-1 bytes kept") << QByteArray("Bericht_\xe4[1].txt") << QByteArray("Bericht_\xe4!1!.txt");
    }
    void entryNames()
    {
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, entryName);
        QCOMPARE(EntryName(fileName), entryName);
        // The folder plays no part in the section name, which can be so because each folder has
        // its own ledger.
        QCOMPARE(SectionName(QStringLiteral("Website"), "/web/" + fileName), "Website - " + entryName);
    }

    void fileInfoKeepsEvenSecondsAndLow32Bits()
    {
        const QString file = makeFile(QStringLiteral("info.bin"), QByteArray(10240, 'x'));
        QFile handle(file);
        QVERIFY(handle.open(QIODevice::ReadOnly)); // a writer would make the file look busy
        // An odd second, so that rounding shows: 14:32:09 has to come back as 14:32:08. Setting
        // the time takes ownership of the file, not write access, so the read-only handle is
        // enough.
        QVERIFY(handle.setFileTime(QDateTime(QDate(2004, 1, 6), QTime(14, 32, 9)),
                                   QFileDevice::FileModificationTime));
        QCOMPARE(GetFileInfo(bytes(file)), QStringLiteral("06.01.2004 14:32:08 - 10240 Bytes"));
        handle.close();
        // Growing the file leaves a hole and takes next to no disk space. Of the size 2^32 + 5 the
        // low 32 bits remain, which read as 5 bytes. The resize also changes the modification
        // time, so the time is set once more below.
        QVERIFY(QFile::resize(file, (qint64(1) << 32) + 5));
        QVERIFY(handle.open(QIODevice::ReadOnly));
        QVERIFY(handle.setFileTime(QDateTime(QDate(2004, 1, 6), QTime(14, 32, 8)),
                                   QFileDevice::FileModificationTime));
        QCOMPARE(GetFileInfo(bytes(file)), QStringLiteral("06.01.2004 14:32:08 - 5 Bytes"));
        QFile::remove(file);
    }

    void fileInfoOfMissingFileIsEmpty()
    {
        QCOMPARE(GetFileInfo(bytes(path(QStringLiteral("missing.txt")))), QString());
        // A folder exists but gives the same empty text as a missing file.
        QCOMPARE(GetFileInfo(bytes(m_dir.path())), QString());
    }

    void fileHeldOpenForWritingLooksUnreadable()
    {
        const QString file = makeFile(QStringLiteral("busy.txt"));
        QFile writer(file);
        // Append leaves the four bytes in place while the file is held open, so the last check can
        // expect them again.
        QVERIFY(writer.open(QIODevice::Append));
        // The date is empty and the size is 2^32 - 1, the largest 32-bit number. This differs from
        // the wholly empty text for a missing file, so callers can tell the two apart.
        QCOMPARE(GetFileInfo(bytes(file)), QStringLiteral(" - 4294967295 Bytes"));
        writer.close();
        QVERIFY(GetFileInfo(bytes(file)).endsWith(QStringLiteral(" - 4 Bytes")));
    }

    void unreadableFileLooksUnreadable()
    {
        QTemporaryDir other;
        const QString file = makeFile(QStringLiteral("secret.txt"));
        // Without permission bits the file cannot be opened, except by root, to whom they do not
        // apply. QTemporaryDir creates its folder with mode 0700; the chmod to 0755 lets another
        // user reach the file at all, so that the file's own mode is what refuses.
        QVERIFY(QFile::setPermissions(file, {}));
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        {
            ReadOnlyFolder unprivileged(other.path());
            QCOMPARE(GetFileInfo(bytes(file)), QStringLiteral(" - 4294967295 Bytes"));
        }
        QFile::remove(file);
    }

    // The letters give the order in which the rules apply, and the first that fits decides: Always
    // sends, Stop skips, no stored info sends, different info sends, a stored error sends, and
    // whatever is left is skipped as unchanged.
    void decisionTable_data()
    {
        QTest::addColumn<QString>("always");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("storedInfo"); // "current", "other" or "" (no key)
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("skip");
        QTest::newRow("a always") << "1" << "" << "current" << "" << false;
        QTest::newRow("a always beats stop") << "1" << "1" << "current" << "" << false;
        QTest::newRow("a always as hex") << "0x1" << "" << "current" << "" << false;
        // Always is read as a number, so 0 is the same as no key, and the unchanged file is
        // skipped by the last rule.
        QTest::newRow("a always zero is no always") << "0" << "" << "current" << "" << true;
        QTest::newRow("b stop") << "" << "1" << "other" << "" << true;
        QTest::newRow("b stop without entry") << "" << "$1" << "" << "" << true;
        // Unlike Always, a Stop that is not a number still counts as set, so an odd value holds
        // the file back instead of sending it.
        QTest::newRow("b stop not a number") << "" << "yes" << "current" << "" << true;
        QTest::newRow("c never handled") << "" << "" << "" << "" << false;
        QTest::newRow("d changed") << "" << "" << "other" << "" << false;
        QTest::newRow("e last transfer failed") << "" << "" << "current" << "553 refused" << false;
        QTest::newRow("f unchanged") << "" << "" << "current" << "" << true;
    }
    void decisionTable()
    {
        QFETCH(QString, always);
        QFETCH(QString, stop);
        QFETCH(QString, storedInfo);
        QFETCH(QString, error);
        QFETCH(bool, skip);
        const QString file = makeFile(QStringLiteral("x.txt"));
        const QString section = QStringLiteral("Job - x.txt");
        IniFile ini = ledger();
        const QStringList keys{"Always", "Stop", "Error"};
        const QStringList values{always, stop, error};
        for (int i = 0; i < keys.size(); ++i) {
            // An empty column means that the key is absent, not that it is present with an empty
            // value.
            if (!values[i].isEmpty())
                ini.writeString(section, keys[i], values[i]);
        }
        // The file holds four bytes, so "x - 1 Bytes" can never equal its real info and stands for
        // a changed file.
        if (!storedInfo.isEmpty())
            ini.writeString(section, QStringLiteral("FileInfo"),
                            storedInfo == u"current" ? GetFileInfo(bytes(file)) : QStringLiteral("x - 1 Bytes"));
        // A marker no real time can equal: if it is still there afterwards, the entry was left
        // alone.
        ini.writeString(section, QStringLiteral("LastUpdate"), QStringLiteral("old"));

        // True means skip, not upload. On false the call has already written the entry, so it is
        // not a mere query.
        QCOMPARE(CheckUpload(bytes(file), QStringLiteral("Job")), skip);
        if (!skip)
            LogUploadResult(bytes(file), QStringLiteral("Job"), error); // the transfer ends as before
        // The stored info is current afterwards if the file was sent or if it was current before.
        // In row "b stop" the file is skipped with other info stored, so both sides are false and
        // "x - 1 Bytes" stays.
        QCOMPARE(ini.readString(section, QStringLiteral("FileInfo")) == GetFileInfo(bytes(file)),
                 !skip || storedInfo == u"current");
        QCOMPARE(ini.readString(section, QStringLiteral("LastUpdate")) == u"old", skip);
        // For a file that was sent, this also shows that LogUploadResult replaced the unconfirmed
        // mark CheckUpload had put under Error. With an empty error the key reads as empty.
        QCOMPARE(ini.readString(section, QStringLiteral("Error")), error);
    }

    void newEntryRecordsInfoAndTime()
    {
        const QString file = makeFile(QStringLiteral("new.txt"));
        // The ledger stores whole seconds. A file handled at 12:00:00.7 is recorded as 12:00:00,
        // which would lie before the start time without this second of slack.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        LogUploadResult(bytes(file), QStringLiteral("Job"), QString());
        const IniFile ini = ledger();
        // No Error key is left: success removes the unconfirmed mark. The order of the keys is
        // compared too.
        QCOMPARE(ini.keyNames(QStringLiteral("Job - new.txt")), (QStringList{"FileInfo", "LastUpdate"}));
        QCOMPARE(ini.readString(QStringLiteral("Job - new.txt"), QStringLiteral("FileInfo")), GetFileInfo(bytes(file)));
        const QDateTime recorded = QDateTime::fromString(
            ini.readString(QStringLiteral("Job - new.txt"), QStringLiteral("LastUpdate")),
            QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        QVERIFY(recorded >= before && recorded <= QDateTime::currentDateTime());
        QVERIFY(CheckUpload(bytes(file), QStringLiteral("Job")));
        // This call is more than a check: it creates the section for the job Other, which the next
        // line counts on.
        QVERIFY2(!CheckUpload(bytes(file), QStringLiteral("Other")), "each job keeps its own section");
        QCOMPARE(ini.sectionNames(), (QStringList{"Job - new.txt", "Other - new.txt"}));
    }

    void failedTransferIsOfferedUntilItSucceeds()
    {
        const QString file = makeFile(QStringLiteral("retry.txt"));
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        LogUploadResult(bytes(file), QStringLiteral("Job"), QStringLiteral("426 Timeout"));
        QCOMPARE(ledger().readString(QStringLiteral("Job - retry.txt"), QStringLiteral("Error")),
                 QStringLiteral("426 Timeout"));
        // The stored error makes the unchanged file go again, and the call puts the unconfirmed
        // mark in place of that error until the next result.
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        LogUploadResult(bytes(file), QStringLiteral("Job"), QString());
        // Success takes the key away instead of emptying it.
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - retry.txt"), QStringLiteral("Error")));
        QVERIFY(CheckUpload(bytes(file), QStringLiteral("Job")));
    }

    void errorTextNeverAddsLines()
    {
        const QString file = makeFile(QStringLiteral("lines.txt"));
        // If the line breaks got through, the text would add a section of its own with a Stop key.
        // There is no CheckUpload before it, so the entry holds nothing but Error: a result alone
        // adds neither FileInfo nor LastUpdate.
        LogUploadResult(bytes(file), QStringLiteral("Job"), QStringLiteral("550 a\r\n[Injected]\nStop=1"));
        const IniFile ini = ledger();
        QCOMPARE(ini.sectionNames(), QStringList{"Job - lines.txt"});
        QCOMPARE(ini.keyNames(QStringLiteral("Job - lines.txt")), QStringList{"Error"});
    }

    void ledgerFileIsNeverHandled()
    {
        makeFile(QStringLiteral("x.txt"));
        // Puts one ordinary entry into the ledger, so that the file exists and the section list
        // below has something to show besides the absence of the ledger itself.
        QVERIFY(!CheckUpload(bytes(path(QStringLiteral("x.txt"))), QStringLiteral("Job")));
        QVERIFY(IsLedgerFile(bytes(ledgerPath())));
        // The ledger is skipped, its result is dropped and a flag for it is not stored, so it
        // never gets an entry in itself.
        QVERIFY(CheckUpload(bytes(ledgerPath()), QStringLiteral("Job")));
        LogUploadResult(bytes(ledgerPath()), QStringLiteral("Job"), QStringLiteral("failed"));
        QCOMPARE(CheckFile(QStringLiteral("Job"), bytes(ledgerPath()), SetStop), LedgerEntry{});
        QCOMPARE(ledger().sectionNames(), QStringList{"Job - x.txt"});

        // Names are compared with their letter case, so this is an ordinary file that gets
        // uploaded. It is removed at the end because the folder is shared with the later tests.
        const QString otherCase = makeFile(QStringLiteral("Tarvex.log"));
        QVERIFY(!IsLedgerFile(bytes(otherCase)));
        QVERIFY(!CheckUpload(bytes(otherCase), QStringLiteral("Job")));
        QFile::remove(otherCase);
    }

    void bracketNamesShareTheFolderLedger()
    {
        const QString file = makeFile(QStringLiteral("index[1].html"));
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Website")));
        LogUploadResult(bytes(file), QStringLiteral("Website"), QString());
        // Both calls have to turn the file name into the same entry name; otherwise the result
        // would land in another section and the next check would send the file again.
        QVERIFY(ledger().sectionExists(QStringLiteral("Website - index!1!.html")));
        QVERIFY(CheckUpload(bytes(file), QStringLiteral("Website")));
    }

    void debugSwitchBypassesTheLedger()
    {
        const QString file = makeFile(QStringLiteral("dbg.txt"));
        const LedgerUse bypassed = LedgerUse::Bypassed;
        // Two calls in a row both say send: with the ledger bypassed the first leaves no trace for
        // the second to find.
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job"), bypassed));
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job"), bypassed));
        // While bypassed, even the ledger file counts as an ordinary file. The temporary file of a
        // rewrite, with a dot before the ledger's name and a suffix after it, stays excluded.
        QVERIFY(!CheckUpload(bytes(ledgerPath()), QStringLiteral("Job"), bypassed));
        const QString temporary = makeFile(QStringLiteral(".tarvex.log.q7x2"));
        QVERIFY2(CheckUpload(bytes(temporary), QStringLiteral("Job"), bypassed), "a rewrite's temporary file is never sent");
        QVERIFY(QFile::exists(temporary)); // fresh: a write may be under way
        LogUploadResult(bytes(file), QStringLiteral("Job"), QStringLiteral("failed"), bypassed);
        // None of the bypassed calls, the failed result included, may have created the ledger.
        QVERIFY(!QFile::exists(ledgerPath()));
        // CheckFile takes no bypass argument: flags can still be set, and this call creates the
        // ledger.
        const LedgerEntry flagged = CheckFile(QStringLiteral("Job"), bytes(file), SetStop);
        QVERIFY(flagged.stop && !flagged.always);
    }

    void checkFileEntries()
    {
        const QString file = makeFile(QStringLiteral("v.txt"));
        const QString info = GetFileInfo(bytes(file));
        const QString job = QStringLiteral("Job");
        // Without an entry the info comes from the file itself, so a file never handled still
        // shows its date and size.
        QCOMPARE(CheckFile(job, bytes(file)), LedgerEntry{.fileInfo = info});
        QCOMPARE(CheckFile(job, bytes(path(QStringLiteral("gone.txt")))), LedgerEntry{});

        QVERIFY(!CheckUpload(bytes(file), job));
        LogUploadResult(bytes(file), job, QStringLiteral("553 refused"));
        const QString lastUpdate = ledger().readString(QStringLiteral("Job - v.txt"), QStringLiteral("LastUpdate"));
        // The returned entry shows the state after the change. The three calls take the flags
        // through always, both and stop alone, with info, time and error untouched.
        QCOMPARE(CheckFile(job, bytes(file), SetAlways), (LedgerEntry{info, lastUpdate, QStringLiteral("553 refused"), false, true}));
        QCOMPARE(CheckFile(job, bytes(file), SetStop), (LedgerEntry{info, lastUpdate, QStringLiteral("553 refused"), true, true}));
        QCOMPARE(CheckFile(job, bytes(file), ClearAlways), (LedgerEntry{info, lastUpdate, QStringLiteral("553 refused"), true, false}));
        // Clearing a flag removes its key instead of writing 0.
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - v.txt"), QStringLiteral("Always")));

        // The answer is an empty entry although Stop=1 stays in the ledger: removing a record does
        // not release a stopped file. Only after ClearStop does a Remove leave no section behind.
        QCOMPARE(CheckFile(job, bytes(file), Remove), LedgerEntry{});
        QCOMPARE(ledger().sectionLines(QStringLiteral("Job - v.txt")), QStringList{"Stop=1"});
        QCOMPARE(CheckFile(job, bytes(file), ClearStop), LedgerEntry{.fileInfo = info});
        QCOMPARE(CheckFile(job, bytes(file), Remove), LedgerEntry{});
        QVERIFY(!ledger().sectionExists(QStringLiteral("Job - v.txt")));

        // An error text comes back whole, whatever separators it holds.
        const QString error = QStringLiteral("550 #4 | no|way #x#1");
        // The section is gone by now, so the file counts as never handled and is to be sent.
        QVERIFY(!CheckUpload(bytes(file), job));
        LogUploadResult(bytes(file), job, error);
        QCOMPARE(CheckFile(job, bytes(file)).error, error);
    }

    // Every name Linux allows gets its own entry, is skipped by the second decision, and
    // leaves one live section per file.
    void namesKeepTheirOwnEntries_data()
    {
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("plain") << QList<QByteArray>{"plain.txt"};
        // The same visible name in two encodings: one byte e4 against the two bytes c3 a4.
        // Decoding to text and back would damage the first.
        QTest::newRow("not valid UTF-8") << QList<QByteArray>{"Bericht_\xe4.txt", "Bericht_\xc3\xa4.txt"};
        QTest::newRow("leading blank") << QList<QByteArray>{" leading.txt", "leading.txt"};
        QTest::newRow("trailing blank") << QList<QByteArray>{"trailing.txt "};
        // Only the first ] is replaced, so a!b]c.txt still has a bracket inside the section
        // header, and the header has to be read to its real end.
        QTest::newRow("closing brackets") << QList<QByteArray>{"a]b]c.txt", "a!b.txt"};
        QTest::newRow("equals sign") << QList<QByteArray>{"x=y.txt"};
        QTest::newRow("letter case") << QList<QByteArray>{"case.txt", "CASE.txt"};
        // 251 + 4 bytes, the longest name common Linux file systems take.
        QTest::newRow("255 bytes") << QList<QByteArray>{QByteArray(251, 'n') + ".txt"};
    }
    void namesKeepTheirOwnEntries()
    {
        QFETCH(QList<QByteArray>, names);
        QTemporaryDir folder;
        const QByteArray base = bytes(folder.path()) + '/';
        const QDateTime time(QDate(2020, 5, 4), QTime(3, 2, 2));
        for (const QByteArray &name : names) {
            // Plain system calls take the name byte for byte, which QFile cannot do for names that
            // are not UTF-8. O_EXCL makes the test fail if the file system treats two of the names
            // as one.
            const int fd = ::open((base + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QVERIFY(::write(fd, "same", 4) == 4);
            // All files get the same size and time, so their info is equal and only the name keeps
            // them apart. If two names shared an entry, the second would look unchanged and be
            // skipped in the next loop.
            const timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
            QVERIFY(::futimens(fd, times) == 0);
            ::close(fd);
        }
        for (const QByteArray &name : names) {
            QVERIFY2(!CheckUpload(base + name, QStringLiteral("Job")), name.constData());
            LogUploadResult(base + name, QStringLiteral("Job"), QString());
        }
        // A separate loop, run once all entries are written, so that an entry damaged by a later
        // one is noticed.
        for (const QByteArray &name : names)
            QVERIFY2(CheckUpload(base + name, QStringLiteral("Job")), name.constData());

        const IniFile ini(base + "tarvex.log", LedgerRules());
        QList<QByteArray> expected;
        // The IniFile gives section names without blanks at their ends, so the expected ones are
        // trimmed as well; this matters for "trailing.txt ".
        for (const QByteArray &name : names)
            expected << SectionName(QStringLiteral("Job"), base + name).trimmed();
        QCOMPARE(ini.sectionNameBytes(), expected);
        for (const QByteArray &section : expected)
            QCOMPARE(ini.sectionEntries(section).size(), 2); // FileInfo and LastUpdate, no Error
        for (const QByteArray &name : names)
            ::unlink((base + name).constData()); // QTemporaryDir cannot name what is not UTF-8
    }

    // Until the transfer is confirmed the entry says it is not finished, so a run that ends
    // between the decision and the confirmation leaves the file to the next run.
    void unconfirmedUploadIsSentAgain_data()
    {
        QTest::addColumn<QString>("before"); // what the ledger held before the interrupted run
        QTest::newRow("never sent") << "";
        QTest::newRow("changed since sent") << "changed";
        QTest::newRow("failed before") << "failed";
    }
    void unconfirmedUploadIsSentAgain()
    {
        QFETCH(QString, before);
        const QString file = makeFile(QStringLiteral("cut.txt"));
        if (!before.isEmpty()) {
            // Brings the ledger to the state the row asks for through a complete earlier run, with
            // check and result.
            QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
            LogUploadResult(bytes(file), QStringLiteral("Job"), before == u"failed" ? QStringLiteral("426 Timeout") : QString());
            // The content grows from 4 to 12 bytes, so the info differs even when both writes fall
            // into the same two seconds and the stored time is equal.
            if (before == u"changed")
                makeFile(QStringLiteral("cut.txt"), "changed data");
        }
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        // The mark also replaces an older error such as 426 Timeout.
        QCOMPARE(ledger().readString(QStringLiteral("Job - cut.txt"), QStringLiteral("Error")), UnconfirmedUploadText());
        // The info is already that of the file as it is now, so the unchanged rule alone would
        // skip it next time. The mark under Error is what prevents that.
        QCOMPARE(ledger().readString(QStringLiteral("Job - cut.txt"), QStringLiteral("FileInfo")), GetFileInfo(bytes(file)));
        // The run ends here, without LogUploadResult.
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        LogUploadResult(bytes(file), QStringLiteral("Job"), QString());
        QVERIFY(CheckUpload(bytes(file), QStringLiteral("Job")));
    }

    // The temporary file of a cut-off upload: remembered from the moment its data begin to land
    // until a result forgets it; a failure that left it keeps it. An entry without the keys, as
    // older versions wrote it, remembers none.
    void partialUploadIsRememberedUntilAResult_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tempFileLeft");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("cut off, file left") << "426 cut off" << true << true;
        QTest::newRow("failed, file removed") << "550 refused" << false << false;
        // Success forgets the temporary file even though the flag says one was left.
        QTest::newRow("delivered") << "" << true << false;
    }
    void partialUploadIsRememberedUntilAResult()
    {
        QFETCH(QString, error);
        QFETCH(bool, tempFileLeft);
        QFETCH(bool, remembered);
        const QString file = makeFile(QStringLiteral("big.bin"));
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        QCOMPARE(PartialUploadOf(bytes(file), QStringLiteral("Job")), std::nullopt);
        // A negative number among the five shows that the sign survives being written as text and
        // read back.
        const PartialUpload part{"big.bin.0123abcd.part", FileIdentity{4, -5, 6, 7, 8}};
        RememberPartialUpload(bytes(file), QStringLiteral("Job"), part);
        QCOMPARE(PartialUploadOf(bytes(file), QStringLiteral("Job")), part);
        // Remembering the temporary file leaves the unconfirmed mark in place, so a run cut off
        // here still sends the file again.
        QCOMPARE(ledger().readString(QStringLiteral("Job - big.bin"), QStringLiteral("Error")), UnconfirmedUploadText());
        LogUploadResult(bytes(file), QStringLiteral("Job"), error, LedgerUse::Kept, tempFileLeft);
        QCOMPARE(PartialUploadOf(bytes(file), QStringLiteral("Job")), remembered ? std::optional(part) : std::nullopt);
        QCOMPARE(ledger().readString(QStringLiteral("Job - big.bin"), QStringLiteral("PartFile")).isEmpty(), !remembered);
        // CheckUpload stands first so that it runs in each row: it rewrites the entry, and the
        // next line checks that this does not lose the remembered file. Only the delivered row may
        // be skipped.
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")) || error.isEmpty());
        QCOMPARE(PartialUploadOf(bytes(file), QStringLiteral("Job")), remembered ? std::optional(part) : std::nullopt);
    }

    // The temporary files a folder's ledger remembers for a job: its own entries with one, under
    // their entry names, in the ledger's order; another job's and entries without one are not
    // listed. Forgetting one leaves the rest of the entry, and a name the entry no longer holds
    // (another upload began since) is not forgotten.
    void partialUploadsOfAFolder()
    {
        const PartialUpload first{"a[1].bin.0123abcd.part", FileIdentity{4, 5, 6, 7, 8}};
        const PartialUpload second{"b.bin.89abcdef.part", FileIdentity{9, 5, 6, 7, 8}};
        const QString a = makeFile(QStringLiteral("a[1].bin"));
        const QString b = makeFile(QStringLiteral("b.bin"));
        const QString c = makeFile(QStringLiteral("c.bin"));
        for (const QString &file : {a, b, c})
            QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        RememberPartialUpload(bytes(a), QStringLiteral("Job"), first);
        RememberPartialUpload(bytes(b), QStringLiteral("Job"), second);
        // c.bin has an entry without a temporary file under Job and one with it under Other job,
        // so neither may show up in the list for Job.
        RememberPartialUpload(bytes(c), QStringLiteral("Other job"), second);
        const QByteArray folder = bytes(m_dir.path() + u'/');

        const QList<RememberedPart> parts = PartialUploadsIn(folder, QStringLiteral("Job"));
        // QCOMPARE leaves the function when the count is wrong, so parts[0] and parts[1] are not
        // read from a shorter list.
        QCOMPARE(parts.size(), 2);
        // The list gives the entry name, with the brackets replaced, and not the name of the file
        // on disk.
        QCOMPARE(parts[0].entryName, QByteArray("a!1!.bin"));
        QCOMPARE(parts[0].part, first);
        QCOMPARE(parts[1].entryName, QByteArray("b.bin"));
        QCOMPARE(parts[1].part, second);
        // With the ledger bypassed the list is empty although two entries are stored.
        QCOMPARE(PartialUploadsIn(folder, QStringLiteral("Job"), LedgerUse::Bypassed).size(), 0);

        // The name given is that of the other file's upload, so nothing may change. Comparing
        // names keeps a late clean-up from forgetting an upload that began in the meantime.
        ForgetPartialUpload(bytes(b), QStringLiteral("Job"), first.tempName);
        QCOMPARE(PartialUploadOf(bytes(b), QStringLiteral("Job")), second);
        ForgetPartialUpload(bytes(b), QStringLiteral("Job"), second.tempName);
        QCOMPARE(PartialUploadOf(bytes(b), QStringLiteral("Job")), std::nullopt);
        // Only the temporary file is forgotten; the mark stays, and the file is still due to be
        // sent.
        QCOMPARE(ledger().readString(QStringLiteral("Job - b.bin"), QStringLiteral("Error")), UnconfirmedUploadText());
        QCOMPARE(PartialUploadsIn(folder, QStringLiteral("Job")).size(), 1);
        QCOMPARE(PartialUploadsIn(folder, QStringLiteral("Other job")).size(), 1);
    }

    // What a ledger holds is outside input: a source identity that is not five numbers is no
    // partial upload at all.
    void malformedPartialUploadIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("partSource");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("four numbers") << QByteArray("1 2 3 4");
        QTest::newRow("words") << QByteArray("size mtime ctime inode device");
        // The first number has twenty digits and exceeds 64 bits. It has to be refused, not cut to
        // a value that might match some file.
        QTest::newRow("too large") << QByteArray("99999999999999999999 2 3 4 5");
    }
    void malformedPartialUploadIsIgnored()
    {
        QFETCH(QByteArray, partSource);
        const QString file = makeFile(QStringLiteral("odd.bin"));
        // Creates a proper entry first, so that the two keys written by hand are the only odd
        // thing about it.
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        ledger().writeBytes(QStringLiteral("Job - odd.bin"), QStringLiteral("PartFile"), "odd.bin.0123abcd.part");
        // In the row "missing" there is a PartFile without any PartSource, which is not enough
        // either.
        if (!partSource.isEmpty())
            ledger().writeBytes(QStringLiteral("Job - odd.bin"), QStringLiteral("PartSource"), partSource);
        QCOMPARE(PartialUploadOf(bytes(file), QStringLiteral("Job")), std::nullopt);
    }

    // A confirmation the disk refuses (RLIMIT_FSIZE in a child process, like a full disk)
    // changes nothing, and the file goes again.
    void refusedConfirmationLeavesTheFileToBeSent_data()
    {
        QTest::addColumn<QString>("reported"); // the transfer's error text
        QTest::newRow("success") << "";
        QTest::newRow("failure") << "451 local error";
    }
    void refusedConfirmationLeavesTheFileToBeSent()
    {
        QFETCH(QString, reported);
        const QString file = makeFile(QStringLiteral("full.txt"));
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        // Taken after CheckUpload, so it holds the unconfirmed mark; its size also becomes the
        // limit in the child.
        const QByteArray ledgerBefore = ReadBytes(ledgerPath());
        // The child takes the size limit, so that the test process and the tests after this one
        // stay free of it.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // With the limit at the ledger's present size, the file cannot grow by a single byte.
            // SIGXFSZ is ignored, because by default it would end the child before the write could
            // return an error.
            const rlimit limit{rlim_t(ledgerBefore.size()), rlim_t(ledgerBefore.size())};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The child reports through its exit code: 3 for a MessageError, 0 if nothing was
            // thrown. It leaves with _exit so that it neither goes on with the tests nor runs
            // destructors, such as the one that deletes the shared folder.
            try {
                LogUploadResult(bytes(file), QStringLiteral("Job"), reported);
            } catch (const MessageError &) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The exit code has a meaning only if the child ended by itself and not by a signal.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 3);
        // Compared byte for byte, so that not even part of a refused entry may remain at the end
        // of the ledger.
        QCOMPARE(ReadBytes(ledgerPath()), ledgerBefore);
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
    }

    // A ledger that exists but cannot be read reads as empty and is never written over.
    void unreadableLedgerIsNeverWrittenOver()
    {
        const QString file = makeFile(QStringLiteral("kept.txt"));
        QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
        LogUploadResult(bytes(file), QStringLiteral("Job"), QString());
        CheckFile(QStringLiteral("Job"), bytes(file), SetStop);
        const QByteArray before = ReadBytes(ledgerPath());
        QStringList errors;
        // Collects one text per operation, and an empty one if nothing was thrown. The comparison
        // after the block then shows which of the four calls was not refused.
        const auto expectRefusal = [&errors](const std::function<void()> &operation) {
            try {
                operation();
                errors << QString();
            } catch (const MessageError &error) {
                errors << error.message();
            }
        };
        {
            UnreadableFile unreadable(ledgerPath());
            // Reading without a change does not throw. The stored Stop flag cannot be seen here,
            // so the answer is the same as for a file without an entry.
            QCOMPARE(CheckFile(QStringLiteral("Job"), bytes(file)), LedgerEntry{.fileInfo = GetFileInfo(bytes(file))});
            QVERIFY(ledger().isUnreadable());
            // CheckUpload throws here instead of answering: as the ledger reads as empty, the
            // stopped file would otherwise look like one never handled and be sent.
            expectRefusal([&] { CheckUpload(bytes(file), QStringLiteral("Job")); });
            expectRefusal([&] { LogUploadResult(bytes(file), QStringLiteral("Job"), QString()); });
            expectRefusal([&] { CheckFile(QStringLiteral("Job"), bytes(file), ClearStop); });
            expectRefusal([&] { CheckFile(QStringLiteral("Job"), bytes(file), Remove); });
        }
        const QString refused = QStringLiteral("In %1 kann nicht geschrieben werden").arg(ledgerPath());
        QCOMPARE(errors, QStringList(4, refused));
        QCOMPARE(ReadBytes(ledgerPath()), before);
        // The Stop flag set before is still there, so the refused ClearStop and Remove took no
        // effect later either.
        const LedgerEntry kept = CheckFile(QStringLiteral("Job"), bytes(file));
        QVERIFY(kept.stop && !kept.always);
    }

    void storedErrorText_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");
        QTest::newRow("one line") << "550 No such folder" << "550 No such folder";
        QTest::newRow("first line only") << "550-first\r\n550 second\r\n" << "550-first";
        // Line breaks at the start are passed over, so the stored text is the first line that
        // holds something.
        QTest::newRow("leading line break") << "\r\n421 closing" << "421 closing";
        // The tab and the escape character each become a blank. So does the last character, and a
        // blank at the end is dropped.
        QTest::newRow("control characters") << QStringLiteral("550 a\tb\x1b[31mc\x7f") << "550 a b [31mc";
        QTest::newRow("at most 512 characters") << QString(600, u'x') << QString(512, u'x');
    }
    void storedErrorText()
    {
        QFETCH(QString, error);
        QFETCH(QString, stored);
        QCOMPARE(StoredErrorText(error), stored);
        const QString file = makeFile(QStringLiteral("err.txt"));
        // Goes through the ledger as well, to show that LogUploadResult stores exactly what
        // StoredErrorText returns.
        LogUploadResult(bytes(file), QStringLiteral("Job"), error);
        QCOMPARE(ledger().readString(QStringLiteral("Job - err.txt"), QStringLiteral("Error")), stored);
    }

    // Entries written again and again are appended; the superseded ones are dropped by a
    // rewrite once they outnumber the live ones, so the file stays small and reads the same.
    void repeatedUploadsKeepTheLedgerSmall()
    {
        QStringList files;
        for (int i = 0; i < 10; ++i) {
            files << makeFile(QStringLiteral("f%1.txt").arg(i));
            // With Always set, no round skips a file although none of them changes, so each round
            // writes to every entry again.
            CheckFile(QStringLiteral("Job"), bytes(files.last()), SetAlways);
        }
        qint64 largest = 0;
        for (int round = 0; round < 100; ++round) {
            for (const QString &file : files) {
                QVERIFY(!CheckUpload(bytes(file), QStringLiteral("Job")));
                LogUploadResult(bytes(file), QStringLiteral("Job"), QString());
            }
            // Measured after each round, not only at the end, because a rewrite makes the file
            // shrink and a last look could miss the peak.
            largest = std::max(largest, QFileInfo(ledgerPath()).size());
        }
        const qint64 liveSize = qint64(ReadBytes(ledgerPath()).count('[')) * 140;
        // The limit is 28000 bytes, or 200 sections of 140 bytes. The loops make 100 * 10 * 2 =
        // 2000 ledger updates, which would go far beyond it if superseded entries were never
        // dropped.
        QVERIFY2(largest < 200 * 140, qPrintable(QString::number(largest)));
        QVERIFY(liveSize > 0);
        const IniFile ini = ledger();
        QCOMPARE(ini.sectionNames().size(), files.size());
        for (const QString &file : files) {
            const LedgerEntry entry = CheckFile(QStringLiteral("Job"), bytes(file));
            // Always was set once, before the loops, so it has to be carried along by each update
            // and each rewrite.
            QVERIFY(!entry.stop && entry.always);
        }
    }

    void writeFailureNamesTheLedger()
    {
        const QString file = makeFile(QStringLiteral("ro.txt"));
        // Stands after makeFile(), which still has to write into the folder, and lasts to the end
        // of the function.
        ReadOnlyFolder readOnly(m_dir.path());
        try {
            CheckUpload(bytes(file), QStringLiteral("Job"));
            // Reached only if CheckUpload returns: a decision that cannot be recorded has to be
            // reported, or an interrupted upload would leave no mark for the next run.
            QFAIL("the refused write was not reported");
        } catch (const MessageError &error) {
            QVERIFY2(error.message().contains(ledgerPath()), qPrintable(error.message()));
        }
    }
};

// Runs without a display. One test object serves all tests in this process, which is why the
// folder and the ledger name carry over from one to the next.
QTEST_GUILESS_MAIN(TestUploadLedger)
#include "tst_uploadledger.moc"
