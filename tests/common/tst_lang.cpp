/*
 * Checks which telephone country code GetCountryCode() derives from the locale variables, and
 * which of two texts LangText() returns for it: the German one for 49, 41, 43 and 352, the English
 * one for the other codes tried. The tests set LC_ALL, LC_TELEPHONE and LANG through useLocale()
 * and then call the functions directly, so the process environment is the state they share.
 * cleanup() puts that back to a neutral locale between runs.
 */
#include "common/lang.h"

#include <QTest>

class TestLang : public QObject {
    Q_OBJECT

private:
    // Sets every variable on each call, so neither the machine's own settings nor an earlier call
    // can decide a result.
    static void useLocale(const QByteArray &all, const QByteArray &telephone, const QByteArray &lang)
    {
        qputenv("LC_ALL", all);
        qputenv("LC_TELEPHONE", telephone);
        qputenv("LANG", lang);
    }

private Q_SLOTS:
    void cleanup() { useLocale("", "", "C.UTF-8"); }

    void languageFollowsTheCountryCode_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("Germany 49") << QByteArray("de_DE.UTF-8") << 49 << "Beenden";
        QTest::newRow("Switzerland 41") << QByteArray("de_CH.UTF-8") << 41 << "Beenden";
        QTest::newRow("French Switzerland 41") << QByteArray("fr_CH.UTF-8") << 41 << "Beenden";
        QTest::newRow("Austria 43") << QByteArray("de_AT.UTF-8") << 43 << "Beenden";
        QTest::newRow("Luxembourg 352") << QByteArray("fr_LU.UTF-8") << 352 << "Beenden";
        QTest::newRow("USA 1") << QByteArray("en_US.UTF-8") << 1 << "Exit";
        QTest::newRow("United Kingdom 44") << QByteArray("en_GB.UTF-8") << 44 << "Exit";
        // German is the language of this locale and the next, yet English is expected: the country
        // code decides, not the language part. fr_CH and fr_LU above show the reverse.
        QTest::newRow("Belgium 32") << QByteArray("de_BE.UTF-8") << 32 << "Exit";
        QTest::newRow("Liechtenstein 423") << QByteArray("de_LI.UTF-8") << 423 << "Exit";
        QTest::newRow("C locale") << QByteArray("C") << 0 << "Exit";
        QTest::newRow("C.UTF-8 locale") << QByteArray("C.UTF-8") << 0 << "Exit";
        QTest::newRow("POSIX locale") << QByteArray("POSIX") << 0 << "Exit";
    }
    void languageFollowsTheCountryCode()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, code);
        QFETCH(QString, text);
        useLocale("", "", locale);
        QCOMPARE(GetCountryCode(), code);
        QCOMPARE(LangText(QStringLiteral("Exit"), QStringLiteral("Beenden")), text);
    }

    void localeVariablesInOrder()
    {
        // Each step empties the variable that won before. LC_ALL gives 49 over two en_US values,
        // then LC_TELEPHONE gives 43 over LANG, and with nothing set the code is 0.
        useLocale("de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8");
        QCOMPARE(GetCountryCode(), 49);
        useLocale("", "de_AT.UTF-8", "en_US.UTF-8");
        QCOMPARE(GetCountryCode(), 43);
        useLocale("", "", "");
        QCOMPARE(GetCountryCode(), 0);
    }

    void eachCallLooksAgain()
    {
        // The environment changes between two calls in one process; a result remembered from the
        // first would still give "Ja" for en_GB.
        useLocale("", "", "de_DE.UTF-8");
        QCOMPARE(LangText(QStringLiteral("Yes"), QStringLiteral("Ja")), QStringLiteral("Ja"));
        useLocale("", "", "en_GB.UTF-8");
        QCOMPARE(LangText(QStringLiteral("Yes"), QStringLiteral("Ja")), QStringLiteral("Yes"));
    }

    void equalHalvesWhateverTheLocale()
    {
        for (const QByteArray locale : {"de_DE.UTF-8", "en_US.UTF-8", "C"}) {
            useLocale("", "", locale);
            QCOMPARE(LangText(QStringLiteral("&OK"), QStringLiteral("&OK")), QStringLiteral("&OK"));
        }
    }

    void uninstalledLocaleFallsBackToItsTerritory_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("code");
        QTest::newRow("German territory") << QByteArray("xx_DE.NOPE") << 49;
        QTest::newRow("Luxembourg territory") << QByteArray("xx_LU") << 352;
        // Expects 0, where en_US.UTF-8 above gives 1: the fallback does not know this territory's
        // code.
        QTest::newRow("other territory: English") << QByteArray("xx_US.NOPE") << 0;
        QTest::newRow("no territory: failed lookup, German") << QByteArray("nonsense") << 49;
    }
    void uninstalledLocaleFallsBackToItsTerritory()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, code);
        useLocale("", "", locale);
        QCOMPARE(GetCountryCode(), code);
    }
};

QTEST_GUILESS_MAIN(TestLang)
#include "tst_lang.moc"
