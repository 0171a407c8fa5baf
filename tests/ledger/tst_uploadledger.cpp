#include "inifile.h"
#include "messageerror.h"
#include "unprivileged.h"
#include "uploadledger.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace UploadLedger;

class TestUploadLedger : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString ledgerPath() const { return m_dir.filePath(QStringLiteral("tarvex.log")); }
    QString makeFile(const QString &name, const QByteArray &content = "data") const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the test file");
        return file.fileName();
    }
    IniFile ledger() const { return IniFile(ledgerPath()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        SetLedgerFileName(QStringLiteral("tarvex.log"));
    }
    void init()
    {
        QFile::remove(ledgerPath());
        SetDebugSwitch(false);
    }

    void ledgerNameFollowsTheBaseNameRule()
    {
        SetLedgerFileName(QString());
        QCOMPARE(LedgerFileName(), QStringLiteral("tst_uploadledger.log"));
        SetLedgerFileName(QStringLiteral("tarvex.log"));
        QCOMPARE(LedgerPathFor(QStringLiteral("/data/web/index.html")), QStringLiteral("/data/web/tarvex.log"));
    }

    void entryNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("entryName");
        QTest::newRow("plain") << "index.html" << "index.html";
        QTest::newRow("first brackets only") << "a[b]c[d].txt" << "a!b!c[d].txt";
        QTest::newRow("leading") << "[x].txt" << "!x!.txt";
        QTest::newRow("closing first") << "x]y[z" << "x!y!z";
    }
    void entryNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, entryName);
        QCOMPARE(EntryName(fileName), entryName);
        QCOMPARE(SectionName(QStringLiteral("Website"), QStringLiteral("/web/") + fileName),
                 QStringLiteral("Website - ") + entryName);
    }

    void debugSwitchFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("on");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("lower") << QStringList{"debug"} << true;
        QTest::newRow("upper") << QStringList{"DEBUG"} << true;
        QTest::newRow("mixed") << QStringList{"DeBuG", "x"} << true;
        QTest::newRow("second") << QStringList{"x", "debug"} << false;
        QTest::newRow("dashed") << QStringList{"-debug"} << false;
    }
    void debugSwitchFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, on);
        QCOMPARE(DebugSwitchFromArguments(arguments), on);
    }

    void fileInfoKeepsEvenSecondsAndLow32Bits()
    {
        const QString file = makeFile(QStringLiteral("info.bin"), QByteArray(10240, 'x'));
        QFile handle(file);
        QVERIFY(handle.open(QIODevice::ReadOnly)); // a writer would make the file look busy
        QVERIFY(handle.setFileTime(QDateTime(QDate(2004, 1, 6), QTime(14, 32, 9)),
                                   QFileDevice::FileModificationTime));
        QCOMPARE(GetFileInfo(file), QStringLiteral("06.01.2004 14:32:08 - 10240 Bytes"));
        handle.close();
        QVERIFY(QFile::resize(file, (qint64(1) << 32) + 5));
        QVERIFY(handle.open(QIODevice::ReadOnly));
        QVERIFY(handle.setFileTime(QDateTime(QDate(2004, 1, 6), QTime(14, 32, 8)),
                                   QFileDevice::FileModificationTime));
        QCOMPARE(GetFileInfo(file), QStringLiteral("06.01.2004 14:32:08 - 5 Bytes"));
        QFile::remove(file);
    }

    void fileInfoOfMissingFileIsEmpty()
    {
        QCOMPARE(GetFileInfo(path(QStringLiteral("missing.txt"))), QString());
        QCOMPARE(GetFileInfo(m_dir.path()), QString());
    }

    void fileHeldOpenForWritingLooksUnreadable()
    {
        const QString file = makeFile(QStringLiteral("busy.txt"));
        QFile writer(file);
        QVERIFY(writer.open(QIODevice::Append));
        QCOMPARE(GetFileInfo(file), QStringLiteral(" - 4294967295 Bytes"));
        writer.close();
        QVERIFY(GetFileInfo(file).endsWith(QStringLiteral(" - 4 Bytes")));
    }

    void unreadableFileLooksUnreadable()
    {
        QTemporaryDir other;
        const QString file = makeFile(QStringLiteral("secret.txt"));
        QVERIFY(QFile::setPermissions(file, {}));
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        {
            ReadOnlyFolder unprivileged(other.path());
            QCOMPARE(GetFileInfo(file), QStringLiteral(" - 4294967295 Bytes"));
        }
        QFile::remove(file);
    }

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
        QTest::newRow("a always zero is no always") << "0" << "" << "current" << "" << true;
        QTest::newRow("b stop") << "" << "1" << "other" << "" << true;
        QTest::newRow("b stop without entry") << "" << "$1" << "" << "" << true;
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
            if (!values[i].isEmpty())
                ini.writeString(section, keys[i], values[i]);
        }
        if (!storedInfo.isEmpty())
            ini.writeString(section, QStringLiteral("FileInfo"),
                            storedInfo == u"current" ? GetFileInfo(file) : QStringLiteral("x - 1 Bytes"));
        ini.writeString(section, QStringLiteral("LastUpdate"), QStringLiteral("old"));

        QCOMPARE(CheckUpload(file, QStringLiteral("Job")), skip);
        QCOMPARE(ini.readString(section, QStringLiteral("FileInfo")) == GetFileInfo(file),
                 !skip || storedInfo == u"current");
        QCOMPARE(ini.readString(section, QStringLiteral("LastUpdate")) == u"old", skip);
        QCOMPARE(ini.readString(section, QStringLiteral("Error")), error);
    }

    void newEntryRecordsInfoAndTime()
    {
        const QString file = makeFile(QStringLiteral("new.txt"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(!CheckUpload(file, QStringLiteral("Job")));
        const IniFile ini = ledger();
        QCOMPARE(ini.keyNames(QStringLiteral("Job - new.txt")), (QStringList{"FileInfo", "LastUpdate"}));
        QCOMPARE(ini.readString(QStringLiteral("Job - new.txt"), QStringLiteral("FileInfo")), GetFileInfo(file));
        const QDateTime recorded = QDateTime::fromString(
            ini.readString(QStringLiteral("Job - new.txt"), QStringLiteral("LastUpdate")),
            QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        QVERIFY(recorded >= before && recorded <= QDateTime::currentDateTime());
        QVERIFY(CheckUpload(file, QStringLiteral("Job")));
        QVERIFY2(!CheckUpload(file, QStringLiteral("Other")), "each job keeps its own section");
        QCOMPARE(ini.sectionNames(), (QStringList{"Job - new.txt", "Other - new.txt"}));
    }

    void failedTransferIsOfferedUntilItSucceeds()
    {
        const QString file = makeFile(QStringLiteral("retry.txt"));
        QVERIFY(!CheckUpload(file, QStringLiteral("Job")));
        LogUploadResult(file, QStringLiteral("Job"), QStringLiteral("426 Timeout"));
        QCOMPARE(ledger().readString(QStringLiteral("Job - retry.txt"), QStringLiteral("Error")),
                 QStringLiteral("426 Timeout"));
        QVERIFY(!CheckUpload(file, QStringLiteral("Job")));
        LogUploadResult(file, QStringLiteral("Job"), QString());
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - retry.txt"), QStringLiteral("Error")));
        QVERIFY(CheckUpload(file, QStringLiteral("Job")));
    }

    void errorTextNeverAddsLines()
    {
        const QString file = makeFile(QStringLiteral("lines.txt"));
        LogUploadResult(file, QStringLiteral("Job"), QStringLiteral("550 a\r\n[Injected]\nStop=1"));
        const IniFile ini = ledger();
        QCOMPARE(ini.sectionNames(), QStringList{"Job - lines.txt"});
        QCOMPARE(ini.keyNames(QStringLiteral("Job - lines.txt")), QStringList{"Error"});
    }

    void ledgerFileIsNeverHandled()
    {
        makeFile(QStringLiteral("x.txt"));
        QVERIFY(!CheckUpload(path(QStringLiteral("x.txt")), QStringLiteral("Job")));
        QVERIFY(IsLedgerFile(ledgerPath()));
        QVERIFY(CheckUpload(ledgerPath(), QStringLiteral("Job")));
        LogUploadResult(ledgerPath(), QStringLiteral("Job"), QStringLiteral("failed"));
        QCOMPARE(CheckFile(QStringLiteral("Job"), ledgerPath(), false, SetFlag, ReadFlag), QStringLiteral(" - #"));
        QCOMPARE(ledger().sectionNames(), QStringList{"Job - x.txt"});

        const QString otherCase = makeFile(QStringLiteral("Tarvex.log"));
        QVERIFY(!IsLedgerFile(otherCase));
        QVERIFY(!CheckUpload(otherCase, QStringLiteral("Job")));
        QFile::remove(otherCase);
    }

    void bracketNamesShareTheFolderLedger()
    {
        const QString file = makeFile(QStringLiteral("index[1].html"));
        QVERIFY(!CheckUpload(file, QStringLiteral("Website")));
        QVERIFY(ledger().sectionExists(QStringLiteral("Website - index!1!.html")));
        QVERIFY(CheckUpload(file, QStringLiteral("Website")));
    }

    void debugSwitchBypassesTheLedger()
    {
        const QString file = makeFile(QStringLiteral("dbg.txt"));
        SetDebugSwitch(true);
        QVERIFY(!CheckUpload(file, QStringLiteral("Job")));
        QVERIFY(!CheckUpload(file, QStringLiteral("Job")));
        QVERIFY(!CheckUpload(ledgerPath(), QStringLiteral("Job")));
        LogUploadResult(file, QStringLiteral("Job"), QStringLiteral("failed"));
        QVERIFY(!QFile::exists(ledgerPath()));
        QCOMPARE(CheckFile(QStringLiteral("Job"), file, false, SetFlag, ReadFlag).section(u'#', 1),
                 QStringLiteral("1#0"));
        SetDebugSwitch(false);
    }

    void checkFileSummaries()
    {
        const QString file = makeFile(QStringLiteral("v.txt"));
        const QString info = GetFileInfo(file);
        const QString job = QStringLiteral("Job");
        QCOMPARE(CheckFile(job, file, false, ReadFlag, ReadFlag), info + QStringLiteral("|#0#0"));
        QCOMPARE(CheckFile(job, path(QStringLiteral("gone.txt")), false, ReadFlag, ReadFlag),
                 QStringLiteral(" - |#0#0"));

        QVERIFY(!CheckUpload(file, job));
        LogUploadResult(file, job, QStringLiteral("553 refused"));
        const QString lastUpdate = ledger().readString(QStringLiteral("Job - v.txt"), QStringLiteral("LastUpdate"));
        QCOMPARE(CheckFile(job, file, false, ReadFlag, SetFlag),
                 info + u'|' + lastUpdate + QStringLiteral("|553 refused#0#1"));
        QCOMPARE(CheckFile(job, file, false, SetFlag, ReadFlag).right(4), QStringLiteral("#1#1"));
        QCOMPARE(CheckFile(job, file, false, ReadFlag, ClearFlag).right(4), QStringLiteral("#1#0"));
        QVERIFY(!ledger().keyExists(QStringLiteral("Job - v.txt"), QStringLiteral("Always")));

        QCOMPARE(CheckFile(job, file, true, ReadFlag, ReadFlag), QStringLiteral(" - #"));
        QCOMPARE(ledger().sectionLines(QStringLiteral("Job - v.txt")), QStringList{"Stop=1"});
        QCOMPARE(CheckFile(job, file, false, ClearFlag, ReadFlag), info + QStringLiteral("|#0#0"));
        QCOMPARE(CheckFile(job, file, true, ReadFlag, ReadFlag), QStringLiteral(" - #"));
        QVERIFY(!ledger().sectionExists(QStringLiteral("Job - v.txt")));
    }

    void writeFailureNamesTheLedger()
    {
        const QString file = makeFile(QStringLiteral("ro.txt"));
        ReadOnlyFolder readOnly(m_dir.path());
        try {
            CheckUpload(file, QStringLiteral("Job"));
            QFAIL("the refused write was not reported");
        } catch (const MessageError &error) {
            QVERIFY2(error.message().contains(ledgerPath()), qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(TestUploadLedger)
#include "tst_uploadledger.moc"
