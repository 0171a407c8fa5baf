/*
 * Checks the rules by which a ledger entry is shown: how its file information splits into date and
 * size, which state number and status text it gets, how dates appear in English and German, and
 * which log files are hidden. Apart from the German date test, each test reads its cases from the
 * _data() function of the same name. The language is process-wide state in the environment, which
 * the tests set through UseLanguage() and cleanup() puts back to English.
 */
#include "ui/ledger/ledgerrow.h"

#include <QtTest>

// Lets QVariant hold a LedgerEntry, which the "entry" column and its QFETCH need.
Q_DECLARE_METATYPE(LedgerEntry)

using namespace LedgerRow;

namespace {

// LangText follows the locale in the environment at each call.
void UseLanguage(const QByteArray &language)
{
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the result does not depend
    // on the machine's settings. Any value other than "de" selects English.
    qputenv("LC_ALL", language == "de" ? "de_DE.UTF-8" : "C.UTF-8");
}

} // namespace

class TestLedgerRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each data row, even a failed one, so a German row cannot affect the
    // test that follows.
    void cleanup() { UseLanguage("en"); }

    void splitsFileInformation_data();
    void splitsFileInformation();
    void statesAndStatusTexts_data();
    void statesAndStatusTexts();
    void americanForm_data();
    void americanForm();
    void germanShowsDatesAsStored();
    void hidesSingleDotLogFiles_data();
    void hidesSingleDotLogFiles();
};

void TestLedgerRow::splitsFileInformation_data()
{
    QTest::addColumn<QString>("fileInfo");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("size");

    // The text is split at " - ". With nothing before the separator the date is empty, and without
    // a separator the whole text counts as the size.
    QTest::newRow("entry") << "06.01.2004 14:32:08 - 10240 Bytes" << "06.01.2004 14:32:08" << "10240 Bytes";
    QTest::newRow("missing file") << "" << "" << "";
    QTest::newRow("unreadable file") << " - 4294967295 Bytes" << "" << "4294967295 Bytes";
    QTest::newRow("no separator") << "10 Bytes" << "" << "10 Bytes";
}

void TestLedgerRow::splitsFileInformation()
{
    QFETCH(QString, fileInfo);
    const LedgerEntry entry{.fileInfo = fileInfo};
    QTEST(entry.fileDate(), "date");
    QTEST(entry.fileSize(), "size");
}

void TestLedgerRow::statesAndStatusTexts_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<LedgerEntry>("entry");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");

    const QString info = QStringLiteral("06.01.2004 14:32:08 - 10240 Bytes");
    const QString changedInfo = QStringLiteral("07.01.2004 09:00:00 - 20 Bytes");
    const QString sentAt = QStringLiteral("06.01.2004 14:40:00");
    // Fills LedgerEntry by position, so the arguments must keep the order of its members.
    const auto entry = [](const QString &fileInfo, const QString &lastUpdate, const QString &error,
                          bool stop, bool always) {
        return LedgerEntry{fileInfo, lastUpdate, error, stop, always};
    };
    struct Case {
        const char *name;
        LedgerEntry entry;
        bool exists;
        int state;
        QString english;
        QString german;
    };
    // "Copy always" raises the state by one: 0 to 1 (uploaded), 2 to 3 (changed), 4 to 5 (failed)
    // and 11 to 12 (deleted). A stopped entry is 7 with or without it. The stopped rows expect
    // "file changed" although their fingerprint is the current one; statusText() is handed the
    // entry and state 7, not the current fingerprint. An error replaces the upload text and is
    // expected whole, even with " - " inside. Texts are compared letter by letter, so their
    // spelling must match the program's.
    const QList<Case> cases{
        {"never uploaded", entry(info, {}, {}, false, false), true, 2, "not jet uploadet",
         "noch nicht upgeloadet"},
        {"uploaded", entry(info, sentAt, {}, false, false), true, 0, "upload successfull", "Upload erfolgreich"},
        {"changed", entry(changedInfo, sentAt, {}, false, false), true, 2, "last upload successfull, file changed",
         "letzter Upload erfolgreich, Datei ist verändert"},
        {"failed", entry(info, sentAt, QStringLiteral("550 Permission denied"), false, false), true, 4,
         "550 Permission denied", "550 Permission denied"},
        {"failed, copy always", entry(info, sentAt, QStringLiteral("550 x"), false, true), true, 5,
         "550 x (copy always)", "550 x (immer kopieren)"},
        {"stopped", entry(info, sentAt, {}, true, false), true, 7,
         "INACTIVE: last upload successfull, file changed",
         "INAKTIV: letzter Upload erfolgreich, Datei ist verändert"},
        {"stopped, never uploaded", entry(info, {}, {}, true, false), true, 7, "INACTIVE: not jet uploadet",
         "INAKTIV: noch nicht upgeloadet"},
        {"copy always", entry(info, sentAt, {}, false, true), true, 1, "upload successfull (copy always)",
         "Upload erfolgreich (immer kopieren)"},
        {"copy always, changed", entry(changedInfo, sentAt, {}, false, true), true, 3,
         "last upload successfull, file changed (copy always)",
         "letzter Upload erfolgreich, Datei ist verändert (immer kopieren)"},
        {"deleted", entry(info, sentAt, {}, false, false), false, 11, "last upload successfull, file deleted",
         "letzter Upload erfolgreich, Datei ist gelöscht"},
        {"deleted, copy always", entry(info, sentAt, {}, false, true), false, 12,
         "last upload successfull, file deleted (copy always)",
         "letzter Upload erfolgreich, Datei ist gelöscht (immer kopieren)"},
        {"deleted, never uploaded", entry({}, {}, {}, false, false), false, 11, "not jet uploadet",
         "noch nicht upgeloadet"},
        // An entry written for a vanished file has an empty fingerprint, which matches no file.
        {"empty fingerprint, file gone", entry({}, sentAt, QStringLiteral("550 a - b"), false, false), false, 11,
         "550 a - b", "550 a - b"},
        {"stopped, copy always", entry(info, sentAt, {}, true, true), true, 7,
         "INACTIVE: last upload successfull, file changed (copy always)",
         "INAKTIV: letzter Upload erfolgreich, Datei ist verändert (immer kopieren)"},
    };
    // Each case becomes one row per language with the same state, since only the text may depend
    // on the language.
    for (const Case &c : cases) {
        QTest::addRow("%s, en", c.name) << QByteArray("en") << c.entry << c.exists << c.state << c.english;
        QTest::addRow("%s, de", c.name) << QByteArray("de") << c.entry << c.exists << c.state << c.german;
    }
}

