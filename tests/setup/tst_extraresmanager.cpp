/*
 * Checks loading, listing and changing the entries of a payload that sits behind a program image.
 * Most tests write a file into m_dir, load it through TExtraResManager and compare the entries
 * with the bytes they started from. Those bytes are put together by hand, so reader and builder
 * are each measured against the format and not against each other. A read-only load keeps the file
 * open and serves windows into it, while a copying load moves the data to temp files or memory. Qt
 * Test runs a function ending in _data first and then its partner once per row.
 */
#include "setup/extraresmanager.h"
#include "tests/setup/payloadfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns the whole content wherever the stream stood before, and leaves it at the place where the
// read stopped.
QByteArray ReadWhole(ByteStream &stream)
{
    stream.Seek(0, SeekFromBeginning);
    // The 16 spare bytes let a Read that runs past the end of a window show up as extra data in
    // the comparison.
    QByteArray bytes(stream.size() + 16, '\0');
    const qint64 got = stream.Read(bytes.data(), bytes.size());
    // A failed Read gives -1 and ends as an empty array here, so this function can't tell it from
    // an empty stream.
    bytes.resize(std::max<qint64>(got, 0));
    return bytes;
}

// The filter has to match the prefix that MakeTempFileName gives its files, or the checks for an
// empty folder would pass without proving anything.
QStringList TempFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("$ER*")}, QDir::Files | QDir::Hidden);
}

// Returns the text of the MessageError thrown by the action, or an empty string if it finishes.
// Other exception types pass through to the caller.
template <typename Action>
QString ErrorOf(Action action)
{
    try {
        action();
    } catch (const MessageError &error) {
        return error.message();
    }
    return QString();
}

// The ids equal the positions because the builder takes no ids and numbers its items from 0. An
// entry costs 9 bytes besides its name and data, so the body has 2 + 29 + 5015 + 25 = 5071 bytes
// and the framed payload 5155.
const std::vector<RawEntry> ThreeEntries = {{0, "Setup.~lst", "[Global]\r\n"},
                                            {1, "tarvex", QByteArray(5000, 'x')},
                                            {2, "release.txt", "notes"}};

} // namespace

class TestExtraResManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A test that needs a second installer while the first is still open has to pass another name,
    // since WriteFile truncates a file that exists.
    QString Installer(const QByteArray &payload, const QString &name = QStringLiteral("setup"))
    {
        return WriteFile(m_dir.filePath(name), ProgramImage() + payload);
    }

