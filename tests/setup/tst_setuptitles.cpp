// The installer's window titles as the window system shows them: the main window (the setup
// list's title), a question box and the about box, in English and German, nothing appended.
#include "common/scramble.h"
#include "setup/ui/setupwindow.h"
#include "tests/setup/payloadfixture.h"
#include "tests/ui/windowsystemtitle.h"

#include <QPushButton>
#include <QTemporaryDir>

class TestSetupTitles : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    // Runs once before the rows. The temporary folder has to point into m_dir before the first
    // SetupWindow exists, because the window makes its work folder there.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The titles are read back from an X11 window system, so the run stops here under another
        // platform plugin.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
        SetUpInstallerApplication();
    }

    void cleanup()
    {
        // Runs after each row, failed ones included, so a row's German locale does not leak into
        // what follows.
        qputenv("LANG", "C.UTF-8");
    }

    void titles_data()
    {
        AddLanguageRows();
    }
    void titles()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, question);
        // Set before the window is built, so that its texts and boxes come up in the row's
        // language.
        qputenv("LANG", locale);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        SetupListSettings settings;
        // This folder is not created beforehand, so the click on Install has to ask whether to
        // create it, and that question is the box whose title is compared.
        settings.path = m_dir.filePath(tag + QStringLiteral("/not/yet"));
        settings.title = QStringLiteral("Tarvex Setup");
        const QString installer = WriteInstaller(m_dir.filePath(tag + QStringLiteral("-setup")),
                                                 {{"Setup.~lst", SetupListText(settings, SetupScrambleKey()), {}},
                                                  {"tarvex", "x", {}}});
        SetupWindow form(installer);
        form.show();
        QCOMPARE(WindowSystemTitle(&form), QStringLiteral("Tarvex Setup"));
        auto *install = form.findChild<QPushButton *>(QStringLiteral("installButton"));
        QVERIFY(install);
        QCOMPARE(TitleOfBoxOpenedBy([install] { install->click(); }), question); // the folder is missing
        auto *about = form.findChild<QPushButton *>(QStringLiteral("aboutButton"));
        QVERIFY(about);
        QCOMPARE(TitleOfBoxOpenedBy([about] { about->click(); }), QStringLiteral("Info"));
    }
};

QTEST_MAIN(TestSetupTitles)
#include "tst_setuptitles.moc"