void TestLedgerRow::statesAndStatusTexts()
{
    QFETCH(QByteArray, language);
    QFETCH(LedgerEntry, entry);
    QFETCH(bool, fileExists);
    // Must come before statusText(), which picks its language when it is called.
    UseLanguage(language);
    // Has to equal info in the data function: rows with that fingerprint count as unchanged, those
    // with changedInfo as changed.
    const QString current = fileExists ? QStringLiteral("06.01.2004 14:32:08 - 10240 Bytes") : QString();
    const int state = StateIndex(entry, current, fileExists);
    // QTEST leaves the function on a mismatch, so the text is compared only once the state is
    // right.
    QTEST(state, "state");
    QTEST(statusText(entry, state), "status");
}

void TestLedgerRow::americanForm_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("american");
    // Day and month swap places. Hours 00 and 12 stay as they are, and from 13 on 12 is taken off:
    // 13 becomes 01, 17 becomes 05, 23 becomes 11. The suffix is "am" before 12 and "pm" from 12
    // on. Text in another form, or with hour 24, comes back unchanged.
    QTest::newRow("morning") << "06.01.2004 09:30:00" << "01/06/2004 09:30:00 am";
    QTest::newRow("midnight") << "06.01.2004 00:15:00" << "01/06/2004 00:15:00 am";
    QTest::newRow("noon") << "06.01.2004 12:10:00" << "01/06/2004 12:10:00 pm";
    QTest::newRow("afternoon") << "06.01.2004 13:10:00" << "01/06/2004 01:10:00 pm";
    QTest::newRow("evening") << "31.12.2025 23:59:58" << "12/31/2025 11:59:58 pm";
    QTest::newRow("example") << "06.01.2004 17:05:09" << "01/06/2004 05:05:09 pm";
    QTest::newRow("other form kept") << "garbage 99" << "garbage 99";
    QTest::newRow("hour out of range kept") << "06.01.2004 24:00:00" << "06.01.2004 24:00:00";
}

void TestLedgerRow::americanForm()
{
    QFETCH(QString, stored);
    QTEST(AmericanDateTime(stored), "american");
    // In English the displayed form is the American one, so both functions share the expected
    // column.
    QTEST(DisplayedDateTime(stored), "american");
}

void TestLedgerRow::germanShowsDatesAsStored()
{
    UseLanguage("de");
    QCOMPARE(DisplayedDateTime(QStringLiteral("06.01.2004 13:10:00")), QStringLiteral("06.01.2004 13:10:00"));
    UseLanguage("en");
    // An empty date, as in an entry never uploaded, must stay empty in the converting language
    // too.
    QCOMPARE(DisplayedDateTime(QString()), QString());
}

void TestLedgerRow::hidesSingleDotLogFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hidden");
    // Hidden means exactly one dot with "log" after it in any letter case. The part before the dot
    // may be empty, as in ".log", while "report.old.log" has two dots and stays visible.
    QTest::newRow("ledger") << "tarvex.log" << true;
    QTest::newRow("other single dot") << "report.log" << true;
    QTest::newRow("letter case") << "Report.LOG" << true;
    QTest::newRow("dot file") << ".log" << true;
    QTest::newRow("two dots") << "report.old.log" << false;
    QTest::newRow("longer extension") << "report.logs" << false;
    QTest::newRow("no dot") << "log" << false;
    QTest::newRow("other extension") << "report.txt" << false;
}

void TestLedgerRow::hidesSingleDotLogFiles()
{
    QFETCH(QString, name);
    QTEST(IsHiddenLogFile(name), "hidden");
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestLedgerRow)
#include "tst_ledgerrow.moc"