private Q_SLOTS:
    void filesWithoutPayloadAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray sound = HandMadePayload(ThreeEntries);
        QByteArray tooLong = sound;
        // The file will hold just these 5155 bytes, without a program image, while its size field
        // claims 5155 + 304 + 1 = 5460.
        tooLong.replace(tooLong.size() - 4, 4, LittleEndian32(quint32(sound.size() + ProgramImage().size() + 1)));
        QByteArray tooShort = sound;
        // Even an empty body needs 40 + 40 + 4 = 84 bytes around it, so 83 is the largest size
        // that can't be right.
        tooShort.replace(tooShort.size() - 4, 4, LittleEndian32(83));
        QByteArray changedByte = sound;
        // Both digests stay as they were and no longer fit the body.
        changedByte[changedByte.indexOf("notes")] = 'N';
        // The byte is cut off before the digests are made, so both match. The damage shows only
        // when the entries are walked: the size field says 3 and 2 bytes are left.
        QByteArray overrun = PayloadFrame(PayloadBody({{0, "a", "abc"}}).chopped(1));
        QTest::newRow("ordinary executable") << ProgramImage();
        QTest::newRow("shorter than a frame") << QByteArray(83, 'x');
        QTest::newRow("total size beyond the file") << tooLong;
        QTest::newRow("total size below a frame") << tooShort;
        QTest::newRow("one data byte changed") << changedByte;
        QTest::newRow("lower-case digests") << HandMadePayload(ThreeEntries, false);
        QTest::newRow("entry running past the body") << overrun;
        // The entry count takes two bytes and this body has one, again under matching digests.
        QTest::newRow("body without a count") << PayloadFrame(QByteArray("\x01", 1));
    }
    void filesWithoutPayloadAreRefused()
    {
        QFETCH(QByteArray, content);
        const QString path = WriteFile(m_dir.filePath(QStringLiteral("plain")), content);
        // The static check answers false where loading the same file throws, and the refused load
        // must not leave the file open.
        QVERIFY(!TExtraResManager::ContainsExtraResources(path));
        TExtraResManager manager;
        QCOMPARE(ErrorOf([&] { manager.LoadFromFile(path, true); }),
                 QStringLiteral("File doesn't contain ExtraResources"));
        QVERIFY(!manager.FileHandleValid());
    }

    void missingFileGivesSystemMessage()
    {
        const QString path = m_dir.filePath(QStringLiteral("absent"));
        // A missing file is an error for the static check too; the answer false is for files that
        // open but hold no payload.
        QCOMPARE(ErrorOf([&] { TExtraResManager::ContainsExtraResources(path); }),
                 QStringLiteral("No such file or directory"));
        TExtraResManager manager;
        QCOMPARE(ErrorOf([&] { manager.LoadFromFile(path, false); }),
                 QStringLiteral("No such file or directory"));
    }

    void checkDescribesThePayload()
    {
        const QByteArray payload = HandMadePayload(ThreeEntries);
        const QString path = Installer(payload);
        std::vector<TExtraResEntryInfo> directory;
        TExtraResInfo info;
        // The vector belongs to the caller and info just points to it, so it has to outlive the
        // call that fills it.
        info.Directory = &directory;
        QVERIFY(TExtraResManager::ContainsExtraResources(path, &info));
        // The total covers the frame and the body, 5155 bytes here, but not the 304 bytes of
        // program image in front.
        QCOMPARE(info.TotalSize, quint32(payload.size()));
        QCOMPARE(info.Count, quint16(3));
        // The first 40 characters are the head digest, the SHA-1 of the body in upper-case hex.
        QCOMPARE(info.Digest, QString::fromLatin1(payload.left(40)));
        QCOMPARE(directory.size(), size_t(3));
        QCOMPARE(directory[1].Id, 1u);
        QCOMPARE(directory[1].Name, QByteArray("tarvex"));
        QCOMPARE(directory[1].Size, 5000u);
    }

    void builderWritesTheFormatExactly()
    {
        // An item carries its data either directly or, as release.txt does here, as the path of a
        // file to read it from.
        const QString path = WriteInstaller(m_dir.filePath(QStringLiteral("built")),
                                            {{"Setup.~lst", "[Global]\r\n", {}},
                                             {"tarvex", QByteArray(5000, 'x'), {}},
                                             {"release.txt", {}, WriteFile(m_dir.filePath(QStringLiteral("release.txt")), "notes")}});
        QCOMPARE(ReadAll(path), ProgramImage() + HandMadePayload(ThreeEntries));
    }

    void builderRefusesWhatTheFormatCannotHold_data()
    {
        QTest::addColumn<QByteArray>("firstName");
        QTest::addColumn<QByteArray>("secondName");
        QTest::newRow("same name twice") << QByteArray("a") << QByteArray("a");
        // The length of a name is stored in one byte, so 255 is the limit and 256 would be written
        // as 0.
        QTest::newRow("name of 256 bytes") << QByteArray("a") << QByteArray(256, 'n');
    }
    void builderRefusesWhatTheFormatCannotHold()
    {
        QFETCH(QByteArray, firstName);
        QFETCH(QByteArray, secondName);
        const QString path = WriteFile(m_dir.filePath(QStringLiteral("refused")), ProgramImage());
        QVERIFY(!ErrorOf([&] { AppendPayload(path, {{firstName, "1", {}}, {secondName, "2", {}}}); }).isEmpty());
        // A refusal has to leave the target as it was, without part of a payload behind the image.
        QCOMPARE(ReadAll(path), ProgramImage());
    }

    void readOnlyLoadListsWindows()
    {
        const QString path = Installer(HandMadePayload(ThreeEntries));
        TExtraResManager manager;
        manager.LoadFromFile(path, true);
        const TExtraResources &entries = manager.Resources();
        QCOMPARE(entries.Count(), 3);
        QVERIFY(entries.ReadOnly());
        // The windows read straight from the installer, so the handle has to stay open as long as
        // the entries are in use.
        QVERIFY(manager.FileHandleValid());
        QVERIFY(!manager.TempOptions().UseTempFiles());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(entries.Items(i).Id(), ThreeEntries[size_t(i)].id);
            QCOMPARE(entries.Items(i).Name(), ThreeEntries[size_t(i)].name);
            QCOMPARE(ReadWhole(entries.Items(i).Data()), ThreeEntries[size_t(i)].data);
            QVERIFY(entries.Items(i).TempFileName().isEmpty());
        }
    }

    void emptyPayloadLoads()
    {
        TExtraResManager manager;
        // An empty payload is not the same as none: its body is the two-byte count 0 and its frame
        // comes to 86 bytes.
        manager.LoadFromFile(Installer(HandMadePayload({})), true);
        QCOMPARE(manager.Resources().Count(), 0);
    }

    void longAndCaseDistinctNamesLoad()
    {
        // This is the longest name the length byte can hold; taken as a signed char, that byte
        // would read as -1.
        const QByteArray longName(255, 'n');
        TExtraResManager manager;
        // Names are compared with their case, so Readme and readme are no duplicates.
        manager.LoadFromFile(Installer(HandMadePayload({{0, longName, "1"}, {1, "Readme", "2"}, {2, "readme", "3"}})), true);
        QCOMPARE(manager.Resources().Count(), 3);
        QCOMPARE(manager.Resources().Items(0).Name(), longName);
        QCOMPARE(ReadWhole(manager.Resources().Items(2).Data()), QByteArray("3"));
    }

    void duplicatesStopTheLoad_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("message");
        QTest::newRow("id 7 twice") << HandMadePayload({{7, "a", "1"}, {7, "b", "2"}})
                                    << QStringLiteral("Ungültige Resource-ID 7");
        QTest::newRow("name twice") << HandMadePayload({{0, "same", "1"}, {1, "same", "2"}})
                                    << QStringLiteral("Ungültiger Resource-Name same");
    }
    void duplicatesStopTheLoad()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, message);
        TExtraResManager manager;
        QCOMPARE(ErrorOf([&] { manager.LoadFromFile(Installer(payload), true); }), message);
        // The load stops at the second entry and keeps the first. The list stays writable although
        // a read-only load was asked for, and the file stays open, so whoever catches the error
        // holds a partly loaded manager.
        QCOMPARE(manager.Resources().Count(), 1);
        QVERIFY(!manager.Resources().ReadOnly());
        QVERIFY(manager.FileHandleValid());
    }

    // The most entries the format holds; the duplicate, if any, is the very last one.
    void fullPayloadIsCheckedForDuplicates_data()
    {
        QTest::addColumn<bool>("sameId");
        QTest::addColumn<bool>("sameName");
        QTest::addColumn<QString>("message");
        QTest::newRow("all distinct") << false << false << QString();
        QTest::newRow("last id repeats the first") << true << false << QStringLiteral("Ungültige Resource-ID 0");
        QTest::newRow("last name repeats the first") << false << true << QStringLiteral("Ungültiger Resource-Name entry0");
    }
    void fullPayloadIsCheckedForDuplicates()
    {
        QFETCH(bool, sameId);
        QFETCH(bool, sameName);
        QFETCH(QString, message);
        std::vector<RawEntry> entries;
        // The count field has 16 bits and ends at 65535, so the last entry has index and id 65534.
        for (quint32 i = 0; i < 65535; ++i)
            entries.push_back({i, "entry" + QByteArray::number(i), QByteArray::number(i)});
        if (sameId)
            entries.back().id = 0;
        if (sameName)
            entries.back().name = "entry0";
        TExtraResManager manager;
        QCOMPARE(ErrorOf([&] { manager.LoadFromFile(Installer(HandMadePayload(entries)), true); }), message);
        // A duplicate in the last place leaves the 65534 entries before it in the list.
        QCOMPARE(manager.Resources().Count(), message.isEmpty() ? 65535 : 65534);
        // Index 65533 is the highest one present in all three rows. Its data shows that the window
        // offsets are still right this far into the body.
        QCOMPARE(ReadWhole(manager.Resources().Items(65533).Data()), QByteArray("65533"));
    }

    void changedIdsAndNamesAreFreedForOthers()
    {
        TExtraResManager manager;
        manager.TempOptions().SetUseTempFiles(false);
        TExtraResources &entries = manager.Resources();
        MemoryStream source;
        entries.Add(source, 1, "one");
        entries.Add(source, 2, "two");
        // A change has to release the old value as well as claim the new one. Id 1 and the name
        // "one" become free here, pass to the second entry below, and that in turn frees 2 and
        // "two".
        entries.Items(0).SetId(5);
        entries.Items(0).SetName("five");
        QVERIFY(entries.IdIsFree(1) && entries.NameIsFree("one"));
        QVERIFY(!entries.IdIsFree(5) && !entries.NameIsFree("five"));
        entries.Items(1).SetId(1);
        entries.Items(1).SetName("one");
        QVERIFY(entries.IdIsFree(2) && entries.NameIsFree("two"));
        // The name "new" is unused, so id 5 alone causes the refusal.
        QCOMPARE(ErrorOf([&] { entries.Add(source, 5, "new"); }), QStringLiteral("Ungültige Resource-ID 5"));
        // Clear() has to forget the used ids and names along with the entries, or the Add below
        // would be refused.
        entries.Clear();
        QVERIFY(entries.IdIsFree(5) && entries.NameIsFree("five"));
        entries.Add(source, 5, "five");
        QCOMPARE(entries.Count(), 1);
    }

    void readOnlyListRefusesChanges()
    {
        TExtraResManager manager;
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), true);
        TExtraResources &entries = manager.Resources();
        MemoryStream source;
        const QString readOnly = QStringLiteral("This ExtraResource is ReadOnly");
        QCOMPARE(ErrorOf([&] { entries.Clear(); }), readOnly);
        // Id 9 and the name are both free, so the read-only state is the reason for the refusal
        // and not a conflict.
        QCOMPARE(ErrorOf([&] { entries.Add(source, 9, "new"); }), readOnly);
        QCOMPARE(ErrorOf([&] { entries.Items(1).SetId(9); }), readOnly);
        QCOMPARE(ErrorOf([&] { entries.Items(1).SetName("other"); }), readOnly);
        QCOMPARE(entries.Count(), 3);
    }

    void writableListValidatesIdsAndNames()
    {
        TExtraResManager manager;
        manager.TempOptions().SetUseTempFiles(false);
        TExtraResources &entries = manager.Resources();
        MemoryStream source;
        source.Write("abc", 3);
        entries.Add(source, 1, "one");
        entries.Add(source, 2, "two");
        QVERIFY(!entries.IdIsFree(2));
        QVERIFY(entries.IdIsFree(3));
        QVERIFY(!entries.NameIsFree("two"));
        QVERIFY(entries.NameIsFree("Two"));
        QCOMPARE(ErrorOf([&] { entries.Items(0).SetId(2); }), QStringLiteral("Ungültige Resource-ID 2"));
        QCOMPARE(ErrorOf([&] { entries.Items(0).SetName("two"); }), QStringLiteral("Ungültiger Resource-Name two"));
        entries.Items(0).SetId(1); // its own id is no conflict
        // Both entries were added from one source, so Add has to take the whole stream each time
        // and not go on from where the previous Add stopped.
        QCOMPARE(ReadWhole(entries.Items(1).Data()), QByteArray("abc"));
        entries.Clear();
        QCOMPARE(entries.Count(), 0);
    }

    void secondLoadReplacesEntries()
    {
        TExtraResManager manager;
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), true);
        // Loading replaces the entries of a read-only list, although a direct call of Clear() on
        // such a list throws.
        manager.LoadFromFile(Installer(HandMadePayload({{4, "other", "data"}}), QStringLiteral("second")), true);
        QCOMPARE(manager.Resources().Count(), 1);
        QCOMPARE(manager.Resources().Items(0).Name(), QByteArray("other"));
        QCOMPARE(ReadWhole(manager.Resources().Items(0).Data()), QByteArray("data"));
    }

    void failedLoadLeavesUnreadableEntries()
    {
        TExtraResManager manager;
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), true);
        const QString plain = WriteFile(m_dir.filePath(QStringLiteral("plain")), ProgramImage());
        QCOMPARE(ErrorOf([&] { manager.LoadFromFile(plain, true); }),
                 QStringLiteral("File doesn't contain ExtraResources"));
        // The entries of the first load stay listed, so a count above zero doesn't prove that
        // their data can still be read.
        QCOMPARE(manager.Resources().Count(), 3);
        char byte;
        // Read is called directly because ReadWhole would turn -1 into an empty array.
        QCOMPARE(manager.Resources().Items(1).Data().Read(&byte, 1), qint64(-1));
    }

    void windowClampsReadsAndSeeks()
    {
        TExtraResManager manager;
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), true);
        ByteStream &window = manager.Resources().Items(2).Data(); // "notes", 5 bytes
        QByteArray buffer(100, '\0');
        QCOMPARE(window.Seek(0, SeekFromBeginning), qint64(0));
        QCOMPARE(window.Read(buffer.data(), buffer.size()), qint64(5));
        QCOMPARE(buffer.left(5), QByteArray("notes"));
        QCOMPARE(window.Read(buffer.data(), buffer.size()), qint64(0));
        // Positions run from 0 to 5, the place after the last byte. A seek beyond either end stops
        // at that end instead of failing.
        QCOMPARE(window.Seek(-5, SeekFromBeginning), qint64(0));
        QCOMPARE(window.Seek(50, SeekFromBeginning), qint64(5));
        // Counted from the end this is 5 - 2 = 3, and the step of 1 that follows leads to 4.
        QCOMPARE(window.Seek(-2, SeekFromEnd), qint64(3));
        QCOMPARE(window.Seek(1, SeekFromCurrent), qint64(4));
        // An unknown origin does fail, and the position has to stay at 4.
        QCOMPARE(window.Seek(0, 7), qint64(-1));
        QCOMPARE(window.position(), qint64(4));
        QCOMPARE(window.size(), qint64(5));
    }

    void windowRefusesWrites()
    {
        TExtraResManager manager;
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), true);
        // A refused write is thrown as EStreamError and not reported through the return value, so
        // a caller that only checks the count would miss it.
        try {
            manager.Resources().Items(2).Data().Write("x", 1);
            QFAIL("the window took a write");
        } catch (const EStreamError &error) {
            QCOMPARE(error.message(), QStringLiteral("In einen zum Lesen geöffneten ExtraRessourcen-Stream kann nicht geschrieben werden"));
        }
        QCOMPARE(ReadWhole(manager.Resources().Items(2).Data()), QByteArray("notes"));
    }

    void copyingLoadUsesOneTempFilePerEntry()
    {
        QTemporaryDir temp;
        {
            // The inner scope ends the manager before temp, so the last check sees files removed
            // by the manager and not by QTemporaryDir.
            TExtraResManager manager;
            manager.TempOptions().SetTempFolder(temp.path() + u'/');
            manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), false);
            QVERIFY(!manager.FileHandleValid());
            QVERIFY(!manager.Resources().ReadOnly());
            QCOMPARE(TempFilesIn(temp.path()).size(), 3);
            for (int i = 0; i < 3; ++i) {
                const TExtraResource &entry = manager.Resources().Items(i);
                QVERIFY(QFileInfo(entry.TempFileName()).fileName().startsWith(QStringLiteral("$ER")));
                // The stream has to be rewound after copying, or a caller who reads right after
                // the load would find nothing.
                QCOMPARE(entry.Data().position(), qint64(0));
                QCOMPARE(ReadWhole(entry.Data()), ThreeEntries[size_t(i)].data);
            }
        }
        QVERIFY(TempFilesIn(temp.path()).isEmpty());
    }

    void storageMovesBetweenMemoryAndTempFiles()
    {
        QTemporaryDir temp;
        TExtraResManager manager;
        // Here the folder has no slash at the end, while the copying test passes one; both forms
        // have to work.
        manager.TempOptions().SetTempFolder(temp.path());
        manager.TempOptions().SetUseTempFiles(false);
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), false);
        QVERIFY(TempFilesIn(temp.path()).isEmpty());
        // Switching also moves the entries already loaded, so three files appear at once and their
        // data must survive the move.
        manager.TempOptions().SetUseTempFiles(true);
        QCOMPARE(TempFilesIn(temp.path()).size(), 3);
        QCOMPARE(ReadWhole(manager.Resources().Items(1).Data()), ThreeEntries[1].data);
        manager.TempOptions().SetUseTempFiles(false);
        QVERIFY(TempFilesIn(temp.path()).isEmpty());
        // Back in memory, an entry must not go on naming a file that is gone.
        QVERIFY(manager.Resources().Items(1).TempFileName().isEmpty());
        QCOMPARE(ReadWhole(manager.Resources().Items(1).Data()), ThreeEntries[1].data);
    }

    void readOnlyEntriesMoveToTempFiles()
    {
        // Declared before the manager and so destroyed after it, which leaves the folder in place
        // until the manager has deleted its temp files.
        QTemporaryDir temp;
        TExtraResManager manager;
        manager.TempOptions().SetTempFolder(temp.path());
        manager.LoadFromFile(Installer(HandMadePayload(ThreeEntries)), true);
        manager.TempOptions().SetUseTempFiles(true);
        // Entries copied to temp files no longer depend on the installer, so the list stops being
        // read-only, although Clear() or SetId() would have been refused just before.
        QVERIFY(!manager.Resources().ReadOnly());
        QCOMPARE(TempFilesIn(temp.path()).size(), 3);
        QCOMPARE(ReadWhole(manager.Resources().Items(2).Data()), QByteArray("notes"));
    }

    void tempFileNamesAreUniqueAndCreated()
    {
        QTemporaryDir temp;
        const QString first = MakeTempFileName(temp.path());
        const QString second = MakeTempFileName(temp.path() + u'/');
        QVERIFY(first != second);
        // The file is created together with its name, so the name is taken at once and a later
        // call can't choose it again.
        QVERIFY(QFileInfo(first).isFile());
        QCOMPARE(QFileInfo(second).size(), qint64(0));
        QVERIFY(QFileInfo(first).fileName().startsWith(QStringLiteral("$ER")));
        QCOMPARE(ErrorOf([&] { MakeTempFileName(temp.filePath(QStringLiteral("absent"))); }),
                 QStringLiteral("No such file or directory"));
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output has to be included after its
// definition.
QTEST_GUILESS_MAIN(TestExtraResManager)
#include "tst_extraresmanager.moc"
