/*
 * Checks the text rules behind one ledger row with tables of input and expected output: splitting
 * a stored summary into fields, deriving a state number and a status text, converting dates, and
 * hiding log files. Each _data function fills the rows that the test function of the same name
 * fetches one at a time. The state test chains the calls: SplitSummary feeds StateIndex, and both
 * results go to StatusText. The language is a setting of the whole process, so cleanup puts
 * English back after each row.
 */
#include "ledgerrow.h"

#include <QtTest>

using namespace LedgerRow;

namespace {

// LangText follows the locale in the environment at each call.
void UseLanguage(const QByteArray &language)
{
    // Every value other than "de" selects the C locale, under which the English texts are
    // expected. The setting stays in force for the process until the next call.
    qputenv("LC_ALL", language == "de" ? "de_DE.UTF-8" : "C.UTF-8");
}

} // namespace

class TestLedgerRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each row, a failed one included, so a German row cannot pass its
    // locale on to the next.
    void cleanup() { UseLanguage("en"); }

    void splitsSummaries_data();
    void splitsSummaries();
    void statesAndStatusTexts_data();
    void statesAndStatusTexts();
    void americanForm_data();
    void americanForm();
    void germanShowsDatesAsStored();
    void hidesSingleDotLogFiles_data();
    void hidesSingleDotLogFiles();
};

void TestLedgerRow::splitsSummaries_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("lastUpdate");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("always");

    // The layout is date - size|last update|error#stopped#always. Here the error is empty and both
    // flags are 0.
    QTest::newRow("entry") << "06.01.2004 14:32:08 - 10240 Bytes|06.01.2004 14:40:00|#0#0"
                           << "06.01.2004 14:32:08" << "10240 Bytes" << "06.01.2004 14:40:00" << ""
                           << false << 0;
    // Only the last two # signs introduce the flags, and the error starts after the second |. So
    // "550 #4 | no|way #x#1#1" gives the error "550 #4 | no|way #x", stopped true and always 1.
    QTest::newRow("error with # and |")
        << "06.01.2004 14:32:08 - 10 Bytes|06.01.2004 14:40:00|550 #4 | no|way #x#1#1"
        << "06.01.2004 14:32:08" << "10 Bytes" << "06.01.2004 14:40:00" << "550 #4 | no|way #x"
        << true << 1;
    // Without an upload entry nothing follows the |, yet the flags are still read: stopped is true
    // here.
    QTest::newRow("no entry") << "06.01.2004 14:32:08 - 10 Bytes|#1#0" << "06.01.2004 14:32:08"
                              << "10 Bytes" << "" << "" << true << 0;
    QTest::newRow("missing file, no entry") << " - |#0#0" << "" << "" << "" << "" << false << 0;
    // The size is kept as text and not converted, and an empty date does not keep the size and
    // last update from being read.
    QTest::newRow("unreadable file") << " - 4294967295 Bytes|01.02.2003 04:05:06|#0#1" << ""
                                     << "4294967295 Bytes" << "01.02.2003 04:05:06" << "" << false << 1;
    // The shortest form has one # and no flags behind it; they then count as false and 0.
    QTest::newRow("removed") << " - #" << "" << "" << "" << "" << false << 0;
    // An entry written for a vanished file has an empty fingerprint; a " - " in its error text
    // must not be taken for the one between date and size.
    QTest::newRow("empty fingerprint, error with ' - '")
        << "|06.01.2004 14:40:00|550 a - b#0#0" << "" << "" << "06.01.2004 14:40:00" << "550 a - b"
        << false << 0;
}

void TestLedgerRow::splitsSummaries()
{
    QFETCH(QString, summary);
    const Fields fields = SplitSummary(summary);
    QTEST(fields.date, "date");
    QTEST(fields.size, "size");
    QTEST(fields.lastUpdate, "lastUpdate");
    QTEST(fields.error, "error");
    QTEST(fields.stopped, "stopped");
    QTEST(fields.always, "always");
}

void TestLedgerRow::statesAndStatusTexts_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");

    // The test function uses this same text as the file's current state. Rows built on info or
    // sent therefore match the file, while those built on changed differ from it in date and size.
    const QString info = QStringLiteral("06.01.2004 14:32:08 - 10240 Bytes");
    const QString sent = info + QStringLiteral("|06.01.2004 14:40:00|");
    const QString changed = QStringLiteral("07.01.2004 09:00:00 - 20 Bytes|06.01.2004 14:40:00|");
    struct Case {
        const char *name;
        QString summary;
        bool exists;
        int state;
        QString english;
        QString german;
    };
    // Copy always raises the state by one: 0 becomes 1, 2 becomes 3, 4 becomes 5 and 11 becomes
    // 12. A stopped entry stays at 7 and shows the flag in its text only. Texts are compared
    // letter for letter, so a wording change in StatusText has to be repeated here.
    const QList<Case> cases{
        {"never uploaded", info + QStringLiteral("|#0#0"), true, 2, "not jet uploadet",
         "noch nicht upgeloadet"},
        {"uploaded", sent + QStringLiteral("#0#0"), true, 0, "upload successfull", "Upload erfolgreich"},
        {"changed", changed + QStringLiteral("#0#0"), true, 2, "last upload successfull, file changed",
         "letzter Upload erfolgreich, Datei ist verändert"},
        {"failed", sent + QStringLiteral("550 Permission denied#0#0"), true, 4, "550 Permission denied",
         "550 Permission denied"},
        {"failed, copy always", sent + QStringLiteral("550 x#0#1"), true, 5, "550 x (copy always)",
         "550 x (immer kopieren)"},
        {"stopped", sent + QStringLiteral("#1#0"), true, 7,
         "INACTIVE: last upload successfull, file changed",
         "INAKTIV: letzter Upload erfolgreich, Datei ist verändert"},
        {"stopped, never uploaded", info + QStringLiteral("|#1#0"), true, 7, "INACTIVE: not jet uploadet",
         "INAKTIV: noch nicht upgeloadet"},
        {"copy always", sent + QStringLiteral("#0#1"), true, 1, "upload successfull (copy always)",
         "Upload erfolgreich (immer kopieren)"},
        {"copy always, changed", changed + QStringLiteral("#0#1"), true, 3,
         "last upload successfull, file changed (copy always)",
         "letzter Upload erfolgreich, Datei ist verändert (immer kopieren)"},
        {"deleted", sent + QStringLiteral("#0#0"), false, 11, "last upload successfull, file deleted",
         "letzter Upload erfolgreich, Datei ist gelöscht"},
        {"deleted, copy always", sent + QStringLiteral("#0#1"), false, 12,
         "last upload successfull, file deleted (copy always)",
         "letzter Upload erfolgreich, Datei ist gelöscht (immer kopieren)"},
        {"deleted, never uploaded", QStringLiteral(" - |#0#0"), false, 11, "not jet uploadet",
         "noch nicht upgeloadet"},
        {"stopped, copy always", sent + QStringLiteral("#1#1"), true, 7,
         "INACTIVE: last upload successfull, file changed (copy always)",
         "INAKTIV: letzter Upload erfolgreich, Datei ist verändert (immer kopieren)"},
    };
    // Each of the 13 cases becomes two rows, which share summary and state and differ in language
    // and expected text.
    for (const Case &c : cases) {
        QTest::addRow("%s, en", c.name) << QByteArray("en") << c.summary << c.exists << c.state << c.english;
        QTest::addRow("%s, de", c.name) << QByteArray("de") << c.summary << c.exists << c.state << c.german;
    }
}

void TestLedgerRow::statesAndStatusTexts()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, summary);
    QFETCH(bool, fileExists);
    UseLanguage(language);
    // A deleted file is described by an empty current text together with fileExists false.
    const QString current = fileExists ? QStringLiteral("06.01.2004 14:32:08 - 10240 Bytes") : QString();
    const Fields fields = SplitSummary(summary);
    const int state = StateIndex(fields, current, fileExists);
    QTEST(state, "state");
    QTEST(StatusText(fields, state), "status");
}

void TestLedgerRow::americanForm_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("american");
    // Only hours from 13 on lose 12: 13 becomes 01 and 23 becomes 11. Midnight stays 00 with am,
    // and noon stays 12 with pm.
    QTest::newRow("morning") << "06.01.2004 09:30:00" << "01/06/2004 09:30:00 am";
    QTest::newRow("midnight") << "06.01.2004 00:15:00" << "01/06/2004 00:15:00 am";
    QTest::newRow("noon") << "06.01.2004 12:10:00" << "01/06/2004 12:10:00 pm";
    QTest::newRow("afternoon") << "06.01.2004 13:10:00" << "01/06/2004 01:10:00 pm";
    QTest::newRow("evening") << "31.12.2025 23:59:58" << "12/31/2025 11:59:58 pm";
    QTest::newRow("example") << "06.01.2004 17:05:09" << "01/06/2004 05:05:09 pm";
    // Text that is no valid date and time comes back unchanged, and hour 24 counts as invalid too.
    QTest::newRow("other form kept") << "garbage 99" << "garbage 99";
    QTest::newRow("hour out of range kept") << "06.01.2004 24:00:00" << "06.01.2004 24:00:00";
}

void TestLedgerRow::americanForm()
{
    QFETCH(QString, stored);
    QTEST(AmericanDateTime(stored), "american");
    QTEST(DisplayedDateTime(stored), "american");
}

void TestLedgerRow::germanShowsDatesAsStored()
{
    UseLanguage("de");
    QCOMPARE(DisplayedDateTime(QStringLiteral("06.01.2004 13:10:00")), QStringLiteral("06.01.2004 13:10:00"));
    // English is the language that converts, so this shows that an empty date passes through the
    // conversion as empty.
    UseLanguage("en");
    QCOMPARE(DisplayedDateTime(QString()), QString());
}

void TestLedgerRow::hidesSingleDotLogFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hidden");
    // Hidden means exactly one dot and the extension log in any letter case; "report.old.log" has
    // two dots and stays visible.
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

QTEST_GUILESS_MAIN(TestLedgerRow)
#include "tst_ledgerrow.moc"
